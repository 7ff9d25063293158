// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Load for the management bus and the programs on it, with wall-clock figures:
//   bench_bus sink EID FILE
//       joins as EID and receives for ever; each message from EID_WEB_UI of type
//       ZAV_MSG_WLAN_READ_WPS_NVRAM (the senders' end mark) appends "sentinel after N messages"
//       to FILE, N counted since the start. Prints "joined EID" once on the bus.
//   bench_bus send unmatched|matched N FILE MARK [TIMEOUT_S]
//       sends N messages to EID_RADIOKEEP on a connection of its own, up to 32 ahead of the bus's
//       answers (a refusal for a full queue is sent again), then the end mark, and waits until
//       FILE holds one more line with MARK than before. unmatched: the relay's event
//       (ZAV_MSG_WLAN_CHANGED from EID_RADIOWATCH, "Assoc:1"), which no dispatch row takes;
//       matched: ZAV_MSG_WLAN_READ_ASSOC_DEV from EID_WEB_UI, "Assoc:1".
//   bench_bus rtt ROUNDS BATCH CASE...
//       round trips on several buses side by side; a CASE is zav:RUNDIR:PEERS (a bus daemon's run
//       folder; ZAV_MSG_GET_MDM_SHMID requests to EID_SUPERVISOR) or dbus:SOCKET:PEERS
//       (dbus-daemon; its own method org.freedesktop.DBus.GetId), with PEERS other connections
//       joined on that bus by a process of their own. ROUNDS times, every case runs BATCH round
//       trips in turn (after two rounds not counted); one line per case, in the given order:
//         case=I median_us=M min_us=A max_us=B peers=P rounds=R batch=N
//       the time of one round trip in a batch, over the rounds.
//   bench_bus forward PORT
//       the baseline event forwarder: one bus connection joined once as EID_RADIOWATCH, each
//       driver event datagram on 127.0.0.1:PORT sent on it as the relay would send it.
//   bench_bus relay PORT WINDOW N REPS STALL_MS
//       a counter joined as EID_RADIOKEEP, and REPS times N driver event datagrams sent to
//       127.0.0.1:PORT with at most WINDOW of them not yet arrived as messages (after one such
//       repetition not counted): events per second from the first datagram to the last message,
//       and any loss (no progress for STALL_MS).
//   bench_bus burst N QUIET_MS PORT COMMAND [ARG...]
//       a counter joined as EID_RADIOKEEP; COMMAND (the event sender, which prints
//       "... sent COUNT datagram...") is run once; the messages that arrive until none has come
//       for QUIET_MS are counted against the COUNT it sent, and the drops of the UDP socket on PORT
//       (this network namespace's /proc/net/udp) over the burst beside them; with what the kernel
//       charges for one 64-byte datagram and a socket's default receive buffer, measured here:
//         burst sent=N arrived=M lost=L drops=D others=O charge=C rcvbuf=R len=64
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
#include "bench_dbus.h"
#include "bus_wire.h"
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

// The daemon's answer to the last frame sent on a connection of the bench's own.
bool read_ack(int fd, ZavRet &ret) {
    static unsigned char buf[zavbus::kFrameBuffer];
    for (;;) {
        bool truncated = false;
        const ssize_t n = zavbus::recv_frame(fd, buf, sizeof buf, truncated);
        if (n <= 0)
            return false;
        if (size_t(n) < zavbus::kHeaderSize)
            continue;
        const zavbus::Wire w = zavbus::wire_of(buf);
        if (w.src == zavbus::kBusEid && w.type == zavbus::kAck) {
            ret = static_cast<ZavRet>(w.word);
            return true;
        }
    }
}

// A connection joined as eid, on which frames go out without waiting for each one's answer.
bool raw_join(UniqueFd &fd, uint32_t eid) {
    ZavRet ret = zavbus::bus_connect(fd);
    if (ret == ZAVRET_SUCCESS && zavbus::send_control(fd.get(), zavbus::kJoin, eid, zavbus::kBusEid, 0) < 0)
        ret = ZAVRET_DISCONNECTED;
    if (ret == ZAVRET_SUCCESS && !read_ack(fd.get(), ret))
        ret = ZAVRET_DISCONNECTED;
    if (ret != ZAVRET_SUCCESS)
        std::printf("bench_bus: could not join as %u, ret=%d\n", unsigned(eid), int(ret));
    return ret == ZAVRET_SUCCESS;
}

