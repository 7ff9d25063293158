// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// scripts/simgw run as an operator runs it, on this build's programs (through the emulator for
// the MIPS build): the tour passes, the shell runs commands in the gateway, and whatever way it
// ends (done, a failed step, Ctrl-C) nothing it started is left running and its folder is gone.
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <random>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/types.h>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

using namespace std::chrono_literals;

class Simgw : public ::testing::Test {
protected:
    harness::TempDir tmp;

    std::vector<std::string> args(std::vector<std::string> words) const {
        words.insert(words.begin(), harness::source_path("scripts/simgw"));
        words.insert(words.end(), {"--no-build", "--target", harness::native() ? "host" : "mips", "--build",
                                   harness::config::build_dir});
        return words;
    }

    harness::Options opts() const {
        harness::Options o;
        // The gateway's folder goes under the test's own, so the test can see it removed.
        o.env = {"TMPDIR=" + tmp.path()};
        // The wrappers preload the driver stand-ins into sanitized programs.
        if (harness::config::sanitized)
            o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        o.timeout = harness::native() ? 240s : 600s;
        return o;
    }

    // Folders the script made under TMPDIR and left behind.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> out;
        if (DIR *d = opendir(tmp.path().c_str())) {
            while (dirent *e = readdir(d))
                if (std::string(e->d_name).rfind("simgw.", 0) == 0)
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

    // Processes whose environment names a gateway folder under this test's TMPDIR.
    std::vector<std::string> survivors() const {
        std::vector<std::string> out;
        const std::string mark = "SIMGW_ID=" + tmp.path() + "/simgw.";
        DIR *d = opendir("/proc");
        if (!d)
            return out;
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9')
                continue;
            std::ifstream env(std::string("/proc/") + e->d_name + "/environ");
            std::string var;
            while (std::getline(env, var, '\0'))
                if (var.rfind(mark, 0) == 0)
                    out.push_back(e->d_name);
        }
        closedir(d);
        return out;
    }

    // The same command on a machine without unprivileged user namespaces, played for real: a
    // user namespace of the test's own that may make no further ones (and a network namespace, so
    // that the relay's port is not this machine's).
    static std::vector<std::string> without_namespaces(std::vector<std::string> command) {
        command.insert(command.begin(),
                       {"--user", "--map-root-user", "--net", "/bin/sh", "-c",
                        "ip link set lo up && echo 0 > /proc/sys/user/max_user_namespaces && exec \"$0\" \"$@\""});
        return command;
    }

    // The watcher removes the folder shortly after the script has gone.
    void expect_clean() {
        EXPECT_TRUE(harness::eventually([&] { return leftovers().empty(); }, 10s)) << leftovers().front();
        EXPECT_TRUE(harness::eventually([&] { return survivors().empty(); }, 5s))
            << "still running: pid " << survivors().front();
    }
};

TEST_F(Simgw, TheTourPassesAndLeavesNothingBehind) {
    const auto r = harness::run_host("bash", args({"demo"}), opts());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A few of the steps, as the operator sees them.
    for (const char *shown : {"$ lanprobe eth1 media-type 100FD port 2", "mii register 0 is 0x2100",
                              "$ nvram get wl0_ssid", "wlan.0.ssid=Simulated-Home",
                              "src=EID_RADIOWATCH(19) dst=EID_RADIOKEEP(12)", "simgw: the tour passed"})
        EXPECT_NE(r.out.find(shown), std::string::npos) << shown << "\n" << r.out;
    expect_clean();
}

TEST_F(Simgw, TheShellRunsACommandInTheGatewayAndGivesItsStatus) {
    auto r = harness::run_host(
        "bash", args({"shell", "-c", "nvram set wl1_ssid=Upstairs && nvram get wl1_ssid && zavbus list && "
                                     "lanprobe eth1 reg 1 port 2"}),
        opts());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Upstairs\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" EID_RADIOKEEP "), std::string::npos) << r.out;
    // lanprobe reports on standard error.
    EXPECT_NE(r.err.find("mii register 1 is 0x"), std::string::npos) << r.out << r.err;
    expect_clean();

    r = harness::run_host("bash", args({"shell", "-c", "exit 3"}), opts());
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    expect_clean();
}

