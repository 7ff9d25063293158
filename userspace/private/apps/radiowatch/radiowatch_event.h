/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// radiowatch's handling of one datagram from its socket, apart from the socket itself so that the
// fuzz target runs the relay's own code on made-up datagrams.
#include <cstdint>
#include <sys/types.h>

extern "C" {
// Forwards one driver event of interface ifIndex (zero-based) as a bus message to the wireless
// manager daemon.
void radiowatch_send_msg(int32_t ifIndex);
}

// Judges one receive's result: got bytes of datagram, or the receive's failure (got <= 0).
// A driver event is forwarded with radiowatch_send_msg; everything else is reported and ignored.
void radiowatch_handle_datagram(const unsigned char *datagram, ssize_t got);

// Writes one report to standard output and pushes it out at once (the daemon's output is a log
// file or a pipe once it has detached, and two reports have no line break of their own).
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);
