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
    harness::Process stranger = peer({"recv", "4000"});

    EXPECT_EQ(zavbus({"send", "-s", "EID_WEB_UI", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_CHANGED", "Modify:1"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "3", "-d", "93", "-t", "0x10000300", "nobody"}).status, 1);  // not routed
    EXPECT_EQ(zavbus({"call", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "0x10000300", "-f", "0x8000", "-w", "5", "-n", "32",
                      "q\"b\\s\x01\x7f"}).status, 0);
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "1", std::string(70, 'L')}).status, 0);
    // Names in any case and without their prefix; unknown ids, types and flag bits stay numbers.
    EXPECT_EQ(zavbus({"send", "-s", "kornd", "-d", "4000", "-t", "wlan_read_assoc_dev", "-f", "event,Request"}).status,
              0);
    EXPECT_EQ(zavbus({"send", "-s", "4001", "-d", "radiokeep", "-t", "0x10000282", "-f", "0x2801"}).status, 0);

    const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";
    const std::vector<std::string> want = {
        "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=EID_WEB_UI(3) dst=EID_RADIOKEEP(12) flags=0x0000 word=0 len=9 "
        "data=\"Modify:1\"",
        "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_CLIRUN(103) dst=EID_SUPERVISOR(20) flags=0x4000(request) "
        "word=0 len=0 data=\"\"",
        "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_SUPERVISOR(20) dst=EID_CLIRUN(103) flags=0x2000(response) "
        "word=" + std::to_string(shmId) + " len=0 data=\"\"",
        "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=EID_RADIOWATCH(19) dst=EID_RADIOKEEP(12) flags=0x8000(event) "
        "word=5 len=32 data=\"q\\\"b\\\\s\\x01\\x7f\"",
        "type=0x00000001 src=EID_RADIOWATCH(19) dst=EID_RADIOKEEP(12) flags=0x0000 word=0 len=71 data=\"" +
            std::string(64, 'L') + "\"...",
        "type=ZAV_MSG_WLAN_READ_ASSOC_DEV(0x10000298) src=EID_KORND(21) dst=4000 flags=0xc000(event,request) word=0 "
        "len=0 data=\"\"",
        "type=0x10000282 src=4001 dst=EID_RADIOKEEP(12) flags=0x2801(response,bounceIfNotRunning) word=0 len=0 "
        "data=\"\"",
    };
    ASSERT_TRUE(harness::eventually([&] { return harness::lines(monitor.out_so_far()).size() >= want.size(); }))
        << monitor.out_so_far();
    const auto got = harness::lines(monitor.out_so_far());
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

// A failure names the entity as the operator would, the reason in words, and the code.
TEST_F(Bus, FailuresSayWhatWentWrong) {
    harness::Process keep = peer({"silent", "12"});
    const std::string notFound = ": no such entity on the bus, ZAVRET_NOT_FOUND 9007";
    const std::string inUse = ": a live process is on the bus as that entity already, ZAVRET_IN_USE 9008";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"send", "-s", "EID_WEB_UI", "-d", "EID_WPS_AGENT", "-t", "wlan_changed", "Modify:1"},
         "zavbus: could not send to EID_WPS_AGENT (93)" + notFound},
        {{"send", "-s", "3", "-d", "4000", "-t", "1"}, "zavbus: could not send to 4000" + notFound},
        {{"call", "-s", "EID_CLIRUN", "-d", "93", "-t", "ZAV_MSG_GET_MDM_SHMID"},
         "zavbus: no reply from EID_WPS_AGENT (93)" + notFound},
        {{"send", "-s", "EID_RADIOKEEP", "-d", "3", "-t", "1"},
         "zavbus: could not join the bus in " + run + " as EID_RADIOKEEP (12)" + inUse},
        {{"call", "-s", "20", "-d", "12", "-t", "1"},
         "zavbus: could not join the bus in " + run + " as EID_SUPERVISOR (20)" + inUse},
    };
    for (const auto &c : cases) {
        const harness::Result r = zavbus(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(BusTool, WithoutADaemonListAndMonitorFail) {
    harness::TempDir tmp;
    harness::Options o;
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    for (const char *cmd : {"list", "monitor"}) {
        const harness::Result r = harness::run(harness::program("zavbus"), {cmd}, o);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "zavbus: could not reach the bus daemon in " + tmp.file("run") +
                             ": no bus daemon listens there, ZAVRET_DISCONNECTED 9006\n")
            << cmd;
    }
}

struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
};

