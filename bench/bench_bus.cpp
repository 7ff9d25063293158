// Load for the management bus and the programs on it, with wall-clock figures:
//   bench_bus sink EID FILE
//       joins as EID and receives for ever; each message from EID_WEB_UI of type
//       ZAV_MSG_WLAN_READ_WPS_NVRAM (the senders' end mark) appends "sentinel after N messages"
//       to FILE, N counted since the start. Prints "joined EID" once on the bus.
//   bench_bus send unmatched|matched N FILE MARK [TIMEOUT_S]
//       sends N messages to EID_RADIOKEEP as fast as the bus takes them, then the end mark, and
//       waits until FILE holds one more line with MARK than before. unmatched: the relay's event
//       (ZAV_MSG_WLAN_CHANGED from EID_RADIOWATCH, "Assoc:1"), which no dispatch row takes;
//       matched: ZAV_MSG_WLAN_READ_ASSOC_DEV from EID_WEB_UI, "Assoc:1".
//   bench_bus rtt PEERS ITER REPS
//       PEERS other entities joined (one process holding them), then REPS times ITER
//       ZAV_MSG_GET_MDM_SHMID requests to EID_SUPERVISOR (after ITER not counted); the median
//       time of one round trip.
//   bench_bus forward PORT
//       the baseline event forwarder: one bus connection joined once as EID_RADIOWATCH, each
//       driver event datagram on 127.0.0.1:PORT sent on it as the relay would send it.
//   bench_bus relay PORT WINDOW N REPS STALL_MS
//       a counter joined as EID_RADIOKEEP, and REPS times N driver event datagrams sent to
//       127.0.0.1:PORT with at most WINDOW of them not yet arrived as messages (after one such
//       repetition not counted): events per second from the first datagram to the last message,
//       and any loss (no progress for STALL_MS).
//   bench_bus burst N QUIET_MS COMMAND [ARG...]
//       a counter joined as EID_RADIOKEEP; COMMAND (the event sender, which prints
//       "... sent COUNT datagram...") is run once; the messages that arrive until none has come
//       for QUIET_MS are counted against the COUNT it sent.
// Lines are flushed as they are written. Status: 0 done, 1 failure, 2 usage.
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_clock.h"
#include "zav_msg.h"
#include "zav_util.h"

namespace {

constexpr uint32_t kDataLen = 32;
constexpr uint16_t kEventMarker = 1;
constexpr size_t kMarkerAt = 22;
constexpr size_t kDigitAt = 56;
constexpr size_t kDatagramLen = 64;  // the length the driver-side sender uses
constexpr int kMaxReps = 1000;
constexpr uint32_t kPeerBase = 2000;  // ids of the idle peers

// A message of the header and 32 data bytes, as the relay builds it.
struct alignas(8) Message {
    ZavMsgHeader h;
    char data[kDataLen];
};
static_assert(offsetof(Message, data) == sizeof(ZavMsgHeader));

Message make(uint32_t type, uint32_t src, uint32_t dst, uint16_t flags, const char *text) {
    Message m;
    std::memset(&m, 0, sizeof m);
    m.h.type = static_cast<ZavMsgType>(type);
    m.h.src = static_cast<ZavEntityId>(src);
    m.h.dst = static_cast<ZavEntityId>(dst);
    m.h.flags.all = flags;
    if (text) {
        m.h.dataLength = kDataLen;
        std::snprintf(m.data, sizeof m.data, "%s", text);
    }
    return m;
}

bool is_end_mark(const ZavMsgHeader *m) {
    return m->type == ZAV_MSG_WLAN_READ_WPS_NVRAM && m->src == EID_WEB_UI;
}

bool is_relay_event(const ZavMsgHeader *m) {
    return m->type == ZAV_MSG_WLAN_CHANGED && m->src == EID_RADIOWATCH && m->dataLength == kDataLen &&
           std::strncmp(reinterpret_cast<const char *>(m + 1), "Assoc:", 6) == 0;
}

void *join(uint32_t eid) {
    void *h = nullptr;
    const ZavRet ret = zavMsg_init(static_cast<ZavEntityId>(eid), &h);
    if (ret != ZAVRET_SUCCESS) {
        std::printf("bench_bus: could not join as %u, ret=%d\n", unsigned(eid), int(ret));
        std::exit(1);
    }
    return h;
}

// Sends until the bus takes the message: a full queue at the receiver is waited out.
bool send_taken(void *h, const Message &m, long *refused) {
    for (;;) {
        const ZavRet ret = zavMsg_send(h, &m.h);
        if (ret == ZAVRET_SUCCESS)
            return true;
        if (ret != ZAVRET_RESOURCE_EXCEEDED) {
            std::printf("bench_bus: send to %u failed, ret=%d\n", unsigned(m.h.dst), int(ret));
            return false;
        }
        ++*refused;
        bench::sleep_us(50);
    }
}

// Lines of FILE that hold mark; 0 for a missing file.
long count_marks(const char *file, const char *mark) {
    FILE *f = std::fopen(file, "r");
    if (!f)
        return 0;
    long n = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, f))
        n += std::strstr(line, mark) != nullptr;
    std::fclose(f);
    return n;
}

