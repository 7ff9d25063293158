/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
// What the bus daemon, the messaging library and the bus tool share: where the daemon listens,
// the frames that talk to the daemon itself, a plain view of the message header (the one record
// that frames are read and built through, the tests' too) and the connect. Nothing here is
// exported from a library.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <utility>

#include "unique_fd.h"
#include "zav_eid.h"
#include "zav_msg.h"

#pragma GCC visibility push(hidden)

namespace zavbus {

// The header as plain numbers, for frames read into and built in byte buffers (copied with
// memcpy, never cast onto one). A frame may carry any 32-bit type or entity id; the enumerations
// of ZavMsgHeader hold every such value too, since their type is fixed. A field not named where a
// record is made (Wire{.type = t, .dst = d}) is zero.
struct Wire {
    uint32_t type = 0;
    uint32_t src = 0;
    uint32_t dst = 0;
    uint16_t flags = 0;
    uint16_t seq = 0;
    uint32_t next = 0;
    uint32_t word = 0;
    uint32_t len = 0;
};
static_assert(sizeof(Wire) == sizeof(ZavMsgHeader), "the plain header matches the message header");
static_assert(offsetof(Wire, flags) == offsetof(ZavMsgHeader, flags), "flags");
static_assert(offsetof(Wire, seq) == offsetof(ZavMsgHeader, sequenceNumber), "sequenceNumber");
static_assert(offsetof(Wire, next) == offsetof(ZavMsgHeader, next), "next");
static_assert(offsetof(Wire, word) == offsetof(ZavMsgHeader, wordData), "wordData");
static_assert(offsetof(Wire, len) == offsetof(ZavMsgHeader, dataLength), "dataLength");

constexpr uint32_t kHeaderSize = sizeof(Wire);
constexpr uint32_t kDataMax = ZAV_MSG_DATA_MAX;
// A receive buffer one byte longer than the longest frame, so a longer frame shows as truncated.
constexpr uint32_t kFrameBuffer = kHeaderSize + kDataMax + 1;

// Frames between a peer and the daemon itself have dst (requests) or src (answers) EID_INVALID,
// an id no peer can join under. The types lie in the range of ZavMsgType.
constexpr uint32_t kBusEid = EID_INVALID;
constexpr uint32_t kJoin = 0x1ffffe01;     // src: the id to join under
constexpr uint32_t kAck = 0x1ffffe02;      // word: the ZavRet of the peer's last frame
constexpr uint32_t kList = 0x1ffffe03;     // answer: word entries of ListEntry as data
constexpr uint32_t kMonitor = 0x1ffffe04;  // subscribes to a copy of every routed message

struct ListEntry {
    uint32_t eid;
    int32_t pid;
};

// How long a peer waits for the daemon's acknowledgement and for a reply.
constexpr int kReplyTimeoutMs = 3000;

inline Wire wire_of(const void *frame) {
    Wire w;
    std::memcpy(&w, frame, sizeof w);
    return w;
}

// Milliseconds on the monotonic clock.
inline int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds from now until deadline (on the same clock), 0 once it has passed.
inline int ms_left(int64_t deadline) {
    const int64_t left = deadline - now_ms();
    return left > 0 ? int(left) : 0;
}

// The run folder: ZAV_RUN_DIR, or the gateway's own.
inline const char *run_dir() {
    const char *dir = std::getenv("ZAV_RUN_DIR");
    return dir && *dir ? dir : "/var/run/zav";
}

// The daemon's socket address in the run folder; false when the path does not fit.
inline bool bus_address(sockaddr_un &addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const char *dir = run_dir();
    const size_t dlen = std::strlen(dir);
    static constexpr char kName[] = "/bus";
    if (dlen + sizeof kName > sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, dir, dlen);
    std::memcpy(addr.sun_path + dlen, kName, sizeof kName);
    return true;
}

inline bool set_timeout(int fd, int option, int ms) {
    const timeval bound{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, option, &bound, sizeof bound) == 0;
}

inline bool set_send_timeout(int fd, int ms) { return set_timeout(fd, SO_SNDTIMEO, ms); }

// Connects to the daemon. ZAVRET_DISCONNECTED when none listens, ZAVRET_TIMED_OUT when one
// listens but takes no connection within timeout_ms (it is stopped, say, and its backlog is
// full). The send timeout that bounds the connect then bounds every send on the connection, at
// the acknowledgement wait.
inline ZavRet bus_connect(UniqueFd &out, int timeout_ms = kReplyTimeoutMs) {
    sockaddr_un addr;
    if (!bus_address(addr))
        return ZAVRET_INVALID_ARGUMENTS;
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd || !set_send_timeout(fd.get(), timeout_ms))
        return ZAVRET_INTERNAL_ERROR;
    int r;
    do {
        r = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ZAVRET_TIMED_OUT : ZAVRET_DISCONNECTED;
    if (timeout_ms != kReplyTimeoutMs && !set_send_timeout(fd.get(), kReplyTimeoutMs))
        return ZAVRET_INTERNAL_ERROR;
    out = std::move(fd);
    return ZAVRET_SUCCESS;
}

// Sends one frame, header and data in one packet.
inline ssize_t send_frame(int fd, const void *frame, size_t size, int flags = 0) {
    ssize_t n;
    do {
        n = ::send(fd, frame, size, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Receives one frame into buf. Returns its size (the whole frame's, also when it did not fit, which
// truncated then tells), 0 when the peer has gone, -1 on an error with errno set. A receive that a
// signal interrupts starts again, unless restart is false (a wait whose time is bounded).
inline ssize_t recv_frame(int fd, unsigned char *buf, size_t size, bool &truncated, int flags = 0,
                          bool restart = true) {
    iovec iov{buf, size};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    ssize_t n;
    // A peer that closes with frames of ours unread leaves ECONNRESET, reported once, ahead of the
    // frames it sent before it left: those are still read, then the end.
    do {
        n = ::recvmsg(fd, &m, flags | MSG_TRUNC);
    } while (n < 0 && ((restart && errno == EINTR) || errno == ECONNRESET));
    truncated = n > 0 && ((m.msg_flags & MSG_TRUNC) != 0 || size_t(n) > size);
    return n;
}

inline ssize_t send_control(int fd, uint32_t type, uint32_t src, uint32_t dst, uint32_t word, int flags = 0) {
    Wire w{};
    w.type = type;
    w.src = src;
    w.dst = dst;
    w.word = word;
    if (src == kBusEid)
        w.flags = ZAV_MSG_FLAG_RESPONSE;
    return send_frame(fd, &w, sizeof w, flags);
}

}  // namespace zavbus

#pragma GCC visibility pop