TEST(BusTool, RefusesBadCommandLines) {
    const std::string send = "usage: zavbus send -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]";
    const std::string entity = ": not an entity name or an id from 1 to 65535 (zavbus names lists them)";
    const UsageCase cases[] = {
        {{}, 2, "usage: zavbus COMMAND [ARGS]"},
        {{"bogus"}, 2, "zavbus: unknown command bogus"},
        {{"send", "-s", "3", "-d", "12"}, 2, "zavbus send: -s, -d and -t are needed"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "a", "b"}, 2,
         "zavbus send: one TEXT at most (quote a text with spaces)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-x"}, 2, "zavbus send: unknown option -x"},
        {{"call", "-s", "3", "-d", "12", "-t"}, 2, "zavbus call: -t needs a value"},
        {{"send", "-s", "EID_NOBODY", "-d", "12", "-t", "1"}, 2, "zavbus: -s EID_NOBODY" + entity},
        {{"send", "-s", "EID_", "-d", "12", "-t", "1"}, 2, "zavbus: -s EID_" + entity},
        {{"send", "-s", "65536", "-d", "12", "-t", "1"}, 2, "zavbus: -s 65536" + entity},
        {{"send", "-s", "3", "-d", "0", "-t", "1"}, 2, "zavbus: -d 0" + entity},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-f", "0x10000"}, 2,
         "zavbus: -f 0x10000: not a 16-bit number or flag names joined by commas (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-f", "event,"}, 2,
         "zavbus: -f event,: not a 16-bit number or flag names joined by commas (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1x"}, 2,
         "zavbus: -t 1x: not a message type name or a 32-bit number (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "EID_WEB_UI"}, 2,
         "zavbus: -t EID_WEB_UI: not a message type name or a 32-bit number (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-w", "4294967296"}, 2,
         "zavbus: -w 4294967296: not a 32-bit number"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "65537"}, 2,
         "zavbus: -n 65537: not a length from 0 to 65536"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "3", "four"}, 2,
         "zavbus: the text of 4 bytes does not fit a dataLength of 3 (at most 65536)"},
        {{"list", "extra"}, 2, "usage: zavbus list"},
        {{"names", "extra"}, 2, "usage: zavbus names"},
    };
    for (const UsageCase &c : cases) {
        const harness::Result r = harness::run(harness::program("zavbus"), c.args);
        EXPECT_EQ(r.status, c.status) << c.firstLine;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
        EXPECT_EQ(r.out, "");
    }
}