int do_sink(uint32_t eid, const char *file) {
    void *h = join(eid);
    std::printf("joined %u\n", unsigned(eid));
    long count = 0;
    for (;;) {
        ZavMsgHeader *m = nullptr;
        if (zavMsg_receive(h, &m) != ZAVRET_SUCCESS) {
            std::printf("bench_bus: receive failed\n");
            return 1;
        }
        const bool end = is_end_mark(m);
        zavMem_free(m);
        if (!end) {
            ++count;
            continue;
        }
        FILE *f = std::fopen(file, "a");
        if (!f || std::fprintf(f, "sentinel after %ld messages\n", count) < 0 || std::fclose(f) != 0) {
            std::printf("bench_bus: cannot write %s\n", file);
            return 1;
        }
    }
}

int do_send(bool matched, long n, const char *file, const char *mark, long timeoutS) {
    const uint32_t src = matched ? EID_WEB_UI : EID_RADIOWATCH;
    void *h = join(src);
    void *endHandle = matched ? h : join(EID_WEB_UI);
    const Message m = matched ? make(ZAV_MSG_WLAN_READ_ASSOC_DEV, src, EID_RADIOKEEP, 0, "Assoc:1")
                              : make(ZAV_MSG_WLAN_CHANGED, src, EID_RADIOKEEP, ZAV_MSG_FLAG_EVENT, "Assoc:1");
    const Message end = make(ZAV_MSG_WLAN_READ_WPS_NVRAM, EID_WEB_UI, EID_RADIOKEEP, 0, nullptr);
    const long before = count_marks(file, mark);
    long refused = 0;
    const int64_t t0 = bench::now_ns();
    for (long i = 0; i < n; ++i)
        if (!send_taken(h, m, &refused))
            return 1;
    const int64_t tSent = bench::now_ns();
    if (!send_taken(endHandle, end, &refused))
        return 1;
    // The receiver takes its messages in order: the end mark's trace comes after all the others.
    const int64_t deadline = tSent + timeoutS * 1000000000LL;
    while (count_marks(file, mark) <= before) {
        if (bench::now_ns() > deadline) {
            std::printf("bench_bus: no \"%s\" in %s within %ld s\n", mark, file, timeoutS);
            return 1;
        }
        bench::sleep_us(1000);
    }
    const int64_t t1 = bench::now_ns();
    std::printf("sent %ld %s messages in %.1f ms (%ld refused while the queue was full and sent again); "
                "consumed after %.1f ms: %.0f messages/s\n",
                n, matched ? "matched" : "unmatched", double(tSent - t0) / 1e6, refused, double(t1 - t0) / 1e6,
                double(n) / (double(t1 - t0) / 1e9));
    if (endHandle != h)
        zavMsg_cleanup(&endHandle);
    zavMsg_cleanup(&h);
    return 0;
}

int do_rtt(int peers, long iter, int reps) {
    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(ready[0]);
        // The handles stay joined until the process is ended.
        for (int i = 0; i < peers; ++i)
            join(kPeerBase + uint32_t(i));
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        std::printf("bench_bus: the peers did not join\n");
        return 1;
    }
    void *h = join(kPeerBase - 1);
    Message req = make(ZAV_MSG_GET_MDM_SHMID, kPeerBase - 1, EID_SUPERVISOR, ZAV_MSG_FLAG_REQUEST, nullptr);
    static double us[kMaxReps];
    int status = 0;
    // One pass more than asked, the first not counted: under emulation it translates the code.
    for (int r = -1; r < reps && status == 0; ++r) {
        const int64_t t0 = bench::now_ns();
        for (long i = 0; i < iter; ++i) {
            uint32_t word = 0;
            req.h.sequenceNumber = uint16_t(i);
            const ZavRet ret = zavMsg_request(h, &req.h, &word);
            if (ret != ZAVRET_SUCCESS) {
                std::printf("bench_bus: request failed, ret=%d\n", int(ret));
                status = 1;
                break;
            }
        }
        if (r >= 0)
            us[r] = double(bench::now_ns() - t0) / 1000.0 / double(iter);
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    zavMsg_cleanup(&h);
    if (status != 0)
        return status;
    const double med = bench::median(us, reps);
    std::printf("round trip with %d other peers: median %.2f us (min %.2f us) over %d x %ld requests\n", peers, med,
                us[0], reps, iter);
    return 0;
}

