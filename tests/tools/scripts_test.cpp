// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The project's scripts, as a new user tries them: --help does nothing else, an unknown option
// gets one usage line, scripts/test names its stages and every failed test, scripts/fuzz reports
// while it runs, simgw builds before it starts and says when it rebuilt, and the cross preset takes
// a toolchain of wrapper compilers from the environment. The scripts run on this machine, the
// same for every target, so these run with the host build only.
#include <dirent.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

using namespace std::chrono_literals;

void write_script(const std::string &path, const std::string &body) {
    harness::write_file(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
}

// Every file under dir, by its path below dir.
void walk(const std::string &dir, const std::string &below, std::set<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (!d)
        return;
    while (dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        out.insert(below + name);
        struct stat st;
        if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            walk(dir + "/" + name, below + name + "/", out);
    }
    closedir(d);
}

// A copy of a script in a folder of its own laid out as the project (scripts/, fuzz/targets.cmake,
// bench/lib.sh),
// and a PATH whose first folder holds stand-ins of every tool a script could start: each notes
// its call in calls.log and fails. So a script that does anything beyond its answer shows it.
class ScriptCopy : public ::testing::Test {
protected:
    harness::TempDir tmp;
    std::string repo = tmp.file("repo");
    std::string calls = tmp.file("calls.log");

    void SetUp() override {
        ASSERT_EQ(mkdir(repo.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((repo + "/scripts").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((repo + "/fuzz").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(tmp.file("tools").c_str(), 0755), 0);
        harness::write_file(repo + "/fuzz/targets.cmake",
                            harness::read_file(harness::source_path("fuzz/targets.cmake")));
        // What scripts/bench reads before it looks at its arguments.
        ASSERT_EQ(mkdir((repo + "/bench").c_str(), 0755), 0);
        harness::write_file(repo + "/bench/lib.sh", harness::read_file(harness::source_path("bench/lib.sh")));
        for (const char *tool : {"cmake", "ctest", "ninja", "apt-get", "sudo", "qemu-mips", "unshare", "clang",
                                 "clang++", "xz", "valgrind", "mips-linux-gnu-readelf", "readelf", "make", "gcc",
                                 "g++", "c++", "ip"})
            write_script(tmp.file("tools/") + tool, "echo \"" + std::string(tool) + " $*\" >>'" + calls + "'\nexit 1\n");
    }

    std::string copy(const std::string &script) {
        const std::string path = repo + "/scripts/" + script;
        write_script(path, "");
        harness::write_file(path, harness::read_file(harness::source_path("scripts/" + script)));
        return path;
    }

    harness::Result run(const std::string &script, const std::vector<std::string> &args) {
        harness::Options o;
        o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH"))};
        o.cwd = repo;
        o.timeout = 60s;
        return harness::run_host(copy(script), args, o);
    }

    std::set<std::string> files() const {
        std::set<std::string> out;
        walk(repo, "", out);
        return out;
    }
};

const char *const kScripts[] = {"simgw", "test", "fuzz", "setup", "bench", "footprint", "debug", "lint"};

TEST_F(ScriptCopy, HelpIsPrintedAndNothingElseDone) {
    for (const char *script : kScripts) {
        for (const char *flag : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(script) + " " + flag);
            copy(script);
            const std::set<std::string> before = files();
            const harness::Result r = run(script, {flag});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_GE(harness::lines(r.out).size(), 3u) << r.out;
            EXPECT_NE(r.out.find("scripts/" + std::string(script)), std::string::npos) << r.out;
            EXPECT_EQ(harness::read_file(calls), "");
            EXPECT_EQ(files(), before);
        }
    }
}

TEST_F(ScriptCopy, AnUnknownOptionGetsOneUsageLineAndStatus2) {
    for (const char *script : kScripts) {
        SCOPED_TRACE(script);
        copy(script);
        const std::set<std::string> before = files();
        const harness::Result r = run(script, {"--no-such-option"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(harness::lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("usage: "), std::string::npos) << r.err;
        EXPECT_EQ(harness::read_file(calls), "");
        EXPECT_EQ(files(), before);
    }
}

// scripts/test against stand-ins of cmake and ctest: two presets, one with a failed and a skipped
// test, one whose build fails. Each stage is named as it starts; the summary names the failures.
class TestScript : public ScriptCopy {
protected:
    void SetUp() override {
        ScriptCopy::SetUp();
        write_script(repo + "/scripts/setup", "exit 0\n");
        write_script(tmp.file("tools/cmake"), R"(case "$*" in
*"--build --preset broken"*) echo "FAILED: bin/thing"; echo "thing.cpp:1: error: it broke"; exit 1 ;;
esac
exit 0
)");
        write_script(tmp.file("tools/ctest"), R"(cat <<'END'
Test project /somewhere
    Start 1: Suite.Passes
1/3 Test #1: Suite.Passes .....................   Passed    0.01 sec
    Start 2: Suite.Breaks
2/3 Test #2: Suite.Breaks .....................***Failed    0.02 sec
    Start 3: Suite.Waits
3/3 Test #3: Suite.Waits ......................***Skipped   0.00 sec

33% tests passed, 1 tests failed out of 3

Total Test time (real) =   0.05 sec

The following tests did not run:
	  3 - Suite.Waits (Skipped)

The following tests FAILED:
	  2 - Suite.Breaks (Failed)
Errors while running CTest
END
exit 8
)");
    }

    harness::Result run_test(bool terminal) {
        harness::Options o;
        o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH")), "PRESETS=fine broken"};
        o.cwd = repo;
        o.timeout = 60s;
        const std::string script = copy("test");
        if (!terminal)
            return harness::run_host(script, {}, o);
        // script(1) gives it a terminal of its own.
        return harness::run_host("/usr/bin/script", {"-qefc", script, "/dev/null"}, o);
    }
};

TEST_F(TestScript, NamesEachStageAndEveryFailedTest) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        const harness::Result r = run_test(terminal);
        std::string out = std::regex_replace(r.out, std::regex("\r"), "");
        EXPECT_EQ(r.status, 1) << out << r.err;
        EXPECT_NE(out.find("== fine: configure, build (log build/fine.log)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("== broken: configure, build (log build/broken.log)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("FAILED: bin/thing\n"), std::string::npos) << out;
        const std::string summary = "fine: 1 passed, 1 skipped, 1 failed (tests failed)\n"
                                    "  fine FAILED: Suite.Breaks (Failed)\n"
                                    "  fine skipped: Suite.Waits\n"
                                    "broken: 0 passed, 0 skipped, 0 failed (build failed)\n"
                                    "total: 1 passed, 1 failed, 1 skipped\n";
        EXPECT_NE(out.find("\n" + summary), std::string::npos) << out;
        // The stage line with the test count, once.
        const std::string stage = "== fine: test (3 tests, log build/fine-test.log)\n";
        ASSERT_NE(out.find(stage), std::string::npos) << out;
        EXPECT_EQ(out.find(stage, out.find(stage) + 1), std::string::npos) << out;
        if (terminal) {
            // Then one line rewritten in place per result, and a line of its own for the failure.
            EXPECT_NE(r.out.find("\r\033[K  fine: 2/3, 1 failed: Suite.Breaks"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\r\033[K  fine: 3/3, 1 failed: Suite.Waits"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\r\033[K  fine FAILED: Suite.Breaks\r\n"), std::string::npos) << r.out;
            EXPECT_EQ(out.find("Test project /somewhere"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("Test project /somewhere\n"), std::string::npos) << out;
            EXPECT_NE(out.find(stage + "1/3 Test #1: Suite.Passes"), std::string::npos) << out;
            EXPECT_EQ(out.find('\033'), std::string::npos) << out;
        }
        // ctest's whole output is in the log either way.
        EXPECT_NE(harness::read_file(repo + "/build/fine-test.log").find("2 - Suite.Breaks (Failed)"), std::string::npos);
    }
}

// The system stage when its set-up fails: a skip with the reason when this is not root (the
// emulator could not have been installed), a failure of the stage as root, who could have.
TEST_F(ScriptCopy, TheSystemStageFailsWhenRootsSetupFailed) {
    write_script(repo + "/scripts/setup",
                 "[ \"${1:-}\" = system ] || exit 0\necho 'system setup: still missing after apt-get (status 100): "
                 "qemu-system-mips' >&2\nexit 1\n");
    const struct {
        const char *uid;
        int status;
        const char *summary;
    } cases[] = {
        {"0", 1,
         "system: 0 passed, 1 failed (setup failed: system setup: still missing after apt-get (status 100): "
         "qemu-system-mips)\ntotal: 0 passed, 1 failed, 0 skipped\n"},
        {"1000", 0,
         "system: skipped (system setup: still missing after apt-get (status 100): qemu-system-mips)\n"
         "total: 0 passed, 0 failed, 1 skipped\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uid);
        write_script(tmp.file("tools/id"), std::string("echo ") + c.uid + "\n");
        harness::Options o;
        o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH")), "PRESETS=system"};
        o.cwd = repo;
        o.timeout = 60s;
        const harness::Result r = harness::run_host(copy("test"), {}, o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("\n\n") + c.summary), std::string::npos) << r.out;
        EXPECT_EQ(harness::read_file(calls), "");
    }
}

// The lint stage of scripts/test against stand-ins of scripts/lint: the files counted, the stage
// failed by its findings, and the files that have them named below the stage's line.
TEST_F(ScriptCopy, TheLintStageCountsFilesAndNamesThoseWithFindings) {
    write_script(repo + "/scripts/setup", "exit 0\n");
    const struct {
        const char *lint;
        int status;
        const char *summary;
    } cases[] = {
        {"echo 'lint: 7 passed, 0 failed'\n", 0, "lint: 7 passed, 0 skipped, 0 failed (ok)\ntotal: 7 passed, 0 failed, 0 skipped\n"},
        {"echo 'b.sh:3:1: note: Double quote [SC2086]'\necho \"a.py:1:1: 'os' imported but unused\"\n"
         "echo 'b.sh:9:2: note: Double quote [SC2086]'\necho 'lint: 5 passed, 2 failed'\nexit 1\n",
         1,
         "lint: 5 passed, 0 skipped, 2 failed (findings)\n  lint FAILED: a.py\n  lint FAILED: b.sh\n"
         "total: 5 passed, 2 failed, 0 skipped\n"},
        {"echo 'shellcheck: not found' >&2\nexit 1\n", 1,
         "lint: 0 passed, 0 skipped, 1 failed (no lint result)\ntotal: 0 passed, 1 failed, 0 skipped\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lint);
        write_script(repo + "/scripts/lint", c.lint);
        harness::Options o;
        o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH")), "PRESETS=lint"};
        o.cwd = repo;
        o.timeout = 60s;
        const harness::Result r = harness::run_host(copy("test"), {}, o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find("== lint: shell scripts and Python files (log build/lint-test.log)\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find(std::string("\n\n") + c.summary), std::string::npos) << r.out;
    }
}

// scripts/lint on files of each kind: a finding names the file and line and fails the run, a clean
// file passes, a disabled warning needs its reason, and what a script sources from its own folder
// is followed. Debian's shellcheck and pyflakes, as scripts/setup installs them.
TEST(LintScript, FailsOnEachKindOfFindingAndPassesCleanFiles) {
    struct stat st;
    if (stat("/usr/bin/shellcheck", &st) != 0 || stat("/usr/lib/python3/dist-packages/pyflakes", &st) != 0)
        GTEST_SKIP() << "shellcheck or pyflakes is not installed (scripts/setup installs them as root)";
    const struct {
        const char *name;
        const char *text;
        int status;
        const char *finding;  // the start of a line of the output after the file's path, or none
    } cases[] = {
        {"clean.sh", "#!/bin/sh\necho \"$1\"\n", 0, nullptr},
        {"unquoted", "#!/bin/sh\necho $1\n", 1, ":2:6: note: Double quote to prevent globbing"},
        {"env-bash", "#!/usr/bin/env bash\necho $1\n", 1, ":2:6: note: Double quote to prevent globbing"},
        {"no-reason", "#!/bin/sh\n# shellcheck disable=SC2086\necho $1\n", 1,
         ":2:1: error: the disabled warning gives no reason"},
        {"reason", "#!/bin/sh\n# shellcheck disable=SC2086 # the arguments' words on purpose\necho $1\n", 0, nullptr},
        {"named-shell", "# SPDX-License-Identifier: MIT\n# shellcheck shell=sh\necho $1\n", 1,
         ":3:6: note: Double quote"},
        {"no-shell.sh", "echo \"$1\"\n", 1, ":1:1: error: Tips depend on target shell"},
        {"sources", "#!/bin/sh\n. \"$(dirname \"$0\")/lib.sh\"\necho \"$from_lib\"\n", 0, nullptr},
        {"unused.py", "import os\n", 1, ":1:1: 'os' imported but unused"},
        {"tool", "#!/usr/bin/python3\nprint(undefined_name)\n", 1, ":2:7: undefined name 'undefined_name'"},
        {"clean.py", "import os\nprint(os.sep)\n", 0, nullptr},
    };
    harness::TempDir tmp;
    harness::write_file(tmp.file("lib.sh"), "# shellcheck shell=sh\n# shellcheck disable=SC2034 # read by the caller\nfrom_lib=1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.file(c.name);
        harness::write_file(path, c.text);
        const harness::Result r = harness::run_host(harness::source_path("scripts/lint"), {path});
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        if (c.finding) {
            EXPECT_NE(r.out.find(path + c.finding), std::string::npos) << r.out;
        }
        const std::string last = c.status == 0 ? "lint: 1 passed, 0 failed\n" : "lint: 0 passed, 1 failed\n";
        EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
            << r.out;
        EXPECT_EQ(r.err, "");
    }
    // A file of neither kind is not linted.
    harness::write_file(tmp.file("notes.txt"), "echo $1\n");
    const harness::Result r = harness::run_host(harness::source_path("scripts/lint"), {tmp.file("notes.txt")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "lint: 0 passed, 0 failed\n");
}

TEST(FuzzScript, PrintsAStatusLinePerTargetWhileItRuns) {
    struct stat st;
    if (stat("/usr/bin/clang", &st) != 0)
        GTEST_SKIP() << "clang is not installed (scripts/fuzz installs it as root)";
    harness::TempDir tmp;
    harness::Options o;
    o.env = {"FUZZ_BUILD=" + tmp.file("fuzz"), "FUZZ_STATUS_EVERY=1"};
    o.timeout = 240s;
    const harness::Result r = harness::run_host(harness::source_path("scripts/fuzz"), {"calflash", "3"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::regex status("fuzz: calflash: ([12])s of 3s, [0-9]+ executions, cov [0-9]+, ft [0-9]+, corpus [0-9]+/[0-9]+[a-zA-Z]*");
    std::set<std::string> seconds;
    for (const std::string &l : harness::lines(r.err)) {
        std::smatch m;
        if (std::regex_match(l, m, status))
            seconds.insert(m[1]);
    }
    EXPECT_EQ(seconds, (std::set<std::string>{"1", "2"})) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^calflash: 3s, [0-9]+ executions, .*: ok\n$"))) << r.out;
}

// simgw against a stand-in of cmake that reports a rebuild, an up-to-date tree, or a failure; the
// programs it then starts are this build's.
TEST(SimgwBuild, BuildsFirstAndSaysWhenItRebuilt) {
    harness::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("tools").c_str(), 0755), 0);
    write_script(tmp.file("tools/cmake"), "echo \"cmake $*\" >>\"$CMAKE_CALLS\"\ncat \"$CMAKE_SAYS\"\nexit $CMAKE_STATUS\n");
    const struct {
        std::string says;
        int cmakeStatus;
        int status;
        std::string out;  // a line simgw prints, or none
        std::string err;
    } cases[] = {
        {"[1/2] Building CXX object platform/wlevent/wlevent.cpp.o\n[2/2] Linking CXX executable bin/wlevent\n", 0, 0,
         std::string("simgw: rebuilt ") + harness::config::build_dir + " (2 build steps; log ", ""},
        {"ninja: no work to do.\n", 0, 0, "", ""},
        {"FAILED: bin/wlevent\nwlevent.cpp:1: error: broken\n", 1, 1, "", "simgw: the build failed; the whole log is in "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.says);
        harness::write_file(tmp.file("says"), c.says);
        harness::write_file(tmp.file("calls"), "");
        harness::Options o;
        o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH")), "CMAKE_CALLS=" + tmp.file("calls"),
                 "CMAKE_SAYS=" + tmp.file("says"), "CMAKE_STATUS=" + std::to_string(c.cmakeStatus),
                 "TMPDIR=" + tmp.path()};
        o.timeout = 120s;
        const harness::Result r = harness::run_host(
            "/bin/bash", {harness::source_path("scripts/simgw"), "shell", "--build", harness::config::build_dir, "-c",
                          "echo in the gateway"},
            o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(harness::read_file(tmp.file("calls")).rfind(std::string("cmake --build ") + harness::config::build_dir + " -j ", 0), 0u)
            << harness::read_file(tmp.file("calls"));
        if (c.out.empty())
            EXPECT_EQ(r.out.find("simgw: rebuilt"), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        if (c.status == 0)
            EXPECT_NE(r.out.find("in the gateway\n"), std::string::npos) << r.out << r.err;
        else
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // --no-build starts at once.
    harness::write_file(tmp.file("calls"), "");
    harness::Options o;
    o.env = {"PATH=" + tmp.file("tools") + ":" + std::string(std::getenv("PATH")), "CMAKE_CALLS=" + tmp.file("calls"),
             "CMAKE_SAYS=" + tmp.file("says"), "CMAKE_STATUS=1", "TMPDIR=" + tmp.path()};
    const harness::Result r = harness::run_host(
        "/bin/bash", {harness::source_path("scripts/simgw"), "shell", "--no-build", "--build", harness::config::build_dir,
                      "-c", "echo in the gateway"},
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(harness::read_file(tmp.file("calls")), "");
}

// The cross preset with a toolchain of wrapper scripts (as an SDK or ccache gives), its prefix and
// sysroot from the environment, and the switch that leaves the tests out. The compiler's output
// format is marked unknown, as CMake finds it behind some wrappers: the install still rewrites the
// run paths. The stand-ins' component brings the bus tools' manual pages and the completion.
TEST(CrossPreset, BuildsTheImageWithWrapperCompilersFromTheEnvironment) {
    harness::TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("sdk").c_str(), 0755), 0);
    for (const char *tool : {"gcc", "g++"})
        write_script(tmp.file("sdk/mips-linux-gnu-") + tool,
                     "echo \"$0\" >>'" + tmp.file("used") + "'\nexec /usr/bin/mips-linux-gnu-" + tool + " \"$@\"\n");
    for (const char *tool : {"strip", "readelf"})
        write_script(tmp.file("sdk/mips-linux-gnu-") + tool, "exec /usr/bin/mips-linux-gnu-" + std::string(tool) + " \"$@\"\n");
    harness::Options o;
    o.env = {"GW_CROSS_PREFIX=" + tmp.file("sdk/mips-linux-gnu-"), "GW_SYSROOT=/usr/mips-linux-gnu"};
    o.unset = {"GW_EMULATOR"};
    o.cwd = harness::config::source_dir;
    o.timeout = 280s;
    const std::string tree = tmp.file("build");
    harness::Result r = harness::run_host("cmake", {"--preset", "cross", "-B", tree, "-DGW_TESTS=OFF",
                                                    "-DCMAKE_EXECUTABLE_FORMAT=Unknown"},
                                          o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string cache = harness::read_file(tree + "/CMakeCache.txt");
    EXPECT_NE(cache.find("GW_CROSS_PREFIX:STRING=" + tmp.file("sdk/mips-linux-gnu-") + "\n"), std::string::npos);
    EXPECT_NE(cache.find("GW_EMULATOR:STRING=qemu-mips\n"), std::string::npos);
    EXPECT_EQ(cache.find("GTest"), std::string::npos);
    r = harness::run_host("cmake", {"--build", tree}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(harness::read_file(tmp.file("used")).find(tmp.file("sdk/mips-linux-gnu-g")), std::string::npos);
    struct stat st;
    EXPECT_NE(stat((tree + "/tests").c_str(), &st), 0) << "the tests were configured";
    o.env.push_back("DESTDIR=" + tmp.file("image"));
    r = harness::run_host("cmake", {"--install", tree}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = harness::run_host("/usr/bin/mips-linux-gnu-readelf", {"-h", tmp.file("image/usr/bin/nvram")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("big endian"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("MIPS R3000"), std::string::npos) << r.out;
    EXPECT_NE(stat(tmp.file("image/usr/lib/libnvram.so").c_str(), &st), 0) << "the stand-in is no part of the image";
    r = harness::run_host("cmake", {"--install", tree, "--component", "platform"}, o);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char *installed : {"usr/lib/libnvram.so", "usr/bin/zavbus", "usr/share/man/man1/zavbus.1",
                                  "usr/share/man/man8/zavbusd.8", "usr/share/bash-completion/completions/zavbus"})
        EXPECT_EQ(stat(tmp.file(std::string("image/") + installed).c_str(), &st), 0) << installed;
    EXPECT_EQ(harness::read_file(tmp.file("image/usr/share/bash-completion/completions/zavbus")),
              harness::read_file(harness::source_path("platform/completion/gateway.bash")));
}

}  // namespace
