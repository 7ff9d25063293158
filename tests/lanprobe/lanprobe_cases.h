/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The table of lanprobe cases: command lines, the driver's state and forced failures, and the
// exact output, exit status and driver requests that must come of them. One table for both
// doubles of the Ethernet driver: the host and MIPS suites run it against the preloaded
// libethsim.so (lanprobe_test.cpp), the system target runs it against the ethsim kernel module
// (tests/kmod/kmod_cases.cpp), so a difference between the doubles fails a case.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lanprobe_cases {

// eth0: one PHY at 0x01; eth1: a four-port switch whose ports sit at 0x10-0x13; qelsw: the switch.
constexpr const char *kInterfaces = "eth0:1:0x01,eth1:4:0x10,qelsw:4:0x10";

inline std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---- what the tool prints ---------------------------------------------------------------------

inline const std::map<std::string, std::string> kHelpTexts = {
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

inline std::string help(const std::string &cmd) { return "  " + cmd + " " + kHelpTexts.at(cmd) + "\n\n"; }

inline std::string usage() {
    std::string s = "Interface specific commands:\nUsage: lanprobe <interface> <command> [arguments...]\n\n";
    for (const char *cmd : {"media-type", "phy-reset", "reg", "phy-power", "vport", "stats"})
        s += help(cmd);
    s += "\nCommon commands:\nUsage: lanprobe <command> [arguments...]\n\n";
    return s + help("tx_iudma") + help("rx_iudma");
}

inline std::string mii_failed(const char *req, const char *ifname, int err) {
    return format("%s on %s failed: %s\n", req, ifname, strerror(err));
}

inline const std::string kNoTransceiver = "  No MII transceiver present!.\n";
inline const std::string kAutoOn = "Auto-negotiation enabled.\n";
inline const std::string kNoCommon = "No common media type was autonegotiated!\n"
                              "This is extremely unusual and typically indicates a configuration error.\n"
                              "Perhaps the advertised capability set was intentionally limited.\n";
inline std::string media(const char *name) { return format("The autonegotiated media type is %s.\n", name); }
inline std::string fixed(const char *speed, const char *duplex) {
    return format("Auto-negotiation disabled, with\n Speed fixed at %s mbps, %s-duplex.\n", speed, duplex);
}

// ---- the driver's trace -----------------------------------------------------------------------

using Trace = std::vector<std::string>;

inline std::string ifindex(const char *ifname) { return format("SIOCGIFINDEX %s -> 0", ifname); }
inline std::string ports(const char *ifname, int n) { return format("SIOCGQUERYNUMPORTS %s val=%d -> 0", ifname, n); }
inline std::string phyq(const char *ifname, int phy) { return format("SIOCGMIIPHY %s phy=0x%04x -> 0", ifname, phy); }
inline std::string rd(const char *ifname, int phy, int reg, unsigned val) {
    return format("SIOCGMIIREG %s phy=0x%04x reg=%d val=0x%04x -> 0", ifname, phy, reg, val);
}
inline std::string wr(const char *ifname, int phy, int reg, unsigned val, const char *result = "0") {
    return format("SIOCSMIIREG %s phy=0x%04x reg=%d val=0x%04x -> %s", ifname, phy, reg, val, result);
}
inline std::string drvctl(const char *ifname, int op, int value, int result) {
    return format("SIOCDRVCTLOP %s op=%d value=%d result=%d -> 0", ifname, op, value, result);
}

// The six reads of a full status report.
inline Trace report_reads(const char *ifname, int phy, unsigned control, unsigned status, unsigned adv, unsigned lpa,
                   unsigned status_now) {
    return {rd(ifname, phy, 0, control), rd(ifname, phy, 1, status), rd(ifname, phy, 4, adv),
            rd(ifname, phy, 5, lpa),     rd(ifname, phy, 1, status_now), rd(ifname, phy, 1, status_now)};
}

inline Trace operator+(Trace a, const Trace &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The stand-in's power-on registers: auto-negotiation at 100 full duplex, all 10/100 abilities
// on both sides, link up.
constexpr unsigned kControl = 0x3100, kStatus = 0x782d, kAdvertise = 0x01e1, kPartner = 0x41e1;
// With auto-negotiation off the status shows no completed negotiation.
constexpr unsigned kStatusFixed = kStatus & ~0x20u;

// A command line, the driver's state and failures, and all that should come of it.
struct Run {
    std::vector<std::string> args;
    std::string state; // state lines applied before the run (on top of the state the run finds)
    std::string fail;  // failure rules for this run (ETHSIM_FAIL)
    std::string err;   // standard error, exactly
    int status;
    Trace trace;
    // 0: trace is the whole trace; n: the run sends n requests and trace is the first of them.
    size_t trace_lines = 0;
};

// Runs on one set of interfaces. Each run of a group starts from the power-on state, unless the
// group is a sequence: then each run finds the state the one before left.
struct Group {
    std::vector<Run> runs;
    std::string interfaces = kInterfaces;
    bool sequence = false;
};

inline Group group(std::vector<Run> runs, std::string interfaces = kInterfaces) {
    return {std::move(runs), std::move(interfaces), false};
}

inline Group sequence(std::vector<Run> runs, std::string interfaces = kInterfaces) {
    return {std::move(runs), std::move(interfaces), true};
}

// What a kernel driver can see of a trace: the kernel answers SIOCGIFINDEX itself, and a wait of
// the program is no request at all, so only the preloaded double traces those.
inline bool driver_line(const std::string &line) {
    return line.rfind("SIOCGIFINDEX ", 0) != 0 && line.rfind("sleep ", 0) != 0;
}

// A run the kernel module cannot play: a forced failure of the socket call or of SIOCGIFINDEX,
// which never reach a driver.
inline bool preload_only(const Run &r) {
    return r.fail.find("socket") != std::string::npos || r.fail.find("SIOCGIFINDEX") != std::string::npos;
}


inline std::vector<Group> Dispatch_FailureTable() {
    std::vector<Group> groups;
    const std::string long_name = "eth0123456789abc"; // 16 characters: no room for the NUL
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> Dispatch_CommonCommandsRunOnTheSwitchInterface() {
    std::vector<Group> groups;
    groups.push_back(group({
        {{"rx_iudma"}, "", "", "The number of Rx DMA channels: 1\n", 0,
         {ifindex("qelsw"), drvctl("qelsw", 2, 0, 1)}},
        {{"tx_iudma", "2", "extra"}, "", "", "", 0, {ifindex("qelsw"), drvctl("qelsw", 1, 2, 0)}},
        // A common word in first position wins: eth0 is its argument and reads as 0.
        {{"tx_iudma", "eth0"}, "", "", "Invalid number of Tx IUDMA Channels \n", 255, {ifindex("qelsw")}},
    }));
    groups.push_back(group({{{"tx_iudma"}, "", "", "ioctl failed. check if qelsw exists\n" + help("tx_iudma"), 255,
                {"SIOCGIFINDEX qelsw -> ENODEV"}}},
              "eth0:1:1"));
    return groups;
}


inline std::vector<Group> Dispatch_NameTestLooksAtTheFirstThreeCharactersOnly() {
    std::vector<Group> groups;
    const std::string longest = "eth0123456789ab"; // 15 characters fit
    groups.push_back(group({
        {{"ethernet1", "stats"}, "", "", "", 0, {ifindex("ethernet1"), drvctl("ethernet1", 4, 0, 0)}},
        {{longest, "stats"}, "", "", "", 0, {ifindex(longest.c_str()), drvctl(longest.c_str(), 4, 0, 0)}},
    },
              "ethernet1:1:1,eth0123456789ab:1:2,qelsw:4:0x10"));
    return groups;
}


// Each report of the register table: what the tool prints for the registers, after the three
// requests of media-type with no option (the interface's index, port count and PHY address) and
// two reads (no transceiver) or six (a full report).
inline std::vector<Group> StatusReport_RegisterTable() {
    struct Row {
        unsigned control, status, adv, lpa;
        const char *link; // the cable
        std::string report;
    } rows[] = {
        // No PHY answers; a dead PHY reads zero status.
        {0xffff, kStatus, kAdvertise, kPartner, "up", kNoTransceiver},
        {kControl, 0x0000, kAdvertise, kPartner, "up", kNoTransceiver},
        // Partner did not acknowledge.
        {0x1000, kStatus, kAdvertise, 0x01e1, "up", kAutoOn + "Link is up\n"},
        // Common abilities: bits 5 and 8, 6 and 9, 7, 5 and 6, 5 only, none, none within 5-9.
        {0x1000, kStatus, 0x0121, 0x4121, "up", kAutoOn + media("100baseTx-FD") + "Link is up\n"},
        {0x1000, kStatus, 0x0241, 0x4241, "up", kAutoOn + media("100baseT4") + "Link is up\n"},
        {0x1000, kStatus, 0x00a1, 0x4081, "up", kAutoOn + media("100baseTx") + "Link is up\n"},
        {0x1000, kStatus, 0x0061, 0x4061, "up", kAutoOn + media("10baseT-FD") + "Link is up\n"},
        {0x1000, kStatus, 0x0021, 0x43e1, "up", kAutoOn + media("10baseT") + "Link is up\n"},
        {0x1000, kStatus, 0x0021, 0x4041, "up", kAutoOn + kNoCommon + "Link is up\n"},
        {0x1000, kStatus, 0xfc1f, 0xfc1f, "up", kAutoOn + kNoCommon + "Link is up\n"},
        // Fixed speeds.
        {0x2100, kStatus, kAdvertise, kPartner, "up", fixed("100", "full") + "Link is up\n"},
        {0x2000, kStatus, kAdvertise, kPartner, "up", fixed("100", "half") + "Link is up\n"},
        {0x0100, kStatus, kAdvertise, kPartner, "up", fixed("10", "full") + "Link is up\n"},
        {0x0000, kStatus, kAdvertise, kPartner, "up", fixed("10", "half") + "Link is up\n"},
        // Link dropped since the last read, up now; link down.
        {0x2100, kStatus & ~0x4u, kAdvertise, kPartner, "up", fixed("100", "full") + "Link is up\n"},
        {0x2100, kStatus, kAdvertise, kPartner, "down", fixed("100", "full") + "Link is down\n"},
    };
    std::vector<Run> runs;
    for (const Row &row : rows) {
        const size_t reads = row.report == kNoTransceiver ? 2 : 6;
        // A report that finds no transceiver is no failure.
        runs.push_back({{"eth0", "media-type"},
                        format("phy 0x0001 link %s 0=0x%04x 1=0x%04x 4=0x%04x 5=0x%04x\n", row.link, row.control,
                               row.status, row.adv, row.lpa),
                        "", row.report, 0, Trace{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)}, 3 + reads});
    }
    return {group(runs)};
}

// Read 0, 1, 4, 5, then 1 twice: the first read of the pair clears the latched link loss.
inline std::vector<Group> StatusReport_ReadsInOrderAndTakesTheSecondLinkRead() {
    return {group({{{"eth0", "media-type"}, "phy 0x0001 link up 0=0x1000 1=0x7829\n", "",
                    kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
                    Trace{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)} +
                        report_reads("eth0", 1, 0x1000, 0x7829, kAdvertise, kPartner, kStatus)}})};
}

inline std::vector<Group> StatusReport_RefusedReads() {
    std::vector<Group> groups;
    const std::string eio = mii_failed("SIOCGMIIREG", "eth0", EIO);
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> PortSelection_Table() {
    std::vector<Group> groups;
    const std::string mt = help("media-type");
    const Trace head{ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10)};
    groups.push_back(group({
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
    }));
    return groups;
}

// The port is ORed into the driver's address, not added to it.
inline std::vector<Group> PortSelection_PortIsOredIntoTheAddress() {
    std::vector<Group> groups;
    groups.push_back(group({{{"eth2", "reg", "2", "port", "1"}, "", "", "mii register 2 is 0x0e5a\n", 0,
                {ifindex("eth2"), ports("eth2", 2), phyq("eth2", 5), rd("eth2", 5, 2, 0x0e5a)}}},
              "eth2:2:0x05"));
    return groups;
}

// With no PHY address the command stops: nothing goes to the all-ones address.
inline std::vector<Group> PortSelection_RefusedPhyQueryEndsTheCommand() {
    std::vector<Group> groups;
    const std::string msg = mii_failed("SIOCGMIIPHY", "eth0", EOPNOTSUPP);
    const Trace head{ifindex("eth0"), ports("eth0", 1), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"};
    groups.push_back(group({
        {{"eth0", "media-type", "auto"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255, head},
        {{"eth0", "phy-reset"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255, head},
        {{"eth0", "reg", "0", "0x8000"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255,
         {ifindex("eth0"), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"}},
        {{"eth0", "phy-power", "down"}, "", "SIOCGMIIPHY:EOPNOTSUPP", msg, 255,
         {ifindex("eth0"), "SIOCGMIIPHY eth0 -> EOPNOTSUPP"}},
    }));
    return groups;
}


inline std::vector<Group> PhyCommands_MediaType() {
    std::vector<Group> groups;
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const unsigned dropped = kStatus & ~0x4u; // the first status read after a renegotiation
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> PhyCommands_MediaTypeOnAnAddressWithoutPhy() {
    std::vector<Group> groups;
    // The driver's address names no PHY on the bus: reads float to all ones.
    groups.push_back(group({{{"eth3", "media-type", "auto"}, "phy 0x001f absent\n", "", kNoTransceiver, 0,
                {ifindex("eth3"), ports("eth3", 1), phyq("eth3", 0x1f), wr("eth3", 0x1f, 0, 0x1200), "sleep 2",
                 rd("eth3", 0x1f, 0, 0xffff), rd("eth3", 0x1f, 1, 0xffff)}}},
              "eth3:1:0x1f"));
    return groups;
}


inline std::vector<Group> PhyCommands_PhyReset() {
    std::vector<Group> groups;
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> PhyCommands_Reg() {
    std::vector<Group> groups;
    const Trace e0{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const Trace e1{ifindex("eth1"), phyq("eth1", 0x10)};
    groups.push_back(group({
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
    }));
    return groups;
}

// A value is read up to the first character that is not a hexadecimal digit, so a sign or a
// blank ends it before any digit; a value wider than 32 bits is refused before anything is sent.
inline std::vector<Group> PhyCommands_RegValueIsReadTheSameOnEveryMachine() {
    std::vector<Group> groups;
    const Trace e1{ifindex("eth1"), phyq("eth1", 0x10)};
    const auto written = [&](unsigned v) {
        return e1 + Trace{wr("eth1", 0x10, 4, v), rd("eth1", 0x10, 4, v)};
    };
    const auto read_back = [](unsigned v) { return format("mii register 4 is 0x%04x\n", v); };
    const auto too_wide = [](const char *v) { return format("value %s is wider than 32 bits\n", v) + help("reg"); };
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> PhyCommands_PhyPower() {
    std::vector<Group> groups;
    const Trace head{ifindex("eth0"), phyq("eth0", 1)};
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> SwitchCommands_Vport() {
    std::vector<Group> groups;
    groups.push_back(group({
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
    }));
    return groups;
}


inline std::vector<Group> SwitchCommands_Stats() {
    std::vector<Group> groups;
    groups.push_back(group({
        {{"eth0", "stats"}, "", "", "", 0, {ifindex("eth0"), drvctl("eth0", 4, 0, 0)}},
        {{"eth0", "stats", "more", "words"}, "", "", "", 0, {ifindex("eth0"), drvctl("eth0", 4, 0, 0)}},
        {{"eth0", "stats"}, "", "SIOCDRVCTLOP:EIO", "command return error!\n", 255,
         {ifindex("eth0"), "SIOCDRVCTLOP eth0 op=4 value=0 -> EIO"}},
    }));
    return groups;
}


inline std::vector<Group> SwitchCommands_DmaChannels() {
    std::vector<Group> groups;
    const std::string bad_tx = "Invalid number of Tx IUDMA Channels \n";
    const std::string bad_rx = "Invalid number of Rx IUDMA Channels \n";
    const Trace q{ifindex("qelsw")};
    groups.push_back(group({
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
    }));
    return groups;
}


// Runs kept in one lasting driver state.

// A powered-down PHY loses its link; powering it up brings it back.
inline std::vector<Group> PhyCommands_PowerDownTakesTheLinkAcrossRuns() {
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const Trace power{ifindex("eth0"), phyq("eth0", 1)};
    return {sequence({
        {{"eth0", "phy-power", "down"}, "", "", "Powered down \n", 0,
         power + Trace{rd("eth0", 1, 0, kControl), wr("eth0", 1, 0, 0x3900)}},
        // Powered down: no link, so no partner and no completed negotiation.
        {{"eth0", "media-type"}, "", "", kAutoOn + "Link is down\n", 0,
         head + Trace{rd("eth0", 1, 0, 0x3900), rd("eth0", 1, 1, kStatus & ~0x24u), rd("eth0", 1, 4, kAdvertise),
                      rd("eth0", 1, 5, 0), rd("eth0", 1, 1, kStatus & ~0x24u), rd("eth0", 1, 1, kStatus & ~0x24u)}},
        {{"eth0", "phy-power", "up"}, "", "", "", 0,
         power + Trace{rd("eth0", 1, 0, 0x3900), wr("eth0", 1, 0, 0x3100)}},
        {{"eth0", "media-type"}, "", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + report_reads("eth0", 1, kControl, kStatus & ~0x4u, kAdvertise, kPartner, kStatus)},
    }, "eth0:1:1")};
}

// A link that was seen down and is back by the next run: the first status read still shows the
// loss, the report's second read shows it up.
inline std::vector<Group> PhyCommands_LinkLossStaysLatchedUntilRead() {
    const Trace head{ifindex("eth0"), ports("eth0", 1), phyq("eth0", 1)};
    const unsigned down = kStatus & ~0x24u;
    return {sequence({
        {{"eth0", "media-type"}, "phy 0x0001 link down\n", "", kAutoOn + "Link is down\n", 0,
         head + Trace{rd("eth0", 1, 0, kControl), rd("eth0", 1, 1, down), rd("eth0", 1, 4, kAdvertise),
                      rd("eth0", 1, 5, 0), rd("eth0", 1, 1, down), rd("eth0", 1, 1, down)}},
        {{"eth0", "media-type"}, "phy 0x0001 link up\n", "", kAutoOn + media("100baseTx-FD") + "Link is up\n", 0,
         head + report_reads("eth0", 1, kControl, kStatus & ~0x4u, kAdvertise, kPartner, kStatus)},
    }, "eth0:1:1")};
}

inline std::vector<Group> State_LastsFromOneRunToTheNext() {
    const Trace e1{ifindex("eth1")};
    const Trace q{ifindex("qelsw")};
    return {sequence({
        {{"eth1", "media-type", "10FD", "port", "2"}, "", "", fixed("10", "full") + "Link is up\n", 0,
         Trace{ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), wr("eth1", 0x12, 0, 0x0100)} +
             report_reads("eth1", 0x12, 0x0100, kStatusFixed & ~0x4u, kAdvertise, kPartner, kStatusFixed)},
        {{"eth1", "reg", "0", "port", "2"}, "", "", "mii register 0 is 0x0100\n", 0,
         {ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), rd("eth1", 0x12, 0, 0x0100)}},
        // Another port keeps its own control register.
        {{"eth1", "reg", "0", "port", "1"}, "", "", "mii register 0 is 0x3100\n", 0,
         {ifindex("eth1"), ports("eth1", 4), phyq("eth1", 0x10), rd("eth1", 0x11, 0, kControl)}},
        {{"eth1", "vport", "enable"}, "", "", "", 0, e1 + Trace{"SIOCVPORTENABLE eth1 -> 0"}},
        {{"eth1", "vport", "query"}, "", "", "1\n", 0, e1 + Trace{"SIOCVPORTQUERY eth1 val=1 -> 0"}},
        {{"eth1", "vport", "disable"}, "", "", "", 0, e1 + Trace{"SIOCVPORTDISABLE eth1 -> 0"}},
        {{"eth1", "vport", "query"}, "", "", "0\n", 0, e1 + Trace{"SIOCVPORTQUERY eth1 val=0 -> 0"}},
        {{"rx_iudma", "3"}, "", "", "", 0, q + Trace{drvctl("qelsw", 3, 3, 0)}},
        {{"rx_iudma"}, "", "", "The number of Rx DMA channels: 3\n", 0, q + Trace{drvctl("qelsw", 2, 0, 3)}},
        {{"tx_iudma"}, "", "", "The number of Tx DMA channels: 1\n", 0, q + Trace{drvctl("qelsw", 0, 0, 1)}},
    })};
}

// Every table, by the name of the test that runs it against the preloaded double.
struct Table {
    const char *name;
    std::vector<Group> (*groups)();
};

inline const Table kTables[] = {
    {"StatusReport.RegisterTable", StatusReport_RegisterTable},
    {"StatusReport.ReadsInOrderAndTakesTheSecondLinkRead", StatusReport_ReadsInOrderAndTakesTheSecondLinkRead},
    {"Dispatch.FailureTable", Dispatch_FailureTable},
    {"Dispatch.CommonCommandsRunOnTheSwitchInterface", Dispatch_CommonCommandsRunOnTheSwitchInterface},
    {"Dispatch.NameTestLooksAtTheFirstThreeCharactersOnly", Dispatch_NameTestLooksAtTheFirstThreeCharactersOnly},
    {"StatusReport.RefusedReads", StatusReport_RefusedReads},
    {"PortSelection.Table", PortSelection_Table},
    {"PortSelection.PortIsOredIntoTheAddress", PortSelection_PortIsOredIntoTheAddress},
    {"PortSelection.RefusedPhyQueryEndsTheCommand", PortSelection_RefusedPhyQueryEndsTheCommand},
    {"PhyCommands.MediaType", PhyCommands_MediaType},
    {"PhyCommands.MediaTypeOnAnAddressWithoutPhy", PhyCommands_MediaTypeOnAnAddressWithoutPhy},
    {"PhyCommands.PhyReset", PhyCommands_PhyReset},
    {"PhyCommands.Reg", PhyCommands_Reg},
    {"PhyCommands.RegValueIsReadTheSameOnEveryMachine", PhyCommands_RegValueIsReadTheSameOnEveryMachine},
    {"PhyCommands.PhyPower", PhyCommands_PhyPower},
    {"SwitchCommands.Vport", SwitchCommands_Vport},
    {"SwitchCommands.Stats", SwitchCommands_Stats},
    {"SwitchCommands.DmaChannels", SwitchCommands_DmaChannels},
    {"PhyCommands.PowerDownTakesTheLinkAcrossRuns", PhyCommands_PowerDownTakesTheLinkAcrossRuns},
    {"PhyCommands.LinkLossStaysLatchedUntilRead", PhyCommands_LinkLossStaysLatchedUntilRead},
    {"State.LastsFromOneRunToTheNext", State_LastsFromOneRunToTheNext},
};

// ---- Settings both doubles refuse ----

// A value of the interfaces (ETHSIM_IFACES, the module's ifaces) or of the failure rules
// (ETHSIM_FAIL, the module's fail) that neither double takes: the preloaded one stops the
// program with this line, the module refuses to load with module_errno (EINVAL, or the kernel's
// own ENOSPC for a string parameter longer than 1024 bytes).
struct BadSetting {
    std::string name; // ETHSIM_IFACES or ETHSIM_FAIL
    std::string value;
    std::string message; // the preloaded double's standard error, all of it
    int module_errno = EINVAL;
};

inline std::vector<BadSetting> bad_settings() {
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += format("%seth%d:1:%d", i ? "," : "", i, i);
    std::string seventeen_rules = "SIOCGMIIREG:EIO";
    for (int i = 0; i < 16; ++i)
        seventeen_rules += ",SIOCGMIIREG:EIO";
    const std::string overlong = std::string(1100, 'e') + ":1:1";
    const auto iface = [](const std::string &value, const std::string &what) {
        return BadSetting{"ETHSIM_IFACES", value, "ethsim: ETHSIM_IFACES: " + what + "\n"};
    };
    const auto rule = [](const std::string &value, const std::string &what) {
        return BadSetting{"ETHSIM_FAIL", value, "ethsim: ETHSIM_FAIL: " + what + "\n"};
    };
    return {
        // Garbage.
        iface("eth0:1:0x01,eth1:4:zz", "entry \"eth1:4:zz\": the PHY address is not a number from 0 to 31"),
        iface("eth0:four:1", "entry \"eth0:four:1\": the port count is not a number from 0 to 32"),
        iface("eth0:1", "entry \"eth0:1\" is not name:ports:phy"),
        iface("eth0 1 1", "entry \"eth0\" is not name:ports:phy"),
        iface("eth0:1:", "entry \"eth0:1:\": the PHY address is not a number from 0 to 31"),
        rule("SIOCGMIIREGX:EIO", "rule \"SIOCGMIIREGX:EIO\": unknown request \"SIOCGMIIREGX\""),
        rule("SIOCGMIIREG:EIO,sock:EIO", "rule \"sock:EIO\": unknown request \"sock\""),
        rule("SIOCGMIIREG:EWHAT", "rule \"SIOCGMIIREG:EWHAT\": unknown errno \"EWHAT\""),
        rule("SIOCGMIIREG:", "rule \"SIOCGMIIREG:\": unknown errno \"\""),
        rule("SIOCGMIIREG", "rule \"SIOCGMIIREG\" is not REQUEST[@REG][#N]:ERRNO"),
        rule("SIOCGMIIREG@x:EIO", "rule \"SIOCGMIIREG@x:EIO\": \"@x\" is not @REG (0 to 31) or #N (from 1)"),
        // Out of range.
        iface("eth0:1:32", "entry \"eth0:1:32\": the PHY address is not a number from 0 to 31"),
        iface("eth0:33:1", "entry \"eth0:33:1\": the port count is not a number from 0 to 32"),
        iface("eth0:-1:1", "entry \"eth0:-1:1\": the port count is not a number from 0 to 32"),
        iface(":1:1", "entry \":1:1\": the name must have 1 to 15 characters"),
        rule("SIOCGMIIREG@32:EIO", "rule \"SIOCGMIIREG@32:EIO\": \"@32\" is not @REG (0 to 31) or #N (from 1)"),
        rule("SIOCGMIIREG@1#0:EIO", "rule \"SIOCGMIIREG@1#0:EIO\": \"#0\" is not @REG (0 to 31) or #N (from 1)"),
        rule("SIOCGMIIREG:4096", "rule \"SIOCGMIIREG:4096\": unknown errno \"4096\""),
        // Overlong.
        iface("eth0123456789abcd:1:1", "entry \"eth0123456789abcd:1:1\": the name must have 1 to 15 characters"),
        iface(seventeen, "more than 16 interfaces"),
        {"ETHSIM_IFACES", overlong,
         "ethsim: ETHSIM_IFACES: entry \"" + overlong + "\": the name must have 1 to 15 characters\n", ENOSPC},
        rule(seventeen_rules, "more than 16 rules"),
        // Duplicates: an interface named twice (two may share PHYs, as a switch and its ports do).
        iface("eth1:4:0x10,eth1:1:0x01", "interface \"eth1\" is named twice"),
    };
}

// ---- Requests lanprobe never makes, sent by the tests' probe (ethsim_probe.h) ----

// One request on a fresh driver (kInterfaces): what the probe prints for it and the driver's
// trace line. The requests of a case go in order, on one driver.
struct Request {
    std::string args; // ethsim_probe.h's words for the request
    std::string out;  // the probe's line: "rc=RC OUTCOME[ val=...]"
    std::string line; // the driver's trace line
};

struct RequestCase {
    std::string name;
    std::vector<Request> requests;
};

inline std::vector<RequestCase> requests_lanprobe_never_makes() {
    return {
        {"the last PHY register, and the first past it", {
            {"eth1 read 0x10 31", "rc=0 ok val=0x0000", rd("eth1", 0x10, 31, 0)},
            {"eth1 read 0x10 32", "rc=-1 EINVAL", "SIOCGMIIREG eth1 phy=0x0010 reg=32 -> EINVAL"},
            {"eth1 read 0x10 65535", "rc=-1 EINVAL", "SIOCGMIIREG eth1 phy=0x0010 reg=65535 -> EINVAL"},
            {"eth1 write 0x10 32 0x1234", "rc=-1 EINVAL", "SIOCSMIIREG eth1 phy=0x0010 reg=32 val=0x1234 -> EINVAL"},
            {"eth1 write 0x10 31 0xbeef", "rc=0 ok", wr("eth1", 0x10, 31, 0xbeef)},
            {"eth1 read 0x10 31", "rc=0 ok val=0xbeef", rd("eth1", 0x10, 31, 0xbeef)},
        }},
        // The driver control record on a read-only page: the channel count is set, then the
        // record cannot be written back: EFAULT, and the change stays, as in a kernel driver.
        {"a control record that cannot be written back", {
            {"eth1 drvctl 1 3 ro", "rc=-1 EFAULT", "SIOCDRVCTLOP eth1 op=1 value=3 -> EFAULT"},
            {"eth1 drvctl 0 0 buf", "rc=0 ok result=3", drvctl("eth1", 0, 0, 3)},
            {"eth1 ports ro", "rc=-1 EFAULT", "SIOCGQUERYNUMPORTS eth1 -> EFAULT"},
            {"eth1 ports null", "rc=-1 EFAULT", "SIOCGQUERYNUMPORTS eth1 -> EFAULT"},
            {"eth1 drvctl 3 5 buf", "rc=-1 EINVAL", "SIOCDRVCTLOP eth1 op=3 value=5 -> EINVAL"},
        }},
    };
}

}  // namespace lanprobe_cases
