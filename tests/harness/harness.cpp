// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
#include "harness.h"

#include "harness_config.h"
#include "unique_fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <unistd.h>

extern char **environ;

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// A pipe, each end owned: the child's end is closed in the test process once the child has it.
struct Pipe {
    UniqueFd read, write;
};

Pipe make_pipe() {
    int fd[2];
    if (pipe2(fd, O_CLOEXEC) != 0) {
        std::perror("harness: pipe2");
        std::abort();
    }
    return {UniqueFd(fd[0]), UniqueFd(fd[1])};
}

UniqueFd open_or_abort(const std::string &path, int flags) {
    UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, 0600));
    if (!fd) {
        std::perror(("harness: " + path).c_str());
        std::abort();
    }
    return fd;
}

bool starts_with(const std::string &s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string name_of(const std::string &assignment) {
    return assignment.substr(0, assignment.find('='));
}

// The command line and the environment that start the program, with the emulator and the
// namespace wrapper in front where they are asked for.
struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> envp;
};

Launch make_launch(const std::string &path, const std::vector<std::string> &args, const Options &opts,
                   bool target) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    auto set_env = [&env](const std::string &assignment) {
        const std::string name = name_of(assignment) + "=";
        std::erase_if(env, [&](const std::string &e) { return starts_with(e, name); });
        env.push_back(assignment);
    };
    for (const auto &name : opts.unset)
        std::erase_if(env, [&](const std::string &e) { return starts_with(e, name + "="); });

    std::vector<std::string> prog_env = opts.env;
    if (!opts.preload.empty()) {
        std::string list;
        for (const auto &lib : opts.preload)
            list += (list.empty() ? "" : ":") + lib;
        prog_env.push_back("LD_PRELOAD=" + list);
        if (config::sanitized) {
            // A sanitized stand-in comes ahead of the sanitizer runtime in the link order (or,
            // in a tool of the build machine, is the only thing that brings the runtime).
            constexpr std::string_view key = "ASAN_OPTIONS=";
            auto given = std::find_if(prog_env.begin(), prog_env.end(),
                                      [&](const std::string &e) { return starts_with(e, key); });
            const char *inherited = std::getenv("ASAN_OPTIONS");
            std::string options = given != prog_env.end() ? given->substr(key.size())
                                                          : inherited ? inherited : "";
            if (given != prog_env.end())
                prog_env.erase(given);
            prog_env.push_back(std::string(key) + options + (options.empty() ? "" : ":") +
                               "verify_asan_link_order=0");
        }
    }

    Launch l;
    const bool emulated = target && config::emulator[0] != nullptr;
    if (opts.netns) {
        // A user and network namespace of its own, lo brought up, and a pid namespace so that
        // nothing the program leaves behind outlives it. The namespace has its own /proc, where
        // its processes find themselves under their own pids: the leak sanitizer's check reads
        // /proc/<pid>/task, and with the outer /proc it fails or reads another process.
        l.argv = {"unshare", "--user", "--map-root-user", "--net", "--pid", "--fork", "--kill-child",
                  "--mount", "--mount-proc",
                  "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$@\""};
    }
    if (emulated) {
        for (const char *const *e = config::emulator; *e; ++e)
            l.argv.emplace_back(*e);
        // The loader variables must reach the emulated program, not the emulator.
        for (const auto &assignment : prog_env) {
            if (starts_with(assignment, "LD_")) {
                l.argv.emplace_back("-E");
                l.argv.push_back(assignment);
            } else {
                set_env(assignment);
            }
        }
    } else {
        for (const auto &assignment : prog_env)
            set_env(assignment);
    }
    l.argv.push_back(path);
    l.argv.insert(l.argv.end(), args.begin(), args.end());
    l.envp = std::move(env);
    return l;
}

