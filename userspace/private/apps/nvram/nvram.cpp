// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// nvram: gets, sets, unsets, commits and lists NVRAM variables through libnvram.so.
//
// The arguments are walked left to right and each command word runs as soon as it is seen, so
// "nvram set a=1 get a" sets, commits and then reads back. A word is recognised by its leading
// letters alone ("settings" is "set", "commi" is "commit"); an argument that is no word is
// skipped. Every set and unset is committed at once.
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "nvram.h"
#include "whole_lines.h"

namespace {

constexpr int NVRAM_BUF_SIZE = 32768;

// The store's header in front of the variables, counted in the listing's size report.
constexpr int NVRAM_HEADER_SIZE = 20;

// Shared by "set" (the copy of name=value, split in place) and the listing.
char buf[NVRAM_BUF_SIZE];

// Each handler returns 0, or 1 when a change or an output may be lost (a refused or failed set,
// unset or commit, a value or listing that could not be written); the exit status is 1 when any
// handler gave 1.
int do_list(const char *);
int do_get(const char *name);
int do_set(const char *assignment);
int do_unset(const char *name);
int commit_changes(const char *name);

struct Command {
    const char *word;
    size_t compared; // leading characters compared with the argument
    bool takes_arg;  // consumes the next argument, whatever it looks like
    int (*handler)(const char *arg); // given null when the word takes no argument
    const char *help; // its part of the usage line, or null when it has none
};

// Tried in this order, the first match wins: "getall" before "get".
constexpr Command commands[] = {
    {"getall", 6, false, do_list, nullptr},
    {"get", 3, true, do_get, "[get name]"},
    {"set", 3, true, do_set, "[set name=value]"},
    {"unset", 5, true, do_unset, "[unset name]"},
    {"commit", 5, false, commit_changes, nullptr},
    {"show", 4, false, do_list, "[show]"},
};

const Command *command_lookup(const char *arg) {
    for (const Command &c : commands)
        if (strncmp(arg, c.word, c.compared) == 0)
            return &c;
    return nullptr;
}

void usage() {
    fputs("usage: nvram", stderr);
    for (const Command &c : commands)
        if (c.help)
            fprintf(stderr, " %s", c.help);
    fputs("\n", stderr);
}

// A failed commit is reported with the variable whose change it was to make lasting, when
// there is one (a set or unset); a commit of its own has none.
int commit_changes(const char *name) {
    if (nvram_commit() == 0)
        return 0;
    if (name)
        fprintf(stderr, "nvram: cannot commit \"%s\": %s\n", name, strerror(errno));
    else
        fprintf(stderr, "nvram: cannot commit: %s\n", strerror(errno));
    return 1;
}

// Standard output is flushed as each command that prints ends, so a write that fails (a full
// disk, a reader that went away) is seen while errno still says why. It is reported once: the
// output stays broken for the rest of the walk.
int flush_output() {
    static bool reported = false;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    if (!reported)
        fprintf(stderr, "nvram: cannot write standard output: %s\n", strerror(errno));
    reported = true;
    return 1;
}

int do_get(const char *name) {
    if (const char *value = nvram_get(name))
        printf("%s\n", value);
    return flush_output();
}

int do_set(const char *assignment) {
    const size_t len = strlen(assignment);
    // The copy and its NUL must fit in the work buffer.
    if (len >= sizeof buf) {
        fprintf(stderr, "nvram: cannot set: argument of %zu characters, at most %zu fit\n", len, sizeof buf - 1);
        return 1;
    }
    memcpy(buf, assignment, len + 1);
    // Split at the first '='; a later one belongs to the value. Without '=' the value is null.
    char *value = strchr(buf, '=');
    if (value)
        *value++ = '\0';
    int failed = 0;
    if (nvram_set(buf, value) != 0) {
        fprintf(stderr, "nvram: cannot set \"%s\": %s\n", buf, strerror(errno));
        failed = 1;
    }
    return commit_changes(buf) | failed;
}

int do_unset(const char *name) {
    int failed = 0;
    if (nvram_unset(name) != 0) {
        fprintf(stderr, "nvram: cannot unset \"%s\": %s\n", name, strerror(errno));
        failed = 1;
    }
    return commit_changes(name) | failed;
}

// Prints each text up to the empty one that ends the list, then the size report.
int do_list(const char *) {
    // An empty list in case the library leaves the buffer untouched.
    buf[0] = '\0';
    nvram_getall(buf, sizeof buf);
    const char *p = buf;
    const char *const end = buf + sizeof buf;
    while (p < end && *p) {
        const size_t len = strnlen(p, size_t(end - p));
        if (len == size_t(end - p))
            break; // no NUL before the end of the buffer: not a text
        printf("%s\n", p);
        p += len + 1;
    }
    const int lost = flush_output();
    const int size = int(p - buf) + NVRAM_HEADER_SIZE;
    fprintf(stderr, "size: %d bytes (%d left)\n", size, NVRAM_BUF_SIZE - size);
    return lost;
}

}  // namespace

int main(int argc, char **argv) {
    whole_error_lines();
    // A reader that went away must not end the run by a signal in the middle of the walk: the
    // changes after a lost "get" are still made and committed, and the lost output is reported
    // and gives status 1 like any other write that fails.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        usage();
        return 0;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const Command *c = command_lookup(argv[i]);
        if (!c)
            continue;
        const char *arg = nullptr;
        if (c->takes_arg) {
            if (i + 1 >= argc)
                break;
            arg = argv[++i];
        }
        status |= c->handler(arg);
    }
    return status;
}
