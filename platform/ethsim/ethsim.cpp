// libethsim.so: the gateway's Ethernet driver, played inside a program that it is preloaded into.
// It answers the driver's socket requests for the interfaces it plays and hands every other request
// to the kernel. Behind the interfaces sits one management bus of clause 22 PHYs. Settings come
// from ETHSIM_* environment variables (see README.md beside this file).
#include "eth_driver.h"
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

constexpr int kMaxInterfaces = 16;
constexpr int kMaxPhys = 32;
constexpr int kRegisters = 32;
constexpr int kMaxFailRules = 16;
constexpr uint16_t kAbsent = 0xFFFF; // what the bus reads where no PHY answers
constexpr unsigned long kSocketCall = ~0ul; // ETHSIM_FAIL's name for socket(), which is not traced

struct Interface {
    char name[IFNAMSIZ];
    int ports; // 1: one PHY; 2 or more: switch ports 0..ports-1, each its own PHY
    int phy;   // the PHY address the driver reports; port p sits at phy | p
};

struct Phy {
    int addr;
    uint16_t regs[kRegisters];
    bool cable;   // a link partner is attached and up
    bool present; // false: nothing answers at this address
};

// Everything that lasts from one run to the next when ETHSIM_STATE names a file.
struct State {
    Phy phys[kMaxPhys];
    int phy_count;
    int vport;
    int txdma;
    int rxdma;
    int stats;
};

struct FailRule {
    unsigned long request;
    int reg; // -1: any register
    int nth; // 0: every matching request; n: only the n-th
    int err;
    int seen;
};

struct Sim {
    bool ready;
    Interface ifaces[kMaxInterfaces];
    int iface_count;
    State state;
    FailRule rules[kMaxFailRules];
    int rule_count;
    const char *state_path;
    const char *trace_path;
    bool real_wait;
};

Sim sim;

// Power-on values of the PHYs' registers: auto-negotiation on at 100 Mb/s full duplex, able and
// advertising 10/100 half and full duplex, a partner with the same abilities, link up.
constexpr uint16_t kDefaultControl = BMCR_ANENABLE | BMCR_SPEED100 | BMCR_FULLDPLX;
constexpr uint16_t kDefaultStatus = BMSR_100FULL | BMSR_100HALF | BMSR_10FULL | BMSR_10HALF | BMSR_ANEGCOMPLETE |
                                    BMSR_ANEGCAPABLE | BMSR_LSTATUS | BMSR_ERCAP;
constexpr uint16_t kDefaultAdvertise = ADVERTISE_ALL | ADVERTISE_CSMA;
constexpr uint16_t kDefaultPartner = LPA_LPACK | LPA_100FULL | LPA_100HALF | LPA_10FULL | LPA_10HALF | ADVERTISE_CSMA;
constexpr uint16_t kIdHigh = 0x0e5a, kIdLow = 0x5013; // an identifier no tool knows a maker for

// Writes to these are taken and dropped, as the hardware does.
constexpr bool read_only(int reg) {
    return reg == MII_BMSR || reg == MII_PHYSID1 || reg == MII_PHYSID2 || reg == MII_LPA || reg == MII_EXPANSION;
}

void phy_defaults(Phy &p) {
    memset(p.regs, 0, sizeof p.regs);
    p.regs[MII_BMCR] = kDefaultControl;
    p.regs[MII_BMSR] = kDefaultStatus;
    p.regs[MII_PHYSID1] = kIdHigh;
    p.regs[MII_PHYSID2] = kIdLow;
    p.regs[MII_ADVERTISE] = kDefaultAdvertise;
    p.regs[MII_LPA] = kDefaultPartner;
    p.regs[MII_EXPANSION] = EXPANSION_NWAY;
    p.cable = true;
    p.present = true;
}

// ---- names --------------------------------------------------------------------------------------

struct RequestName {
    unsigned long request;
    const char *name;
};

