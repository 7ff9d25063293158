// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbusd: the bus daemon of the management framework stand-in, and the supervisor entity.
//
// Routes messages between entities over one SOCK_SEQPACKET connection per peer (one message, one
// packet) in the run folder. Each frame a peer sends is answered with an acknowledgement carrying
// the outcome. Sends to peers never block: a peer that does not read makes its senders see
// ZAVRET_RESOURCE_EXCEEDED, and monitors that do not read lose copies, but nobody else waits.
//
// Usage: zavbusd, in the foreground. Prints one line when it serves, then nothing more on
// standard output; refused frames are reported on standard error. Ends on SIGTERM or SIGINT.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

#include "bus_wire.h"
#include "zavbusd_frames.h"
#include "zavbusd_peers.h"
#include "zav_mdm.h"
#include "whole_lines.h"

namespace {

using namespace zavbusd;

volatile sig_atomic_t stopSignal = 0;

void on_stop(int sig) { stopSignal = sig; }

// The listener's tag in the wait set; a peer's tag is its slot's index.
constexpr uint32_t kListenerTag = kMaxPeers;

bool watch(int epoll, int fd, uint32_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = tag;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// The listener's backlog. One wake-up takes at most twice as many connections (all that waited,
// and those that got in while they were taken); the rest wait for the next round, so a flood of
// connections cannot hold the daemon in its accept.
constexpr int kBacklog = 64;

// Takes the connections waiting in the backlog. A new peer's join is served at once: the
// library sends it right behind its connect, so it is nearly always there already, and the peer
// waits for nothing else. The connection joins the wait set after that answer has gone.
void accept_peers(PeerTable &peers, int listener, int epoll) {
    for (int n = 0; n < 2 * kBacklog; ++n) {
        UniqueFd fd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        const int taken = fd.get();
        Peer *slot = peers.place(fd);
        if (!slot) {
            std::fprintf(stderr, "zavbusd: more than %d peers; a connection is refused\n", kMaxPeers);
            zavbus::send_control(fd.get(), zavbus::kAck, zavbus::kBusEid, 0, ZAVRET_RESOURCE_EXCEEDED, MSG_DONTWAIT);
            continue;
        }
        serve(peers, *slot);
        // Unless the first frame ended it (an empty packet, a peer already gone).
        if (slot->fd.get() != taken)
            continue;
        peers.arm(*slot);
        if (!watch(epoll, taken, peers.index_of(*slot))) {
            std::fprintf(stderr, "zavbusd: cannot watch a connection: %s\n", std::strerror(errno));
            peers.drop(*slot);
        }
    }
}

// A join that came in time but was not served yet (the daemon was busy) still counts.
void serve_late(PeerTable &peers, Peer &p) {
    pollfd q{p.fd.get(), POLLIN, 0};
    if (poll(&q, 1, 0) > 0 && (q.revents & POLLIN))
        serve(peers, p);
}

// The sooner of two waits, where -1 is none.
int64_t soonest(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

// Serves until SIGTERM or SIGINT; the signals are blocked outside the wait. The wait set holds
// the listener and every peer, each added once when taken; closing a peer's descriptor takes it
// out, so a wake-up costs what is ready, not what is connected.
void serve_bus(PeerTable &peers, int listener, const sigset_t &waitMask) {
    UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    if (!epoll || !watch(epoll.get(), listener, kListenerTag)) {
        std::fprintf(stderr, "zavbusd: cannot set up the wait: %s\n", std::strerror(errno));
        return;
    }
    static epoll_event ready[kMaxPeers + 1];
    while (!stopSignal) {
        // At most the join timeout or a second of refusals, which an int of milliseconds holds.
        const int64_t idle = soonest(peers.close_idle(serve_late), report_refusals(false));
        const int n = epoll_pwait(epoll.get(), ready, kMaxPeers + 1, idle < 0 ? -1 : int(idle), &waitMask);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "zavbusd: epoll_pwait failed: %s\n", std::strerror(errno));
            return;
        }
        // One frame from each ready peer per wake-up, so a busy peer cannot starve the others.
        // New connections come last: a peer that left just before its successor connected (the
        // relay joins and leaves for every event) is seen gone before the successor's join asks
        // for its id, and a connection taken into a slot freed in the round is not read for the
        // slot's former peer.
        bool incoming = false;
        for (int i = 0; i < n; ++i) {
            const uint32_t tag = ready[i].data.u32;
            if (tag == kListenerTag)
                incoming = true;
            else if (peers.slot(tag).fd)
                serve(peers, peers.slot(tag));
        }
        if (incoming)
            accept_peers(peers, listener, epoll.get());
    }
}

// The run folder, created for the bus's own user only.
bool make_run_dir(const char *dir) {
    if (mkdir(dir, 0700) == 0) {
        if (chmod(dir, 0700) != 0) {
            std::fprintf(stderr, "zavbusd: cannot set the mode of %s: %s\n", dir, std::strerror(errno));
            return false;
        }
        return true;
    }
    struct stat st;
    if (errno == EEXIST && stat(dir, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    std::fprintf(stderr, "zavbusd: cannot create the run folder %s: %s\n", dir, std::strerror(errno));
    return false;
}

// The data model exists before any peer can ask for it. It belongs to the run folder: a daemon
// started again on the folder takes over the one its predecessor left, which attached processes
// still use, so they and every later one share one data model.
ZavRet open_data_model(PeerTable &peers, const char *dir) {
    char keyPath[sizeof(sockaddr_un::sun_path) + 16];
    std::snprintf(keyPath, sizeof keyPath, "%s/datamodel", dir);
    int32_t shmId = -1;
    const ZavRet ret = zavMdm_createFor(keyPath, &shmId);
    peers.set_data_model(shmId);
    return ret;
}

// The lock tells a live daemon from a socket left behind by one that died; held while lock is.
bool take_lock(const sockaddr_un &addr, const char *dir, UniqueFd &lock) {
    char lockPath[sizeof addr.sun_path + 8];
    std::snprintf(lockPath, sizeof lockPath, "%s.lock", addr.sun_path);
    lock.reset(open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        std::fprintf(stderr, "zavbusd: cannot open %s: %s\n", lockPath, std::strerror(errno));
        return false;
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "zavbusd: a bus daemon already runs in %s\n", dir);
        return false;
    }
    return true;
}

// SIGTERM and SIGINT end the daemon; they are blocked but in the wait, whose mask is waitMask.
void catch_stop_signals(sigset_t &waitMask) {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGTERM);
    sigaddset(&stopSet, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// The listening socket in place of any left behind; empty, the failure written, when it cannot be.
UniqueFd listen_on(const sockaddr_un &addr) {
    unlink(addr.sun_path);
    UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // The socket is the bus's own user's alone, even in a run folder that others may enter.
    const mode_t umaskWas = umask(077);
    const bool bound =
        listener && bind(listener.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    umask(umaskWas);
    if (!bound || listen(listener.get(), kBacklog) != 0) {
        std::fprintf(stderr, "zavbusd: cannot listen on %s: %s\n", addr.sun_path, std::strerror(errno));
        return UniqueFd();
    }
    return listener;
}

int run() {
    const char *dir = zavbus::run_dir();
    sockaddr_un addr;
    if (!zavbus::bus_address(addr)) {
        std::fprintf(stderr, "zavbusd: the run folder path %s is too long for a socket\n", dir);
        return 1;
    }
    if (!make_run_dir(dir))
        return 1;

    UniqueFd lock;
    if (!take_lock(addr, dir, lock))
        return 1;
    sigset_t waitMask;
    catch_stop_signals(waitMask);

    // The daemon's one table of peers, for the whole run.
    PeerTable peers;
    const ZavRet mdm = open_data_model(peers, dir);
    if (mdm != ZAVRET_SUCCESS) {
        std::fprintf(stderr, "zavbusd: could not create the data model, ret=%d\n", int(mdm));
        return 1;
    }

    UniqueFd listener = listen_on(addr);
    if (!listener) {
        zavMdm_destroy();
        return 1;
    }
    std::printf("zavbusd: ready on %s, data model %d\n", addr.sun_path, int(peers.data_model()));
    std::fflush(stdout);

    serve_bus(peers, listener.get(), waitMask);

    // Nobody can connect once the socket is gone; then every peer sees its connection end.
    unlink(addr.sun_path);
    listener.reset();
    for (Peer &p : peers)
        peers.drop(p);
    report_refusals(true);
    zavMdm_destroy();
    return stopSignal ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    whole_lines();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::printf("usage: zavbusd\n"
                    "The management bus daemon, also the system management daemon (EID_SUPERVISOR).\n"
                    "Runs in the foreground, in the folder $ZAV_RUN_DIR (default /var/run/zav), until\n"
                    "SIGTERM or SIGINT, and creates the data model that EID_SUPERVISOR gives out.\n"
                    "\n"
                    "Once it listens it prints one line on standard output:\n"
                    "  zavbusd: ready on DIR/bus, data model SHMID\n"
                    "Refused frames and receivers that do not read are reported on standard error.\n"
                    "\n"
                    "exit status: 0 stopped by SIGTERM or SIGINT, 1 start-up failure (another daemon in\n"
                    "the folder, say), 2 usage\n");
        return 0;
    }
    if (argc > 1) {
        std::fputs("usage: zavbusd\n", stderr);
        return 2;
    }
    return run();
}
