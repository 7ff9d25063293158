/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// Runs a built program of this tree as a child process and gives back what it printed and how it
// ended. Target programs run through the emulator when the tests are cross-built, so a test reads
// the same on the host and on the target.
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace harness {

struct Result {
    std::string out;        // standard output
    std::string err;        // standard error
    int status = -1;        // exit status 0-255, or -1 when ended by a signal
    int signal = 0;         // the signal that ended it, or 0
    bool timed_out = false; // killed because it ran past Options::timeout
};

struct Options {
    std::vector<std::string> env;     // "NAME=value" on top of the test's own environment
    std::vector<std::string> unset;   // names removed from the environment
    std::vector<std::string> preload; // libraries preloaded into the program (LD_PRELOAD)
    std::optional<std::string> input; // standard input; /dev/null when absent
    bool netns = false;               // a private network namespace with only lo, up
    std::chrono::milliseconds timeout{20000};
    std::string cwd;                  // working directory; the test's own when empty
    // Standard output on this descriptor (/dev/full, a pipe whose reader is gone) instead of
    // being captured; Result::out stays empty. SIGPIPE is at its default, as a shell leaves it.
    int out_fd = -1;
    // Standard error on this descriptor instead of being captured; Result::err stays empty.
    // Both descriptors serve spawn too.
    int err_fd = -1;
};

// Paths of what the build made.
std::string program(std::string_view name); // build/<preset>/bin/<name>
std::string library(std::string_view name); // build/<preset>/lib/<name>
std::string source_path(std::string_view relative);

// Runs a program built for the target (a program or stand-in of this tree).
Result run(const std::string &path, const std::vector<std::string> &args, const Options &opts = {});

// Runs a tool of the build machine (readelf, mii-tool, sh): never through the emulator.
Result run_host(const std::string &tool, const std::vector<std::string> &args, const Options &opts = {});

// A target program left running while the test goes on (a daemon, say). Its output goes to
// files, so it never blocks on a full pipe. The destructor kills what is still running.
class Process {
public:
    Process() = default;
    Process(Process &&other) noexcept;
    Process &operator=(Process &&other) noexcept;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process();

    pid_t pid() const { return pid_; }
    bool running();
    // Sends sig, waits up to timeout for the end, kills it after that, and collects the output.
    Result stop(int sig, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Waits for the end by itself, up to timeout (then kills it).
    Result wait(std::chrono::milliseconds timeout);
    // What it has printed so far.
    std::string out_so_far() const;
    std::string err_so_far() const;

private:
    friend Process spawn_with(const std::string &, const std::vector<std::string> &, const Options &, bool);
    Result collect();
    void release(); // kills what still runs and removes the output files
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    std::string out_path_, err_path_;
};

Process spawn(const std::string &path, const std::vector<std::string> &args, const Options &opts = {});
// The same for a tool of the build machine (a shell that runs several programs in one network
// namespace, say): never through the emulator.
Process spawn_host(const std::string &tool, const std::vector<std::string> &args, const Options &opts = {});

// Polls cond every few milliseconds until it holds or timeout passes; returns its last value.
bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A fresh empty directory under the build tree, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view contents);

// The complete lines of text, without their line breaks. Text after the last line break is no
// line yet (a running program may be writing it) and is left out.
std::vector<std::string> lines(std::string_view text);
// The lines of a file that is complete (a trace or log of a program that has ended). Every line of
// such a file ends in a line break: text after the last one fails the test, and is kept as the
// last line.
std::vector<std::string> file_lines(const std::string &path);

// True when the tests run on the host, false when they run the target's programs under emulation.
bool native();

// True when this machine lets the tests make user namespaces of their own (unshare -r), which a
// private network or IPC namespace needs. A test that needs one skips without it, with this reason:
//   if (!harness::user_namespaces()) GTEST_SKIP() << harness::kNoNamespaces;
bool user_namespaces();
inline constexpr const char *kNoNamespaces = "no unprivileged user namespaces";

// The values of one tag of a built file's dynamic section, in order, as readelf -d shows them
// ("NEEDED": the libraries it needs; "SONAME": its own name). A failing readelf fails the test.
std::vector<std::string> dynamic_entries(const std::string &file, const std::string &tag);

// One row of a built file's dynamic symbol table, as readelf --dyn-syms lists it.
struct Symbol {
    std::string name;    // version suffix ("@GLIBC_2.4") dropped; empty for a section symbol
    std::string type;    // FUNC, OBJECT, NOTYPE, SECTION, ...
    std::string bind;    // GLOBAL, WEAK, LOCAL
    std::string section; // UND for a symbol the file imports
};
// Every row of the table, in order. A failing readelf fails the test.
std::vector<Symbol> dynamic_symbol_table(const std::string &file);

// The functions a built file exports (defined) or imports by name: what a program reaches through
// the dynamic linker, and what a preloaded stand-in catches.
std::set<std::string> dynamic_symbols(const std::string &file, bool defined);

}  // namespace harness
