// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Drives the board device stand-in with requests calflash never makes, and through every entry
 * point a program can reach it by. One line of output per request: "rc=<rc> <errno name>", and
 * for a successful read the bytes it delivered.
 *
 *   boardsim_probe request CODE LENGTH buf|null|noarg|ro   one request on /dev/vornboard (ro:
 *                                                          the record on a read-only page)
 *   boardsim_probe roundtrip                            write "abcd", then read 8 bytes back
 *   boardsim_probe open ENTRY                           open with ENTRY, then one read request
 *   boardsim_probe ioctl ENTRY                          one read request through ENTRY
 *   boardsim_probe other PATH                           open, write, FIONREAD, close on PATH
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "board_device.h"

typedef int (*open_fn)(const char *, int, ...);
typedef int (*ioctl_fn)(int, unsigned long, ...);

static unsigned char buffer[4096];

static const char *errno_name(int rc) {
    if (rc >= 0)
        return "ok";
    switch (errno) {
    case ENOENT: return "ENOENT";
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case EIO: return "EIO";
    default: return strerror(errno);
    }
}

static void report(int rc, unsigned long code, int length) {
    printf("rc=%d %s", rc, errno_name(rc));
    if (rc == 0 && code == BOARD_REQ_READ_DATA) {
        printf(" data=");
        for (int i = 0; i < length; ++i)
            printf("%02x", buffer[i]);
    }
    printf("\n");
}

static int request(ioctl_fn io, int fd, unsigned long code, int length, const char *kind) {
    BoardRequest req = {buffer, 9, length, 7, 3, -1};
    BoardRequest *record = &req;
    if (strcmp(kind, "null") == 0)
        req.data = NULL;
    if (strcmp(kind, "ro") == 0) {
        record = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (record == MAP_FAILED) {
            printf("mmap failed\n");
            exit(2);
        }
        *record = req;
        mprotect(record, 4096, PROT_READ);
    }
    int rc = io(fd, code, strcmp(kind, "noarg") == 0 ? NULL : record);
    report(rc, code, length);
    return rc;
}

static void *entry(const char *name) {
    void *f = dlsym(RTLD_DEFAULT, name);
    if (!f) {
        printf("no entry point %s\n", name);
        exit(2);
    }
    return f;
}

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
    const char *mode = argv[1];
    ioctl_fn io = (ioctl_fn)entry("ioctl");
    if (strcmp(mode, "other") == 0 && argc == 3) {
        int fd = open(argv[2], O_RDWR | O_CREAT | O_TRUNC, 0600);
        int avail = -1;
        ssize_t n = write(fd, "abc", 3);
        lseek(fd, 0, SEEK_SET);
        int rc = ioctl(fd, FIONREAD, &avail);
        printf("open %s write %d ioctl rc=%d avail=%d close rc=%d\n", fd >= 0 ? "ok" : "failed", (int)n, rc,
               avail, close(fd));
        return 0;
    }
    int fd;
    if (strcmp(mode, "open") == 0 && argc == 3) {
        const char *name = argv[2];
        if (strcmp(name, "__open_2") == 0 || strcmp(name, "__open64_2") == 0)
            fd = ((int (*)(const char *, int))entry(name))(BOARD_DEVICE_PATH, O_RDWR);
        else
            fd = ((open_fn)entry(name))(BOARD_DEVICE_PATH, O_RDWR);
    } else {
        fd = open(BOARD_DEVICE_PATH, O_RDWR);
    }
    if (fd < 0) {
        report(fd, 0, 0);
        return 1;
    }
    memset(buffer, 0xee, sizeof buffer);
    if (strcmp(mode, "request") == 0 && argc == 5) {
        request(io, fd, strtoul(argv[2], NULL, 0), atoi(argv[3]), argv[4]);
    } else if (strcmp(mode, "roundtrip") == 0) {
        memcpy(buffer, "abcd", 4);
        request(io, fd, BOARD_REQ_WRITE_CAL, 4, "buf");
        memset(buffer, 0xee, sizeof buffer);
        request(io, fd, BOARD_REQ_READ_DATA, 8, "buf");
    } else if (strcmp(mode, "open") == 0) {
        request(io, fd, BOARD_REQ_READ_DATA, 4, "buf");
    } else if (strcmp(mode, "ioctl") == 0 && argc == 3) {
        request((ioctl_fn)entry(argv[2]), fd, BOARD_REQ_READ_DATA, 4, "buf");
    } else {
        printf("unknown mode %s\n", mode);
    }
    printf("close rc=%d\n", close(fd));
    return 0;
}
