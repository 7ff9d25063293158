// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* libboardsim.so: the board device driver behind "/dev/vornboard", preloaded into an unchanged
 * program. Only that path is played; every other open, ioctl and close goes on to the system
 * library. Settings come from BOARDSIM_* variables, taken when the library is loaded (see
 * README.md). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "boardsim_model.h"
#define BAD_SETTING_STAND_IN "boardsim"
#include "bad_setting.h"

#define EXPORT __attribute__((visibility("default")))

#define STORAGE_SIZE BOARDSIM_STORAGE_SIZE
/* Open board handles at one time. */
#define MAX_HANDLES 8
#define MAX_FAIL_CODES BOARDSIM_MAX_FAIL_CODES

typedef int (*open_fn)(const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static int handles[MAX_HANDLES];
static int handle_count;

/* Record held in memory when no BOARDSIM_STORE file is named. */
static unsigned char memory_store[STORAGE_SIZE];
static int memory_store_length;

/* The settings, taken once at load. */
static const char *store_path;
static const char *trace_path;
static int absent;
static uint32_t fail_codes[MAX_FAIL_CODES];
static int fail_count;

static void *next_symbol(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

/* The open entry points a program can reach, each passed on to the system's own. */
enum open_entry { OPEN, OPEN64, OPEN_2, OPEN64_2, OPEN_ENTRIES };
static const char *const open_names[OPEN_ENTRIES] = {"open", "open64", "__open_2", "__open64_2"};

static int next_open(enum open_entry entry, const char *path, int flags, mode_t mode) {
    static void *real[OPEN_ENTRIES];
    if (!real[entry])
        real[entry] = next_symbol(open_names[entry]);
    /* The fortified entry points take no mode. */
    if (entry == OPEN_2 || entry == OPEN64_2)
        return ((open2_fn)real[entry])(path, flags);
    return ((open_fn)real[entry])(path, flags, mode);
}

static int sys_open(const char *path, int flags, mode_t mode) {
    return next_open(OPEN, path, flags, mode);
}

static int sys_close(int fd) {
    static close_fn real;
    if (!real)
        real = (close_fn)next_symbol("close");
    return real(fd);
}

/* Writes bytes to a file of a setting (flags O_APPEND or O_TRUNC); a file that cannot be written
 * ends the program. */
static void put_file(const char *name, const char *path, int flags, const void *data, size_t length) {
    int fd = sys_open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        bad_setting("%s: cannot write %s: %s", name, path, strerror(errno));
    ssize_t n = length ? write(fd, data, length) : 0;
    int err = n < 0 ? errno : ENOSPC;
    sys_close(fd);
    if (n != (ssize_t)length)
        bad_setting("%s: cannot write %s: %s", name, path, strerror(err));
}

/* One line to the trace file, when BOARDSIM_TRACE names one. */
static void trace(const char *line, size_t length) {
    if (trace_path)
        put_file("BOARDSIM_TRACE", trace_path, O_APPEND, line, length);
}

/* BOARDSIM_FAIL: request codes in C notation, separated by commas. */
static void take_fail_codes(const char *list) {
    const char *bad = NULL;
    size_t bad_len = 0;
    switch (boardsim_parse_codes(list, fail_codes, &fail_count, &bad, &bad_len)) {
    case BOARDSIM_CODES_OK: return;
    case BOARDSIM_CODES_BAD: bad_setting("BOARDSIM_FAIL: \"%.*s\" is not a request code", (int)bad_len, bad);
    case BOARDSIM_CODES_TWICE: bad_setting("BOARDSIM_FAIL: \"%.*s\" is named twice", (int)bad_len, bad);
    default: bad_setting("BOARDSIM_FAIL: more than %d request codes", MAX_FAIL_CODES);
    }
}

/* Before the program's main: a malformed setting stops it before it has done anything. The
 * store and the trace are created when missing, so a file that cannot be written is said here. */
__attribute__((constructor)) static void take_settings(void) {
    store_path = setting("BOARDSIM_STORE");
    trace_path = setting("BOARDSIM_TRACE");
    absent = setting("BOARDSIM_ABSENT") != NULL;
    const char *fail = setting("BOARDSIM_FAIL");
    if (fail)
        take_fail_codes(fail);
    if (store_path)
        put_file("BOARDSIM_STORE", store_path, O_APPEND, "", 0);
    if (trace_path)
        put_file("BOARDSIM_TRACE", trace_path, O_APPEND, "", 0);
}

static int find_handle(int fd) {
    for (int i = 0; i < handle_count; ++i)
        if (handles[i] == fd)
            return i;
    return -1;
}

static int board_open(int flags) {
    char line[128];
    int fd = -1;
    int err = 0;
    if (absent) {
        err = ENOENT;
    } else if (handle_count == MAX_HANDLES) {
        err = EMFILE;
    } else {
        /* A real descriptor stands for the device, so numbering and closing stay the system's. */
        fd = sys_open("/dev/null", O_RDWR | (flags & O_CLOEXEC), 0);
        if (fd < 0)
            err = errno;
        else
            handles[handle_count++] = fd;
    }
    int n = boardsim_open_text(line, sizeof line - 1, (unsigned)flags, err);
    line[n++] = '\n';
    trace(line, (size_t)n);
    if (err) {
        errno = err;
        return -1;
    }
    return fd;
}

static int board_close(int slot) {
    int fd = handles[slot];
    handles[slot] = handles[--handle_count];
    static const char line[] = BOARDSIM_CLOSE_TEXT "\n";
    trace(line, sizeof line - 1);
    return sys_close(fd);
}

static void store_write(const unsigned char *data, int length) {
    if (!store_path) {
        if (length > 0) /* data may be null for an empty record */
            memcpy(memory_store, data, (size_t)length);
        memory_store_length = length;
        return;
    }
    put_file("BOARDSIM_STORE", store_path, O_TRUNC, data, (size_t)length);
}

/* The stored record, then zero bytes. */
static void store_read(unsigned char *data, int length) {
    if (length == 0) /* data may be null: nothing to fill */
        return;
    memset(data, 0, (size_t)length);
    if (!store_path) {
        memcpy(data, memory_store, (size_t)(memory_store_length < length ? memory_store_length : length));
        return;
    }
    int fd = sys_open(store_path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT)
        return; /* nothing stored yet */
    if (fd < 0)
        bad_setting("BOARDSIM_STORE: cannot read %s: %s", store_path, strerror(errno));
    int got = 0;
    while (got < length) {
        ssize_t n = read(fd, data + got, (size_t)(length - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0)
                got = -1;
            break;
        }
        got += (int)n;
    }
    int err = errno;
    sys_close(fd);
    if (got < 0)
        bad_setting("BOARDSIM_STORE: cannot read %s: %s", store_path, strerror(err));
}

/* Copies the answer back into the caller's memory as a driver's copy to user space does: 0, or
 * EFAULT when that memory cannot be written (a read-only page), without a signal. The bytes go
 * through a pipe, and the system refuses a read into memory the caller cannot write. */
static int copy_to_caller(void *dst, const void *src, size_t length) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    ssize_t n = write(fds[1], src, length);
    if (n == (ssize_t)length)
        n = read(fds[0], dst, length);
    sys_close(fds[0]);
    sys_close(fds[1]);
    return n == (ssize_t)length ? 0 : EFAULT;
}

static int board_ioctl(unsigned long request, void *arg) {
    char line[BOARDSIM_TRACE_LINE_SIZE];
    BoardRequest req;
    /* The driver sees the 32-bit request number. */
    struct boardsim_fields f = {.code = (uint32_t)request};
    if (boardsim_known(f.code) && arg) {
        memcpy(&req, arg, sizeof req);
        f.have_record = 1;
        f.data_null = req.data == NULL;
        f.aux = req.aux;
        f.length = req.length;
        f.param = req.param;
        f.action = req.action;
        f.result = req.result;
    }
    int err = -boardsim_check(&f, fail_codes, fail_count);
    if (err == 0 && f.code == BOARD_REQ_WRITE_CAL)
        store_write(req.data, req.length);
    else if (err == 0)
        store_read(req.data, req.length);
    /* The answer goes back after the change: a record that cannot be written back fails the
     * request with EFAULT, and what it asked for stays done, as in a driver. */
    if (err == 0) {
        BoardRequest answer = req;
        answer.result = 0;
        err = copy_to_caller(arg, &answer, sizeof answer);
    }
    size_t n = boardsim_request_text(line, sizeof line - 1, &f, err, boardsim_shows_bytes(&f) ? req.data : NULL);
    line[n++] = '\n';
    trace(line, n);
    if (err) {
        errno = err;
        return -1;
    }
    return 0;
}

static int is_board(const char *path) {
    return path && strcmp(path, BOARD_DEVICE_PATH) == 0;
}

/* An open that creates a file passes its mode: with O_CREAT, and with O_TMPFILE where the C
 * library has it (uClibc-ng names no O_TMPFILE, and its open passes a mode with O_CREAT only). */
static mode_t mode_arg(int flags, va_list ap) {
#ifdef O_TMPFILE
    const int creates = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
#else
    const int creates = (flags & O_CREAT) != 0;
#endif
    return creates ? (mode_t)va_arg(ap, int) : 0;
}

/* Every open entry point: the board's path is played, any other goes on to the system. */
static int open_hook(enum open_entry entry, const char *path, int flags, mode_t mode) {
    if (is_board(path))
        return board_open(flags);
    return next_open(entry, path, flags, mode);
}

EXPORT int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_hook(OPEN, path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    return open_hook(OPEN64, path, flags, mode);
}

EXPORT int __open_2(const char *path, int flags) {
    return open_hook(OPEN_2, path, flags, 0);
}

EXPORT int __open64_2(const char *path, int flags) {
    return open_hook(OPEN64_2, path, flags, 0);
}

/* The board's requests are answered here; every other descriptor's go on to the system's entry
 * point of the same name (or plain ioctl where the system has no such entry point). */
static int pass_ioctl(ioctl_fn *real, const char *name, int fd, unsigned long request, void *arg) {
    if (find_handle(fd) >= 0)
        return board_ioctl(request, arg);
    if (!*real) {
        *real = (ioctl_fn)next_symbol(name);
        if (!*real)
            *real = (ioctl_fn)next_symbol("ioctl");
    }
    return (*real)(fd, request, arg);
}

EXPORT int ioctl(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return pass_ioctl(&real, "ioctl", fd, request, arg);
}

/* The entry point of a program built with 64-bit time on a 32-bit target. */
EXPORT int __ioctl_time64(int fd, unsigned long request, ...) {
    static ioctl_fn real;
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return pass_ioctl(&real, "__ioctl_time64", fd, request, arg);
}

EXPORT int close(int fd) {
    int slot = find_handle(fd);
    if (slot >= 0)
        return board_close(slot);
    return sys_close(fd);
}
