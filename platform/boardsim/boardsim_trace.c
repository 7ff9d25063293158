// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated board device's trace lines (boardsim_model.h). */
#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/kernel.h>
#else
#include <errno.h>
#include <stdio.h>
#endif

#include "boardsim_model.h"

// Formats the open and ioctl trace lines into the caller's buffer, both naming their errno through
// this function. A request's bytes follow its outcome, and the caller passes them only when
// boardsim_shows_bytes agrees, because the hex loop reads up to f->length of them.
static const char *boardsim_outcome(int err)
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

size_t boardsim_request_text(char *buf, size_t size,
			     const struct boardsim_fields *f, int err,
			     const unsigned char *bytes)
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
	// snprintf returns the length it wanted, so a cut line counts as size - 1: size 10 and w 50
	// give 9.
	n = (size_t)w < size ? (size_t)w : size - 1;
	if (bytes && n + 6 < size) {
		w = snprintf(buf + n, size - n, " data=");
		n += (size_t)w;
		// Room for two digits and the terminator is checked first, so a full buffer ends on a
		// whole byte.
		for (i = 0; i < f->length && n + 3 < size; ++i)
			n += (size_t)snprintf(buf + n, size - n, "%02x",
					      bytes[i]);
	}
	return n;
}

// Tests the length itself because refused requests are traced too: a length of 5000 must not be
// read.
int boardsim_shows_bytes(const struct boardsim_fields *f)
{
	return f->code == BOARD_REQ_WRITE_CAL && f->have_record &&
	       !f->data_null && f->length >= 0 &&
	       f->length <= BOARDSIM_STORAGE_SIZE;
}

int boardsim_open_text(char *buf, size_t size, unsigned int flags, int err)
{
	return snprintf(buf, size, "open /dev/%s flags=0x%x -> %s",
			BOARD_DEVICE_NAME, flags, boardsim_outcome(err));
}
