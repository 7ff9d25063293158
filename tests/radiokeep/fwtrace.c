// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Preloaded into radiokeep: traces its framework calls, one line each, to the file named by
 * FWTRACE_FILE, and numbers every received message so that each free can be matched with its
 * receive (#1, #2, ...; a pointer that was never handed out, or is freed twice, is "unknown").
 *
 * A received message is handed to the daemon as a copy of exactly its header and dataLength
 * bytes, without the NUL that the bus puts behind the data, so under AddressSanitizer a read past
 * the data is caught. With FWTRACE_GUARD set, its text (and its NUL) lies behind the data
 * instead, so a read past the data shows in what the daemon does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "trace_line.h"
#include "zav_log.h"
#include "zav_mdm.h"
#include "zav_msg.h"
#include "zav_util.h"

static void *next_symbol(const char *name) {
    void *sym = dlsym(RTLD_NEXT, name);
    if (sym == NULL) {
        fprintf(stderr, "fwtrace: no %s behind the preload\n", name);
        abort();
    }
    return sym;
}

#define trace(...) trace_line_env("fwtrace", "FWTRACE_FILE", __VA_ARGS__)

/* The messages handed out and not yet freed. */
enum { kOutstandingMax = 64 };
static struct {
    void *msg;
    unsigned serial;
} outstanding[kOutstandingMax];
static unsigned serials;

/* Calls the framework makes inside one of these (zavMsg_init cleaning up after itself, say) are
 * its own business, not the daemon's: only the outermost call is traced. */
static int depth;
#define TRACE(...)             \
    do {                       \
        if (depth == 0)        \
            trace(__VA_ARGS__); \
    } while (0)
#define INNER(call) (++depth, (call), --depth)

ZavRet zavLog_init(ZavEntityId eid) {
    ZavRet (*real)(ZavEntityId) = (ZavRet(*)(ZavEntityId))next_symbol("zavLog_init");
    ZavRet ret;
    INNER(ret = real(eid));
    TRACE("zavLog_init(%u) = %d", (unsigned)eid, (int)ret);
    return ret;
}

void zavLog_cleanup(void) {
    void (*real)(void) = (void (*)(void))next_symbol("zavLog_cleanup");
    TRACE("zavLog_cleanup()");
    INNER(real());
}

ZavRet zavMsg_init(ZavEntityId eid, void **msgHandle) {
    ZavRet (*real)(ZavEntityId, void **) = (ZavRet(*)(ZavEntityId, void **))next_symbol("zavMsg_init");
    ZavRet ret;
    INNER(ret = real(eid, msgHandle));
    TRACE("zavMsg_init(%u) = %d", (unsigned)eid, (int)ret);
    return ret;
}

void zavMsg_cleanup(void **msgHandle) {
    void (*real)(void **) = (void (*)(void **))next_symbol("zavMsg_cleanup");
    TRACE("zavMsg_cleanup()");
    INNER(real(msgHandle));
}

ZavRet zavMdm_init(ZavEntityId eid, void *msgHandle, int32_t *shmId) {
    ZavRet (*real)(ZavEntityId, void *, int32_t *) =
        (ZavRet(*)(ZavEntityId, void *, int32_t *))next_symbol("zavMdm_init");
    const int32_t given = shmId ? *shmId : -2;
    ZavRet ret;
    INNER(ret = real(eid, msgHandle, shmId));
    TRACE("zavMdm_init(%u, shmId=%d) = %d", (unsigned)eid, (int)given, (int)ret);
    return ret;
}

void zavMdm_cleanup(void) {
    void (*real)(void) = (void (*)(void))next_symbol("zavMdm_cleanup");
    TRACE("zavMdm_cleanup()");
    INNER(real());
}

ZavRet zavMsg_receive(void *msgHandle, ZavMsgHeader **msg) {
    ZavRet (*real)(void *, ZavMsgHeader **) = (ZavRet(*)(void *, ZavMsgHeader **))next_symbol("zavMsg_receive");
    void (*real_free)(void *) = (void (*)(void *))next_symbol("zavMem_free");
    if (depth > 0)
        return real(msgHandle, msg);
    ZavRet ret;
    INNER(ret = real(msgHandle, msg));
    if (ret != ZAVRET_SUCCESS) {
        TRACE("zavMsg_receive() = %d", (int)ret);
        return ret;
    }
    const char *guard = getenv("FWTRACE_GUARD");
    const size_t guardSize = guard ? strlen(guard) + 1 : 0;
    const size_t size = sizeof(ZavMsgHeader) + (*msg)->dataLength;
    unsigned char *copy = malloc(size + guardSize);
    if (copy == NULL) {
        fprintf(stderr, "fwtrace: no memory for a message of %zu bytes\n", size);
        abort();
    }
    memcpy(copy, *msg, size);
    if (guard)
        memcpy(copy + size, guard, guardSize);
    INNER(real_free(*msg));
    *msg = (ZavMsgHeader *)(void *)copy;

    unsigned slot = 0;
    while (slot < kOutstandingMax && outstanding[slot].msg != NULL)
        ++slot;
    if (slot == kOutstandingMax) {
        TRACE("zavMsg_receive() = 0 with %d messages outstanding", kOutstandingMax);
        abort();
    }
    outstanding[slot].msg = copy;
    outstanding[slot].serial = ++serials;
    TRACE("zavMsg_receive() = 0 #%u", serials);
    return ret;
}

void zavMem_free(void *buf) {
    void (*real)(void *) = (void (*)(void *))next_symbol("zavMem_free");
    if (depth > 0) {
        real(buf);
        return;
    }
    if (buf == NULL) {
        TRACE("zavMem_free(NULL)");
    } else {
        unsigned slot = 0;
        while (slot < kOutstandingMax && outstanding[slot].msg != buf)
            ++slot;
        if (slot == kOutstandingMax) {
            /* Not ours to free again: a double free would otherwise end the test in a crash. */
            TRACE("zavMem_free(unknown)");
            return;
        }
        TRACE("zavMem_free(#%u)", outstanding[slot].serial);
        outstanding[slot].msg = NULL;
    }
    real(buf);
}
