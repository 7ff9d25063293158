#include "harness.h"

#include "harness_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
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

struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() {
        if (pipe2(fd, O_CLOEXEC) != 0) {
            std::perror("harness: pipe2");
            std::abort();
        }
    }
    ~Pipe() { close_both(); }
    void close_end(int i) {
        if (fd[i] >= 0) {
            ::close(fd[i]);
            fd[i] = -1;
        }
    }
    void close_both() { close_end(0); close_end(1); }
};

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

// In the child: the streams are in place; start the program or report why not with status 127.
// The program dies with the test process that started it: a test that ends without its
// destructors (a fixture's alarm, an abort, a crash) leaves no daemon behind. parent is the test
// process, which may already be gone when the request is made.
[[noreturn]] void exec_child(Launch &l, const Options &opts, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) {
        dprintf(2, "harness: chdir %s: %s\n", opts.cwd.c_str(), strerror(errno));
        _exit(127);
    }
    auto argv = c_strings(l.argv);
    auto envp = c_strings(l.envp);
    execvpe(argv[0], argv.data(), envp.data());
    dprintf(2, "harness: exec %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

void set_status(Result &r, int wstatus) {
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = -1;
        r.signal = WTERMSIG(wstatus);
    }
}

Result run_with(const std::string &path, const std::vector<std::string> &args, const Options &opts,
                bool target) {
    Launch l = make_launch(path, args, opts, target);
    Pipe in, out, err;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("harness: fork");
        std::abort();
    }
    if (pid == 0) {
        if (opts.input) {
            dup2(in.fd[0], 0);
        } else {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        dup2(opts.out_fd >= 0 ? opts.out_fd : out.fd[1], 1);
        dup2(err.fd[1], 2);
        exec_child(l, opts, parent);
    }
    setpgid(pid, pid);
    in.close_end(0);
    out.close_end(1);
    if (opts.out_fd >= 0)
        out.close_end(0);
    err.close_end(1);
    if (!opts.input)
        in.close_end(1);
    else
        fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    Result r;
    const std::string input = opts.input.value_or("");
    size_t written = 0;
    const auto deadline = Clock::now() + opts.timeout;
    bool reaped = false;
    int wstatus = 0;
    Clock::time_point drain_until{};
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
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
            killpg(pid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            reaped = true;
            drain_until = Clock::now() + std::chrono::milliseconds(300);
        }
        pollfd fds[3];
        int n = 0;
        int which[3];
        if (out.fd[0] >= 0) { fds[n] = {out.fd[0], POLLIN, 0}; which[n++] = 1; }
        if (err.fd[0] >= 0) { fds[n] = {err.fd[0], POLLIN, 0}; which[n++] = 2; }
        if (in.fd[1] >= 0) { fds[n] = {in.fd[1], POLLOUT, 0}; which[n++] = 0; }
        if (poll(fds, n, 20) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (which[i] == 0) {
                if (written < input.size()) {
                    ssize_t k = write(in.fd[1], input.data() + written, input.size() - written);
                    if (k > 0)
                        written += size_t(k);
                    else if (k < 0 && errno != EAGAIN)
                        written = input.size();
                }
                if (written >= input.size())
                    in.close_end(1);
                continue;
            }
            Pipe &p = which[i] == 1 ? out : err;
            std::string &dst = which[i] == 1 ? r.out : r.err;
            char buf[4096];
            ssize_t k = read(p.fd[0], buf, sizeof buf);
            if (k > 0)
                dst.append(buf, size_t(k));
            else if (k == 0 || errno != EINTR)
                p.close_end(0);
        }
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
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(p.out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(p.err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in < 0 || out < 0 || err < 0) {
        std::perror("harness: spawn output files");
        std::abort();
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("harness: fork");
        std::abort();
    }
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        exec_child(l, opts, parent);
    }
    close(in);
    close(out);
    close(err);
    setpgid(pid, pid);
    p.pid_ = pid;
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
            killpg(pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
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
