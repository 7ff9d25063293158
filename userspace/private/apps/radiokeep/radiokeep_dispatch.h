/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// radiokeep's handling of one received message, apart from the receive loop so that the fuzz
// target runs the daemon's own dispatch on made-up messages.
#include <cstdint>

#include "zav_msg.h"

// Holds the data text of the message being dispatched: at most 31 characters and the NUL.
constexpr uint32_t kTextSize = 32;

extern "C" {

// The number of wireless interfaces, set once at start before any interface is started.
extern int32_t wl_cnt;

void wlan_start(int32_t index);
void wlan_restart(int32_t index);

}  // extern "C"

// Copies the message's data text into text (a message without data keeps the text of the last
// one that had data) and acts on the message as the dispatch table says. The message stays the
// caller's.
void radiokeep_handle(char (&text)[kTextSize], const ZavMsgHeader &msg);
