// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Reading the store file: what a file must be before the library takes its texts.
#include "nvram_store.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace nvram_store {

namespace {

// Entry i is byte i taken through eight shift steps, low bit first, so crc32 needs one lookup per
// byte instead of eight steps.
constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

}  // namespace

// The register starts as all ones and is inverted at the end, so empty input gives 0.
uint32_t crc32(const char *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = crc_table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get32(const unsigned char *p) {
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // reach the sign bit.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

bool read_full(int fd, void *buf, size_t size) {
    char *p = static_cast<char *>(buf);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of file leaves errno unset, so EIO gives read_store a reason to pass to
            // strerror.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

const char *read_store(int fd, const struct stat &st, Texts &t) {
    t.used = 0;
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_size < off_t(header_size))
        return "too short for a store header";
    if (st.st_size > off_t(store_size))
        return "larger than the store";
    unsigned char header[header_size];
    if (!read_full(fd, header, sizeof header))
        return strerror(errno);
    if (get32(header) != store_magic)
        return "not an NVRAM store (bad magic)";
    if (get32(header + 4) != store_version)
        return "unknown store version";
    const uint32_t length = get32(header + 8);
    // The two size checks above keep this subtraction from wrapping and bound length by text_room,
    // so the read below fits t.data. A 30-byte file must state 10.
    if (length != uint64_t(st.st_size) - header_size)
        return "length does not match the file size";
    if (!read_full(fd, t.data, length))
        return strerror(errno);
    if (crc32(t.data, length) != get32(header + 16))
        return "checksum mismatch";
    uint32_t count = 0;
    for (size_t off = 0; off < length; ++count) {
        const char *text = t.data + off;
        const char *end = static_cast<const char *>(memchr(text, '\0', length - off));
        const char *eq = static_cast<const char *>(memchr(text, '=', length - off));
        // Both searches run to the end of the data, so '=' may be found in a later text: for "ab",
        // NUL, "c=d", NUL, eq lies past end and the store is refused.
        if (!end || !eq || eq == text || eq > end)
            return "malformed variable";
        off = size_t(end - t.data) + 1;
    }
    if (count != get32(header + 12))
        return "variable count does not match";
    // Set only after every check; on a refusal data may already be overwritten, but used stays 0.
    t.used = length;
    return nullptr;
}

}  // namespace nvram_store
