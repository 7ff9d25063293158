/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The simulated Ethernet driver's behaviour, in one place for its two doubles: libethsim.so,
 * preloaded into a program, and the ethsim kernel module of the system target. Both include this
 * header, so the PHY register file, the private requests, their answers, the trace lines, the
 * failure rules and the state lines cannot drift apart. Only the moving of the records between
 * the caller and the double differs: memcpy in the preloaded library, copy_from_user and
 * copy_to_user in the module.
 *
 * Plain C (the kernel's and C++20's common ground): no allocation, no library call but memcpy,
 * memset, strlen and snprintf; numbers are parsed here rather than by strtol or kstrtol, so both
 * doubles accept exactly the same settings. The errnos are positive, as user space's errno is,
 * but for those of the request handlers, which return 0 or a negative errno as the kernel's do.
 */
#ifndef ETHSIM_MODEL_H
#define ETHSIM_MODEL_H

#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <linux/string.h>
#include <linux/types.h>
#else
#include <errno.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <linux/types.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#endif

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif

#define ETHSIM_REGISTERS 32
#define ETHSIM_MAX_PHYS 32 /* a clause 22 bus: addresses 0-31 */
#define ETHSIM_MAX_PHY_ADDRESS (ETHSIM_MAX_PHYS - 1)
#define ETHSIM_MAX_PORTS ETHSIM_MAX_PHYS
#define ETHSIM_MAX_IFACES 16
#define ETHSIM_MAX_FAIL_RULES 16
#define ETHSIM_IFNAMSIZ 16
#define ETHSIM_ABSENT 0xFFFFu /* what the bus reads where no PHY answers */
#define ETHSIM_DEFAULT_IFACES "eth0:1:0x01,eth1:4:0x10,qelsw:4:0x10"

/* The driver's private requests, numbered from SIOCDEVPRIVATE, and its control record: the same
 * numbers and layout as the programs' interface header (the preloaded library checks them
 * against it when it is built).
 */
#define ETHSIM_SIOCVPORTENABLE (SIOCDEVPRIVATE + 4) /* no data */
#define ETHSIM_SIOCVPORTDISABLE (SIOCDEVPRIVATE + 5) /* no data */
#define ETHSIM_SIOCVPORTQUERY (SIOCDEVPRIVATE + 6) /* ifr_data: __s32 */
#define ETHSIM_SIOCGQUERYNUMPORTS (SIOCDEVPRIVATE + 7) /* ifr_data: __s32 */
#define ETHSIM_SIOCDRVCTLOP \
	(SIOCDEVPRIVATE + 11) /* ifr_data: struct ethsim_drvctl */

#define ETHSIM_DRVCTL_TXDMA_GET 0
#define ETHSIM_DRVCTL_TXDMA_SET 1
#define ETHSIM_DRVCTL_RXDMA_GET 2
#define ETHSIM_DRVCTL_RXDMA_SET 3
#define ETHSIM_DRVCTL_STATS 4
#define ETHSIM_MAX_DMA_CHANNELS 4

struct ethsim_drvctl {
	__s32 op;
	__s32 value;
	__s32 result;
	__s32 reserved;
};

/* ---- the PHYs
 * Power-on values: auto-negotiation on at 100 Mb/s full duplex, able and advertising 10/100 half
 * and full duplex, a partner with the same abilities, link up.
 */
#define ETHSIM_CONTROL_ON (BMCR_ANENABLE | BMCR_SPEED100 | BMCR_FULLDPLX)
#define ETHSIM_STATUS_ON                                           \
	(BMSR_100FULL | BMSR_100HALF | BMSR_10FULL | BMSR_10HALF | \
	 BMSR_ANEGCOMPLETE | BMSR_ANEGCAPABLE | BMSR_LSTATUS | BMSR_ERCAP)
#define ETHSIM_ADVERTISE_ON (ADVERTISE_ALL | ADVERTISE_CSMA)
#define ETHSIM_PARTNER_ON                                                  \
	(LPA_LPACK | LPA_100FULL | LPA_100HALF | LPA_10FULL | LPA_10HALF | \
	 ADVERTISE_CSMA)
#define ETHSIM_ID_HIGH 0x0e5a /* an identifier no tool knows a maker for */
#define ETHSIM_ID_LOW 0x5013

