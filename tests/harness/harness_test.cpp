// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The harness itself: streams, status, environment, preload, stdin, namespace and time bound reach
// a target program the same way on the host and under the emulator.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <filesystem>
#include <cstdio>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"
#include "harness_config.h"

namespace {

const std::string kProbe = std::string(harness::config::build_dir) + "/tests/harness_probe";
const std::string kPreload = std::string(harness::config::build_dir) + "/tests/libharness_preload.so";

TEST(Harness, SeparatesStreamsAndStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    } cases[] = {
        {{"out", "hello\n"}, "hello\n", "", 0},
        {{"err", "oops\n"}, "", "oops\n", 0},
        {{"exit", "255"}, "", "", 255},
        {{"exit", "1"}, "", "", 1},
        {{"args", "a b", "", "c"}, "[a b][][c]", "", 0},
    };
    for (const auto &c : cases) {
        harness::Result r = harness::run(kProbe, c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(Harness, EnvironmentAndStandardInput) {
    harness::Options o;
    o.env = {"PROBE_VALUE=42"};
    EXPECT_EQ(harness::run(kProbe, {"env", "PROBE_VALUE"}, o).out, "42");
    EXPECT_EQ(harness::run(kProbe, {"env", "PROBE_VALUE"}).out, "(unset)");

    harness::Options in;
    in.input = std::string(100000, 'x') + "end";
    EXPECT_EQ(harness::run(kProbe, {"cat"}, in).out, *in.input);
    EXPECT_EQ(harness::run(kProbe, {"cat"}).out, "") << "no input reads as an empty stream";
}

// Under the emulator the loader variables must reach the program, not the emulator, and leave
// no loader warning behind.
TEST(Harness, PreloadReachesTheProgram) {
    harness::Options o;
    o.preload = {kPreload};
    harness::Result r = harness::run(kProbe, {"preloaded"}, o);
    EXPECT_EQ(r.out, "preloaded");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(harness::run(kProbe, {"preloaded"}).out, "none");

    harness::Options path;
    path.env = {"LD_LIBRARY_PATH=/nonexistent"};
    r = harness::run(kProbe, {"env", "LD_LIBRARY_PATH"}, path);
    EXPECT_EQ(r.out, "/nonexistent");
    EXPECT_EQ(r.err, "");
}

TEST(Harness, TimeBoundKillsARunawayProgram) {
    harness::Options o;
    o.timeout = std::chrono::milliseconds(300);
    harness::Result r = harness::run(kProbe, {"sleep"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.signal, SIGKILL);
}

TEST(Harness, PrivateNetworkNamespaceHasOnlyLoopback) {
    harness::Options o;
    o.netns = true;
    harness::Result r = harness::run(kProbe, {"netifs"}, o);
    EXPECT_EQ(r.out, "lo\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

// Output read while a program runs shows only its finished lines; a finished file whose last
// line lacks its line break fails the test and still shows that line.
TEST(Harness, TextToLines) {
    using Lines = std::vector<std::string>;
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\n\nthree\n", {"one", "", "three"}},
        {"done 1 0\ndone 2 ", {"done 1 0"}},
        {"no break", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(harness::lines(c.text), c.lines) << c.text;

    harness::TempDir dir;
    harness::write_file(dir.file("whole"), "a\nb\n");
    EXPECT_EQ(harness::file_lines(dir.file("whole")), (Lines{"a", "b"}));
    harness::write_file(dir.file("cut"), "a\nb");
    Lines got;
    EXPECT_NONFATAL_FAILURE(got = harness::file_lines(dir.file("cut")), "without a line break: b");
    EXPECT_EQ(got, (Lines{"a", "b"}));
}

TEST(Harness, SpawnedProcessRunsUntilStopped) {
    harness::Process p = harness::spawn(kProbe, {"sleep"});
    EXPECT_TRUE(p.running());
    harness::Result r = p.stop(SIGTERM);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGTERM);

    harness::Process q = harness::spawn(kProbe, {"out", "done"});
    r = q.wait(std::chrono::milliseconds(10000));
    EXPECT_EQ(r.out, "done");
    EXPECT_EQ(r.status, 0);
}

// A build-machine tool left running never goes through the emulator; in a namespace it sees only lo.
TEST(Harness, SpawnedHostToolRunsNatively) {
    harness::Options o;
    o.netns = true;
    harness::Process p = harness::spawn_host("/bin/sh", {"-c", "tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' '"}, o);
    harness::Result r = p.wait(std::chrono::milliseconds(10000));
    EXPECT_EQ(r.out, "lo\n") << r.err;
    EXPECT_EQ(r.status, 0);
}

// Assigning over a running process ends it and removes its output files; nothing is left behind.
TEST(Harness, ReplacedProcessIsEndedAndCleanedUp) {
    auto leftovers = [] {
        int n = 0;
        const std::string prefix = "spawn-" + std::to_string(getpid()) + "-";
        for (const auto &e : std::filesystem::directory_iterator(std::string(harness::config::build_dir) + "/tests"))
            n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    };
    const int before = leftovers();
    {
        harness::Process p = harness::spawn(kProbe, {"sleep"});
        const pid_t first = p.pid();
        p = harness::spawn(kProbe, {"out", "second"});
        EXPECT_NE(kill(first, 0), 0) << "the replaced process still runs";
        EXPECT_EQ(p.wait(std::chrono::milliseconds(10000)).out, "second");
    }
    EXPECT_EQ(leftovers(), before);
}

// A test process that dies without running its destructors (the bus fixture's alarm, an abort)
// takes the programs it started with it.
TEST(Harness, SpawnedProcessEndsWithTheTestProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        close(fds[0]);
        harness::Process p = harness::spawn(kProbe, {"sleep"});
        const pid_t pid = p.pid();
        // Once the probe runs (its command line names it), it is no longer the harness's child code.
        const bool started = harness::eventually([&] {
            std::string cmdline;
            if (FILE *f = fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r")) {
                for (int c; (c = fgetc(f)) != EOF;)
                    cmdline += char(c ? c : ' ');
                fclose(f);
            }
            return cmdline.find("harness_probe sleep") != std::string::npos;
        });
        if (!started || write(fds[1], &pid, sizeof pid) != sizeof pid)
            _exit(2);
        _exit(0); // no destructor runs
    }
    close(fds[1]);
    pid_t spawned = -1;
    ASSERT_EQ(read(fds[0], &spawned, sizeof spawned), ssize_t(sizeof spawned));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    // Without its destructors the ended process left its output files; they go here.
    const std::string prefix = "spawn-" + std::to_string(test) + "-";
    for (const auto &e : std::filesystem::directory_iterator(std::string(harness::config::build_dir) + "/tests"))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            std::filesystem::remove(e.path());
    // Orphaned, it is reaped by whoever adopts it; gone or a zombie, it no longer runs.
    EXPECT_TRUE(harness::eventually([&] {
        char state = 0;
        if (FILE *f = fopen(("/proc/" + std::to_string(spawned) + "/stat").c_str(), "r")) {
            if (fscanf(f, "%*d (%*[^)]) %c", &state) != 1)
                state = 0;
            fclose(f);
        }
        return state == 0 || state == 'Z';
    })) << "pid " << spawned << " still runs";
}

}  // namespace
