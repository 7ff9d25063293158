// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// calflash, the real binary, against the board device stand-in: the data file rules, the record
// bytes, the Read, Clean and Debug outputs, and every limit and failure. The table of cases is
// shared with the system target, which runs it against the kernel module (calflash_cases.h).
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "calflash_cases.h"
#include "harness.h"
#include "harness_config.h"

namespace {

using board::Board;
using namespace calflash_cases;

std::string joined(const std::vector<std::string> &args) {
    std::string s = "calflash";
    for (const std::string &a : args)
        s += " " + a;
    return s;
}

// Each run on a board of its own.
void run_table(std::string_view name) {
    for (const Table &t : kTables) {
        if (name != t.name)
            continue;
        for (const Run &c : t.runs()) {
            SCOPED_TRACE(joined(c.args) + (c.fail.empty() ? "" : " failing " + c.fail) +
                         (c.absent ? " without the device" : ""));
            Board b;
            harness::write_file(b.store(), c.stored_before);
            for (const auto &[file, contents] : c.files)
                b.write(file, contents);
            std::vector<std::string> env;
            if (!c.fail.empty())
                env.push_back("BOARDSIM_FAIL=" + c.fail);
            if (c.absent)
                env.push_back("BOARDSIM_ABSENT=1");
            const harness::Result r = b.calflash(c.args, env);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(b.trace(), c.trace);
            EXPECT_EQ(hex(b.stored()), hex(c.stored_after));
        }
        return;
    }
    FAIL() << "no table " << name;
}

// ---- the shared table of cases ------------------------------------------------------------------

TEST(CalflashRecord, ExamplesAreExactBytes) { run_table("CalflashRecord.ExamplesAreExactBytes"); }
TEST(CalflashParser, TokensAndPairs) { run_table("CalflashParser.TokensAndPairs"); }
TEST(CalflashParser, AdapterAndEntryLimits) { run_table("CalflashParser.AdapterAndEntryLimits"); }
TEST(CalflashParser, RefusedFiles) { run_table("CalflashParser.RefusedFiles"); }
TEST(CalflashParser, FileThatCannotBeRead) { run_table("CalflashParser.FileThatCannotBeRead"); }
TEST(Calflash, UsageWithoutArgument) { run_table("Calflash.UsageWithoutArgument"); }
TEST(Calflash, ModeWords) { run_table("Calflash.ModeWords"); }
TEST(CalflashDebug, ExampleRunIsExact) { run_table("CalflashDebug.ExampleRunIsExact"); }
TEST(CalflashDebug, EchoAndAdapterLines) { run_table("CalflashDebug.EchoAndAdapterLines"); }
TEST(CalflashRead, DumpsWhatTheBoardHolds) { run_table("CalflashRead.DumpsWhatTheBoardHolds"); }
TEST(CalflashClean, WritesTheEmptyRecord) { run_table("CalflashClean.WritesTheEmptyRecord"); }
TEST(CalflashBoard, StoredRecordLastsFromRunToRun) { run_table("CalflashBoard.StoredRecordLastsFromRunToRun"); }
TEST(CalflashBoard, FailedRequestsFailTheRun) { run_table("CalflashBoard.FailedRequestsFailTheRun"); }

// The expected bytes and dumps are built independently of the program: the examples' bytes.
TEST(CalflashRecord, BuilderGivesTheExamplesBytes) {
    // Zero adapters: the magic and a count of 0.
    EXPECT_EQ(hex(record({})), "574c414e44415441"
                               "0000");
    // One adapter pci/1/1/ with (12, 0x1234): 32 bytes.
    EXPECT_EQ(hex(record({{"pci/1/1/", {{12, 0x1234}}}})), "574c414e44415441"
                                                           "0001"
                                                           "7063692f312f312f0000000000000000"
                                                           "0001"
                                                           "000c1234");
    // 10 + 4 * 18 + 399 * 4 = 1678: the record buffer exactly.
    EXPECT_EQ(record(adapters_of({100, 100, 100, 99})).size(), 1678u);
    EXPECT_EQ(dump("WLANDATA" + std::string(18, '\0')),
              "\n0000--[57][4c][41][4e][44][41][54][41][00][00][00][00][00][00][00][00]"
              "\n0010--[00][00][00][00][00][00][00][00][00][00]");
}

// ---- what only the preloaded double has ---------------------------------------------------------

TEST(CalflashOutput, UnwrittenOutputFailsTheRun) {
    const std::string full = std::string("calflash: cannot write standard output: ") + strerror(ENOSPC) + "\n";
    const std::string broken = std::string("calflash: cannot write standard output: ") + strerror(EPIPE) + "\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool closed_pipe; // else /dev/full
        std::string err;
        int status;
        Lines trace;
    } cases[] = {
        {"Read to a full disk", {"Read"}, false, full, 1, {kOpen, read_line(), kClose}},
        {"Debug to a full disk: the record is still written", {"cal.txt", "Debug"}, false, full, 1,
         {kOpen, write_line(kExampleRecord), kClose, kOpen, read_line(), kClose}},
        // Short output stays in the buffer until the end: it is found out there.
        {"Clean to a full disk", {"Clean"}, false, full, 1, {kOpen, write_line(kCleanRecord), kClose}},
        {"usage to a full disk keeps its status", {}, false, full, 1, {}},
        {"a run that prints nothing", {"cal.txt"}, false, "", 0, {kOpen, write_line(kExampleRecord), kClose}},
        {"Read to a closed pipe", {"Read"}, true, broken, 1, {kOpen, read_line(), kClose}},
        // The echo fills the output buffer before the write request: a run ended by the signal
        // would never write the record.
        {"Debug of a long file to a closed pipe: the record is still written", {"long.txt", "Debug"}, true,
         broken, 1, {kOpen, write_line(record(adapters_of({100}))), kClose, kOpen, read_line(), kClose}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.write("cal.txt", kExampleFile);
        b.write("long.txt", adapters_file({100}));
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);
        const int full_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full_fd, 0);
        const harness::Result r = b.calflash(c.args, {}, c.closed_pipe ? pipe_fds[1] : full_fd);
        close(pipe_fds[1]);
        close(full_fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(b.trace(), c.trace);
    }
}

TEST(CalflashBinary, NeedsOnlyTheSystemLibrary) {
    const std::vector<std::string> libs = harness::dynamic_entries(board::kCalflash, "NEEDED");
    bool libc = false;
    for (const std::string &lib : libs) {
        libc = libc || lib.rfind("libc.so", 0) == 0;
        // The sanitizer build adds its runtimes and what they need.
        const bool runtime = harness::config::sanitized &&
                             (lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0 ||
                              lib.rfind("libstdc++", 0) == 0 || lib.rfind("libm.so", 0) == 0 ||
                              lib.rfind("libgcc_s", 0) == 0);
        EXPECT_TRUE(lib.rfind("libc.so", 0) == 0 || lib.rfind("ld", 0) == 0 || runtime) << lib;
    }
    EXPECT_TRUE(libc);
}

}  // namespace
