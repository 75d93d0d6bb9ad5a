# A Debian package of what `cmake --install` puts in place, rooted at /usr.
# Its library dependencies are read off the program by dpkg-shlibdeps.
set(KELNA_PACKAGE_MAINTAINER "Kelna maintainers <maintainers@kelna.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelna)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ケルナ developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "talk clock with two bells and an overtime count")
set(CPACK_PACKAGE_DESCRIPTION
    "ケルナ counts a talk down in large minute and second digits, with a bar\n"
    "that empties as the time goes. Two bells sound and turn the digits green,\n"
    "then yellow. At the end of the talk the digits turn red and the clock\n"
    "counts the overtime up. It can be paused, corrected while paused, resumed\n"
    "and reset. The interface is in Japanese.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELNA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libmicrohttpd is loaded when the browser view starts, so dpkg-shlibdeps does
# not see it; its package is named, as Debian names libraries, by its soname.
string(REGEX REPLACE "^lib(.+)\\.so\\.([0-9]+)$" "lib\\1\\2" microhttpd_package "${KELNA_MICROHTTPD_SONAME}")
# So is libmosquitto, when a conference is joined or followed.
string(REGEX REPLACE "^lib(.+)\\.so\\.([0-9]+)$" "lib\\1\\2" mosquitto_package "${KELNA_MOSQUITTO_SONAME}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${microhttpd_package} (>= ${MICROHTTPD_VERSION}), ${mosquitto_package} (>= ${MOSQUITTO_VERSION})")
# The captions need a Japanese font; Wayland sessions need Qt's Wayland
# plugin; the organisers' overview runs Debian's mosquitto as the
# conference's broker.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic | fonts-noto-cjk, qt6-wayland, mosquitto")

# The changelog Debian asks of every package, its first entry this version.
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9nkf ${PROJECT_BINARY_DIR}/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    VERBATIM)
add_custom_target(kelna_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
