# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# GoogleTest: the system's on the host; built from Debian's googletest sources with the
# cross compiler when cross-compiling.
if(CMAKE_CROSSCOMPILING)
    set(GW_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources built for the target")
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(${GW_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
    # GoogleTest's own code is not held to our warning flags.
    foreach(t gtest gtest_main)
        target_compile_options(${t} PRIVATE -w)
    endforeach()
else()
    find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Tests run programs and libraries of the build: give them where those are and how to run a
# target program (through the emulator when cross-compiling).
set(GW_TEST_EMULATOR "")
if(CMAKE_CROSSCOMPILING)
    set(GW_TEST_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

# gw_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS targets...] [PROPERTIES name value...])
# A GoogleTest binary, linked with the harness; DEPENDS names the programs and libraries it runs;
# PROPERTIES are given to each of its tests.
function(gw_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;DEPENDS;PROPERTIES" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${name} PRIVATE gw_harness gw_public_headers GTest::gtest_main ${T_LIBS})
    if(T_DEPENDS)
        add_dependencies(${name} ${T_DEPENDS})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 ${T_PROPERTIES})
endfunction()
