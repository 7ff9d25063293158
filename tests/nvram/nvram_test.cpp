// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The nvram tool, run as a process against the file-backed libnvram.so: the walk over the
// command words (the library calls in order, from the library's trace), the listing and its size
// report, the refusals and failures that set the exit status, and what the store keeps between
// processes, across damaged files and across a kill in the middle of a commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "harness.h"
#include "harness_config.h"
#include "store_image.h"

extern char **environ;

namespace {

using Texts = std::vector<std::string>;
using Lines = std::vector<std::string>;

const std::string kTool = harness::program("nvram");
const std::string kUsage = "usage: nvram [get name] [set name=value] [unset name] [show]\n";

// A store file and a call trace in a fresh folder.
struct Gateway {
    harness::TempDir dir;
    std::string store = dir.file("nvram.bin");
    std::string trace = dir.file("trace");

    void preset(const Texts &texts) const { harness::write_file(store, store_image::build(texts)); }
    std::string contents() const { return harness::read_file(store); }

    // With out_fd, the tool's standard output goes there instead of being captured.
    harness::Result run(const std::vector<std::string> &args, std::string store_path = "", int out_fd = -1) const {
        harness::Options o;
        o.env = {"NVRAM_FILE=" + (store_path.empty() ? store : store_path), "NVRAM_TRACE=" + trace};
        o.out_fd = out_fd;
        std::remove(trace.c_str());
        return harness::run(kTool, args, o);
    }
    Lines calls() const { return harness::file_lines(trace); }
};

std::string describe(const std::vector<std::string> &args) {
    std::string s = "nvram";
    for (const auto &a : args)
        s += " [" + (a.size() > 40 ? a.substr(0, 40) + "...(" + std::to_string(a.size()) + ")" : a) + "]";
    return s;
}

struct WalkCase {
    std::vector<std::string> args;
    Texts store;  // the store before the run
    Lines calls;  // the library calls, in order
    std::string out, err;
    int status;
};

void check(const WalkCase &c) {
    SCOPED_TRACE(describe(c.args));
    Gateway gw;
    gw.preset(c.store);
    const harness::Result r = gw.run(c.args);
    EXPECT_EQ(gw.calls(), c.calls);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
}

const std::string kEmpty = "size: 20 bytes (32748 left)\n";
const std::string kAB = "size: 28 bytes (32740 left)\n";

TEST(NvramWalk, CommandWordsAndTheirArguments) {
    const Texts a1 = {"a=1"};
    const Texts ab = {"a=1", "b=2"};
    const WalkCase cases[] = {
        {{}, ab, {}, "", kUsage, 0},
        // A word that needs an argument ends the walk when there is none.
        {{"get"}, ab, {}, "", "", 0},
        {{"get", "a", "set"}, ab, {R"(nvram_get("a") = "1")"}, "1\n", "", 0},
        {{"unset"}, ab, {}, "", "", 0},
        {{"get", "a"}, ab, {R"(nvram_get("a") = "1")"}, "1\n", "", 0},
        {{"get", "zz", "get", "b"}, ab, {R"(nvram_get("zz") = NULL)", R"(nvram_get("b") = "2")"}, "2\n", "", 0},
        // The argument is consumed whatever it looks like.
        {{"get", "set", "show"}, ab, {R"(nvram_get("set") = NULL)", "nvram_getall(32768) = 0"}, "a=1\nb=2\n", kAB, 0},
        {{"set", "a=b=c", "get", "a"}, a1,
         {R"(nvram_set("a", "b=c") = 0)", "nvram_commit() = 0", R"(nvram_get("a") = "b=c")"}, "b=c\n", "", 0},
        {{"set", "x=", "get", "x"}, {},
         {R"(nvram_set("x", "") = 0)", "nvram_commit() = 0", R"(nvram_get("x") = "")"}, "\n", "", 0},
        {{"unset", "a", "get", "a", "get", "b"}, ab,
         {R"(nvram_unset("a") = 0)", "nvram_commit() = 0", R"(nvram_get("a") = NULL)", R"(nvram_get("b") = "2")"},
         "2\n", "", 0},
        // Each set and unset commits at once; commit on its own commits without a change.
        {{"set", "a=1", "set", "b=2", "commit", "unset", "none"}, {},
         {R"(nvram_set("a", "1") = 0)", "nvram_commit() = 0", R"(nvram_set("b", "2") = 0)", "nvram_commit() = 0",
          "nvram_commit() = 0", R"(nvram_unset("none") = 0)", "nvram_commit() = 0"},
         "", "", 0},
        // Words are known by their leading letters.
        {{"getfoo", "a", "settings", "c=3", "unsetx", "c", "commi", "shown"}, ab,
         {R"(nvram_get("a") = "1")", R"(nvram_set("c", "3") = 0)", "nvram_commit() = 0", R"(nvram_unset("c") = 0)",
          "nvram_commit() = 0", "nvram_commit() = 0", "nvram_getall(32768) = 0"},
         "1\na=1\nb=2\n", kAB, 0},
        {{"getallx"}, ab, {"nvram_getall(32768) = 0"}, "a=1\nb=2\n", kAB, 0},
        {{"ge", "comm", "sho", "unse", "Get", "SET", "a=9"}, ab, {}, "", "", 0},
        {{"foo", "show"}, ab, {"nvram_getall(32768) = 0"}, "a=1\nb=2\n", kAB, 0},
    };
    for (const auto &c : cases)
        check(c);
}

// Refused sets and unsets are reported with the name and give status 1; the walk goes on, and
// the commit that follows a set or unset still runs.
TEST(NvramWalk, RefusedChangesAreReportedAndFailTheRun) {
    const Texts ab = {"a=1", "b=2"};
    const WalkCase cases[] = {
        {{"set", "novalue", "get", "a"}, ab,
         {R"(nvram_set("novalue", NULL) = -1)", "nvram_commit() = 0", R"(nvram_get("a") = "1")"}, "1\n",
         "nvram: cannot set \"novalue\": Invalid argument\n", 1},
        {{"set", "=v", "show"}, ab,
         {R"(nvram_set("", "v") = -1)", "nvram_commit() = 0", "nvram_getall(32768) = 0"}, "a=1\nb=2\n",
         "nvram: cannot set \"\": Invalid argument\n" + kAB, 1},
        {{"unset", "a=1", "get", "a"}, ab,
         {R"(nvram_unset("a=1") = -1)", "nvram_commit() = 0", R"(nvram_get("a") = "1")"}, "1\n",
         "nvram: cannot unset \"a=1\": Invalid argument\n", 1},
        // A missing variable is no failure.
        {{"get", "zz", "unset", "zz"}, ab, {R"(nvram_get("zz") = NULL)", R"(nvram_unset("zz") = 0)", "nvram_commit() = 0"},
         "", "", 0},
    };
    for (const auto &c : cases)
        check(c);
}

TEST(NvramList, ListsEveryVariableAndReportsTheSize) {
    Texts full = {"big=" + std::string(32748 - 5, 'f')};
    const WalkCase cases[] = {
        {{"show"}, {}, {"nvram_getall(32768) = 0"}, "", kEmpty, 0},
        {{"getall"}, {}, {"nvram_getall(32768) = 0"}, "", kEmpty, 0},
        {{"show"}, {"a=1", "b=2"}, {"nvram_getall(32768) = 0"}, "a=1\nb=2\n", kAB, 0},
        {{"getall"}, {"a=1", "b=2"}, {"nvram_getall(32768) = 0"}, "a=1\nb=2\n", kAB, 0},
        {{"show"}, {"e=", "url=http://x/?q=1"}, {"nvram_getall(32768) = 0"}, "e=\nurl=http://x/?q=1\n",
         "size: 41 bytes (32727 left)\n", 0},
        {{"show"}, full, {"nvram_getall(32768) = 0"}, full[0] + "\n", "size: 32768 bytes (0 left)\n", 0},
    };
    for (const auto &c : cases)
        check(c);
}

// Output that could not be written (a full disk, a reader that went away) is reported once and
// fails the run; the walk still goes on, so the changes after it are made all the same.
TEST(NvramOutput, UnwritableOutputIsReportedAndFailsTheRun) {
    const struct {
        std::string sink; // "full" for /dev/full, "pipe" for a pipe whose reader is gone
        std::vector<std::string> args;
        std::string err;
        int status;
    } cases[] = {
        {"full", {"get", "a", "set", "b=2", "show"},
         "nvram: cannot write standard output: No space left on device\n" + kAB, 1},
        {"pipe", {"get", "a", "set", "b=2", "show"}, "nvram: cannot write standard output: Broken pipe\n" + kAB, 1},
        {"full", {"set", "b=2", "getall"}, "nvram: cannot write standard output: No space left on device\n" + kAB, 1},
        {"pipe", {"show", "set", "b=2"}, "nvram: cannot write standard output: Broken pipe\nsize: 24 bytes (32744 left)\n", 1},
        // Nothing to write, nothing lost.
        {"full", {"get", "zz", "set", "b=2"}, "", 0},
        {"pipe", {"get", "zz", "set", "b=2", "usage"}, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sink + " " + describe(c.args));
        Gateway gw;
        gw.preset({"a=1"});
        int out = -1;
        if (c.sink == "full") {
            out = open("/dev/full", O_WRONLY | O_CLOEXEC);
        } else {
            int fds[2];
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
            close(fds[0]);
            out = fds[1];
        }
        ASSERT_GE(out, 0);
        const harness::Result r = gw.run(c.args, "", out);
        close(out);
        EXPECT_EQ(r.signal, 0) << "ended by a signal";
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(gw.contents(), store_image::build({"a=1", "b=2"})) << "the walk stopped at the lost output";
    }
}

// What one process commits, the next one reads; the file is the documented format, the same
// bytes whatever machine wrote it.
TEST(NvramStore, CommittedChangesReachTheNextProcess) {
    Gateway gw;
    harness::Result r = gw.run({"set", "wan_proto=dhcp", "set", "lan_ip=192.168.1.1", "set", "tmp=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gw.contents(), store_image::build({"wan_proto=dhcp", "lan_ip=192.168.1.1", "tmp=1"}));

    r = gw.run({"get", "lan_ip", "unset", "tmp", "set", "wan_proto=pppoe"});
    EXPECT_EQ(r.out, "192.168.1.1\n");
    EXPECT_EQ(r.status, 0) << r.err;

    r = gw.run({"show"});
    EXPECT_EQ(r.out, "wan_proto=pppoe\nlan_ip=192.168.1.1\n");
    EXPECT_EQ(r.err, "size: 55 bytes (32713 left)\n");
    EXPECT_EQ(gw.contents(), store_image::build({"wan_proto=pppoe", "lan_ip=192.168.1.1"}));
    EXPECT_EQ(store_image::crc32("123456789"), 0xCBF43926u) << "the fixture's own CRC";
}

// Header and texts together hold at most 32768 bytes; a set beyond that fails, names the
// variable and leaves the store as it was.
TEST(NvramStore, SizeLimit) {
    Gateway gw;
    const std::string filler = "f=" + std::string(32748 - 3 - 5, 'x'); // room left for exactly "b=22"
    gw.preset({filler});
    harness::Result r = gw.run({"set", "b=22", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "size: 32768 bytes (0 left)\n");
    const std::string full = gw.contents();
    EXPECT_EQ(full, store_image::build({filler, "b=22"}));

    r = gw.run({"set", "c=1", "set", "b=223", "get", "b"});
    EXPECT_EQ(gw.calls(), (Lines{R"(nvram_set("c", "1") = -1)", "nvram_commit() = 0", R"(nvram_set("b", "223") = -1)",
                                 "nvram_commit() = 0", R"(nvram_get("b") = "22")"}));
    EXPECT_EQ(r.err, "nvram: cannot set \"c\": No space left on device\n"
                     "nvram: cannot set \"b\": No space left on device\n");
    EXPECT_EQ(r.out, "22\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(gw.contents(), full);

    // A replacement counts the room its old value frees.
    r = gw.run({"set", "b=2", "set", "b=33"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gw.contents(), store_image::build({filler, "b=33"}));
}

// The work buffer holds a set argument of at most 32767 characters and its NUL; a longer one is
// refused before any library call, and the walk goes on.
TEST(NvramStore, OverlongSetArgumentIsRefused) {
    Gateway gw;
    gw.preset({"a=1"});
    const std::string fits = "v=" + std::string(32748 - 3, 'y');  // the largest variable the store holds
    const std::string longest = "v=" + std::string(32767 - 2, 'y'); // fills the buffer, not the store
    const std::string overlong = "v=" + std::string(32768 - 2, 'y');

    harness::Result r = gw.run({"set", overlong, "get", "a", "set", "b=2"});
    EXPECT_EQ(r.err, "nvram: cannot set: argument of 32768 characters, at most 32767 fit\n");
    EXPECT_EQ(gw.calls(), (Lines{R"(nvram_get("a") = "1")", R"(nvram_set("b", "2") = 0)", "nvram_commit() = 0"}));
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 1);

    r = gw.run({"set", longest});
    EXPECT_EQ(gw.calls(), (Lines{"nvram_set(\"v\", \"" + longest.substr(2) + "\") = -1", "nvram_commit() = 0"}));
    EXPECT_EQ(r.err, "nvram: cannot set \"v\": No space left on device\n");
    EXPECT_EQ(r.status, 1);

    Gateway empty;
    r = empty.run({"set", fits, "get", "v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, fits.substr(2) + "\n");
    EXPECT_EQ(empty.contents(), store_image::build({fits}));
}

// The names in the store's folder, apart from the test's own trace.
std::set<std::string> entries(const Gateway &gw) {
    std::set<std::string> names;
    DIR *d = opendir(gw.dir.path().c_str());
    if (!d)
        return names;
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "trace")
            names.insert(name);
    }
    closedir(d);
    return names;
}

// A commit that cannot write is reported with the variable it was for, the walk goes on, and
// the run ends with status 1; a commit with nothing to write does not fail.
TEST(NvramStore, FailedCommitFailsTheRun) {
    Gateway gw;
    // A folder where the commit's lock file belongs: no commit with a change can take the lock.
    const std::string lock = gw.store + ".lock";
    ASSERT_EQ(mkdir(lock.c_str(), 0755), 0);
    harness::Result r = gw.run({"set", "a=1", "get", "a", "unset", "a", "commit"});
    EXPECT_EQ(gw.calls(), (Lines{R"(nvram_set("a", "1") = 0)", "nvram_commit() = -1", R"(nvram_get("a") = "1")",
                                 R"(nvram_unset("a") = 0)", "nvram_commit() = -1", "nvram_commit() = -1"}));
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 1);
    const std::string lib = "libnvram: cannot lock " + lock + ": Is a directory\n";
    EXPECT_EQ(r.err, lib + "nvram: cannot commit \"a\": Is a directory\n" +
                     lib + "nvram: cannot commit \"a\": Is a directory\n" +
                     lib + "nvram: cannot commit: Is a directory\n");
    EXPECT_EQ(entries(gw), std::set<std::string>{"nvram.bin.lock"}) << "a store or a temporary was written";

    r = gw.run({"commit", "get", "a", "unset", "a"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Writers that commit at the same time each keep what the others committed: every run sets
// a variable of its own, and none is lost.
TEST(NvramStore, ConcurrentWritersKeepEveryCommit) {
    constexpr int kWriters = 3;
    constexpr int kSets = 200;
    Gateway gw;
    gw.preset({"keep=1"});
    std::vector<std::string> failures[kWriters];
    std::vector<std::thread> writers;
    const auto start = std::chrono::steady_clock::now();
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&gw, &failures, w] {
            harness::Options o;
            o.env = {"NVRAM_FILE=" + gw.store};
            for (int i = 0; i < kSets; ++i) {
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                const harness::Result r = harness::run(kTool, {"set", name + "=1"}, o);
                if (r.status != 0 || !r.err.empty())
                    failures[w].push_back(name + ": status " + std::to_string(r.status) + ", signal " +
                                          std::to_string(r.signal) + (r.timed_out ? ", timed out" : "") + ": " +
                                          r.err);
            }
        });
    for (auto &t : writers)
        t.join();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    for (const auto &f : failures)
        EXPECT_EQ(f, std::vector<std::string>{});

    const harness::Result r = gw.run({"show"});
    std::set<std::string> listed;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        listed.insert(line);
    std::vector<std::string> missing;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kSets; ++i)
            if (!listed.count("w" + std::to_string(w) + "_" + std::to_string(i) + "=1"))
                missing.push_back("w" + std::to_string(w) + "_" + std::to_string(i));
    EXPECT_EQ(missing.size(), 0u) << "lost, among others: " << (missing.empty() ? "" : missing.front());
    EXPECT_TRUE(listed.count("keep=1"));
    EXPECT_EQ(listed.size(), size_t(kWriters * kSets + 1));
    RecordProperty("writers_seconds", int(seconds.count()));
}

// A commit that was killed leaves its temporary beside the store; the next commit that writes
// removes every such leftover (and nothing else), while runs that only read touch nothing.
TEST(NvramStore, StaleTemporariesGoAtTheNextCommit) {
    Gateway gw;
    gw.preset({"a=1"});
    const std::set<std::string> stale = {"nvram.bin.new-Ab12Cd", "nvram.bin.new-000000", "nvram.bin.new-zzzzzz"};
    const std::set<std::string> others = {"nvram.bin.new-abc", "nvram.bin.new-abcdefg", "nvram.bin.new-ab.cde",
                                          "other.bin.new-abcdef", "nvram.bin.old", "xnvram.bin.new-abcdef"};
    for (const auto &name : stale)
        harness::write_file(gw.dir.file(name), store_image::build({"half=1"}).substr(0, 22));
    for (const auto &name : others)
        harness::write_file(gw.dir.file(name), "not ours");
    std::set<std::string> before = stale;
    before.insert(others.begin(), others.end());
    before.insert("nvram.bin");

    harness::Result r = gw.run({"get", "a", "show", "commit", "unset", "none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(gw), before) << "a run without a change wrote into the folder";

    r = gw.run({"set", "b=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> after = others;
    after.insert({"nvram.bin", "nvram.bin.lock"});
    EXPECT_EQ(entries(gw), after);
    EXPECT_EQ(gw.contents(), store_image::build({"a=1", "b=2"}));
}

// A commit gives the new store the mode of the one it replaces; a store that did not exist yet
// is made readable by its owner only.
TEST(NvramStore, CommitKeepsTheStoreMode) {
    for (const mode_t mode : {0644, 0640, 0600, 0664, 0444, 0604}) {
        SCOPED_TRACE(mode);
        Gateway gw;
        gw.preset({"a=1"});
        ASSERT_EQ(chmod(gw.store.c_str(), mode), 0);
        const harness::Result r = gw.run({"set", "b=2", "unset", "a"});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat(gw.store.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(gw.contents(), store_image::build({"b=2"}));
    }
    Gateway fresh;
    const harness::Result r = fresh.run({"set", "a=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(fresh.store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A setting of the library that can never work stops the program at its first library call with
// one line that names it and status 2, before anything is read or written; a store file that is
// merely absent is an empty store.
TEST(NvramSettings, MalformedSettingStopsTheRun) {
    Gateway gw;
    const std::string d = gw.dir.path();
    harness::write_file(gw.dir.file("plain"), "x");
    ASSERT_EQ(mkdir(gw.dir.file("sub").c_str(), 0755), 0);
    const std::string longest = d + "/" + std::string(244, 'n'); // room left for ".new-XXXXXX"
    const std::string overlong = d + "/" + std::string(245, 'n');
    const struct {
        std::string file, trace, err;
    } cases[] = {
        {d + "/missing/nvram.bin", "",
         "libnvram: NVRAM_FILE: cannot use " + d + "/missing/nvram.bin: folder " + d + "/missing: No such file or directory\n"},
        {d + "/plain/nvram.bin", "",
         "libnvram: NVRAM_FILE: cannot use " + d + "/plain/nvram.bin: folder " + d + "/plain: Not a directory\n"},
        {d + "/sub", "", "libnvram: NVRAM_FILE: cannot use " + d + "/sub: it names a folder, not a file\n"},
        {d + "/new/", "", "libnvram: NVRAM_FILE: cannot use " + d + "/new/: it names a folder, not a file\n"},
        {overlong, "",
         "libnvram: NVRAM_FILE: cannot use " + overlong + ": its file name has 245 characters, at most 244 fit\n"},
        {gw.store, d + "/missing/trace",
         "libnvram: NVRAM_TRACE: cannot write " + d + "/missing/trace: No such file or directory\n"},
        {gw.store, d + "/sub", "libnvram: NVRAM_TRACE: cannot write " + d + "/sub: Is a directory\n"},
        // Well formed: an absent store file in a folder that exists, the longest file name.
        {gw.store, "", ""},
        {longest, d + "/trace", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file + " " + c.trace);
        const std::set<std::string> before = entries(gw);
        harness::Options o;
        o.env = {"NVRAM_FILE=" + c.file, "NVRAM_TRACE=" + c.trace};
        const harness::Result r = harness::run(kTool, {"set", "a=1", "show"}, o);
        if (c.err.empty()) {
            EXPECT_EQ(r.out, "a=1\n");
            EXPECT_EQ(r.err, "size: 24 bytes (32744 left)\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(harness::read_file(c.file), store_image::build({"a=1"}));
            std::remove(c.file.c_str());
            std::remove((c.file + ".lock").c_str());
            std::remove((d + "/trace").c_str());
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.err);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(entries(gw), before);
        }
    }
}

// A damaged or foreign file is refused with a message and read as an empty store; it stays as
// it is until a change is committed over it, and then it is kept, byte for byte, as NAME.bad.
TEST(NvramStore, DamagedFileIsRefused) {
    const std::string good = store_image::build({"a=1", "b=2"});
    auto flipped = [&](size_t at) {
        std::string s = good;
        s[at] = char(s[at] ^ 0x01);
        return s;
    };
    store_image::Header v2;
    v2.version = 2;
    store_image::Header miscounted;
    miscounted.count = 3;
    const struct {
        std::string file, why;
    } cases[] = {
        {"", "too short for a store header"},
        {good.substr(0, 19), "too short for a store header"},
        {good.substr(0, good.size() - 1), "length does not match the file size"},
        {good + "x", "length does not match the file size"},
        {flipped(0), "not an NVRAM store (bad magic)"},
        {"#!/bin/sh\necho this is not an NVRAM store\n", "not an NVRAM store (bad magic)"},
        {store_image::build({"a=1"}, v2), "unknown store version"},
        {flipped(16), "checksum mismatch"},
        {flipped(good.size() - 2), "checksum mismatch"},
        {store_image::build({"a=1", "noequals"}), "malformed variable"},
        {store_image::build({"a=1", "=1"}), "malformed variable"},
        {store_image::build({"a=1", "b=2"}, miscounted), "variable count does not match"},
        {std::string(32769 - good.size(), 'z') + good, "larger than the store"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Gateway gw;
        harness::write_file(gw.store, c.file);
        const std::string refused = "libnvram: refusing " + gw.store + ": " + c.why + "; using an empty store\n";

        harness::Result r = gw.run({"show", "get", "a", "commit", "unset", "a"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused + kEmpty);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(gw.contents(), c.file) << "written over without a change";

        r = gw.run({"set", "c=3"});
        EXPECT_EQ(r.err, refused + "libnvram: the damaged " + gw.store + " is kept as " + gw.store + ".bad\n");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(gw.contents(), store_image::build({"c=3"}));
        EXPECT_EQ(harness::read_file(gw.store + ".bad"), c.file) << "the damaged bytes are lost";
        r = gw.run({"show"});
        EXPECT_EQ(r.out, "c=3\n");
        EXPECT_EQ(r.err, "size: 24 bytes (32744 left)\n");
    }
}

// A later damage replaces the kept copy; a sound store is never copied. The copy keeps the
// store's mode, since its values may be secrets.
TEST(NvramStore, DamagedStoreKeptBesideIt) {
    Gateway gw;
    const std::string bad = gw.store + ".bad";
    const std::string kept = "libnvram: the damaged " + gw.store + " is kept as " + bad + "\n";
    harness::write_file(gw.store, "first damage");
    ASSERT_EQ(chmod(gw.store.c_str(), 0640), 0);
    harness::Result r = gw.run({"set", "a=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(harness::read_file(bad), "first damage");
    struct stat st {};
    ASSERT_EQ(stat(bad.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    r = gw.run({"set", "b=2"});
    EXPECT_EQ(r.err, "") << "a sound store is not kept";
    EXPECT_EQ(harness::read_file(bad), "first damage");

    const std::string second = store_image::build({"a=1"}).substr(0, 22);
    harness::write_file(gw.store, second);
    r = gw.run({"set", "c=3"});
    EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    EXPECT_EQ(harness::read_file(bad), second) << "the later damage replaces the copy";
    EXPECT_EQ(gw.contents(), store_image::build({"c=3"}));

}

// Processes that call the library at the same time append to one trace: each line is written
// whole, never mixed with another process's.
TEST(NvramTrace, LinesOfConcurrentProcessesStayWhole) {
    Gateway gw;
    gw.preset({"a=1"});
    constexpr int kProcesses = 4, kCalls = 1500;
    std::vector<std::string> args;
    for (int i = 0; i < kCalls; ++i)
        args.insert(args.end(), {"get", "a"});
    harness::Options o;
    o.env = {"NVRAM_FILE=" + gw.store, "NVRAM_TRACE=" + gw.trace};
    std::vector<harness::Process> runs;
    for (int p = 0; p < kProcesses; ++p)
        runs.push_back(harness::spawn(kTool, args, o));
    for (auto &run : runs) {
        const harness::Result r = run.wait(std::chrono::seconds(120));
        EXPECT_EQ(r.status, 0) << r.err;
    }
    const Lines lines = gw.calls();
    EXPECT_EQ(lines.size(), size_t(kProcesses * kCalls));
    size_t mixed = 0;
    for (const auto &line : lines)
        mixed += line != R"(nvram_get("a") = "1")";
    EXPECT_EQ(mixed, 0u) << "lines mixed with another process's";
}

// Something at the store's path that is no file at all is refused at once, as a damaged file is:
// a pipe with no writer must not hold every NVRAM call forever.
TEST(NvramStore, PipeInPlaceOfTheStoreIsRefusedAtOnce) {
    Gateway gw;
    ASSERT_EQ(mkfifo(gw.store.c_str(), 0644), 0);
    const std::string refused = "libnvram: refusing " + gw.store + ": not a regular file; using an empty store\n";
    harness::Options o;
    o.env = {"NVRAM_FILE=" + gw.store};
    o.timeout = std::chrono::milliseconds(5000);
    harness::Result r = harness::run(kTool, {"show", "get", "a", "commit"}, o);
    ASSERT_FALSE(r.timed_out) << "held by the pipe";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused + kEmpty);
    EXPECT_EQ(r.status, 0);
    struct stat st {};
    ASSERT_EQ(lstat(gw.store.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "replaced without a change";

    r = harness::run(kTool, {"set", "c=3"}, o);
    ASSERT_FALSE(r.timed_out) << "held by the pipe";
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(gw.contents(), store_image::build({"c=3"}));
}

// A run that commits over and over is killed at a random moment: the store is then the one
// before the run or the one after one of its commits, whole, and the next commit works.
TEST(NvramStore, KillDuringCommitLeavesAWholeStore) {
    constexpr int kSets = 30;
    auto value = [](int k) { return std::string(16000, char('a' + k % 26)) + std::to_string(k); };
    std::vector<std::string> args;
    std::vector<std::string> images;
    for (int k = 0; k <= kSets; ++k) {
        images.push_back(store_image::build({"keep=1", "v=" + value(k)}));
        if (k > 0) {
            args.push_back("set");
            args.push_back("v=" + value(k));
        }
    }

    // The kills fall within the time of a whole run: the quickest of a few, since a busy
    // machine makes some runs much slower than the rest.
    Gateway gw;
    long whole_us = 0;
    for (int i = 0; i < 3; ++i) {
        gw.preset({"keep=1", "v=" + value(0)});
        const auto start = std::chrono::steady_clock::now();
        const harness::Result r = gw.run(args);
        const long us = long(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - start).count());
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(gw.contents(), images.back());
        whole_us = i == 0 ? us : std::min(whole_us, us);
    }

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // At least the bounded number of rounds, and more (up to three times as many) until a few
    // kills have landed between the first commit and the last.
    const int rounds = harness::native() ? 40 : 20;
    int between = 0;
    for (int i = 0; i < rounds || (between < 3 && i < 3 * rounds); ++i) {
        gw.preset({"keep=1", "v=" + value(0)});
        harness::Options o;
        o.env = {"NVRAM_FILE=" + gw.store};
        const long delay = std::uniform_int_distribution<long>(0, whole_us)(rng);
        harness::Process p = harness::spawn(kTool, args, o);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (!p.running())
            whole_us = std::max(delay, 1000L); // it was over already: aim earlier
        p.stop(SIGKILL);
        const std::string now = gw.contents();
        const auto found = std::find(images.begin(), images.end(), now);
        ASSERT_NE(found, images.end()) << "round " << i << ": a broken store of " << now.size() << " bytes";
        between += found != images.begin() && found != images.end() - 1;
    }
    EXPECT_GT(between, 0) << "no kill landed between the first and the last commit";

    const harness::Result r = gw.run({"set", "v=after", "show"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "keep=1\nv=after\n");
    // What the killed commits left beside the store is gone after the next commit.
    EXPECT_EQ(entries(gw), (std::set<std::string>{"nvram.bin", "nvram.bin.lock"}));
}

// What the process asks of the kernel around its store, as events: "read store", "open lock",
// "flock lock", "create new" (the new file beside it), "write new", "fsync new", "rename new
// store", "fsync folder" and so on. Runs go through strace, target runs with the emulator under
// it: the emulator makes each of the program's calls on this machine, with the paths decoded
// whatever call the C library chose (renameat2, open or openat), where the emulator's own log
// leaves some of them as bare addresses.
Lines store_syscalls(const Gateway &gw, const std::vector<std::string> &args, bool &traced) {
    harness::Options o;
    o.env = {"NVRAM_FILE=" + gw.store, "ASAN_OPTIONS=detect_leaks=0"};
    traced = access("/usr/bin/strace", X_OK) == 0;
    if (!traced)
        return {};
    const std::string out = gw.dir.file("strace");
    std::vector<std::string> a = {"-f", "-o", out, "-e",
                                  "trace=openat,open,write,fsync,fdatasync,close,rename,renameat,renameat2,flock,fchmod,unlink,unlinkat"};
    for (const char *const *e = harness::config::emulator; *e; ++e)
        a.emplace_back(*e);
    a.push_back(kTool);
    a.insert(a.end(), args.begin(), args.end());
    const harness::Result r = harness::run_host("/usr/bin/strace", a, o);
    const std::string log = harness::read_file(out);
    EXPECT_EQ(r.status, 0) << r.err;

    const std::string folder = gw.dir.path();
    auto role = [&](const std::string &path) -> std::string {
        if (path == gw.store)
            return "store";
        if (path.rfind(gw.store + ".new-", 0) == 0)
            return "new";
        if (path == gw.store + ".lock")
            return "lock";
        if (path == folder)
            return "folder";
        return "";
    };
    const std::regex open_re(R"re(openat\(AT_FDCWD, ?"([^"]*)", ?([A-Z_|]+).*\) += (-?\d+))re");
    const std::regex call_re(R"re((?:^|\s)(write|fsync|fdatasync|close|flock|fchmod)\((\d+)[,)].*= (-?\d+))re");
    const std::regex rename_re(R"re(rename(?:at2?)?\((?:AT_FDCWD, ?)?"([^"]*)", ?(?:AT_FDCWD, ?)?"([^"]*)".*\) += (-?\d+))re");
    std::map<std::string, std::string> fds;
    Lines events;
    std::istringstream in(log);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, open_re)) {
            const std::string who = role(m[1]);
            if (who.empty() || m[3].str()[0] == '-')
                continue;
            const std::string flags = m[2];
            const bool writes = flags.find("O_WRONLY") != std::string::npos || flags.find("O_RDWR") != std::string::npos;
            if (who == "new")
                events.push_back(flags.find("O_CREAT") != std::string::npos && flags.find("O_EXCL") != std::string::npos
                                     ? "create new" : "open new " + flags);
            else
                events.push_back((writes ? "open for writing " : who == "store" ? "read " : "open ") + who);
            fds[m[3]] = who;
        } else if (std::regex_search(line, m, call_re)) {
            const auto it = fds.find(m[2]);
            if (it == fds.end())
                continue;
            const std::string event = m[1].str() + " " + it->second + (m[3].str()[0] == '-' ? " failed" : "");
            if (!(m[1] == "write" && !events.empty() && events.back() == event))
                events.push_back(event);
            if (m[1] == "close")
                fds.erase(it);
        } else if (std::regex_search(line, m, rename_re)) {
            events.push_back("rename " + role(m[1]) + " " + role(m[2]) + (m[3].str()[0] == '-' ? " failed" : ""));
        }
    }
    return events;
}

// A kill shows that the name never holds a half-written store; a power cut also loses what was
// not flushed, so the new file is flushed before the rename, and the folder after it. The lock is
// held from the fresh read of the store to the end.
TEST(NvramStore, CommitFlushesBeforeAndAfterTheRename) {
    Gateway gw;
    gw.preset({"a=1"});
    bool traced = false;
    const Lines events = store_syscalls(gw, {"set", "b=2", "commit", "set", "c=3", "get", "b"}, traced);
    if (!traced)
        GTEST_SKIP() << "strace is not installed";
    // Under the lock: the folder is listed for leftovers, the store read again, the new file
    // given the store's mode, written, flushed and renamed, and the folder flushed.
    const Lines commit = {"open lock", "flock lock", "open folder", "close folder", "read store", "close store",
                          "create new", "fchmod new", "write new", "fsync new", "close new", "rename new store",
                          "open folder", "fsync folder", "close folder", "close lock"};
    Lines expected = {"read store", "close store"};
    expected.insert(expected.end(), commit.begin(), commit.end());
    expected.insert(expected.end(), commit.begin(), commit.end());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(gw.contents(), store_image::build({"a=1", "b=2", "c=3"}));
}

// The tool needs libnvram.so and the system library, nothing else (the sanitizer build adds its
// runtimes); the library is found under its own name.
TEST(NvramLinks, ToolNeedsOnlyTheLibraryAndTheSystemLibrary) {
    std::vector<std::string> needed;
    for (const auto &lib : harness::dynamic_entries(kTool, "NEEDED"))
        if (!(harness::config::sanitized && (lib.rfind("libasan.so", 0) == 0 || lib.rfind("libubsan.so", 0) == 0)))
            needed.push_back(lib);
    std::sort(needed.begin(), needed.end());
    ASSERT_EQ(needed.size(), 2u);
    EXPECT_EQ(needed[0].rfind("libc.so", 0), 0u) << needed[0];
    EXPECT_EQ(needed[1], "libnvram.so");
    EXPECT_EQ(harness::dynamic_entries(harness::library("libnvram.so"), "SONAME"), std::vector<std::string>{"libnvram.so"});
}

}  // namespace
