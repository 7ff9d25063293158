// The bus tool's monitor, list and command line, and how the libraries link.
#include <set>
#include <sstream>

#include "bus_fixture.h"

namespace bustest {
namespace {

TEST_F(Bus, MonitorPrintsEveryRoutedMessageOnALine) {
    harness::Process monitor = harness::spawn(harness::program("zavbus"), {"monitor"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !monitor.err_so_far().empty(); }, 20s));
    ASSERT_EQ(monitor.err_so_far(), "zavbus: monitoring the bus in " + run + "\n");
    harness::Process receiver = peer({"recv", "12"});

    EXPECT_EQ(zavbus({"send", "-s", "EID_WEB_UI", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_CHANGED", "Modify:1"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "3", "-d", "93", "-t", "0x10000300", "nobody"}).status, 1);  // not routed
    EXPECT_EQ(zavbus({"call", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "0x10000300", "-f", "0x8000", "-w", "5", "-n", "32",
                      "q\"b\\s\x01\x7f"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "1", std::string(70, 'L')}).status, 0);

    const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";
    const std::vector<std::string> want = {
        "type=0x10000300 src=3 dst=12 flags=0x0000 word=0 len=9 data=\"Modify:1\"",
        "type=0x10000281 src=103 dst=20 flags=0x4000 word=0 len=0 data=\"\"",
        "type=0x10000281 src=20 dst=103 flags=0x2000 word=" + std::to_string(shmId) + " len=0 data=\"\"",
        "type=0x10000300 src=19 dst=12 flags=0x8000 word=5 len=32 data=\"q\\\"b\\\\s\\x01\\x7f\"",
        "type=0x00000001 src=19 dst=12 flags=0x0000 word=0 len=71 data=\"" + std::string(64, 'L') + "\"...",
    };
    ASSERT_TRUE(harness::eventually([&] { return lines(monitor.out_so_far()).size() >= want.size(); }))
        << monitor.out_so_far();
    const auto got = lines(monitor.out_so_far());
    ASSERT_EQ(got.size(), want.size()) << monitor.out_so_far();
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_GT(got[i].size(), 13u);
        EXPECT_TRUE(std::regex_match(got[i].substr(0, 13), std::regex(time))) << got[i];
        EXPECT_EQ(got[i].substr(13), want[i]);
    }

    stop();
    const harness::Result ended = monitor.wait(10s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("zavbus: the bus daemon went away\n"), std::string::npos);
}

TEST_F(Bus, ListShowsEveryEntityWithItsProcess) {
    harness::Process a = peer({"silent", "19"});
    harness::Process b = peer({"silent", "12"});
    harness::Process c = peer({"silent", "4000"});
    const harness::Result r = zavbus({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "12 EID_RADIOKEEP " + std::to_string(b.pid()) + "\n" + "19 EID_RADIOWATCH " +
                         std::to_string(a.pid()) + "\n" + "20 EID_SUPERVISOR " + std::to_string(daemon.pid()) +
                         "\n" + "4000 - " + std::to_string(c.pid()) + "\n");
    b.stop(SIGKILL);
    EXPECT_TRUE(harness::eventually([&] { return zavbus({"list"}).out.find("12 ") == std::string::npos; }));
}

TEST(BusTool, WithoutADaemonListAndMonitorFail) {
    harness::TempDir tmp;
    harness::Options o;
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    for (const char *cmd : {"list", "monitor"}) {
        const harness::Result r = harness::run(harness::program("zavbus"), {cmd}, o);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "zavbus: no bus daemon in " + tmp.file("run") + ", ret=9006\n") << cmd;
    }
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
};

TEST(BusTool, RefusesBadCommandLines) {
    const std::string send = "usage: zavbus send -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]";
    const UsageCase cases[] = {
        {{}, 2, "usage: zavbus COMMAND [ARGS]"},
        {{"bogus"}, 2, "zavbus: unknown command bogus"},
        {{"send", "-s", "3", "-d", "12"}, 2, send},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "a", "b"}, 2, send},
        {{"send", "-s", "EID_NOBODY", "-d", "12", "-t", "1"}, 2, "zavbus: bad value EID_NOBODY for -s"},
        {{"send", "-s", "65536", "-d", "12", "-t", "1"}, 2, "zavbus: bad value 65536 for -s"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-f", "0x10000"}, 2, "zavbus: bad value 0x10000 for -f"},
        {{"send", "-s", "3", "-d", "12", "-t", "1x"}, 2, "zavbus: bad value 1x for -t"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "65537"}, 2, "zavbus: bad value 65537 for -n"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "3", "four"}, 2,
         "zavbus: the text of 4 bytes does not fit a dataLength of 3 (at most 65536)"},
        {{"list", "extra"}, 2, "usage: zavbus list "},
    };
    for (const UsageCase &c : cases) {
        const harness::Result r = harness::run(harness::program("zavbus"), c.args);
        EXPECT_EQ(r.status, c.status) << c.firstLine;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
        EXPECT_EQ(r.out, "");
    }
}

std::vector<std::string> tagged(const std::string &lib, const std::string &tag) {
    const harness::Result r = harness::run_host(harness::config::readelf, {"-d", "-W", harness::library(lib)});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    std::regex re("\\(" + tag + "\\)[^\\[]*\\[([^\\]]*)\\]");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The relay links only these two, so messaging must need nothing but the utilities and the
// system's own libraries.
TEST(BusLibraries, MessagingNeedsOnlyTheUtilities) {
    const std::set<std::string> allowed = {"libzav_util.so", "libc.so.6", "libgcc_s.so.1"};
    for (const char *lib : {"libzav_msg.so", "libzav_util.so"}) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(tagged(lib, "SONAME"), std::vector<std::string>{lib});
        for (const std::string &needed : tagged(lib, "NEEDED")) {
            if (harness::config::sanitized && (needed.rfind("libasan", 0) == 0 || needed.rfind("libubsan", 0) == 0 ||
                                               needed.rfind("libstdc++", 0) == 0 || needed.rfind("libm.", 0) == 0))
                continue;
            EXPECT_TRUE(allowed.count(needed)) << needed;
        }
    }
    const auto msgNeeds = tagged("libzav_msg.so", "NEEDED");
    EXPECT_NE(std::find(msgNeeds.begin(), msgNeeds.end(), "libzav_util.so"), msgNeeds.end());
}

}  // namespace
}  // namespace bustest
