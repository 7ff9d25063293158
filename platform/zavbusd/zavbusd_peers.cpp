// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbusd's table of peers: the slots, the monitors and the time each connection has to join.
#include "zavbusd_peers.h"

#include <cstdio>
#include <utility>

namespace zavbusd {

using zavbus::now_ms;

namespace {

// The deadline of a connection placed but not yet armed: it waits to join, and the clock is read
// once its first frame has been looked at. No clock reading is ever this large.
constexpr int64_t kTakenJustNow = INT64_MAX;

}  // namespace

pid_t pid_of(const Peer &p) {
    if (p.pid == 0 && p.fd) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(p.fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0)
            p.pid = cred.pid;
    }
    return p.pid;
}

Peer *PeerTable::place(UniqueFd &fd) {
    for (Peer &p : slots_)
        if (!p.fd) {
            p.fd = std::move(fd);
            p.deadline = kTakenJustNow;
            if (int(index_of(p)) >= end_)
                end_ = int(index_of(p)) + 1;
            return &p;
        }
    return nullptr;
}

void PeerTable::drop(Peer &p) {
    p.fd.reset();
    p.eid = 0;
    p.pid = 0;
    if (p.monitor)
        --monitors_;
    p.monitor = false;
    p.deadline = 0;
    while (end_ > 0 && !slots_[end_ - 1].fd)
        --end_;
}

void PeerTable::joined(Peer &p, uint32_t eid) {
    p.eid = eid;
    p.deadline = 0;
}

void PeerTable::subscribed(Peer &p) {
    if (!p.monitor)
        ++monitors_;
    p.monitor = true;
    p.deadline = 0;
}

void PeerTable::arm(Peer &p) {
    if (p.deadline == kTakenJustNow)
        p.deadline = now_ms() + kJoinTimeoutMs;
    if (p.deadline != 0)
        mayWaitToJoin_ = true;
}

void PeerTable::extend(Peer &p) {
    if (p.deadline != 0)
        p.deadline = now_ms() + kJoinTimeoutMs;
}

int64_t PeerTable::close_idle(void (*late)(PeerTable &, Peer &)) {
    if (!mayWaitToJoin_)
        return -1;
    int64_t now = -1;
    int64_t next = -1;
    for (Peer &p : *this) {
        if (!p.fd || p.deadline == 0)
            continue;
        if (now < 0)
            now = now_ms();
        if (p.deadline <= now) {
            late(*this, p);
            if (!p.fd || p.deadline == 0)
                continue;
        }
        if (p.deadline <= now) {
            std::fprintf(stderr, "zavbusd: pid %d did not join within %d seconds; its connection is closed\n",
                         int(pid_of(p)), kJoinTimeoutMs / 1000);
            drop(p);
            continue;
        }
        if (next < 0 || p.deadline - now < next)
            next = p.deadline - now;
    }
    mayWaitToJoin_ = next >= 0;
    return next;
}

Peer *PeerTable::find(uint32_t eid) {
    for (Peer &p : *this)
        if (p.fd && p.eid == eid)
            return &p;
    return nullptr;
}

}  // namespace zavbusd
