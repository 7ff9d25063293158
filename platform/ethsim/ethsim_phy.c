// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The PHYs of the simulated driver's management bus, and the driver's state (ethsim_model.h). */
#ifdef __KERNEL__
#include <linux/string.h>
#else
#include <string.h>
#endif

#include "ethsim_model.h"

/* Power-on values: auto-negotiation on at 100 Mb/s full duplex, able and advertising 10/100 half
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

/* Writes to these are taken and dropped, as the hardware does. */
static int ethsim_read_only(int reg)
{
	return reg == MII_BMSR || reg == MII_PHYSID1 || reg == MII_PHYSID2 ||
	       reg == MII_LPA || reg == MII_EXPANSION;
}

static void ethsim_phy_defaults(struct ethsim_phy *p)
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

static int ethsim_link_now(const struct ethsim_phy *p)
{
	return p->cable && !(p->regs[MII_BMCR] & BMCR_PDOWN);
}

/* The link-status bit latches low: once the link has dropped it reads 0 until status is read. */
static void ethsim_link_dropped(struct ethsim_phy *p)
{
	p->regs[MII_BMSR] = (__u16)(p->regs[MII_BMSR] & ~BMSR_LSTATUS);
}

/* Without a link there is no partner: its ability word reads 0 and negotiation is not complete. */
__u16 ethsim_phy_read(struct ethsim_phy *p, int reg)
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

void ethsim_phy_write(struct ethsim_phy *p, int reg, __u16 v)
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

void ethsim_model_init(struct ethsim_model *m)
{
	memset(m, 0, sizeof(*m));
	m->txdma = 1;
	m->rxdma = 1;
}

static struct ethsim_phy *ethsim_find_phy(struct ethsim_model *m, int addr)
{
	int i;

	for (i = 0; i < m->phy_count; ++i)
		if (m->phys[i].addr == addr)
			return &m->phys[i];
	return NULL;
}

struct ethsim_phy *ethsim_bus_phy(struct ethsim_model *m, int addr)
{
	struct ethsim_phy *p = ethsim_find_phy(m, addr);

	return p && p->present ? p : NULL;
}

/* Addresses are those of a clause 22 bus, 0-31, so all of them fit the table. */
struct ethsim_phy *ethsim_add_phy(struct ethsim_model *m, int addr)
{
	struct ethsim_phy *p = ethsim_find_phy(m, addr);

	if (p || addr < 0 || addr > ETHSIM_MAX_PHY_ADDRESS)
		return p;
	p = &m->phys[m->phy_count++];
	p->addr = addr;
	ethsim_phy_defaults(p);
	return p;
}

void ethsim_add_iface_phys(struct ethsim_model *m,
			   const struct ethsim_iface *ifc)
{
	int port;

	for (port = 0; port < (ifc->ports > 1 ? ifc->ports : 1); ++port)
		ethsim_add_phy(m, ifc->phy | port);
}
