// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// A second process for the tests: attaches the data model by identifier (or asks the supervisor
// over the bus), reads or writes it, runs an interpreter line or writes log records.
//   mdm_peer get ID NAME             prints the value
//   mdm_peer set ID NAME VALUE
//   mdm_peer hammer ID NAME MS       sets NAME to 127 'A's and 127 'B's in turn for MS milliseconds
//   mdm_peer linger ID FILE          prints "attached", waits until FILE exists, and ends without
//                                    zavMdm_cleanup
//   mdm_peer crash ID                dies of a fault inside zavMdm_get, whose name it hands over
//                                    in a page it may not read (so it dies holding the lock)
//   mdm_peer cli ID|- PERM LINE      runs LINE with currPerm PERM ("-": no data model attached)
//   mdm_peer log EID COUNT TEXT      COUNT error records "TEXT i" from function "peer"
//   mdm_peer bus EID ID NAME         joins the bus as EID, attaches with ID (0 or -1: asks the
//                                    supervisor), prints "id=%d" and the value of NAME
//   mdm_peer hold EID                joins the bus as EID, attaches by asking the supervisor,
//                                    prints "attached" and waits for a signal, as the daemons do
// Failures go to standard error with the result code and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <unistd.h>

#include "zav_cli.h"
#include "zav_log.h"
#include "zav_mdm.h"
#include "zav_msg.h"

namespace {

int fail(const char *what, ZavRet ret) {
    fprintf(stderr, "%s ret=%d\n", what, static_cast<int>(ret));
    return 1;
}

ZavRet attach(const char *id_text) {
    int32_t id = static_cast<int32_t>(strtol(id_text, nullptr, 0));
    return zavMdm_init(EID_KORND, nullptr, &id);
}

long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int do_hammer(const char *name, long ms) {
    char a[ZAV_MDM_VALUE_MAX], b[ZAV_MDM_VALUE_MAX];
    memset(a, 'A', sizeof a - 1);
    memset(b, 'B', sizeof b - 1);
    a[sizeof a - 1] = b[sizeof b - 1] = '\0';
    const long end = now_ms() + ms;
    for (unsigned i = 0; now_ms() < end; ++i) {
        const ZavRet ret = zavMdm_set(name, (i & 1) ? b : a);
        if (ret != ZAVRET_SUCCESS)
            return fail("set", ret);
    }
    return 0;
}

// The name is read only once the lock is taken; reading it faults and ends the process there.
int do_crash() {
    const long page = sysconf(_SC_PAGESIZE);
    void *guard = mmap(nullptr, size_t(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (guard == MAP_FAILED)
        return fail("mmap", ZAVRET_INTERNAL_ERROR);
    char value[ZAV_MDM_VALUE_MAX];
    const ZavRet ret = zavMdm_get(static_cast<const char *>(guard), value, sizeof value);
    return fail("survived get", ret);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: mdm_peer get|set|hammer|linger|crash|cli|log|bus ...\n");
        return 2;
    }
    const char *cmd = argv[1];
    if (strcmp(cmd, "log") == 0 && argc == 5) {
        zavLog_init(static_cast<ZavEntityId>(strtoul(argv[2], nullptr, 0)));
        const int count = atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            log_log(LOG_LEVEL_ERR, "peer", static_cast<uint32_t>(i), "%s %d", argv[4], i);
        zavLog_cleanup();
        return 0;
    }
    if (strcmp(cmd, "cli") == 0 && argc == 5) {
        if (strcmp(argv[2], "-") != 0) {
            const ZavRet ret = attach(argv[2]);
            if (ret != ZAVRET_SUCCESS)
                return fail("attach", ret);
        }
        currPerm = static_cast<uint8_t>(strtoul(argv[3], nullptr, 0));
        const ZavRet ret = cli_processCliCmd(argv[4]);
        fflush(stdout);
        fprintf(stderr, "ret=%d\n", static_cast<int>(ret));
        return 0;
    }
    if (strcmp(cmd, "hold") == 0 && argc == 3) {
        const auto eid = static_cast<ZavEntityId>(strtoul(argv[2], nullptr, 0));
        void *handle = nullptr;
        ZavRet ret = zavMsg_init(eid, &handle);
        if (ret != ZAVRET_SUCCESS)
            return fail("join", ret);
        int32_t id = 0;
        ret = zavMdm_init(eid, handle, &id);
        if (ret != ZAVRET_SUCCESS)
            return fail("attach", ret);
        printf("attached %d\n", static_cast<int>(id));
        fflush(stdout);
        for (;;)
            pause();
    }
    if (strcmp(cmd, "bus") == 0 && argc == 5) {
        const auto eid = static_cast<ZavEntityId>(strtoul(argv[2], nullptr, 0));
        void *handle = nullptr;
        ZavRet ret = zavMsg_init(eid, &handle);
        if (ret != ZAVRET_SUCCESS)
            return fail("join", ret);
        int32_t id = static_cast<int32_t>(strtol(argv[3], nullptr, 0));
        ret = zavMdm_init(eid, handle, &id);
        if (ret != ZAVRET_SUCCESS) {
            zavMsg_cleanup(&handle);
            return fail("attach", ret);
        }
        char value[ZAV_MDM_VALUE_MAX];
        ret = zavMdm_get(argv[4], value, sizeof value);
        zavMdm_cleanup();
        zavMsg_cleanup(&handle);
        if (ret != ZAVRET_SUCCESS)
            return fail("get", ret);
        printf("id=%d\n%s\n", static_cast<int>(id), value);
        return 0;
    }
    if (argc < 4 && strcmp(cmd, "crash") != 0)
        return fail("arguments", ZAVRET_INVALID_ARGUMENTS);
    ZavRet ret = attach(argv[2]);
    if (ret != ZAVRET_SUCCESS)
        return fail("attach", ret);
    int status = 0;
    if (strcmp(cmd, "get") == 0 && argc == 4) {
        char value[ZAV_MDM_VALUE_MAX];
        ret = zavMdm_get(argv[3], value, sizeof value);
        if (ret == ZAVRET_SUCCESS)
            printf("%s\n", value);
        else
            status = fail("get", ret);
    } else if (strcmp(cmd, "set") == 0 && argc == 5) {
        ret = zavMdm_set(argv[3], argv[4]);
        if (ret != ZAVRET_SUCCESS)
            status = fail("set", ret);
    } else if (strcmp(cmd, "linger") == 0 && argc == 4) {
        printf("attached\n");
        fflush(stdout);
        while (access(argv[3], F_OK) != 0)
            usleep(10000);
        return 0;
    } else if (strcmp(cmd, "crash") == 0 && argc == 3) {
        status = do_crash();
    } else if (strcmp(cmd, "hammer") == 0 && argc == 5) {
        status = do_hammer(argv[3], atol(argv[4]));
    } else {
        status = fail("arguments", ZAVRET_INVALID_ARGUMENTS);
    }
    zavMdm_cleanup();
    return status;
}
