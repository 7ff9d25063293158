/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The simulated board device's behaviour, for its two doubles: libboardsim.so, preloaded into a
 * program, and the vornboard kernel module of the system target. Both are built from the same
 * files (boardsim_requests.c, boardsim_trace.c, boardsim_settings.c): they take the request's
 * fields from their own copy of the caller's record and ask the model what the answer is and how
 * the trace shows it, so they refuse, store and trace alike. The device's name and request codes
 * are the programs' interface's own (board_device.h).
 *
 * Plain C for the kernel and for user space (C++ includes it inside extern "C"): no allocation, no
 * library call but snprintf. The errnos are positive, as user space's errno is: the module returns
 * their negation.
 */
#ifndef BOARDSIM_MODEL_H
#define BOARDSIM_MODEL_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <linux/types.h>
#include <stddef.h>
#endif

#include "board_device.h"

/* The board's calibration area: a longer request is refused. */
#define BOARDSIM_STORAGE_SIZE 2048
/* Request codes that failure injection can name. */
#define BOARDSIM_MAX_FAIL_CODES 16
/* A trace line, the bytes of the longest write in hexadecimal included. */
#define BOARDSIM_TRACE_LINE_SIZE (256 + 2 * BOARDSIM_STORAGE_SIZE)

/* ---- the requests (boardsim_requests.c) */

/* One request's fields, as the caller passed them. */
struct boardsim_fields {
	__u32 code;
	int have_record; /* 0: the record could not be read */
	int data_null; /* data is the null pointer */
	unsigned long long aux; /* as wide as the caller's address-sized word */
	__s32 length;
	__s32 param;
	__s32 action;
	__s32 result;
};

/* Is code one of the device's requests? */
int boardsim_known(__u32 code);
/* Is code among the first count codes? */
int boardsim_fails(const __u32 *codes, int count, __u32 code);
/* What a driver refuses before it moves any byte: 0, or the negative errno. An unknown code is
 * EINVAL before the record is read; a record that cannot be read is EFAULT; a length outside the
 * storage is EINVAL; a null buffer with bytes to move is EFAULT; a code named for failure is EIO.
 */
int boardsim_check(const struct boardsim_fields *f, const __u32 *fail_codes,
		   int fail_count);

/* ---- the trace (boardsim_trace.c) */

/* "ioctl code=... action=... length=... param=... aux=... result=... -> OUTCOME[ data=HEX]", the
 * fields before the request, without a line end. bytes: the bytes of a write (NULL for none).
 * Returns the length written.
 */
size_t boardsim_request_text(char *buf, size_t size,
			     const struct boardsim_fields *f, int err,
			     const unsigned char *bytes);
/* Does a write request's trace show its bytes? A write whose buffer is there and whose length
 * is within the storage, whatever its outcome.
 */
int boardsim_shows_bytes(const struct boardsim_fields *f);
/* "open /dev/vornboard flags=0x2 -> ok" */
int boardsim_open_text(char *buf, size_t size, unsigned int flags, int err);

#define BOARDSIM_CLOSE_TEXT "close -> ok"

/* ---- the failure codes (boardsim_settings.c) */

enum boardsim_codes_error {
	BOARDSIM_CODES_OK,
	BOARDSIM_CODES_BAD, /* *bad, *bad_len: the code that is not one */
	BOARDSIM_CODES_TOO_MANY, /* more than BOARDSIM_MAX_FAIL_CODES */
	BOARDSIM_CODES_TWICE, /* *bad, *bad_len: a code named a second time */
};

/* A list of request codes in C notation (each beginning with a digit, fitting 32 bits), separated
 * by commas, each named once: a boardsim_codes_error.
 */
int boardsim_parse_codes(const char *list, __u32 *codes, int *count,
			 const char **bad, size_t *bad_len);

#endif /* BOARDSIM_MODEL_H */
