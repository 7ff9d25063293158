// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated driver's settings, alike in its two doubles: the interfaces it plays, the
 * failure rules and the state lines (ethsim_model.h).
 */
#ifdef __KERNEL__
#include <linux/kernel.h>
#include <linux/string.h>
#else
#include <stdio.h>
#include <string.h>
#endif

#include "ethsim_model.h"
#include "sim_words.h"

// Parses interface items, failure rules and state lines from counted spans of text, and prints the
// model's state as lines that the state parser can take again. ethsim_forced_failure consults the
// parsed failure rules and keeps the running count of matching requests inside each rule. A
// rejected rule points the caller at the offending part of its own text, except when the colon is
// missing. The interface parser stores its result after all checks; the others store as they go,
// so a rejected rule or state line may leave some values behind.
enum ethsim_iface_error ethsim_parse_iface(const char *s, size_t len,
					   struct ethsim_iface *ifc)
{
	const char *colon = sim_memchr(s, len, ':');
	const char *colon2 =
		colon ? sim_memchr(colon + 1, (size_t)(s + len - colon - 1),
				   ':') :
			NULL;
	size_t name_len;
	long long ports = 0;
	long long phy = 0;

	// A missing first colon leaves colon2 NULL as well, so this one test covers both.
	if (!colon2)
		return ETHSIM_IFACE_FORM;
	name_len = (size_t)(colon - s);
	if (name_len == 0 || name_len >= ETHSIM_IFNAMSIZ)
		return ETHSIM_IFACE_NAME;
	if (!sim_number(colon + 1, (size_t)(colon2 - colon - 1), 0,
			ETHSIM_MAX_PORTS, &ports))
		return ETHSIM_IFACE_PORTS;
	// The last number takes all the remaining text, so a third colon is refused here.
	if (!sim_number(colon2 + 1, (size_t)(s + len - colon2 - 1), 0,
			ETHSIM_MAX_PHY_ADDRESS, &phy))
		return ETHSIM_IFACE_PHY;
	// Nothing is written to ifc before every part has passed. The zeroing also ends the name, as
	// memcpy brings no terminator.
	memset(ifc, 0, sizeof(*ifc));
	memcpy(ifc->name, s, name_len);
	ifc->ports = (int)ports;
	ifc->phy = (int)phy;
	return ETHSIM_IFACE_OK;
}

int ethsim_iface_named(const struct ethsim_iface *table, int count,
		       const char *name)
{
	int i;

	for (i = 0; i < count; ++i)
		if (strcmp(table[i].name, name) == 0)
			return 1;
	return 0;
}

/* "@REG" and "#N" between the request's name and the colon, each a number up to the next mark. */
static enum ethsim_rule_error ethsim_rule_marks(const char *p,
						const char *colon,
						struct ethsim_fail_rule *rule,
						const char **bad,
						size_t *bad_len)
{
	// In "socket#2:" the loop starts at '#', reads n = 1 character and sets nth to 2. Without
	// marks p already equals colon and the rule keeps its defaults. A repeated mark overwrites the
	// earlier one.
	while (p < colon) {
		const char *mark = p++;
		const size_t n = sim_span_until(p, (size_t)(colon - p), "@#:");
		long long v = 0;

		if (*mark == '@' &&
		    sim_number(p, n, 0, ETHSIM_REGISTERS - 1, &v)) {
			rule->reg = (int)v;
		} else if (*mark == '#' && sim_number(p, n, 1, 1000000, &v)) {
			rule->nth = (int)v;
		} else {
			*bad = mark;
			*bad_len = n + 1;
			// The reported part includes the mark itself, so a bare "@" is reported with length 1.
			return ETHSIM_RULE_MARK;
		}
		p += n;
	}
	return ETHSIM_RULE_OK;
}

enum ethsim_rule_error ethsim_parse_fail_rule(const char *s, size_t len,
					      struct ethsim_fail_rule *rule,
					      const char **bad,
					      size_t *bad_len)
{
	const char *colon = sim_memchr(s, len, ':');
	const size_t name_len = sim_span_until(s, len, "@#:");
	const struct ethsim_request *row = ethsim_named_request(s, name_len);
	enum ethsim_rule_error err;

	if (!colon)
		return ETHSIM_RULE_FORM;
	rule->request = row ? row->number : 0;
	// A negative reg matches any register and a zero nth matches every time, so a rule without
	// marks fails each request of its kind.
	rule->reg = -1;
	rule->nth = 0;
	rule->err = 0;
	rule->seen = 0;
	// The socket call is recognised by its word, and its number replaces whatever the request
	// table gave.
	if (sim_word_is(s, name_len, "socket"))
		rule->request = ETHSIM_SOCKET_CALL;
	if (rule->request == 0) {
		*bad = s;
		*bad_len = name_len;
		return ETHSIM_RULE_REQUEST;
	}
	err = ethsim_rule_marks(s + name_len, colon, rule, bad, bad_len);
	if (err != ETHSIM_RULE_OK)
		return err;
	rule->err =
		ethsim_errno_value(colon + 1, (size_t)(s + len - colon - 1));
	// Zero cannot serve as a rule's error, because ethsim_forced_failure returns it for "no
	// failure".
	if (rule->err == 0) {
		*bad = colon + 1;
		*bad_len = (size_t)(s + len - colon - 1);
		return ETHSIM_RULE_ERRNO;
	}
	return ETHSIM_RULE_OK;
}

