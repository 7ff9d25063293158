// lanprobe, the built program, run against the Ethernet driver stand-in preloaded into it: what it
// prints, how it ends and the driver requests it sends, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

const std::string kLanprobe = harness::program("lanprobe");
const std::string kEthsim = harness::library("libethsim.so");

// eth0: one PHY at 0x01; eth1: a four-port switch whose ports sit at 0x10-0x13; qelsw: the switch.
constexpr const char *kInterfaces = "eth0:1:0x01,eth1:4:0x10,qelsw:4:0x10";

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---- what the tool prints ---------------------------------------------------------------------

const std::map<std::string, std::string> kHelpTexts = {
    {"media-type", ": Set/Get media type\n"
                   "  lanprobe <interface> media-type [option] [port 0-3]\n"
                   "    [option]: auto - auto select\n"
                   "              100FD - 100Mb, Full Duplex\n"
                   "              100HD - 100Mb, Half Duplex\n"
                   "              10FD  - 10Mb,  Full Duplex\n"
                   "              10HD  - 10Mb,  Half Duplex\n"
                   "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
                   "    virtual interfaces (per switch port) is not supported "},
    {"phy-reset", ": Soft reset the transceiver\n"
                  "  lanprobe <interface> phy-reset [port 0-3]\n"
                  "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
                  "    virtual interfaces (per switch port) is not supported "},
    {"reg", ": Set/Get port mii register\n"
            "  lanprobe <interface> reg <[0-31]> [0xhhhh] [port 0-3]\n"
            "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
            "    virtual interfaces (per switch port) is not supported "},
    {"phy-power", ": Phy power up/down control\n  lanprobe <interface> phy-power <up|down>"},
    {"vport", ": Enable/disable/query Switch for VLAN port mapping\n"
              "  lanprobe <interface> vport <enable|disable|query>"},
    {"stats", ": Show Ethernet driver statistics\n  lanprobe <interface> stats"},
    {"tx_iudma", ": Set/Get number of Tx iuDMA channels\n  lanprobe tx_iudma <[1-4]>"},
    {"rx_iudma", ": Set/Get number of Rx iuDMA channels\n  lanprobe rx_iudma <[1-4]>\n"},
};

std::string help(const std::string &cmd) { return "  " + cmd + " " + kHelpTexts.at(cmd) + "\n\n"; }

std::string usage() {
    std::string s = "Interface specific commands:\nUsage: lanprobe <interface> <command> [arguments...]\n\n";
    for (const char *cmd : {"media-type", "phy-reset", "reg", "phy-power", "vport", "stats"})
        s += help(cmd);
    s += "\nCommon commands:\nUsage: lanprobe <command> [arguments...]\n\n";
    return s + help("tx_iudma") + help("rx_iudma");
}

std::string mii_failed(const char *req, const char *ifname, int err) {
    return format("%s on %s failed: %s\n", req, ifname, strerror(err));
}

const std::string kNoTransceiver = "  No MII transceiver present!.\n";
const std::string kAutoOn = "Auto-negotiation enabled.\n";
const std::string kNoCommon = "No common media type was autonegotiated!\n"
                              "This is extremely unusual and typically indicates a configuration error.\n"
                              "Perhaps the advertised capability set was intentionally limited.\n";
std::string media(const char *name) { return format("The autonegotiated media type is %s.\n", name); }
std::string fixed(const char *speed, const char *duplex) {
    return format("Auto-negotiation disabled, with\n Speed fixed at %s mbps, %s-duplex.\n", speed, duplex);
}

// ---- the driver's trace -----------------------------------------------------------------------

using Trace = std::vector<std::string>;

std::string ifindex(const char *ifname) { return format("SIOCGIFINDEX %s -> 0", ifname); }
std::string ports(const char *ifname, int n) { return format("SIOCGQUERYNUMPORTS %s val=%d -> 0", ifname, n); }
std::string phyq(const char *ifname, int phy) { return format("SIOCGMIIPHY %s phy=0x%04x -> 0", ifname, phy); }
std::string rd(const char *ifname, int phy, int reg, unsigned val) {
    return format("SIOCGMIIREG %s phy=0x%04x reg=%d val=0x%04x -> 0", ifname, phy, reg, val);
}
std::string wr(const char *ifname, int phy, int reg, unsigned val, const char *result = "0") {
    return format("SIOCSMIIREG %s phy=0x%04x reg=%d val=0x%04x -> %s", ifname, phy, reg, val, result);
}
std::string drvctl(const char *ifname, int op, int value, int result) {
    return format("SIOCDRVCTLOP %s op=%d value=%d result=%d -> 0", ifname, op, value, result);
}

// The six reads of a full status report.
Trace report_reads(const char *ifname, int phy, unsigned control, unsigned status, unsigned adv, unsigned lpa,
                   unsigned status_now) {
    return {rd(ifname, phy, 0, control), rd(ifname, phy, 1, status), rd(ifname, phy, 4, adv),
            rd(ifname, phy, 5, lpa),     rd(ifname, phy, 1, status_now), rd(ifname, phy, 1, status_now)};
}

