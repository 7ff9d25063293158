# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# gw_man_page(<program> <section>): the program's manual page, man/man<section>/<program>.<section>
# in the build tree, written from its --help at build time (through the emulator when
# cross-compiling) and installed with the stand-ins (component platform).
function(gw_man_page program section)
    set(page ${CMAKE_BINARY_DIR}/man/man${section}/${program}.${section})
    string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DEMULATOR=${emulator} -DNAME=${program}
                -DSECTION=${section} -DOUTPUT=${page} -P ${CMAKE_SOURCE_DIR}/cmake/help2man.cmake
        DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/help2man.cmake
        COMMENT "Manual page ${program}(${section}) from ${program} --help"
        VERBATIM)
    add_custom_target(${program}_man ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION share/man/man${section} COMPONENT platform EXCLUDE_FROM_ALL)
endfunction()
