// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// A bus entity for the relay tests, in a process of its own:
//   radiowatch_sink EID
// prints "joined EID pid PID" once on the bus, then every message it receives whole (header and
// all dataLength bytes, as the bus delivered them) as one line of hex digits. Lines are flushed as
// they are written. Ends with status 1 when the bus goes away.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "zav_msg.h"
#include "zav_util.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: radiowatch_sink EID\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto eid = static_cast<ZavEntityId>(std::strtoul(argv[1], nullptr, 0));
    void *h = nullptr;
    ZavRet ret = zavMsg_init(eid, &h);
    if (ret != ZAVRET_SUCCESS) {
        std::printf("join failed ret=%d\n", int(ret));
        return 1;
    }
    std::printf("joined %u pid %d\n", unsigned(eid), int(getpid()));
    for (;;) {
        ZavMsgHeader *m = nullptr;
        ret = zavMsg_receive(h, &m);
        if (ret != ZAVRET_SUCCESS) {
            std::printf("receive failed ret=%d\n", int(ret));
            return 1;
        }
        const auto *bytes = reinterpret_cast<const unsigned char *>(m);
        for (size_t i = 0; i < sizeof *m + m->dataLength; ++i)
            std::printf("%02x", bytes[i]);
        std::printf("\n");
        zavMem_free(m);
    }
}
