// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// clirun against the real bus daemon (which is also the supervisor and owns the data model).
// clirun_spy, preloaded into it, records the framework calls that clirun makes; the bus monitor
// shows what the bus routes; the framework log goes to a file of the test's own.
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "peer.h"

namespace {

using namespace std::chrono_literals;
using harness::lines;

std::string clirun() { return harness::program("clirun"); }
std::string spy() { return std::string(harness::config::build_dir) + "/tests/libclirun_spy.so"; }

// The source line of the log call whose format holds text, as the log record names it.
int source_line(const std::string &text) {
    const std::vector<std::string> src =
        lines(harness::read_file(harness::source_path("userspace/private/apps/clirun/clirun.cpp")));
    int found = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        if (src[i].find("log_log(") != std::string::npos && src[i].find(text) != std::string::npos) {
            EXPECT_EQ(found, 0) << "two log calls with " << text;
            found = static_cast<int>(i) + 1;
        }
    }
    EXPECT_NE(found, 0) << "no log call with " << text;
    return found;
}

// The request, field by field in the target's (big-endian) order; on a little-endian host each
// field's bytes are the other way round.
std::string request_bytes() {
    const std::vector<std::vector<int>> fields = {
        {0x10, 0x00, 0x02, 0x81}, {0x00, 0x00, 0x00, 0x67}, {0x00, 0x00, 0x00, 0x14}, {0x40, 0x00}, {0x00, 0x00},
        {0, 0, 0, 0},             {0, 0, 0, 0},             {0, 0, 0, 0}};
    std::string out;
    char hex[4];
    for (auto f : fields) {
        if (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
            std::reverse(f.begin(), f.end());
        for (int b : f) {
            snprintf(hex, sizeof hex, "%02x", b);
            out += (out.empty() ? "" : " ") + std::string(hex);
        }
    }
    return out;
}

std::string line_of(const std::string &r) { return "ERR clirun main:" + r; }

class Clirun : public bustest::Bus {
protected:
    std::string log = tmp.file("log");
    std::string trace = tmp.file("trace");
    std::string go = tmp.file("go");

    harness::Options clirun_opts(const std::vector<std::string> &spy_env = {}, bool with_spy = true) const {
        harness::Options o = opts();
        o.env.push_back("ZAV_LOG_FILE=" + log);
        if (with_spy) {
            o.preload = {spy()};
            o.env.push_back("CLIRUN_SPY_TRACE=" + trace);
            o.env.push_back("CLIRUN_SPY_GO=" + go);
            o.env.insert(o.env.end(), spy_env.begin(), spy_env.end());
        }
        return o;
    }
    harness::Result run_cli(const std::vector<std::string> &args, const std::vector<std::string> &spy_env = {}) {
        return harness::run(clirun(), args, clirun_opts(spy_env));
    }
    harness::Result run_plain(const std::vector<std::string> &args) {
        return harness::run(clirun(), args, clirun_opts({}, false));
    }
    std::vector<std::string> calls() const { return lines(harness::read_file(trace)); }
    bool traced(const std::string &line) const {
        const auto c = calls();
        return std::find(c.begin(), c.end(), line) != c.end();
    }
    void fresh() {
        unlink(trace.c_str());
        unlink(log.c_str());
        unlink(go.c_str());
    }
    harness::Result peer_run(const std::vector<std::string> &args) { return harness::run(::peer(), args, opts()); }
    std::string id() const { return std::to_string(shmId); }

    // A bus monitor, once it has subscribed.
    harness::Process monitor() {
        harness::Process m = harness::spawn(harness::program("zavbus"), {"monitor"}, opts());
        EXPECT_TRUE(harness::eventually(
            [&] { return m.err_so_far().find("zavbus: monitoring the bus in " + run) != std::string::npos; }, 20s))
            << m.err_so_far();
        return m;
    }
};

TEST_F(Clirun, GetPrintsWhatAnotherProcessPutIntoTheDataModel) {
    harness::Result p = peer_run({"set", id(), "wlan.0.ssid", "Lab net"});
    ASSERT_EQ(p.status, 0) << p.err;
    harness::Result r = run_plain({"get", "wlan.0.ssid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Lab net\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::read_file(log), "");
}

TEST_F(Clirun, SetIsSeenByAnotherProcess) {
    harness::Result r = run_plain({"set", "wlan.1.ssid", "Upstairs"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wlan.1.ssid=Upstairs\n");
    EXPECT_EQ(r.err, "");
    harness::Result p = peer_run({"get", id(), "wlan.1.ssid"});
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "Upstairs\n");
}

// Every call with its arguments and in its order: the log, SIGINT ignored from then on, the bus
// into msgHandle, the request, the reply's value to the data model, the level, the command. The
// run ends there; nothing is released on this path.
TEST_F(Clirun, FrameworkCallsInOrder) {
    harness::Result r = run_cli({"get", "wlan.count"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
    const std::vector<std::string> want = {
        "zavLog_init eid=103 sigint=dfl -> 0",
        "zavMsg_init eid=103 handle=&msgHandle sigint=ign -> 0",
        "zavMsg_getHandleEid handle=msgHandle -> 103",
        "zavMsg_sendAndGetReply handle=msgHandle sigint=ign msg=" + request_bytes() + " -> " + id(),
        "zavMdm_init eid=103 handle=msgHandle shmId=" + id() + " -> 0",
        "zavLog_setLevel level=3 -> 0",
        "cli_processCliCmd perm=0x80 sigint=ign len=15 line=\"get wlan.count \" -> 0",
    };
    EXPECT_EQ(calls(), want);
}

// The request's bytes as clirun hands them over, and both messages as the bus routes them.
TEST_F(Clirun, RequestToTheSupervisorOnTheBus) {
    harness::Process m = monitor();
    harness::Result r = run_cli({"get", "wlan.count"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string sent = "zavMsg_sendAndGetReply handle=msgHandle sigint=ign msg=" + request_bytes() + " -> " + id();
    EXPECT_TRUE(traced(sent)) << harness::read_file(trace);
    ASSERT_TRUE(harness::eventually([&] { return lines(m.out_so_far()).size() >= 2; }, 20s)) << m.out_so_far();
    harness::Result mon = m.stop(SIGTERM);
    // The monitor may label numbers with their names, "EID_CLIRUN(103)", "0x4000(request)": the
    // numbers are what is compared.
    std::vector<std::string> seen;
    for (const std::string &l : lines(mon.out))
        seen.push_back(std::regex_replace(std::regex_replace(l, std::regex("[A-Z][A-Z0-9_]*\\(([0-9a-fx]+)\\)"), "$1"),
                                          std::regex("(flags=0x[0-9a-f]+)\\([^)]*\\)"), "$1"));
    ASSERT_EQ(seen.size(), 2u) << mon.out;
    const std::string t = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} ";
    EXPECT_TRUE(std::regex_match(seen[0], std::regex(t + "type=0x10000281 src=103 dst=20 flags=0x4000 word=0 len=0 data=\"\"")))
        << seen[0];
    EXPECT_TRUE(std::regex_match(seen[1], std::regex(t + "type=0x10000281 src=20 dst=103 flags=0x2000 word=" + id() +
                                                         " len=0 data=\"\"")))
        << seen[1];
}

// src is what the handle reports, not a constant: a handle that answers another id makes the bus
// refuse the request, and its failure code goes on to the data model as the identifier.
TEST_F(Clirun, SourceIsTheHandlesIdAndAFailedRequestGoesOnToTheDataModel) {
    harness::Result r = run_cli({"get", "wlan.count"}, {"CLIRUN_SPY_EID=104"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    std::string bytes = request_bytes();
    bytes.replace(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 12 : 21, 2, "68");
    const std::string bad = std::to_string(ZAVRET_INVALID_ARGUMENTS);
    const std::vector<std::string> want = {
        "zavLog_init eid=103 sigint=dfl -> 0",
        "zavMsg_init eid=103 handle=&msgHandle sigint=ign -> 0",
        "zavMsg_getHandleEid handle=msgHandle -> 103, answered 104",
        "zavMsg_sendAndGetReply handle=msgHandle sigint=ign msg=" + bytes + " -> " + bad,
        "zavMdm_init eid=103 handle=msgHandle shmId=" + bad + " -> " + bad,
        "log_log level=3 func=main line=" + std::to_string(source_line("Could not initialize mdm")) +
            " text=\"Could not initialize mdm, ret=" + bad + "\"",
        "zavMsg_cleanup handle=&msgHandle",
        "zavLog_cleanup",
    };
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(harness::read_file(log), line_of(std::to_string(source_line("Could not initialize mdm")) +
                                               " Could not initialize mdm, ret=" + bad + "\n"));
}

struct LineCase {
    const char *what;
    std::vector<std::string> args;
    std::string line;  // as the spy shows it: '"' and '\' escaped, other unprintable bytes \xNN
    size_t len;
    std::string out;
    int ret;
};

// The line the interpreter receives: every word and one blank behind it, nothing quoted.
TEST_F(Clirun, JoinedLineAsTheInterpreterReceivesIt) {
    const std::string longest(1018, 'n');
    const LineCase cases[] = {
        {"two words", {"get", "wlan.count"}, "get wlan.count ", 15, "2\n", 0},
        {"one word", {"help"}, "help ", 5, "", 0},
        {"an empty word alone", {""}, " ", 1, "no command; type help for the commands\n", ZAVRET_INVALID_ARGUMENTS},
        {"an empty word between", {"get", "", "wlan.count"}, "get  wlan.count ", 16, "2\n", 0},
        {"an empty word at the end", {"show", "eth.0.", ""}, "show eth.0.  ", 13,
         "eth.0.ifname=eth0\neth.0.enable=1\neth.0.media=auto\neth.0.link=down\n", 0},
        {"a word with blanks", {"get wlan.1.ssid"}, "get wlan.1.ssid ", 16, "Gateway-5G\n", 0},
        {"a word with a tab", {"get\twlan.count"}, "get\\x09wlan.count ", 15, "2\n", 0},
        {"a value with a blank splits again", {"set", "wlan.0.ssid", "my net"}, "set wlan.0.ssid my net ", 23,
         "usage: set NAME VALUE\n", ZAVRET_INVALID_ARGUMENTS},
        {"quotes and backslashes", {"get", "\"a\\b\""}, "get \\\"a\\\\b\\\" ", 10, "no parameter \"a\\b\"\n",
         ZAVRET_NOT_FOUND},
        {"1023 characters, the most that fits", {"get", longest}, "get " + longest + " ", 1023,
         "no parameter " + longest + "\n", ZAVRET_NOT_FOUND},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        harness::Result r = run_cli(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.out.empty())
            EXPECT_NE(r.out, "");
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        const auto seen = calls();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), "cli_processCliCmd perm=0x80 sigint=ign len=" + std::to_string(c.len) + " line=\"" +
                                   c.line + "\" -> " + std::to_string(c.ret));
        EXPECT_EQ(harness::read_file(log), "");
    }
}

// The command runs with exactly 0x80, whatever currPerm held: a change is allowed.
TEST_F(Clirun, CommandRunsWithPermission0x80WhateverItHeld) {
    for (const char *before : {"0x00", "0x7f", "0xff"}) {
        SCOPED_TRACE(before);
        fresh();
        harness::Result r = run_cli({"set", "wlan.0.channel", "11"}, {std::string("CLIRUN_SPY_PERM=") + before});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "wlan.0.channel=11\n");
        const auto seen = calls();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(),
                  "cli_processCliCmd perm=0x80 sigint=ign len=22 line=\"set wlan.0.channel 11 \" -> 0");
    }
}

// Whatever the command's own outcome, clirun has done its part once the line is handed over.
TEST_F(Clirun, CommandFailingInTheInterpreterStillEndsWithStatus0) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"frob", "x"}, "unknown command frob; type help for the commands\n"},
        {{"get", "wlan.9.ssid"}, "no parameter wlan.9.ssid\n"},
        {{"set", "wlan.0.ssid", std::string(128, 'v')}, "value for wlan.0.ssid too long: 128 characters, at most 127\n"},
        {{"get"}, "usage: get NAME\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        harness::Result r = run_plain(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(harness::read_file(log), "");
    harness::Result p = peer_run({"get", id(), "wlan.0.ssid"});
    EXPECT_EQ(p.out, "Gateway-2G\n");
}

TEST_F(Clirun, WithoutArgumentsEndsAtOnce) {
    for (bool with_spy : {false, true}) {
        SCOPED_TRACE(with_spy ? "spied" : "plain");
        harness::Result r = harness::run(clirun(), {}, clirun_opts({}, with_spy));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_NE(access(log.c_str(), F_OK), 0) << harness::read_file(log);
        EXPECT_NE(access(trace.c_str(), F_OK), 0) << harness::read_file(trace);
    }
}

// A line that does not fit the 1024-byte buffer runs nothing and joins nothing: the log and
// standard error say why, and the status is 255.
TEST_F(Clirun, LineLongerThan1023CharactersIsRefused) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        size_t len;
    };
    const Case cases[] = {
        {"1024 characters, one too many", {"get", std::string(1019, 'n')}, 1024},
        {"512 words of one character", std::vector<std::string>(512, "x"), 1024},
        {"far beyond the buffer", std::vector<std::string>(4, std::string(30000, 'w')), 120004},
    };
    const int line = source_line("command line too long");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        harness::Result r = run_cli(c.args);
        const std::string text = "command line too long: " + std::to_string(c.len) + " characters, at most 1023";
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "clirun: " + text + "\n");
        EXPECT_EQ(harness::read_file(log), line_of(std::to_string(line) + " " + text + "\n"));
        const std::vector<std::string> want = {
            "zavLog_init eid=103 sigint=dfl -> 0",
            "log_log level=3 func=main line=" + std::to_string(line) + " text=\"" + text + "\"",
            "zavLog_cleanup",
        };
        EXPECT_EQ(calls(), want);
    }
}