Trace operator+(Trace a, const Trace &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stand-in's power-on registers: auto-negotiation at 100 full duplex, all 10/100 abilities
// on both sides, link up.
constexpr unsigned kControl = 0x3100, kStatus = 0x782d, kAdvertise = 0x01e1, kPartner = 0x41e1;
// With auto-negotiation off the status shows no completed negotiation.
constexpr unsigned kStatusFixed = kStatus & ~0x20u;

// One simulated driver whose state lasts from run to run, with its trace of the last run.
struct Driver {
    harness::TempDir dir;
    std::string interfaces = kInterfaces;

    void state(const std::string &text) const { harness::write_file(dir.file("state"), text); }
    std::string state() const { return harness::read_file(dir.file("state")); }

    harness::Result run(const std::vector<std::string> &args, const std::string &fail = "",
                        std::vector<std::string> env = {}) const {
        std::remove(dir.file("trace").c_str());
        harness::Options o;
        o.preload = {kEthsim};
        env.push_back("ETHSIM_IFACES=" + interfaces);
        env.push_back("ETHSIM_STATE=" + dir.file("state"));
        env.push_back("ETHSIM_TRACE=" + dir.file("trace"));
        if (!fail.empty())
            env.push_back("ETHSIM_FAIL=" + fail);
        o.env = env;
        return harness::run(kLanprobe, args, o);
    }

    Trace trace() const { return harness::file_lines(dir.file("trace")); }
};

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// A command line, the driver's state and failures, and all that should come of it.
struct Case {
    std::vector<std::string> args;
    std::string state; // state file before the run; empty: power-on state
    std::string fail;  // ETHSIM_FAIL
    std::string err;   // standard error, exactly
    int status;
    Trace trace;
};

void run_cases(const std::vector<Case> &cases, const std::string &interfaces = kInterfaces) {
    for (const Case &c : cases) {
        Driver d;
        d.interfaces = interfaces;
        if (!c.state.empty())
            d.state(c.state);
        const harness::Result r = d.run(c.args, c.fail);
        SCOPED_TRACE("lanprobe " + joined(c.args) + (c.fail.empty() ? "" : " with " + c.fail));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "nothing goes to standard output";
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(d.trace(), c.trace);
    }
}

// ---- dispatch -----------------------------------------------------------------------------------

TEST(Dispatch, FailureTable) {
    const std::string long_name = "eth0123456789abc"; // 16 characters: no room for the NUL
    run_cases({
        {{}, "", "", usage(), 255, {}},
        {{"eth0"}, "", "", usage(), 255, {}},
        {{"eth0", "tx_iudma"}, "", "", "invalid command [tx_iudma]\n" + usage(), 255, {}},
        {{"eth0", "Stats"}, "", "", "invalid command [Stats]\n" + usage(), 255, {}},
        // The count is tested before the name.
        {{"eth0", "reg"}, "", "", "incorrect number of arguments\n" + help("reg"), 255, {}},
        {{"wan0", "reg"}, "", "", "incorrect number of arguments\n" + help("reg"), 255, {}},
        {{"eth0", "vport"}, "", "", "incorrect number of arguments\n" + help("vport"), 255, {}},
        {{"wan0", "stats"}, "", "", "invalid interface name wan0\n" + help("stats"), 255, {}},
        {{"et", "stats"}, "", "", "invalid interface name et\n" + help("stats"), 255, {}},
        {{long_name, "stats"}, "", "", "invalid interface name " + long_name + "\n" + help("stats"), 255, {}},
        // The kernel answers for a name the stand-in does not play: one that no machine has.
        {{"ethnothere", "stats"}, "", "", "ioctl failed. check if ethnothere exists\n" + help("stats"), 255,
         {"SIOCGIFINDEX ethnothere -> ENODEV"}},
        {{"eth0", "stats"}, "", "SIOCGIFINDEX:ENODEV", "ioctl failed. check if eth0 exists\n" + help("stats"), 255,
         {"SIOCGIFINDEX eth0 -> ENODEV"}},
        {{"eth0", "stats"}, "", "socket:EMFILE", "socket open error\n", 255, {}},
        {{"rx_iudma"}, "", "socket:EMFILE", "socket open error\n", 255, {}},
    });
}

TEST(Dispatch, CommonCommandsRunOnTheSwitchInterface) {
    run_cases({
        {{"rx_iudma"}, "", "", "The number of Rx DMA channels: 1\n", 0,
         {ifindex("qelsw"), drvctl("qelsw", 2, 0, 1)}},
        {{"tx_iudma", "2", "extra"}, "", "", "", 0, {ifindex("qelsw"), drvctl("qelsw", 1, 2, 0)}},
        // A common word in first position wins: eth0 is its argument and reads as 0.
        {{"tx_iudma", "eth0"}, "", "", "Invalid number of Tx IUDMA Channels \n", 255, {ifindex("qelsw")}},
    });
    run_cases({{{"tx_iudma"}, "", "", "ioctl failed. check if qelsw exists\n" + help("tx_iudma"), 255,
                {"SIOCGIFINDEX qelsw -> ENODEV"}}},
              "eth0:1:1");
}

TEST(Dispatch, NameTestLooksAtTheFirstThreeCharactersOnly) {
    const std::string longest = "eth0123456789ab"; // 15 characters fit
    run_cases({
        {{"ethernet1", "stats"}, "", "", "", 0, {ifindex("ethernet1"), drvctl("ethernet1", 4, 0, 0)}},
        {{longest, "stats"}, "", "", "", 0, {ifindex(longest.c_str()), drvctl(longest.c_str(), 4, 0, 0)}},
    },
              "ethernet1:1:1,eth0123456789ab:1:2,qelsw:4:0x10");
}

// ---- the status report --------------------------------------------------------------------------

TEST(StatusReport, RegisterTable) {
    struct Row {
        const char *what;
        unsigned control, status, adv, lpa;
        const char *link; // the cable
        std::string report;
    } rows[] = {
        {"no PHY answers", 0xffff, kStatus, kAdvertise, kPartner, "up", kNoTransceiver},
        {"a dead PHY reads zero status", kControl, 0x0000, kAdvertise, kPartner, "up", kNoTransceiver},
        {"partner did not acknowledge", 0x1000, kStatus, kAdvertise, 0x01e1, "up", kAutoOn + "Link is up\n"},
        {"bits 5 and 8", 0x1000, kStatus, 0x0121, 0x4121, "up", kAutoOn + media("100baseTx-FD") + "Link is up\n"},
        {"bits 6 and 9", 0x1000, kStatus, 0x0241, 0x4241, "up", kAutoOn + media("100baseT4") + "Link is up\n"},
        {"bit 7", 0x1000, kStatus, 0x00a1, 0x4081, "up", kAutoOn + media("100baseTx") + "Link is up\n"},
        {"bits 5 and 6", 0x1000, kStatus, 0x0061, 0x4061, "up", kAutoOn + media("10baseT-FD") + "Link is up\n"},
        {"bit 5 only", 0x1000, kStatus, 0x0021, 0x43e1, "up", kAutoOn + media("10baseT") + "Link is up\n"},
        {"nothing in common", 0x1000, kStatus, 0x0021, 0x4041, "up", kAutoOn + kNoCommon + "Link is up\n"},
        {"partner bits outside 5-9", 0x1000, kStatus, 0xfc1f, 0xfc1f, "up", kAutoOn + kNoCommon + "Link is up\n"},
        {"100 full", 0x2100, kStatus, kAdvertise, kPartner, "up", fixed("100", "full") + "Link is up\n"},
        {"100 half", 0x2000, kStatus, kAdvertise, kPartner, "up", fixed("100", "half") + "Link is up\n"},
        {"10 full", 0x0100, kStatus, kAdvertise, kPartner, "up", fixed("10", "full") + "Link is up\n"},
        {"10 half", 0x0000, kStatus, kAdvertise, kPartner, "up", fixed("10", "half") + "Link is up\n"},
        {"link dropped since the last read, up now", 0x2100, kStatus & ~0x4u, kAdvertise, kPartner, "up",
         fixed("100", "full") + "Link is up\n"},
        {"link down", 0x2100, kStatus, kAdvertise, kPartner, "down", fixed("100", "full") + "Link is down\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Driver d;
        d.state(format("phy 0x0001 link %s 0=0x%04x 1=0x%04x 4=0x%04x 5=0x%04x\n", row.link, row.control,
                       row.status, row.adv, row.lpa));
        const harness::Result r = d.run({"eth0", "media-type"});
        EXPECT_EQ(r.err, row.report);
        EXPECT_EQ(r.status, 0) << "a report that finds no transceiver is no failure";
        const Trace t = d.trace();
        const size_t reads = row.report == kNoTransceiver ? 2 : 6;
        ASSERT_EQ(t.size(), 3 + reads);
        EXPECT_EQ(Trace(t.begin(), t.begin() + 3), (Trace{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)}));
    }
}

// Read 0, 1, 4, 5, then 1 twice: the first read of the pair clears the latched link loss.
TEST(StatusReport, ReadsInOrderAndTakesTheSecondLinkRead) {
    Driver d;
    d.state("phy 0x0001 link up 0=0x1000 1=0x7829\n");
    const harness::Result r = d.run({"eth0", "media-type"});
    EXPECT_EQ(r.err, kAutoOn + media("100baseTx-FD") + "Link is up\n");
    EXPECT_EQ(d.trace(), (Trace{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)} +
                          report_reads("eth0", 1, 0x1000, 0x7829, kAdvertise, kPartner, kStatus)));
}

