// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// radiokeep: the wireless manager daemon. Starts every wireless interface through
// libradiokeep.so, then serves the configuration-change messages of the management bus for as
// long as the system runs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "libradiokeep.h"
#include "radiokeep_dispatch.h"
#include "zav_eid.h"
#include "zav_log.h"
#include "zav_mdm.h"
#include "zav_msg.h"
#include "zav_util.h"
#include "whole_lines.h"

namespace {

// The one bus handle of the process: for the data model and for every receive.
void *msgHandle = nullptr;

// Same as atoi for every text that fits 32 bits; a larger number gives the nearest 32-bit value
// on every machine, where atoi's result would depend on the width of long.
int32_t to_int32(const char *text) {
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return int32_t(v);
}

}  // namespace

int main(int argc, char **argv) {
    // The start-up scripts send standard output to a log file: each line must reach it when it
    // is printed, not when a buffer fills, since the daemon never ends by itself.
    whole_lines();
    printf("Radiokeep Daemon is running\n");

    int32_t shmId = -1;
    int opt;
    while ((opt = getopt(argc, argv, "v:m:")) != -1) {
        if (opt == 'm') {
            shmId = to_int32(optarg);
            printf("optarg=%s shmId=%d \n", optarg, int(shmId));
        }
        // -v is accepted and ignored; getopt has reported any other option.
    }

    zavLog_init(EID_RADIOKEEP);
    ZavRet ret = zavMsg_init(EID_RADIOKEEP, &msgHandle);
    if (ret != ZAVRET_SUCCESS) {
        log_log(LOG_LEVEL_ERR, __func__, __LINE__, "could not initialize msg, ret=%d", int(ret));
        zavLog_cleanup();
        return -1;
    }
    // The data model is always found through the supervisor, whatever -m gave.
    shmId = 0;
    ret = zavMdm_init(EID_RADIOKEEP, msgHandle, &shmId);
    if (ret != ZAVRET_SUCCESS) {
        log_log(LOG_LEVEL_ERR, __func__, __LINE__, "Could not initialize mdm, ret=%d", int(ret));
        zavMsg_cleanup(&msgHandle);
        zavLog_cleanup();
        return -1;
    }

    wl_cnt = wlgetintfNo();
    int running = 1;
    if (radiokeep_alloc(wl_cnt) != 0)
        running = 0;
    // Started even when the allocation failed.
    for (int32_t i = 0; i < wl_cnt; ++i)
        wlan_start(i);

    // A message without data is tested on the text of the last message that carried data.
    char text[kTextSize] = "";
    ZavMsgHeader *msg = nullptr;
    while (running == 1) {
        if (zavMsg_receive(msgHandle, &msg) != ZAVRET_SUCCESS) {
            printf("Msg Receive ERROR!\n\n\n");
            continue;
        }
        radiokeep_handle(text, *msg);
        // The message is ours from the receive on, matched or not.
        zavMem_free(msg);
        msg = nullptr;
    }

    radiokeep_free();
    zavMdm_cleanup();
    zavMsg_cleanup(&msgHandle);
    zavLog_cleanup();
    return 0;
}
