/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
/* The Ethernet driver's socket interface: the standard interface and MII requests it answers, its
 * private requests numbered from SIOCDEVPRIVATE, and the records they carry. Every request goes
 * through an AF_INET datagram socket with a struct ifreq whose ifr_name names the interface.
 *
 * The one place that numbers the private requests: lanprobe, both doubles of the driver (the
 * preloaded library and the kernel module, which includes it under __KERNEL__) and the fuzz
 * target's fake driver include it, so it stays valid C, C++ and kernel C. */
#ifdef __KERNEL__
#include <linux/build_bug.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <linux/stddef.h>
#include <linux/types.h>
#else
#include <linux/mii.h>
#include <linux/sockios.h>
#include <linux/types.h>
#include <net/if.h>
#include <stddef.h>
#ifndef __cplusplus
#include <assert.h>
/* C11's keyword, for a C library whose <assert.h> has no static_assert macro (uClibc-ng). */
#ifndef static_assert
#define static_assert _Static_assert
#endif
#endif
#endif

/* Standard requests, from the system's headers. The MII requests carry a struct mii_ioctl_data in
 * the union part of the struct ifreq, right behind ifr_name. */
static_assert(SIOCGIFINDEX == 0x8933 && SIOCGMIIPHY == 0x8947 && SIOCGMIIREG == 0x8948 &&
                  SIOCSMIIREG == 0x8949 && SIOCDEVPRIVATE == 0x89F0,
              "the standard request numbers");

/* Private requests. The two VLAN port mapping switches carry nothing but the interface name; the
 * others point ifr_data at a record of the caller. */
#define SIOCVPORTENABLE (SIOCDEVPRIVATE + 4)    /* no data */
#define SIOCVPORTDISABLE (SIOCDEVPRIVATE + 5)   /* no data */
#define SIOCVPORTQUERY (SIOCDEVPRIVATE + 6)     /* ifr_data: __s32, mapping on (1) or off (0) */
#define SIOCGQUERYNUMPORTS (SIOCDEVPRIVATE + 7) /* ifr_data: __s32, number of ports */
#define SIOCDRVCTLOP (SIOCDEVPRIVATE + 11)      /* ifr_data: struct drvctl_request */
static_assert(SIOCVPORTENABLE == 0x89F4 && SIOCVPORTDISABLE == 0x89F5 && SIOCVPORTQUERY == 0x89F6 &&
                  SIOCGQUERYNUMPORTS == 0x89F7 && SIOCDRVCTLOP == 0x89FB,
              "the private request numbers");

/* Operation codes of the driver control record. */
enum drvctl_op {
    DRVCTL_TXDMA_GET = 0, /* result: number of transmit DMA channels */
    DRVCTL_TXDMA_SET = 1, /* value: number of transmit DMA channels, 1 to DRVCTL_MAX_DMA_CHANNELS */
    DRVCTL_RXDMA_GET = 2, /* result: number of receive DMA channels */
    DRVCTL_RXDMA_SET = 3, /* value: number of receive DMA channels, 1 to DRVCTL_MAX_DMA_CHANNELS */
    DRVCTL_STATS = 4,     /* the driver reports its statistics */
};
#define DRVCTL_MAX_DMA_CHANNELS 4

/* The driver control record, shared with the driver in the processor's own byte order. */
struct drvctl_request {
    __s32 op;       /* enum drvctl_op */
    __s32 value;    /* the count to set; 0 otherwise */
    __s32 result;   /* the count the driver reports on a get */
    __s32 reserved; /* never written by the tool */
};
static_assert(sizeof(struct drvctl_request) == 16, "the driver control record is 16 bytes");
static_assert(offsetof(struct drvctl_request, op) == 0 && offsetof(struct drvctl_request, value) == 4 &&
                  offsetof(struct drvctl_request, result) == 8 &&
                  offsetof(struct drvctl_request, reserved) == 12,
              "the driver control record's fields");

/* The MII block: four 16-bit fields at byte 16 of the request record. */
static_assert(sizeof(struct mii_ioctl_data) == 8, "the MII block is 8 bytes");
static_assert(offsetof(struct mii_ioctl_data, phy_id) == 0 && offsetof(struct mii_ioctl_data, reg_num) == 2 &&
                  offsetof(struct mii_ioctl_data, val_in) == 4 && offsetof(struct mii_ioctl_data, val_out) == 6,
              "the MII block's fields");
#ifndef __KERNEL__
static_assert(sizeof(((struct ifreq *)0)->ifr_name) == IFNAMSIZ && IFNAMSIZ == 16, "ifr_name");
static_assert(offsetof(struct ifreq, ifr_ifru) == 16, "the union behind ifr_name");
static_assert(sizeof(((struct ifreq *)0)->ifr_ifru) >= sizeof(struct mii_ioctl_data), "the MII block fits");
#if __SIZEOF_POINTER__ == 4
/* On the gateway the record is 32 bytes and ifr_data a 32-bit pointer. */
static_assert(sizeof(struct ifreq) == 32, "the request record is 32 bytes on the gateway");
static_assert(sizeof(((struct ifreq *)0)->ifr_data) == 4, "ifr_data");
#endif
#endif
