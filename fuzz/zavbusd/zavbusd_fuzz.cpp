// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: zavbusd's handling of the frames its peers send, with the peers' state. Four
// peers are connected to the daemon's side through socket pairs, as the accept gives them.
//
// The input: four state bytes, one per peer: the entity it has joined as (the low 3 bits pick
// from the table below; 0 is not joined), 0x08 a monitor, 0x10 no connection at all, 0x20 (for
// one that has neither joined nor subscribed) still within its time to join, else just taken,
// its first frame not yet looked at. Then operations, each a byte whose low 2 bits name a peer:
// with 0x04 the peer's process hangs up, otherwise a frame follows, a 24-bit big-endian length
// and that many bytes (fewer when the input ends). The frame's header fields are big-endian in the input
// and go out in the processor's order, so a corpus means the same on every machine. After each
// operation the daemon serves the peer once, as its wait would, unless the operation byte has
// 0x08 (the daemon has not come to it yet).
//
// Everything the daemon sends to a peer is one whole frame (the header and exactly dataLength
// bytes); no two connected peers hold the same entity; a monitor has joined none. Otherwise the
// run stops.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "bus_wire.h"
#include "zavbusd_frames.h"
#include "zavbusd_peers.h"

using namespace zavbusd;

namespace {

constexpr int kPeers = 4;
constexpr uint32_t kEids[] = {0, EID_WEB_UI, EID_RADIOKEEP, EID_RADIOWATCH, EID_WPS_AGENT, EID_CLIRUN, EID_KORND, 4242};

PeerTable peers;
// The daemon's side of each peer's connection, in the table (null: none), and the peers' own ends.
Peer *peer[kPeers];
int client[kPeers];
alignas(8) unsigned char incoming[zavbus::kFrameBuffer];
// Room for a frame longer than the daemon takes, so that one can be sent.
alignas(8) unsigned char outgoing[zavbus::kFrameBuffer + 1024];

uint32_t be32(const uint8_t *p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }

// The frame of the input as the peer sends it: a whole header's fields turned to the
// processor's order, the rest as it is.
const unsigned char *as_sent(const uint8_t *p, size_t length) {
    std::memcpy(outgoing, p, length);
    if (length >= zavbus::kHeaderSize) {
        const zavbus::Wire w{be32(p), be32(p + 4), be32(p + 8), be16(p + 12), be16(p + 14),
                             be32(p + 16), be32(p + 20), be32(p + 24)};
        std::memcpy(outgoing, &w, sizeof w);
    }
    return outgoing;
}

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "zavbusd_fuzz: %s\n", what);
    std::abort();
}

void hang_up(int i) {
    if (client[i] >= 0)
        close(client[i]);
    client[i] = -1;
}

void reset_all() {
    for (int i = 0; i < kPeers; ++i) {
        if (peer[i])
            peers.drop(*peer[i]);
        peer[i] = nullptr;
        hang_up(i);
    }
}

// Reads what the daemon sent to every peer, and judges it.
void drain() {
    for (int i = 0; i < kPeers; ++i) {
        if (client[i] < 0)
            continue;
        for (;;) {
            bool truncated = false;
            const ssize_t n = zavbus::recv_frame(client[i], incoming, sizeof incoming, truncated, MSG_DONTWAIT);
            if (n <= 0)
                break;
            if (truncated || size_t(n) < zavbus::kHeaderSize)
                broken("the daemon sent a frame shorter than a header or longer than a message");
            if (size_t(n) != zavbus::kHeaderSize + zavbus::wire_of(incoming).len)
                broken("the daemon sent a frame whose dataLength is not its size");
        }
    }
}

void check_peers() {
    for (const Peer &p : peers) {
        if (!p.fd)
            continue;
        if (p.monitor && p.eid != 0)
            broken("a monitor has joined an entity");
        for (const Peer *q = &p + 1; q != peers.end(); ++q)
            if (q->fd && p.eid != 0 && q->eid == p.eid)
                broken("two connected peers hold one entity");
    }
}

// A connection as the daemon's accept leaves it, then put into the state the byte names, through
// the table's own operations. A state may name an entity that an earlier peer holds; the daemon
// never lets that happen, so the later one has not joined.
void connect_peer(int i, uint8_t state) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        broken("cannot make a connection");
    UniqueFd fd(pair[0]);
    client[i] = pair[1];
    Peer *p = peers.place(fd);
    if (!p)
        broken("no free slot for a peer");
    peer[i] = p;
    const uint32_t eid = kEids[state & 7];
    if (state & 0x08)
        peers.subscribed(*p);
    else if (eid != 0 && !peers.find(eid))
        peers.joined(*p, eid);
    else if (state & 0x20)
        peers.arm(*p);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    for (int &c : client)
        c = -1;
    peers.set_data_model(4711);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < size_t(kPeers))
        return 0;
    for (int i = 0; i < kPeers; ++i)
        if (!(data[i] & 0x10))
            connect_peer(i, data[i]);
    size_t at = kPeers;
    while (at < size) {
        const uint8_t op = data[at++];
        const int i = op & 3;
        if (op & 0x04) {
            hang_up(i);
        } else {
            if (size - at < 3)
                break;
            const size_t given = size_t(data[at]) << 16 | size_t(data[at + 1]) << 8 | data[at + 2];
            at += 3;
            const size_t length = std::min(std::min(given, size - at), sizeof outgoing);
            if (client[i] >= 0 && zavbus::send_frame(client[i], as_sent(data + at, length), length, MSG_DONTWAIT) < 0 &&
                errno != EAGAIN && errno != EWOULDBLOCK)
                hang_up(i);
            at += length;
        }
        if (peer[i] && peer[i]->fd && !(op & 0x08))
            serve(peers, *peer[i]);
        drain();
        check_peers();
    }
    reset_all();
    return 0;
}