int udp_socket() {
    const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (fd < 0)
        std::printf("bench_bus: socket: %s\n", std::strerror(errno));
    return fd;
}

sockaddr_in loopback(int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int do_forward(int port) {
    const int fd = udp_socket();
    const sockaddr_in a = loopback(port);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        std::printf("bench_bus: bind 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    void *h = join(EID_RADIOWATCH);
    std::printf("forwarding 127.0.0.1:%d\n", port);
    static unsigned char buf[4096];
    Message m = make(ZAV_MSG_WLAN_CHANGED, EID_RADIOWATCH, EID_RADIOKEEP, ZAV_MSG_FLAG_EVENT, "");
    for (;;) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0)
            continue;
        if (((buf[kMarkerAt] << 8) | buf[kMarkerAt + 1]) != kEventMarker)
            continue;
        std::snprintf(m.data, sizeof m.data, "Assoc:%d", int(static_cast<signed char>(buf[kDigitAt])) - '0' + 1);
        const ZavRet ret = zavMsg_send(h, &m.h);
        if (ret != ZAVRET_SUCCESS)
            std::printf("bench_bus: forward failed, ret=%d\n", int(ret));
    }
}

// What the counter child and the parent share.
struct Shared {
    uint32_t events;  // relay events received
    uint32_t others;  // anything else received
};

// Forks the counter joined as EID_RADIOKEEP; returns once it is on the bus.
pid_t start_counter(Shared **shared) {
    void *mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED)
        return -1;
    *shared = static_cast<Shared *>(mem);
    std::memset(mem, 0, sizeof(Shared));
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(ready[1]);
        char c;
        if (child < 0 || read(ready[0], &c, 1) != 1)
            return -1;
        close(ready[0]);
        return child;
    }
    close(ready[0]);
    void *h = join(EID_RADIOKEEP);
    if (write(ready[1], "r", 1) != 1)
        _exit(1);
    Shared *s = *shared;
    for (;;) {
        ZavMsgHeader *m = nullptr;
        if (zavMsg_receive(h, &m) != ZAVRET_SUCCESS)
            _exit(1);
        __atomic_add_fetch(is_relay_event(m) ? &s->events : &s->others, 1, __ATOMIC_RELEASE);
        zavMem_free(m);
    }
}

uint32_t load(const uint32_t *v) { return __atomic_load_n(v, __ATOMIC_ACQUIRE); }

