# cmake -DPROGRAM=FILE [-DCMAKE_OBJDUMP=TOOL] -P check-no-gui.cmake fails
# when the program, or any library the dynamic loader maps for it at its
# start, is one of the graphical ones, which only the clock's module may bring.
file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${PROGRAM}"
     RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
set(graphical)
foreach(library IN LISTS resolved unresolved)
    get_filename_component(name "${library}" NAME)
    if(name MATCHES "^lib(Qt6Gui|Qt6Widgets|Qt6OpenGL|xcb|X11|wayland-client|EGL|GL|fontconfig)[.-]")
        list(APPEND graphical "${name}")
    endif()
endforeach()
list(LENGTH resolved count)
if(graphical)
    list(JOIN graphical ", " names)
    message(FATAL_ERROR "${PROGRAM} loads graphical libraries: ${names}")
endif()
message(STATUS "${PROGRAM} loads ${count} libraries, none of them graphical")
