# Cross toolchain for the gateway: 32-bit big-endian MIPS Linux.
#
# To use another toolchain (a uClibc one, say), copy this file and set the two cache variables,
# or pass them on the command line:
#   cmake -B build/mine -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake \
#         -DGW_CROSS_PREFIX=/opt/tc/bin/mips-linux-uclibc- -DGW_SYSROOT=/opt/tc/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(GW_CROSS_PREFIX "mips-linux-gnu-" CACHE STRING "Prefix of the cross tools (gcc, g++, readelf, strip)")
set(GW_SYSROOT "/usr/mips-linux-gnu" CACHE PATH "Root of the target's libraries, also the emulator's library root")
set(GW_EMULATOR "qemu-mips" CACHE STRING "User-mode emulator that runs target programs on the build machine")

set(CMAKE_C_COMPILER "${GW_CROSS_PREFIX}gcc")
set(CMAKE_CXX_COMPILER "${GW_CROSS_PREFIX}g++")
set(CMAKE_STRIP "${GW_CROSS_PREFIX}strip" CACHE FILEPATH "")
set(CMAKE_READELF "${GW_CROSS_PREFIX}readelf" CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH "${GW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR "${GW_EMULATOR};-L;${GW_SYSROOT}")
