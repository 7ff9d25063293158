// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: libnvram.so's reading of its store file. The input is the file. It is read twice:
// as it is, and with its length and checksum fields made to agree with it, so that the fuzzer
// reaches the checks of the texts without having to find a matching CRC-32.
//
// Whatever the file, a refusal leaves no texts, and an accepted store holds exactly its texts,
// each "name=value" with a non-empty name and its NUL: anything else stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "nvram_store.h"

using namespace nvram_store;

namespace {

// The store file: one temporary, rewritten for every input.
FILE *file;
Texts texts;
unsigned char patched[store_size];

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "nvram_store_fuzz: %s\n", what);
    std::abort();
}

void read_as_store(const uint8_t *data, size_t size) {
    const int fd = fileno(file);
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)) ||
        lseek(fd, 0, SEEK_SET) != 0)
        broken("cannot write the store file");
    struct stat st;
    if (fstat(fd, &st) != 0)
        broken("cannot stat the store file");
    std::memset(texts.data, 0xA5, sizeof texts.data);
    texts.used = 1;
    const char *why = read_store(fd, st, texts);
    if (why) {
        if (texts.used != 0)
            broken("a refused store left texts");
        return;
    }
    if (size < header_size || texts.used != size - header_size)
        broken("an accepted store does not hold its texts");
    if (std::memcmp(texts.data, data + header_size, texts.used) != 0)
        broken("the texts differ from the file");
    uint32_t count = 0;
    for (size_t off = 0; off < texts.used; ++count) {
        const char *text = texts.data + off;
        const size_t left = texts.used - off;
        const size_t len = strnlen(text, left);
        if (len == left)
            broken("an accepted text has no NUL");
        const char *eq = static_cast<const char *>(std::memchr(text, '=', len));
        if (!eq || eq == text)
            broken("an accepted text is no name=value");
        off += len + 1;
    }
    if (count != get32(data + 12))
        broken("the count differs from the texts");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    file = tmpfile();
    if (!file)
        broken("cannot create the store file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    read_as_store(data, size);
    if (size >= header_size && size <= store_size) {
        std::memcpy(patched, data, size);
        put32(patched + 8, uint32_t(size - header_size));
        put32(patched + 16, crc32(reinterpret_cast<const char *>(patched + header_size), size - header_size));
        read_as_store(patched, size);
    }
    return 0;
}