TEST_F(Clirun, BusAbsent) {
    stop();
    const std::string ret = std::to_string(ZAVRET_DISCONNECTED);
    const int line = source_line("could not initialize msg");
    harness::Result r = run_cli({"get", "wlan.count"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::read_file(log), line_of(std::to_string(line) + " could not initialize msg, ret=" + ret + "\n"));
    const std::vector<std::string> want = {
        "zavLog_init eid=103 sigint=dfl -> 0",
        "zavMsg_init eid=103 handle=&msgHandle sigint=ign -> " + ret,
        "log_log level=3 func=main line=" + std::to_string(line) + " text=\"could not initialize msg, ret=" + ret + "\"",
        "zavLog_cleanup",
    };
    EXPECT_EQ(calls(), want);
}

// The supervisor stops answering once clirun has joined: SIGINT during the wait changes nothing,
// the wait ends by the bus's timeout, and that failure code, handed to the data model as the
// identifier, is refused there.
TEST_F(Clirun, SigintDuringAnUnansweredRequestAndTheDataModelRefused) {
    harness::Process c = harness::spawn(clirun(), {"get", "wlan.count"}, clirun_opts({"CLIRUN_SPY_HOLD=zavMsg_sendAndGetReply"}));
    ASSERT_TRUE(harness::eventually([&] { return traced("hold zavMsg_sendAndGetReply"); }, 30s)) << c.err_so_far();
    ASSERT_EQ(kill(daemon.pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{daemon.pid()};
    const auto released = std::chrono::steady_clock::now();
    harness::write_file(go, "");
    ASSERT_TRUE(harness::eventually([&] { return traced("go zavMsg_sendAndGetReply"); }, 30s));
    ASSERT_EQ(kill(c.pid(), SIGINT), 0);
    harness::Result r = c.wait(60s);
    const auto waited = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 255);
    EXPECT_GE(waited, 2500ms);
    EXPECT_EQ(r.out, "");
    const std::string timed_out = std::to_string(ZAVRET_TIMED_OUT);
    const std::string refused = std::to_string(ZAVRET_INVALID_ARGUMENTS);
    const int line = source_line("Could not initialize mdm");
    const std::vector<std::string> want = {
        "zavLog_init eid=103 sigint=dfl -> 0",
        "zavMsg_init eid=103 handle=&msgHandle sigint=ign -> 0",
        "zavMsg_getHandleEid handle=msgHandle -> 103",
        "hold zavMsg_sendAndGetReply",
        "go zavMsg_sendAndGetReply",
        "zavMsg_sendAndGetReply handle=msgHandle sigint=ign msg=" + request_bytes() + " -> " + timed_out,
        "zavMdm_init eid=103 handle=msgHandle shmId=" + timed_out + " -> " + refused,
        "log_log level=3 func=main line=" + std::to_string(line) + " text=\"Could not initialize mdm, ret=" + refused + "\"",
        "zavMsg_cleanup handle=&msgHandle",
        "zavLog_cleanup",
    };
    EXPECT_EQ(calls(), want);
    EXPECT_EQ(harness::read_file(log), line_of(std::to_string(line) + " Could not initialize mdm, ret=" + refused + "\n"));
}

// SIGINT while the command is in the interpreter: the command still runs to its end.
TEST_F(Clirun, SigintDuringTheCommand) {
    harness::Process c = harness::spawn(clirun(), {"set", "wlan.0.enable", "0"}, clirun_opts({"CLIRUN_SPY_HOLD=cli_processCliCmd"}));
    ASSERT_TRUE(harness::eventually([&] { return traced("hold cli_processCliCmd"); }, 30s)) << c.err_so_far();
    ASSERT_EQ(kill(c.pid(), SIGINT), 0);
    ASSERT_EQ(kill(c.pid(), SIGINT), 0);
    harness::write_file(go, "");
    harness::Result r = c.wait(30s);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "wlan.0.enable=0\n");
    const auto seen = calls();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "cli_processCliCmd perm=0x80 sigint=ign len=20 line=\"set wlan.0.enable 0 \" -> 0");
    harness::Result p = peer_run({"get", id(), "wlan.0.enable"});
    EXPECT_EQ(p.out, "0\n");
}

// Needed at load time: the framework libraries it calls and libgroupshim.so, which it does not.
TEST(ClirunBinary, NeedsTheFrameworkAndTheGroupShim) {
    const std::vector<std::string> needed = harness::dynamic_entries(clirun(), "NEEDED");
    for (const char *lib : {"libgroupshim.so", "libzav_core.so", "libzav_msg.so", "libzav_dal.so", "libzav_cli.so"})
        EXPECT_NE(std::find(needed.begin(), needed.end(), lib), needed.end()) << lib;
}

}  // namespace
