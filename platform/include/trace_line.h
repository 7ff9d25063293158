/* The trace files of the stand-ins and of the tests' preloaded tracers: one line per call or
 * request, appended with one write, so that the lines of several processes never interleave. */
#ifndef TRACE_LINE_H
#define TRACE_LINE_H

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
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

#endif
