// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated board device's failure codes, alike in its two doubles (boardsim_model.h). */
#include "boardsim_model.h"
#include "sim_words.h"

/* The list being parsed, and where its parse stopped. */
struct boardsim_codes {
	__u32 *codes;
	int *count;
	const char **bad;
	size_t *bad_len;
};

/* One code in C notation, of len characters: 1 when it is one (beginning with a digit, of at most
 * 15 characters, fitting 32 bits), 0 when not.
 */
static int boardsim_code_value(const char *s, size_t len, __u32 *out)
{
	long long v = 0;

	if (len == 0 || len >= 16 || s[0] < '0' || s[0] > '9' ||
	    !sim_number(s, len, 0, 0xffffffffLL, &v))
		return 0;
	*out = (__u32)v;
	return 1;
}

static int boardsim_take_code(void *ctx, const char *s, size_t len)
{
	struct boardsim_codes *list = ctx;
	__u32 v = 0;

	*list->bad = s;
	*list->bad_len = len;
	if (!boardsim_code_value(s, len, &v))
		return BOARDSIM_CODES_BAD;
	if (boardsim_fails(list->codes, *list->count, v))
		return BOARDSIM_CODES_TWICE;
	if (*list->count == BOARDSIM_MAX_FAIL_CODES)
		return BOARDSIM_CODES_TOO_MANY;
	list->codes[(*list->count)++] = v;
	return BOARDSIM_CODES_OK;
}

int boardsim_parse_codes(const char *list, __u32 *codes, int *count,
			 const char **bad, size_t *bad_len)
{
	struct boardsim_codes parse = { codes, count, bad, bad_len };

	*count = 0;
	return sim_each_item(list, ",", boardsim_take_code, &parse);
}
