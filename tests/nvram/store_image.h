/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// Builds store files the way libnvram.so documents them, independently of the library: the
// 20-byte big-endian header (magic, version, length, count, CRC-32 of the texts) and the texts.
#include <cstdint>
#include <string>
#include <vector>

namespace store_image {

inline uint32_t crc32(const std::string &data) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline void put32(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        s.push_back(char((v >> shift) & 0xFF));
}

struct Header {
    uint32_t magic = 0x4E56524D;
    uint32_t version = 1;
    int count = -1; // the number of texts when negative
};

inline std::string build(const std::vector<std::string> &texts, Header h = {}) {
    std::string body;
    for (const auto &t : texts)
        body += t + '\0';
    std::string file;
    put32(file, h.magic);
    put32(file, h.version);
    put32(file, uint32_t(body.size()));
    put32(file, h.count < 0 ? uint32_t(texts.size()) : uint32_t(h.count));
    put32(file, crc32(body));
    return file + body;
}

}  // namespace store_image
