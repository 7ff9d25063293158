/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The stand-ins' settings, environment variables with the stand-in's prefix, read with setting().
 * A setting a stand-in cannot take (a malformed value, a file that cannot be written) stops the
 * program: nothing runs against a device or a store other than the one asked for. The stop is one
 * line on standard error, "<stand-in>: <setting>: <what is wrong>", written with one write, and
 * exit status 2, which keeps it apart from the failures the program reports itself. The program
 * ends through exit, so what it set up for its end still runs (a data model it attached is
 * detached, its buffered output written).
 *
 * The including file names its stand-in first:
 *     #define BAD_SETTING_STAND_IN "ethsim"
 *     #include "bad_setting.h"
 * and calls bad_setting("ETHSIM_IFACES: more than %d interfaces", 16). */
#ifndef BAD_SETTING_H
#define BAD_SETTING_H

#ifndef BAD_SETTING_STAND_IN
#error "define BAD_SETTING_STAND_IN, the stand-in's name that starts the line, before including bad_setting.h"
#endif

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define BAD_SETTING_STATUS 2

/* A setting's value: NULL when its variable is unset or empty, which both mean "not set". */
__attribute__((unused)) static const char *setting(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : NULL;
}

__attribute__((noreturn, format(printf, 1, 2), unused)) static void bad_setting(const char *fmt, ...) {
    /* Room for two paths and the words around them; a longer line is cut, and still ends. */
    char line[2 * PATH_MAX + 256] = BAD_SETTING_STAND_IN ": ";
    const size_t head = strlen(line);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + head, sizeof line - head - 1, fmt, ap); /* room kept for the line end */
    va_end(ap);
    size_t n = strlen(line);
    line[n++] = '\n';
    const ssize_t written = write(STDERR_FILENO, line, n);
    (void)written;
    /* A second stop, from what runs at the program's end, ends it at once: exit may run once. */
    static int stopping;
    if (stopping++)
        _exit(BAD_SETTING_STATUS);
    exit(BAD_SETTING_STATUS);
}

#endif
