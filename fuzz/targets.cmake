# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# The fuzz targets, one per input boundary: each target's own files in fuzz/<name>/ and the
# program files it runs, as paths from the top of the tree. Included by the fuzzing build
# (fuzz/CMakeLists.txt) and by the replay of the corpora in the test suite (tests/fuzz/), which
# each define gw_fuzz_target(<name> SOURCES ... [INCLUDES ...] [DEFINITIONS ...]) first.
gw_fuzz_target(calflash
    SOURCES fuzz/calflash/calflash_fuzz.cpp userspace/private/apps/calflash/cal_parse.cpp
    INCLUDES userspace/private/apps/calflash)
gw_fuzz_target(lanprobe
    SOURCES fuzz/lanprobe/lanprobe_fuzz.cpp fuzz/lanprobe/fake_driver.c userspace/private/apps/lanprobe/lanprobe.cpp
    INCLUDES userspace/private/apps/lanprobe fuzz/lanprobe)
gw_fuzz_target(nvram_store
    SOURCES fuzz/nvram_store/nvram_store_fuzz.cpp platform/nvram/nvram_store.cpp
    INCLUDES platform/nvram
    # As libnvram.so is built: the store's status record must be the same on both sides.
    DEFINITIONS _FILE_OFFSET_BITS=64)
gw_fuzz_target(radiowatch
    SOURCES fuzz/radiowatch/radiowatch_fuzz.cpp userspace/private/apps/radiowatch/radiowatch_event.cpp
    INCLUDES userspace/private/apps/radiowatch)
gw_fuzz_target(radiokeep
    SOURCES fuzz/radiokeep/radiokeep_fuzz.cpp userspace/private/apps/radiokeep/radiokeep_dispatch.cpp
            platform/zavmsg/zav_util.cpp
    INCLUDES userspace/private/apps/radiokeep)
gw_fuzz_target(zavbusd
    SOURCES fuzz/zavbusd/zavbusd_fuzz.cpp platform/zavbusd/zavbusd_frames.cpp platform/zavbusd/zavbusd_peers.cpp
    INCLUDES platform/zavbusd platform/zavmsg)
