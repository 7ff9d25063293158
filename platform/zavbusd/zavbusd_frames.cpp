// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbusd's handling of the frames its peers send: the checks every frame passes, the requests
// to the bus itself, the supervisor's part and the routing to another peer.
#include "zavbusd_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <utility>

#include "bus_names.h"

namespace zavbusd {

using zavbus::now_ms;
using zavbus::Wire;

namespace {

alignas(8) unsigned char frame[zavbus::kFrameBuffer];

void ack(const Peer &p, ZavRet ret) {
    // A peer that does not read its acknowledgements loses them; that harms only itself.
    zavbus::send_control(p.fd.get(), zavbus::kAck, zavbus::kBusEid, p.eid, uint32_t(ret), MSG_DONTWAIT);
}

// Refusals are counted per peer and reason, so that one peer that floods the bus, or one that
// does not read, cannot fill the log: the first few of a second are written one line each, the
// rest counted and reported once the second is over ("... and N more"). Every refusal is
// counted; a row that has to make room for another one, and every row at the end, reports first.
struct Refusals {
    const char *reason = nullptr;  // a fixed text; null: a free row
    bool toEntity = false;         // who is the entity refused to, or else the pid refused from
    uint32_t who = 0;
    uint32_t lines = 0;            // lines of their own in this window
    uint32_t more = 0;             // counted since the last line
    int64_t since = 0;             // start of the window
};
constexpr int kRefusalRows = 32;
constexpr uint32_t kRefusalLines = 5;  // a second, per row
constexpr int64_t kRefusalWindowMs = 1000;
Refusals refusals[kRefusalRows];
// True while some row is in use, so that a wait with no refusal counted reads no clock.
bool refusalRowsInUse = false;

// "EID_RADIOKEEP (12)" for a gateway entity, "entity 77" for any other id.
const char *entity_text(uint32_t eid, char (&out)[40]) {
    if (const char *name = zavbus::entity_name(eid))
        std::snprintf(out, sizeof out, "%s (%u)", name, unsigned(eid));
    else
        std::snprintf(out, sizeof out, "entity %u", unsigned(eid));
    return out;
}

// 4213 as "4,213".
const char *grouped(uint32_t n, char (&out)[16]) {
    char digits[12];
    const int len = std::snprintf(digits, sizeof digits, "%u", unsigned(n));
    int o = 0;
    for (int i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0)
            out[o++] = ',';
        out[o++] = digits[i];
    }
    out[o] = '\0';
    return out;
}

void report_more(Refusals &r) {
    if (r.more == 0)
        return;
    char count[16];
    char to[40];
    if (r.toEntity)
        std::fprintf(stderr, "zavbusd: ... and %s more refused to %s: %s\n", grouped(r.more, count),
                     entity_text(r.who, to), r.reason);
    else
        std::fprintf(stderr, "zavbusd: ... and %s more refused from pid %d: %s\n", grouped(r.more, count),
                     int(r.who), r.reason);
    r.more = 0;
}

// Counts one refusal; true when it is to be written on a line of its own.
bool counted(bool toEntity, uint32_t who, const char *reason) {
    const int64_t now = now_ms();
    refusalRowsInUse = true;
    Refusals *row = nullptr;
    Refusals *oldest = &refusals[0];
    for (Refusals &r : refusals) {
        if (r.reason == reason && r.toEntity == toEntity && r.who == who) {
            row = &r;
            break;
        }
        if (!row && !r.reason)
            row = &r;
        if (r.since < oldest->since)
            oldest = &r;
    }
    if (!row) {
        row = oldest;
        report_more(*row);
        row->reason = nullptr;
    }
    if (row->reason != reason || row->toEntity != toEntity || row->who != who)
        *row = {reason, toEntity, who, 0, 0, now};
    if (now - row->since >= kRefusalWindowMs) {
        report_more(*row);
        row->since = now;
        row->lines = 0;
    }
    if (row->lines < kRefusalLines) {
        ++row->lines;
        return true;
    }
    ++row->more;
    return false;
}

void refuse(const Peer &p, ssize_t size, ZavRet ret, const char *why) {
    if (counted(false, uint32_t(pid_of(p)), why))
        std::fprintf(stderr, "zavbusd: refused a frame of %zd bytes from pid %d: %s\n", size, int(pid_of(p)), why);
    ack(p, ret);
}

void copy_to_monitors(PeerTable &peers, const void *msg, size_t size) {
    if (peers.monitors() == 0)
        return;
    for (const Peer &p : peers)
        if (p.fd && p.monitor)
            zavbus::send_frame(p.fd.get(), msg, size, MSG_DONTWAIT);
}

// True while the peer's process still holds its end. One that has gone but has not been served
// yet is served to its end here, so what it sent before it left is routed first.
bool still_there(PeerTable &peers, Peer &p) {
    pollfd q{p.fd.get(), POLLIN, 0};
    if (poll(&q, 1, 0) <= 0 || (q.revents & (POLLHUP | POLLERR)) == 0)
        return true;
    const int fd = p.fd.get();
    for (int frames = 0; p.fd.get() == fd && frames < 1024; ++frames)
        serve(peers, p);
    if (p.fd.get() == fd)
        peers.drop(p);
    return false;
}

void handle_join(PeerTable &peers, Peer &p, const Wire &w) {
    if (p.eid != 0 || p.monitor) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    if (w.src == zavbus::kBusEid || w.src > EID_LAST) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    // An entity cannot be taken over while its process lives; the supervisor is the daemon.
    Peer *owner = peers.find(w.src);
    if (w.src == EID_SUPERVISOR || (owner && still_there(peers, *owner))) {
        ack(p, ZAVRET_IN_USE);
        return;
    }
    peers.joined(p, w.src);
    ack(p, ZAVRET_SUCCESS);
}

void handle_list(PeerTable &peers, Peer &p, const Wire &) {
    peers.extend(p);
    // Entities in ascending id order: the supervisor and every joined peer.
    static zavbus::ListEntry entries[kMaxPeers + 1];
    uint32_t n = 0;
    uint32_t last = 0;
    for (;;) {
        uint32_t best = EID_LAST + 1;
        int32_t pid = 0;
        if (EID_SUPERVISOR > last && EID_SUPERVISOR < best) {
            best = EID_SUPERVISOR;
            pid = int32_t(getpid());
        }
        for (const Peer &q : peers)
            if (q.fd && q.eid > last && q.eid < best) {
                best = q.eid;
                pid = pid_of(q);
            }
        if (best > EID_LAST)
            break;
        entries[n++] = {best, pid};
        last = best;
    }
    Wire w{};
    w.type = zavbus::kList;
    w.src = zavbus::kBusEid;
    w.flags = ZAV_MSG_FLAG_RESPONSE;
    w.word = n;
    w.len = uint32_t(n * sizeof(zavbus::ListEntry));
    std::memcpy(frame, &w, sizeof w);
    std::memcpy(frame + sizeof w, entries, w.len);
    zavbus::send_frame(p.fd.get(), frame, sizeof w + w.len, MSG_DONTWAIT);
}

void handle_monitor(PeerTable &peers, Peer &p, const Wire &) {
    if (p.eid != 0) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    peers.subscribed(p);
    ack(p, ZAVRET_SUCCESS);
}

// The supervisor's part: the data model's identifier on request; other messages are taken and
// left without effect.
void to_supervisor(PeerTable &peers, Peer &from, const Wire &w, size_t size) {
    ack(from, ZAVRET_SUCCESS);
    copy_to_monitors(peers, frame, size);
    if (w.type != ZAV_MSG_GET_MDM_SHMID || (w.flags & ZAV_MSG_FLAG_RESPONSE) != 0)
        return;
    Wire reply{};
    reply.type = w.type;
    reply.src = EID_SUPERVISOR;
    reply.dst = w.src;
    reply.flags = ZAV_MSG_FLAG_RESPONSE;
    reply.seq = w.seq;
    reply.word = uint32_t(peers.data_model());
    zavbus::send_frame(from.fd.get(), &reply, sizeof reply, MSG_DONTWAIT);
    copy_to_monitors(peers, &reply, sizeof reply);
}

void route(PeerTable &peers, Peer &from, const Wire &w, size_t size) {
    if (w.dst == EID_SUPERVISOR) {
        to_supervisor(peers, from, w, size);
        return;
    }
    Peer *to = peers.find(w.dst);
    if (!to) {
        ack(from, ZAVRET_NOT_FOUND);
        return;
    }
    if (zavbus::send_frame(to->fd.get(), frame, size, MSG_DONTWAIT) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            char dst[40], src[40];
            if (counted(true, w.dst, "queue full"))
                std::fprintf(stderr, "zavbusd: %s does not read; a message from %s is refused\n",
                             entity_text(w.dst, dst), entity_text(w.src, src));
            ack(from, ZAVRET_RESOURCE_EXCEEDED);
        } else {
            peers.drop(*to);
            ack(from, ZAVRET_NOT_FOUND);
        }
        return;
    }
    ack(from, ZAVRET_SUCCESS);
    copy_to_monitors(peers, frame, size);
}