constexpr RequestName request_names[] = {
    {SIOCGIFINDEX, "SIOCGIFINDEX"},         {SIOCGMIIPHY, "SIOCGMIIPHY"},
    {SIOCGMIIREG, "SIOCGMIIREG"},           {SIOCSMIIREG, "SIOCSMIIREG"},
    {SIOCVPORTENABLE, "SIOCVPORTENABLE"},   {SIOCVPORTDISABLE, "SIOCVPORTDISABLE"},
    {SIOCVPORTQUERY, "SIOCVPORTQUERY"},     {SIOCGQUERYNUMPORTS, "SIOCGQUERYNUMPORTS"},
    {SIOCDRVCTLOP, "SIOCDRVCTLOP"},
};

const char *request_name(unsigned long request) {
    for (const RequestName &r : request_names)
        if (r.request == request)
            return r.name;
    return nullptr;
}

struct ErrnoName {
    int err;
    const char *name;
};

// The target's own values: they differ between processors (EOPNOTSUPP is 95 on x86-64, 122 on MIPS).
constexpr ErrnoName errno_names[] = {
    {EPERM, "EPERM"},   {ENOENT, "ENOENT"},   {EINTR, "EINTR"},         {EIO, "EIO"},
    {ENXIO, "ENXIO"},   {EAGAIN, "EAGAIN"},   {ENOMEM, "ENOMEM"},       {EACCES, "EACCES"},
    {EFAULT, "EFAULT"}, {EBUSY, "EBUSY"},     {ENODEV, "ENODEV"},       {EINVAL, "EINVAL"},
    {ENOTTY, "ENOTTY"}, {ENOSYS, "ENOSYS"},   {EOPNOTSUPP, "EOPNOTSUPP"}, {ENETDOWN, "ENETDOWN"},
    {ETIMEDOUT, "ETIMEDOUT"}, {ERANGE, "ERANGE"}, {EMFILE, "EMFILE"}, {EAFNOSUPPORT, "EAFNOSUPPORT"},
};

const char *errno_name(int err) {
    for (const ErrnoName &e : errno_names)
        if (e.err == err)
            return e.name;
    return nullptr;
}

// ---- settings ---------------------------------------------------------------------------------

// A setting the stand-in cannot take stops the program at once (bad_setting).