std::vector<char *> c_strings(std::vector<std::string> &v) {
    std::vector<char *> out;
    for (auto &s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// What the child's standard input, output and error are copies of, in that order.
using Streams = std::array<int, 3>;

// Starts the program in a child process of its own group, its standard streams taken from
// streams, and gives its pid. The child starts the program or reports why not with status 127.
// The program dies with the test process that started it: a test that ends without its
// destructors (a fixture's alarm, an abort, a crash) leaves no daemon behind.
// The child does only what is safe between fork and exec in a process with threads: the test's
// other threads may hold the allocator's lock at the fork (uClibc-ng's stays held in the child,
// which then never gets to exec), so argv and envp are made before it.
pid_t start_child(Launch &l, const Options &opts, const Streams &streams) {
    auto argv = c_strings(l.argv);
    auto envp = c_strings(l.envp);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("harness: fork");
        std::abort();
    }
    if (pid > 0) {
        setpgid(pid, pid);
        return pid;
    }
    for (int i = 0; i < int(streams.size()); ++i)
        dup2(streams[size_t(i)], i);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test process may be gone already, before the request above was made.
    if (getppid() != parent)
        _exit(127);
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) {
        dprintf(2, "harness: chdir %s: %s\n", opts.cwd.c_str(), strerror(errno));
        _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    dprintf(2, "harness: exec %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

// Ends a child and whatever it started in its group at once, and collects its status.
void kill_now(pid_t pid, int &wstatus) {
    killpg(pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
}

void set_status(Result &r, int wstatus) {
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }
}

// An output stream of the child read into a string until the child closes it.
struct Capture {
    UniqueFd fd;
    std::string &into;
};

void drain(Capture &c) {
    char buf[4096];
    const ssize_t k = read(c.fd.get(), buf, sizeof buf);
    if (k > 0)
        c.into.append(buf, size_t(k));
    else if (k == 0 || errno != EINTR)
        c.fd.reset();
}

// The child's standard input, written as the child takes it, closed once all is written (or the
// child will take no more).
struct Feed {
    UniqueFd fd;
    std::string_view text;
};

void feed(Feed &f) {
    const ssize_t k = write(f.fd.get(), f.text.data(), f.text.size());
    if (k > 0)
        f.text.remove_prefix(size_t(k));
    else if (k < 0 && errno != EAGAIN)
        f.text = {};
    if (f.text.empty())
        f.fd.reset();
}

Result run_with(const std::string &path, const std::vector<std::string> &args, const Options &opts,
                bool target) {
    Launch l = make_launch(path, args, opts, target);
    Pipe in = opts.input ? make_pipe() : Pipe{open_or_abort("/dev/null", O_RDONLY), UniqueFd()};
    Pipe out = opts.out_fd < 0 ? make_pipe() : Pipe{UniqueFd(), UniqueFd()};
    Pipe err = opts.err_fd < 0 ? make_pipe() : Pipe{UniqueFd(), UniqueFd()};
    const pid_t pid = start_child(l, opts,
                                  {in.read.get(), opts.out_fd < 0 ? out.write.get() : opts.out_fd,
                                   opts.err_fd < 0 ? err.write.get() : opts.err_fd});
    in.read.reset();
    out.write.reset();
    err.write.reset();

    Result r;
    Capture captures[] = {{std::move(out.read), r.out}, {std::move(err.read), r.err}};
    Feed input{std::move(in.write), opts.input ? std::string_view(*opts.input) : std::string_view()};
    if (input.fd)
        fcntl(input.fd.get(), F_SETFL, O_NONBLOCK);
    auto open_captures = [&] {
        return std::any_of(std::begin(captures), std::end(captures), [](const Capture &c) { return bool(c.fd); });
    };

    const auto deadline = Clock::now() + opts.timeout;
    bool reaped = false;
    int wstatus = 0;
    Clock::time_point drain_until{};
    while (open_captures()) {
        if (!reaped && waitpid(pid, &wstatus, WNOHANG) == pid) {
            reaped = true;
            // Whatever still holds the pipes (a detached child) gets a moment to let go.
            drain_until = Clock::now() + std::chrono::milliseconds(300);
        }
        const auto now = Clock::now();
        if (reaped && now > drain_until)
            break;
        if (!reaped && now > deadline) {
            r.timed_out = true;
            kill_now(pid, wstatus);
            reaped = true;
            drain_until = Clock::now() + std::chrono::milliseconds(300);
        }
        // One entry per open capture, in order, then the input while it is open.
        pollfd fds[std::size(captures) + 1];
        Capture *polled[std::size(captures)];
        nfds_t n = 0;
        for (Capture &c : captures) {
            if (c.fd) {
                polled[n] = &c;
                fds[n++] = {c.fd.get(), POLLIN, 0};
            }
        }
        const nfds_t outputs = n;
        if (input.fd)
            fds[n++] = {input.fd.get(), POLLOUT, 0};
        if (poll(fds, n, 20) < 0 && errno != EINTR)
            break;
        for (nfds_t i = 0; i < outputs; ++i) {
            if (fds[i].revents)
                drain(*polled[i]);
        }
        if (n > outputs && fds[outputs].revents)
            feed(input);
    }
    if (!reaped)
        waitpid(pid, &wstatus, 0);
    set_status(r, wstatus);
    return r;
}

}  // namespace

std::string program(std::string_view name) { return std::string(config::bin_dir) + "/" + std::string(name); }
std::string library(std::string_view name) { return std::string(config::lib_dir) + "/" + std::string(name); }
std::string source_path(std::string_view relative) {
    return std::string(config::source_dir) + "/" + std::string(relative);
}
bool native() { return config::emulator[0] == nullptr; }

bool user_namespaces() {
    static const bool possible = run_host("unshare", {"--user", "--map-root-user", "true"}).status == 0;
    return possible;
}

std::vector<std::string> dynamic_entries(const std::string &file, const std::string &tag) {
    const Result r = run_host(config::readelf, {"-d", "-W", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> out;
    const std::regex entry("\\(" + tag + "\\)[^\\[]*\\[([^\\]]*)\\]");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), entry), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

std::vector<Symbol> dynamic_symbol_table(const std::string &file) {
    const Result r = run_host(config::readelf, {"--dyn-syms", "-W", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Symbol> table;
    for (const std::string &line : lines(r.out)) {
        // "   5: 00001234    40 FUNC    GLOBAL DEFAULT   12 name@VERSION"
        std::istringstream f(line);
        std::string num, value, size, vis, name;
        Symbol s;
        if (!(f >> num >> value >> size >> s.type >> s.bind >> vis >> s.section) || num.back() != ':' ||
            num == "Num:")
            continue;
        f >> name;
        s.name = name.substr(0, name.find('@'));
        table.push_back(std::move(s));
    }
    return table;
}

std::set<std::string> dynamic_symbols(const std::string &file, bool defined) {
    std::set<std::string> names;
    for (const Symbol &s : dynamic_symbol_table(file))
        if (s.type == "FUNC" && !s.name.empty() && (s.section == "UND") != defined)
            names.insert(s.name);
    return names;
}

Result run(const std::string &path, const std::vector<std::string> &args, const Options &opts) {
    return run_with(path, args, opts, true);
}

Result run_host(const std::string &tool, const std::vector<std::string> &args, const Options &opts) {
    return run_with(tool, args, opts, false);
}

Process spawn_with(const std::string &path, const std::vector<std::string> &args, const Options &opts, bool target) {
    static int counter = 0;
    Process p;
    const std::string base = std::string(config::build_dir) + "/tests/spawn-" + std::to_string(getpid()) + "-" +
                             std::to_string(counter++);
    p.out_path_ = base + ".out";
    p.err_path_ = base + ".err";
    Launch l = make_launch(path, args, opts, target);
    // Opened (and emptied) here, before the child exists, so nothing left over from an earlier
    // run under the same name can be read as this one's output.
    const UniqueFd in = open_or_abort("/dev/null", O_RDONLY);
    const UniqueFd out = open_or_abort(p.out_path_, O_WRONLY | O_CREAT | O_TRUNC);
    const UniqueFd err = open_or_abort(p.err_path_, O_WRONLY | O_CREAT | O_TRUNC);
    p.pid_ = start_child(l, opts,
                         {in.get(), opts.out_fd < 0 ? out.get() : opts.out_fd, opts.err_fd < 0 ? err.get() : opts.err_fd});
    return p;
}

Process spawn(const std::string &path, const std::vector<std::string> &args, const Options &opts) {
    return spawn_with(path, args, opts, true);
}

Process spawn_host(const std::string &tool, const std::vector<std::string> &args, const Options &opts) {
    return spawn_with(tool, args, opts, false);
}

Process::Process(Process &&o) noexcept { *this = std::move(o); }

Process &Process::operator=(Process &&o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, -1);
        status_ = o.status_;
        reaped_ = o.reaped_;
        out_path_ = std::move(o.out_path_);
        err_path_ = std::move(o.err_path_);
        o.out_path_.clear();
        o.err_path_.clear();
    }
    return *this;
}

Process::~Process() { release(); }

void Process::release() {
    if (pid_ > 0 && !reaped_)
        stop(SIGKILL);
    if (!out_path_.empty()) {
        unlink(out_path_.c_str());
        unlink(err_path_.c_str());
    }
    pid_ = -1;
    reaped_ = false;
    out_path_.clear();
    err_path_.clear();
}

bool Process::running() {
    if (pid_ <= 0 || reaped_)
        return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

Result Process::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool timed_out = false;
    while (running()) {
        if (Clock::now() > deadline) {
            timed_out = true;
            kill_now(pid_, status_);
            reaped_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Result r = collect();
    r.timed_out = timed_out;
    return r;
}

Result Process::stop(int sig, std::chrono::milliseconds timeout) {
    if (running())
        kill(pid_, sig);
    return wait(timeout);
}

Result Process::collect() {
    Result r;
    r.out = out_so_far();
    r.err = err_so_far();
    set_status(r, status_);
    return r;
}

std::string Process::out_so_far() const { return read_file(out_path_); }
std::string Process::err_so_far() const { return read_file(err_path_); }

bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!cond()) {
        if (Clock::now() > deadline)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TempDir::TempDir() {
    std::string tmpl = std::string(config::build_dir) + "/tests/tmp-XXXXXX";
    std::filesystem::create_directories(std::string(config::build_dir) + "/tests");
    if (!mkdtemp(tmpl.data())) {
        std::perror("harness: mkdtemp");
        std::abort();
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::string &path) {
    std::string s;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    for (size_t nl; (nl = text.find('\n')) != std::string_view::npos; text.remove_prefix(nl + 1))
        out.emplace_back(text.substr(0, nl));
    return out;
}

std::vector<std::string> file_lines(const std::string &path) {
    const std::string text = read_file(path);
    std::vector<std::string> out = lines(text);
    const size_t end = text.rfind('\n') + 1; // 0 when there is no line break at all
    if (end < text.size()) {
        ADD_FAILURE() << path << " ends in text without a line break: " << text.substr(end);
        out.push_back(text.substr(end));
    }
    return out;
}

void write_file(const std::string &path, std::string_view contents) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::abort();
    }
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
}

}  // namespace harness