struct ethsim_phy {
	int addr;
	__u16 regs[ETHSIM_REGISTERS];
	unsigned char cable; /* a link partner is attached and up */
	unsigned char present; /* 0: nothing answers at this address */
};

/* Writes to these are taken and dropped, as the hardware does. */
static inline int ethsim_read_only(int reg)
{
	return reg == MII_BMSR || reg == MII_PHYSID1 || reg == MII_PHYSID2 ||
	       reg == MII_LPA || reg == MII_EXPANSION;
}

static inline void ethsim_phy_defaults(struct ethsim_phy *p)
{
	memset(p->regs, 0, sizeof(p->regs));
	p->regs[MII_BMCR] = ETHSIM_CONTROL_ON;
	p->regs[MII_BMSR] = ETHSIM_STATUS_ON;
	p->regs[MII_PHYSID1] = ETHSIM_ID_HIGH;
	p->regs[MII_PHYSID2] = ETHSIM_ID_LOW;
	p->regs[MII_ADVERTISE] = ETHSIM_ADVERTISE_ON;
	p->regs[MII_LPA] = ETHSIM_PARTNER_ON;
	p->regs[MII_EXPANSION] = EXPANSION_NWAY;
	p->cable = 1;
	p->present = 1;
}

static inline int ethsim_link_now(const struct ethsim_phy *p)
{
	return p->cable && !(p->regs[MII_BMCR] & BMCR_PDOWN);
}

/* The link-status bit latches low: once the link has dropped it reads 0 until status is read. */
static inline void ethsim_link_dropped(struct ethsim_phy *p)
{
	p->regs[MII_BMSR] = (__u16)(p->regs[MII_BMSR] & ~BMSR_LSTATUS);
}

/* Without a link there is no partner: its ability word reads 0 and negotiation is not complete. */
static inline __u16 ethsim_phy_read(struct ethsim_phy *p, int reg)
{
	const __u16 v = p->regs[reg];
	const int up = ethsim_link_now(p);

	if (reg == MII_BMSR) {
		const __u16 gone = BMSR_LSTATUS | BMSR_ANEGCOMPLETE;

		if (!up) {
			/* A link seen down stays latched low: the first read
			 * after it comes back says so.
			 */
			ethsim_link_dropped(p);
			return (__u16)(v & ~gone);
		}
		p->regs[MII_BMSR] |= BMSR_LSTATUS;
		return (p->regs[MII_BMCR] & BMCR_ANENABLE) ?
			       v :
			       (__u16)(v & ~BMSR_ANEGCOMPLETE);
	}
	if (reg == MII_LPA && !up)
		return 0;
	return v;
}

static inline void ethsim_phy_write(struct ethsim_phy *p, int reg, __u16 v)
{
	const __u16 renegotiate = BMCR_ANENABLE | BMCR_SPEED100 |
				     BMCR_FULLDPLX | BMCR_PDOWN;
	int relink;

	if (ethsim_read_only(reg))
		return;
	if (reg != MII_BMCR) {
		p->regs[reg] = v;
		return;
	}
	if (v & BMCR_RESET) {
		/* Reset brings back the power-on values and clears
		 * itself; the partner's word stays.
		 */
		const __u16 partner = p->regs[MII_LPA];
		const unsigned char cable = p->cable;

		ethsim_phy_defaults(p);
		p->regs[MII_LPA] = partner;
		p->cable = cable;
		ethsim_link_dropped(p);
		return;
	}
	relink = (v & BMCR_ANRESTART) ||
		 ((p->regs[MII_BMCR] ^ v) & renegotiate);
	p->regs[MII_BMCR] =
		(__u16)(v & ~BMCR_ANRESTART); /* restart clears itself */
	if (relink)
		ethsim_link_dropped(p);
}

/* ---- the driver */

