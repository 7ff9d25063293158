/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// zavbusd's peers: one table of connection slots that owns all the daemon knows of them (which
// slots are in use, how many are monitors, which connections must still join and by when) and
// the data model's identifier that the supervisor gives out. The daemon's loop and its frame
// handling change a peer only through the table's operations.
#include <cstdint>
#include <sys/types.h>

#include "bus_wire.h"

#pragma GCC visibility push(hidden)
namespace zavbusd {

constexpr int kMaxPeers = 128;
// A connection that has neither joined nor subscribed is closed this long after it was taken, or
// after its last list request, so connections that do nothing cannot hold every slot.
constexpr int kJoinTimeoutMs = 2000;

struct Peer {
    UniqueFd fd;
    uint32_t eid = 0;   // joined id, 0 until joined
    // The peer's process, from the socket's credentials; 0 until pid_of first needs it.
    mutable pid_t pid = 0;
    bool monitor = false;
    int64_t deadline = 0;  // when an idle connection is closed; 0 once joined or subscribed
};

// The peer's process id, fetched from its socket when first asked for (a join needs none).
pid_t pid_of(const Peer &p);

class PeerTable {
public:
    // Puts a connection just taken into the first free slot; null, with fd left as it was, when
    // every slot is in use. Its time to join is not counted yet: arm starts it once the first
    // frame has been looked at, so a join already there costs no clock reading.
    Peer *place(UniqueFd &fd);
    // Closes the peer's connection and forgets what it was.
    void drop(Peer &p);
    // The peer is on the bus as eid, or a monitor, from now on: it is never closed for being quiet.
    void joined(Peer &p, uint32_t eid);
    void subscribed(Peer &p);
    // True while the peer has neither joined nor subscribed.
    static bool waiting(const Peer &p) { return p.deadline != 0; }
    // Starts the time to join of a connection just placed, unless its first frame joined,
    // subscribed or started it already.
    void arm(Peer &p);
    // A peer still to join has the whole time again from now (a list request gives it that).
    void extend(Peer &p);
    // Closes the connections whose time to join has run out; returns how long until the next
    // one's does, or -1 when none waits. A connection found late first goes to late, which may
    // serve a join that came in time while the daemon was busy.
    int64_t close_idle(void (*late)(PeerTable &, Peer &));

    // The joined peer of an entity, or null.
    Peer *find(uint32_t eid);
    int monitors() const { return monitors_; }
    Peer &slot(uint32_t index) { return slots_[index]; }
    uint32_t index_of(const Peer &p) const { return uint32_t(&p - slots_); }
    // The slots in use and the free ones among them, for a range-for: on a bus of a few peers a
    // look through them costs a few slots, not all of them.
    Peer *begin() { return slots_; }
    Peer *end() { return slots_ + end_; }

    int32_t data_model() const { return mdmShmId_; }
    void set_data_model(int32_t shmId) { mdmShmId_ = shmId; }

private:
    Peer slots_[kMaxPeers];
    // Every slot from this index on is free. drop lowers it; place raises it.
    int end_ = 0;
    // How many of the peers are monitors: a routed message looks for them only when there are some.
    int monitors_ = 0;
    // Set when some connection may wait to join; cleared by close_idle once none does, so that a
    // wake-up with no such connection does not look through every slot.
    bool mayWaitToJoin_ = false;
    int32_t mdmShmId_ = -1;
};

}  // namespace zavbusd
#pragma GCC visibility pop
