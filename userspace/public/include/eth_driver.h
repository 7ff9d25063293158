/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The Ethernet driver's socket interface: the standard interface and MII requests it answers, its
// private requests numbered from SIOCDEVPRIVATE, and the records they carry. Every request goes
// through an AF_INET datagram socket with a struct ifreq whose ifr_name names the interface.
#include <cstddef>
#include <cstdint>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>

// Standard requests, from the system's headers. The MII requests carry a struct mii_ioctl_data in
// the union part of the struct ifreq, right behind ifr_name.
static_assert(SIOCGIFINDEX == 0x8933 && SIOCGMIIPHY == 0x8947 && SIOCGMIIREG == 0x8948 &&
              SIOCSMIIREG == 0x8949 && SIOCDEVPRIVATE == 0x89F0);

// Private requests. The two VLAN port mapping switches carry nothing but the interface name; the
// others point ifr_data at a record of the caller.
inline constexpr unsigned long SIOCVPORTENABLE = SIOCDEVPRIVATE + 4;    // no data
inline constexpr unsigned long SIOCVPORTDISABLE = SIOCDEVPRIVATE + 5;   // no data
inline constexpr unsigned long SIOCVPORTQUERY = SIOCDEVPRIVATE + 6;     // ifr_data: int32_t, mapping on (1) or off (0)
inline constexpr unsigned long SIOCGQUERYNUMPORTS = SIOCDEVPRIVATE + 7; // ifr_data: int32_t, number of ports
inline constexpr unsigned long SIOCDRVCTLOP = SIOCDEVPRIVATE + 11;      // ifr_data: drvctl_request
static_assert(SIOCVPORTENABLE == 0x89F4 && SIOCVPORTDISABLE == 0x89F5 && SIOCVPORTQUERY == 0x89F6 &&
              SIOCGQUERYNUMPORTS == 0x89F7 && SIOCDRVCTLOP == 0x89FB);

// Operation codes of the driver control record.
enum drvctl_op : int32_t {
    DRVCTL_TXDMA_GET = 0, // result: number of transmit DMA channels
    DRVCTL_TXDMA_SET = 1, // value: number of transmit DMA channels, 1-4
    DRVCTL_RXDMA_GET = 2, // result: number of receive DMA channels
    DRVCTL_RXDMA_SET = 3, // value: number of receive DMA channels, 1-4
    DRVCTL_STATS = 4,     // the driver reports its statistics
};

// The driver control record, shared with the driver in the processor's own byte order.
struct drvctl_request {
    int32_t op;       // drvctl_op
    int32_t value;    // the count to set; 0 otherwise
    int32_t result;   // the count the driver reports on a get
    int32_t reserved; // never written by the tool
};
static_assert(sizeof(drvctl_request) == 16);
static_assert(offsetof(drvctl_request, op) == 0 && offsetof(drvctl_request, value) == 4 &&
              offsetof(drvctl_request, result) == 8 && offsetof(drvctl_request, reserved) == 12);

// The MII block: four 16-bit fields at byte 16 of the request record.
static_assert(sizeof(mii_ioctl_data) == 8);
static_assert(offsetof(mii_ioctl_data, phy_id) == 0 && offsetof(mii_ioctl_data, reg_num) == 2 &&
              offsetof(mii_ioctl_data, val_in) == 4 && offsetof(mii_ioctl_data, val_out) == 6);
static_assert(sizeof(ifreq::ifr_name) == IFNAMSIZ && IFNAMSIZ == 16);
static_assert(offsetof(ifreq, ifr_ifru) == 16);
static_assert(sizeof(ifreq::ifr_ifru) >= sizeof(mii_ioctl_data));
#if __SIZEOF_POINTER__ == 4
// On the gateway the record is 32 bytes and ifr_data a 32-bit pointer.
static_assert(sizeof(ifreq) == 32);
static_assert(sizeof(ifreq::ifr_data) == 4);
#endif
