// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// clirun: runs one command line through the management framework's command interpreter.
//
// The arguments are joined into one line, each word followed by one blank, and handed to the
// interpreter once the bus is joined and the data model attached, with the identifier that the
// supervisor gives. clirun itself prints nothing on success: whatever appears is the command's.
// The handle, the data model and the log are released only on the failure paths; after the
// command they go with the process.
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "zav.h"
#include "zav_cli.h"
#include "zav_eid.h"
#include "zav_log.h"
#include "zav_mdm.h"
#include "zav_msg.h"
#include "whole_lines.h"

namespace {

constexpr size_t CMDBUF_SIZE = 1024;

// Appends every word and one blank behind it to cmdbuf, which the caller has zeroed, and returns
// the length of the whole joined line. The words are not quoted, so a word with blanks splits
// again in the interpreter. Nothing is written beyond the 1023 characters in front of the last
// byte, which stays the NUL; a longer line is counted to its end so the caller can refuse it and
// say by how much. The arguments together are bounded by the kernel's limit on an exec, far below
// what a size_t holds.
size_t cmdline_build(char (&cmdbuf)[CMDBUF_SIZE], int argc, char **argv) {
    size_t len = 0;
    for (int i = 1; i < argc; ++i) {
        const size_t word = strlen(argv[i]);
        if (len + word + 1 <= CMDBUF_SIZE - 1) {
            memcpy(cmdbuf + len, argv[i], word);
            cmdbuf[len + word] = ' ';
        }
        len += word + 1;
    }
    return len;
}

}  // namespace

int main(int argc, char **argv) {
    whole_error_lines();
    int32_t shmId = -1;
    ZavLogLevel logLevel = LOG_LEVEL_ERR;
    ZavRet ret;
    ZavMsgHeader msg;
    char cmdbuf[CMDBUF_SIZE];
    memset(&msg, 0, sizeof msg);
    memset(cmdbuf, 0, sizeof cmdbuf);

    if (argc < 2)
        return -1;

    zavLog_init(EID_CLIRUN);
    // The interrupt key must not cut the wait for the supervisor or the command short.
    signal(SIGINT, SIG_IGN);

    // The line is joined here, ahead of the bus, so that a line that does not fit is refused
    // before anything is asked of the supervisor. A cut line could run a command that nobody
    // asked for, so such a line is not run at all.
    const size_t len = cmdline_build(cmdbuf, argc, argv);
    if (len > CMDBUF_SIZE - 1) {
        log_log(LOG_LEVEL_ERR, __func__, __LINE__, "command line too long: %zu characters, at most %zu", len, CMDBUF_SIZE - 1);
        fprintf(stderr, "clirun: command line too long: %zu characters, at most %zu\n", len, CMDBUF_SIZE - 1);
        zavLog_cleanup();
        return -1;
    }

    ret = zavMsg_init(EID_CLIRUN, &msgHandle);
    if (ret != ZAVRET_SUCCESS) {
        log_log(LOG_LEVEL_ERR, __func__, __LINE__, "could not initialize msg, ret=%d", static_cast<int>(ret));
        zavLog_cleanup();
        return -1;
    }

    msg.type = ZAV_MSG_GET_MDM_SHMID;
    msg.src = zavMsg_getHandleEid(msgHandle);
    msg.dst = EID_SUPERVISOR;
    msg.flags.bits.request = 1;

    // The reply's value is the identifier; a failure code is not told apart here but handed on,
    // and the data model refuses it.
    shmId = static_cast<int32_t>(zavMsg_sendAndGetReply(msgHandle, &msg));

    ret = zavMdm_init(EID_CLIRUN, msgHandle, &shmId);
    if (ret != ZAVRET_SUCCESS) {
        log_log(LOG_LEVEL_ERR, __func__, __LINE__, "Could not initialize mdm, ret=%d", static_cast<int>(ret));
        zavMsg_cleanup(&msgHandle);
        zavLog_cleanup();
        return -1;
    }

    logLevel = LOG_LEVEL_ERR;
    zavLog_setLevel(logLevel);

    currPerm = 0x80;
    cli_processCliCmd(cmdbuf);
    return 0;
}
