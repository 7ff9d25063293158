// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated board device's refusals (boardsim_model.h). */
#ifdef __KERNEL__
#include <linux/errno.h>
#else
#include <errno.h>
#endif

#include "boardsim_model.h"

// Decides from a request's copied fields alone whether it is refused, changing nothing, so a
// caller moves data only after a 0.
int boardsim_known(__u32 code)
{
	return code == BOARD_REQ_WRITE_CAL || code == BOARD_REQ_READ_DATA;
}

int boardsim_fails(const __u32 *codes, int count, __u32 code)
{
	int i;

	for (i = 0; i < count; ++i)
		if (codes[i] == code)
			return 1;
	return 0;
}

int boardsim_check(const struct boardsim_fields *f, const __u32 *fail_codes,
		   int fail_count)
{
	if (!boardsim_known(f->code))
		return -EINVAL;
	// Without a record the fields below hold nothing of the caller's, so this precedes the length
	// test.
	if (!f->have_record)
		return -EFAULT;
	if (f->length < 0 || f->length > BOARDSIM_STORAGE_SIZE)
		return -EINVAL;
	if (f->data_null && f->length > 0)
		return -EFAULT;
	// Tested last, so an injected EIO replaces only a success.
	if (boardsim_fails(fail_codes, fail_count, f->code))
		return -EIO;
	return 0;
}
