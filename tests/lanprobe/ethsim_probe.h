/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// One request to the Ethernet driver as the tests' probe sends it, whichever double answers it:
// the preloaded libethsim.so (ethsim_probe.cpp) or the kernel module (tests/kmod). The words:
//
//   IFNAME read PHY REG           SIOCGMIIREG
//   IFNAME write PHY REG VALUE    SIOCSMIIREG
//   IFNAME ports buf|ro|null      SIOCGQUERYNUMPORTS into a word: writable, on a read-only page,
//                                 or a null pointer
//   IFNAME drvctl OP VALUE buf|ro|null   SIOCDRVCTLOP with its control record
//
// Its line: "rc=RC OUTCOME" and, for an answered request, what it answered ("val=0x0000",
// "val=4", "result=3").
#include "eth_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ethsim_probe {

struct DrvCtl {
    int32_t op, value, result, reserved;
};

inline std::string errno_name(int err) {
    switch (err) {
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case EPERM: return "EPERM";
    case EIO: return "EIO";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return strerror(err);
    }
}

// A record where the words say: the buffer given, a copy on a read-only page, or nothing.
inline void *place(void *buf, size_t size, const std::string &where, void **page) {
    *page = nullptr;
    if (where == "null")
        return nullptr;
    if (where != "ro")
        return buf;
    const long page_size = sysconf(_SC_PAGESIZE);
    void *p = mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    memcpy(p, buf, size);
    mprotect(p, static_cast<size_t>(page_size), PROT_READ);
    *page = p;
    return p;
}

// Sends the request on the socket s; returns the probe's line.
inline std::string request(int s, const std::string &words) {
    std::istringstream in(words);
    std::string ifname, kind;
    in >> ifname >> kind;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname.c_str());
    void *page = nullptr;
    unsigned long cmd = 0;
    int32_t word = -1;
    DrvCtl ctl{};
    std::string answered;
    if (kind == "read" || kind == "write") {
        std::string phy, reg, value;
        in >> phy >> reg >> value;
        auto *mii = reinterpret_cast<mii_ioctl_data *>(&ifr.ifr_ifru);
        mii->phy_id = static_cast<uint16_t>(strtoul(phy.c_str(), nullptr, 0));
        mii->reg_num = static_cast<uint16_t>(strtoul(reg.c_str(), nullptr, 0));
        mii->val_in = static_cast<uint16_t>(strtoul(value.c_str(), nullptr, 0));
        cmd = kind == "read" ? SIOCGMIIREG : SIOCSMIIREG;
    } else if (kind == "ports") {
        std::string where;
        in >> where;
        ifr.ifr_data = static_cast<char *>(place(&word, sizeof word, where, &page));
        cmd = SIOCGQUERYNUMPORTS;
    } else if (kind == "drvctl") {
        std::string op, value, where;
        in >> op >> value >> where;
        ctl.op = static_cast<int32_t>(strtol(op.c_str(), nullptr, 0));
        ctl.value = static_cast<int32_t>(strtol(value.c_str(), nullptr, 0));
        ctl.result = -1;
        ifr.ifr_data = static_cast<char *>(place(&ctl, sizeof ctl, where, &page));
        cmd = SIOCDRVCTLOP;
    } else {
        return "unknown request " + words;
    }
    const int rc = ioctl(s, cmd, &ifr);
    const int err = errno;
    if (rc == 0 && cmd == SIOCGMIIREG) {
        char v[16];
        snprintf(v, sizeof v, " val=0x%04x", reinterpret_cast<mii_ioctl_data *>(&ifr.ifr_ifru)->val_out);
        answered = v;
    } else if (rc == 0 && kind == "ports") {
        answered = " val=" + std::to_string(page ? *reinterpret_cast<int32_t *>(page) : word);
    } else if (rc == 0 && kind == "drvctl") {
        answered = " result=" + std::to_string(page ? reinterpret_cast<DrvCtl *>(page)->result : ctl.result);
    }
    if (page)
        munmap(page, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    return "rc=" + std::to_string(rc) + " " + (rc == 0 ? "ok" : errno_name(err)) + answered;
}

}  // namespace ethsim_probe