TEST_F(Simgw, AFailedStepIsNamedAndStopsEverything) {
    auto o = opts();
    // The driver stand-in refuses every register read: the first Ethernet step goes wrong.
    o.env.push_back("ETHSIM_FAIL=SIOCGMIIREG:EIO");
    const auto r = harness::run_host("bash", args({"demo"}), o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("simgw: step 'status of a single-PHY interface' failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("simgw: the tour passed"), std::string::npos);
    expect_clean();
}

TEST_F(Simgw, CtrlCStopsTheTourAndEverythingItStarted) {
    harness::Process demo = harness::spawn_host("bash", args({"demo"}), opts());
    ASSERT_TRUE(harness::eventually([&] { return demo.out_so_far().find("== Ethernet") != std::string::npos; },
                                    harness::native() ? 60s : 300s))
        << demo.out_so_far() << demo.err_so_far();
    // The terminal sends the interrupt to the whole foreground group.
    ASSERT_EQ(kill(-demo.pid(), SIGINT), 0);
    const auto r = demo.wait(60s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    EXPECT_NE(r.err.find("simgw: interrupted; stopping the gateway"), std::string::npos) << r.err;
    expect_clean();
}

// The bus daemon ends and is started again while the wireless manager runs on: what the manager
// writes afterwards (the SSID from NVRAM, after Modify:1) is what the command runner reads,
// since the new daemon took over the data model the manager still has attached.
TEST_F(Simgw, ARestartedBusDaemonKeepsTheDataModelOfTheWirelessManager) {
    for (const char *sig : {"KILL", "TERM"}) {
        SCOPED_TRACE(sig);
        const std::string line = std::string("busd=$(zavbus list | awk '$1 == 20 { print $3 }'); kill -") + sig +
                                 " $busd; while kill -0 $busd 2>/dev/null; do sleep 0.05; done; "
                                 "zavbusd > again.log 2>&1 & "
                                 "until grep -q ready again.log; do sleep 0.05; done; "
                                 "until zavbus list 2>/dev/null | grep -q '^12 '; do sleep 0.05; done; "
                                 "nvram set wl0_ssid=AfterRestart && "
                                 "zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1 && "
                                 "for i in $(seq 200); do clirun show wlan.0.ssid | grep -q AfterRestart && break; "
                                 "sleep 0.05; done; clirun show wlan.0.ssid";
        const auto r = harness::run_host("bash", args({"shell", "-c", line}), opts());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("wlan.0.ssid=AfterRestart\n"), std::string::npos) << r.out << r.err;
        expect_clean();
    }
}

// Killed with SIGKILL, which no trap sees, the script leaves no process, no folder and no IPC
// object: in the namespaces everything goes with them (the gateway's files are on their tmpfs,
// the data model's objects are in their IPC namespace, not this one), and the watcher removes the
// folder the tmpfs was mounted on.
TEST_F(Simgw, KilledWithSigkillInNamespacesItLeavesNothing) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    harness::Process gw = harness::spawn_host("bash", args({"shell", "-c", "echo the gateway is up; sleep 600"}), opts());
    ASSERT_TRUE(harness::eventually([&] { return gw.out_so_far().find("the gateway is up") != std::string::npos; },
                                    harness::native() ? 60s : 300s))
        << gw.out_so_far() << gw.err_so_far();
    const auto running = survivors();
    ASSERT_FALSE(running.empty());
    char ours[64] = "", theirs[64] = "";
    ASSERT_GT(readlink("/proc/self/ns/ipc", ours, sizeof ours - 1), 0);
    ASSERT_GT(readlink(("/proc/" + running.front() + "/ns/ipc").c_str(), theirs, sizeof theirs - 1), 0);
    EXPECT_STRNE(ours, theirs) << "the data model's objects would outlive the gateway";
    // Seen from this machine, the gateway's folder is the empty place the namespaces' tmpfs is
    // mounted on: nothing the gateway writes is on this machine's disk.
    for (const auto &folder : leftovers()) {
        DIR *d = opendir((tmp.path() + "/" + folder).c_str());
        ASSERT_NE(d, nullptr) << folder;
        int entries = 0;
        while (dirent *e = readdir(d))
            entries += std::string(e->d_name) != "." && std::string(e->d_name) != "..";
        closedir(d);
        EXPECT_EQ(entries, 0) << "the gateway's files are on this machine's disk, in " << folder;
    }

    ASSERT_EQ(kill(gw.pid(), SIGKILL), 0);
    const auto r = gw.wait(20s);
    EXPECT_EQ(r.signal, SIGKILL);
    expect_clean();
}

// Without namespaces the watcher ends what the script started once it has been killed, the bus
// daemon first by SIGTERM, so that its lock goes too. The machine's IPC namespace is played by
// one of the test's own, counted once every process of the gateway has gone.
TEST_F(Simgw, KilledWithSigkillWithoutNamespacesItLeavesNothing) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    std::vector<std::string> command = {
        "--user", "--map-root-user", "--net", "--ipc", "/bin/sh", "-c",
        "ip link set lo up && echo 0 > /proc/sys/user/max_user_namespaces || exit 9; "
        "\"$0\" \"$@\" & echo \"script=$!\"; wait; "
        "i=0; while grep -qs \"SIMGW_ID=$TMPDIR/simgw.\" /proc/[0-9]*/environ && [ $i -lt 100 ]; do "
        "i=$((i+1)); sleep 0.1; done; "
        "echo \"left: sets=$(tail -n +2 /proc/sysvipc/sem | wc -l) segments=$(tail -n +2 /proc/sysvipc/shm | wc -l)\"",
        "bash"};
    const auto shell = args({"shell", "-c", "echo the gateway is up; sleep 600"});
    command.insert(command.end(), shell.begin(), shell.end());
    harness::Process gw = harness::spawn_host("unshare", command, opts());
    ASSERT_TRUE(harness::eventually([&] { return gw.out_so_far().find("the gateway is up") != std::string::npos; },
                                    harness::native() ? 60s : 300s))
        << gw.out_so_far() << gw.err_so_far();
    EXPECT_NE(gw.out_so_far().find("this machine gives no private namespaces"), std::string::npos);
    ASSERT_FALSE(survivors().empty());
    std::smatch script;
    const std::string out = gw.out_so_far();
    ASSERT_TRUE(std::regex_search(out, script, std::regex("script=([0-9]+)"))) << out;
    ASSERT_EQ(kill(std::stoi(script[1].str()), SIGKILL), 0);
    const auto r = gw.wait(60s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_NE(r.out.find("left: sets=0 segments=0\n"), std::string::npos) << r.out << r.err;
    // The watcher removes the folder once the processes have gone.
    EXPECT_TRUE(harness::eventually([&] { return leftovers().empty(); }, 10s)) << leftovers().front();
    expect_clean();
}

// A stop signal at any moment, the first milliseconds included (before the folder, the watcher or
// the namespaces exist), ends the script and leaves no process, no folder, no mount and no System V
// object; SIGTERM, SIGHUP and SIGINT once the gateway is up end it at once, not when its command
// would have ended. With and without namespaces (then in an IPC namespace of the test's own, whose
// objects are counted once the script has gone).
TEST_F(Simgw, StopSignalsAtAnyMomentLeaveNothing) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto up_within = harness::native() ? 60s : 300s;
    const auto shell = args({"shell", "-c", "echo the gateway is up; sleep 600"});
    for (const bool namespaces : {true, false}) {
        for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
            // A moment in the first 50 ms, one in the start-up, and once the gateway is up (-1).
            for (const int moment_ms : {int(rng() % 50), 50 + int(rng() % 400), -1}) {
                SCOPED_TRACE(std::string(namespaces ? "namespaces" : "no namespaces") + ", signal " +
                             std::to_string(sig) + ", at " + (moment_ms < 0 ? "up" : std::to_string(moment_ms) + " ms"));
                std::vector<std::string> command = shell;
                std::string tool = "bash";
                if (!namespaces) {
                    command = {"--user", "--map-root-user", "--net", "--ipc", "/bin/sh", "-c",
                               "ip link set lo up && echo 0 > /proc/sys/user/max_user_namespaces || exit 9; "
                               // Started in the background, but with SIGINT as a terminal leaves it.
                               "env --default-signal=INT \"$0\" \"$@\" & echo \"script=$!\"; wait; "
                               "i=0; while grep -qs \"SIMGW_ID=$TMPDIR/simgw.\" /proc/[0-9]*/environ && [ $i -lt 100 ]; do "
                               "i=$((i+1)); sleep 0.1; done; "
                               "echo \"left: sets=$(tail -n +2 /proc/sysvipc/sem | wc -l) "
                               "segments=$(tail -n +2 /proc/sysvipc/shm | wc -l)\"",
                               "bash"};
                    command.insert(command.end(), shell.begin(), shell.end());
                    tool = "unshare";
                }
                harness::Process gw = harness::spawn_host(tool, command, opts());
                pid_t script = gw.pid();
                if (!namespaces) {
                    // The match points into out, which must outlive it.
                    std::string out;
                    std::smatch m;
                    ASSERT_TRUE(harness::eventually([&] {
                        out = gw.out_so_far();
                        return std::regex_search(out, m, std::regex("script=([0-9]+)"));
                    }, 10s)) << gw.out_so_far() << gw.err_so_far();
                    script = std::stoi(m[1].str());
                }
                if (moment_ms < 0) {
                    ASSERT_TRUE(harness::eventually(
                        [&] { return gw.out_so_far().find("the gateway is up") != std::string::npos; }, up_within))
                        << gw.out_so_far() << gw.err_so_far();
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms));
                }
                ASSERT_EQ(kill(script, sig), 0);
                // The command sleeps 600 s: only an end brought on by the signal comes this soon.
                const auto r = gw.wait(namespaces ? 20s : 40s);
                ASSERT_FALSE(r.timed_out) << r.out << r.err;
                if (namespaces && moment_ms < 0) {
                    EXPECT_TRUE(r.signal == SIGKILL || r.status == 128 + sig) << r.status << " " << r.signal << r.err;
                }
                if (!namespaces) {
                    EXPECT_NE(r.out.find("left: sets=0 segments=0\n"), std::string::npos) << r.out << r.err;
                }
                EXPECT_TRUE(harness::eventually([&] { return leftovers().empty(); }, 10s)) << leftovers().front();
                EXPECT_TRUE(harness::eventually([&] { return survivors().empty(); }, 10s))
                    << "still running: pid " << survivors().front();
                EXPECT_EQ(harness::read_file("/proc/self/mountinfo").find(tmp.path()), std::string::npos)
                    << "a mount is left under " << tmp.path();
            }
        }
    }
}