struct ethsim_iface {
	char name[ETHSIM_IFNAMSIZ];
	int ports; /* 1: one PHY; 2 or more: switch ports 0..ports-1, each its own PHY */
	int phy; /* the PHY address the driver reports; port p sits at phy | p */
	int index; /* the interface index the preloaded double reports */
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

static inline void ethsim_model_init(struct ethsim_model *m)
{
	memset(m, 0, sizeof(*m));
	m->txdma = 1;
	m->rxdma = 1;
}

static inline struct ethsim_phy *ethsim_find_phy(struct ethsim_model *m,
						 int addr)
{
	int i;

	for (i = 0; i < m->phy_count; ++i)
		if (m->phys[i].addr == addr)
			return &m->phys[i];
	return NULL;
}

/* The PHY that answers at addr on the bus, if any. */
static inline struct ethsim_phy *ethsim_bus_phy(struct ethsim_model *m,
						int addr)
{
	struct ethsim_phy *p = ethsim_find_phy(m, addr);

	return p && p->present ? p : NULL;
}

/* Addresses are those of a clause 22 bus, 0-31, so all of them fit the table. */
static inline struct ethsim_phy *ethsim_add_phy(struct ethsim_model *m,
						int addr)
{
	struct ethsim_phy *p = ethsim_find_phy(m, addr);

	if (p || addr < 0 || addr > ETHSIM_MAX_PHY_ADDRESS)
		return p;
	p = &m->phys[m->phy_count++];
	p->addr = addr;
	ethsim_phy_defaults(p);
	return p;
}

/* The PHYs behind an interface: one, or one per switch port. */
static inline void ethsim_add_iface_phys(struct ethsim_model *m,
					 const struct ethsim_iface *ifc)
{
	int port;

	for (port = 0; port < (ifc->ports > 1 ? ifc->ports : 1); ++port)
		ethsim_add_phy(m, ifc->phy | port);
}

/* ---- the requests
 * One row per request: its number, its name, the record it carries, the fields the trace shows
 * of what was asked, the field it shows of a successful answer, and the handler. A handler works
 * on the copied-in record only and returns 0 or an errno; the double copies the record back out
 * after a successful answer.
 */

enum ethsim_record {
	ETHSIM_REC_NONE, /* only the interface name */
	ETHSIM_REC_IFINDEX, /* the union's ifr_ifindex, written back */
	ETHSIM_REC_MII, /* struct mii_ioctl_data in the union, read and written back */
	ETHSIM_REC_WORD, /* ifr_data points to an __s32 that the driver writes */
	ETHSIM_REC_DRVCTL, /* ifr_data points to a struct ethsim_drvctl, read and written back */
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
	struct ethsim_drvctl ctl;
};

struct ethsim_request;
typedef int (*ethsim_answer_fn)(struct ethsim_model *m,
				const struct ethsim_iface *ifc,
				struct ethsim_call *call);

struct ethsim_request {
	unsigned int number;
	const char *name;
	enum ethsim_record record;
	unsigned char asked[3]; /* ETHSIM_F_END-terminated when shorter */
	unsigned char answered;
	ethsim_answer_fn answer;
};

static inline int ethsim_answer_ifindex(struct ethsim_model *m,
					const struct ethsim_iface *ifc,
					struct ethsim_call *call)
{
	(void)m;
	call->word = ifc->index;
	return 0;
}

static inline int ethsim_answer_phy(struct ethsim_model *m,
				    const struct ethsim_iface *ifc,
				    struct ethsim_call *call)
{
	(void)m;
	call->mii.phy_id = (__u16)ifc->phy;
	return 0;
}

static inline int ethsim_answer_read(struct ethsim_model *m,
				     const struct ethsim_iface *ifc,
				     struct ethsim_call *call)
{
	struct ethsim_phy *p;
	(void)ifc;
	if (call->mii.reg_num >= ETHSIM_REGISTERS)
		return -EINVAL;
	p = ethsim_bus_phy(m, call->mii.phy_id);
	call->mii.val_out = p ? ethsim_phy_read(p, call->mii.reg_num) :
				(__u16)ETHSIM_ABSENT;
	return 0;
}

static inline int ethsim_answer_write(struct ethsim_model *m,
				      const struct ethsim_iface *ifc,
				      struct ethsim_call *call)
{
	struct ethsim_phy *p;
	(void)ifc;
	if (call->mii.reg_num >= ETHSIM_REGISTERS)
		return -EINVAL;
	p = ethsim_bus_phy(m, call->mii.phy_id);
	if (p)
		ethsim_phy_write(p, call->mii.reg_num, call->mii.val_in);
	return 0;
}

static inline int ethsim_answer_vport_on(struct ethsim_model *m,
					 const struct ethsim_iface *ifc,
					 struct ethsim_call *call)
{
	(void)ifc;
	(void)call;
	m->vport = 1;
	return 0;
}

static inline int ethsim_answer_vport_off(struct ethsim_model *m,
					  const struct ethsim_iface *ifc,
					  struct ethsim_call *call)
{
	(void)ifc;
	(void)call;
	m->vport = 0;
	return 0;
}

static inline int ethsim_answer_vport_query(struct ethsim_model *m,
					    const struct ethsim_iface *ifc,
					    struct ethsim_call *call)
{
	(void)ifc;
	call->word = m->vport;
	return 0;
}

static inline int ethsim_answer_ports(struct ethsim_model *m,
				      const struct ethsim_iface *ifc,
				      struct ethsim_call *call)
{
	(void)m;
	call->word = ifc->ports;
	return 0;
}

static inline int ethsim_answer_drvctl(struct ethsim_model *m,
				       const struct ethsim_iface *ifc,
				       struct ethsim_call *call)
{
	struct ethsim_drvctl *req = &call->ctl;
	(void)ifc;
	switch (req->op) {
	case ETHSIM_DRVCTL_TXDMA_GET:
		req->result = m->txdma;
		return 0;
	case ETHSIM_DRVCTL_RXDMA_GET:
		req->result = m->rxdma;
		return 0;
	case ETHSIM_DRVCTL_TXDMA_SET:
	case ETHSIM_DRVCTL_RXDMA_SET:
		if (req->value < 1 || req->value > ETHSIM_MAX_DMA_CHANNELS)
			return -EINVAL;
		if (req->op == ETHSIM_DRVCTL_TXDMA_SET)
			m->txdma = req->value;
		else
			m->rxdma = req->value;
		return 0;
	case ETHSIM_DRVCTL_STATS:
		++m->stats;
		return 0;
	}
	return -EINVAL;
}

static const struct ethsim_request ethsim_requests[] = {
	{ SIOCGIFINDEX,
	  "SIOCGIFINDEX",
	  ETHSIM_REC_IFINDEX,
	  { ETHSIM_F_END },
	  ETHSIM_F_END,
	  ethsim_answer_ifindex },
	{ SIOCGMIIPHY,
	  "SIOCGMIIPHY",
	  ETHSIM_REC_MII,
	  { ETHSIM_F_END },
	  ETHSIM_F_PHY,
	  ethsim_answer_phy },
	{ SIOCGMIIREG,
	  "SIOCGMIIREG",
	  ETHSIM_REC_MII,
	  { ETHSIM_F_PHY, ETHSIM_F_REG },
	  ETHSIM_F_VAL_OUT,
	  ethsim_answer_read },
	{ SIOCSMIIREG,
	  "SIOCSMIIREG",
	  ETHSIM_REC_MII,
	  { ETHSIM_F_PHY, ETHSIM_F_REG, ETHSIM_F_VAL_IN },
	  ETHSIM_F_END,
	  ethsim_answer_write },
	{ ETHSIM_SIOCVPORTENABLE,
	  "SIOCVPORTENABLE",
	  ETHSIM_REC_NONE,
	  { ETHSIM_F_END },
	  ETHSIM_F_END,
	  ethsim_answer_vport_on },
	{ ETHSIM_SIOCVPORTDISABLE,
	  "SIOCVPORTDISABLE",
	  ETHSIM_REC_NONE,
	  { ETHSIM_F_END },
	  ETHSIM_F_END,
	  ethsim_answer_vport_off },
	{ ETHSIM_SIOCVPORTQUERY,
	  "SIOCVPORTQUERY",
	  ETHSIM_REC_WORD,
	  { ETHSIM_F_END },
	  ETHSIM_F_WORD,
	  ethsim_answer_vport_query },
	{ ETHSIM_SIOCGQUERYNUMPORTS,
	  "SIOCGQUERYNUMPORTS",
	  ETHSIM_REC_WORD,
	  { ETHSIM_F_END },
	  ETHSIM_F_WORD,
	  ethsim_answer_ports },
	{ ETHSIM_SIOCDRVCTLOP,
	  "SIOCDRVCTLOP",
	  ETHSIM_REC_DRVCTL,
	  { ETHSIM_F_OP, ETHSIM_F_VALUE },
	  ETHSIM_F_RESULT,
	  ethsim_answer_drvctl },
};

#define ETHSIM_REQUEST_COUNT ARRAY_SIZE(ethsim_requests)

static inline const struct ethsim_request *
ethsim_find_request(unsigned int number)
{
	size_t i;

	for (i = 0; i < ETHSIM_REQUEST_COUNT; ++i)
		if (ethsim_requests[i].number == number)
			return &ethsim_requests[i];
	return NULL;
}

/* ---- errno names
 * The target's own values: they differ between processors (EOPNOTSUPP is 95 on x86-64, 122 on
 * MIPS), so they are named, never numbered, in traces and rules.
 */
struct ethsim_errno_row {
	int err;
	const char *name;
};

static const struct ethsim_errno_row ethsim_errno_names[] = {
	{ EPERM, "EPERM" },	      { ENOENT, "ENOENT" },
	{ EINTR, "EINTR" },	      { EIO, "EIO" },
	{ ENXIO, "ENXIO" },	      { EAGAIN, "EAGAIN" },
	{ ENOMEM, "ENOMEM" },	      { EACCES, "EACCES" },
	{ EFAULT, "EFAULT" },	      { EBUSY, "EBUSY" },
	{ ENODEV, "ENODEV" },	      { EINVAL, "EINVAL" },
	{ ENOTTY, "ENOTTY" },	      { ENOSYS, "ENOSYS" },
	{ EOPNOTSUPP, "EOPNOTSUPP" }, { ENETDOWN, "ENETDOWN" },
	{ ETIMEDOUT, "ETIMEDOUT" },   { ERANGE, "ERANGE" },
	{ EMFILE, "EMFILE" },	      { EAFNOSUPPORT, "EAFNOSUPPORT" },
};

static inline const char *ethsim_errno_name(int err)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_errno_names); ++i)
		if (ethsim_errno_names[i].err == err)
			return ethsim_errno_names[i].name;
	return NULL;
}

