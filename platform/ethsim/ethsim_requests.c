// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The simulated driver's requests, one row each, with their handlers, and the names of the
 * errnos its traces and rules show (ethsim_model.h).
 */
#ifdef __KERNEL__
#include <linux/errno.h>
#include <linux/kernel.h>
#include <linux/string.h>
#else
#include <errno.h>
#include <string.h>
#endif

#include "ethsim_model.h"
#include "sim_words.h"

#ifndef ARRAY_SIZE
// The division counts elements only for a true array; a pointer argument would give a wrong count,
// so it is used here on the two static tables.
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif

// The index travels in the call's word member, which this record shares with the ETHSIM_REC_WORD
// requests; the double moves it into the union.
static int ethsim_answer_ifindex(struct ethsim_model *m,
				 const struct ethsim_iface *ifc,
				 struct ethsim_call *call)
{
	(void)m;
	call->word = ifc->index;
	return 0;
}

static int ethsim_answer_phy(struct ethsim_model *m,
			     const struct ethsim_iface *ifc,
			     struct ethsim_call *call)
{
	(void)m;
	// For a switch this is the base address: with 4 ports at 0x10 the answer is 0x10, and the
	// ports sit at 0x10 to 0x13.
	call->mii.phy_id = (__u16)ifc->phy;
	return 0;
}

static int ethsim_answer_read(struct ethsim_model *m,
			      const struct ethsim_iface *ifc,
			      struct ethsim_call *call)
{
	struct ethsim_phy *p;

	(void)ifc;
	// ethsim_phy_read indexes the register array without a check of its own, so 32 and above must
	// be refused here.
	if (call->mii.reg_num >= ETHSIM_REGISTERS)
		return -EINVAL;
	p = ethsim_bus_phy(m, call->mii.phy_id);
	// An address where no PHY answers is not an error: the request succeeds with 0xFFFF. A read
	// may also change the model, since reading the status register updates its latched link bit.
	call->mii.val_out = p ? ethsim_phy_read(p, call->mii.reg_num) :
				(__u16)ETHSIM_ABSENT;
	return 0;
}

static int ethsim_answer_write(struct ethsim_model *m,
			       const struct ethsim_iface *ifc,
			       struct ethsim_call *call)
{
	struct ethsim_phy *p;

	(void)ifc;
	if (call->mii.reg_num >= ETHSIM_REGISTERS)
		return -EINVAL;
	p = ethsim_bus_phy(m, call->mii.phy_id);
	// A write to an absent PHY is dropped and still reported as a success, matching the read side.
	if (p)
		ethsim_phy_write(p, call->mii.reg_num, call->mii.val_in);
	return 0;
}

static int ethsim_answer_vport_on(struct ethsim_model *m,
				  const struct ethsim_iface *ifc,
				  struct ethsim_call *call)
{
	(void)ifc;
	(void)call;
	// The flag belongs to the model, not to an interface, so enabling it through one interface
	// shows in a query through another.
	m->vport = 1;
	return 0;
}

static int ethsim_answer_vport_off(struct ethsim_model *m,
				   const struct ethsim_iface *ifc,
				   struct ethsim_call *call)
{
	(void)ifc;
	(void)call;
	m->vport = 0;
	return 0;
}

static int ethsim_answer_vport_query(struct ethsim_model *m,
				     const struct ethsim_iface *ifc,
				     struct ethsim_call *call)
{
	(void)ifc;
	call->word = m->vport;
	return 0;
}

static int ethsim_answer_ports(struct ethsim_model *m,
			       const struct ethsim_iface *ifc,
			       struct ethsim_call *call)
{
	(void)m;
	// The configured count is passed on as it stands, so an interface set up with 0 ports answers
	// 0 although it has one PHY.
	call->word = ifc->ports;
	return 0;
}

// Only the two GET operations write result; after a SET or DRVCTL_STATS it keeps the value the
// caller passed in, and that is what the trace then shows.
static int ethsim_answer_drvctl(struct ethsim_model *m,
				const struct ethsim_iface *ifc,
				struct ethsim_call *call)
{
	struct drvctl_request *req = &call->ctl;

	(void)ifc;
	switch (req->op) {
	case DRVCTL_TXDMA_GET:
		req->result = m->txdma;
		return 0;
	case DRVCTL_RXDMA_GET:
		req->result = m->rxdma;
		return 0;
	case DRVCTL_TXDMA_SET:
	case DRVCTL_RXDMA_SET:
		// The range is checked before either store, so a refused value, such as 0, leaves both
		// channel counts as they were.
		if (req->value < 1 || req->value > DRVCTL_MAX_DMA_CHANNELS)
			return -EINVAL;
		if (req->op == DRVCTL_TXDMA_SET)
			m->txdma = req->value;
		else
			m->rxdma = req->value;
		return 0;
	case DRVCTL_STATS:
		++m->stats;
		return 0;
	}
	return -EINVAL;
}

