// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// kmod_probe: a bounded prober of the gateway's kernel modules (ethsim.ko, vornboard.ko), run in
// the debug kernel (tests/kmod/debug_stage.py), whose checkers report what goes wrong: random
// and boundary requests with good and bad user pointers, several processes at once with pages
// unmapped under them, the modules unloaded and loaded under load, bad parameters, floods of the
// traces, and the kernel's fault injection (/proc/thread-self/fail-nth) at every allocation and
// copy on the path of each kind of request and of each module's load.
//
//   kmod_probe [SECONDS]     (default 12: the time of the random and concurrent parts; from 60
//                            on, the module loads fail at every one of their fault points, not
//                            only at the last 200, those of the module's own initialisation)
//
// Prints "kmod_probe: N requests, N fault points, N loads" and "kmod_probe: done"; exit status 0
// unless the probe itself could not run (what the kernel thinks of it is on its log).
#include "board_device.h"
#include "eth_driver.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned kWrite = BOARD_REQ_WRITE_CAL, kRead = BOARD_REQ_READ_DATA;
struct BoardRecord {
    uint32_t data, aux;
    int32_t length, param, action, result;
};
struct DrvCtl {
    int32_t op, value, result, reserved;
};

uint64_t rng = 0x9e3779b97f4a7c15ull;
uint32_t rnd() {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<uint32_t>(rng >> 11);
}
template <typename T, size_t N> T pick(const T (&a)[N]) { return a[rnd() % N]; }

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Pages for the records: one writable, one read-only, one that is not mapped, and one whose
// second half is not mapped (a record that straddles its end).
unsigned char *rw_page, *ro_page, *gone_page, *edge_page, *moving_page;
long page_size;

void map_pages() {
    page_size = sysconf(_SC_PAGESIZE);
    auto *p = static_cast<unsigned char *>(
        mmap(nullptr, static_cast<size_t>(page_size) * 6, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (p == MAP_FAILED) {
        perror("kmod_probe: mmap");
        exit(2);
    }
    memset(p, 0xee, static_cast<size_t>(page_size) * 6);
    rw_page = p;
    ro_page = p + page_size;
    gone_page = p + 2 * page_size;
    edge_page = p + 3 * page_size;
    moving_page = p + 5 * page_size; // taken away and given back under the requests (unmapper)
    mprotect(ro_page, static_cast<size_t>(page_size), PROT_READ);
    munmap(gone_page, static_cast<size_t>(page_size));
    munmap(edge_page + page_size, static_cast<size_t>(page_size));
}

// A user pointer for a record of size bytes, good or bad.
void *pointer(size_t size) {
    switch (rnd() % 8) {
    case 0: return nullptr;
    case 1: return ro_page + rnd() % 64;
    case 2: return gone_page;
    case 3: return edge_page + page_size - static_cast<long>(size / 2 + 1);
    case 4: return reinterpret_cast<void *>(0x80001000ul); // the kernel's own memory
    case 5: return moving_page;
    default: return rw_page + (rnd() % 16) * 4;
    }
}

long requests = 0;

int write_text(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    ++requests;
    return n < 0 ? -1 : 0;
}

void read_all(const char *path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[4096];
    while (read(fd, buf, rnd() % 2 ? sizeof buf : 1 + rnd() % 64) > 0)
        ++requests;
    close(fd);
}

const char *const kIfnames[] = {"eth1", "qelsw", "nosuch"};

void ethsim_request(int s) {
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", pick(kIfnames));
    const uint16_t regs[] = {0, 1, 4, 5, 31, 32, 33, 0x7fff, 0xffff};
    const int32_t values[] = {INT32_MIN, -1, 0, 1, 4, 5, INT32_MAX};
    const unsigned long cmds[] = {SIOCGMIIPHY, SIOCGMIIREG, SIOCSMIIREG, SIOCVPORTENABLE, SIOCVPORTDISABLE,
                                  SIOCVPORTQUERY, SIOCGQUERYNUMPORTS, SIOCDRVCTLOP,
                                  SIOCDEVPRIVATE + rnd() % 16};
    const unsigned long cmd = pick(cmds);
    auto *mii = reinterpret_cast<mii_ioctl_data *>(&ifr.ifr_ifru);
    if (cmd == SIOCGMIIREG || cmd == SIOCSMIIREG || cmd == SIOCGMIIPHY) {
        mii->phy_id = static_cast<uint16_t>(rnd() % 2 ? 0x10 + rnd() % 4 : rnd());
        mii->reg_num = rnd() % 2 ? pick(regs) : static_cast<uint16_t>(rnd());
        mii->val_in = static_cast<uint16_t>(rnd());
    } else {
        void *p = pointer(sizeof(DrvCtl));
        if (p >= rw_page && p < ro_page) {
            DrvCtl c{static_cast<int32_t>(rnd() % 8) - 1, pick(values), -1, 0};
            memcpy(p, &c, sizeof c);
        }
        ifr.ifr_data = static_cast<char *>(p);
    }
    ioctl(s, cmd, &ifr);
    ++requests;
}

void board_request(int fd) {
    const int32_t lengths[] = {-1, 0, 1, 24, 2047, 2048, 2049, 4096, INT32_MAX, INT32_MIN};
    const uint32_t codes[] = {kWrite, kRead, kWrite + 2, 0xc0204200u, rnd()};
    BoardRecord r{};
    r.length = rnd() % 2 ? pick(lengths) : static_cast<int32_t>(rnd() % 2100);
    r.data = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer(r.length > 0 ? static_cast<size_t>(r.length) : 1)));
    r.aux = rnd();
    void *rec = pointer(sizeof r);
    if (rec >= rw_page && rec < ro_page)
        memcpy(rec, &r, sizeof r);
    ioctl(fd, pick(codes), rec);
    ++requests;
}

