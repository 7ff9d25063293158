/* libboardsim.so: the board device driver behind "/dev/vornboard", preloaded into an unchanged
 * program. Only that path is played; every other open, ioctl and close goes on to the system
 * library. Settings come from BOARDSIM_* variables, read at each call (see README.md). */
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

#include "board_device.h"

#define EXPORT __attribute__((visibility("default")))

/* The board's calibration area: a longer request is refused. */
#define STORAGE_SIZE 2048
/* Open board handles at one time. */
#define MAX_HANDLES 8

typedef int (*open_fn)(const char *, int, ...);
typedef int (*open2_fn)(const char *, int);
typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static int handles[MAX_HANDLES];
static int handle_count;

/* Record held in memory when no BOARDSIM_STORE file is named. */
static unsigned char memory_store[STORAGE_SIZE];
static int memory_store_length;

static void *next_symbol(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

static int sys_open(const char *path, int flags, mode_t mode) {
    static open_fn real;
    if (!real)
        real = (open_fn)next_symbol("open");
    return real(path, flags, mode);
}

static int sys_close(int fd) {
    static close_fn real;
    if (!real)
        real = (close_fn)next_symbol("close");
    return real(fd);
}

static const char *setting(const char *name) {
    const char *v = getenv(name);
    return v && *v ? v : NULL;
}

static const char *errno_name(int e) {
    switch (e) {
    case 0: return "ok";
    case ENOENT: return "ENOENT";
    case EINVAL: return "EINVAL";
    case EIO: return "EIO";
    case EFAULT: return "EFAULT";
    case EMFILE: return "EMFILE";
    default: return "errno";
    }
}

/* One line to the trace file, when BOARDSIM_TRACE names one. */
static void trace(const char *line, size_t length) {
    const char *path = setting("BOARDSIM_TRACE");
    if (!path)
        return;
    int fd = sys_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        dprintf(2, "boardsim: trace file %s: %s\n", path, strerror(errno));
        return;
    }
    if (write(fd, line, length) != (ssize_t)length)
        dprintf(2, "boardsim: writing trace file %s: %s\n", path, strerror(errno));
    sys_close(fd);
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
    if (setting("BOARDSIM_ABSENT")) {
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
    int n = snprintf(line, sizeof line, "open %s flags=0x%x -> %s\n", BOARD_DEVICE_PATH, (unsigned)flags,
                     errno_name(err));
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
    static const char line[] = "close -> ok\n";
    trace(line, sizeof line - 1);
    return sys_close(fd);
}

/* BOARDSIM_FAIL: request codes, separated by commas, that fail with EIO. */
static int request_fails(uint32_t code) {
    const char *list = setting("BOARDSIM_FAIL");
    while (list && *list) {
        char *end;
        unsigned long v = strtoul(list, &end, 0);
        if (end == list)
            return 0;
        if ((uint32_t)v == code)
            return 1;
        list = *end == ',' ? end + 1 : end;
        if (*end && *end != ',')
            return 0;
    }
    return 0;
}

static int store_write(const unsigned char *data, int length) {
    const char *path = setting("BOARDSIM_STORE");
    if (!path) {
        if (length > 0) /* data may be null for an empty record */
            memcpy(memory_store, data, (size_t)length);
        memory_store_length = length;
        return 0;
    }
    int fd = sys_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return EIO;
    ssize_t n = write(fd, data, (size_t)length);
    sys_close(fd);
    return n == length ? 0 : EIO;
}

/* The stored record, then zero bytes. */
static int store_read(unsigned char *data, int length) {
    if (length == 0) /* data may be null: nothing to fill */
        return 0;
    memset(data, 0, (size_t)length);
    const char *path = setting("BOARDSIM_STORE");
    if (!path) {
        memcpy(data, memory_store, (size_t)(memory_store_length < length ? memory_store_length : length));
        return 0;
    }
    int fd = sys_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT ? 0 : EIO;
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
    sys_close(fd);
    return got < 0 ? EIO : 0;
}

static int board_ioctl(unsigned long request, void *arg) {
    /* The driver sees the 32-bit request number. */
    const uint32_t code = (uint32_t)request;
    char line[256 + 2 * STORAGE_SIZE];
    int n;
    int err = 0;
    BoardRequest req;
    if (code != BOARD_REQ_WRITE_CAL && code != BOARD_REQ_READ_DATA) {
        n = snprintf(line, sizeof line, "ioctl code=0x%08x -> EINVAL\n", (unsigned)code);
        trace(line, (size_t)n);
        errno = EINVAL;
        return -1;
    }
    if (!arg) {
        n = snprintf(line, sizeof line, "ioctl code=0x%08x -> EFAULT\n", (unsigned)code);
        trace(line, (size_t)n);
        errno = EFAULT;
        return -1;
    }
    memcpy(&req, arg, sizeof req);
    n = snprintf(line, sizeof line, "ioctl code=0x%08x action=%d length=%d param=%d aux=%lu result=%d",
                 (unsigned)code, (int)req.action, (int)req.length, (int)req.param, (unsigned long)req.aux,
                 (int)req.result);
    const int sized = req.length >= 0 && req.length <= STORAGE_SIZE;
    if (!sized)
        err = EINVAL;
    else if (!req.data && req.length > 0)
        err = EFAULT;
    else if (request_fails(code))
        err = EIO;
    else if (code == BOARD_REQ_WRITE_CAL)
        err = store_write(req.data, req.length);
    else
        err = store_read(req.data, req.length);
    n += snprintf(line + n, sizeof line - (size_t)n, " -> %s", errno_name(err));
    if (code == BOARD_REQ_WRITE_CAL && sized && req.data) {
        n += snprintf(line + n, sizeof line - (size_t)n, " data=");
        for (int i = 0; i < req.length; ++i)
            n += snprintf(line + n, sizeof line - (size_t)n, "%02x", req.data[i]);
    }
    line[n++] = '\n';
    trace(line, (size_t)n);
    if (err) {
        errno = err;
        return -1;
    }
    req.result = 0;
    memcpy(arg, &req, sizeof req);
    return 0;
}

static int is_board(const char *path) {
    return path && strcmp(path, BOARD_DEVICE_PATH) == 0;
}

static mode_t mode_arg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

EXPORT int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (is_board(path))
        return board_open(flags);
    return sys_open(path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...) {
    static open_fn real;
    va_list ap;
    va_start(ap, flags);
    mode_t mode = mode_arg(flags, ap);
    va_end(ap);
    if (is_board(path))
        return board_open(flags);
    if (!real)
        real = (open_fn)next_symbol("open64");
    return real(path, flags, mode);
}

EXPORT int __open_2(const char *path, int flags) {
    static open2_fn real;
    if (is_board(path))
        return board_open(flags);
    if (!real)
        real = (open2_fn)next_symbol("__open_2");
    return real(path, flags);
}

EXPORT int __open64_2(const char *path, int flags) {
    static open2_fn real;
    if (is_board(path))
        return board_open(flags);
    if (!real)
        real = (open2_fn)next_symbol("__open64_2");
    return real(path, flags);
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
