// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: lanprobe's run of one command line, with the driver's answers made up. The input
// is the command line, one word per line, up to an empty line; what follows it is the driver's
// answers, taken by the fake ioctl of fake_driver.c. lanprobe_main runs as main would, minus the
// program name, which is always "lanprobe".
//
// A run ends with one of the program's exit statuses, 0, 1 or -1: anything else stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake_driver.h"
#include "lanprobe.h"

namespace {

constexpr size_t kMaxWords = 8;
constexpr size_t kTextSize = 256;

// The words, each with its NUL, in one buffer of their own for every input.
char words[kTextSize + kMaxWords + 1];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *argv[kMaxWords + 2] = {};
    int argc = 0;
    static char program[] = "lanprobe";
    argv[argc++] = program;
    size_t at = 0;
    size_t used = 0;
    // Words up to the empty line (or the end of the input); the rest is the driver's.
    while (at < size && size_t(argc) <= kMaxWords) {
        const void *nl = std::memchr(data + at, '\n', size - at);
        const size_t len = nl ? size_t(static_cast<const uint8_t *>(nl) - (data + at)) : size - at;
        if (len == 0) {
            ++at;
            break;
        }
        if (used + len + 1 > sizeof words)
            return 0;
        std::memcpy(words + used, data + at, len);
        words[used + len] = '\0';
        argv[argc++] = words + used;
        used += len + 1;
        at += len + (nl ? 1 : 0);
    }
    fake_driver_answers(data + at, size - at);
    const int status = lanprobe_main(argc, argv);
    if (status != 0 && status != 1 && status != -1) {
        std::fprintf(stderr, "lanprobe_fuzz: exit status %d\n", status);
        std::abort();
    }
    return 0;
}
