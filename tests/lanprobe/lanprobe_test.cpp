// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// lanprobe, the built program, run against the Ethernet driver stand-in preloaded into it: what it
// prints, how it ends and the driver requests it sends, in order. The table of cases is shared
// with the system target, which runs it against the kernel module (lanprobe_cases.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"
#include "harness_config.h"
#include "lanprobe_cases.h"

namespace {

using namespace lanprobe_cases;

const std::string kLanprobe = harness::program("lanprobe");
const std::string kEthsim = harness::library("libethsim.so");

// One simulated driver whose state lasts from run to run, with its trace of the last run.
struct Driver {
    // The state and trace files both live here. That is why the methods can be const although each
    // run changes what the files hold.
    harness::TempDir dir;
    std::string interfaces = kInterfaces;

    // Replaces the whole state, so a caller that wants to add lines has to put the present text in
    // front of them, as run_group does.
    void state(const std::string &text) const { harness::write_file(dir.file("state"), text); }
    // On a fresh driver nothing has written the file yet; run_group counts on getting empty text
    // then.
    std::string state() const { return harness::read_file(dir.file("state")); }

    // The fail argument holds rules of the form REQUEST[@REG][#N]:ERRNO, separated by commas. The
    // env argument is taken by value because the driver's own settings are appended to it.
    harness::Result run(const std::vector<std::string> &args, const std::string &fail = "",
                        std::vector<std::string> env = {}) const {
        // The trace must hold this run alone, or lines left from the run before could be taken for
        // its requests. On the first run there is no file, so the result of the removal is
        // ignored.
        std::remove(dir.file("trace").c_str());
        harness::Options o;
        o.preload = {kEthsim};
        env.push_back("ETHSIM_IFACES=" + interfaces);
        env.push_back("ETHSIM_STATE=" + dir.file("state"));
        env.push_back("ETHSIM_TRACE=" + dir.file("trace"));
        // Without rules the variable is left out altogether rather than set to an empty text.
        if (!fail.empty())
            env.push_back("ETHSIM_FAIL=" + fail);
        o.env = env;
        return harness::run(kLanprobe, args, o);
    }