void control_request() {
    const char *const states[] = {"phy 0x10 0=0x1234\n", "phy 0x10 link down\n", "txdma 3\nrxdma 2\n",
                                  "phy 0x40 0=1\n", "phy 0x11 absent\n", "vport 1\n", "stats 99999999999\n",
                                  "# nothing\n\n", "phy 0x10 32=1\n"};
    const char *const rules[] = {"SIOCGMIIREG:EIO", "SIOCGMIIREG@1#2:ETIMEDOUT", "SIOCDRVCTLOP:EPERM", "", "bad",
                                 "SIOCSMIIREG@40:EIO", "SIOCGQUERYNUMPORTS#1:4095"};
    const char *const codes[] = {"0xc0184200", "", "0xc0184201,0xc0184200", "junk", "1,1"};
    switch (rnd() % 9) {
    case 0: write_text("/proc/ethsim/state", pick(states)); break;
    case 1: write_text("/proc/ethsim/fail", pick(rules)); break;
    case 2: read_all("/proc/ethsim/state"); break;
    case 3: read_all("/proc/ethsim/trace"); break;
    case 4: write_text("/proc/ethsim/trace", "\n"); break;
    case 5: write_text("/proc/vornboard/store", std::string(rnd() % 2 ? 2048 + rnd() % 3 : rnd() % 2100, 'x')); break;
    case 6: read_all("/proc/vornboard/store"); break;
    case 7: write_text("/sys/module/vornboard/parameters/fail", pick(codes)); break;
    default: read_all("/proc/vornboard/trace"); break;
    }
}

// ---- modules