/* ---- numbers and words
 * A whole word in C notation (an optional sign, then decimal, 0x hexadecimal or 0 octal) from lo
 * to hi. 1 when it is one, 0 when not.
 */
static inline int ethsim_number(const char *s, size_t len, long long lo,
				long long hi, long long *out)
{
	size_t i = 0;
	unsigned int base = 10;
	unsigned long long v = 0;
	int negative = 0;
	size_t digits = 0;

	if (i < len && (s[i] == '+' || s[i] == '-'))
		negative = s[i++] == '-';
	if (i + 1 < len && s[i] == '0' &&
	    (s[i + 1] == 'x' || s[i + 1] == 'X')) {
		base = 16;
		i += 2;
	} else if (i < len && s[i] == '0') {
		base = 8;
	}
	for (; i < len; ++i, ++digits) {
		const char c = s[i];
		unsigned int d;

		if (c >= '0' && c <= '9')
			d = (unsigned int)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (unsigned int)(c - 'a' + 10);
		else if (c >= 'A' && c <= 'F')
			d = (unsigned int)(c - 'A' + 10);
		else
			return 0;
		if (d >= base)
			return 0;
		v = v * base + d;
		if (v >
		    0xFFFFFFFFFFull) /* far beyond any bound asked for; no overflow below it */
			return 0;
	}
	if (digits == 0)
		return 0;
	{
		const long long n = negative ? -(long long)v : (long long)v;

		if (n < lo || n > hi)
			return 0;
		*out = n;
	}
	return 1;
}

