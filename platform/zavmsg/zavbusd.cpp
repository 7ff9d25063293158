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
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>

#include "bus_wire.h"
#include "zav_mdm.h"

namespace {

using zavbus::Fd;
using zavbus::Wire;

constexpr int kMaxPeers = 128;
// A connection that has neither joined nor subscribed is closed this long after it was taken, or
// after its last list request, so connections that do nothing cannot hold every slot.
constexpr int kJoinTimeoutMs = 2000;

struct Peer {
    Fd fd;
    uint32_t eid = 0;   // joined id, 0 until joined
    pid_t pid = 0;      // from the socket's credentials, for the list
    bool monitor = false;
    int64_t deadline = 0;  // when an idle connection is closed; 0 once joined or subscribed
};

Peer peers[kMaxPeers];
alignas(8) unsigned char frame[zavbus::kFrameBuffer];
int32_t mdmShmId = -1;
volatile sig_atomic_t stopSignal = 0;

void on_stop(int sig) { stopSignal = sig; }

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void drop(Peer &p) {
    p.fd.reset();
    p.eid = 0;
    p.pid = 0;
    p.monitor = false;
    p.deadline = 0;
}

void ack(const Peer &p, ZavRet ret) {
    // A peer that does not read its acknowledgements loses them; that harms only itself.
    zavbus::send_control(p.fd.get(), zavbus::kAck, zavbus::kBusEid, p.eid, uint32_t(ret), MSG_DONTWAIT);
}

void refuse(const Peer &p, ssize_t size, ZavRet ret, const char *why) {
    std::fprintf(stderr, "zavbusd: refused a frame of %zd bytes from pid %d: %s\n", size, int(p.pid), why);
    ack(p, ret);
}

Peer *find_eid(uint32_t eid) {
    for (Peer &p : peers)
        if (p.fd && p.eid == eid)
            return &p;
    return nullptr;
}

void copy_to_monitors(const void *msg, size_t size) {
    for (const Peer &p : peers)
        if (p.fd && p.monitor)
            zavbus::send_frame(p.fd.get(), msg, size, MSG_DONTWAIT);
}

void serve(Peer &p);

// True while the peer's process still holds its end. One that has gone but has not been served
// yet is served to its end here, so what it sent before it left is routed first.
bool still_there(Peer &p) {
    pollfd q{p.fd.get(), POLLIN, 0};
    if (poll(&q, 1, 0) <= 0 || (q.revents & (POLLHUP | POLLERR)) == 0)
        return true;
    const int fd = p.fd.get();
    for (int frames = 0; p.fd.get() == fd && frames < 1024; ++frames)
        serve(p);
    if (p.fd.get() == fd)
        drop(p);
    return false;
}

void handle_join(Peer &p, const Wire &w) {
    if (p.eid != 0 || p.monitor) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    if (w.src == zavbus::kBusEid || w.src > EID_LAST) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    // An entity cannot be taken over while its process lives; the supervisor is the daemon.
    Peer *owner = find_eid(w.src);
    if (w.src == EID_SUPERVISOR || (owner && still_there(*owner))) {
        ack(p, ZAVRET_IN_USE);
        return;
    }
    p.eid = w.src;
    p.deadline = 0;
    ack(p, ZAVRET_SUCCESS);
}

void handle_list(Peer &p, const Wire &) {
    if (p.deadline != 0)
        p.deadline = now_ms() + kJoinTimeoutMs;
    // Entities in ascending id order: the supervisor and every joined peer.
    static zavbus::ListEntry entries[kMaxPeers + 1];
    uint32_t n = 0;
    uint32_t last = 0;
    for (;;) {
        uint32_t best = EID_LAST + 1;
        int32_t pid = 0;
        if (EID_SUPERVISOR > last && EID_SUPERVISOR < best) {
            best = EID_SUPERVISOR;
            pid = int32_t(getpid());
        }
        for (const Peer &q : peers)
            if (q.fd && q.eid > last && q.eid < best) {
                best = q.eid;
                pid = q.pid;
            }
        if (best > EID_LAST)
            break;
        entries[n++] = {best, pid};
        last = best;
    }
    Wire w{};
    w.type = zavbus::kList;
    w.src = zavbus::kBusEid;
    w.flags = ZAV_MSG_FLAG_RESPONSE;
    w.word = n;
    w.len = uint32_t(n * sizeof(zavbus::ListEntry));
    std::memcpy(frame, &w, sizeof w);
    std::memcpy(frame + sizeof w, entries, w.len);
    zavbus::send_frame(p.fd.get(), frame, sizeof w + w.len, MSG_DONTWAIT);
}

void handle_monitor(Peer &p, const Wire &) {
    if (p.eid != 0) {
        ack(p, ZAVRET_INVALID_ARGUMENTS);
        return;
    }
    p.monitor = true;
    p.deadline = 0;
    ack(p, ZAVRET_SUCCESS);
}

// The supervisor's part: the data model's identifier on request; other messages are taken and
// left without effect.
void to_supervisor(Peer &from, const Wire &w, size_t size) {
    ack(from, ZAVRET_SUCCESS);
    copy_to_monitors(frame, size);
    if (w.type != ZAV_MSG_GET_MDM_SHMID || (w.flags & ZAV_MSG_FLAG_RESPONSE) != 0)
        return;
    Wire reply{};
    reply.type = w.type;
    reply.src = EID_SUPERVISOR;
    reply.dst = w.src;
    reply.flags = ZAV_MSG_FLAG_RESPONSE;
    reply.seq = w.seq;
    reply.word = uint32_t(mdmShmId);
    zavbus::send_frame(from.fd.get(), &reply, sizeof reply, MSG_DONTWAIT);
    copy_to_monitors(&reply, sizeof reply);
}

void route(Peer &from, const Wire &w, size_t size) {
    if (w.dst == EID_SUPERVISOR) {
        to_supervisor(from, w, size);
        return;
    }
    Peer *to = find_eid(w.dst);
    if (!to) {
        ack(from, ZAVRET_NOT_FOUND);
        return;
    }
    if (zavbus::send_frame(to->fd.get(), frame, size, MSG_DONTWAIT) < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) {
            std::fprintf(stderr, "zavbusd: entity %u does not read; a message from %u is refused\n",
                         unsigned(w.dst), unsigned(w.src));
            ack(from, ZAVRET_RESOURCE_EXCEEDED);
        } else {
            drop(*to);
            ack(from, ZAVRET_NOT_FOUND);
        }
        return;
    }
    ack(from, ZAVRET_SUCCESS);
    copy_to_monitors(frame, size);
}