int load(const char *name, const char *params) {
    char path[64];
    snprintf(path, sizeof path, "/lib/modules/%s.ko", name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const long rc = syscall(SYS_finit_module, fd, params, 0);
    const int err = errno;
    close(fd);
    return rc == 0 ? 0 : err;
}

int unload(const char *name) { return syscall(SYS_delete_module, name, O_NONBLOCK) == 0 ? 0 : errno; }

long loads = 0;

void bad_parameters() {
    const char *const ethsim[] = {"ifaces=eth1:4:zz", "ifaces=eth1:4:0x10,eth1:1:1", "fail=SIOCGMIIREG@32:EIO",
                                  "ifaces=eth1:99:1", "fail=junk", "nosuch=1", "ifaces"};
    const char *const board[] = {"mode=0100644", "mode=04600", "mode=x", "fail=1,1", "fail=0xzz", "mode=", "fail"};
    unload("ethsim");
    unload("vornboard");
    for (const char *p : ethsim)
        if (load("ethsim", p) == 0)
            unload("ethsim");
    for (const char *p : board)
        if (load("vornboard", p) == 0)
            unload("vornboard");
    loads += 14;
    load("ethsim", "");
    load("vornboard", "");
}

// ---- the parts

void random_requests(double seconds) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const double end = now() + seconds;
    while (now() < end) {
        const int fd = open("/dev/vornboard", O_RDWR | O_CLOEXEC);
        for (int i = 0; i < 50; ++i) {
            const unsigned k = rnd() % 10;
            if (k < 5)
                ethsim_request(s);
            else if (k < 8 && fd >= 0)
                board_request(fd);
            else
                control_request();
        }
        if (fd >= 0)
            close(fd);
    }
    close(s);
}

// A thread that takes the writable page away and gives it back while the others use it.
void *unmapper(void *arg) {
    const double end = *static_cast<double *>(arg);
    while (now() < end) {
        munmap(moving_page, static_cast<size_t>(page_size));
        usleep(200);
        mmap(moving_page, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0);
        usleep(800);
    }
    return nullptr;
}

// Several processes at once, pages unmapped under one of them, and the modules unloaded and
// loaded again under them.
void concurrent(double seconds) {
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        const pid_t pid = fork();
        if (pid == 0) {
            rng ^= static_cast<uint64_t>(getpid()) * 0x2545f4914f6cdd1dull;
            double end = now() + seconds;
            pthread_t t{};
            const bool threaded = c == 0 && pthread_create(&t, nullptr, unmapper, &end) == 0;
            random_requests(seconds);
            if (threaded)
                pthread_join(t, nullptr);
            printf("kmod_probe: process %d: %ld requests\n", c, requests);
            _exit(0);
        }
        if (pid > 0)
            children.push_back(pid);
    }
    const double end = now() + seconds;
    while (now() < end) {
        usleep(300000);
        if (unload("ethsim") == 0)
            loads += load("ethsim", "") == 0;
        if (unload("vornboard") == 0)
            loads += load("vornboard", "") == 0;
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    load("ethsim", "");
    load("vornboard", "");
}

// A flood of requests while another process reads and clears the traces.
void flood() {
    const pid_t reader = fork();
    if (reader == 0) {
        for (int i = 0; i < 200; ++i) {
            read_all("/proc/ethsim/trace");
            read_all("/proc/vornboard/trace");
            if (i % 50 == 0)
                write_text("/proc/ethsim/trace", "\n");
        }
        _exit(0);
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int fd = open("/dev/vornboard", O_RDWR | O_CLOEXEC);
    int32_t word = 0;
    BoardRecord r{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rw_page + 256)), 0, 2048, 0, 0, -1};
    for (int i = 0; i < 10000; ++i) {
        ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth1");
        ifr.ifr_data = reinterpret_cast<char *>(&word);
        ioctl(s, SIOCGQUERYNUMPORTS, &ifr);
        if (fd >= 0 && i % 4 == 0)
            ioctl(fd, i % 8 ? kRead : kWrite, &r);
        ++requests;
    }
    if (fd >= 0)
        close(fd);
    close(s);
    int status = 0;
    waitpid(reader, &status, 0);
}

// ---- fault injection: the n-th fault point of the calling thread fails, for n = 1, 2, ... until
// the request makes fewer than n.

// The file is opened before the count is set, so that its own open is not counted; it has no
// seek, so each attempt opens it again.
int fail_nth_fd = -1;

void fail_nth(int n) {
    char text[16];
    const int len = snprintf(text, sizeof text, "%d", n);
    if (write(fail_nth_fd, text, static_cast<size_t>(len)) != len)
        perror("kmod_probe: fail-nth");
}