// Sends m until the bus has taken it n times, with up to kWindow frames whose answers are still
// to come: the receiver's queue stays full, and it is never idle for want of a sender. A frame
// refused for a full queue is sent again after a pause.
constexpr long kWindow = 32;

bool send_pipelined(int fd, const Message &m, long n, long *refused) {
    const size_t size = sizeof(ZavMsgHeader) + m.h.dataLength;
    long taken = 0, inFlight = 0;
    while (taken < n) {
        for (; inFlight < kWindow && taken + inFlight < n; ++inFlight)
            if (zavbus::send_frame(fd, &m, size) != ssize_t(size)) {
                std::printf("bench_bus: send: %s\n", std::strerror(errno));
                return false;
            }
        ZavRet ret = ZAVRET_SUCCESS;
        if (!read_ack(fd, ret)) {
            std::printf("bench_bus: the bus closed the sender's connection\n");
            return false;
        }
        --inFlight;
        if (ret == ZAVRET_SUCCESS) {
            ++taken;
        } else if (ret == ZAVRET_RESOURCE_EXCEEDED) {
            ++*refused;
            bench::sleep_us(20);
        } else {
            std::printf("bench_bus: send to %u failed, ret=%d\n", unsigned(m.h.dst), int(ret));
            return false;
        }
    }
    return true;
}

int do_send(bool matched, long n, const char *file, const char *mark, long timeoutS) {
    const uint32_t src = matched ? EID_WEB_UI : EID_RADIOWATCH;
    UniqueFd fd, endFd;
    if (!raw_join(fd, src) || (!matched && !raw_join(endFd, EID_WEB_UI)))
        return 1;
    const Message m = matched ? make(ZAV_MSG_WLAN_READ_ASSOC_DEV, src, EID_RADIOKEEP, 0, "Assoc:1")
                              : make(ZAV_MSG_WLAN_CHANGED, src, EID_RADIOKEEP, ZAV_MSG_FLAG_EVENT, "Assoc:1");
    const Message end = make(ZAV_MSG_WLAN_READ_WPS_NVRAM, EID_WEB_UI, EID_RADIOKEEP, 0, nullptr);
    const long before = count_marks(file, mark);
    long refused = 0;
    const int64_t t0 = bench::now_ns();
    if (!send_pipelined(fd.get(), m, n, &refused))
        return 1;
    const int64_t tSent = bench::now_ns();
    if (!send_pipelined(matched ? fd.get() : endFd.get(), end, 1, &refused))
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
    return 0;
}

// A round-trip case: a bus, the peers joined on it beside the measuring client, and that
// client's connection. zav: RUNDIR is the bus daemon's run folder, the request is
// ZAV_MSG_GET_MDM_SHMID to EID_SUPERVISOR; dbus: SOCKET is dbus-daemon's, the call is GetId.
struct RttCase {
    bool dbus;
    const char *where;
    int peers;
    pid_t holder;
    void *zav;
    bench_dbus::Conn *conn;
};

constexpr int kMaxCases = 12;
constexpr int kMaxPeers = 127;

bool parse_case(const char *word, RttCase &c) {
    static char text[kMaxCases][256];
    static int used = 0;
    if (used == kMaxCases || std::strlen(word) >= sizeof text[0])
        return false;
    char *s = std::strcpy(text[used++], word);
    char *colon = std::strchr(s, ':');
    char *last = std::strrchr(s, ':');
    if (!colon || last == colon)
        return false;
    *colon = *last = '\0';
    c = RttCase{};
    c.dbus = std::strcmp(s, "dbus") == 0;
    if (!c.dbus && std::strcmp(s, "zav") != 0)
        return false;
    c.where = colon + 1;
    char *end = nullptr;
    const long peers = std::strtol(last + 1, &end, 10);
    if (*end || peers < 0 || peers > kMaxPeers)
        return false;
    c.peers = int(peers);
    return true;
}

// Forks the process that holds the case's other peers, joined until it is ended.
// Each case's entities have ids of their own, so two cases may share a bus.
uint32_t peer_eid(int caseIndex, int peer) { return kPeerBase + uint32_t(caseIndex) * (kMaxPeers + 1) + uint32_t(peer); }

pid_t hold_peers(const RttCase &c, int caseIndex) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child != 0) {
        close(ready[1]);
        char byte;
        const bool ok = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        return ok ? child : -1;
    }
    close(ready[0]);
    static bench_dbus::Conn peers[kMaxPeers];
    if (!c.dbus)
        setenv("ZAV_RUN_DIR", c.where, 1);
    for (int i = 0; i < c.peers; ++i) {
        if (c.dbus && !bench_dbus::open(peers[i], c.where)) {
            std::printf("bench_bus: peer %d could not join the D-Bus at %s\n", i + 1, c.where);
            _exit(1);
        }
        if (!c.dbus)
            join(peer_eid(caseIndex, i + 1));
    }
    if (write(ready[1], "r", 1) != 1)
        _exit(1);
    for (;;)
        pause();
}

