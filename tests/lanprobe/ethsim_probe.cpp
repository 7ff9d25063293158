// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Sends the Ethernet driver requests lanprobe never makes (ethsim_probe.h), one per argument, on
// one socket, and prints one line for each; run with the driver's preloaded double.
//
//   ethsim_probe 'eth1 read 0x10 32' 'eth1 drvctl 1 3 ro' ...
#include <sys/socket.h>

#include "ethsim_probe.h"

int main(int argc, char **argv) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        perror("ethsim_probe: socket");
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        printf("%s\n", ethsim_probe::request(s, argv[i]).c_str());
    close(s);
    return 0;
}
