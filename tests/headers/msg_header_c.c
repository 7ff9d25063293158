// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The bus headers compiled as C: the same messages built by a C sender. */
#include <stdio.h>
#include <string.h>

#include "zav_log.h"
#include "zav_msg.h"

void build_request_in_c(ZavMsgHeader *msg, ZavEntityId self) {
    memset(msg, 0, sizeof *msg);
    msg->type = ZAV_MSG_GET_MDM_SHMID;
    msg->src = self;
    msg->dst = EID_SUPERVISOR;
    msg->flags.bits.request = 1;
}

/* msg points to 60 bytes: the header and 32 data bytes. */
void build_event_in_c(ZavMsgHeader *msg, int ifindex) {
    memset(msg, 0, sizeof *msg + 32);
    msg->type = ZAV_MSG_WLAN_CHANGED;
    msg->src = EID_RADIOWATCH;
    msg->dst = EID_RADIOKEEP;
    msg->flags.bits.event = 1;
    msg->flags.bits.request = 0;
    msg->dataLength = 32;
    snprintf((char *)(msg + 1), 32, "Assoc:%d", ifindex + 1);
}

int log_level_err_in_c(void) { return LOG_LEVEL_ERR; }

/* The sizes of ZavMsgType, ZavEntityId and ZavRet as C sees them. */
size_t enum_size_in_c(int which) {
    switch (which) {
    case 0: return sizeof(ZavMsgType);
    case 1: return sizeof(ZavEntityId);
    default: return sizeof(ZavRet);
    }
}
