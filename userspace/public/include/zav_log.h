/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* Log levels of the framework log. */
#ifndef ZAV_LOG_H
#define ZAV_LOG_H

#include "zav.h"

typedef enum {
    LOG_LEVEL_ERR = 3,
    LOG_LEVEL_NOTICE = 5,
    LOG_LEVEL_DEBUG = 7
} ZavLogLevel;

#include "zav_eid.h"

ZAV_EXTERN_C_BEGIN

/* Opens the log for an entity; records carry its name (in the system log as its ident). The
 * level starts at LOG_LEVEL_ERR. When ZAV_LOG_FILE names a file, each record is also appended
 * there as one line: "LEVEL entity function:line text". */
ZavRet zavLog_init(ZavEntityId eid);
/* One record at a level, with the calling function's name and source line. */
void log_log(ZavLogLevel level, const char *func, uint32_t line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* Records above this level are dropped; levels run from 0 to 7 as in the system log. */
ZavRet zavLog_setLevel(ZavLogLevel level);
void zavLog_cleanup(void);

ZAV_EXTERN_C_END

#endif