// Without namespaces the tour passes as well, says why the relay takes this machine's own port,
// and reads no other user's processes noisily.
TEST_F(Simgw, WithoutNamespacesTheTourPassesQuietly) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    std::vector<std::string> command = {"bash"};
    const auto demo = args({"demo"});
    command.insert(command.end(), demo.begin(), demo.end());
    const auto r = harness::run_host("unshare", without_namespaces(command), opts());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("simgw: this machine gives no private namespaces"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("simgw: the tour passed"), std::string::npos) << r.out;
    EXPECT_EQ((r.out + r.err).find("Permission denied"), std::string::npos) << r.out << r.err;
    expect_clean();
}

// The relay's port held by another process: the failed step names it.
TEST_F(Simgw, WithoutNamespacesAHeldPortNamesItsHolder) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    const std::string wlevent = harness::program("wlevent");
    std::string emulator;
    for (const char *const *e = harness::config::emulator; *e; ++e)
        emulator += std::string(*e) + " ";
    const auto demo = args({"demo"});
    std::vector<std::string> command = {
        "sh", "-c",
        emulator + "\"$0\" hold > hold.out 2>&1 & holder=$!; "
                   "until grep -q holding hold.out; do sleep 0.05; done; echo holder=$holder; "
                   "bash \"$@\"; s=$?; kill $holder; exit $s",
        wlevent};
    command.insert(command.end(), demo.begin(), demo.end());
    auto o = opts();
    o.cwd = tmp.path();
    const auto r = harness::run_host("unshare", without_namespaces(command), o);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::smatch holder;
    ASSERT_TRUE(std::regex_search(r.out, holder, std::regex("holder=([0-9]+)"))) << r.out;
    const std::string name = harness::native() ? "wlevent" : "qemu-mips";
    EXPECT_NE(r.err.find("simgw: step 'event relay' failed: radiowatch ended with 255; UDP port 40032 is held by pid " +
                         holder[1].str() + " (" + name),
              std::string::npos)
        << r.err;
    expect_clean();
}

