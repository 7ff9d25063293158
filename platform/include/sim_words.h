/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The words of the stand-ins' settings, parsed alike by the preloaded doubles, the kernel
 * modules and wlevent: numbers in C notation, hexadecimal digits, lists of items and words. Plain
 * C for the kernel and for user space (no allocation, no library call but strchr, strlen and
 * memcmp), so a setting a module takes is one its preloaded double takes, and the other way
 * round. A C++ user includes this header inside extern "C".
 */
#ifndef SIM_WORDS_H
#define SIM_WORDS_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stddef.h>
#endif

/* A whole word in C notation (an optional sign, then decimal, 0x hexadecimal or 0 octal) from lo
 * to hi: 1 when it is one, 0 when not.
 */
int sim_number(const char *s, size_t len, long long lo, long long hi,
	       long long *out);

/* The value of a hexadecimal digit, or -1 for any other character. */
int sim_hex_digit(char c);

/* The first c among the len characters at s, or NULL. */
const char *sim_memchr(const char *s, size_t len, char c);

/* Length of the run at s (of at most len characters) that holds none of the characters of stop. */
size_t sim_span_until(const char *s, size_t len, const char *stop);

/* The next word of the text at *s (of *len characters), separated by blanks, tabs or line ends:
 * 1 and the word, with *s and *len moved past it, or 0 at the end of the text.
 */
int sim_next_word(const char **s, size_t *len, const char **word,
		  size_t *word_len);

/* Are the len characters at word the text? */
int sim_word_is(const char *word, size_t len, const char *text);

/* Calls take(ctx, item, length) for each item of the NUL-terminated list, items separated by runs
 * of the characters of seps, and stops at the first that is not 0: its result, or 0.
 */
typedef int (*sim_take_fn)(void *ctx, const char *s, size_t len);
int sim_each_item(const char *list, const char *seps, sim_take_fn take,
		  void *ctx);

#endif /* SIM_WORDS_H */