// Asked for, help goes to standard output with status 0; a "--" ends the options, so a text
// "-h" is sent, not taken for help.
TEST(BusTool, HelpIsPrintedOnStandardOutput) {
    const std::string send = "usage: zavbus send -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]\n";
    for (const char *flag : {"--help", "-h", "help"}) {
        SCOPED_TRACE(flag);
        const harness::Result r = harness::run(harness::program("zavbus"), {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("usage: zavbus COMMAND [ARGS]\n", 0), 0u) << r.out;
        for (const char *line : {"\n  send -s SRC -d DST -t TYPE", "\n  call -s SRC", "\n  monitor\n", "\n  list\n",
                                 "\n  names\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } commands[] = {
        {{"send", "-h"}, send},
        {{"send", "-s", "3", "--help"}, send},
        {{"call", "--help"}, "usage: zavbus call -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]\n"},
        {{"monitor", "-h"}, "usage: zavbus monitor\n"},
        {{"names", "--help"}, "usage: zavbus names\n"},
    };
    for (const auto &c : commands) {
        const harness::Result r = harness::run(harness::program("zavbus"), c.args);
        EXPECT_EQ(r.status, 0) << c.firstLine;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.firstLine);
    }

    harness::TempDir tmp;
    harness::Options o;
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    const harness::Result text =
        harness::run(harness::program("zavbus"), {"send", "-s", "3", "-d", "12", "-t", "1", "--", "-h"}, o);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "zavbus: could not join the bus in " + tmp.file("run") +
                            " as EID_WEB_UI (3): no bus daemon listens there, ZAVRET_DISCONNECTED 9006\n");
}

// Every name the tool knows, with the value of the gateway's headers.
TEST(BusTool, NamesListsEntitiesTypesFlagsAndResults) {
    const harness::Result r = harness::run(harness::program("zavbus"), {"names"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto hex = [](uint32_t v, int width) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%0*x", width, unsigned(v));
        return std::string(text);
    };
    const struct {
        const char *section;
        std::vector<std::pair<std::string, std::string>> rows;
    } sections[] = {
        {"entities (-s, -d):",
         {{"EID_REMOTE_MGMT", std::to_string(EID_REMOTE_MGMT)},
          {"EID_WEB_UI", std::to_string(EID_WEB_UI)},
          {"EID_RADIOKEEP", std::to_string(EID_RADIOKEEP)},
          {"EID_RADIOWATCH", std::to_string(EID_RADIOWATCH)},
          {"EID_SUPERVISOR", std::to_string(EID_SUPERVISOR)},
          {"EID_KORND", std::to_string(EID_KORND)},
          {"EID_WPS_AGENT", std::to_string(EID_WPS_AGENT)},
          {"EID_CLIRUN", std::to_string(EID_CLIRUN)}}},
        {"message types (-t):",
         {{"ZAV_MSG_GET_MDM_SHMID", hex(ZAV_MSG_GET_MDM_SHMID, 8)},
          {"ZAV_MSG_WLAN_READ_ASSOC_DEV", hex(ZAV_MSG_WLAN_READ_ASSOC_DEV, 8)},
          {"ZAV_MSG_WLAN_READ_WPS_NVRAM", hex(ZAV_MSG_WLAN_READ_WPS_NVRAM, 8)},
          {"ZAV_MSG_WLAN_CHANGED", hex(ZAV_MSG_WLAN_CHANGED, 8)}}},
        {"flags (-f):",
         {{"event", hex(ZAV_MSG_FLAG_EVENT, 4)},
          {"request", hex(ZAV_MSG_FLAG_REQUEST, 4)},
          {"response", hex(ZAV_MSG_FLAG_RESPONSE, 4)},
          {"requeue", hex(ZAV_MSG_FLAG_REQUEUE, 4)},
          {"bounceIfNotRunning", hex(ZAV_MSG_FLAG_BOUNCE_IF_NOT_RUNNING, 4)}}},
        {"results:",
         {{"ZAVRET_SUCCESS", "0"},
          {"ZAVRET_INTERNAL_ERROR", std::to_string(ZAVRET_INTERNAL_ERROR)},
          {"ZAVRET_INVALID_ARGUMENTS", std::to_string(ZAVRET_INVALID_ARGUMENTS)},
          {"ZAVRET_RESOURCE_EXCEEDED", std::to_string(ZAVRET_RESOURCE_EXCEEDED)},
          {"ZAVRET_TIMED_OUT", std::to_string(ZAVRET_TIMED_OUT)},
          {"ZAVRET_DISCONNECTED", std::to_string(ZAVRET_DISCONNECTED)},
          {"ZAVRET_NOT_FOUND", std::to_string(ZAVRET_NOT_FOUND)},
          {"ZAVRET_IN_USE", std::to_string(ZAVRET_IN_USE)},
          {"ZAVRET_NO_PERMISSION", std::to_string(ZAVRET_NO_PERMISSION)}}},
    };
    // Each section's heading, then one row per name: the name, its value, a few words.
    const std::vector<std::string> got = harness::lines(r.out);
    size_t at = 0;
    for (const auto &s : sections) {
        ASSERT_LT(at, got.size());
        EXPECT_EQ(got[at++], s.section);
        for (const auto &[name, value] : s.rows) {
            ASSERT_LT(at, got.size()) << name;
            EXPECT_TRUE(std::regex_match(got[at], std::regex("  " + name + " +" + value + "  [^ ].*"))) << got[at];
            ++at;
        }
    }
    EXPECT_EQ(at, got.size()) << r.out;
}

std::vector<std::string> tagged(const std::string &lib, const std::string &tag) {
    return harness::dynamic_entries(harness::library(lib), tag);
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
            // The dynamic loader is the system's too: a hardened MIPS build takes the stack
            // protector's guard from it.
            EXPECT_TRUE(allowed.count(needed) || needed.rfind("ld", 0) == 0) << needed;
        }
    }
    const auto msgNeeds = tagged("libzav_msg.so", "NEEDED");
    EXPECT_NE(std::find(msgNeeds.begin(), msgNeeds.end(), "libzav_util.so"), msgNeeds.end());
}

}  // namespace
}  // namespace bustest