struct Control {
    uint32_t type;
    void (*handler)(Peer &, const Wire &);
};

constexpr Control kControls[] = {
    {zavbus::kJoin, handle_join},
    {zavbus::kList, handle_list},
    {zavbus::kMonitor, handle_monitor},
};

// Reads and handles one frame of a peer; drops the peer when it has gone.
void serve(Peer &p) {
    bool truncated = false;
    const ssize_t n = zavbus::recv_frame(p.fd.get(), frame, sizeof frame, truncated, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n <= 0) {
        drop(p);
        return;
    }
    if (truncated) {
        refuse(p, n, ZAVRET_RESOURCE_EXCEEDED, "longer than the longest message");
        return;
    }
    if (size_t(n) < zavbus::kHeaderSize) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "shorter than the message header");
        return;
    }
    Wire w = zavbus::wire_of(frame);
    if (w.len > zavbus::kDataMax) {
        refuse(p, n, ZAVRET_RESOURCE_EXCEEDED, "dataLength above the longest message");
        return;
    }
    if (size_t(n) != zavbus::kHeaderSize + w.len) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "length does not match dataLength");
        return;
    }
    if (w.dst == zavbus::kBusEid) {
        for (const Control &c : kControls)
            if (c.type == w.type) {
                c.handler(p, w);
                return;
            }
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "no such request to the bus");
        return;
    }
    if (p.eid == 0) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "the sender has not joined");
        return;
    }
    if (w.src != p.eid) {
        refuse(p, n, ZAVRET_INVALID_ARGUMENTS, "src is not the sender's entity");
        return;
    }
    // next links messages inside one process; the sender's value means nothing to the receiver.
    w.next = 0;
    std::memcpy(frame, &w, sizeof w);
    route(p, w, size_t(n));
}

