// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// A bus entity for the tests, one process of its own:
//   zavmsg_peer recv EID [COUNT]        prints each message it receives, one line each
//   zavmsg_peer answer EID VALUE [decoy|N] replies VALUE to every request; with decoy, first sends
//                                        the requester a non-reply of the same type and a reply
//                                        of another type
//                                        (with a number N: first N non-replies, words 0..N-1)
//   zavmsg_peer flood EID DST [LENGTH]  sends "n=0", "n=1", ... to DST without pause, for ever, in
//                                        LENGTH data bytes (default 32)
//   zavmsg_peer request EID DST TYPE    once a first message has come, sends DST a request of TYPE
//                                        and prints "request ret=R grew=K": the result, and by how
//                                        many KiB the resident memory grew while the call waited
//   zavmsg_peer silent EID              joins and never reads
// Every mode prints "joined EID pid PID" once it is on the bus. Lines are flushed as they are written.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "bus_wire.h"
#include "zav_msg.h"
#include "zav_util.h"

namespace {

void *join(const char *eidText) {
    const auto eid = static_cast<ZavEntityId>(std::strtoul(eidText, nullptr, 0));
    void *h = nullptr;
    const ZavRet ret = zavMsg_init(eid, &h);
    if (ret != ZAVRET_SUCCESS) {
        std::printf("join failed ret=%d\n", int(ret));
        std::exit(1);
    }
    std::printf("joined %u pid %d\n", unsigned(zavMsg_getHandleEid(h)), int(getpid()));
    return h;
}

void print_message(const ZavMsgHeader *m) {
    const zavbus::Wire f = zavbus::wire_of(m);
    const auto *data = reinterpret_cast<const char *>(m + 1);
    // The library promises a NUL behind the data, so the text ends inside the allocation.
    std::printf("type=0x%08x src=%u dst=%u flags=0x%04x seq=%u next=%u word=%u len=%u text=%s end=%d\n",
                unsigned(f.type), unsigned(f.src), unsigned(f.dst), unsigned(f.flags), unsigned(f.seq),
                unsigned(f.next), unsigned(f.word), unsigned(f.len), f.len ? data : "", int(data[f.len]));
}

int do_recv(int argc, char **argv) {
    void *h = join(argv[2]);
    const long count = argc > 3 ? std::strtol(argv[3], nullptr, 0) : -1;
    for (long got = 0; count < 0 || got < count;) {
        ZavMsgHeader *m = nullptr;
        const ZavRet ret = zavMsg_receive(h, &m);
        if (ret != ZAVRET_SUCCESS) {
            std::printf("receive failed ret=%d\n", int(ret));
            continue;
        }
        print_message(m);
        zavMem_free(m);
        ++got;
    }
    zavMsg_cleanup(&h);
    return 0;
}

ZavRet send_plain(void *h, uint32_t type, uint32_t dst, uint16_t flags, uint32_t word) {
    zavbus::Wire f{.type = type,
                   .src = uint32_t(zavMsg_getHandleEid(h)),
                   .dst = dst,
                   .flags = flags,
                   .word = word};
    ZavMsgHeader m;
    std::memcpy(&m, &f, sizeof m);
    return zavMsg_send(h, &m);
}

int do_answer(int argc, char **argv) {
    void *h = join(argv[2]);
    const auto value = uint32_t(std::strtoul(argv[3], nullptr, 0));
    const bool decoy = argc > 4 && std::strcmp(argv[4], "decoy") == 0;
    const unsigned before = argc > 4 && !decoy ? unsigned(std::strtoul(argv[4], nullptr, 0)) : 0;
    for (;;) {
        ZavMsgHeader *m = nullptr;
        if (zavMsg_receive(h, &m) != ZAVRET_SUCCESS)
            continue;
        const zavbus::Wire f = zavbus::wire_of(m);
        zavMem_free(m);
        if (!(f.flags & ZAV_MSG_FLAG_REQUEST))
            continue;
        for (unsigned i = 0; i < before; ++i)
            send_plain(h, f.type, f.src, 0, i);
        if (decoy) {
            send_plain(h, f.type, f.src, 0, 1111);
            send_plain(h, f.type + 1, f.src, ZAV_MSG_FLAG_RESPONSE, 2222);
        }
        const ZavRet ret = send_plain(h, f.type, f.src, ZAV_MSG_FLAG_RESPONSE, value);
        std::printf("answered %u ret=%d\n", unsigned(f.src), int(ret));
    }
}

int do_flood(int argc, char **argv) {
    void *h = join(argv[2]);
    const auto dst = uint32_t(std::strtoul(argv[3], nullptr, 0));
    const uint32_t length = argc > 4 ? uint32_t(std::strtoul(argv[4], nullptr, 0)) : 32;
    if (length < 32 || length > ZAV_MSG_DATA_MAX)
        return 2;
    alignas(8) static unsigned char buf[sizeof(zavbus::Wire) + ZAV_MSG_DATA_MAX];
    for (unsigned n = 0;;) {
        zavbus::Wire f{.type = ZAV_MSG_WLAN_CHANGED,
                       .src = uint32_t(zavMsg_getHandleEid(h)),
                       .dst = dst,
                       .len = length};
        std::memcpy(buf, &f, sizeof f);
        std::snprintf(reinterpret_cast<char *>(buf + sizeof f), 32, "n=%u", n);
        const ZavRet ret = zavMsg_send(h, static_cast<const ZavMsgHeader *>(static_cast<void *>(buf)));
        if (ret == ZAVRET_SUCCESS)
            ++n;
        else if (ret == ZAVRET_RESOURCE_EXCEEDED)
            usleep(1000);  // the receiver is behind; the same number again
        else
            return 1;
    }
}

// Resident memory of this process in KiB, from the kernel's own account (under the emulator,
// the emulator's process, which holds all of this program's memory).
long resident_kib() {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib;
}

int do_request(char **argv) {
    void *h = join(argv[2]);
    ZavMsgHeader *first = nullptr;
    if (zavMsg_receive(h, &first) != ZAVRET_SUCCESS)
        return 1;
    zavMem_free(first);
    const long before = resident_kib();
    zavbus::Wire f{.type = uint32_t(std::strtoul(argv[4], nullptr, 0)),
                   .src = uint32_t(zavMsg_getHandleEid(h)),
                   .dst = uint32_t(std::strtoul(argv[3], nullptr, 0)),
                   .flags = ZAV_MSG_FLAG_REQUEST};
    ZavMsgHeader m;
    std::memcpy(&m, &f, sizeof m);
    uint32_t word = 0;
    const ZavRet ret = zavMsg_request(h, &m, &word);
    const long after = resident_kib();
    std::printf("request ret=%d grew=%ld\n", int(ret), before < 0 || after < 0 ? -1 : after - before);
    zavMsg_cleanup(&h);
    return 0;
}

int do_silent(char **argv) {
    join(argv[2]);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 3 && std::strcmp(argv[1], "recv") == 0)
        return do_recv(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "answer") == 0)
        return do_answer(argc, argv);
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "flood") == 0)
        return do_flood(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "request") == 0)
        return do_request(argv);
    if (argc == 3 && std::strcmp(argv[1], "silent") == 0)
        return do_silent(argv);
    std::fprintf(stderr, "usage: zavmsg_peer recv|answer|flood|request|silent EID ...\n");
    return 2;
}
