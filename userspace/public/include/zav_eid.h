/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* Entity identifiers: one per process on the management bus. */
#ifndef ZAV_EID_H
#define ZAV_EID_H

#include "zav.h"

typedef enum ZAV_ENUM_TYPE(uint32_t) {
    EID_INVALID = 0,
    EID_REMOTE_MGMT = 1,    /* remote-management client */
    EID_WEB_UI = 3,         /* web user interface */
    EID_RADIOKEEP = 12,     /* wireless manager daemon */
    EID_RADIOWATCH = 19,    /* wireless event relay */
    EID_SUPERVISOR = 20,    /* system management daemon; answers data-model id requests */
    EID_KORND = 21,         /* system service daemon */
    EID_WPS_AGENT = 93,     /* WPS agent */
    EID_CLIRUN = 103,       /* CLI command runner */
    EID_LAST = 65535
} ZavEntityId;

ZAV_STATIC_ASSERT(sizeof(ZavEntityId) == 4, "ZavEntityId is 32 bits wide");

#endif
