// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Processes that share a file, a pipe or the console must never cut into each other's lines:
// every line goes out in one write. Each case's program runs several times at once with one
// SOCK_SEQPACKET socket as their standard error, which keeps each write a message of its own: a
// message that is not whole lines is a line written in pieces, whatever the timing.
#include <fcntl.h>
#include <chrono>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "unique_fd.h"

namespace {

struct Case {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> preload;
    bool full_output; // standard output on /dev/full
};

// Lines of several kinds: made of several calls (fputs, then fprintf), one long formatted line,
// several lines in a row, a stand-in's line, and a line about output that could not be written.
const Case kCases[] = {
    {"NvramUsageMadeOfPieces", "nvram", {}, {}, {}, false},
    {"LanprobeUsageOfManyLines", "lanprobe", {}, {}, {}, false},
    {"LanprobeStandInTraceFailure", "lanprobe", {"eth0", "media-type"},
     {"ETHSIM_TRACE=/nonexistent-folder-of-the-test/with/a/rather/long/path/trace"}, {"libethsim.so"}, false},
    {"CalflashLostOutput", "calflash", {"Read"}, {"BOARDSIM_ABSENT=1"}, {}, true},
    {"ClirunTooLongCommandLine", "clirun", {std::string(1100, 'x')}, {}, {}, false},
    {"ZavbusUnknownCommand", "zavbus", {"frobnicate"}, {}, {}, false},
    {"ZavbusdUsage", "zavbusd", {"--no-such-option"}, {}, {}, false},
    {"WleventBadCount", "wlevent", {"-c", "many", "event"}, {}, {}, false},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr int kWriters = 6;
constexpr int kRounds = 3;

harness::Options options_of(const Case &c) {
    harness::Options o;
    o.env = c.env;
    for (const std::string &lib : c.preload)
        o.preload.push_back(harness::library(lib));
    return o;
}

class Lines : public ::testing::TestWithParam<Case> {};

TEST_P(Lines, EveryWriteIsWholeLinesWithSeveralWriters) {
    const Case &c = GetParam();
    harness::Options o = options_of(c);
    UniqueFd full;
    if (c.full_output) {
        full = UniqueFd(open("/dev/full", O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(full);
        o.out_fd = full.get();
    }
    // What one run writes, alone: the lines every run of the case must give.
    const harness::Result alone = harness::run(harness::program(c.program), c.args, o);
    const std::vector<std::string> expected = harness::lines(alone.err);
    ASSERT_FALSE(expected.empty()) << c.name << " wrote nothing to standard error";
    const std::set<std::string> known(expected.begin(), expected.end());

    // Each round starts its writers at once, all on one socket, and reads it to its end (every
    // writer gone) while they run, so that none waits on a full socket. No thread: a process of
    // threads that forks is not what the emulator runs safely.
    std::vector<std::string> messages;
    std::vector<int> statuses;
    for (int r = 0; r < kRounds; ++r) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        UniqueFd reader(pair[0]), writer(pair[1]);
        o.err_fd = writer.get();
        std::vector<harness::Process> writers;
        for (int w = 0; w < kWriters; ++w)
            writers.push_back(harness::spawn(harness::program(c.program), c.args, o));
        writer.reset();
        char buf[65536];
        for (ssize_t n; (n = recv(reader.get(), buf, sizeof buf, 0)) > 0;)
            messages.emplace_back(buf, size_t(n));
        for (harness::Process &p : writers)
            statuses.push_back(p.wait(std::chrono::milliseconds(20000)).status);
    }

    for (int status : statuses)
        EXPECT_EQ(status, alone.status);
    size_t lines = 0;
    for (const std::string &m : messages) {
        EXPECT_EQ(m.back(), '\n') << "a write that is not whole lines: \"" << m << '"';
        for (const std::string &line : harness::lines(m)) {
            EXPECT_TRUE(known.count(line)) << "a line that no run alone writes: \"" << line << '"';
            ++lines;
        }
    }
    EXPECT_EQ(lines, expected.size() * kWriters * kRounds);
}

INSTANTIATE_TEST_SUITE_P(Programs, Lines, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