static inline int ethsim_errno_value(const char *s, size_t len)
{
	long long v = 0;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_errno_names); ++i)
		if (strlen(ethsim_errno_names[i].name) == len &&
		    memcmp(ethsim_errno_names[i].name, s, len) == 0)
			return ethsim_errno_names[i].err;
	return ethsim_number(s, len, 1, 4095, &v) ? (int)v : 0;
}

static inline const char *ethsim_memchr(const char *s, size_t len, char c)
{
	size_t i;

	for (i = 0; i < len; ++i)
		if (s[i] == c)
			return s + i;
	return NULL;
}

/* Length of the run at s (of at most len characters) that holds none of the characters of stop. */
static inline size_t ethsim_span_until(const char *s, size_t len,
				       const char *stop)
{
	size_t i;

	for (i = 0; i < len; ++i)
		if (strchr(stop, s[i]))
			break;
	return i;
}

/* ---- interfaces: "name:ports:phy" */
enum ethsim_iface_error {
	ETHSIM_IFACE_OK,
	ETHSIM_IFACE_FORM, /* not name:ports:phy */
	ETHSIM_IFACE_NAME, /* not 1 to 15 characters */
	ETHSIM_IFACE_PORTS, /* not a number from 0 to ETHSIM_MAX_PORTS */
	ETHSIM_IFACE_PHY, /* not a number from 0 to ETHSIM_MAX_PHY_ADDRESS */
};