// BATCH round trips of one case; the time of one in microseconds, or a negative number.
double rtt_batch(RttCase &c, int caseIndex, long batch, Message &req, bench_dbus::Call &getId) {
    req.h.src = static_cast<ZavEntityId>(peer_eid(caseIndex, 0));
    const int64_t t0 = bench::now_ns();
    for (long i = 0; i < batch; ++i) {
        if (c.dbus) {
            if (!bench_dbus::call(*c.conn, getId, bench_dbus::kIdLength)) {
                std::printf("bench_bus: GetId on %s failed\n", c.where);
                return -1;
            }
            continue;
        }
        uint32_t word = 0;
        req.h.sequenceNumber = uint16_t(i);
        const ZavRet ret = zavMsg_request(c.zav, &req.h, &word);
        if (ret != ZAVRET_SUCCESS) {
            std::printf("bench_bus: request on %s failed, ret=%d\n", c.where, int(ret));
            return -1;
        }
    }
    return double(bench::now_ns() - t0) / 1000.0 / double(batch);
}

int do_rtt(int rounds, long batch, int count, char **words) {
    static RttCase cases[kMaxCases];
    static bench_dbus::Conn conns[kMaxCases];
    static double us[kMaxCases][kMaxReps];
    int status = 0;
    int started = 0;
    for (; started < count; ++started) {
        RttCase &c = cases[started];
        if (!parse_case(words[started], c)) {
            std::printf("bench_bus: not a case: %s\n", words[started]);
            status = 2;
            break;
        }
        c.holder = hold_peers(c, started);
        if (c.holder < 0) {
            std::printf("bench_bus: the peers of %s did not join\n", words[started]);
            status = 1;
            break;
        }
        if (c.dbus) {
            c.conn = &conns[started];
            if (!bench_dbus::open(*c.conn, c.where)) {
                std::printf("bench_bus: cannot join the D-Bus at %s\n", c.where);
                status = 1;
                ++started;
                break;
            }
        } else {
            setenv("ZAV_RUN_DIR", c.where, 1);
            c.zav = join(peer_eid(started, 0));
        }
    }
    Message req = make(ZAV_MSG_GET_MDM_SHMID, 0, EID_SUPERVISOR, ZAV_MSG_FLAG_REQUEST, nullptr);
    bench_dbus::Call getId = bench_dbus::bus_call("GetId");
    // The cases take turns in short batches, each round starting one case further on, so that a
    // slow spell of the machine spreads over all of them. Two rounds first are not counted: under
    // emulation they translate the code.
    for (int r = -2; r < rounds && status == 0; ++r) {
        for (int k = 0; k < count && status == 0; ++k) {
            const int i = (k + (r < 0 ? 0 : r)) % count;
            const double t = rtt_batch(cases[i], i, batch, req, getId);
            if (t < 0)
                status = 1;
            else if (r >= 0)
                us[i][r] = t;
        }
    }
    for (int i = 0; i < started; ++i) {
        if (cases[i].holder > 0) {
            kill(cases[i].holder, SIGTERM);
            waitpid(cases[i].holder, nullptr, 0);
        }
        if (cases[i].zav)
            zavMsg_cleanup(&cases[i].zav);
    }
    if (status != 0)
        return status;
    for (int i = 0; i < count; ++i) {
        const double med = bench::median(us[i], rounds);
        std::printf("case=%d median_us=%.3f min_us=%.3f max_us=%.3f peers=%d rounds=%d batch=%ld\n", i + 1, med,
                    us[i][0], us[i][rounds - 1], cases[i].peers, rounds, batch);
    }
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

// The bytes charged to the receive queue and the drop count of the UDP socket bound to port in
// this network namespace, from /proc/net/udp; false when there is none.
bool udp_port_state(int port, long &queued, long &drops) {
    FILE *f = std::fopen("/proc/net/udp", "r");
    if (!f)
        return false;
    char line[512];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) {
        unsigned localPort = 0;
        unsigned long tx = 0, rx = 0;
        // sl: local rem st tx_queue:rx_queue ... drops; the addresses' byte order is the kernel's
        if (std::sscanf(line, " %*u: %*x:%x %*x:%*x %*x %lx:%lx", &localPort, &tx, &rx) != 3 ||
            int(localPort) != port)
            continue;
        size_t len = std::strlen(line);
        while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == ' '))
            line[--len] = '\0';
        const char *last = std::strrchr(line, ' ');
        queued = long(rx);
        drops = last ? std::atol(last + 1) : 0;
        found = true;
    }
    std::fclose(f);
    return found;
}