// Whether the count ran out (the fault was injected); the count is cleared either way.
bool fault_taken() {
    char text[16] = {};
    const bool taken = read(fail_nth_fd, text, sizeof text - 1) == 2 && strcmp(text, "0\n") == 0;
    fail_nth(0);
    close(fail_nth_fd);
    fail_nth_fd = -1;
    return taken;
}

bool fail_nth_open() {
    fail_nth_fd = open("/proc/thread-self/fail-nth", O_RDWR | O_CLOEXEC);
    return fail_nth_fd >= 0;
}

long fault_points = 0;

long probe_deaths = 0;

// Runs one request with each of its fault points failing in turn, in a child process; returns
// the number of points. A failure injected into the child's own needs (a page of its own, the
// emulation page of a branch delay slot) may end it with a signal rather than fail a request:
// that point is named, and the points after it go on in a new child.
template <typename Fn> int each_fault(const char *name, Fn request, int first = 1) {
    int n = first;
    for (;;) {
        int fds[2];
        if (pipe(fds) != 0)
            return 0;
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // Its own memory is all there before the faults begin (locks are not inherited).
            mlockall(MCL_CURRENT | MCL_FUTURE);
            for (; n < 2000 && fail_nth_open(); ++n) {
                if (write(fds[1], &n, sizeof n) != sizeof n)
                    _exit(1);
                fail_nth(n);
                request();
                if (!fault_taken())
                    break;
            }
            _exit(0);
        }
        close(fds[1]);
        int last = n, got = 0;
        while (read(fds[0], &got, sizeof got) == sizeof got)
            last = got;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFSIGNALED(status)) {
            n = last;
            break;
        }
        printf("kmod_probe: %s: the probe's process ended with signal %d at fault point %d\n", name,
               WTERMSIG(status), last);
        ++probe_deaths;
        n = last + 1;
    }
    fault_points += n - first;
    return n - first;
}

// The number of fault points a module's load passes through when nothing fails.
int load_points(const char *name) {
    char text[16] = {};
    if (!fail_nth_open())
        return 0;
    fail_nth(1000000);
    const bool loaded = load(name, "") == 0;
    const ssize_t got = read(fail_nth_fd, text, sizeof text - 1);
    fail_nth(0);
    close(fail_nth_fd);
    if (loaded)
        unload(name);
    return got > 0 ? 1000000 - atoi(text) : 0;
}

// The load's last points are those of the module's own initialisation (and of what it asks of
// the kernel); the kernel's loader goes first. A short run fails those last ones, a long one all.
double probe_seconds = 12;