int ethsim_forced_failure(struct ethsim_rules *rules, unsigned int request,
			  int reg)
{
	int err = 0;
	int i;

	for (i = 0; i < rules->count; ++i) {
		struct ethsim_fail_rule *r = &rules->rule[i];

		if (r->request != request || (r->reg >= 0 && r->reg != reg))
			continue;
		// Counting goes on after an error is chosen, so a rule's nth does not depend on the rules
		// before it. With "#1" and "#2" on the same request, the first call returns the first
		// rule's error and the second call the second's, because both rules counted the first
		// call.
		++r->seen;
		if (!err && (r->nth == 0 || r->nth == r->seen))
			err = r->err;
	}
	return err;
}

/* The rest of a phy line: "absent", "link up|down" and REG=VALUE words. */
static int ethsim_phy_words(struct ethsim_phy *p, const char *s, size_t len)
{
	const char *word;
	size_t word_len;

	while (sim_next_word(&s, &len, &word, &word_len)) {
		const char *eq;
		long long reg = 0;
		long long value = 0;

		if (sim_word_is(word, word_len, "absent")) {
			p->present = 0;
			continue;
		}
		if (sim_word_is(word, word_len, "link")) {
			const char *v;
			size_t v_len;

			// The value is taken from the same text, so the loop goes on after it and does not see
			// "up" or "down" as a word of its own.
			if (!sim_next_word(&s, &len, &v, &v_len) ||
			    (!sim_word_is(v, v_len, "up") &&
			     !sim_word_is(v, v_len, "down")))
				return 0;
			p->cable = sim_word_is(v, v_len, "up");
			continue;
		}
		eq = sim_memchr(word, word_len, '=');
		if (!eq ||
		    !sim_number(word, (size_t)(eq - word), 0,
				ETHSIM_REGISTERS - 1, &reg) ||
		    !sim_number(eq + 1, (size_t)(word + word_len - eq - 1), 0,
				0xFFFF, &value))
			return 0;
		// "4=0x01e1" stores 481 in register 4. The upper bound of 0xFFFF means the cast loses
		// nothing.
		p->regs[reg] = (__u16)value;
	}
	return 1;
}

int ethsim_state_line(struct ethsim_model *m, const char *s, size_t len)
{
	const char *key;
	const char *arg;
	const char *word;
	size_t key_len;
	size_t arg_len;
	size_t word_len;
	long long n = 0;
	__s32 *counter;

	// Blank lines and lines whose first word starts with '#' are accepted and change nothing.
	if (!sim_next_word(&s, &len, &key, &key_len) || key[0] == '#')
		return 1;
	if (!sim_next_word(&s, &len, &arg, &arg_len))
		return 0;
	counter = sim_word_is(key, key_len, "vport") ? &m->vport :
		  sim_word_is(key, key_len, "txdma") ? &m->txdma :
		  sim_word_is(key, key_len, "rxdma") ? &m->rxdma :
		  sim_word_is(key, key_len, "stats") ? &m->stats :
						       NULL;
	if (counter) {
		if (!sim_number(arg, arg_len, -2147483647LL - 1, 2147483647LL,
				&n))
			return 0;
		*counter = (__s32)n;
		// A counter takes exactly one value: a further word makes the line invalid.
		return !sim_next_word(&s, &len, &word, &word_len);
	}
	if (!sim_word_is(key, key_len, "phy") ||
	    !sim_number(arg, arg_len, 0, ETHSIM_MAX_PHY_ADDRESS, &n))
		return 0;
	return ethsim_phy_words(ethsim_add_phy(m, (int)n), s, len);
}

int ethsim_state_counters(const struct ethsim_model *m, char *buf,
			  size_t size)
{
	// The result is the length the full text needs, so a value of size or more tells the caller
	// that the text was cut.
	return snprintf(buf, size, "vport %d\ntxdma %d\nrxdma %d\nstats %d\n",
			(int)m->vport, (int)m->txdma, (int)m->rxdma,
			(int)m->stats);
}

int ethsim_state_phy(const struct ethsim_phy *p, char *buf, size_t size)
{
	int n = snprintf(buf, size, "phy 0x%04x%s link %s", p->addr,
			 p->present ? "" : " absent", p->cable ? "up" : "down");
	int r;

	// Stops once the text is cut: n is then size or more, and size - n would wrap to a huge
	// length.
	for (r = 0; r < ETHSIM_REGISTERS && n >= 0 && (size_t)n < size; ++r)
		n += snprintf(buf + n, size - (size_t)n, " %d=0x%04x", r,
			      p->regs[r]);
	// The line end needs two free bytes, one for the break and one for the terminator.
	if (n >= 0 && (size_t)n + 1 < size) {
		buf[n++] = '\n';
		buf[n] = '\0';
	}
	return n;
}
