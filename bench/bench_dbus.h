/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The least of a D-Bus client that the round-trip benchmark needs to ask dbus-daemon its own
// method, org.freedesktop.DBus.GetId: a connection on a unix socket, EXTERNAL authentication,
// Hello, and method calls without arguments whose replies are read and checked. Messages are
// built in this machine's byte order and replies are read in the order their first byte names.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string.h>  // memmem
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "unique_fd.h"

namespace bench_dbus {

constexpr uint8_t kMethodCall = 1;
constexpr uint8_t kMethodReturn = 2;
constexpr uint8_t kError = 3;
constexpr uint8_t kFieldReplySerial = 5;
constexpr size_t kIdLength = 32;  // GetId answers 32 hexadecimal digits

// A method call to the bus itself, built once; only its serial changes from call to call.
struct Call {
    unsigned char b[256];
    size_t n = 0;

    void pad(size_t a) {
        while (n % a)
            b[n++] = 0;
    }
    void u8(uint8_t v) { b[n++] = v; }
    void u32(uint32_t v) {
        pad(4);
        std::memcpy(b + n, &v, 4);
        n += 4;
    }
    void text(const char *s) {
        const size_t len = std::strlen(s);
        u32(uint32_t(len));
        std::memcpy(b + n, s, len + 1);
        n += len + 1;
    }
    void field(uint8_t code, char type, const char *value) {
        pad(8);
        u8(code);
        u8(1);  // a signature of one type
        u8(uint8_t(type));
        u8(0);
        text(value);
    }
    void set_serial(uint32_t serial) { std::memcpy(b + 8, &serial, 4); }
};

inline Call bus_call(const char *member) {
    Call c;
    constexpr uint16_t one = 1;
    c.u8(*reinterpret_cast<const unsigned char *>(&one) == 1 ? 'l' : 'B');
    c.u8(kMethodCall);
    c.u8(0);  // flags: a reply is expected
    c.u8(1);  // protocol version
    c.u32(0);  // no body
    c.u32(1);  // serial, set per call
    const size_t lengthAt = c.n;
    c.u32(0);
    const size_t start = c.n;
    c.field(1, 'o', "/org/freedesktop/DBus");
    c.field(2, 's', "org.freedesktop.DBus");
    c.field(3, 's', member);
    c.field(6, 's', "org.freedesktop.DBus");
    const uint32_t fields = uint32_t(c.n - start);
    std::memcpy(c.b + lengthAt, &fields, 4);
    c.pad(8);
    return c;
}

// One connection with a buffer of what it has read and not yet taken.
struct Conn {
    UniqueFd fd;
    uint32_t serial = 0;
    unsigned char in[16384];
    size_t have = 0;

    bool fill() {
        if (have == sizeof in)
            return false;
        ssize_t got;
        do {
            got = ::recv(fd.get(), in + have, sizeof in - have, 0);
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return false;
        have += size_t(got);
        return true;
    }
    void take(size_t count) {
        std::memmove(in, in + count, have - count);
        have -= count;
    }
};

inline uint32_t read_u32(const unsigned char *p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

inline bool send_all(int fd, const void *data, size_t size) {
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// The reply serial among a message's header fields, or 0 when it has none. The fields are
// (code, variant) structures, each aligned to 8 from the start of the message.
inline uint32_t reply_serial(const unsigned char *m, size_t fieldsEnd, bool big) {
    size_t p = 16;
    while (p < fieldsEnd) {
        p = (p + 7) & ~size_t(7);
        if (p + 3 > fieldsEnd)
            return 0;
        const uint8_t code = m[p];
        const size_t sigLen = m[p + 1];
        const char type = char(m[p + 2]);
        p += 2 + sigLen + 1;
        if (sigLen != 1)
            return 0;
        switch (type) {
        case 'u':
            p = (p + 3) & ~size_t(3);
            if (code == kFieldReplySerial)
                return read_u32(m + p, big);
            p += 4;
            break;
        case 's':
        case 'o':
            p = (p + 3) & ~size_t(3);
            p += 4 + read_u32(m + p, big) + 1;
            break;
        case 'g':
            p += 1 + m[p] + 1;
            break;
        default:
            return 0;
        }
    }
    return 0;
}

// Sends the call and reads until its answer, skipping signals and anything else. A reply whose
// body is one text is checked to be idLength hexadecimal digits when idLength is not 0.
inline bool call(Conn &c, Call &msg, size_t idLength) {
    msg.set_serial(++c.serial);
    if (!send_all(c.fd.get(), msg.b, msg.n))
        return false;
    for (;;) {
        while (c.have < 16)
            if (!c.fill())
                return false;
        const bool big = c.in[0] == 'B';
        const uint32_t body = read_u32(c.in + 4, big);
        const uint32_t fields = read_u32(c.in + 12, big);
        const size_t bodyAt = (16 + size_t(fields) + 7) & ~size_t(7);
        const size_t total = bodyAt + body;
        if (total > sizeof c.in)
            return false;  // nothing the bus sends this client is that long
        while (c.have < total)
            if (!c.fill())
                return false;
        const uint8_t type = c.in[1];
        const bool ours = (type == kMethodReturn || type == kError) && reply_serial(c.in, 16 + fields, big) == c.serial;
        bool good = type == kMethodReturn;
        if (ours && good && idLength != 0) {
            good = body >= 4 + idLength + 1 && read_u32(c.in + bodyAt, big) == idLength;
            for (size_t i = 0; good && i < idLength; ++i)
                good = std::strchr("0123456789abcdef", c.in[bodyAt + 4 + i]) != nullptr;
        }
        c.take(total);
        if (ours)
            return good;
    }
}

// Connects to the bus at path, authenticates as this process's user and says Hello.
inline bool open(Conn &c, const char *path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path)
        return false;
    std::strcpy(addr.sun_path, path);
    c.fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A bus that does not answer (a refusal by its policy, say) ends the benchmark, not hangs it.
    const timeval bound{10, 0};
    if (!c.fd || ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound) != 0 ||
        ::connect(c.fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
        return false;
    char uid[16];
    std::snprintf(uid, sizeof uid, "%u", unsigned(getuid()));
    char auth[64] = {};
    size_t n = 1;  // the leading NUL byte
    n += size_t(std::snprintf(auth + n, sizeof auth - n, "AUTH EXTERNAL "));
    for (const char *p = uid; *p; ++p)
        n += size_t(std::snprintf(auth + n, sizeof auth - n, "%02x", unsigned(*p)));
    n += size_t(std::snprintf(auth + n, sizeof auth - n, "\r\n"));
    if (!send_all(c.fd.get(), auth, n))
        return false;
    while (!(c.have >= 2 && ::memmem(c.in, c.have, "\r\n", 2)))
        if (!c.fill())
            return false;
    if (c.have < 3 || std::memcmp(c.in, "OK ", 3) != 0)
        return false;
    const auto *end = static_cast<const unsigned char *>(::memmem(c.in, c.have, "\r\n", 2));
    c.take(size_t(end - c.in) + 2);
    if (!send_all(c.fd.get(), "BEGIN\r\n", 7))
        return false;
    Call hello = bus_call("Hello");
    return call(c, hello, 0);
}

}  // namespace bench_dbus