static inline enum ethsim_iface_error
ethsim_parse_iface(const char *s, size_t len, struct ethsim_iface *ifc)
{
	const char *colon = ethsim_memchr(s, len, ':');
	const char *colon2 =
		colon ? ethsim_memchr(colon + 1, (size_t)(s + len - colon - 1),
				      ':') :
			NULL;
	size_t name_len;
	long long ports = 0;
	long long phy = 0;

	if (!colon2)
		return ETHSIM_IFACE_FORM;
	name_len = (size_t)(colon - s);
	if (name_len == 0 || name_len >= ETHSIM_IFNAMSIZ)
		return ETHSIM_IFACE_NAME;
	if (!ethsim_number(colon + 1, (size_t)(colon2 - colon - 1), 0,
			   ETHSIM_MAX_PORTS, &ports))
		return ETHSIM_IFACE_PORTS;
	if (!ethsim_number(colon2 + 1, (size_t)(s + len - colon2 - 1), 0,
			   ETHSIM_MAX_PHY_ADDRESS, &phy))
		return ETHSIM_IFACE_PHY;
	memset(ifc, 0, sizeof(*ifc));
	memcpy(ifc->name, s, name_len);
	ifc->ports = (int)ports;
	ifc->phy = (int)phy;
	return ETHSIM_IFACE_OK;
}

/* Does one of the first count interfaces of the table have this name? A name may be given once;
 * two interfaces may share PHYs (a switch and its ports).
 */
static inline int ethsim_iface_named(const struct ethsim_iface *table,
				     int count, const char *name)
{
	int i;

	for (i = 0; i < count; ++i)
		if (strcmp(table[i].name, name) == 0)
			return 1;
	return 0;
}

/* ---- failure rules: "REQUEST[@REG][#N]:ERRNO" */
/* The rules' name "socket" for socket(), which only the preloaded double can make fail. */
#define ETHSIM_SOCKET_CALL 0xFFFFFFFFu

struct ethsim_fail_rule {
	unsigned int request;
	int reg; /* -1: any register */
	int nth; /* 0: every matching request; n: only the n-th */
	int err;
	int seen;
};

enum ethsim_rule_error {
	ETHSIM_RULE_OK,
	ETHSIM_RULE_FORM, /* no ":ERRNO" */
	ETHSIM_RULE_REQUEST, /* bad: the request's name */
	ETHSIM_RULE_MARK, /* bad: "@..." or "#..." that is not @REG (0 to 31) or #N (from 1) */
	ETHSIM_RULE_ERRNO, /* bad: the errno text */
};