// What the kernel charges a receive buffer for one datagram of len bytes, and the receive buffer a
// socket gets by default (as the relay's has): measured on a socket of this process to which a
// few datagrams are sent and left unread.
bool datagram_charge(size_t len, long &charge, long &rcvbuf) {
    constexpr int kProbes = 16;
    UniqueFd probe(udp_socket()), out(udp_socket());
    sockaddr_in at = loopback(0);
    socklen_t atLen = sizeof at;
    int buf = 0;
    socklen_t bufLen = sizeof buf;
    if (!probe || !out || bind(probe.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr *>(&at), &atLen) != 0 ||
        getsockopt(probe.get(), SOL_SOCKET, SO_RCVBUF, &buf, &bufLen) != 0)
        return false;
    unsigned char dgram[kDatagramLen];
    std::memset(dgram, 0xEE, sizeof dgram);
    for (int i = 0; i < kProbes; ++i)
        if (sendto(out.get(), dgram, len, 0, reinterpret_cast<const sockaddr *>(&at), sizeof at) != ssize_t(len))
            return false;
    long queued = 0, drops = 0;
    // Loopback delivers before the send returns as a rule; wait a little for any late one.
    for (int i = 0; i < 100; ++i) {
        if (!udp_port_state(ntohs(at.sin_port), queued, drops))
            return false;
        if (queued > 0 && queued % kProbes == 0)
            break;
        bench::sleep_us(1000);
    }
    charge = queued / kProbes;
    rcvbuf = buf;
    return charge > 0;
}

int do_burst(long n, long quietMs, int port, char **cmd) {
    long charge = 0, rcvbuf = 0, queued = 0, drops0 = 0, drops1 = 0;
    if (!datagram_charge(kDatagramLen, charge, rcvbuf)) {
        std::printf("bench_bus: cannot measure what a datagram is charged\n");
        return 1;
    }
    if (!udp_port_state(port, queued, drops0)) {
        std::printf("bench_bus: no UDP socket on port %d\n", port);
        return 1;
    }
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
    if (!udp_port_state(port, queued, drops1)) {
        std::printf("bench_bus: the UDP socket on port %d is gone\n", port);
        return 1;
    }
    std::printf("burst sent=%ld arrived=%u lost=%ld drops=%ld others=%u charge=%ld rcvbuf=%ld len=%zu\n", sent,
                unsigned(seen), sent - long(seen), drops1 - drops0, unsigned(load(&s->others)), charge, rcvbuf,
                kDatagramLen);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_bus sink EID FILE\n"
                 "       bench_bus send unmatched|matched N FILE MARK [TIMEOUT_S]\n"
                 "       bench_bus rtt ROUNDS BATCH zav:RUNDIR:PEERS|dbus:SOCKET:PEERS...\n"
                 "       bench_bus forward PORT\n"
                 "       bench_bus relay PORT WINDOW N REPS STALL_MS\n"
                 "       bench_bus burst N QUIET_MS PORT COMMAND [ARG...]\n");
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
    if (std::strcmp(verb, "rtt") == 0 && argc >= 5 && argc - 4 <= kMaxCases && num(2) > 0 && num(2) <= kMaxReps &&
        num(3) > 0)
        return do_rtt(int(num(2)), num(3), argc - 4, argv + 4);
    if (std::strcmp(verb, "forward") == 0 && argc == 3 && num(2) > 0 && num(2) < 65536)
        return do_forward(int(num(2)));
    if (std::strcmp(verb, "relay") == 0 && argc == 7 && num(2) > 0 && num(2) < 65536 && num(3) > 0 && num(4) > 0 &&
        num(5) > 0 && num(5) <= kMaxReps && num(6) > 0)
        return do_relay(int(num(2)), num(3), num(4), int(num(5)), num(6));
    if (std::strcmp(verb, "burst") == 0 && argc >= 6 && num(2) > 0 && num(3) > 0 && num(4) > 0 && num(4) < 65536)
        return do_burst(num(2), num(3), int(num(4)), argv + 5);
    return usage();
}