// A whole word in C notation (decimal, 0x hexadecimal or 0 octal) from lo to hi.
bool parse_number(const char *text, size_t len, long lo, long hi, long *out) {
    char word[24];
    if (len == 0 || len >= sizeof word)
        return false;
    memcpy(word, text, len);
    word[len] = '\0';
    char *end = nullptr;
    errno = 0;
    const long v = strtol(word, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

int errno_value(const char *text, size_t len) {
    for (const ErrnoName &e : errno_names)
        if (strlen(e.name) == len && strncmp(e.name, text, len) == 0)
            return e.err;
    long v = 0;
    return parse_number(text, len, 1, 4095, &v) ? static_cast<int>(v) : 0;
}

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

// " -> 0" or " -> EIO": how a request ended.
void result_text(char *buf, size_t size, int err) {
    if (err == 0) {
        snprintf(buf, size, "0");
    } else if (const char *name = errno_name(err)) {
        snprintf(buf, size, "%s", name);
    } else {
        snprintf(buf, size, "errno %d", err);
    }
}

// ---- configuration and state --------------------------------------------------------------------

Phy *find_phy(int addr) {
    for (int i = 0; i < sim.state.phy_count; ++i)
        if (sim.state.phys[i].addr == addr)
            return &sim.state.phys[i];
    return nullptr;
}

// The PHY that answers at addr on the bus, if any.
Phy *bus_phy(int addr) {
    Phy *p = find_phy(addr);
    return p && p->present ? p : nullptr;
}

// Addresses are those of a clause 22 bus, 0-31, so all of them fit the table.
Phy *add_phy(int addr) {
    if (Phy *p = find_phy(addr))
        return p;
    Phy &p = sim.state.phys[sim.state.phy_count++];
    p.addr = addr;
    phy_defaults(p);
    return &p;
}
static_assert(kMaxPhys == 32);

constexpr long kMaxPhyAddress = kMaxPhys - 1;
constexpr long kMaxPorts = kMaxPhys;

// Calls take(item, length) for each item of a list whose items are separated by runs of seps.
template <typename Take>
void each_item(const char *list, const char *seps, Take take) {
    for (const char *s = list; *(s += strspn(s, seps));) {
        const int len = static_cast<int>(strcspn(s, seps));
        take(s, len);
        s += len;
    }
}

// An ETHSIM_IFACES entry, "name:ports:phy".
void add_interface(const char *s, int len) {
    if (sim.iface_count == kMaxInterfaces)
        bad_setting("ETHSIM_IFACES: more than %d interfaces", kMaxInterfaces);
    const char *colon = static_cast<const char *>(memchr(s, ':', static_cast<size_t>(len)));
    const char *colon2 =
        colon ? static_cast<const char *>(memchr(colon + 1, ':', static_cast<size_t>(s + len - colon - 1)))
              : nullptr;
    if (!colon2)
        bad_setting("ETHSIM_IFACES: entry \"%.*s\" is not name:ports:phy", len, s);
    const size_t name_len = static_cast<size_t>(colon - s);
    if (name_len == 0 || name_len >= IFNAMSIZ)
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the name must have 1 to %d characters", len, s, IFNAMSIZ - 1);
    long ports = 0;
    long phy = 0;
    if (!parse_number(colon + 1, static_cast<size_t>(colon2 - colon - 1), 0, kMaxPorts, &ports))
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the port count is not a number from 0 to %ld", len, s,
                    kMaxPorts);
    if (!parse_number(colon2 + 1, static_cast<size_t>(s + len - colon2 - 1), 0, kMaxPhyAddress, &phy))
        bad_setting("ETHSIM_IFACES: entry \"%.*s\": the PHY address is not a number from 0 to %ld", len, s,
                    kMaxPhyAddress);
    Interface &ifc = sim.ifaces[sim.iface_count++];
    memcpy(ifc.name, s, name_len);
    ifc.name[name_len] = '\0';
    ifc.ports = static_cast<int>(ports);
    ifc.phy = static_cast<int>(phy);
}

// An ETHSIM_FAIL rule, "REQUEST[@REG][#N]:ERRNO".
void add_fail_rule(const char *s, int len) {
    if (sim.rule_count == kMaxFailRules)
        bad_setting("ETHSIM_FAIL: more than %d rules", kMaxFailRules);
    const char *colon = static_cast<const char *>(memchr(s, ':', static_cast<size_t>(len)));
    if (!colon)
        bad_setting("ETHSIM_FAIL: rule \"%.*s\" is not REQUEST[@REG][#N]:ERRNO", len, s);
    FailRule rule{0, -1, 0, 0, 0};
    const size_t name_len = strcspn(s, "@#:");
    for (const RequestName &r : request_names)
        if (strlen(r.name) == name_len && strncmp(r.name, s, name_len) == 0)
            rule.request = r.request;
    if (name_len == 6 && strncmp(s, "socket", 6) == 0)
        rule.request = kSocketCall;
    if (rule.request == 0)
        bad_setting("ETHSIM_FAIL: rule \"%.*s\": unknown request \"%.*s\"", len, s, static_cast<int>(name_len), s);
    // "@REG" and "#N", each a number up to the next mark.
    for (const char *p = s + name_len; p < colon;) {
        const char mark = *p++;
        const size_t n = strcspn(p, "@#:");
        long v = 0;
        if (mark == '@' && parse_number(p, n, 0, kRegisters - 1, &v))
            rule.reg = static_cast<int>(v);
        else if (mark == '#' && parse_number(p, n, 1, 1000000, &v))
            rule.nth = static_cast<int>(v);
        else
            bad_setting("ETHSIM_FAIL: rule \"%.*s\": \"%c%.*s\" is not @REG (0 to %d) or #N (from 1)", len, s,
                        mark, static_cast<int>(n), p, kRegisters - 1);
        p += n;
    }
    const int errno_len = static_cast<int>(s + len - colon - 1);
    rule.err = errno_value(colon + 1, static_cast<size_t>(errno_len));
    if (rule.err == 0)
        bad_setting("ETHSIM_FAIL: rule \"%.*s\": unknown errno \"%.*s\"", len, s, errno_len, colon + 1);
    sim.rules[sim.rule_count++] = rule;
}

// A state file line: "phy ADDR [absent] [link up|down] [REG=VALUE]...", "vport N", "txdma N",
// "rxdma N" or "stats N". Registers that a phy line leaves out keep their power-on values.
// False for a line that is none of these.
bool load_state_line(char *line) {
    char *save = nullptr;
    const char *key = strtok_r(line, " \t\n", &save);
    if (!key || key[0] == '#')
        return true;
    const char *arg = strtok_r(nullptr, " \t\n", &save);
    long n = 0;
    if (!arg)
        return false;
    int *counter = strcmp(key, "vport") == 0   ? &sim.state.vport
                   : strcmp(key, "txdma") == 0 ? &sim.state.txdma
                   : strcmp(key, "rxdma") == 0 ? &sim.state.rxdma
                   : strcmp(key, "stats") == 0 ? &sim.state.stats
                                               : nullptr;
    if (counter) {
        if (!parse_number(arg, strlen(arg), INT32_MIN, INT32_MAX, &n))
            return false;
        *counter = static_cast<int>(n);
        return strtok_r(nullptr, " \t\n", &save) == nullptr;
    }
    if (strcmp(key, "phy") != 0 || !parse_number(arg, strlen(arg), 0, kMaxPhyAddress, &n))
        return false;
    Phy *p = add_phy(static_cast<int>(n));
    while (const char *word = strtok_r(nullptr, " \t\n", &save)) {
        if (strcmp(word, "absent") == 0) {
            p->present = false;
            continue;
        }
        if (strcmp(word, "link") == 0) {
            const char *v = strtok_r(nullptr, " \t\n", &save);
            if (!v || (strcmp(v, "up") != 0 && strcmp(v, "down") != 0))
                return false;
            p->cable = strcmp(v, "up") == 0;
            continue;
        }
        const char *eq = strchr(word, '=');
        long reg = 0;
        long value = 0;
        if (!eq || !parse_number(word, static_cast<size_t>(eq - word), 0, kRegisters - 1, &reg) ||
            !parse_number(eq + 1, strlen(eq + 1), 0, 0xFFFF, &value))
            return false;
        p->regs[reg] = static_cast<uint16_t>(value);
    }
    return true;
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
        if (!load_state_line(line))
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
    fprintf(f, "vport %d\ntxdma %d\nrxdma %d\nstats %d\n", sim.state.vport, sim.state.txdma, sim.state.rxdma,
            sim.state.stats);
    for (int i = 0; i < sim.state.phy_count; ++i) {
        const Phy &p = sim.state.phys[i];
        fprintf(f, "phy 0x%04x%s link %s", p.addr, p.present ? "" : " absent", p.cable ? "up" : "down");
        for (int r = 0; r < kRegisters; ++r)
            fprintf(f, " %d=0x%04x", r, p.regs[r]);
        fputc('\n', f);
    }
    if (fclose(f) != 0)
        bad_setting("ETHSIM_STATE: cannot write %s: %s", tmp, strerror(errno));
    if (rename(tmp, sim.state_path) != 0)
        bad_setting("ETHSIM_STATE: cannot write %s: %s", sim.state_path, strerror(errno));
}

const char *setting(const char *name) {
    const char *v = getenv(name);
    return (v && *v) ? v : nullptr;
}

// Every setting is taken when the stand-in is loaded, before the program's main: a malformed one
// stops the program before it has done anything. The state file itself is read at the first
// request.
__attribute__((constructor)) void take_settings() {
    sim.state.txdma = 1;
    sim.state.rxdma = 1;
    const char *ifaces = getenv("ETHSIM_IFACES");
    each_item(ifaces ? ifaces : "eth0:1:0x01,eth1:4:0x10,qelsw:4:0x10", ", ", add_interface);
    for (int i = 0; i < sim.iface_count; ++i) {
        const Interface &ifc = sim.ifaces[i];
        for (int port = 0; port < (ifc.ports > 1 ? ifc.ports : 1); ++port)
            add_phy(ifc.phy | port);
    }
    if (const char *fail = setting("ETHSIM_FAIL"))
        each_item(fail, ",", add_fail_rule);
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

const Interface *find_interface(const char *name) {
    for (int i = 0; i < sim.iface_count; ++i)
        if (strcmp(sim.ifaces[i].name, name) == 0)
            return &sim.ifaces[i];
    return nullptr;
}

// The errno a rule forces on this request, or 0.
int forced_failure(unsigned long request, int reg) {
    int err = 0;
    for (int i = 0; i < sim.rule_count; ++i) {
        FailRule &r = sim.rules[i];
        if (r.request != request || (r.reg >= 0 && r.reg != reg))
            continue;
        ++r.seen;
        if (!err && (r.nth == 0 || r.nth == r.seen))
            err = r.err;
    }
    return err;
}

// ---- the PHY model ------------------------------------------------------------------------------

bool link_now(const Phy &p) { return p.cable && !(p.regs[MII_BMCR] & BMCR_PDOWN); }

// The link-status bit latches low: once the link has dropped it reads 0 until status is read.
void link_dropped(Phy &p) { p.regs[MII_BMSR] &= static_cast<uint16_t>(~BMSR_LSTATUS); }

// Without a link there is no partner: its ability word reads 0 and negotiation is not complete.
uint16_t phy_read(Phy &p, int reg) {
    const uint16_t v = p.regs[reg];
    const bool up = link_now(p);
    if (reg == MII_BMSR) {
        const uint16_t gone = BMSR_LSTATUS | BMSR_ANEGCOMPLETE;
        if (!up) {
            // A link seen down stays latched low: the first read after it comes back still says so.
            link_dropped(p);
            return static_cast<uint16_t>(v & ~gone);
        }
        p.regs[MII_BMSR] |= BMSR_LSTATUS;
        return (p.regs[MII_BMCR] & BMCR_ANENABLE) ? v : static_cast<uint16_t>(v & ~BMSR_ANEGCOMPLETE);
    }
    if (reg == MII_LPA && !up)
        return 0;
    return v;
}

void phy_write(Phy &p, int reg, uint16_t v) {
    if (read_only(reg))
        return;
    if (reg != MII_BMCR) {
        p.regs[reg] = v;
        return;
    }
    if (v & BMCR_RESET) {
        // Reset brings back the power-on values and clears itself; the partner's word stays.
        const uint16_t partner = p.regs[MII_LPA];
        const bool cable = p.cable;
        phy_defaults(p);
        p.regs[MII_LPA] = partner;
        p.cable = cable;
        link_dropped(p);
        return;
    }
    constexpr uint16_t kRenegotiate = BMCR_ANENABLE | BMCR_SPEED100 | BMCR_FULLDPLX | BMCR_PDOWN;
    const bool relink = (v & BMCR_ANRESTART) || ((p.regs[MII_BMCR] ^ v) & kRenegotiate);
    p.regs[MII_BMCR] = static_cast<uint16_t>(v & ~BMCR_ANRESTART); // restart clears itself
    if (relink)
        link_dropped(p);
}

// ---- the requests -------------------------------------------------------------------------------

mii_ioctl_data mii_of(const ifreq *ifr) {
    mii_ioctl_data mii;
    memcpy(&mii, &ifr->ifr_ifru, sizeof mii);
    return mii;
}

// Answers one request for a played interface: 0 or an errno. detail gets the trace's fields.
int answer(const Interface &ifc, unsigned long request, ifreq *ifr, char *detail, size_t size) {
    int32_t word = 0;
    switch (request) {
    case SIOCGIFINDEX:
        ifr->ifr_ifindex = 100 + static_cast<int>(&ifc - sim.ifaces);
        return 0;
    case SIOCGMIIPHY: {
        mii_ioctl_data mii = mii_of(ifr);
        mii.phy_id = static_cast<uint16_t>(ifc.phy);
        memcpy(&ifr->ifr_ifru, &mii, sizeof mii);
        snprintf(detail, size, " phy=0x%04x", mii.phy_id);
        return 0;
    }
    case SIOCGMIIREG: {
        mii_ioctl_data mii = mii_of(ifr);
        if (mii.reg_num >= kRegisters)
            return EINVAL;
        Phy *p = bus_phy(mii.phy_id);
        mii.val_out = p ? phy_read(*p, mii.reg_num) : kAbsent;
        memcpy(&ifr->ifr_ifru, &mii, sizeof mii);
        snprintf(detail, size, " phy=0x%04x reg=%u val=0x%04x", mii.phy_id, mii.reg_num, mii.val_out);
        return 0;
    }
    case SIOCSMIIREG: {
        const mii_ioctl_data mii = mii_of(ifr);
        if (mii.reg_num >= kRegisters)
            return EINVAL;
        if (Phy *p = bus_phy(mii.phy_id))
            phy_write(*p, mii.reg_num, mii.val_in);
        return 0;
    }
    case SIOCVPORTENABLE:
    case SIOCVPORTDISABLE:
        sim.state.vport = request == SIOCVPORTENABLE;
        return 0;
    case SIOCVPORTQUERY:
    case SIOCGQUERYNUMPORTS:
        if (!ifr->ifr_data)
            return EFAULT;
        word = request == SIOCVPORTQUERY ? sim.state.vport : ifc.ports;
        memcpy(ifr->ifr_data, &word, sizeof word);
        snprintf(detail, size, " val=%d", static_cast<int>(word));
        return 0;
    case SIOCDRVCTLOP: {
        if (!ifr->ifr_data)
            return EFAULT;
        drvctl_request req;
        memcpy(&req, ifr->ifr_data, sizeof req);
        int err = 0;
        switch (req.op) {
        case DRVCTL_TXDMA_GET: req.result = sim.state.txdma; break;
        case DRVCTL_RXDMA_GET: req.result = sim.state.rxdma; break;
        case DRVCTL_TXDMA_SET:
        case DRVCTL_RXDMA_SET:
            if (req.value < 1 || req.value > 4)
                err = EINVAL;
            else
                (req.op == DRVCTL_TXDMA_SET ? sim.state.txdma : sim.state.rxdma) = req.value;
            break;
        case DRVCTL_STATS: ++sim.state.stats; break;
        default: err = EINVAL; break;
        }
        if (err == 0) {
            memcpy(ifr->ifr_data, &req, sizeof req);
            snprintf(detail, size, " op=%d value=%d result=%d", static_cast<int>(req.op),
                     static_cast<int>(req.value), static_cast<int>(req.result));
        }
        return err;
    }
    }
    return EINVAL;
}

using ioctl_fn = int (*)(int, unsigned long, ...);

ioctl_fn next_ioctl(const char *entry) { return reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, entry)); }