/* On an error, *bad and *bad_len tell the part of the rule that is wrong. */
static inline enum ethsim_rule_error
ethsim_parse_fail_rule(const char *s, size_t len, struct ethsim_fail_rule *rule,
		       const char **bad, size_t *bad_len)
{
	const char *colon = ethsim_memchr(s, len, ':');
	const size_t name_len = ethsim_span_until(s, len, "@#:");
	const char *p;
	size_t i;

	if (!colon)
		return ETHSIM_RULE_FORM;
	rule->request = 0;
	rule->reg = -1;
	rule->nth = 0;
	rule->err = 0;
	rule->seen = 0;
	for (i = 0; i < ETHSIM_REQUEST_COUNT; ++i)
		if (strlen(ethsim_requests[i].name) == name_len &&
		    memcmp(ethsim_requests[i].name, s, name_len) == 0)
			rule->request = ethsim_requests[i].number;
	if (name_len == 6 && memcmp(s, "socket", 6) == 0)
		rule->request = ETHSIM_SOCKET_CALL;
	if (rule->request == 0) {
		*bad = s;
		*bad_len = name_len;
		return ETHSIM_RULE_REQUEST;
	}
	/* "@REG" and "#N", each a number up to the next mark. */
	for (p = s + name_len; p < colon;) {
		const char *mark = p++;
		const size_t n =
			ethsim_span_until(p, (size_t)(colon - p), "@#:");
		long long v = 0;

		if (*mark == '@' &&
		    ethsim_number(p, n, 0, ETHSIM_REGISTERS - 1, &v)) {
			rule->reg = (int)v;
		} else if (*mark == '#' &&
			   ethsim_number(p, n, 1, 1000000, &v)) {
			rule->nth = (int)v;
		} else {
			*bad = mark;
			*bad_len = n + 1;
			return ETHSIM_RULE_MARK;
		}
		p += n;
	}
	rule->err =
		ethsim_errno_value(colon + 1, (size_t)(s + len - colon - 1));
	if (rule->err == 0) {
		*bad = colon + 1;
		*bad_len = (size_t)(s + len - colon - 1);
		return ETHSIM_RULE_ERRNO;
	}
	return ETHSIM_RULE_OK;
}

/* The errno the rules force on this request (reg: the MII register, -1 for other requests), or
 * 0. Every matching rule counts the request, whether or not an earlier one already failed it.
 */
static inline int ethsim_forced_failure(struct ethsim_fail_rule *rules,
					int count, unsigned int request,
					int reg)
{
	int err = 0;
	int i;

	for (i = 0; i < count; ++i) {
		struct ethsim_fail_rule *r = &rules[i];

		if (r->request != request || (r->reg >= 0 && r->reg != reg))
			continue;
		++r->seen;
		if (!err && (r->nth == 0 || r->nth == r->seen))
			err = r->err;
	}
	return err;
}

/* ---- state lines
 * "phy ADDR [absent] [link up|down] [REG=VALUE]...", "vport N", "txdma N", "rxdma N" or
 * "stats N"; an empty line or one that begins with '#' is skipped. Registers a phy line leaves
 * out keep their values. 1 for a line taken, 0 for one that is none of these.
 */

/* The next word of the line at *s (of *len characters), separated by blanks, tabs or line ends. */
static inline int ethsim_next_word(const char **s, size_t *len,
				   const char **word, size_t *word_len)
{
	while (*len &&
	       (**s == ' ' || **s == '\t' || **s == '\n' || **s == '\r')) {
		++*s;
		--*len;
	}
	if (!*len)
		return 0;
	*word = *s;
	*word_len = ethsim_span_until(*s, *len, " \t\n\r");
	*s += *word_len;
	*len -= *word_len;
	return 1;
}

static inline int ethsim_word_is(const char *word, size_t len, const char *text)
{
	return strlen(text) == len && memcmp(word, text, len) == 0;
}

