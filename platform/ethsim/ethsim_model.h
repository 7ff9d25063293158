/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The simulated Ethernet driver's behaviour, for its two doubles: libethsim.so, preloaded into a
 * program, and the ethsim kernel module of the system target. Both are built from the same files
 * (ethsim_phy.c, ethsim_requests.c, ethsim_settings.c, ethsim_trace.c), so the PHY register file,
 * the private requests, their answers, the trace lines, the failure rules and the state lines
 * cannot drift apart. Only the moving of the records between the caller and the double differs:
 * memcpy in the preloaded library, copy_from_user and copy_to_user in the module. The request
 * numbers and the control record are the driver interface's own (eth_driver.h).
 *
 * Plain C (the kernel's and C++20's common ground; C++ includes it inside extern "C"): no
 * allocation, no library call but memcpy, memset, strlen and snprintf; numbers are parsed by
 * sim_words.c rather than by strtol or kstrtol, so both doubles accept exactly the same settings.
 * The errnos are positive, as user space's errno is, but for those of the request handlers, which
 * return 0 or a negative errno as the kernel's do.
 */
#ifndef ETHSIM_MODEL_H
#define ETHSIM_MODEL_H

#ifdef __KERNEL__
#include <linux/mii.h>
#include <linux/types.h>
#else
#include <linux/mii.h>
#include <linux/types.h>
#include <stddef.h>
#endif

#include "eth_driver.h"

#define ETHSIM_REGISTERS 32
#define ETHSIM_MAX_PHYS 32 /* a clause 22 bus: addresses 0-31 */
#define ETHSIM_MAX_PHY_ADDRESS (ETHSIM_MAX_PHYS - 1)
#define ETHSIM_MAX_PORTS ETHSIM_MAX_PHYS
#define ETHSIM_MAX_IFACES 16
#define ETHSIM_MAX_FAIL_RULES 16
#define ETHSIM_IFNAMSIZ 16
#define ETHSIM_ABSENT 0xFFFFu /* what the bus reads where no PHY answers */
#define ETHSIM_DEFAULT_IFACES "eth0:1:0x01,eth1:4:0x10,qelsw:4:0x10"

/* ---- the PHYs and the driver's state (ethsim_phy.c) */

struct ethsim_phy {
	int addr;
	__u16 regs[ETHSIM_REGISTERS];
	unsigned char cable; /* a link partner is attached and up */
	unsigned char present; /* 0: nothing answers at this address */
};

/* Everything that lasts from one request to the next (and, in the preloaded double, from one run
 * to the next through its state file).
 */
struct ethsim_model {
	struct ethsim_phy phys[ETHSIM_MAX_PHYS];
	int phy_count;
	__s32 vport;
	__s32 txdma;
	__s32 rxdma;
	__s32 stats;
};

struct ethsim_iface {
	char name[ETHSIM_IFNAMSIZ];
	int ports; /* 1: one PHY; 2 or more: switch ports 0..ports-1, each its own PHY */
	int phy; /* the PHY address the driver reports; port p sits at phy | p */
	int index; /* the interface index the preloaded double reports */
};

void ethsim_model_init(struct ethsim_model *m);
/* The PHY that answers at addr on the bus, if any. */
struct ethsim_phy *ethsim_bus_phy(struct ethsim_model *m, int addr);
/* The PHY at addr, added with its power-on values when new; NULL for an address off the bus. */
struct ethsim_phy *ethsim_add_phy(struct ethsim_model *m, int addr);
/* The PHYs behind an interface: one, or one per switch port. */
void ethsim_add_iface_phys(struct ethsim_model *m,
			   const struct ethsim_iface *ifc);
__u16 ethsim_phy_read(struct ethsim_phy *p, int reg);
void ethsim_phy_write(struct ethsim_phy *p, int reg, __u16 v);

/* ---- the requests (ethsim_requests.c)
 * One row per request: its number, its name, the record it carries, the kernel's path to the
 * driver and whether the driver keeps it for the administrator, the fields the trace shows of
 * what was asked, the field it shows of a successful answer, and the handler. A handler works on
 * the copied-in record only and returns 0 or a negative errno; the double copies the record back
 * out after a successful answer.
 */

enum ethsim_record {
	ETHSIM_REC_NONE, /* only the interface name */
	ETHSIM_REC_IFINDEX, /* the union's ifr_ifindex, written back */
	ETHSIM_REC_MII, /* struct mii_ioctl_data in the union, read and written back */
	ETHSIM_REC_WORD, /* ifr_data points to an __s32 that the driver writes */
	ETHSIM_REC_DRVCTL, /* ifr_data points to a struct drvctl_request, read and written back */
};

/* The entry point of a kernel driver that a request reaches. */
enum ethsim_path {
	ETHSIM_PATH_CORE, /* none: the kernel answers it (only the preloaded double plays it) */
	ETHSIM_PATH_MII, /* ndo_eth_ioctl */
	ETHSIM_PATH_PRIVATE, /* ndo_siocdevprivate */
};

enum ethsim_field {
	ETHSIM_F_END,
	ETHSIM_F_PHY, /* " phy=0x%04x", the MII block's phy_id */
	ETHSIM_F_REG, /* " reg=%u" */
	ETHSIM_F_VAL_IN, /* " val=0x%04x" */
	ETHSIM_F_VAL_OUT, /* " val=0x%04x" */
	ETHSIM_F_WORD, /* " val=%d" */
	ETHSIM_F_OP, /* " op=%d" */
	ETHSIM_F_VALUE, /* " value=%d" */
	ETHSIM_F_RESULT, /* " result=%d" */
};

