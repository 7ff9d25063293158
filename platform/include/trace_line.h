/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The trace files of the stand-ins and of the tests' preloaded tracers: one line per call or
 * request, appended with one write, so that the lines of several processes never interleave. */
#ifndef TRACE_LINE_H
#define TRACE_LINE_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Appends the formatted text and a line break to the file at path (created 0644 if missing),
 * built in the caller's buffer line of size bytes (at least 2). A text too long for the buffer is
 * cut and still ends in its line break. The result is 0, or the errno of the open or write that
 * failed (ENOSPC for a short write); the caller says what that means for it. */
static inline int trace_line_append_in(char *line, size_t size, const char *path, const char *fmt, va_list ap) {
    int n = vsnprintf(line, size - 1, fmt, ap);
    if (n < 0)
        return EINVAL;
    if ((size_t)n > size - 2)
        n = (int)size - 2;
    line[n++] = '\n';
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    const ssize_t written = write(fd, line, (size_t)n);
    const int err = written < 0 ? errno : written != n ? ENOSPC : 0;
    close(fd);
    return err;
}

/* The same with a line of at most 8190 characters. */
static inline int trace_line_append(const char *path, const char *fmt, va_list ap) {
    char line[8192];
    return trace_line_append_in(line, sizeof line, path, fmt, ap);
}

/* The trace of a stand-in or a preloaded tracer whose file an environment variable names, read
 * at each call: nothing is traced while it is unset or empty. A line that cannot be written is
 * said on standard error, "<who>: cannot write trace <path>: <reason>", and the traced call goes
 * on. Each user names its own in one line:
 *     #define trace(...) trace_line_env("fwtrace", "FWTRACE_FILE", __VA_ARGS__) */
__attribute__((format(printf, 3, 4), unused)) static void trace_line_env(const char *who, const char *variable,
                                                                         const char *fmt, ...) {
    const char *path = getenv(variable);
    if (path == NULL || *path == '\0')
        return;
    va_list ap;
    va_start(ap, fmt);
    const int err = trace_line_append(path, fmt, ap);
    va_end(ap);
    if (err) {
        /* One write: dprintf may write a line in pieces (uClibc-ng's, 64 bytes at a time). */
        char line[PATH_MAX + 256];
        int n = snprintf(line, sizeof line, "%s: cannot write trace %s: %s\n", who, path, strerror(err));
        if (n >= (int)sizeof line) {
            n = (int)sizeof line - 1;
            line[n - 1] = '\n';
        }
        if (n > 0 && write(STDERR_FILENO, line, (size_t)n) < 0)
            return;
    }
}

#endif
