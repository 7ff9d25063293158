/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The store file as the library reads and writes it (the layout is described at the top of
// nvram.cpp): its constants, the texts it holds and the reading of one open file. A file of its
// own so that the fuzz target reads stores with the library's own code. Nothing here is exported
// from libnvram.so.
#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#pragma GCC visibility push(hidden)
namespace nvram_store {

constexpr uint32_t store_magic = 0x4E56524D;
constexpr uint32_t store_version = 1;
constexpr size_t header_size = 20;
constexpr size_t store_size = 32768;
constexpr size_t text_room = store_size - header_size;

// Texts of the store: "name=value" with its NUL each, one after another.
struct Texts {
    size_t used = 0;
    char data[text_room];
};

uint32_t crc32(const char *data, size_t size);
void put32(unsigned char *p, uint32_t v);
uint32_t get32(const unsigned char *p);
bool read_full(int fd, void *buf, size_t size);

// Reads the open store file fd, whose status is st, into t; the reason it is refused, or null.
// t is empty unless the file was read whole and sound.
const char *read_store(int fd, const struct stat &st, Texts &t);

}  // namespace nvram_store
#pragma GCC visibility pop
