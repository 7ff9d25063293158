# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# Cross toolchain for the gateway: 32-bit big-endian MIPS Linux.
#
# To use another toolchain (a uClibc one, say), set the cache variables on the command line, or
# in the environment for the cross preset:
#   cmake -B build/mine -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
#         -DGW_CROSS_PREFIX=/opt/tc/bin/mips-linux-uclibc- -DGW_SYSROOT=/opt/tc/sysroot
#   GW_CROSS_PREFIX=/opt/tc/bin/mips-linux-uclibc- GW_SYSROOT=/opt/tc/sysroot cmake --preset cross
# The compilers may be wrappers (ccache, an SDK's wrapper scripts). Empty values (an unset
# environment variable in the cross preset) stand for Debian's toolchain.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(GW_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING "Prefix of the cross tools (gcc, g++, readelf, strip)")
set(GW_SYSROOT "/usr/mips-linux-gnu" CACHE PATH "Root of the target's libraries, also the emulator's library root")
set(GW_EMULATOR "qemu-mips" CACHE STRING "User-mode emulator that runs target programs on the build machine")
if(GW_CROSS_PREFIX STREQUAL "")
    set(GW_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING "" FORCE)
endif()
if(GW_SYSROOT STREQUAL "")
    set(GW_SYSROOT "/usr/mips-linux-gnu" CACHE PATH "" FORCE)
endif()
if(GW_EMULATOR STREQUAL "")
    set(GW_EMULATOR "qemu-mips" CACHE STRING "" FORCE)
endif()

set(CMAKE_C_COMPILER "${GW_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${GW_CROSS_PREFIX}g++")
set(CMAKE_STRIP "${GW_CROSS_PREFIX}strip" CACHE FILEPATH "")
set(CMAKE_READELF "${GW_CROSS_PREFIX}readelf" CACHE FILEPATH "")

# Linux targets are ELF. CMake otherwise reads the format off the compiler's first output, and
# with a wrapper it may not find it: then it takes the platform for one whose run paths it cannot
# rewrite at install, and stops with "requires changing an RPATH ... unless on an ELF-based
# platform".
set(CMAKE_EXECUTABLE_FORMAT ELF)

set(CMAKE_FIND_ROOT_PATH "${GW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${GW_EMULATOR};-L;${GW_SYSROOT}")
