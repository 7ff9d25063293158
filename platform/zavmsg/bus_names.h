/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
// The names of the gateway's entities and message types on the bus, for the tool's arguments and
// output and the daemon's reports; every other id or type is shown as its number. A new entity
// or message type is one row here (and its value in the gateway's header).
#ifndef BUS_NAMES_H
#define BUS_NAMES_H

#include <cstddef>
#include <cstdint>

#include "zav_eid.h"
#include "zav_msg.h"

namespace zavbus {

struct Name {
    uint32_t value;
    const char *name;
    const char *what;
};

constexpr Name kEntities[] = {
    {EID_REMOTE_MGMT, "EID_REMOTE_MGMT", "remote-management client"},
    {EID_WEB_UI, "EID_WEB_UI", "web user interface"},
    {EID_RADIOKEEP, "EID_RADIOKEEP", "radiokeep, the wireless manager daemon"},
    {EID_RADIOWATCH, "EID_RADIOWATCH", "radiowatch, the wireless event relay"},
    {EID_SUPERVISOR, "EID_SUPERVISOR", "system management daemon (the bus daemon itself)"},
    {EID_KORND, "EID_KORND", "kornd, the system service daemon"},
    {EID_WPS_AGENT, "EID_WPS_AGENT", "WPS agent"},
    {EID_CLIRUN, "EID_CLIRUN", "clirun, the CLI command runner"},
};
constexpr char kEntityPrefix[] = "EID_";

// The message types the gateway's programs use.
constexpr Name kTypes[] = {
    {ZAV_MSG_GET_MDM_SHMID, "ZAV_MSG_GET_MDM_SHMID",
     "request to EID_SUPERVISOR; the reply's word is the data model's id"},
    {ZAV_MSG_WLAN_READ_ASSOC_DEV, "ZAV_MSG_WLAN_READ_ASSOC_DEV", "to EID_RADIOKEEP: read the associated devices"},
    {ZAV_MSG_WLAN_READ_WPS_NVRAM, "ZAV_MSG_WLAN_READ_WPS_NVRAM", "to EID_RADIOKEEP: read the WPS settings"},
    {ZAV_MSG_WLAN_CHANGED, "ZAV_MSG_WLAN_CHANGED", "to EID_RADIOKEEP: wireless settings changed, or a driver event"},
};
constexpr char kTypePrefix[] = "ZAV_MSG_";

// The row of a value in a table of names, or null.
template <size_t N>
const Name *find_name(const Name (&table)[N], uint32_t value) {
    for (const Name &n : table)
        if (n.value == value)
            return &n;
    return nullptr;
}

// The name of a gateway entity, or null for any other id.
inline const char *entity_name(uint32_t eid) {
    const Name *n = find_name(kEntities, eid);
    return n ? n->name : nullptr;
}

}  // namespace zavbus

#endif
