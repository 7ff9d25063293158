// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The board device stand-in on its own: requests calflash never makes, every entry point a
// program can reach it by, and every other path left to the system.
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "board_fixture.h"
#include "harness.h"
#include "harness_config.h"

namespace {

using board::Board;
using board::kClose;
using board::kOpen;
using Lines = std::vector<std::string>;

const std::string kProbe = std::string(harness::config::build_dir) + "/tests/boardsim_probe";

harness::Result probe(const Board &b, const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    return b.run(kProbe, args, env);
}

using calflash_cases::probe_line;

// Each request of a table on a board of its own, through the probe.
void run_requests(std::string_view name) {
    for (const calflash_cases::RequestTable &t : calflash_cases::kRequestTables) {
        if (name != t.name)
            continue;
        for (const calflash_cases::Request &c : t.requests()) {
            SCOPED_TRACE(c.code + " " + std::to_string(c.length) + " " + c.kind +
                         (c.fail.empty() ? "" : " failing " + c.fail));
            Board b;
            harness::write_file(b.store(), c.stored_before);
            std::vector<std::string> env;
            if (!c.fail.empty())
                env.push_back("BOARDSIM_FAIL=" + c.fail);
            const harness::Result r = probe(b, {"request", c.code, std::to_string(c.length), c.kind}, env);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, c.out + "\nclose rc=0\n");
            EXPECT_EQ(b.trace(), (Lines{kOpen, c.line, kClose}));
            EXPECT_EQ(board::hex(b.stored()), board::hex(c.stored_after));
        }
        return;
    }
    FAIL() << "no table " << name;
}

// Shared with the system target, which sends the same requests to the kernel module.
TEST(Boardsim, RefusesWhatADriverRefuses) { run_requests("Boardsim.RefusesWhatADriverRefuses"); }
TEST(Boardsim, AnswersAndFailsAsADriver) { run_requests("Boardsim.AnswersAndFailsAsADriver"); }

TEST(Boardsim, StoresAndReadsBack) {
    // Without a backing file the record lives as long as the process.
    {
        Board b;
        harness::Options o;
        o.preload = {board::kBoardsim};
        o.env = {"BOARDSIM_TRACE=" + b.trace_path()};
        const harness::Result r = harness::run(kProbe, {"roundtrip"}, o);
        EXPECT_EQ(r.out, "rc=0 ok\nrc=0 ok data=6162636400000000\nclose rc=0\n");
        EXPECT_EQ(b.trace(), (Lines{kOpen, probe_line("0xc0184200", 4, "ok") + " data=61626364",
                                    probe_line("0xc0184201", 8, "ok"), kClose}));
    }
    // With one, from run to run; a read past the stored bytes gives zero bytes.
    Board b;
    EXPECT_EQ(probe(b, {"request", "0xc0184201", "4", "buf"}).out, "rc=0 ok data=00000000\nclose rc=0\n");
    EXPECT_EQ(probe(b, {"request", "0xc0184200", "3", "buf"}).out, "rc=0 ok\nclose rc=0\n");
    EXPECT_EQ(b.stored(), "\xee\xee\xee");
    EXPECT_EQ(probe(b, {"request", "0xc0184201", "5", "buf"}).out, "rc=0 ok data=eeeeee0000\nclose rc=0\n");
}

// An empty request may carry no buffer at all, with or without a backing file.
TEST(Boardsim, EmptyRequestsWithoutBuffer) {
    for (const bool backed : {false, true}) {
        SCOPED_TRACE(backed ? "backing file" : "memory");
        Board b;
        harness::Options o;
        o.preload = {board::kBoardsim};
        o.env = {"BOARDSIM_TRACE=" + b.trace_path()};
        if (backed)
            o.env.push_back("BOARDSIM_STORE=" + b.store());
        for (const std::string code : {"0xc0184200", "0xc0184201"}) {
            const harness::Result r = harness::run(kProbe, {"request", code, "0", "null"}, o);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, std::string(code == "0xc0184201" ? "rc=0 ok data=\n" : "rc=0 ok\n") + "close rc=0\n");
        }
        EXPECT_EQ(b.trace(), (Lines{kOpen, probe_line("0xc0184200", 0, "ok"), kClose, kOpen,
                                    probe_line("0xc0184201", 0, "ok"), kClose}));
    }
}