void faults() {
    if (!fail_nth_open()) {
        printf("kmod_probe: no fault injection: %s\n", strerror(errno));
        return;
    }
    close(fail_nth_fd);
    static const std::string state = "txdma 2\nphy 0x10 0=0x3100\n", rule = "SIOCGMIIREG@9:EIO",
                             record(100, 'q'), codes = "3";
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    DrvCtl *ctl = reinterpret_cast<DrvCtl *>(rw_page);
    auto mii = [&](unsigned long cmd, uint16_t reg) {
        return [&, cmd, reg] {
            ifreq ifr{};
            snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth1");
            auto *m = reinterpret_cast<mii_ioctl_data *>(&ifr.ifr_ifru);
            m->phy_id = 0x10;
            m->reg_num = reg;
            ioctl(s, cmd, &ifr);
        };
    };
    auto priv = [&](unsigned long cmd, int32_t op) {
        return [&, cmd, op] {
            *ctl = DrvCtl{op, 2, -1, 0};
            ifreq ifr{};
            snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth1");
            ifr.ifr_data = reinterpret_cast<char *>(ctl);
            ioctl(s, cmd, &ifr);
        };
    };
    auto board = [&](uint32_t code, int32_t length) {
        return [&, code, length] {
            const int fd = open("/dev/vornboard", O_RDWR | O_CLOEXEC);
            BoardRecord *r = reinterpret_cast<BoardRecord *>(rw_page + 64);
            *r = BoardRecord{static_cast<uint32_t>(reinterpret_cast<uintptr_t>(rw_page + 256)), 0, length, 0, 0, -1};
            if (fd >= 0) {
                ioctl(fd, code, r);
                close(fd);
            }
        };
    };
    struct Point {
        const char *name;
        int count;
    };
    std::vector<Point> points;
    points.reserve(32);
    points.push_back({"SIOCGMIIPHY", each_fault("SIOCGMIIPHY", mii(SIOCGMIIPHY, 0))});
    points.push_back({"SIOCGMIIREG", each_fault("SIOCGMIIREG", mii(SIOCGMIIREG, 1))});
    points.push_back({"SIOCSMIIREG", each_fault("SIOCSMIIREG", mii(SIOCSMIIREG, 4))});
    points.push_back({"SIOCVPORTENABLE", each_fault("SIOCVPORTENABLE", priv(SIOCVPORTENABLE, 0))});
    points.push_back({"SIOCVPORTQUERY", each_fault("SIOCVPORTQUERY", priv(SIOCVPORTQUERY, 0))});
    points.push_back({"SIOCGQUERYNUMPORTS", each_fault("SIOCGQUERYNUMPORTS", priv(SIOCGQUERYNUMPORTS, 0))});
    points.push_back({"SIOCDRVCTLOP", each_fault("SIOCDRVCTLOP", priv(SIOCDRVCTLOP, 1))});
    points.push_back({"board write", each_fault("board write", board(kWrite, 2048))});
    points.push_back({"board read", each_fault("board read", board(kRead, 2048))});
    points.push_back({"state write", each_fault("state write", [] { write_text("/proc/ethsim/state", state); })});
    points.push_back({"state read", each_fault("state read", [] { read_all("/proc/ethsim/state"); })});
    points.push_back({"fail write", each_fault("fail write", [] { write_text("/proc/ethsim/fail", rule); })});
    points.push_back({"trace read", each_fault("trace read", [] { read_all("/proc/ethsim/trace"); })});
    points.push_back({"store write", each_fault("store write", [] { write_text("/proc/vornboard/store", record); })});
    points.push_back({"store read", each_fault("store read", [] { read_all("/proc/vornboard/store"); })});
    points.push_back({"board fail parameter", each_fault("board fail parameter", [] { write_text("/sys/module/vornboard/parameters/fail", codes); })});
    write_text("/sys/module/vornboard/parameters/fail", "");
    write_text("/proc/ethsim/fail", "");
    close(s);
    // Each module's load, failing at each point of it, its own unwinding included.
    for (const char *name : {"ethsim", "vornboard"}) {
        unload(name);
        const int all = load_points(name);
        const int first = probe_seconds >= 60 || all <= 200 ? 1 : all - 200;
        printf("kmod_probe: the load of %s passes %d fault points; failing from point %d\n", name, all, first);
        const int n = each_fault(name, [&] {
            if (load(name, "") == 0) {
                fail_nth(0);
                unload(name);
            }
        }, first);
        loads += n + 1;
        points.push_back({name, n});
        load(name, "");
    }
    for (const Point &p : points)
        printf("kmod_probe: fault points of %s: %d\n", p.name, p.count);
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const double seconds = argc > 1 ? atof(argv[1]) : 12;
    probe_seconds = seconds;
    signal(SIGPIPE, SIG_IGN);
    map_pages();
    const double start = now();
    random_requests(seconds / 4);
    printf("kmod_probe: random and boundary requests: %ld\n", requests);
    bad_parameters();
    concurrent(seconds * 3 / 4);
    flood();
    printf("kmod_probe: flood done\n");
    faults();
    bad_parameters();
    printf("kmod_probe: %ld requests, %ld fault points, %ld loads in %.0f s\n", requests, fault_points, loads,
           now() - start);
    printf("kmod_probe: %ld fault points ended the probe's own process\n", probe_deaths);
    printf("kmod_probe: done\n");
    return 0;
}