static inline int ethsim_state_line(struct ethsim_model *m, const char *s,
				    size_t len)
{
	const char *key;
	const char *arg;
	const char *word;
	size_t key_len;
	size_t arg_len;
	size_t word_len;
	long long n = 0;
	__s32 *counter;
	struct ethsim_phy *p;

	if (!ethsim_next_word(&s, &len, &key, &key_len) || key[0] == '#')
		return 1;
	if (!ethsim_next_word(&s, &len, &arg, &arg_len))
		return 0;
	counter = ethsim_word_is(key, key_len, "vport") ? &m->vport :
		  ethsim_word_is(key, key_len, "txdma") ? &m->txdma :
		  ethsim_word_is(key, key_len, "rxdma") ? &m->rxdma :
		  ethsim_word_is(key, key_len, "stats") ? &m->stats :
							  NULL;
	if (counter) {
		if (!ethsim_number(arg, arg_len, -2147483647LL - 1,
				   2147483647LL, &n))
			return 0;
		*counter = (__s32)n;
		return !ethsim_next_word(&s, &len, &word, &word_len);
	}
	if (!ethsim_word_is(key, key_len, "phy") ||
	    !ethsim_number(arg, arg_len, 0, ETHSIM_MAX_PHY_ADDRESS, &n))
		return 0;
	p = ethsim_add_phy(m, (int)n);
	while (ethsim_next_word(&s, &len, &word, &word_len)) {
		const char *eq;
		long long reg = 0;
		long long value = 0;

		if (ethsim_word_is(word, word_len, "absent")) {
			p->present = 0;
			continue;
		}
		if (ethsim_word_is(word, word_len, "link")) {
			const char *v;
			size_t v_len;

			if (!ethsim_next_word(&s, &len, &v, &v_len) ||
			    (!ethsim_word_is(v, v_len, "up") &&
			     !ethsim_word_is(v, v_len, "down")))
				return 0;
			p->cable = ethsim_word_is(v, v_len, "up");
			continue;
		}
		eq = ethsim_memchr(word, word_len, '=');
		if (!eq ||
		    !ethsim_number(word, (size_t)(eq - word), 0,
				   ETHSIM_REGISTERS - 1, &reg) ||
		    !ethsim_number(eq + 1, (size_t)(word + word_len - eq - 1),
				   0, 0xFFFF, &value))
			return 0;
		p->regs[reg] = (__u16)value;
	}
	return 1;
}

/* The state as lines that ethsim_state_line takes back: the counters, then one line per PHY.
 * Each writer returns what snprintf returns, the length the whole line needs.
 */
static inline int ethsim_state_counters(const struct ethsim_model *m, char *buf,
					size_t size)
{
	return snprintf(buf, size, "vport %d\ntxdma %d\nrxdma %d\nstats %d\n",
			(int)m->vport, (int)m->txdma, (int)m->rxdma,
			(int)m->stats);
}

#define ETHSIM_PHY_LINE_SIZE (32 + ETHSIM_REGISTERS * 10)

static inline int ethsim_state_phy(const struct ethsim_phy *p, char *buf,
				   size_t size)
{
	int n = snprintf(buf, size, "phy 0x%04x%s link %s", p->addr,
			 p->present ? "" : " absent", p->cable ? "up" : "down");
	int r;

	for (r = 0; r < ETHSIM_REGISTERS && n >= 0 && (size_t)n < size; ++r)
		n += snprintf(buf + n, size - (size_t)n, " %d=0x%04x", r,
			      p->regs[r]);
	if (n >= 0 && (size_t)n + 1 < size) {
		buf[n++] = '\n';
		buf[n] = '\0';
	}
	return n;
}

/* ---- the trace
 * One line per request: "NAME IFNAME[ FIELDS] -> RESULT". The fields asked for are shown when the
 * record could be read; a successful answer adds its own.
 */
static inline int ethsim_field_text(char *buf, size_t size, unsigned char field,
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

#define ETHSIM_TRACE_LINE_SIZE 128

/* The trace line, without its line end, into buf (ETHSIM_TRACE_LINE_SIZE bytes are enough). */
static inline void ethsim_trace_text(char *buf, size_t size,
				     const struct ethsim_request *row,
				     const char *ifname,
				     const struct ethsim_call *call,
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
	for (i = 0; record_read && i < sizeof(row->asked); ++i) {
		if (row->asked[i] == ETHSIM_F_END || n >= size)
			break;
		w = ethsim_field_text(buf + n, size - n, row->asked[i], call);
		n = w < 0 ? n :
			    (n + (size_t)w < size ? n + (size_t)w : size - 1);
	}
	if (err == 0 && row->answered != ETHSIM_F_END && n < size) {
		w = ethsim_field_text(buf + n, size - n, row->answered, call);
		n = w < 0 ? n :
			    (n + (size_t)w < size ? n + (size_t)w : size - 1);
	}
	if (n >= size)
		return;
	if (err == 0)
		snprintf(buf + n, size - n, " -> 0");
	else if (name)
		snprintf(buf + n, size - n, " -> %s", name);
	else
		snprintf(buf + n, size - n, " -> errno %d", err);
}

#endif /* ETHSIM_MODEL_H */