TEST(StatusReport, RefusedReads) {
    const std::string eio = mii_failed("SIOCGMIIREG", "eth0", EIO);
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    run_cases({
        // Every read refused: control and status read as 0.
        {{"eth0", "media-type"}, "", "SIOCGMIIREG:EIO", eio + eio + kNoTransceiver, 255,
         head + Trace{"SIOCGMIIREG eth0 phy=0x0001 reg=0 -> EIO", "SIOCGMIIREG eth0 phy=0x0001 reg=1 -> EIO"}},
        // Only the first read of the status register: that is enough for no transceiver.
        {{"eth0", "media-type"}, "", "SIOCGMIIREG@1#1:EIO", eio + kNoTransceiver, 255,
         head + Trace{rd("eth0", 1, 0, kControl), "SIOCGMIIREG eth0 phy=0x0001 reg=1 -> EIO"}},
        // The link reads refused: the report goes on with 0.
        {{"eth0", "media-type"}, "", "SIOCGMIIREG@1#3:EIO", kAutoOn + media("100baseTx-FD") + eio + "Link is down\n",
         255,
         head + Trace{rd("eth0", 1, 0, kControl), rd("eth0", 1, 1, kStatus), rd("eth0", 1, 4, kAdvertise),
                      rd("eth0", 1, 5, kPartner), rd("eth0", 1, 1, kStatus),
                      "SIOCGMIIREG eth0 phy=0x0001 reg=1 -> EIO"}},
    });
}

// ---- port selection -----------------------------------------------------------------------------

