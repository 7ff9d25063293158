/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
/* Every line a program writes to standard error, and a daemon to standard output, goes out in one
 * write, so that the lines of processes that share a file, a pipe or the console never
 * interleave: the stream is line buffered, in a buffer of the program's own. Left as it starts,
 * an unbuffered standard error is written one fprintf at a time by glibc and one piece of the
 * format at a time by uClibc-ng, a line put together from several calls (fputs, then fprintf)
 * goes out in as many writes on both, and a fully buffered standard output is written wherever
 * its buffer fills. A line longer than the buffer still goes out in pieces. Called first in
 * main, before anything is written. A tool's own output stays fully buffered: it is written
 * when the tool ends, where a failed write is found out and reported. */
#include <stdio.h>

static inline void whole_error_lines(void) {
    static char err[4096];
    setvbuf(stderr, err, _IOLBF, sizeof err);
}

/* The same for standard output too: a daemon's status lines go to a log that its standard error
 * and other daemons share. */
static inline void whole_lines(void) {
    static char out[4096];
    setvbuf(stdout, out, _IOLBF, sizeof out);
    whole_error_lines();
}
