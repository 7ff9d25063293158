// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// libethsim.so: the gateway's Ethernet driver, played inside a program that it is preloaded into.
// It answers the driver's socket requests for the interfaces it plays and hands every other request
// to the kernel. Behind the interfaces sits one management bus of clause 22 PHYs. Settings come
// from ETHSIM_* environment variables (see README.md beside this file).
extern "C" {
#include "ethsim_model.h"
#include "sim_words.h"
}
#include "trace_line.h"
#define BAD_SETTING_STAND_IN "ethsim"
#include "bad_setting.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

extern "C" {
int ioctl(int fd, unsigned long request, ...) noexcept;
int __ioctl_time64(int fd, unsigned long request, ...) noexcept;
unsigned int sleep(unsigned int seconds);
int usleep(useconds_t usec);
int nanosleep(const struct timespec *req, struct timespec *rem);
int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem);
int socket(int domain, int type, int protocol) noexcept;
}

namespace {

static_assert(ETHSIM_IFNAMSIZ == IFNAMSIZ);

struct Sim {
    bool ready;
    ethsim_iface ifaces[ETHSIM_MAX_IFACES];
    int iface_count;
    ethsim_model state;
    ethsim_rules rules;
    const char *state_path;
    const char *trace_path;
    bool real_wait;
};

Sim sim;

// ---- settings ---------------------------------------------------------------------------------

// A setting the stand-in cannot take stops the program at once (bad_setting).

// Opened for appending, created when missing: a file the stand-in will write must take it from
// the start, so that a mistyped folder is said at once, not found out after the first request.
void check_writable(const char *setting_name, const char *path) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        bad_setting("%s: cannot write %s: %s", setting_name, path, strerror(errno));
    close(fd);
}

// ---- trace --------------------------------------------------------------------------------------

// One line per request, appended, so several runs of a tool make one trace.
void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...) {
    if (!sim.trace_path)
        return;
    va_list ap;
    va_start(ap, fmt);
    const int err = trace_line_append(sim.trace_path, fmt, ap);
    va_end(ap);
    if (err)
        bad_setting("ETHSIM_TRACE: cannot write %s: %s", sim.trace_path, strerror(err));
}

// ---- configuration and state --------------------------------------------------------------------

// An ETHSIM_IFACES entry, "name:ports:phy".
int add_interface(void *, const char *s, size_t length) {
    const int len = static_cast<int>(length);
    if (sim.iface_count == ETHSIM_MAX_IFACES)
        bad_setting("ETHSIM_IFACES: more than %d interfaces", ETHSIM_MAX_IFACES);
    ethsim_iface &ifc = sim.ifaces[sim.iface_count];
    switch (ethsim_parse_iface(s, length, &ifc)) {
    case ETHSIM_IFACE_OK: break;
    case ETHSIM_IFACE_FORM: bad_setting("ETHSIM_IFACES: entry \"%.*s\" is not name:ports:phy", len, s);
    case ETHSIM_IFACE_NAME:
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the name must have 1 to %d characters", len, s, IFNAMSIZ - 1);
    case ETHSIM_IFACE_PORTS:
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the port count is not a number from 0 to %d", len, s,
                    ETHSIM_MAX_PORTS);
    case ETHSIM_IFACE_PHY:
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the PHY address is not a number from 0 to %d", len, s,
                    ETHSIM_MAX_PHY_ADDRESS);
    }
    if (ethsim_iface_named(sim.ifaces, sim.iface_count, ifc.name))
        bad_setting("ETHSIM_IFACES: interface \"%s\" is named twice", ifc.name);
    ifc.index = 100 + sim.iface_count++;
    return 0;
}

