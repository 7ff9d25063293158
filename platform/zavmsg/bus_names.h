/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
// The names of the gateway's entities on the bus, for the tool's arguments and output and the
// daemon's reports; every other id is shown as its number.
#ifndef BUS_NAMES_H
#define BUS_NAMES_H

#include <cstdint>

#include "zav_eid.h"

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

// The name of a gateway entity, or null for any other id.
inline const char *entity_name(uint32_t eid) {
    for (const Name &n : kEntities)
        if (n.value == eid)
            return n.name;
    return nullptr;
}

}  // namespace zavbus

#endif
