// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The words of the stand-ins' settings (see sim_words.h). */
#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

#include "sim_words.h"

// Splits and reads setting text given as pointer and length, without copying it; sim_each_item
// instead walks a NUL-terminated list. Words and items point into the caller's text and carry no
// terminator, so they must be used with their length and only while that text lasts.
int sim_hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int sim_number(const char *s, size_t len, long long lo, long long hi,
	       long long *out)
{
	size_t i = 0;
	int base = 10;
	unsigned long long v = 0;
	int negative = 0;
	size_t digits = 0;
	long long n;

	if (i < len && (s[i] == '+' || s[i] == '-'))
		negative = s[i++] == '-';
	if (i + 1 < len && s[i] == '0' &&
	    (s[i + 1] == 'x' || s[i + 1] == 'X')) {
		base = 16;
		i += 2;
	} else if (i < len && s[i] == '0') {
		// The leading 0 is left for the loop to count as a digit, so "0" alone is valid and "017"
		// gives 15, while "0x" alone has no digits and fails.
		base = 8;
	}
	for (; i < len; ++i, ++digits) {
		const int d = sim_hex_digit(s[i]);

		// Refuses digits outside the base too, such as the 8 in "08".
		if (d < 0 || d >= base)
			return 0;
		v = v * (unsigned int)base + (unsigned int)d;
		/* Far beyond any bound asked for; no overflow below it. */
		if (v > 0xFFFFFFFFFFull)
			return 0;
	}
	if (digits == 0)
		return 0;
	n = negative ? -(long long)v : (long long)v;
	if (n < lo || n > hi)
		return 0;
	*out = n;
	return 1;
}

const char *sim_memchr(const char *s, size_t len, char c)
{
	size_t i;

	for (i = 0; i < len; ++i)
		if (s[i] == c)
			return s + i;
	return NULL;
}

size_t sim_span_until(const char *s, size_t len, const char *stop)
{
	size_t i;

	// strchr also finds the terminator of stop, so a NUL character ends the run as well.
	for (i = 0; i < len; ++i)
		if (strchr(stop, s[i]))
			break;
	return i;
}

int sim_next_word(const char **s, size_t *len, const char **word,
		  size_t *word_len)
{
	while (*len &&
	       (**s == ' ' || **s == '\t' || **s == '\n' || **s == '\r')) {
		++*s;
		--*len;
	}
	if (!*len)
		return 0;
	*word = *s;
	*word_len = sim_span_until(*s, *len, " \t\n\r");
	*s += *word_len;
	*len -= *word_len;
	return 1;
}

int sim_word_is(const char *word, size_t len, const char *text)
{
	// Comparing the lengths first keeps "lin" from matching "link" and memcmp within both texts.
	return strlen(text) == len && memcmp(word, text, len) == 0;
}

int sim_each_item(const char *list, const char *seps, sim_take_fn take,
		  void *ctx)
{
	const char *s = list;

	for (;;) {
		size_t len;
		int err;

		// The end is tested first, because strchr would match the terminator and the loop would
		// run past it. Runs of separators give no empty items.
		while (*s && strchr(seps, *s))
			++s;
		if (!*s)
			return 0;
		len = sim_span_until(s, strlen(s), seps);
		err = take(ctx, s, len);
		if (err)
			return err;
		s += len;
	}
}