// Members a row leaves out are zero: admin is off, and asked and answered hold ETHSIM_F_END. The
// SIOCSMIIREG row fills all three asked slots and so has no terminator; a reader must also stop at
// the array's end.
static const struct ethsim_request ethsim_requests[] = {
	{
		.number = SIOCGIFINDEX,
		.name = "SIOCGIFINDEX",
		.record = ETHSIM_REC_IFINDEX,
		.path = ETHSIM_PATH_CORE,
		.answer = ethsim_answer_ifindex,
	},
	{
		.number = SIOCGMIIPHY,
		.name = "SIOCGMIIPHY",
		.record = ETHSIM_REC_MII,
		.path = ETHSIM_PATH_MII,
		.answered = ETHSIM_F_PHY,
		.answer = ethsim_answer_phy,
	},
	{
		.number = SIOCGMIIREG,
		.name = "SIOCGMIIREG",
		.record = ETHSIM_REC_MII,
		.path = ETHSIM_PATH_MII,
		.asked = { ETHSIM_F_PHY, ETHSIM_F_REG },
		.answered = ETHSIM_F_VAL_OUT,
		.answer = ethsim_answer_read,
	},
	{
		.number = SIOCSMIIREG,
		.name = "SIOCSMIIREG",
		.record = ETHSIM_REC_MII,
		.path = ETHSIM_PATH_MII,
		.asked = { ETHSIM_F_PHY, ETHSIM_F_REG, ETHSIM_F_VAL_IN },
		.answer = ethsim_answer_write,
	},
	{
		.number = SIOCVPORTENABLE,
		.name = "SIOCVPORTENABLE",
		.record = ETHSIM_REC_NONE,
		.path = ETHSIM_PATH_PRIVATE,
		.admin = 1,
		.answer = ethsim_answer_vport_on,
	},
	{
		.number = SIOCVPORTDISABLE,
		.name = "SIOCVPORTDISABLE",
		.record = ETHSIM_REC_NONE,
		.path = ETHSIM_PATH_PRIVATE,
		.admin = 1,
		.answer = ethsim_answer_vport_off,
	},
	{
		.number = SIOCVPORTQUERY,
		.name = "SIOCVPORTQUERY",
		.record = ETHSIM_REC_WORD,
		.path = ETHSIM_PATH_PRIVATE,
		.answered = ETHSIM_F_WORD,
		.answer = ethsim_answer_vport_query,
	},
	{
		.number = SIOCGQUERYNUMPORTS,
		.name = "SIOCGQUERYNUMPORTS",
		.record = ETHSIM_REC_WORD,
		.path = ETHSIM_PATH_PRIVATE,
		.answered = ETHSIM_F_WORD,
		.answer = ethsim_answer_ports,
	},
	{
		.number = SIOCDRVCTLOP,
		.name = "SIOCDRVCTLOP",
		.record = ETHSIM_REC_DRVCTL,
		.path = ETHSIM_PATH_PRIVATE,
		.admin = 1,
		.asked = { ETHSIM_F_OP, ETHSIM_F_VALUE },
		.answered = ETHSIM_F_RESULT,
		.answer = ethsim_answer_drvctl,
	},
};

const struct ethsim_request *ethsim_find_request(unsigned int number)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_requests); ++i)
		if (ethsim_requests[i].number == number)
			return &ethsim_requests[i];
	return NULL;
}

const struct ethsim_request *ethsim_named_request(const char *name,
						  size_t len)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_requests); ++i)
		if (sim_word_is(name, len, ethsim_requests[i].name))
			return &ethsim_requests[i];
	return NULL;
}

struct ethsim_errno_row {
	int err;
	const char *name;
};

// Both lookups below use this table, so one new row serves traces and rules alike.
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

// Expects the positive errno, so a handler's negative return must be negated first. The result is
// NULL for a value without a row.
const char *ethsim_errno_name(int err)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_errno_names); ++i)
		if (ethsim_errno_names[i].err == err)
			return ethsim_errno_names[i].name;
	return NULL;
}

int ethsim_errno_value(const char *s, size_t len)
{
	long long v = 0;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(ethsim_errno_names); ++i)
		if (sim_word_is(s, len, ethsim_errno_names[i].name))
			return ethsim_errno_names[i].err;
	// Names are tried first, then a decimal range that starts at 1, which leaves 0 free to mean
	// "neither": "4095" gives 4095, while "0" and "4096" give 0.
	return sim_number(s, len, 1, 4095, &v) ? (int)v : 0;
}