    // Has to be read before the next run on the same driver, which removes the file first.
    Trace trace() const { return harness::file_lines(dir.file("trace")); }
};

// Only a label for failure messages: {"eth0", "phy-reset"} becomes "eth0 phy-reset". Nothing is
// quoted, so the text does not show where an argument containing a space begins or ends.
std::string joined(const std::vector<std::string> &args) {
    std::string s;
    for (const auto &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s;
}

// Each run of a group against a fresh driver, or, for a sequence, against one driver whose state
// lasts from run to run; a run's state lines are added to the state it finds.
void run_group(const Group &g) {
    // Optional so that a new Driver, with a directory of its own, can be built in place of the old
    // one.
    std::optional<Driver> lasting;
    for (const Run &c : g.runs) {
        // Three runs in a sequence build one driver, at the first run; three runs outside a
        // sequence build three.
        if (!lasting || !g.sequence) {
            lasting.emplace();
            // Set after each emplace, since a new Driver starts out with kInterfaces again.
            lasting->interfaces = g.interfaces;
        }
        Driver &d = *lasting;
        // The two texts are joined without a separator, so the lines of a case must bring their
        // own newlines. In a sequence they follow whatever the earlier runs left in the file.
        if (!c.state.empty())
            d.state(d.state() + c.state);
        const harness::Result r = d.run(c.args, c.fail);
        // Stays in force to the end of the loop body, so each failure below names the command, the
        // injected failure and the added state.
        SCOPED_TRACE("lanprobe " + joined(c.args) + (c.fail.empty() ? "" : " with " + c.fail) +
                     (c.state.empty() ? "" : " on " + c.state));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "") << "nothing goes to standard output";
        EXPECT_EQ(r.status, c.status);
        const Trace t = d.trace();
        // A trace_lines of 0 means that c.trace is the whole expected trace, so an empty c.trace
        // then demands that no request was sent. Any other value is the exact number of lines, of
        // which c.trace gives only the first: with trace_lines 40 and three lines in c.trace, 40
        // lines must be there and the first three must match.
        if (c.trace_lines == 0) {
            EXPECT_EQ(t, c.trace);
        } else {
            // Fatal because the next line steps c.trace.size() lines into t, which a short trace
            // would not have; c.trace must therefore be no longer than trace_lines. A failure
            // leaves run_group and skips the rest of this group, while run_table goes on to the
            // next one.
            ASSERT_EQ(t.size(), c.trace_lines);
            EXPECT_EQ(Trace(t.begin(), t.begin() + static_cast<long>(c.trace.size())), c.trace);
        }
    }
}

// Tables are found by their text at run time. A name that matches none fails the test, so a
// misspelt one cannot pass by running nothing.
void run_table(std::string_view name) {
    for (const Table &t : kTables)
        if (name == t.name) {
            for (const Group &g : t.groups())
                run_group(g);
            return;
        }
    FAIL() << "no table " << name;
}

// ---- the shared table of cases ------------------------------------------------------------------

TEST(StatusReport, RegisterTable) { run_table("StatusReport.RegisterTable"); }
// In each of these tests the text must equal a name in kTables exactly. Nothing here looks for
// tables without a test, so a table added to the shared header needs its own line here to be run.
TEST(StatusReport, ReadsInOrderAndTakesTheSecondLinkRead) { run_table("StatusReport.ReadsInOrderAndTakesTheSecondLinkRead"); }
TEST(Dispatch, FailureTable) { run_table("Dispatch.FailureTable"); }
TEST(Dispatch, CommonCommandsRunOnTheSwitchInterface) { run_table("Dispatch.CommonCommandsRunOnTheSwitchInterface"); }
TEST(Dispatch, NameTestLooksAtTheFirstThreeCharactersOnly) { run_table("Dispatch.NameTestLooksAtTheFirstThreeCharactersOnly"); }
TEST(StatusReport, RefusedReads) { run_table("StatusReport.RefusedReads"); }
TEST(PortSelection, Table) { run_table("PortSelection.Table"); }
TEST(PortSelection, PortIsOredIntoTheAddress) { run_table("PortSelection.PortIsOredIntoTheAddress"); }
TEST(PortSelection, RefusedPhyQueryEndsTheCommand) { run_table("PortSelection.RefusedPhyQueryEndsTheCommand"); }
TEST(PhyCommands, MediaType) { run_table("PhyCommands.MediaType"); }
TEST(PhyCommands, MediaTypeOnAnAddressWithoutPhy) { run_table("PhyCommands.MediaTypeOnAnAddressWithoutPhy"); }
TEST(PhyCommands, PhyReset) { run_table("PhyCommands.PhyReset"); }
TEST(PhyCommands, Reg) { run_table("PhyCommands.Reg"); }
TEST(PhyCommands, RegValueIsReadTheSameOnEveryMachine) { run_table("PhyCommands.RegValueIsReadTheSameOnEveryMachine"); }
TEST(PhyCommands, PhyPower) { run_table("PhyCommands.PhyPower"); }
TEST(SwitchCommands, Vport) { run_table("SwitchCommands.Vport"); }
TEST(SwitchCommands, Stats) { run_table("SwitchCommands.Stats"); }
TEST(SwitchCommands, DmaChannels) { run_table("SwitchCommands.DmaChannels"); }
TEST(PhyCommands, PowerDownTakesTheLinkAcrossRuns) { run_table("PhyCommands.PowerDownTakesTheLinkAcrossRuns"); }
TEST(PhyCommands, LinkLossStaysLatchedUntilRead) { run_table("PhyCommands.LinkLossStaysLatchedUntilRead"); }
TEST(State, LastsFromOneRunToTheNext) { run_table("State.LastsFromOneRunToTheNext"); }

// ---- what only the preloaded double has -------------------------------------------------------

// Without the switch the waits take no time; with it they take what the tool asks.
TEST(State, RealWaitSwitch) {
    Driver d;
    // A steady clock, because setting the system time during the run must not change the measured
    // span.
    const auto start = std::chrono::steady_clock::now();
    harness::Result r = d.run({"eth0", "phy-reset"}, "", {"ETHSIM_REAL_WAIT=1"});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    // Only a lower bound: starting the process adds time of its own, and a busy machine may add
    // much more.
    EXPECT_GE(elapsed, std::chrono::seconds(2));
    const Trace t = d.trace();
    // Exactly one wait of two seconds, so the time measured above is the one the tool asked for.
    EXPECT_EQ(std::count(t.begin(), t.end(), "sleep 2"), 1);
}

// A setting the stand-in cannot take stops the program before it sends anything: one line naming
// the setting, status 2.
// The requests lanprobe never makes, shared with the kernel module: each case on a fresh driver,
// its requests in order on one socket.
TEST(EthsimRequests, RefusesAndAnswersAsADriver) {
    const std::string probe = std::string(harness::config::build_dir) + "/tests/ethsim_probe";
    for (const RequestCase &c : requests_lanprobe_never_makes()) {
        SCOPED_TRACE(c.name);
        Driver d;
        std::vector<std::string> args;
        std::string out;
        Trace trace;
        for (const Request &r : c.requests) {
            args.push_back(r.args);
            out += r.out + "\n";
            trace.push_back(r.line);
        }
        harness::Options o;
        o.preload = {kEthsim};
        o.env = {"ETHSIM_IFACES=" + d.interfaces, "ETHSIM_STATE=" + d.dir.file("state"),
                 "ETHSIM_TRACE=" + d.dir.file("trace")};
        const harness::Result r = harness::run(probe, args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(d.trace(), trace);
    }
}

TEST(EthsimSettings, MalformedSettingStopsTheProgram) {
    harness::TempDir dir;
    const std::string missing = dir.file("missing/file");
    const std::string bad_state = dir.file("bad-state");
    harness::write_file(bad_state, "vport 1\nphy 0x01 link sideways\n");
    const std::string noent = strerror(ENOENT);
    struct Row {
        std::string setting; // NAME=value
        std::string line;    // all of standard error
    };
    // The interfaces and failure rules that the kernel module refuses too (lanprobe_cases.h).
    std::vector<Row> rows;
    for (const BadSetting &bad : bad_settings())
        rows.push_back({bad.name + "=" + bad.value, bad.message});
    for (const Row &row : std::initializer_list<Row>{
        {"ETHSIM_STATE=" + missing, "ethsim: ETHSIM_STATE: cannot write " + missing + ": " + noent + "\n"},
        {"ETHSIM_STATE=" + dir.path(), "ethsim: ETHSIM_STATE: cannot write " + dir.path() + ": " + strerror(EISDIR) + "\n"},
        {"ETHSIM_STATE=" + bad_state,
         "ethsim: ETHSIM_STATE: " + bad_state + " line 2 is not a state line: \"phy 0x01 link sideways\"\n"},
        {"ETHSIM_TRACE=" + missing, "ethsim: ETHSIM_TRACE: cannot write " + missing + ": " + noent + "\n"},
        {"ETHSIM_REAL_WAIT=yes", "ethsim: ETHSIM_REAL_WAIT: \"yes\" is neither 0 nor 1\n"},
         })
        rows.push_back(row);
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

TEST(Program, LinksOnlyTheSystemLibrary) {
    if (harness::config::sanitized)
        GTEST_SKIP() << "the sanitizer build links its runtimes into every program";
    // Libraries whose name starts with "ld" are left out: rfind with position 0 compares at the
    // start of the name only, so "ld.so.1" is dropped and "libc.so.6" stays.
    std::vector<std::string> needed;
    for (const std::string &lib : harness::dynamic_entries(kLanprobe, "NEEDED"))
        // The dynamic loader belongs to the system library: a hardened MIPS build takes the stack
        // protector's guard from it.
        if (lib.rfind("ld", 0) != 0)
            needed.push_back(lib);
    // Fatal, since the next line reads needed[0].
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
        // Matching a part of the name also takes in relatives such as usleep or nanosleep,
        // whichever the program was built to call.
        if (name.find("ioctl") == std::string::npos && name.find("sleep") == std::string::npos)
            continue;
        ++reached;
        EXPECT_TRUE(caught.count(name)) << name << " is not caught by the stand-in";
    }
    // Without this count the test would pass on an empty symbol list, having compared nothing.
    EXPECT_GE(reached, 2) << "the program reaches the driver and waits";
}

// Debian's mii-tool, a program of the build machine, reads the same registers and must see the
// link state and media they hold, as lanprobe does.
TEST(OtherTools, MiiToolSeesTheSameRegisters) {
    if (!harness::native())
        GTEST_SKIP() << "mii-tool exists only for the build machine; there is no big-endian MIPS build of it";
    const std::string mii_tool = "/usr/sbin/mii-tool";
    struct Row {
        // Pairs such as 0=0x1000 set PHY registers by number. Register 0 with 0x1000 negotiates;
        // 0x2100 does not and fixes 100 Mbit (0x2000) and full duplex (0x0100). In register 5,
        // 0x4061 is a partner offering only 10 Mbit, full (0x0040) and half (0x0020), hence
        // 10baseT-FD. In register 4, 0x00a1 offers only half duplex, at 100 (0x0080) and 10 Mbit
        // (0x0020), hence 100baseTx-HD.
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
        // One port at PHY address 1, the address the state lines of the rows describe.
        d.interfaces = "eth0:1:0x01";
        d.state(row.state);
        harness::Options o;
        o.preload = {kEthsim};
        // Driver::run starts lanprobe only, so the settings for mii-tool are put together by hand,
        // pointing at the same state file.
        o.env = {"ETHSIM_IFACES=" + d.interfaces, "ETHSIM_STATE=" + d.dir.file("state")};
        if (harness::config::sanitized) // the stand-in brings the sanitizer into a tool that is not ours
            o.env.push_back("ASAN_OPTIONS=detect_leaks=0");
        const harness::Result tool = harness::run_host(mii_tool, {"eth0"}, o);
        EXPECT_EQ(tool.out, row.mii_tool) << tool.err;
        EXPECT_EQ(tool.status, 0);
        // State lasts between runs and reading can change it, as with a latched link loss that is
        // cleared once read. Writing it again lets lanprobe start from the same registers as
        // mii-tool did.
        d.state(row.state);
        // lanprobe prints its report on standard error, while mii-tool's is taken from standard
        // output.
        EXPECT_EQ(d.run({"eth0", "media-type"}).err, row.lanprobe);
    }
}

}  // namespace
