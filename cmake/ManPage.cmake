# The manual page, generated from the program's --help after each build of
# it, compressed as Debian installs manual pages.
set(KELNA_MANPAGE ${PROJECT_BINARY_DIR}/kelna.1)
add_custom_command(OUTPUT ${KELNA_MANPAGE} ${KELNA_MANPAGE}.gz
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kelna> -DOUTPUT=${KELNA_MANPAGE}
            -P ${PROJECT_SOURCE_DIR}/cmake/write-manpage.cmake
    COMMAND gzip -9nkf ${KELNA_MANPAGE}
    DEPENDS kelna ${PROJECT_SOURCE_DIR}/cmake/write-manpage.cmake
    COMMENT "Writing the manual page kelna(1) from kelna --help"
    VERBATIM)
add_custom_target(kelna_manpage ALL DEPENDS ${KELNA_MANPAGE}.gz)
install(FILES ${KELNA_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
