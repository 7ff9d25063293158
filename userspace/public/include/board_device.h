/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
/* The board device "/dev/vornboard": its two requests and the request record they carry.
 * Shared by calflash and by the board device's two doubles (the preloaded library, and the kernel
 * module, which takes the device's name and the request codes under __KERNEL__), so it stays
 * valid C, C++ and kernel C. */
#ifndef __KERNEL__
#include <linux/ioctl.h>
#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
/* C11's keyword, for a C library whose <assert.h> has no static_assert macro (uClibc-ng). */
#ifndef static_assert
#define static_assert _Static_assert
#endif
#endif
#endif

#define BOARD_DEVICE_NAME "vornboard"
#define BOARD_DEVICE_PATH "/dev/" BOARD_DEVICE_NAME

/* Fixed values: the driver knows them with the 24-byte record of the 32-bit board, whatever
 * the size of the record on the machine that builds the request. */
#define BOARD_REQ_WRITE_CAL 0xc0184200u /* write the calibration record */
#define BOARD_REQ_READ_DATA 0xc0184201u /* fill a buffer with what the board holds */

#ifndef __KERNEL__
/* Passed by address to the device. Every field is in the machine's own byte order. */
typedef struct BoardRequest {
    unsigned char *data; /* the bytes to write, or the buffer the device fills */
    uintptr_t aux;
    int32_t length;      /* number of bytes at data */
    int32_t param;
    int32_t action;
    int32_t result;
} BoardRequest;

/* The kernel module reads the record as the board's 32-bit programs pass it, with the user
 * address of data as a 32-bit number: it is checked there against the same layout. */
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(BoardRequest) == 24, "BoardRequest is 24 bytes on the board");
static_assert(offsetof(BoardRequest, data) == 0, "data");
static_assert(offsetof(BoardRequest, aux) == 4, "aux");
static_assert(offsetof(BoardRequest, length) == 8, "length");
static_assert(offsetof(BoardRequest, param) == 12, "param");
static_assert(offsetof(BoardRequest, action) == 16, "action");
static_assert(offsetof(BoardRequest, result) == 20, "result");
static_assert(_IOWR('B', 0, BoardRequest) == BOARD_REQ_WRITE_CAL, "write request code");
static_assert(_IOWR('B', 1, BoardRequest) == BOARD_REQ_READ_DATA, "read request code");
#endif
#endif
