/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The simulated board device's behaviour, in one place for its two doubles: libboardsim.so,
 * preloaded into a program, and the vornboard kernel module of the system target. Both take the
 * request's fields from their own copy of the caller's record and ask this header what the answer
 * is and how the trace shows it, so they refuse, store and trace alike.
 *
 * Plain C for the kernel and for user space: no allocation, no library call but snprintf. The
 * errnos are positive, as user space's errno is: the module returns their negation.
 */
#ifndef BOARDSIM_MODEL_H
#define BOARDSIM_MODEL_H

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/types.h>
#else
#include <errno.h>
#include <linux/types.h>
#include <stddef.h>
#include <stdio.h>
#endif

/* The programs' interface header names the same codes (the preloaded library checks them). */
#define BOARDSIM_REQ_WRITE_CAL 0xc0184200u
#define BOARDSIM_REQ_READ_DATA 0xc0184201u
#define BOARDSIM_DEVICE_NAME "vornboard"

/* The board's calibration area: a longer request is refused. */
#define BOARDSIM_STORAGE_SIZE 2048
/* Request codes that failure injection can name. */
#define BOARDSIM_MAX_FAIL_CODES 16
/* A trace line, the bytes of the longest write in hexadecimal included. */
#define BOARDSIM_TRACE_LINE_SIZE (256 + 2 * BOARDSIM_STORAGE_SIZE)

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

static inline int boardsim_known(__u32 code)
{
	return code == BOARDSIM_REQ_WRITE_CAL || code == BOARDSIM_REQ_READ_DATA;
}

static inline int boardsim_fails(const __u32 *codes, int count, __u32 code)
{
	int i;

	for (i = 0; i < count; ++i)
		if (codes[i] == code)
			return 1;
	return 0;
}

/* What a driver refuses before it moves any byte: 0, or the errno. An unknown code is EINVAL
 * before the record is read; a record that cannot be read is EFAULT; a length outside the
 * storage is EINVAL; a null buffer with bytes to move is EFAULT; a code named for failure is
 * EIO.
 */
static inline int boardsim_check(const struct boardsim_fields *f,
				 const __u32 *fail_codes, int fail_count)
{
	if (!boardsim_known(f->code))
		return -EINVAL;
	if (!f->have_record)
		return -EFAULT;
	if (f->length < 0 || f->length > BOARDSIM_STORAGE_SIZE)
		return -EINVAL;
	if (f->data_null && f->length > 0)
		return -EFAULT;
	if (boardsim_fails(fail_codes, fail_count, f->code))
		return -EIO;
	return 0;
}

static inline const char *boardsim_outcome(int err)
{
	switch (err) {
	case 0:
		return "ok";
	case ENOENT:
		return "ENOENT";
	case EINVAL:
		return "EINVAL";
	case EIO:
		return "EIO";
	case EFAULT:
		return "EFAULT";
	case EMFILE:
		return "EMFILE";
	case EACCES:
		return "EACCES";
	default:
		return "errno";
	}
}

/* "ioctl code=... action=... length=... param=... aux=... result=... -> OUTCOME[ data=HEX]", the
 * fields before the request, without a line end. bytes: the bytes of a write (NULL for none).
 * Returns the length written.
 */
static inline size_t boardsim_request_text(char *buf, size_t size,
					   const struct boardsim_fields *f,
					   int err, const unsigned char *bytes)
{
	size_t n;
	int w;
	int i;

	if (!boardsim_known(f->code) || !f->have_record)
		w = snprintf(buf, size, "ioctl code=0x%08x -> %s",
			     (unsigned int)f->code, boardsim_outcome(err));
	else
		w = snprintf(buf, size,
			     "ioctl code=0x%08x action=%d length=%d param=%d aux=%llu result=%d -> %s",
			     (unsigned int)f->code, (int)f->action,
			     (int)f->length, (int)f->param, f->aux,
			     (int)f->result, boardsim_outcome(err));
	if (w < 0)
		return 0;
	n = (size_t)w < size ? (size_t)w : size - 1;
	if (bytes && n + 6 < size) {
		w = snprintf(buf + n, size - n, " data=");
		n += (size_t)w;
		for (i = 0; i < f->length && n + 3 < size; ++i)
			n += (size_t)snprintf(buf + n, size - n, "%02x",
					      bytes[i]);
	}
	return n;
}

/* Does a write request's trace show its bytes? A write whose buffer is there and whose length
 * is within the storage, whatever its outcome.
 */
static inline int boardsim_shows_bytes(const struct boardsim_fields *f)
{
	return f->code == BOARDSIM_REQ_WRITE_CAL && f->have_record &&
	       !f->data_null && f->length >= 0 &&
	       f->length <= BOARDSIM_STORAGE_SIZE;
}

/* "open /dev/vornboard flags=0x2 -> ok" */
static inline int boardsim_open_text(char *buf, size_t size, unsigned int flags,
				     int err)
{
	return snprintf(buf, size, "open /dev/%s flags=0x%x -> %s",
			BOARDSIM_DEVICE_NAME, flags, boardsim_outcome(err));
}

#define BOARDSIM_CLOSE_TEXT "close -> ok"

/* The value of one request code in C notation, of len characters: 1 when it is one (beginning
 * with a digit, fitting 32 bits), 0 when not.
 */
static inline int boardsim_code_value(const char *s, size_t len, __u32 *out)
{
	unsigned long long v = 0;
	unsigned int base = 10;
	size_t i = 0;

	if (len == 0 || len >= 16 || s[0] < '0' || s[0] > '9')
		return 0;
	if (len > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		base = 16;
		i = 2;
		if (len == 2)
			return 0;
	} else if (s[0] == '0') {
		base = 8;
	}
	for (; i < len; ++i) {
		const char c = s[i];
		unsigned int d = 99;

		if (c >= '0' && c <= '9')
			d = (unsigned int)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (unsigned int)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (unsigned int)(c - 'A' + 10);
		if (d >= base)
			return 0;
		v = v * base + d;
		if (v > 0xffffffffull)
			return 0;
	}
	*out = (__u32)v;
	return 1;
}

enum boardsim_codes_error {
	BOARDSIM_CODES_OK,
	BOARDSIM_CODES_BAD, /* *bad, *bad_len: the code that is not one */
	BOARDSIM_CODES_TOO_MANY, /* more than BOARDSIM_MAX_FAIL_CODES */
	BOARDSIM_CODES_TWICE, /* *bad, *bad_len: a code named a second time */
};

/* A list of request codes in C notation, separated by commas, each named once: a
 * boardsim_codes_error.
 */
static inline int boardsim_parse_codes(const char *list, __u32 *codes,
				       int *count, const char **bad,
				       size_t *bad_len)
{
	const char *s = list;

	*count = 0;
	for (;;) {
		size_t len = 0;
		__u32 v = 0;

		while (*s == ',')
			++s;
		if (!*s)
			return BOARDSIM_CODES_OK;
		while (s[len] && s[len] != ',')
			++len;
		*bad = s;
		*bad_len = len;
		if (!boardsim_code_value(s, len, &v))
			return BOARDSIM_CODES_BAD;
		if (boardsim_fails(codes, *count, v))
			return BOARDSIM_CODES_TWICE;
		if (*count == BOARDSIM_MAX_FAIL_CODES)
			return BOARDSIM_CODES_TOO_MANY;
		codes[(*count)++] = v;
		s += len;
	}
}

#endif /* BOARDSIM_MODEL_H */
