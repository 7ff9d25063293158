// scripts/simgw run as an operator runs it, on this build's programs (through the emulator for
// the MIPS build): the tour passes, the shell runs commands in the gateway, and whatever way it
// ends (done, a failed step, Ctrl-C) nothing it started is left running and its folder is gone.
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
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

    void expect_clean() {
        EXPECT_TRUE(leftovers().empty()) << leftovers().front();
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

}  // namespace