// An ETHSIM_FAIL rule, "REQUEST[@REG][#N]:ERRNO".
int add_fail_rule(void *, const char *s, size_t length) {
    const int len = static_cast<int>(length);
    if (sim.rules.count == ETHSIM_MAX_FAIL_RULES)
        bad_setting("ETHSIM_FAIL: more than %d rules", ETHSIM_MAX_FAIL_RULES);
    const char *bad = nullptr;
    size_t bad_len = 0;
    switch (ethsim_parse_fail_rule(s, length, &sim.rules.rule[sim.rules.count], &bad, &bad_len)) {
    case ETHSIM_RULE_OK: break;
    case ETHSIM_RULE_FORM: bad_setting("ETHSIM_FAIL: rule \"%.*s\" is not REQUEST[@REG][#N]:ERRNO", len, s);
    case ETHSIM_RULE_REQUEST:
        bad_setting("ETHSIM_FAIL: rule \"%.*s\": unknown request \"%.*s\"", len, s, static_cast<int>(bad_len), bad);
    case ETHSIM_RULE_MARK:
        bad_setting("ETHSIM_FAIL: rule \"%.*s\": \"%.*s\" is not @REG (0 to %d) or #N (from 1)", len, s,
                    static_cast<int>(bad_len), bad, ETHSIM_REGISTERS - 1);
    case ETHSIM_RULE_ERRNO:
        bad_setting("ETHSIM_FAIL: rule \"%.*s\": unknown errno \"%.*s\"", len, s, static_cast<int>(bad_len), bad);
    }
    ++sim.rules.count;
    return 0;
}

void load_state() {
    FILE *f = fopen(sim.state_path, "re");
    if (!f) {
        if (errno == ENOENT)
            return; // the first run: power-on state
        bad_setting("ETHSIM_STATE: cannot read %s: %s", sim.state_path, strerror(errno));
    }
    char line[1024];
    for (int number = 1; fgets(line, sizeof line, f); ++number) {
        char copy[sizeof line];
        memcpy(copy, line, sizeof line);
        copy[strcspn(copy, "\n")] = '\0';
        if (!ethsim_state_line(&sim.state, line, strlen(line)))
            bad_setting("ETHSIM_STATE: %s line %d is not a state line: \"%s\"", sim.state_path, number, copy);
    }
    const bool failed = ferror(f);
    const int err = errno;
    fclose(f);
    if (failed)
        bad_setting("ETHSIM_STATE: cannot read %s: %s", sim.state_path, strerror(err));
}

// Written whole to a new file and renamed over the old one, so a reader never sees half a state.
void save_state() {
    if (!sim.state_path)
        return;
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", sim.state_path) >= static_cast<int>(sizeof tmp))
        bad_setting("ETHSIM_STATE: the path %s is too long", sim.state_path);
    FILE *f = fopen(tmp, "we");
    if (!f)
        bad_setting("ETHSIM_STATE: cannot write %s: %s", tmp, strerror(errno));
    char line[ETHSIM_PHY_LINE_SIZE];
    ethsim_state_counters(&sim.state, line, sizeof line);
    fputs(line, f);
    for (int i = 0; i < sim.state.phy_count; ++i) {
        ethsim_state_phy(&sim.state.phys[i], line, sizeof line);
        fputs(line, f);
    }
    if (fclose(f) != 0)
        bad_setting("ETHSIM_STATE: cannot write %s: %s", tmp, strerror(errno));
    if (rename(tmp, sim.state_path) != 0)
        bad_setting("ETHSIM_STATE: cannot write %s: %s", sim.state_path, strerror(errno));
}

// Every setting is taken when the stand-in is loaded, before the program's main: a malformed one
// stops the program before it has done anything. The state file itself is read at the first
// request.
__attribute__((constructor)) void take_settings() {
    ethsim_model_init(&sim.state);
    const char *ifaces = getenv("ETHSIM_IFACES");
    sim_each_item(ifaces ? ifaces : ETHSIM_DEFAULT_IFACES, ", ", add_interface, nullptr);
    for (int i = 0; i < sim.iface_count; ++i)
        ethsim_add_iface_phys(&sim.state, &sim.ifaces[i]);
    if (const char *fail = setting("ETHSIM_FAIL"))
        sim_each_item(fail, ",", add_fail_rule, nullptr);
    sim.state_path = setting("ETHSIM_STATE");
    sim.trace_path = setting("ETHSIM_TRACE");
    if (sim.state_path)
        check_writable("ETHSIM_STATE", sim.state_path);
    if (sim.trace_path)
        check_writable("ETHSIM_TRACE", sim.trace_path);
    const char *wait = setting("ETHSIM_REAL_WAIT");
    if (wait && strcmp(wait, "0") != 0 && strcmp(wait, "1") != 0)
        bad_setting("ETHSIM_REAL_WAIT: \"%s\" is neither 0 nor 1", wait);
    sim.real_wait = wait && strcmp(wait, "1") == 0;
}

