// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated driver's trace lines, alike in its two doubles (ethsim_model.h). */
#ifdef __KERNEL__
#include <linux/kernel.h>
#else
#include <stdio.h>
#endif

#include "ethsim_model.h"

// Builds one trace line: the request's name and interface, the fields its table row lists, and the
// outcome after an arrow. Each field's text brings its own leading space, so pieces are appended
// end to end while n tracks the length. A piece that does not fit is cut, and the line stays
// terminated.
static int ethsim_field_text(char *buf, size_t size, unsigned char field,
			     const struct ethsim_call *c)
{
	switch (field) {
	case ETHSIM_F_PHY:
		return snprintf(buf, size, " phy=0x%04x", c->mii.phy_id);
	case ETHSIM_F_REG:
		return snprintf(buf, size, " reg=%u", c->mii.reg_num);
	case ETHSIM_F_VAL_IN:
		return snprintf(buf, size, " val=0x%04x", c->mii.val_in);
	case ETHSIM_F_VAL_OUT:
		return snprintf(buf, size, " val=0x%04x", c->mii.val_out);
	case ETHSIM_F_WORD:
		return snprintf(buf, size, " val=%d", (int)c->word);
	case ETHSIM_F_OP:
		return snprintf(buf, size, " op=%d", (int)c->ctl.op);
	case ETHSIM_F_VALUE:
		return snprintf(buf, size, " value=%d", (int)c->ctl.value);
	case ETHSIM_F_RESULT:
		return snprintf(buf, size, " result=%d", (int)c->ctl.result);
	}
	return 0;
}

/* One field after the n characters in buf: the new length, cut to what buf holds. */
static size_t ethsim_add_field(char *buf, size_t size, size_t n,
			       unsigned char field, const struct ethsim_call *c)
{
	const int w = ethsim_field_text(buf + n, size - n, field, c);

	if (w < 0)
		return n;
	// With size 16, n 10 and a field of 9 characters, 19 is past the end, so the length becomes
	// 15, the place of the terminator.
	return n + (size_t)w < size ? n + (size_t)w : size - 1;
}

void ethsim_trace_text(char *buf, size_t size, const struct ethsim_request *row,
		       const char *ifname, const struct ethsim_call *call,
		       int record_read, int err)
{
	size_t n = 0;
	size_t i;
	const char *name = ethsim_errno_name(err);
	int w = snprintf(buf, size, "%s %.*s", row->name, ETHSIM_IFNAMSIZ - 1,
			 ifname);

	if (w < 0)
		return;
	n = (size_t)w < size ? (size_t)w : size - 1;
	// Without a readable record the asked fields are left out. The list ends at ETHSIM_F_END or at
	// its full size.
	for (i = 0; record_read && i < sizeof(row->asked); ++i) {
		if (row->asked[i] == ETHSIM_F_END || n >= size)
			break;
		n = ethsim_add_field(buf, size, n, row->asked[i], call);
	}
	if (err == 0 && row->answered != ETHSIM_F_END && n < size)
		n = ethsim_add_field(buf, size, n, row->answered, call);
	// With size 0, size - 1 wraps to the largest size_t, so n lands here and buf stays unwritten.
	if (n >= size)
		return;
	if (err == 0)
		snprintf(buf + n, size - n, " -> 0");
	else if (name)
		snprintf(buf + n, size - n, " -> %s", name);
	else
		snprintf(buf + n, size - n, " -> errno %d", err);
}
