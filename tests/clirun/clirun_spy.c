// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Preloaded into clirun by its tests: records every framework call that clirun makes, one line
 * each, with the arguments as passed, the interrupt signal's disposition at the call and what
 * the call returned, and then calls on into the framework. Calls the framework makes to itself
 * (a call in progress below) are not recorded.
 *
 *   CLIRUN_SPY_TRACE  file the lines are appended to (nothing is recorded without it)
 *   CLIRUN_SPY_HOLD   name of a call to hold before it goes on: "hold NAME" is recorded, the
 *                     call waits until the file CLIRUN_SPY_GO exists, then "go NAME" is recorded
 *   CLIRUN_SPY_PERM   currPerm is set to this number before main (it shows what clirun sets)
 *   CLIRUN_SPY_EID    zavMsg_getHandleEid answers this number instead of the handle's id
 *
 * The interrupt signal is put back to its default before main, so what the trace shows is what
 * clirun made of it, not what the test runner left. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "trace_line.h"
#include "zav_cli.h"
#include "zav_log.h"
#include "zav_mdm.h"
#include "zav_msg.h"

static int depth;

static void *next_fn(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) {
        dprintf(2, "clirun_spy: no %s further down\n", name);
        _exit(99);
    }
    return fn;
}
#define NEXT(name) ((__typeof__(&name))next_fn(#name))

#define record(...) trace_line_env("clirun_spy", "CLIRUN_SPY_TRACE", __VA_ARGS__)

static void hold(const char *name) {
    const char *held = getenv("CLIRUN_SPY_HOLD");
    const char *go = getenv("CLIRUN_SPY_GO");
    if (!held || !go || strcmp(held, name) != 0)
        return;
    record("hold %s", name);
    for (int i = 0; i < 120 * 200 && access(go, F_OK) != 0; ++i)
        usleep(5000);
    record("go %s", name);
}

static const char *sigint_now(void) {
    struct sigaction sa;
    if (sigaction(SIGINT, NULL, &sa) != 0)
        return "?";
    if (sa.sa_handler == SIG_IGN)
        return "ign";
    return sa.sa_handler == SIG_DFL ? "dfl" : "handler";
}

static const char *handle_name(const void *h) { return h == msgHandle ? "msgHandle" : "other"; }

/* Text with '"', '\' and bytes outside printable ASCII escaped, so blanks and tabs show. */
static void escape(const char *s, char *out, size_t size) {
    size_t o = 0;
    for (; *s && o + 5 < size; ++s) {
        const unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            o += (size_t)snprintf(out + o, size - o, "\\%c", c);
        else if (c < 0x20 || c > 0x7e)
            o += (size_t)snprintf(out + o, size - o, "\\x%02x", c);
        else
            out[o++] = (char)c;
    }
    out[o] = '\0';
}

__attribute__((constructor)) static void spy_start(void) {
    signal(SIGINT, SIG_DFL);
    const char *perm = getenv("CLIRUN_SPY_PERM");
    if (perm && *perm)
        currPerm = (uint8_t)strtoul(perm, NULL, 0);
}

ZavRet zavLog_init(ZavEntityId eid) {
    const char *sig = sigint_now();
    ++depth;
    const ZavRet ret = NEXT(zavLog_init)(eid);
    if (--depth == 0)
        record("zavLog_init eid=%u sigint=%s -> %d", (unsigned)eid, sig, (int)ret);
    return ret;
}

void log_log(ZavLogLevel level, const char *func, uint32_t line, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (depth == 0)
        record("log_log level=%d func=%s line=%u text=\"%s\"", (int)level, func, (unsigned)line, text);
    ++depth;
    NEXT(log_log)(level, func, line, "%s", text);
    --depth;
}

ZavRet zavLog_setLevel(ZavLogLevel level) {
    ++depth;
    const ZavRet ret = NEXT(zavLog_setLevel)(level);
    if (--depth == 0)
        record("zavLog_setLevel level=%d -> %d", (int)level, (int)ret);
    return ret;
}

void zavLog_cleanup(void) {
    if (depth == 0)
        record("zavLog_cleanup");
    ++depth;
    NEXT(zavLog_cleanup)();
    --depth;
}

ZavRet zavMsg_init(ZavEntityId eid, void **handle) {
    const char *sig = sigint_now();
    const char *where = handle == &msgHandle ? "&msgHandle" : "other";
    ++depth;
    const ZavRet ret = NEXT(zavMsg_init)(eid, handle);
    if (--depth == 0)
        record("zavMsg_init eid=%u handle=%s sigint=%s -> %d", (unsigned)eid, where, sig, (int)ret);
    return ret;
}

ZavEntityId zavMsg_getHandleEid(const void *handle) {
    ++depth;
    ZavEntityId eid = NEXT(zavMsg_getHandleEid)(handle);
    --depth;
    if (depth == 0) {
        const char *given = getenv("CLIRUN_SPY_EID");
        if (given && *given) {
            record("zavMsg_getHandleEid handle=%s -> %u, answered %s", handle_name(handle), (unsigned)eid, given);
            eid = (ZavEntityId)strtoul(given, NULL, 0);
        } else {
            record("zavMsg_getHandleEid handle=%s -> %u", handle_name(handle), (unsigned)eid);
        }
    }
    return eid;
}

ZavRet zavMsg_sendAndGetReply(void *handle, const ZavMsgHeader *msg) {
    char bytes[3 * sizeof *msg + 1] = "";
    if (depth == 0) {
        hold("zavMsg_sendAndGetReply");
        const unsigned char *b = (const unsigned char *)msg;
        size_t o = 0;
        for (size_t i = 0; i < sizeof *msg; ++i)
            o += (size_t)snprintf(bytes + o, sizeof bytes - o, i ? " %02x" : "%02x", b[i]);
    }
    const char *sig = sigint_now();
    ++depth;
    const ZavRet ret = NEXT(zavMsg_sendAndGetReply)(handle, msg);
    if (--depth == 0)
        record("zavMsg_sendAndGetReply handle=%s sigint=%s msg=%s -> %d", handle_name(handle), sig, bytes, (int)ret);
    return ret;
}

void zavMsg_cleanup(void **handle) {
    if (depth == 0)
        record("zavMsg_cleanup handle=%s", handle == &msgHandle ? "&msgHandle" : "other");
    ++depth;
    NEXT(zavMsg_cleanup)(handle);
    --depth;
}

ZavRet zavMdm_init(ZavEntityId eid, void *handle, int32_t *shmId) {
    const int32_t given = shmId ? *shmId : 0;
    ++depth;
    const ZavRet ret = NEXT(zavMdm_init)(eid, handle, shmId);
    if (--depth == 0)
        record("zavMdm_init eid=%u handle=%s shmId=%d -> %d", (unsigned)eid, handle_name(handle), (int)given, (int)ret);
    return ret;
}

ZavRet cli_processCliCmd(const char *cmdLine) {
    if (depth == 0)
        hold("cli_processCliCmd");
    char line[4 * 1024 + 1];
    escape(cmdLine, line, sizeof line);
    const char *sig = sigint_now();
    const unsigned perm = currPerm;
    ++depth;
    const ZavRet ret = NEXT(cli_processCliCmd)(cmdLine);
    if (--depth == 0)
        record("cli_processCliCmd perm=0x%02x sigint=%s len=%zu line=\"%s\" -> %d", perm, sig, strlen(cmdLine), line,
               (int)ret);
    return ret;
}
