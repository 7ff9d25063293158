/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// zavbusd's peers and the handling of one frame from a peer, apart from the daemon's socket and
// wait loop so that the fuzz target runs the daemon's own frame handling on made-up frames.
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

extern Peer peers[kMaxPeers];
// Every slot from this index on is free, so a look through the peers stops here: on a bus of a
// few peers it costs a few slots, not all of them. drop lowers it; whatever fills a slot above it
// raises it (place does).
extern int peerEnd;
// The slots below peerEnd, for a range-for.
struct PeersInUse {
    Peer *begin() const { return peers; }
    Peer *end() const { return peers + peerEnd; }
};
inline PeersInUse peers_in_use() { return {}; }
// How many of the peers are monitors: a routed message looks for them only when there are some.
extern int monitors;
// Puts a connection just taken into the first free slot; null, with fd left as it was, when
// every slot is in use.
Peer *place(UniqueFd &fd);
// The data model's identifier, given to those who ask the supervisor for it.
extern int32_t mdmShmId;

using zavbus::now_ms;
// The peer's process id, fetched from its socket when first asked for (a join needs none).
pid_t pid_of(const Peer &p);
// Closes the peer's connection and forgets what it was.
void drop(Peer &p);
// Reads and handles one frame of a peer; drops the peer when it has gone.
void serve(Peer &p);
// Writes the counts of refusals whose second is over (every count, with all); returns how long
// until the next one is due, or -1 when none is waiting.
int64_t report_refusals(bool all);

}  // namespace zavbusd
#pragma GCC visibility pop