struct Control {
    uint32_t type;
    void (*handler)(PeerTable &, Peer &, const Wire &);
};

constexpr Control kControls[] = {
    {zavbus::kJoin, handle_join},
    {zavbus::kList, handle_list},
    {zavbus::kMonitor, handle_monitor},
};

}  // namespace

int64_t report_refusals(bool all) {
    if (!refusalRowsInUse)
        return -1;
    const int64_t now = now_ms();
    int64_t next = -1;
    bool inUse = false;
    for (Refusals &r : refusals) {
        if (!r.reason)
            continue;
        const int64_t left = r.since + kRefusalWindowMs - now;
        if (all || left <= 0) {
            report_more(r);
            r = {};
            continue;
        }
        inUse = true;
        if (r.more > 0 && (next < 0 || left < next))
            next = left;
    }
    refusalRowsInUse = inUse;
    return next;
}

void serve(PeerTable &peers, Peer &p) {
    bool truncated = false;
    const ssize_t n = zavbus::recv_frame(p.fd.get(), frame, sizeof frame, truncated, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        peers.drop(p);
        return;
    }
    if (truncated) {
        refuse(p, n, ZAVRET_RESOURCE_EXCEEDED, "longer than the longest message");
        return;
    }
    if (size_t(n) < zavbus::kHeaderSize) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "shorter than the message header");
        return;
    }
    Wire w = zavbus::wire_of(frame);
    if (w.len > zavbus::kDataMax) {
        refuse(p, n, ZAVRET_RESOURCE_EXCEEDED, "dataLength above the longest message");
        return;
    }
    if (size_t(n) != zavbus::kHeaderSize + w.len) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "length does not match dataLength");
        return;
    }
    if (w.dst == zavbus::kBusEid) {
        for (const Control &c : kControls)
            if (c.type == w.type) {
                c.handler(peers, p, w);
                return;
            }
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "no such request to the bus");
        return;
    }
    if (p.eid == 0) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "the sender has not joined");
        return;
    }
    if (w.src != p.eid) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "src is not the sender's entity");
        return;
    }
    // next links messages inside one process; the sender's value means nothing to the receiver.
    w.next = 0;
    std::memcpy(frame, &w, sizeof w);
    route(peers, p, w, size_t(n));
}

}  // namespace zavbusd
