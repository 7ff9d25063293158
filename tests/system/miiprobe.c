// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* The system test's own look at an Ethernet driver's MII answers, with nothing of the gateway's
 * code in between:
 *
 *   miiprobe IFACE phy            "phy 0xNN" (SIOCGMIIPHY), or "errno N"
 *   miiprobe IFACE reg N          "0xVVVV" (SIOCGMIIPHY, then SIOCGMIIREG of register N), or "errno N"
 *   miiprobe IFACE private N      "ok", or "errno N": the driver's private request SIOCDEVPRIVATE + N
 *                                 with ifr_data pointing at a zeroed 64-byte buffer
 *
 * Exit status 0 when the request was answered, 1 when it failed, 2 on a usage error. */
#include <errno.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

static int failed(int sock) {
    printf("errno %d\n", errno);
    close(sock);
    return 1;
}

int main(int argc, char **argv) {
    if (argc < 3 || strlen(argv[1]) >= IFNAMSIZ) {
        fputs("usage: miiprobe IFACE phy | reg N | private N\n", stderr);
        return 2;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    memcpy(ifr.ifr_name, argv[1], strlen(argv[1]) + 1);
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        perror("socket");
        return 1;
    }
    struct mii_ioctl_data *mii = (struct mii_ioctl_data *)&ifr.ifr_ifru;
    if (strcmp(argv[2], "phy") == 0 && argc == 3) {
        if (ioctl(sock, SIOCGMIIPHY, &ifr) < 0)
            return failed(sock);
        printf("phy 0x%02x\n", mii->phy_id);
    } else if (strcmp(argv[2], "reg") == 0 && argc == 4) {
        if (ioctl(sock, SIOCGMIIPHY, &ifr) < 0)
            return failed(sock);
        mii->reg_num = (unsigned short)atoi(argv[3]);
        if (ioctl(sock, SIOCGMIIREG, &ifr) < 0)
            return failed(sock);
        printf("0x%04x\n", mii->val_out);
    } else if (strcmp(argv[2], "private") == 0 && argc == 4) {
        static char buffer[64];
        ifr.ifr_data = buffer;
        if (ioctl(sock, SIOCDEVPRIVATE + atoi(argv[3]), &ifr) < 0)
            return failed(sock);
        puts("ok");
    } else {
        fputs("usage: miiprobe IFACE phy | reg N | private N\n", stderr);
        close(sock);
        return 2;
    }
    close(sock);
    return 0;
}
