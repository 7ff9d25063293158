// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The framework log: each record goes to the system log under the entity's name and, when
// ZAV_LOG_FILE names a file, is appended there as one line for tests to read.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "unique_fd.h"
#include "zav_log.h"

namespace {

struct EntityName {
    ZavEntityId eid;
    const char *name;
};

constexpr EntityName kEntityNames[] = {
    {EID_REMOTE_MGMT, "remote_mgmt"}, {EID_WEB_UI, "web_ui"},     {EID_RADIOKEEP, "radiokeep"},
    {EID_RADIOWATCH, "radiowatch"},   {EID_SUPERVISOR, "supervisor"}, {EID_KORND, "kornd"},
    {EID_WPS_AGENT, "wps_agent"},     {EID_CLIRUN, "clirun"},
};

// Indexed by the level, which is the system log's priority.
constexpr const char *kLevelNames[] = {"EMERG", "ALERT", "CRIT", "ERR", "WARNING", "NOTICE", "INFO", "DEBUG"};
constexpr int kLevelCount = sizeof(kLevelNames) / sizeof(kLevelNames[0]);

constexpr ZavLogLevel kDefaultLevel = LOG_LEVEL_ERR;
constexpr char kNoEntity[] = "unknown";
constexpr char kTruncated[] = "...";

// The open log; the name stays in place while the system log holds it as its ident.
char g_entity[16] = "unknown";
bool g_open = false;
ZavLogLevel g_level = kDefaultLevel;

void set_entity_name(ZavEntityId eid) {
    for (const EntityName &e : kEntityNames) {
        if (e.eid == eid) {
            snprintf(g_entity, sizeof g_entity, "%s", e.name);
            return;
        }
    }
    snprintf(g_entity, sizeof g_entity, "eid%u", static_cast<unsigned>(eid));
}

// A record is one line: line breaks inside the text become blanks, and trailing ones go.
void flatten(char *text) {
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    for (char *p = text; *p; ++p)
        if (*p == '\n' || *p == '\r')
            *p = ' ';
}

// Marks a text cut at the buffer's end, so a shortened record never passes for the whole one.
void mark_truncated(char *buf, size_t size) {
    memcpy(buf + size - sizeof kTruncated, kTruncated, sizeof kTruncated);
}

void append_to_file(const char *path, const char *line, size_t len) {
    UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        fprintf(stderr, "log file %s: open failed: %s\n", path, strerror(errno));
        return;
    }
    // One write per record, so records of several processes never interleave.
    const ssize_t n = ::write(fd.get(), line, len);
    if (n != static_cast<ssize_t>(len))
        fprintf(stderr, "log file %s: write failed: %s\n", path, n < 0 ? strerror(errno) : "short write");
}

}  // namespace

extern "C" {

ZavRet zavLog_init(ZavEntityId eid) {
    if (eid == EID_INVALID || eid > EID_LAST)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_open)
        closelog();
    set_entity_name(eid);
    g_level = kDefaultLevel;
    openlog(g_entity, LOG_PID, LOG_DAEMON);
    g_open = true;
    return ZAVRET_SUCCESS;
}

void log_log(ZavLogLevel level, const char *func, uint32_t line, const char *fmt, ...) {
    if (static_cast<int>(level) < 0 || static_cast<int>(level) >= kLevelCount)
        level = LOG_LEVEL_ERR;
    if (level > g_level)
        return;
    if (func == nullptr)
        func = "?";

    char text[512] = "";
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        const int n = vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        if (n >= static_cast<int>(sizeof text))
            mark_truncated(text, sizeof text);
    }
    flatten(text);

    syslog(static_cast<int>(level), "%s:%u %s", func, static_cast<unsigned>(line), text);

    const char *path = getenv("ZAV_LOG_FILE");
    if (path == nullptr || path[0] == '\0')
        return;
    char record[768];
    int n = snprintf(record, sizeof record, "%s %s %s:%u %s\n", kLevelNames[level], g_entity,
                     func, static_cast<unsigned>(line), text);
    if (n >= static_cast<int>(sizeof record)) {
        mark_truncated(record, sizeof record - 1);
        record[sizeof record - 2] = '\n';
        n = sizeof record - 1;
    }
    append_to_file(path, record, static_cast<size_t>(n));
}

ZavRet zavLog_setLevel(ZavLogLevel level) {
    if (static_cast<int>(level) < 0 || static_cast<int>(level) >= kLevelCount)
        return ZAVRET_INVALID_ARGUMENTS;
    g_level = level;
    return ZAVRET_SUCCESS;
}

void zavLog_cleanup(void) {
    if (g_open)
        closelog();
    g_open = false;
    g_level = kDefaultLevel;
    snprintf(g_entity, sizeof g_entity, "%s", kNoEntity);
}

}  // extern "C"