void init() {
    if (sim.ready)
        return;
    sim.ready = true;
    if (sim.state_path)
        load_state();
}

const ethsim_iface *find_interface(const char *name) {
    for (int i = 0; i < sim.iface_count; ++i)
        if (strcmp(sim.ifaces[i].name, name) == 0)
            return &sim.ifaces[i];
    return nullptr;
}

int forced_failure(unsigned int request, int reg) {
    return ethsim_forced_failure(&sim.rules, request, reg);
}

// ---- the requests -------------------------------------------------------------------------------

// The record a request carries, from the caller's memory; false when ifr_data points nowhere.
bool record_in(const ethsim_request &row, const ifreq *ifr, ethsim_call *call) {
    switch (row.record) {
    case ETHSIM_REC_NONE:
    case ETHSIM_REC_IFINDEX: return true;
    case ETHSIM_REC_MII: memcpy(&call->mii, &ifr->ifr_ifru, sizeof call->mii); return true;
    case ETHSIM_REC_WORD: return ifr->ifr_data != nullptr;
    case ETHSIM_REC_DRVCTL:
        if (!ifr->ifr_data)
            return false;
        memcpy(&call->ctl, ifr->ifr_data, sizeof call->ctl);
        return true;
    }
    return false;
}

// Copies an answer into the record ifr_data points to, as a driver's copy to user space does: 0,
// or EFAULT when that memory cannot be written (a read-only page), without a signal. The bytes
// go through a pipe, and the system refuses a read into memory the caller cannot write.
int copy_to_caller(void *dst, const void *src, size_t length) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    ssize_t n = write(fds[1], src, length);
    if (n == static_cast<ssize_t>(length))
        n = read(fds[0], dst, length);
    close(fds[0]);
    close(fds[1]);
    return n == static_cast<ssize_t>(length) ? 0 : EFAULT;
}

// A successful answer, back into the caller's memory: 0, or EFAULT when the record ifr_data
// points to cannot be written. What the request changed stays changed, as in a driver.
int record_out(const ethsim_request &row, ifreq *ifr, const ethsim_call &call) {
    switch (row.record) {
    case ETHSIM_REC_NONE: break;
    case ETHSIM_REC_IFINDEX: ifr->ifr_ifindex = call.word; break;
    case ETHSIM_REC_MII: memcpy(&ifr->ifr_ifru, &call.mii, sizeof call.mii); break;
    case ETHSIM_REC_WORD: return copy_to_caller(ifr->ifr_data, &call.word, sizeof call.word);
    case ETHSIM_REC_DRVCTL: return copy_to_caller(ifr->ifr_data, &call.ctl, sizeof call.ctl);
    }
    return 0;
}

using ioctl_fn = int (*)(int, unsigned long, ...);

ioctl_fn next_ioctl(const char *entry) { return reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, entry)); }

