// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The stand-ins' tools as an engineer meets them: their help and usage lines, the manual pages
// written from the help, the bash completion, the README's bus section run as a script again and
// again, and mii-tool beside lanprobe in the simulated gateway's shell.
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

using namespace std::chrono_literals;

size_t usage_lines(const std::string &text) {
    size_t n = 0;
    for (const std::string &l : harness::lines(text))
        n += l.find("usage:") != std::string::npos ? 1 : 0;
    return n;
}

// A shell script that runs a target program of this build: itself on the host, through the
// emulator for the target. Named as the program, in dir, so a script can call it by name.
void write_wrapper(const std::string &dir, const std::string &program) {
    std::string line = "exec";
    for (const char *const *e = harness::config::emulator; *e; ++e)
        line += std::string(" '") + *e + "'";
    line += " '" + harness::program(program) + "' \"$@\"";
    const std::string path = dir + "/" + program;
    harness::write_file(path, "#!/bin/sh\n" + line + "\n");
    chmod(path.c_str(), 0755);
}

TEST(ToolHelp, HelpGoesToStandardOutputAndAnUnknownOptionGetsOneUsageLine) {
    const struct {
        const char *program;
        std::vector<std::string> bad;  // an unknown option
        std::string firstLine;         // of the help
    } cases[] = {
        {"zavbus", {"--no-such-option"}, "usage: zavbus COMMAND [ARGS]"},
        {"zavbusd", {"--no-such-option"}, "usage: zavbusd"},
        {"wlevent", {"-q", "event"}, "usage: wlevent [-a ADDR] [-p PORT] [-n COUNT] [-l LENGTH] [-m MARKER] [-d BYTE] "
                                     "event [INDEX]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        for (const char *flag : {"--help", "-h"}) {
            const harness::Result r = harness::run(harness::program(c.program), {flag});
            EXPECT_EQ(r.status, 0) << flag;
            EXPECT_EQ(r.err, "") << flag;
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine) << flag;
            EXPECT_GT(harness::lines(r.out).size(), 3u) << flag;
        }
        const harness::Result r = harness::run(harness::program(c.program), c.bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(usage_lines(r.err), 1u) << r.err;
        EXPECT_LE(harness::lines(r.err).size(), 3u) << r.err;
    }
}