TEST(Boardsim, AbsentAndFailingSettings) {
    Board b;
    const harness::Result absent = probe(b, {"request", "0xc0184201", "4", "buf"}, {"BOARDSIM_ABSENT=1"});
    EXPECT_EQ(absent.out, "rc=-1 ENOENT\n");
    EXPECT_EQ(b.trace(), Lines{board::kOpenAbsent});

    for (const std::string code : {"0xc0184200", "0xc0184201"}) {
        SCOPED_TRACE(code);
        Board f;
        const harness::Result r =
            probe(f, {"request", code, "4", "buf"}, {"BOARDSIM_FAIL=0xc0184200,0xc0184201"});
        EXPECT_EQ(r.out, "rc=-1 EIO\nclose rc=0\n");
        const std::string data = code == "0xc0184200" ? " data=eeeeeeee" : "";
        EXPECT_EQ(f.trace(), (Lines{kOpen, probe_line(code, 4, "EIO") + data, kClose}));
        EXPECT_EQ(f.stored(), "");
    }
}

TEST(Boardsim, CatchesEveryEntryPoint) {
    struct Case {
        std::string mode, entry;
    } cases[] = {
        {"open", "open"}, {"open", "open64"}, {"open", "__open_2"}, {"open", "__open64_2"},
        {"ioctl", "ioctl"}, {"ioctl", "__ioctl_time64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        Board b;
        const harness::Result r = probe(b, {c.mode, c.entry});
        EXPECT_EQ(r.out, "rc=0 ok data=00000000\nclose rc=0\n") << r.err;
        EXPECT_EQ(b.trace(), (Lines{kOpen, probe_line("0xc0184201", 4, "ok"), kClose}));
    }
}

TEST(Boardsim, OtherPathsGoToTheSystem) {
    Board b;
    const harness::Result r = probe(b, {"other", b.dir.file("plain")});
    EXPECT_EQ(r.out, "open ok write 3 ioctl rc=0 avail=3 close rc=0\n");
    EXPECT_EQ(harness::read_file(b.dir.file("plain")), "abc");
    EXPECT_EQ(b.trace(), Lines{});
}

// A setting the stand-in cannot take stops the program before its main: one line naming the
// setting, status 2, nothing printed by the program and nothing asked of the board.
TEST(Boardsim, MalformedSettingStopsTheProgram) {
    Board b;
    const std::string missing = b.dir.file("missing/file");
    struct Case {
        std::string setting; // NAME=value
        std::string line;    // all of standard error
    };
    // The failure codes the kernel module refuses too (calflash_cases.h).
    std::vector<Case> cases;
    for (const calflash_cases::BadFailCodes &bad : calflash_cases::bad_fail_codes())
        cases.push_back({"BOARDSIM_FAIL=" + bad.value, bad.message});
    for (const Case &c : std::initializer_list<Case>{
        {"BOARDSIM_STORE=" + missing,
         "boardsim: BOARDSIM_STORE: cannot write " + missing + ": " + strerror(ENOENT) + "\n"},
        {"BOARDSIM_STORE=" + b.dir.path(),
         "boardsim: BOARDSIM_STORE: cannot write " + b.dir.path() + ": " + strerror(EISDIR) + "\n"},
        {"BOARDSIM_TRACE=" + missing,
         "boardsim: BOARDSIM_TRACE: cannot write " + missing + ": " + strerror(ENOENT) + "\n"},
         })
        cases.push_back(c);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        const harness::Result r = b.calflash({"Read"}, {c.setting});
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(b.trace(), Lines{});
    }
    // Codes in any C notation, runs of commas between them.
    const harness::Result r = probe(b, {"request", "0xc0184201", "4", "buf"}, {"BOARDSIM_FAIL=0xc0184200,,3222815233,"});
    EXPECT_EQ(r.out, "rc=-1 EIO\nclose rc=0\n");
    EXPECT_EQ(r.err, "");
}

// A store that fills up at a write request stops the program there, as a bad setting does; the
// program ends through exit, so what it printed before the request still reaches its reader.
TEST(Boardsim, AStoreThatCannotTakeTheRecordStopsTheProgramAfterWhatItPrinted) {
    Board b;
    const harness::Result r = b.calflash({"Clean", "Debug"}, {"BOARDSIM_STORE=/dev/full"});
    EXPECT_EQ(r.err, std::string("boardsim: BOARDSIM_STORE: cannot write /dev/full: ") + strerror(ENOSPC) + "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "boardIoctl@71\n");
    EXPECT_EQ(b.trace(), Lines{kOpen});
}

// calflash reaches the board only through entry points the stand-in defines.
TEST(Boardsim, CoversWhatCalflashImports) {
    const std::set<std::string> imported = harness::dynamic_symbols(board::kCalflash, false);
    const std::set<std::string> stand_in = harness::dynamic_symbols(board::kBoardsim, true);
    for (const char *needed : {"open", "ioctl", "close"})
        EXPECT_TRUE(imported.count(needed)) << needed;
    for (const std::string &name : imported) {
        if (name.find("open") != std::string::npos || name.find("ioctl") != std::string::npos || name == "close") {
            EXPECT_TRUE(stand_in.count(name)) << name << " reaches the system, not the stand-in";
        }
    }
}

}  // namespace