// The tests that need private namespaces are skipped, with the reason, where there are none;
// they neither hang nor fail.
TEST_F(Simgw, NamespaceTestsAreSkippedWithoutNamespaces) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    struct Case {
        const char *binary, *filter;
    };
    for (const Case &c : {Case{"radiowatch_test", "Relay.DetachesAfterItsReadyLinesAndServesInTheBackground:"
                                                  "Relay.FirstEventMessageIsTheHeaderAndThirtyTwoDataBytes"},
                          Case{"zavmdm_test", "DataModelIpc.*"}}) {
        SCOPED_TRACE(c.binary);
        std::vector<std::string> command;
        for (const char *const *e = harness::config::emulator; *e; ++e)
            command.emplace_back(*e);
        command.push_back(std::string(harness::config::build_dir) + "/tests/" + c.binary);
        command.push_back(std::string("--gtest_filter=") + c.filter);
        harness::Options o;
        o.timeout = harness::native() ? 30s : 120s;
        const auto r = harness::run_host("unshare", without_namespaces(command), o);
        // The inner run's output, shown on a failure, must not read as this test's own skip.
        // (ctest takes the marker anywhere in a test's output for a skip of the test itself.)
        const std::string marker = std::string("[  ") + "SKIPPED ]";
        const std::string shown = std::regex_replace(r.out + r.err, std::regex("\\[  SKIPPED \\]"), "[ skipped ]");
        const std::string both_skipped = marker + " 2 tests, listed below";
        EXPECT_FALSE(r.timed_out) << shown;
        EXPECT_EQ(r.status, 0) << shown;
        EXPECT_NE(r.out.find(both_skipped), std::string::npos) << shown;
        EXPECT_NE(r.out.find(harness::kNoNamespaces), std::string::npos) << shown;
    }
}

}  // namespace
