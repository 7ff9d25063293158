/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
// Layout of the data model's shared-memory segment. Only the data model library and its tests
// see it; everyone else goes through zav_mdm.h.
#pragma once

#include <stdint.h>

#include "zav_mdm.h"

namespace zavmdm {

inline constexpr uint32_t kMagic = 0x5A4D444Du;  // "ZMDM"
// Raised whenever the layout below changes, so an old process refuses a new segment.
inline constexpr uint32_t kVersion = 2;

// Two slots for the value: a write fills the slot not in use and then switches current over in one
// store, so a writer that dies in the middle of its copy leaves the old value whole.
struct Entry {
    char name[ZAV_MDM_NAME_MAX];
    char value[2][ZAV_MDM_VALUE_MAX];
    uint32_t current;  // the slot in use, 0 or 1
};

// The name and default value of every parameter; the table's size is the data model's size.
struct Default {
    const char *name;
    const char *value;
};

inline constexpr Default kDefaults[] = {
    {"wlan.count", "2"},
    {"wlan.0.ifname", "wl0"},
    {"wlan.0.enable", "1"},
    {"wlan.0.status", "down"},
    {"wlan.0.ssid", "Gateway-2G"},
    {"wlan.0.channel", "6"},
    {"wlan.0.bandwidth", "20"},
    {"wlan.0.security", "wpa2-psk"},
    {"wlan.0.wpsEnable", "1"},
    {"wlan.0.wpsState", "unconfigured"},
    {"wlan.0.assocCount", "0"},
    {"wlan.0.assocList", ""},
    {"wlan.1.ifname", "wl1"},
    {"wlan.1.enable", "1"},
    {"wlan.1.status", "down"},
    {"wlan.1.ssid", "Gateway-5G"},
    {"wlan.1.channel", "36"},
    {"wlan.1.bandwidth", "80"},
    {"wlan.1.security", "wpa2-psk"},
    {"wlan.1.wpsEnable", "1"},
    {"wlan.1.wpsState", "unconfigured"},
    {"wlan.1.assocCount", "0"},
    {"wlan.1.assocList", ""},
    {"eth.count", "2"},
    {"eth.0.ifname", "eth0"},
    {"eth.0.enable", "1"},
    {"eth.0.media", "auto"},
    {"eth.0.link", "down"},
    {"eth.1.ifname", "eth1"},
    {"eth.1.enable", "1"},
    {"eth.1.media", "auto"},
    {"eth.1.link", "down"},
};

inline constexpr uint32_t kEntryCount = sizeof(kDefaults) / sizeof(kDefaults[0]);

constexpr bool fits(const char *text, uint32_t size) {
    uint32_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n < size;
}

constexpr bool defaults_fit() {
    for (const Default &d : kDefaults)
        if (!fits(d.name, ZAV_MDM_NAME_MAX) || !fits(d.value, ZAV_MDM_VALUE_MAX))
            return false;
    return true;
}
static_assert(defaults_fit(), "every default name and value fits its slot whole");

// magic is written last by the creator, once everything behind it is in place; a process that
// attaches reads it first and refuses the segment unless every field matches its own layout.
struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t headerSize;
    uint32_t entrySize;
    uint32_t entryCount;
    uint32_t segmentSize;
    // The lock: a System V set of one semaphore (1 free, 0 held), taken with SEM_UNDO, so the
    // kernel gives it back when its holder dies. Held for every read and write of an entry, so no
    // reader sees half a value.
    int32_t lockId;
    uint32_t reserved;
};

struct Segment {
    Header header;
    Entry entries[kEntryCount];
};

}  // namespace zavmdm