// The manual page holds the help line for line (roff escapes undone), its NAME is the help's
// first line of description and its SYNOPSIS the usage lines.
TEST(ManPages, AreWrittenFromTheProgramsHelp) {
    const struct {
        const char *program;
        int section;
    } pages[] = {{"zavbus", 1}, {"zavbusd", 8}, {"wlevent", 1}};
    for (const auto &p : pages) {
        SCOPED_TRACE(p.program);
        const std::string path = std::string(harness::config::build_dir) + "/man/man" + std::to_string(p.section) +
                                 "/" + p.program + "." + std::to_string(p.section);
        const std::string page = harness::read_file(path);
        ASSERT_FALSE(page.empty()) << path;
        const harness::Result help = harness::run(harness::program(p.program), {"--help"});
        ASSERT_EQ(help.status, 0);

        std::string upper = p.program;
        for (char &ch : upper)
            ch = char(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(page.rfind(".TH " + upper + " " + std::to_string(p.section) + " ", 0), 0u) << page;
        const std::string start = ".SH DESCRIPTION\n.nf\n";
        const size_t from = page.find(start);
        const size_t to = page.rfind("\n.fi\n");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        std::string body = page.substr(from + start.size(), to - from - start.size());
        body = std::regex_replace(body, std::regex("(^|\n)\\\\&"), "$1");
        body = std::regex_replace(body, std::regex("\\\\e"), "\\");
        EXPECT_EQ(body + "\n", help.out);

        const std::vector<std::string> helpLines = harness::lines(help.out);
        size_t at = 1;
        while (at < helpLines.size() && helpLines[at].rfind(" ", 0) == 0)
            ++at;
        ASSERT_LT(at, helpLines.size());
        std::string summary = helpLines[at];
        if (!summary.empty() && summary.back() == '.')
            summary.pop_back();
        EXPECT_NE(page.find(".SH NAME\n" + std::string(p.program) + " \\- " + summary + "\n"), std::string::npos)
            << page;
        EXPECT_NE(page.find(".SH SYNOPSIS\n.nf\n" + helpLines[0].substr(7) + "\n"), std::string::npos) << page;
        // man renders it.
        harness::Options o;
        o.env = {"MANWIDTH=100"};
        const harness::Result shown = harness::run_host("/usr/bin/man", {"-l", path}, o);
        if (shown.status != 127) {
            EXPECT_EQ(shown.status, 0) << shown.err;
            EXPECT_NE(shown.out.find("SYNOPSIS"), std::string::npos) << shown.out;
        }
    }
}

// What a Tab gives: bash with the completion sourced, the words typed so far, and the function
// that the completion registered for the command.
class Completion : public ::testing::Test {
protected:
    harness::TempDir tmp;

    // The scripts are typed as from the top of the tree (scripts/simgw), as the README shows them.
    std::vector<std::string> complete(const std::vector<std::string> &words) {
        write_wrapper(tmp.path(), "zavbus");
        std::string array;
        for (const std::string &w : words)
            array += " '" + w + "'";
        const std::string script = ". '" + harness::source_path("platform/completion/gateway.bash") +
                                   "'\n"
                                   "COMP_WORDS=(" + array + ")\n"
                                   "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "f=$(complete -p \"${COMP_WORDS[0]}\" | sed -n 's/.*-F \\([^ ]*\\).*/\\1/p')\n"
                                   "\"$f\" \"${COMP_WORDS[0]}\"\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
        harness::Options o;
        o.env = {"PATH=" + tmp.path() + ":" + std::string(std::getenv("PATH"))};
        o.cwd = harness::config::source_dir;
        const harness::Result r = harness::run_host("/bin/bash", {"-c", script}, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> got;
        for (const std::string &l : harness::lines(r.out))
            if (!l.empty())
                got.push_back(l);
        return got;
    }

    // The words typed, the last one being completed, and what is offered for it.
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> want;
    };

    template <size_t N> void expect_completions(const Case (&cases)[N]) {
        for (const Case &c : cases) {
            std::string typed;
            for (const std::string &w : c.words)
                typed += w + " ";
            EXPECT_EQ(complete(c.words), c.want) << typed;
        }
    }
};

TEST_F(Completion, ZavbusCommandsOptionsAndNames) {
    const Case cases[] = {
        {{"zavbus", "mo"}, {"monitor"}},
        {{"zavbus", "l"}, {"list", "listen"}},
        {{"zavbus", "send", "-s", "EID_R"}, {"EID_RADIOKEEP", "EID_RADIOWATCH", "EID_REMOTE_MGMT"}},
        {{"zavbus", "call", "-s", "clirun", "-t", "ZAV_MSG_WLAN_R"},
         {"ZAV_MSG_WLAN_READ_ASSOC_DEV", "ZAV_MSG_WLAN_READ_WPS_NVRAM"}},
        {{"zavbus", "send", "-f", "event,re"}, {"event,request", "event,requeue", "event,response"}},
        {{"zavbus", "monitor", "-s", "EID_WEB_UI,EID_K"}, {"EID_WEB_UI,EID_KORND"}},
        {{"zavbus", "monitor", "-t", "ZAV_MSG_WLAN_CHANGED,ZAV_MSG_WLAN_R"},
         {"ZAV_MSG_WLAN_CHANGED,ZAV_MSG_WLAN_READ_ASSOC_DEV", "ZAV_MSG_WLAN_CHANGED,ZAV_MSG_WLAN_READ_WPS_NVRAM"}},
        {{"zavbus", "monitor", "--j"}, {"--json"}},
        {{"zavbus", "call", "--t"}, {"--timeout"}},
        {{"zavbus", "wait", "EID_S"}, {"EID_SUPERVISOR"}},
        {{"zavbus", "call", "-T", ""}, {}},
        {{"zavbus", "--j"}, {"--json"}},
        {{"zavbus", "--json", "mo"}, {"monitor"}},
        {{"zavbus", "--json", "monitor", "-s", "EID_W"}, {"EID_WEB_UI", "EID_WPS_AGENT"}},
    };
    expect_completions(cases);
}

TEST_F(Completion, ScriptsModesOptionsAndValues) {
    const std::string simgw = "scripts/simgw", fuzz = "./scripts/fuzz", test = "scripts/test";
    const Case cases[] = {
        {{simgw, "sh"}, {"shell"}},
        {{simgw, "demo", "--target", ""}, {"host", "mips", "system"}},
        {{simgw, "shell", "--no"}, {"--no-build"}},
        {{fuzz, "c"}, {"calflash"}},
        {{fuzz, "-"}, {"--help", "-h"}},
        {{test, "--h"}, {"--help"}},
    };
    expect_completions(cases);
}

// The README's bus section, as a script, many times in a row: the daemon started in the
// background, the wait for it, the monitor, a call, the list and the names. A race between them
// shows as a failed run now and then.
TEST(ReadmeBusSection, RunsThirtyTimesInARow) {
    const std::string readme = harness::read_file(harness::source_path("README.md"));
    const size_t at = readme.find("Watching the bus by hand");
    ASSERT_NE(at, std::string::npos);
    std::string block;
    bool started = false;
    for (const std::string &l : harness::lines(readme.substr(at))) {
        if (l.rfind("    ", 0) == 0) {
            started = true;
            block += l.substr(4) + "\n";
        } else if (started && !l.empty()) {
            break;
        }
    }
    ASSERT_NE(block.find("zavbus wait"), std::string::npos) << block;
    harness::TempDir tmp;
    // The section's programs are those of this build (wrapped for the emulator), its run folder
    // one of this test's.
    const std::string wrap = tmp.file("bin");
    ASSERT_EQ(mkdir(wrap.c_str(), 0755), 0);
    for (const char *p : {"zavbusd", "zavbus"})
        write_wrapper(wrap, p);
    ASSERT_EQ(std::regex_replace(block, std::regex("build/host/bin/"), "").find("build/host"), std::string::npos)
        << block;
    block = std::regex_replace(block, std::regex("build/host/bin/"), wrap + "/");
    block = std::regex_replace(block, std::regex("/tmp/zav"), tmp.file("zav"));
    harness::Options o;
    o.timeout = harness::native() ? 60s : 240s;
    const std::string runs = "set -eu\nfor i in $(seq 30); do\n(\n" + block +
                             ") >\"$0/out\" 2>&1 || { echo \"run $i failed:\"; cat \"$0/out\"; exit 1; }\n"
                             "grep -q '^20 EID_SUPERVISOR ' \"$0/out\" || { echo \"run $i: no list\"; cat \"$0/out\"; "
                             "exit 1; }\n"
                             "grep -Eq '^[0-9]+$' \"$0/out\" || { echo \"run $i: no reply\"; cat \"$0/out\"; exit 1; }\n"
                             "done\necho passed $i\n";
    const harness::Result r = harness::run_host("/bin/sh", {"-c", runs, tmp.path()}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "passed 30\n") << r.err;
}

// In the simulated gateway's shell: mii-tool on the same Ethernet stand-in as lanprobe, and the
// completion loaded.
class SimgwShell : public ::testing::Test {
protected:
    harness::TempDir tmp;

    harness::Result shell(const std::vector<std::string> &words, const std::optional<std::string> &input = {}) {
        std::vector<std::string> args = {harness::source_path("scripts/simgw"), "shell", "--no-build", "--target",
                                         harness::native() ? "host" : "mips", "--build", harness::config::build_dir};
        args.insert(args.end(), words.begin(), words.end());
        harness::Options o;
        o.env = {"TMPDIR=" + tmp.path()};
        if (harness::config::sanitized)
            o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        o.input = input;
        o.timeout = harness::native() ? 120s : 400s;
        return harness::run_host("/bin/bash", args, o);
    }
};

TEST_F(SimgwShell, MiiToolSeesWhatLanprobeDoes) {
    struct stat st;
    if (stat("/usr/sbin/mii-tool", &st) != 0)
        GTEST_SKIP() << "mii-tool is not installed";
    // The MIPS gateway wraps mii-tool with the host build's stand-in, when there is one.
    const std::string hostStandIn = harness::source_path("build/host/lib/libethsim.so");
    const harness::Result r =
        shell({"-c", "mii-tool eth0 && lanprobe eth0 phy-power down && mii-tool eth0; echo status $?"});
    if (!harness::native() && stat(hostStandIn.c_str(), &st) != 0) {
        // Never this machine's own interfaces in place of the stand-in's.
        EXPECT_NE(r.err.find("mii-tool is not wrapped: no host build of the Ethernet stand-in"), std::string::npos)
            << r.out << r.err;
        EXPECT_NE(r.out.find("status 1\n"), std::string::npos) << r.out;
        return;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("eth0: negotiated 100baseTx-FD, link ok\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("eth0: no link\nstatus 0\n"), std::string::npos) << r.out << r.err;
}

// Run in an IPC namespace of the test's own, so what it counts is the gateway's alone: its data
// model's segment and lock are gone once it has ended.
TEST_F(SimgwShell, LeavesNoSystemVObjectBehind) {
    std::string line = "bash";
    for (const std::string &w : std::vector<std::string>{harness::source_path("scripts/simgw"), "shell", "--no-build",
                                                         "--target", harness::native() ? "host" : "mips", "--build",
                                                         harness::config::build_dir, "-c", "clirun show wlan.0"})
        line += " '" + w + "'";
    line += " >/dev/null; echo status $?; echo sem $(ipcs -s | grep -c '^0x') shm $(ipcs -m | grep -c '^0x')";
    harness::Options o;
    o.env = {"TMPDIR=" + tmp.path()};
    if (harness::config::sanitized)
        o.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    o.timeout = harness::native() ? 120s : 400s;
    if (harness::run_host("unshare", {"--user", "--map-root-user", "--ipc", "true"}).status != 0)
        GTEST_SKIP() << "no private IPC namespace on this machine";
    const harness::Result r = harness::run_host("unshare", {"--user", "--map-root-user", "--ipc", "/bin/sh", "-c", line}, o);
    EXPECT_EQ(r.out, "status 0\nsem 0 shm 0\n") << r.err;
}

TEST_F(SimgwShell, TheInteractiveShellHasTheCompletion) {
    const harness::Result r = shell({}, std::string("complete -p zavbus scripts/simgw\nexit 4\n"));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find("complete -F _zavbus zavbus\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("complete -F _gw_script scripts/simgw\n"), std::string::npos) << r.out << r.err;
}

}  // namespace
