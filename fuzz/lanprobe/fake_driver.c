// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The Ethernet driver as the lanprobe fuzz target sees it: the ioctl entry point of the system
 * library, taken over inside the target program the way a preloaded driver stand-in takes it
 * over, answering every request from the fuzz input. And sleep, which returns at once: the
 * program's waits for the PHY mean nothing here.
 *
 * Each request takes one byte: an odd byte refuses the request with the errno it picks, an even
 * one answers it; an answer that carries a value takes the value's bytes next, most significant
 * first, so a corpus means the same on every machine. When the answers run out every request is
 * refused with ENODEV. */
#include <errno.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "eth_driver.h"
#include "fake_driver.h"

static const uint8_t *answers;
static size_t answers_left;
static unsigned requests;

void fake_driver_answers(const uint8_t *data, size_t size) {
    answers = data;
    answers_left = size;
    requests = 0;
}

unsigned fake_driver_requests(void) { return requests; }

/* Takes a big-endian value of size bytes. */
static int take(uint32_t *out, size_t size) {
    if (answers_left < size)
        return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < size; ++i)
        v = v << 8 | answers[i];
    *out = v;
    answers += size;
    answers_left -= size;
    return 1;
}

static int take16(uint16_t *out) {
    uint32_t v;
    if (!take(&v, 2))
        return 0;
    *out = (uint16_t)v;
    return 1;
}

static int refuse(int err) {
    errno = err;
    return -1;
}

static const int refusals[] = {ENODEV, EINVAL, EOPNOTSUPP, EIO, EPERM, EBUSY, ENOSYS, EFAULT};

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    struct ifreq *ifr = va_arg(ap, struct ifreq *);
    va_end(ap);
    (void)fd;
    ++requests;
    uint32_t verdict;
    if (!take(&verdict, 1))
        return refuse(ENODEV);
    if (verdict & 1)
        return refuse(refusals[(verdict >> 1) % (sizeof refusals / sizeof refusals[0])]);
    struct mii_ioctl_data *mii = (struct mii_ioctl_data *)&ifr->ifr_ifru;
    uint32_t value;
    switch (request) {
    case SIOCGIFINDEX:
        ifr->ifr_ifindex = 2;
        return 0;
    case SIOCGMIIPHY:
        return take16(&mii->phy_id) ? 0 : refuse(ENODEV);
    case SIOCGMIIREG:
        return take16(&mii->val_out) ? 0 : refuse(ENODEV);
    case SIOCSMIIREG:
    case SIOCVPORTENABLE:
    case SIOCVPORTDISABLE:
        return 0;
    case SIOCVPORTQUERY:
    case SIOCGQUERYNUMPORTS:
        if (!take(&value, sizeof value))
            return refuse(ENODEV);
        memcpy(ifr->ifr_data, &value, sizeof value);
        return 0;
    case SIOCDRVCTLOP:
        /* Only the result field of the driver control record. */
        if (!take(&value, sizeof value))
            return refuse(ENODEV);
        memcpy(ifr->ifr_data + offsetof(struct drvctl_request, result), &value, sizeof value);
        return 0;
    default:
        return refuse(ENOTTY);
    }
}

unsigned int sleep(unsigned int seconds) {
    (void)seconds;
    return 0;
}