int dispatch(const char *entry, int fd, unsigned long request, void *arg) {
    const char *name = request_name(request);
    if (!name || !arg) {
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

    // What the caller asked for goes into the trace whatever the answer; a successful answer
    // replaces it with what the driver gave back.
    char detail[96] = "";
    const bool mii = request == SIOCGMIIREG || request == SIOCSMIIREG;
    const mii_ioctl_data in = mii_of(ifr);
    if (request == SIOCGMIIREG) {
        snprintf(detail, sizeof detail, " phy=0x%04x reg=%u", in.phy_id, in.reg_num);
    } else if (request == SIOCSMIIREG) {
        snprintf(detail, sizeof detail, " phy=0x%04x reg=%u val=0x%04x", in.phy_id, in.reg_num, in.val_in);
    } else if (request == SIOCDRVCTLOP && ifr->ifr_data) {
        drvctl_request req;
        memcpy(&req, ifr->ifr_data, sizeof req);
        snprintf(detail, sizeof detail, " op=%d value=%d", static_cast<int>(req.op), static_cast<int>(req.value));
    }

    int err = forced_failure(request, mii ? in.reg_num : -1);
    int rc = -1;
    const Interface *ifc = find_interface(ifname);
    if (err == 0 && ifc) {
        err = answer(*ifc, request, ifr, detail, sizeof detail);
        save_state();
    } else if (err == 0) {
        // Not one of ours: the kernel answers.
        ioctl_fn next = next_ioctl(entry);
        rc = next ? next(fd, request, arg) : -1;
        err = rc < 0 ? (next ? errno : ENOSYS) : 0;
    }
    char result[32];
    result_text(result, sizeof result, err);
    trace("%s %s%s -> %s", name, ifname, detail, result);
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
    if (const int err = forced_failure(kSocketCall, -1)) {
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