void stop_counter(pid_t child) {
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

int do_relay(int port, long window, long n, int reps, long stallMs) {
    Shared *s = nullptr;
    const pid_t child = start_counter(&s);
    const int fd = udp_socket();
    if (child < 0 || fd < 0)
        return 1;
    const sockaddr_in to = loopback(port);
    unsigned char dgram[kDatagramLen];
    std::memset(dgram, 0xEE, sizeof dgram);
    dgram[kMarkerAt] = 0;
    dgram[kMarkerAt + 1] = kEventMarker;
    dgram[kDigitAt] = '0';
    static double rates[kMaxReps];
    long lostAll = 0;
    // One repetition more than asked, the first not counted (it warms up the path).
    for (int r = -1; r < reps; ++r) {
        const uint32_t base = load(&s->events);
        long sent = 0, got = 0, seen = 0;
        const int64_t t0 = bench::now_ns();
        int64_t progress = t0;
        for (;;) {
            got = long(load(&s->events) - base);
            if (got >= n)
                break;
            if (sent < n && sent - got < window) {
                if (sendto(fd, dgram, sizeof dgram, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) !=
                    ssize_t(sizeof dgram)) {
                    std::printf("bench_bus: sendto: %s\n", std::strerror(errno));
                    stop_counter(child);
                    return 1;
                }
                ++sent;
                continue;
            }
            const int64_t now = bench::now_ns();
            if (got != seen) {
                seen = got;
                progress = now;
            } else if (now - progress > stallMs * 1000000LL) {
                break;
            }
            bench::sleep_us(20);
        }
        const int64_t t1 = got >= n ? bench::now_ns() : progress;
        if (sent != got)
            std::printf("  %s %d: %ld of %ld events arrived\n", r < 0 ? "warm-up" : "repetition", r + 1, got, sent);
        if (r < 0)
            continue;
        rates[r] = double(got) / (double(t1 - t0) / 1e9);
        lostAll += sent - got;
    }
    stop_counter(child);
    const double med = bench::median(rates, reps);
    std::printf("events/s: median %.0f (min %.0f, max %.0f) over %d x %ld events, window %ld; lost %ld; "
                "other messages %u\n",
                med, rates[0], rates[reps - 1], reps, n, window, lostAll, unsigned(load(&s->others)));
    return 0;
}

int do_burst(long n, long quietMs, char **cmd) {
    Shared *s = nullptr;
    const pid_t child = start_counter(&s);
    if (child < 0)
        return 1;
    int out[2];
    if (pipe(out) != 0)
        return 1;
    const pid_t sender = fork();
    if (sender == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(cmd[0], cmd);
        _exit(127);
    }
    close(out[1]);
    char text[512] = {};
    size_t used = 0;
    for (ssize_t got; used < sizeof text - 1 && (got = read(out[0], text + used, sizeof text - 1 - used)) > 0;)
        used += size_t(got);
    close(out[0]);
    int status = 0;
    waitpid(sender, &status, 0);
    const char *at = std::strstr(text, " sent ");
    const long sent = at ? std::atol(at + 6) : -1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sent != n) {
        std::printf("bench_bus: the sender did not send %ld datagrams: %s\n", n, text);
        stop_counter(child);
        return 1;
    }
    uint32_t seen = load(&s->events);
    int64_t progress = bench::now_ns();
    while (bench::now_ns() - progress < quietMs * 1000000LL) {
        bench::sleep_us(1000);
        const uint32_t now = load(&s->events);
        if (now != seen) {
            seen = now;
            progress = bench::now_ns();
        }
    }
    stop_counter(child);
    std::printf("burst: %ld datagrams sent, %u messages arrived, %ld lost (%.1f %%); other messages %u\n", sent,
                unsigned(seen), sent - long(seen), 100.0 * double(sent - long(seen)) / double(sent),
                unsigned(load(&s->others)));
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_bus sink EID FILE\n"
                 "       bench_bus send unmatched|matched N FILE MARK [TIMEOUT_S]\n"
                 "       bench_bus rtt PEERS ITER REPS\n"
                 "       bench_bus forward PORT\n"
                 "       bench_bus relay PORT WINDOW N REPS STALL_MS\n"
                 "       bench_bus burst N QUIET_MS COMMAND [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return usage();
    const char *verb = argv[1];
    auto num = [&](int i) { return std::atol(argv[i]); };
    if (std::strcmp(verb, "sink") == 0 && argc == 4)
        return do_sink(uint32_t(num(2)), argv[3]);
    if (std::strcmp(verb, "send") == 0 && (argc == 6 || argc == 7) &&
        (std::strcmp(argv[2], "matched") == 0 || std::strcmp(argv[2], "unmatched") == 0) && num(3) > 0)
        return do_send(std::strcmp(argv[2], "matched") == 0, num(3), argv[4], argv[5], argc == 7 ? num(6) : 600);
    if (std::strcmp(verb, "rtt") == 0 && argc == 5 && num(2) >= 0 && num(2) <= 127 && num(3) > 0 && num(4) > 0 &&
        num(4) <= kMaxReps)
        return do_rtt(int(num(2)), num(3), int(num(4)));
    if (std::strcmp(verb, "forward") == 0 && argc == 3 && num(2) > 0 && num(2) < 65536)
        return do_forward(int(num(2)));
    if (std::strcmp(verb, "relay") == 0 && argc == 7 && num(2) > 0 && num(2) < 65536 && num(3) > 0 && num(4) > 0 &&
        num(5) > 0 && num(5) <= kMaxReps && num(6) > 0)
        return do_relay(int(num(2)), num(3), num(4), int(num(5)), num(6));
    if (std::strcmp(verb, "burst") == 0 && argc >= 5 && num(2) > 0 && num(3) > 0)
        return do_burst(num(2), num(3), argv + 4);
    return usage();
}