TEST(PortSelection, Table) {
    const std::string mt = help("media-type");
    const Trace head{ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10)};
    run_cases({
        {{"eth1", "media-type"}, "", "",
         "interface eth1 is Ethernet Switch, please use port [0-3] argument\n" + mt, 255,
         {ifindex("eth1"), ports("eth1", 4)}},
        {{"eth1", "media-type", "port", "2"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + report_reads("eth1", 0x12, kControl, kStatus, kAdvertise, kPartner, kStatus)},
        {{"eth1", "media-type", "ports", "3"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + report_reads("eth1", 0x13, kControl, kStatus, kAdvertise, kPartner, kStatus)},
        {{"eth1", "media-type", "port", "4"}, "", "",
         "Invalid port, interface eth1 Ethernet Switch port range 0 to 3\n" + mt, 255,
         {ifindex("eth1"), ports("eth1", 4)}},
        {{"eth1", "media-type", "port", "-1"}, "", "",
         "Invalid port, interface eth1 Ethernet Switch port range 0 to 3\n" + mt, 255,
         {ifindex("eth1"), ports("eth1", 4)}},
        {{"eth0", "media-type", "port", "1"}, "", "",
         "interface eth0 is not Ethernet Switch, don't specify port number\n" + mt, 255,
         {ifindex("eth0"), ports("eth0", 1)}},
        // The port keyword last: the missing number is never read and nothing is asked.
        {{"eth1", "media-type", "port"}, "", "", "interface eth1: no port number after port\n" + mt, 255,
         {ifindex("eth1")}},
        {{"eth1", "reg", "0", "0x1", "port"}, "", "", "interface eth1: no port number after port\n" + help("reg"),
         255, {ifindex("eth1")}},
        // A word that names no port is ignored: port 0, no count asked.
        {{"eth1", "media-type", "100FD", "extra"}, "", "", fixed("100", "full") + "Link is up\n", 0,
         Trace{ifindex("eth1"), phyq("eth1", 0x10), wr("eth1", 0x10, 0, 0x2100)} +
             report_reads("eth1", 0x10, 0x2100, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth1", "phy-reset"}, "", "SIOCGQUERYNUMPORTS:EIO",
         "interface eth1 ioctl SIOCGQUERYNUMPORTS error!\n" + help("phy-reset"), 255,
         {ifindex("eth1"), "SIOCGQUERYNUMPORTS eth1 -> EIO"}},
        {{"eth1", "reg", "0", "port", "1"}, "", "SIOCGQUERYNUMPORTS:EIO",
         "interface eth1 ioctl SIOCGQUERYNUMPORTS error!\n" + help("reg"), 255,
         {ifindex("eth1"), "SIOCGQUERYNUMPORTS eth1 -> EIO"}},
    });
}

// The port is ORed into the driver's address, not added to it.
TEST(PortSelection, PortIsOredIntoTheAddress) {
    run_cases({{{"eth2", "reg", "2", "port", "1"}, "", "", "mii register 2 is 0x0e5a\n", 0,
                {ifindex("eth2"), ports("eth2", 2), phyq("eth2", 5), rd("eth2", 5, 2, 0x0e5a)}}},
              "eth2:2:0x05");
}

// With no PHY address the command stops: nothing goes to the all-ones address.
TEST(PortSelection, RefusedPhyQueryEndsTheCommand) {
    const std::string msg = mii_failed("SIOCGMIIPHY", "eth0", EOPNOTSUPP);
    const Trace head{ifindex("eth0"), ports("eth0", 1), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"};
    run_cases({
        {{"eth0", "media-type", "auto"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255, head},
        {{"eth0", "phy-reset"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255, head},
        {{"eth0", "reg", "0", "0x8000"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255,
         {ifindex("eth0"), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"}},
        {{"eth0", "phy-power", "down"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255,
         {ifindex("eth0"), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"}},
    });
}

// ---- the PHY commands ---------------------------------------------------------------------------

TEST(PhyCommands, MediaType) {
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const unsigned dropped = kStatus & ~0x4u; // the first status read after a renegotiation
    run_cases({
        {{"eth0", "media-type"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + report_reads("eth0", 1, kControl, kStatus, kAdvertise, kPartner, kStatus)},
        // auto restarts negotiation and waits for it; the restart bit clears itself.
        {{"eth0", "media-type", "auto"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + Trace{wr("eth0", 1, 0, 0x1200), "sleep 2"} +
             report_reads("eth0", 1, 0x1000, dropped, kAdvertise, kPartner, kStatus)},
        {{"eth0", "media-type", "100FD"}, "", "", fixed("100", "full") + "Link is up\n", 0,
         head + Trace{wr("eth0", 1, 0, 0x2100)} +
             report_reads("eth0", 1, 0x2100, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth0", "media-type", "100HD"}, "", "", fixed("100", "half") + "Link is up\n", 0,
         head + Trace{wr("eth0", 1, 0, 0x2000)} +
             report_reads("eth0", 1, 0x2000, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth0", "media-type", "10FD"}, "", "", fixed("10", "full") + "Link is up\n", 0,
         head + Trace{wr("eth0", 1, 0, 0x0100)} +
             report_reads("eth0", 1, 0x0100, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth1", "media-type", "10HD", "port", "3"}, "", "", fixed("10", "half") + "Link is up\n", 0,
         Trace{ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), wr("eth1", 0x13, 0, 0x0000)} +
             report_reads("eth1", 0x13, 0x0000, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth0", "media-type", "Auto"}, "", "", help("media-type"), 255, {ifindex("eth0")}},
        {{"eth0", "media-type", "fast"}, "", "", help("media-type"), 255, {ifindex("eth0")}},
        // A refused write: the output as always, but the result tells.
        {{"eth0", "media-type", "100FD"}, "", "SIOCSMIIREG:EPERM",
         mii_failed("SIOCSMIIREG", "eth0", EPERM) + kAutoOn + media("100baseTx-FD") + "Link is up\n", 255,
         head + Trace{wr("eth0", 1, 0, 0x2100, "EPERM")} +
             report_reads("eth0", 1, kControl, kStatus, kAdvertise, kPartner, kStatus)},
        // A dead transceiver, every request answered: no failure.
        {{"eth0", "media-type", "auto"}, "phy 0x0001 1=0\n", "", kNoTransceiver, 0,
         head + Trace{wr("eth0", 1, 0, 0x1200), "sleep 2", rd("eth0", 1, 0, 0x1000), rd("eth0", 1, 1, 0)}},
    });
}

TEST(PhyCommands, MediaTypeOnAnAddressWithoutPhy) {
    // The driver's address names no PHY on the bus: reads float to all ones.
    run_cases({{{"eth3", "media-type", "auto"}, "phy 0x001f absent\n", "", kNoTransceiver, 0,
                {ifindex("eth3"), ports("eth3", 1), phyq("eth3", 0x1f), wr("eth3", 0x1f, 0, 0x1200), "sleep 2",
                 rd("eth3", 0x1f, 0, 0xffff), rd("eth3", 0x1f, 1, 0xffff)}}},
              "eth3:1:0x1f");
}

TEST(PhyCommands, PhyReset) {
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    run_cases({
        // Reset brings the power-on control value back and drops the link for a moment.
        {{"eth0", "phy-reset"}, "phy 0x0001 0=0x0100\n", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + Trace{wr("eth0", 1, 0, 0x8000), "sleep 2"} +
             report_reads("eth0", 1, kControl, kStatus & ~0x4u, kAdvertise, kPartner, kStatus)},
        {{"eth1", "phy-reset", "port", "1"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         Trace{ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), wr("eth1", 0x11, 0, 0x8000), "sleep 2"} +
             report_reads("eth1", 0x11, kControl, kStatus & ~0x4u, kAdvertise, kPartner, kStatus)},
        {{"eth1", "phy-reset"}, "", "", "interface eth1 is Ethernet Switch, please use port [0-3] argument\n" +
                                            help("phy-reset"),
         255, {ifindex("eth1"), ports("eth1", 4)}},
        {{"eth0", "phy-reset"}, "", "SIOCSMIIREG:EIO",
         mii_failed("SIOCSMIIREG", "eth0", EIO) + kAutoOn + media("100baseTx-FD") + "Link is up\n", 255,
         head + Trace{wr("eth0", 1, 0, 0x8000, "EIO"), "sleep 2"} +
             report_reads("eth0", 1, kControl, kStatus, kAdvertise, kPartner, kStatus)},
    });
}

TEST(PhyCommands, Reg) {
    const Trace e0{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const Trace e1{ifindex("eth1"), phyq("eth1", 0x10)};
    run_cases({
        {{"eth0", "reg", "32"}, "", "", help("reg"), 255, {ifindex("eth0")}},
        {{"eth0", "reg", "-1"}, "", "", help("reg"), 255, {ifindex("eth0")}},
        {{"eth0", "reg", "99999999999999999999"}, "", "", help("reg"), 255, {ifindex("eth0")}},
        {{"eth0", "reg", "abc"}, "", "", "mii register 0 is 0x3100\n", 0, e0 + Trace{rd("eth0", 1, 0, kControl)}},
        {{"eth0", "reg", "31"}, "phy 0x0001 31=0xbeef\n", "", "mii register 31 is 0xbeef\n", 0,
         e0 + Trace{rd("eth0", 1, 31, 0xbeef)}},
        {{"eth1", "reg", "1"}, "", "",
         "interface eth1 is Ethernet Switch, please use port [0-3] argument\n" + help("reg"), 255,
         {ifindex("eth1"), ports("eth1", 4)}},
        // A value and nothing behind it: port 0, no count asked. Status is read-only, so the value
        // read back is the status, not what was written.
        {{"eth1", "reg", "1", "0x1234"}, "", "", "mii register 1 is 0x782d\n", 0,
         e1 + Trace{wr("eth1", 0x10, 1, 0x1234), rd("eth1", 0x10, 1, kStatus)}},
        {{"eth1", "reg", "4", "0x1234"}, "", "", "mii register 4 is 0x1234\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x1234), rd("eth1", 0x10, 4, 0x1234)}},
        {{"eth1", "reg", "4", "0X1e1"}, "phy 0x0010 4=0\n", "", "mii register 4 is 0x01e1\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x01e1), rd("eth1", 0x10, 4, 0x01e1)}},
        {{"eth1", "reg", "4", "2a1g"}, "", "", "mii register 4 is 0x02a1\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x02a1), rd("eth1", 0x10, 4, 0x02a1)}},
        {{"eth1", "reg", "4", "0x12345"}, "", "", "mii register 4 is 0x2345\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x2345), rd("eth1", 0x10, 4, 0x2345)}},
        {{"eth1", "reg", "0", "port", "3"}, "phy 0x0013 0=0x1000\n", "", "mii register 0 is 0x1000\n", 0,
         {ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), rd("eth1", 0x13, 0, 0x1000)}},
        // Reset clears itself: the value read back is the power-on control value.
        {{"eth1", "reg", "0", "0x8000", "port", "1"}, "phy 0x0011 0=0x0100\n", "", "mii register 0 is 0x3100\n", 0,
         {ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), wr("eth1", 0x11, 0, 0x8000),
          rd("eth1", 0x11, 0, kControl)}},
        {{"eth1", "reg", "4", "0x1", "extra"}, "", "", "mii register 4 is 0x0001\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x0001), rd("eth1", 0x10, 4, 0x0001)}},
        // The register number is decimal with blanks and a sign allowed, as for a port number.
        {{"eth1", "reg", " +4", "0x1"}, "", "", "mii register 4 is 0x0001\n", 0,
         e1 + Trace{wr("eth1", 0x10, 4, 0x0001), rd("eth1", 0x10, 4, 0x0001)}},
        // Refused requests: the line as always, but a failing result.
        {{"eth1", "reg", "4", "0x1"}, "", "SIOCSMIIREG:EPERM",
         mii_failed("SIOCSMIIREG", "eth1", EPERM) + "mii register 4 is 0x01e1\n", 255,
         e1 + Trace{wr("eth1", 0x10, 4, 0x0001, "EPERM"), rd("eth1", 0x10, 4, kAdvertise)}},
        {{"eth0", "reg", "4"}, "", "SIOCGMIIREG:EIO",
         mii_failed("SIOCGMIIREG", "eth0", EIO) + "mii register 4 is 0x0000\n", 255,
         e0 + Trace{"SIOCGMIIREG eth0 phy=0x0001 reg=4 -> EIO"}},
    });
}

// A value is read up to the first character that is not a hexadecimal digit, so a sign or a
// blank ends it before any digit; a value wider than 32 bits is refused before anything is sent.
TEST(PhyCommands, RegValueIsReadTheSameOnEveryMachine) {
    const Trace e1{ifindex("eth1"), phyq("eth1", 0x10)};
    const auto written = [&](unsigned v) {
        return e1 + Trace{wr("eth1", 0x10, 4, v), rd("eth1", 0x10, 4, v)};
    };
    const auto read_back = [](unsigned v) { return format("mii register 4 is 0x%04x\n", v); };
    const auto too_wide = [](const char *v) { return format("value %s is wider than 32 bits\n", v) + help("reg"); };
    run_cases({
        {{"eth1", "reg", "4", "-1"}, "", "", read_back(0), 0, written(0)},
        {{"eth1", "reg", "4", "+5"}, "", "", read_back(0), 0, written(0)},
        {{"eth1", "reg", "4", " 12"}, "", "", read_back(0), 0, written(0)},
        {{"eth1", "reg", "4", "0x-1"}, "", "", read_back(0), 0, written(0)},
        {{"eth1", "reg", "4", "0x"}, "", "", read_back(0), 0, written(0)},
        {{"eth1", "reg", "4", "0xffffffff"}, "", "", read_back(0xffff), 0, written(0xffff)},
        {{"eth1", "reg", "4", "0x0000000000001234"}, "", "", read_back(0x1234), 0, written(0x1234)},
        {{"eth1", "reg", "4", "0x100001234"}, "", "", too_wide("0x100001234"), 255, {ifindex("eth1")}},
        {{"eth1", "reg", "0", "100001234", "port", "1"}, "", "", too_wide("100001234"), 255, {ifindex("eth1")}},
        {{"eth1", "reg", "4", "0XFFFFFFFFFFFFFFFFF"}, "", "", too_wide("0XFFFFFFFFFFFFFFFFF"), 255,
         {ifindex("eth1")}},
    });
}

TEST(PhyCommands, PhyPower) {
    const Trace head{ifindex("eth0"), phyq("eth0", 1)};
    run_cases({
        {{"eth0", "phy-power", "down"}, "phy 0x0001 0=0x1000\n", "", "Powered down \n", 0,
         head + Trace{rd("eth0", 1, 0, 0x1000), wr("eth0", 1, 0, 0x1800)}},
        {{"eth0", "phy-power", "up"}, "phy 0x0001 0=0x3900\n", "", "", 0,
         head + Trace{rd("eth0", 1, 0, 0x3900), wr("eth0", 1, 0, 0x3100)}},
        {{"eth0", "phy-power", "off"}, "", "", help("phy-power"), 1, head},
        {{"eth0", "phy-power", "Down"}, "", "", help("phy-power"), 1, head},
        // A refused read: nothing written over the control register that was never read.
        {{"eth0", "phy-power", "down"}, "", "SIOCGMIIREG:EIO", mii_failed("SIOCGMIIREG", "eth0", EIO), 255,
         head + Trace{"SIOCGMIIREG eth0 phy=0x0001 reg=0 -> EIO"}},
        {{"eth0", "phy-power", "up"}, "", "SIOCGMIIREG:EIO", mii_failed("SIOCGMIIREG", "eth0", EIO), 255,
         head + Trace{"SIOCGMIIREG eth0 phy=0x0001 reg=0 -> EIO"}},
        // A refused write after a good read: its message only, and a failing result, so that a
        // script sees the transceiver was not switched.
        {{"eth0", "phy-power", "down"}, "", "SIOCSMIIREG:EIO", mii_failed("SIOCSMIIREG", "eth0", EIO), 255,
         head + Trace{rd("eth0", 1, 0, kControl), wr("eth0", 1, 0, 0x3900, "EIO")}},
        {{"eth0", "phy-power", "up"}, "phy 0x0001 0=0x3900\n", "SIOCSMIIREG:EPERM",
         mii_failed("SIOCSMIIREG", "eth0", EPERM), 255,
         head + Trace{rd("eth0", 1, 0, 0x3900), wr("eth0", 1, 0, 0x3100, "EPERM")}},
    });
}

// A powered-down PHY loses its link; powering it up brings it back.
TEST(PhyCommands, PowerDownTakesTheLinkAcrossRuns) {
    Driver d;
    d.interfaces = "eth0:1:1";
    EXPECT_EQ(d.run({"eth0", "phy-power", "down"}).status, 0);
    harness::Result r = d.run({"eth0", "media-type"});
    EXPECT_EQ(r.err, kAutoOn + "Link is down\n");
    EXPECT_EQ(d.run({"eth0", "phy-power", "up"}).status, 0);
    r = d.run({"eth0", "media-type"});
    EXPECT_EQ(r.err, kAutoOn + media("100baseTx-FD") + "Link is up\n");
}

// A link that was seen down and is back by the next run: the first status read still shows the
// loss, the report's second read shows it up.
TEST(PhyCommands, LinkLossStaysLatchedUntilRead) {
    Driver d;
    d.interfaces = "eth0:1:1";
    d.state("phy 0x0001 link down\n");
    EXPECT_EQ(d.run({"eth0", "media-type"}).err, kAutoOn + "Link is down\n");
    std::string state = d.state();
    const size_t at = state.find("link down");
    ASSERT_NE(at, std::string::npos) << state;
    d.state(state.replace(at, 9, "link up"));
    EXPECT_EQ(d.run({"eth0", "media-type"}).err, kAutoOn + media("100baseTx-FD") + "Link is up\n");
    EXPECT_EQ(d.trace(), (Trace{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)} +
                          report_reads("eth0", 1, kControl, kStatus & ~0x4u, kAdvertise, kPartner, kStatus)));
}

// ---- state across runs --------------------------------------------------------------------------

TEST(State, LastsFromOneRunToTheNext) {
    Driver d;
    EXPECT_EQ(d.run({"eth1", "media-type", "10FD", "port", "2"}).status, 0);
    harness::Result r = d.run({"eth1", "reg", "0", "port", "2"});
    EXPECT_EQ(r.err, "mii register 0 is 0x0100\n");
    r = d.run({"eth1", "reg", "0", "port", "1"});
    EXPECT_EQ(r.err, "mii register 0 is 0x3100\n") << "another port keeps its own control register";

    EXPECT_EQ(d.run({"eth1", "vport", "enable"}).status, 0);
    r = d.run({"eth1", "vport", "query"});
    EXPECT_EQ(r.err, "1\n");
    EXPECT_EQ(d.run({"eth1", "vport", "disable"}).status, 0);
    EXPECT_EQ(d.run({"eth1", "vport", "query"}).err, "0\n");

    EXPECT_EQ(d.run({"rx_iudma", "3"}).status, 0);
    EXPECT_EQ(d.run({"rx_iudma"}).err, "The number of Rx DMA channels: 3\n");
    EXPECT_EQ(d.run({"tx_iudma"}).err, "The number of Tx DMA channels: 1\n");
}

// Without the switch the waits take no time; with it they take what the tool asks.
TEST(State, RealWaitSwitch) {
    Driver d;
    const auto start = std::chrono::steady_clock::now();
    harness::Result r = d.run({"eth0", "phy-reset"}, "", {"ETHSIM_REAL_WAIT=1"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    const Trace t = d.trace();
    EXPECT_EQ(std::count(t.begin(), t.end(), "sleep 2"), 1);
}

// ---- the stand-in's settings --------------------------------------------------------------------

// A setting the stand-in cannot take stops the program before it sends anything: one line naming
// the setting, status 2.
TEST(EthsimSettings, MalformedSettingStopsTheProgram) {
    harness::TempDir dir;
    const std::string missing = dir.file("missing/file");
    const std::string bad_state = dir.file("bad-state");
    harness::write_file(bad_state, "vport 1\nphy 0x01 link sideways\n");
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += format("%seth%d:1:%d", i ? "," : "", i, i);
    const std::string noent = strerror(ENOENT);
    struct Row {
        std::string setting; // NAME=value
        std::string line;    // all of standard error
    } rows[] = {
        {"ETHSIM_IFACES=eth0:1:0x01,eth1:4:zz",
         "ethsim: ETHSIM_IFACES: entry \"eth1:4:zz\": the PHY address is not a number from 0 to 31\n"},
        {"ETHSIM_IFACES=eth0:1:32", "ethsim: ETHSIM_IFACES: entry \"eth0:1:32\": the PHY address is not a number from 0 to 31\n"},
        {"ETHSIM_IFACES=eth0:1:", "ethsim: ETHSIM_IFACES: entry \"eth0:1:\": the PHY address is not a number from 0 to 31\n"},
        {"ETHSIM_IFACES=eth0:four:1",
         "ethsim: ETHSIM_IFACES: entry \"eth0:four:1\": the port count is not a number from 0 to 32\n"},
        {"ETHSIM_IFACES=eth0:1", "ethsim: ETHSIM_IFACES: entry \"eth0:1\" is not name:ports:phy\n"},
        {"ETHSIM_IFACES=eth0 1 1", "ethsim: ETHSIM_IFACES: entry \"eth0\" is not name:ports:phy\n"},
        {"ETHSIM_IFACES=:1:1", "ethsim: ETHSIM_IFACES: entry \":1:1\": the name must have 1 to 15 characters\n"},
        {"ETHSIM_IFACES=eth0123456789abcd:1:1",
         "ethsim: ETHSIM_IFACES: entry \"eth0123456789abcd:1:1\": the name must have 1 to 15 characters\n"},
        {"ETHSIM_IFACES=" + seventeen, "ethsim: ETHSIM_IFACES: more than 16 interfaces\n"},
        {"ETHSIM_FAIL=SIOCGMIIREGX:EIO", "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREGX:EIO\": unknown request \"SIOCGMIIREGX\"\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG:EIO,sock:EIO", "ethsim: ETHSIM_FAIL: rule \"sock:EIO\": unknown request \"sock\"\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG:EWHAT", "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREG:EWHAT\": unknown errno \"EWHAT\"\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG:", "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREG:\": unknown errno \"\"\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG", "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREG\" is not REQUEST[@REG][#N]:ERRNO\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG@x:EIO",
         "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREG@x:EIO\": \"@x\" is not @REG (0 to 31) or #N (from 1)\n"},
        {"ETHSIM_FAIL=SIOCGMIIREG@1#0:EIO",
         "ethsim: ETHSIM_FAIL: rule \"SIOCGMIIREG@1#0:EIO\": \"#0\" is not @REG (0 to 31) or #N (from 1)\n"},
        {"ETHSIM_STATE=" + missing, "ethsim: ETHSIM_STATE: cannot write " + missing + ": " + noent + "\n"},
        {"ETHSIM_STATE=" + dir.path(), "ethsim: ETHSIM_STATE: cannot write " + dir.path() + ": " + strerror(EISDIR) + "\n"},
        {"ETHSIM_STATE=" + bad_state,
         "ethsim: ETHSIM_STATE: " + bad_state + " line 2 is not a state line: \"phy 0x01 link sideways\"\n"},
        {"ETHSIM_TRACE=" + missing, "ethsim: ETHSIM_TRACE: cannot write " + missing + ": " + noent + "\n"},
        {"ETHSIM_REAL_WAIT=yes", "ethsim: ETHSIM_REAL_WAIT: \"yes\" is neither 0 nor 1\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.setting);
        const std::string trace = dir.file("trace");
        std::remove(trace.c_str());
        harness::Options o;
        o.preload = {kEthsim};
        o.env = {"ETHSIM_TRACE=" + trace, row.setting};
        const harness::Result r = harness::run(kLanprobe, {"eth0", "phy-power", "down"}, o);
        EXPECT_EQ(r.err, row.line);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(harness::read_file(trace), "") << "no request is answered";
    }
}

// ---- switch and DMA-channel commands ------------------------------------------------------------

TEST(SwitchCommands, Vport) {
    run_cases({
        {{"eth1", "vport", "enable"}, "", "", "", 0, {ifindex("eth1"), "SIOCVPORTENABLE eth1 -> 0"}},
        {{"eth1", "vport", "disable"}, "", "", "", 0, {ifindex("eth1"), "SIOCVPORTDISABLE eth1 -> 0"}},
        {{"eth1", "vport", "query"}, "vport 1\n", "", "1\n", 0, {ifindex("eth1"), "SIOCVPORTQUERY eth1 val=1 -> 0"}},
        // The mapping word is printed unsigned.
        {{"eth1", "vport", "query"}, "vport -1\n", "", "4294967295\n", 0,
         {ifindex("eth1"), "SIOCVPORTQUERY eth1 val=-1 -> 0"}},
        {{"eth1", "vport", "on"}, "", "", help("vport"), 1, {ifindex("eth1")}},
        {{"eth1", "vport", "enable"}, "", "SIOCVPORTENABLE:EPERM", "command return error!\n", 255,
         {ifindex("eth1"), "SIOCVPORTENABLE eth1 -> EPERM"}},
        {{"eth1", "vport", "query"}, "", "SIOCVPORTQUERY:EIO", "command return error!\n", 255,
         {ifindex("eth1"), "SIOCVPORTQUERY eth1 -> EIO"}},
    });
}

TEST(SwitchCommands, Stats) {
    run_cases({
        {{"eth0", "stats"}, "", "", "", 0, {ifindex("eth0"), drvctl("eth0", 4, 0, 0)}},
        {{"eth0", "stats", "more", "words"}, "", "", "", 0, {ifindex("eth0"), drvctl("eth0", 4, 0, 0)}},
        {{"eth0", "stats"}, "", "SIOCDRVCTLOP:EIO", "command return error!\n", 255,
         {ifindex("eth0"), "SIOCDRVCTLOP eth0 op=4 value=0 -> EIO"}},
    });
}

TEST(SwitchCommands, DmaChannels) {
    const std::string bad_tx = "Invalid number of Tx IUDMA Channels \n";
    const std::string bad_rx = "Invalid number of Rx IUDMA Channels \n";
    const Trace q{ifindex("qelsw")};
    run_cases({
        {{"tx_iudma"}, "txdma 2\n", "", "The number of Tx DMA channels: 2\n", 0, q + Trace{drvctl("qelsw", 0, 0, 2)}},
        {{"rx_iudma"}, "rxdma 4\n", "", "The number of Rx DMA channels: 4\n", 0, q + Trace{drvctl("qelsw", 2, 0, 4)}},
        {{"tx_iudma", "4"}, "", "", "", 0, q + Trace{drvctl("qelsw", 1, 4, 0)}},
        {{"tx_iudma", "1"}, "", "", "", 0, q + Trace{drvctl("qelsw", 1, 1, 0)}},
        {{"tx_iudma", "0x3"}, "", "", "", 0, q + Trace{drvctl("qelsw", 1, 3, 0)}},
        {{"rx_iudma", "2", "7"}, "", "", "", 0, q + Trace{drvctl("qelsw", 3, 2, 0)}},
        {{"tx_iudma", "010"}, "", "", bad_tx, 255, q},
        {{"tx_iudma", "0"}, "", "", bad_tx, 255, q},
        {{"tx_iudma", "5"}, "", "", bad_tx, 255, q},
        {{"tx_iudma", "abc"}, "", "", bad_tx, 255, q},
        {{"tx_iudma", "-1"}, "", "", bad_tx, 255, q},
        {{"tx_iudma", "4294967297"}, "", "", bad_tx, 255, q},
        {{"rx_iudma", "9"}, "", "", bad_rx, 255, q},
        {{"tx_iudma"}, "", "SIOCDRVCTLOP:EIO", "command return error!\n", 255,
         q + Trace{"SIOCDRVCTLOP qelsw op=0 value=0 -> EIO"}},
        {{"rx_iudma", "2"}, "", "SIOCDRVCTLOP:EINVAL", "command return error!\n", 255,
         q + Trace{"SIOCDRVCTLOP qelsw op=3 value=2 -> EINVAL"}},
    });
}

// ---- the built program --------------------------------------------------------------------------

TEST(Program, LinksOnlyTheSystemLibrary) {
    if (harness::config::sanitized)
        GTEST_SKIP() << "the sanitizer build links its runtimes into every program";
    std::vector<std::string> needed;
    for (const std::string &lib : harness::dynamic_entries(kLanprobe, "NEEDED"))
        // The dynamic loader belongs to the system library: a hardened MIPS build takes the stack
        // protector's guard from it.
        if (lib.rfind("ld", 0) != 0)
            needed.push_back(lib);
    ASSERT_EQ(needed.size(), 1u);
    EXPECT_EQ(needed[0].rfind("libc.so", 0), 0u) << needed[0];
    const harness::Result r = harness::run_host(harness::config::readelf, {"-l", "-W", kLanprobe});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Requesting program interpreter"), std::string::npos);
}

// Every way the program can reach the driver or a wait is one the stand-in answers.
TEST(Program, StandInCatchesEveryEntryPointTheProgramUses) {
    const std::set<std::string> used = harness::dynamic_symbols(kLanprobe, false);
    const std::set<std::string> caught = harness::dynamic_symbols(kEthsim, true);
    int reached = 0;
    for (const std::string &name : used) {
        if (name.find("ioctl") == std::string::npos && name.find("sleep") == std::string::npos)
            continue;
        ++reached;
        EXPECT_TRUE(caught.count(name)) << name << " is not caught by the stand-in";
    }
    EXPECT_GE(reached, 2) << "the program reaches the driver and waits";
}

// ---- a tool of others on the stand-in ----------------------------------------------------------

// Debian's mii-tool, a program of the build machine, reads the same registers and must see the
// link state and media they hold, as lanprobe does.
TEST(OtherTools, MiiToolSeesTheSameRegisters) {
    if (!harness::native())
        GTEST_SKIP() << "mii-tool exists only for the build machine; there is no big-endian MIPS build of it";
    const std::string mii_tool = "/usr/sbin/mii-tool";
    struct Row {
        std::string state;
        std::string mii_tool; // what mii-tool prints
        std::string lanprobe; // the report of lanprobe eth0 media-type
    } rows[] = {
        {"phy 0x0001 link up\n", "eth0: negotiated 100baseTx-FD, link ok\n",
         kAutoOn + media("100baseTx-FD") + "Link is up\n"},
        {"phy 0x0001 link up 0=0x1000 5=0x4061\n", "eth0: negotiated 10baseT-FD, link ok\n",
         kAutoOn + media("10baseT-FD") + "Link is up\n"},
        {"phy 0x0001 link up 0=0x1000 4=0x00a1\n", "eth0: negotiated 100baseTx-HD, link ok\n",
         kAutoOn + media("100baseTx") + "Link is up\n"},
        {"phy 0x0001 link up 0=0x2100\n", "eth0: 100 Mbit, full duplex, link ok\n",
         fixed("100", "full") + "Link is up\n"},
        {"phy 0x0001 link down 0=0x0000\n", "eth0: 10 Mbit, half duplex, no link\n",
         fixed("10", "half") + "Link is down\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.state);
        Driver d;
        d.interfaces = "eth0:1:0x01";
        d.state(row.state);
        harness::Options o;
        o.preload = {kEthsim};
        o.env = {"ETHSIM_IFACES=" + d.interfaces, "ETHSIM_STATE=" + d.dir.file("state")};
        if (harness::config::sanitized) // the stand-in brings the sanitizer into a tool that is not ours
            o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        const harness::Result tool = harness::run_host(mii_tool, {"eth0"}, o);
        EXPECT_EQ(tool.out, row.mii_tool) << tool.err;
        EXPECT_EQ(tool.status, 0);
        d.state(row.state);
        EXPECT_EQ(d.run({"eth0", "media-type"}).err, row.lanprobe);
    }
}

}  // namespace