int dispatch(const char *entry, int fd, unsigned long request, void *arg) {
    const ethsim_request *row = request <= 0xFFFFFFFFul ? ethsim_find_request(static_cast<unsigned int>(request))
                                                         : nullptr;
    if (!row || !arg) {
        ioctl_fn next = next_ioctl(entry);
        if (!next) {
            errno = ENOSYS;
            return -1;
        }
        return next(fd, request, arg);
    }
    const int saved = errno;
    init();
    ifreq *ifr = static_cast<ifreq *>(arg);
    char ifname[IFNAMSIZ];
    memcpy(ifname, ifr->ifr_name, IFNAMSIZ);
    ifname[IFNAMSIZ - 1] = '\0';

    ethsim_call call{};
    const bool read = record_in(*row, ifr, &call);
    int err = forced_failure(row->number, row->record == ETHSIM_REC_MII ? call.mii.reg_num : -1);
    int rc = -1;
    const ethsim_iface *ifc = find_interface(ifname);
    if (err == 0 && ifc) {
        err = read ? -row->answer(&sim.state, ifc, &call) : EFAULT;
        if (err == 0)
            err = record_out(*row, ifr, call);
        save_state();
    } else if (err == 0) {
        // Not one of ours: the kernel answers, and the trace shows only what was asked.
        ioctl_fn next = next_ioctl(entry);
        rc = next ? next(fd, request, arg) : -1;
        err = rc < 0 ? (next ? errno : ENOSYS) : 0;
        call = ethsim_call{};
        record_in(*row, ifr, &call);
    }
    char line[ETHSIM_TRACE_LINE_SIZE];
    ethsim_request shown = *row;
    if (!ifc)
        shown.answered = ETHSIM_F_END;
    ethsim_trace_text(line, sizeof line, &shown, ifname, &call, read, err);
    trace("%s", line);
    if (err) {
        errno = err;
        return -1;
    }
    errno = saved;
    return ifc ? 0 : rc;
}

template <typename Fn>
Fn next_fn(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch("ioctl", fd, request, arg);
}

// 32-bit glibc with 64-bit time sends ioctl here.
int __ioctl_time64(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    return dispatch("__ioctl_time64", fd, request, arg);
}

namespace {

// The waits are traced as the program asked for them and, unless ETHSIM_REAL_WAIT asks for them,
// skipped. Every wait comes here and, when it is real, is done by the system's clock_nanosleep;
// the result is clock_nanosleep's: 0 or an errno (EINTR with what is left in rem).
int wait_for(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
    init();
    if (!sim.real_wait) {
        if (rem)
            *rem = timespec{};
        return 0;
    }
    static const auto next =
        next_fn<int (*)(clockid_t, int, const struct timespec *, struct timespec *)>("clock_nanosleep");
    return next ? next(clock, flags, req, rem) : ENOSYS;
}

int wait_result(int err) {
    if (err == 0)
        return 0;
    errno = err;
    return -1;
}

}  // namespace

unsigned int sleep(unsigned int seconds) {
    trace("sleep %u", seconds);
    const timespec req{static_cast<time_t>(seconds), 0};
    timespec rem{};
    if (wait_for(CLOCK_REALTIME, 0, &req, &rem) != EINTR)
        return 0;
    return static_cast<unsigned int>(rem.tv_sec) + (rem.tv_nsec > 0); // whole seconds not slept
}

int usleep(useconds_t usec) {
    trace("usleep %lu", static_cast<unsigned long>(usec));
    const timespec req{static_cast<time_t>(usec / 1000000), static_cast<long>(usec % 1000000) * 1000};
    return wait_result(wait_for(CLOCK_REALTIME, 0, &req, nullptr));
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
    if (req)
        trace("nanosleep %lld.%09ld", static_cast<long long>(req->tv_sec), static_cast<long>(req->tv_nsec));
    return wait_result(wait_for(CLOCK_REALTIME, 0, req, rem));
}

int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req, struct timespec *rem) {
    if (req)
        trace("clock_nanosleep %lld.%09ld%s", static_cast<long long>(req->tv_sec), static_cast<long>(req->tv_nsec),
              (flags & TIMER_ABSTIME) ? " abs" : "");
    return wait_for(clock, flags, req, rem);
}

// Only to make the socket fail on request; every socket is the kernel's.
int socket(int domain, int type, int protocol) noexcept {
    init();
    if (const int err = forced_failure(ETHSIM_SOCKET_CALL, -1)) {
        errno = err;
        return -1;
    }
    auto next = next_fn<int (*)(int, int, int)>("socket");
    if (!next) {
        errno = ENOSYS;
        return -1;
    }
    return next(domain, type, protocol);
}
