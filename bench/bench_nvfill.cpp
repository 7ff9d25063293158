// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// bench_nvfill PERCENT
// Fills the NVRAM store named by NVRAM_FILE (through libnvram.so) so that its texts take PERCENT
// of the room the store has for them (32768 bytes less the 20-byte header), with one commit: the
// variable x=1 first, then v0000=..., v0001=... of 64 bytes each (name, "=", value and NUL), the
// last one cut to end exactly at the target. The store must be empty before. Prints
//   filled N of 32748 bytes in K variables
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "nvram.h"

namespace {

constexpr int kStoreSize = 32768;
constexpr int kHeaderSize = 20;
constexpr int kRoom = kStoreSize - kHeaderSize;
constexpr int kEntry = 64;
constexpr int kNameLen = 5;              // v0000
constexpr int kMinEntry = kNameLen + 2;  // name, "=", an empty value and the NUL

}  // namespace

int main(int argc, char **argv) {
    const int percent = argc == 2 ? std::atoi(argv[1]) : -1;
    if (percent < 1 || percent > 100) {
        std::fprintf(stderr, "usage: bench_nvfill PERCENT  (1 to 100; NVRAM_FILE names the store)\n");
        return 2;
    }
    const int target = int((long long)kRoom * percent / 100);
    if (nvram_set("x", "1") != 0) {
        std::fprintf(stderr, "bench_nvfill: nvram_set x: %s\n", std::strerror(errno));
        return 1;
    }
    int used = 4;  // "x=1" and its NUL
    int count = 1;
    char value[kEntry];
    while (used < target) {
        int size = target - used < kEntry ? target - used : kEntry;
        // What is left after this one must again fit a whole variable, or be nothing.
        if (target - used - size > 0 && target - used - size < kMinEntry)
            size = target - used - kMinEntry;
        if (size < kMinEntry) {
            std::fprintf(stderr, "bench_nvfill: %d bytes left, too few for a variable\n", target - used);
            return 1;
        }
        char name[16];
        std::snprintf(name, sizeof name, "v%04d", count);
        const int valueLen = size - kMinEntry;
        std::memset(value, 'a' + count % 26, size_t(valueLen));
        value[valueLen] = '\0';
        if (nvram_set(name, value) != 0) {
            std::fprintf(stderr, "bench_nvfill: nvram_set %s (%d bytes): %s\n", name, size, std::strerror(errno));
            return 1;
        }
        used += size;
        ++count;
    }
    if (nvram_commit() != 0) {
        std::fprintf(stderr, "bench_nvfill: nvram_commit: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("filled %d of %d bytes in %d variables\n", used, kRoom, count);
    return 0;
}