/* One request's record, whichever kind it carries. */
struct ethsim_call {
	struct mii_ioctl_data mii;
	__s32 word;
	struct drvctl_request ctl;
};

typedef int (*ethsim_answer_fn)(struct ethsim_model *m,
				const struct ethsim_iface *ifc,
				struct ethsim_call *call);

struct ethsim_request {
	unsigned int number;
	const char *name;
	enum ethsim_record record;
	enum ethsim_path path;
	/* The module refuses it without CAP_NET_ADMIN: the private requests that change the
	 * driver. (The kernel itself refuses the MII write, in the caller's namespace, before any
	 * driver sees it; it checks no private request.)
	 */
	unsigned char admin;
	unsigned char asked[3]; /* ETHSIM_F_END-terminated when shorter */
	unsigned char answered;
	ethsim_answer_fn answer;
};

const struct ethsim_request *ethsim_find_request(unsigned int number);
/* The request of this name (len characters), or NULL. */
const struct ethsim_request *ethsim_named_request(const char *name,
						  size_t len);

/* ---- errno names (ethsim_requests.c)
 * The target's own values: they differ between processors (EOPNOTSUPP is 95 on x86-64, 122 on
 * MIPS), so they are named, never numbered, in traces and rules.
 */
const char *ethsim_errno_name(int err);
/* The errno that a name or a number from 1 to 4095 gives, or 0. */
int ethsim_errno_value(const char *s, size_t len);

/* ---- interfaces, failure rules and state lines (ethsim_settings.c) */

/* An interface, "name:ports:phy". */
enum ethsim_iface_error {
	ETHSIM_IFACE_OK,
	ETHSIM_IFACE_FORM, /* not name:ports:phy */
	ETHSIM_IFACE_NAME, /* not 1 to 15 characters */
	ETHSIM_IFACE_PORTS, /* not a number from 0 to ETHSIM_MAX_PORTS */
	ETHSIM_IFACE_PHY, /* not a number from 0 to ETHSIM_MAX_PHY_ADDRESS */
};

enum ethsim_iface_error ethsim_parse_iface(const char *s, size_t len,
					   struct ethsim_iface *ifc);
/* Does one of the first count interfaces of the table have this name? A name may be given once;
 * two interfaces may share PHYs (a switch and its ports).
 */
int ethsim_iface_named(const struct ethsim_iface *table, int count,
		       const char *name);

/* A failure rule, "REQUEST[@REG][#N]:ERRNO". The rules' name "socket" stands for socket(), which
 * only the preloaded double can make fail.
 */
#define ETHSIM_SOCKET_CALL 0xFFFFFFFFu

struct ethsim_fail_rule {
	unsigned int request;
	int reg; /* -1: any register */
	int nth; /* 0: every matching request; n: only the n-th */
	int err;
	int seen;
};

/* The rules in force, in the order given. */
struct ethsim_rules {
	struct ethsim_fail_rule rule[ETHSIM_MAX_FAIL_RULES];
	int count;
};

enum ethsim_rule_error {
	ETHSIM_RULE_OK,
	ETHSIM_RULE_FORM, /* no ":ERRNO" */
	ETHSIM_RULE_REQUEST, /* bad: the request's name */
	ETHSIM_RULE_MARK, /* bad: "@..." or "#..." that is not @REG (0 to 31) or #N (from 1) */
	ETHSIM_RULE_ERRNO, /* bad: the errno text */
};

/* On an error, *bad and *bad_len tell the part of the rule that is wrong. */
enum ethsim_rule_error ethsim_parse_fail_rule(const char *s, size_t len,
					      struct ethsim_fail_rule *rule,
					      const char **bad,
					      size_t *bad_len);
/* The errno the rules force on this request (reg: the MII register, -1 for other requests), or
 * 0. Every matching rule counts the request, whether or not an earlier one already failed it.
 */
int ethsim_forced_failure(struct ethsim_rules *rules, unsigned int request,
			  int reg);

/* "phy ADDR [absent] [link up|down] [REG=VALUE]...", "vport N", "txdma N", "rxdma N" or
 * "stats N"; an empty line or one that begins with '#' is skipped. Registers a phy line leaves
 * out keep their values. 1 for a line taken, 0 for one that is none of these.
 */
int ethsim_state_line(struct ethsim_model *m, const char *s, size_t len);
/* The state as lines that ethsim_state_line takes back: the counters, then one line per PHY.
 * Each writer returns what snprintf returns, the length the whole line needs.
 */
int ethsim_state_counters(const struct ethsim_model *m, char *buf,
			  size_t size);
#define ETHSIM_PHY_LINE_SIZE (32 + ETHSIM_REGISTERS * 10)
int ethsim_state_phy(const struct ethsim_phy *p, char *buf, size_t size);

/* ---- the trace (ethsim_trace.c)
 * One line per request: "NAME IFNAME[ FIELDS] -> RESULT". The fields asked for are shown when the
 * record could be read; a successful answer adds its own.
 */
#define ETHSIM_TRACE_LINE_SIZE 128

/* The trace line, without its line end, into buf (ETHSIM_TRACE_LINE_SIZE bytes are enough). */
void ethsim_trace_text(char *buf, size_t size, const struct ethsim_request *row,
		       const char *ifname, const struct ethsim_call *call,
		       int record_read, int err);

#endif /* ETHSIM_MODEL_H */
