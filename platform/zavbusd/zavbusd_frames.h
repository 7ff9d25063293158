/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// zavbusd's handling of one frame from a peer, apart from the daemon's socket and wait loop so
// that the fuzz target runs the daemon's own frame handling on made-up frames.
#include <cstdint>

#include "zavbusd_peers.h"

#pragma GCC visibility push(hidden)
namespace zavbusd {

// Reads and handles one frame of a peer of the table; drops the peer when it has gone.
void serve(PeerTable &peers, Peer &p);
// Writes the counts of refusals whose second is over (every count, with all); returns how long
// until the next one is due, or -1 when none is waiting.
int64_t report_refusals(bool all);

}  // namespace zavbusd
#pragma GCC visibility pop
