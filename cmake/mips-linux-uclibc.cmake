# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# Cross toolchain for the gateway on its own C library: 32-bit big-endian MIPS Linux with
# uClibc-ng. system/uclibc builds the library, libstdc++ and the compiler wrappers once into the
# cache (it prints the folder; a cached build costs a checksum), and the rest is the toolchain
# file of the glibc build with that prefix and sysroot.
if(NOT GW_UCLIBC_TOOLCHAIN)
    execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/../system/uclibc"
        OUTPUT_VARIABLE GW_UCLIBC_TOOLCHAIN OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE gw_uclibc_status)
    if(NOT gw_uclibc_status EQUAL 0 OR NOT IS_DIRECTORY "${GW_UCLIBC_TOOLCHAIN}")
        message(FATAL_ERROR "system/uclibc did not give the uClibc-ng toolchain (status ${gw_uclibc_status})")
    endif()
endif()
# The compiler checks' own projects get the folder from here instead of building it again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES GW_UCLIBC_TOOLCHAIN)
set(GW_CROSS_PREFIX "${GW_UCLIBC_TOOLCHAIN}/bin/mips-linux-uclibc-" CACHE STRING "Prefix of the cross tools (gcc, g++, readelf, strip)" FORCE)
set(GW_SYSROOT "${GW_UCLIBC_TOOLCHAIN}/sysroot" CACHE PATH "Root of the target's libraries, also the emulator's library root" FORCE)
set(GW_LIBC "uclibc" CACHE STRING "The target's C library: glibc or uclibc" FORCE)
include("${CMAKE_CURRENT_LIST_DIR}/mips-linux-gnu.cmake")