void accept_peers(int listener) {
    for (;;) {
        Fd fd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        Peer *slot = nullptr;
        for (Peer &p : peers)
            if (!p.fd) {
                slot = &p;
                break;
            }
        if (!slot) {
            std::fprintf(stderr, "zavbusd: more than %d peers; a connection is refused\n", kMaxPeers);
            zavbus::send_control(fd.get(), zavbus::kAck, zavbus::kBusEid, 0, ZAVRET_RESOURCE_EXCEEDED, MSG_DONTWAIT);
            continue;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
            cred.pid = 0;
        slot->fd = static_cast<Fd &&>(fd);
        slot->pid = cred.pid;
        slot->deadline = now_ms() + kJoinTimeoutMs;
    }
}

// Closes the connections whose time to join has run out; returns how long until the next one
// does, or -1 when none is waiting.
int64_t close_idle() {
    const int64_t now = now_ms();
    int64_t next = -1;
    for (Peer &p : peers) {
        if (!p.fd || p.deadline == 0)
            continue;
        if (p.deadline <= now) {
            // A join that came in time but was not served yet (the daemon was busy) still counts.
            pollfd q{p.fd.get(), POLLIN, 0};
            if (poll(&q, 1, 0) > 0 && (q.revents & POLLIN))
                serve(p);
            if (!p.fd || p.deadline == 0)
                continue;
        }
        if (p.deadline <= now) {
            std::fprintf(stderr, "zavbusd: pid %d did not join within %d seconds; its connection is closed\n",
                         int(p.pid), kJoinTimeoutMs / 1000);
            drop(p);
            continue;
        }
        if (next < 0 || p.deadline - now < next)
            next = p.deadline - now;
    }
    return next;
}

// Serves until SIGTERM or SIGINT; the signals are blocked outside the wait.
void serve_bus(int listener, const sigset_t &waitMask) {
    static pollfd fds[kMaxPeers + 1];
    static Peer *owner[kMaxPeers + 1];
    while (!stopSignal) {
        const int64_t idle = close_idle();
        int n = 0;
        fds[n++] = {listener, POLLIN, 0};
        for (Peer &p : peers)
            if (p.fd) {
                owner[n] = &p;
                fds[n++] = {p.fd.get(), POLLIN, 0};
            }
        // At most the join timeout, so 32-bit arithmetic serves (no 64-bit division on the target).
        const int idleMs = idle < 0 ? 0 : int(idle);
        timespec wait{time_t(idleMs / 1000), long(idleMs % 1000) * 1000000L};
        if (ppoll(fds, nfds_t(n), idle < 0 ? nullptr : &wait, &waitMask) < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "zavbusd: ppoll failed: %s\n", std::strerror(errno));
            return;
        }
        for (int i = 1; i < n; ++i)
            if (fds[i].revents && owner[i]->fd.get() == fds[i].fd)
                serve(*owner[i]);
        if (fds[0].revents & POLLIN)
            accept_peers(listener);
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

int run() {
    const char *dir = zavbus::run_dir();
    sockaddr_un addr;
    if (!zavbus::bus_address(addr)) {
        std::fprintf(stderr, "zavbusd: the run folder path %s is too long for a socket\n", dir);
        return 1;
    }
    if (!make_run_dir(dir))
        return 1;

    // The lock tells a live daemon from a socket left behind by one that died.
    char lockPath[sizeof addr.sun_path + 8];
    std::snprintf(lockPath, sizeof lockPath, "%s.lock", addr.sun_path);
    Fd lock(open(lockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!lock) {
        std::fprintf(stderr, "zavbusd: cannot open %s: %s\n", lockPath, std::strerror(errno));
        return 1;
    }
    if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "zavbusd: a bus daemon already runs in %s\n", dir);
        return 1;
    }

    sigset_t stopSet, waitMask;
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

    // The data model exists before any peer can ask for it.
    const ZavRet mdm = zavMdm_create(&mdmShmId);
    if (mdm != ZAVRET_SUCCESS) {
        std::fprintf(stderr, "zavbusd: could not create the data model, ret=%d\n", int(mdm));
        return 1;
    }

    unlink(addr.sun_path);
    Fd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // The socket is the bus's own user's alone, even in a run folder that others may enter.
    const mode_t umaskWas = umask(077);
    const bool bound =
        listener && bind(listener.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    umask(umaskWas);
    if (!bound || listen(listener.get(), 64) != 0) {
        std::fprintf(stderr, "zavbusd: cannot listen on %s: %s\n", addr.sun_path, std::strerror(errno));
        zavMdm_destroy();
        return 1;
    }
    std::printf("zavbusd: ready on %s, data model %d\n", addr.sun_path, int(mdmShmId));
    std::fflush(stdout);

    serve_bus(listener.get(), waitMask);

    // Nobody can connect once the socket is gone; then every peer sees its connection end.
    unlink(addr.sun_path);
    listener.reset();
    for (Peer &p : peers)
        drop(p);
    zavMdm_destroy();
    return stopSignal ? 0 : 1;
}

}  // namespace

int main(int argc, char **) {
    if (argc > 1) {
        std::fprintf(stderr,
                     "usage: zavbusd\n"
                     "Runs the management bus in the foreground, in the folder $ZAV_RUN_DIR (default "
                     "/var/run/zav), until SIGTERM or SIGINT.\n");
        return 2;
    }
    return run();
}
