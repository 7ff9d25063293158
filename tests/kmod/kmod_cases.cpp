// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// kmod_cases: runs, inside the booted system target, the shared tables of lanprobe and calflash
// cases against the kernel modules that play the Ethernet switch driver (ethsim.ko) and the board
// device (vornboard.ko), then the cases only a kernel can show. The programs run exactly as the
// image installs them, with nothing preloaded.
//
//   kmod_cases [lanprobe|calflash|kernel|all]...    (default: all)
//
// One line per failed run with what differed, then per table "kmod_cases: NAME: N passed, N
// failed, N preload only" and a last line "kmod_cases: passed" or "kmod_cases: FAILED"; the exit
// status is 0 only when every run passed. The driver's state, failures and trace are reached
// through /proc/ethsim and /proc/vornboard; modules are reloaded from /lib/modules with the
// parameters a case needs, and left loaded with their defaults at the end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "board_device.h"
#include "calflash_cases.h"
#include "ethsim_probe.h"
#include "lanprobe_cases.h"

namespace {

constexpr const char *kModules = "/lib/modules";
constexpr const char *kLanprobe = "/usr/bin/lanprobe";
constexpr const char *kCalflash = "/usr/bin/calflash";
// Holds .out and .err, which a run truncates and fills anew, and the folder board, where calflash
// starts in its table cases.
constexpr const char *kWork = "/tmp/kmod_cases";
constexpr uid_t kOperator = 65534; // a user without privileges

using Lines = std::vector<std::string>;

// The lines of a double's trace that a driver in the kernel also shows.
Lines kept(const Lines &trace, bool (*keep)(const std::string &)) {
    // Order and repeats are preserved, so the result can be compared line for line with a trace
    // read from /proc.
    Lines out;
    for (const std::string &l : trace)
        if (keep(l))
            out.push_back(l);
    return out;
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened gives the same empty string as an empty one, and a read error
    // ends the text early. A caller that must tell these apart has to look at the file in another
    // way.
    std::string s;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return s;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// One write of the whole text, as the /proc controls take it; false when refused.
bool write_file(const std::string &path, const std::string &text, int flags = O_WRONLY | O_TRUNC) {
    // The mode 0644 counts only when the caller's flags hold O_CREAT, as they do for a case's own
    // files; the /proc and /sys controls are opened without it.
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The text goes out in a single call, without a loop for the remainder: a control judges the
    // text of one write as a whole, and a second write would reach it as a new text. A short count
    // is therefore a refusal, just like -1.
    const ssize_t n = write(fd, text.data(), text.size());
    close(fd);
    return n == static_cast<ssize_t>(text.size());
}

Lines lines_of(const std::string &text) {
    // A final newline adds no empty line, but an empty line in the middle stays: "a\n\nb\n" gives
    // "a", "" and "b". A last line without a newline is kept too, and an empty text gives no lines
    // at all.
    Lines out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

// ---- modules ------------------------------------------------------------------------------------

bool loaded(const char *name) { return access(("/sys/module/" + std::string(name)).c_str(), F_OK) == 0; }

// A module that is not loaded counts as unloaded, so reload also works the first time. With
// O_NONBLOCK the kernel refuses at once when the module is in use instead of waiting; the last
// kernel case relies on that answer.
bool unload(const char *name) {
    return !loaded(name) || syscall(SYS_delete_module, name, O_NONBLOCK) == 0;
}

// 0, or the errno of a load the kernel refused.
int try_load(const char *name, const std::string &params) {
    const std::string path = std::string(kModules) + "/" + name + ".ko";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const long rc = syscall(SYS_finit_module, fd, params.c_str(), 0);
    const int err = errno;
    close(fd);
    return rc == 0 ? 0 : err;
}

bool load(const char *name, const std::string &params) {
    const int err = try_load(name, params);
    if (err != 0)
        printf("kmod_cases: cannot load %s %s: %s\n", name, params.c_str(), strerror(err));
    return err == 0;
}

// A module that cannot be unloaded is not loaded again: the result is then false and the old
// instance stays with its old state and parameters.
bool reload(const char *name, const std::string &params) { return unload(name) && load(name, params); }

// ---- running a program --------------------------------------------------------------------------

struct Outcome {
    std::string out, err;
    // Stays -1 when the program did not exit by itself: the fork or the wait failed, or a signal
    // ended it. An exit status is 0 to 255, so the two cannot be confused.
    int status = -1;
};

// Runs the program in dir with standard output and error in files, as uid (0: as root).
Outcome run(const char *program, const std::vector<std::string> &args, const std::string &dir, uid_t uid = 0) {
    const std::string out = std::string(kWork) + "/.out", err = std::string(kWork) + "/.err";
    const pid_t pid = fork();
    if (pid == 0) {
        // The files are opened while the child is still root. A run as the operator then writes
        // through descriptors it already holds and needs no right to the files themselves.
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        // The order matters at the end: the group is changed before the user, because after setuid
        // the process no longer has the privilege to change its group. The folder is entered
        // before both, so as root.
        if (o < 0 || e < 0 || in < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0 ||
            chdir(dir.c_str()) != 0 || (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))) {
            dprintf(2, "kmod_cases: cannot prepare the run: %s\n", strerror(errno));
            // _exit and not exit: the child holds a copy of the parent's stdio buffers, and exit
            // would write out whatever is pending in them a second time.
            _exit(127);
        }
        // argv points into program and args without copying them; both outlive the call, and a
        // successful execv replaces the process anyway. The null added last is the end mark that
        // execv needs.
        std::vector<char *> argv{const_cast<char *>(program)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program, argv.data());
        // Reached only when execv failed. Standard error is already the file .err, so the message
        // turns up in the case's difference, together with status 127.
        dprintf(2, "kmod_cases: cannot run %s: %s\n", program, strerror(errno));
        _exit(127);
    }
    Outcome r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after the wait, when the program has written all it will.
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

std::string joined(const std::vector<std::string> &args) {
    // Each argument brings its own leading space, so the result can follow a program name
    // directly: {"eth1", "reg"} gives " eth1 reg", and no arguments give nothing.
    std::string s;
    for (const std::string &a : args)
        s += " " + a;
    return s;
}

std::string shown(const Lines &lines) {
    std::string s;
    for (const std::string &l : lines)
        s += "\n      | " + l;
    return s.empty() ? " (none)" : s;
}

// ---- the tally ----------------------------------------------------------------------------------

struct Tally {
    const char *name;
    // A run in preload_only was not carried out here: it needs something that only the preloaded
    // double can play, and it counts neither as passed nor as failed.
    int passed = 0, failed = 0, preload_only = 0;

    // Prints what differed; counts the run.
    void check(const std::string &what, const std::vector<std::string> &diffs) {
        // An empty list is the only sign of a pass, so whatever goes wrong in a run has to leave
        // an entry in diffs to be counted.
        if (diffs.empty()) {
            ++passed;
            return;
        }
        ++failed;
        printf("FAIL %s: %s\n", name, what.c_str());
        for (const std::string &d : diffs)
            printf("  %s\n", d.c_str());
    }
    void report() const {
        printf("kmod_cases: %s: %d passed, %d failed, %d preload only\n", name, passed, failed, preload_only);
    }
};

// The three overloads add an entry only where the values differ and do not stop the run, so one
// failed run shows all its differences together when Tally::check prints them.
void differ(std::vector<std::string> &diffs, const char *field, const std::string &got, const std::string &want) {
    if (got != want)
        diffs.push_back(std::string(field) + ": got\n" + got + "\n    want\n" + want);
}

void differ(std::vector<std::string> &diffs, const char *field, int got, int want) {
    if (got != want)
        diffs.push_back(std::string(field) + ": got " + std::to_string(got) + ", want " + std::to_string(want));
}

// Lines are compared as a whole: the same lines in another order, or one line too many, already
// differ.
void differ(std::vector<std::string> &diffs, const char *field, const Lines &got, const Lines &want) {
    if (got != want)
        diffs.push_back(std::string(field) + ": got" + shown(got) + "\n    want" + shown(want));
}

// ---- lanprobe -----------------------------------------------------------------------------------

// The machine's own interface of a name that a case plays is renamed while the cases run.
bool rename_interface(const std::string &from, const std::string &to, bool up) {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", from.c_str());
    bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    // Copied out now because ifr_flags and ifr_newname share one union in ifreq: writing the new
    // name below overwrites the flags.
    const short flags = ifr.ifr_flags;
    // The interface is taken down first, since a kernel may refuse to rename one that is up.
    ifr.ifr_flags = static_cast<short>(flags & ~IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    snprintf(ifr.ifr_newname, sizeof ifr.ifr_newname, "%s", to.c_str());
    ok = ok && ioctl(s, SIOCSIFNAME, &ifr) == 0;
    // From here the interface answers only to its new name, so the request has to carry that one.
    // main passes false when it sets eth0 aside, which leaves it down, and true when it gives the
    // name back.
    if (ok && up) {
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", to.c_str());
        ifr.ifr_flags = static_cast<short>(flags | IFF_UP);
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (s >= 0)
        close(s);
    return ok;
}

void lanprobe_run(Tally &t, const std::string &table, const lanprobe_cases::Run &c) {
    // Such a run touches neither the driver nor the program; lanprobe_tables does not load the
    // module for it either.
    if (lanprobe_cases::preload_only(c)) {
        ++t.preload_only;
        return;
    }
    std::vector<std::string> diffs;
    // A lone newline stands for no rule, and it is written even then, so that the rule of an
    // earlier run in the same sequence does not stay in force.
    if (!write_file("/proc/ethsim/fail", c.fail.empty() ? "\n" : c.fail))
        diffs.push_back("/proc/ethsim/fail refused " + c.fail);
    // An empty state means leave it as it is: in a sequence the run then continues from what the
    // runs before it left in the driver.
    if (!c.state.empty() && !write_file("/proc/ethsim/state", c.state))
        diffs.push_back("/proc/ethsim/state refused " + c.state);
    // Cleared after the controls are set and just before the run, so that the trace read
    // afterwards holds this run's requests only.
    write_file("/proc/ethsim/trace", "\n");
    const Outcome r = run(kLanprobe, c.args, kWork);
    const Lines trace = lines_of(read_file("/proc/ethsim/trace"));
    differ(diffs, "standard error", r.err, c.err);
    // Whatever lanprobe says is expected on standard error; a case has no field for standard
    // output, which must be empty.
    differ(diffs, "standard output", r.out, "");
    differ(diffs, "exit status", r.status, c.status);
    const Lines want = kept(c.trace, lanprobe_cases::driver_line);
    // trace_lines is 0 when c.trace lists the run in full. Otherwise c.trace is only the beginning
    // and trace_lines the total, from which the lines the driver does not show are taken off: with
    // 100 in total and 5 listed, 4 of them driver lines, 100 - (5 - 4) = 99 requests are expected.
    if (c.trace_lines == 0) {
        differ(diffs, "driver requests", trace, want);
    } else {
        // The requests only the preloaded double sees come first (the interface's index).
        differ(diffs, "number of driver requests", static_cast<int>(trace.size()),
               static_cast<int>(c.trace_lines - (c.trace.size() - want.size())));
        // The smaller of the two sizes keeps the range inside a trace that came out shorter than
        // the expected beginning; the comparison then fails instead of reading past the end.
        differ(diffs, "first driver requests", Lines(trace.begin(), trace.begin() + static_cast<long>(
                                                                      std::min(want.size(), trace.size()))),
               want);
    }
    t.check(table + ": lanprobe" + joined(c.args) + (c.fail.empty() ? "" : " with " + c.fail) +
                (c.state.empty() ? "" : " on " + c.state),
            diffs);
}

void lanprobe_tables(Tally &t) {
    for (const lanprobe_cases::Table &table : lanprobe_cases::kTables)
        for (const lanprobe_cases::Group &g : table.groups()) {
            // Stays true until the module has been loaded for this group. A group marked as a
            // sequence is loaded once and its runs share the driver's state; in the others each
            // run that is carried out gets a fresh load.
            bool fresh = true;
            for (const lanprobe_cases::Run &c : g.runs) {
                if ((fresh || !g.sequence) && !lanprobe_cases::preload_only(c)) {
                    if (!reload("ethsim", "ifaces=" + g.interfaces)) {
                        // The run counts as failed without being carried out. fresh is left as it
                        // is, so the next run of a sequence tries the load again.
                        t.check(std::string(table.name) + ": loading ethsim", {"cannot load"});
                        continue;
                    }
                    fresh = false;
                }
                lanprobe_run(t, table.name, c);
            }
        }
}

// ---- calflash -----------------------------------------------------------------------------------

void calflash_run(Tally &t, const std::string &table, const calflash_cases::Run &c) {
    std::vector<std::string> diffs;
    const std::string dir = std::string(kWork) + "/board";
    mkdir(dir.c_str(), 0755);
    for (const auto &[name, contents] : c.files)
        write_file(dir + "/" + name, contents, O_WRONLY | O_CREAT | O_TRUNC);
    // A fresh load comes first, so that nothing of the previous case remains; then the record and
    // the failure rule of this case are put in. The program is not run when one of these steps is
    // refused, since its result would say nothing.
    if (!reload("vornboard", "") || !write_file("/proc/vornboard/store", c.stored_before) ||
        !write_file("/sys/module/vornboard/parameters/fail", c.fail.empty() ? "\n" : c.fail)) {
        t.check(table + ": preparing vornboard", {"refused"});
        return;
    }
    // Storing the record above goes through the driver as well, so the trace is cleared after it
    // and before the program starts.
    write_file("/proc/vornboard/trace", "\n");
    // Only now, with the preparation done, is the device taken away, so that the program meets a
    // system without it.
    if (c.absent)
        unload("vornboard");
    const Outcome r = run(kCalflash, c.args, dir);
    // The new load has lost the record, so it is stored once more; the comparison with
    // stored_after below then works for these cases too. The trace read next belongs to the new
    // load and not to the run, which is why the comparison uses an empty list instead.
    if (c.absent && !(load("vornboard", "") && write_file("/proc/vornboard/store", c.stored_before)))
        diffs.push_back("vornboard: cannot load it again");
    const Lines trace = lines_of(read_file("/proc/vornboard/trace"));
    differ(diffs, "standard output", r.out, c.out);
    differ(diffs, "standard error", r.err, "");
    differ(diffs, "exit status", r.status, c.status);
    differ(diffs, "board requests", c.absent ? Lines{} : trace, kept(c.trace, calflash_cases::driver_line));
    // Compared as hex because a record is binary: zero bytes and unprintable ones would not show
    // in a printed difference.
    differ(diffs, "stored record", calflash_cases::hex(read_file("/proc/vornboard/store")),
           calflash_cases::hex(c.stored_after));
    // The next case uses the same folder and must not find this one's files.
    for (const auto &file : c.files)
        unlink((dir + "/" + file.first).c_str());
    t.check(table + ": calflash" + joined(c.args) + (c.fail.empty() ? "" : " failing " + c.fail) +
                (c.absent ? " without the device" : ""),
            diffs);
}

// One request as the tests' probe sends it (boardsim_probe.c): its line, "rc=RC OUTCOME[ data=HEX]".
std::string probe_request(const calflash_cases::Request &c) {
    static unsigned char buffer[4096];
    const int fd = open(BOARD_DEVICE_PATH, O_RDWR);
    if (fd < 0)
        return std::string("open: ") + strerror(errno);
    memset(buffer, 0xee, sizeof buffer);
    BoardRequest req = {buffer, 9, c.length, 7, 3, -1};
    BoardRequest *record = &req;
    if (c.kind == "null")
        req.data = nullptr;
    if (c.kind == "ro") {
        void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return "mmap failed";
        record = static_cast<BoardRequest *>(page);
        *record = req;
        mprotect(page, 4096, PROT_READ);
    }
    const unsigned long code = strtoul(c.code.c_str(), nullptr, 0);
    const int rc = ioctl(fd, code, c.kind == "noarg" ? nullptr : record);
    const int err = errno;
    close(fd);
    if (record != &req)
        munmap(record, 4096);
    std::string line = "rc=" + std::to_string(rc) + " ";
    if (rc >= 0)
        line += "ok";
    else
        line += err == ENOENT ? "ENOENT" : err == EINVAL ? "EINVAL" : err == EFAULT ? "EFAULT" : err == EIO ? "EIO"
                                                                                                  : strerror(err);
    if (rc == 0 && code == BOARD_REQ_READ_DATA)
        line += " data=" + calflash_cases::hex(std::string(reinterpret_cast<char *>(buffer),
                                                           static_cast<size_t>(c.length > 0 ? c.length : 0)));
    return line;
}

void calflash_tables(Tally &t) {
    for (const calflash_cases::Table &table : calflash_cases::kTables)
        for (const calflash_cases::Run &c : table.runs())
            calflash_run(t, table.name, c);
    for (const calflash_cases::RequestTable &table : calflash_cases::kRequestTables)
        for (const calflash_cases::Request &c : table.requests()) {
            std::vector<std::string> diffs;
            if (!reload("vornboard", "") || !write_file("/proc/vornboard/store", c.stored_before) ||
                !write_file("/sys/module/vornboard/parameters/fail", c.fail.empty() ? "\n" : c.fail)) {
                t.check(std::string(table.name) + ": preparing vornboard", {"refused"});
                continue;
            }
            write_file("/proc/vornboard/trace", "\n");
            // probe_request opens and closes the device itself, so when the trace is read on the
            // next line the close is already in it, and one request makes exactly three lines.
            differ(diffs, "the probe's line", probe_request(c), c.out);
            differ(diffs, "board requests", lines_of(read_file("/proc/vornboard/trace")),
                   Lines{calflash_cases::kOpen, c.line, calflash_cases::kClose});
            differ(diffs, "stored record", calflash_cases::hex(read_file("/proc/vornboard/store")),
                   calflash_cases::hex(c.stored_after));
            t.check(std::string(table.name) + ": request " + c.code + " " + std::to_string(c.length) + " " + c.kind +
                        (c.fail.empty() ? "" : " failing " + c.fail),
                    diffs);
        }
}

// The requests lanprobe never makes (lanprobe_cases.h), each case on a freshly loaded driver.
void ethsim_requests(Tally &t) {
    for (const lanprobe_cases::RequestCase &c : lanprobe_cases::requests_lanprobe_never_makes()) {
        std::vector<std::string> diffs;
        if (!reload("ethsim", "ifaces=eth1:4:0x10,qelsw:4:0x10")) {
            t.check("requests: loading ethsim", {"cannot load"});
            continue;
        }
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        Lines want;
        for (const lanprobe_cases::Request &r : c.requests) {
            differ(diffs, ("the probe's line for " + r.args).c_str(), ethsim_probe::request(s, r.args), r.out);
            want.push_back(r.line);
        }
        close(s);
        differ(diffs, "driver requests", lines_of(read_file("/proc/ethsim/trace")), want);
        t.check("requests lanprobe never makes: " + c.name, diffs);
    }
}

// ---- module parameters ---------------------------------------------------------------------------

// A parameter's value as the kernel's parser takes it: quoted, so blanks stay in it.
std::string param(const char *name, const std::string &value) { return std::string(name) + "=\"" + value + "\""; }

void parameter_cases(Tally &t) {
    // The interfaces and failure rules the preloaded double refuses: the module does not load.
    {
        std::vector<std::string> diffs;
        unload("ethsim");
        for (const lanprobe_cases::BadSetting &b : lanprobe_cases::bad_settings()) {
            const char *name = b.name == "ETHSIM_IFACES" ? "ifaces" : "fail";
            const int err = try_load("ethsim", param(name, b.value));
            if (err == 0)
                unload("ethsim");
            differ(diffs, (std::string(name) + "=" + b.value.substr(0, 60)).c_str(), err ? strerror(err) : "loaded",
                   strerror(b.module_errno));
        }
        differ(diffs, "still unloaded", loaded("ethsim") ? 1 : 0, 0);
        differ(diffs, "loads with good values", load("ethsim", "ifaces=eth1:4:0x10 fail=SIOCGMIIREG@3#2:EIO") ? 1 : 0, 1);
        t.check("ethsim refuses the bad values of its parameters", diffs);
    }

    // The failure codes the preloaded double refuses: at load and on a write of the parameter,
    // which then keeps its codes.
    {
        std::vector<std::string> diffs;
        unload("vornboard");
        for (const calflash_cases::BadFailCodes &b : calflash_cases::bad_fail_codes()) {
            const int err = try_load("vornboard", param("fail", b.value));
            if (err == 0)
                unload("vornboard");
            differ(diffs, ("fail=" + b.value.substr(0, 60)).c_str(), err ? strerror(err) : "loaded", strerror(EINVAL));
        }
        load("vornboard", "fail=0xc0184201");
        for (const calflash_cases::BadFailCodes &b : calflash_cases::bad_fail_codes())
            differ(diffs, ("write of fail " + b.value.substr(0, 60)).c_str(),
                   write_file("/sys/module/vornboard/parameters/fail", b.value) ? 1 : 0, 0);
        differ(diffs, "fail after the refused writes", read_file("/sys/module/vornboard/parameters/fail"),
               "0xc0184201\n");
        t.check("vornboard refuses the bad values of its failure codes", diffs);
    }

    // The node's mode: permission bits only, 0 to 0777. A file type or set-id bits are refused
    // with EINVAL, and the node stays a character device of the mode it had.
    {
        std::vector<std::string> diffs;
        const std::string overlong(2000, '7');
        for (const std::string &mode : {std::string("0100644"), std::string("04600"), std::string("01000"),
                                        std::string("02600"), std::string("01777"), std::string("0x200"),
                                        std::string("512"), std::string("65536"), std::string("-1"),
                                        std::string("rw-------"), std::string("0644x"), std::string(""), overlong}) {
            unload("vornboard");
            differ(diffs, ("mode=" + mode.substr(0, 20)).c_str(),
                   strerror(try_load("vornboard", param("mode", mode))), strerror(EINVAL));
            differ(diffs, ("node after mode=" + mode.substr(0, 20)).c_str(), access("/dev/vornboard", F_OK), -1);
        }
        // 0 is the misc device's default, the administrator's 0600.
        for (const auto &[mode, bits] : {std::pair<const char *, int>{"0", 0600}, {"0777", 0777}, {"0x1ff", 0777},
                                         {"0640", 0640}}) {
            unload("vornboard");
            load("vornboard", std::string("mode=") + mode);
            struct stat st {};
            const bool node = stat("/dev/vornboard", &st) == 0;
            differ(diffs, (std::string("character device with mode=") + mode).c_str(),
                   node && S_ISCHR(st.st_mode) ? 1 : 0, 1);
            differ(diffs, (std::string("node mode with mode=") + mode).c_str(),
                   node ? static_cast<int>(st.st_mode & 07777) : -1, bits);
        }
        reload("vornboard", "");
        const Outcome r = run(kCalflash, {"Read"}, kWork);
        differ(diffs, "calflash Read after the refused modes", r.status, 0);
        t.check("vornboard's node mode is permission bits only", diffs);
    }
}

// ---- what only a kernel shows -------------------------------------------------------------------

void kernel_cases(Tally &t) {
    using namespace lanprobe_cases;
    reload("ethsim", "ifaces=eth1:4:0x10,qelsw:4:0x10");

    // A record pointer into the kernel's own memory: the driver's copy refuses it.
    {
        std::vector<std::string> diffs;
        write_file("/proc/ethsim/trace", "\n");
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq ifr{};
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "qelsw");
        ifr.ifr_data = reinterpret_cast<char *>(0x80001000ul);
        const int rc = ioctl(s, SIOCDRVCTLOP, &ifr);
        const int err = errno;
        differ(diffs, "result", rc, -1);
        differ(diffs, "errno", rc ? err : 0, EFAULT);
        // The port count into the same place: answered, then refused on the way out.
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth1");
        const int rc2 = ioctl(s, SIOCGQUERYNUMPORTS, &ifr);
        differ(diffs, "port count result", rc2, -1);
        differ(diffs, "port count errno", rc2 ? errno : 0, EFAULT);
        // A private request the driver does not know.
        const int rc3 = ioctl(s, SIOCDEVPRIVATE + 9, &ifr);
        differ(diffs, "unknown request errno", rc3 ? errno : 0, EOPNOTSUPP);
        close(s);
        differ(diffs, "driver requests", lines_of(read_file("/proc/ethsim/trace")),
               Lines{"SIOCDRVCTLOP qelsw -> EFAULT", "SIOCGQUERYNUMPORTS eth1 -> EFAULT"});
        t.check("a record pointer the kernel refuses", diffs);
    }

    // A flood of requests: the trace keeps what fits and counts the rest; every request is
    // answered all the same.
    {
        std::vector<std::string> diffs;
        write_file("/proc/ethsim/trace", "\n");
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        constexpr int kFlood = 4000;
        int answered = 0;
        for (int i = 0; i < kFlood; ++i) {
            int32_t count = 0;
            ifreq ifr{};
            snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "eth1");
            ifr.ifr_data = reinterpret_cast<char *>(&count);
            answered += ioctl(s, SIOCGQUERYNUMPORTS, &ifr) == 0 && count == 4;
        }
        close(s);
        differ(diffs, "requests answered", answered, kFlood);
        const Lines trace = lines_of(read_file("/proc/ethsim/trace"));
        unsigned long dropped = 0;
        const bool noted = !trace.empty() && sscanf(trace.back().c_str(), "trace full: %lu lines dropped", &dropped) == 1;
        differ(diffs, "last line says the trace is full", noted ? 1 : 0, 1);
        differ(diffs, "lines kept and dropped", static_cast<int>(trace.size() - 1 + dropped), kFlood);
        differ(diffs, "first line", trace.empty() ? "" : trace.front(), ports("eth1", 4));
        write_file("/proc/ethsim/trace", "\n");
        differ(diffs, "trace after clearing", read_file("/proc/ethsim/trace"), "");
        t.check("a flood of requests against a bounded trace", diffs);
    }

    // A state write with a bad line, or too long, changes nothing.
    {
        std::vector<std::string> diffs;
        const std::string before = read_file("/proc/ethsim/state");
        differ(diffs, "bad line refused", write_file("/proc/ethsim/state", "phy 0x0010 0=0x1234\nphy 0x10 link sideways\n") ? 1 : 0, 0);
        differ(diffs, "too long refused", write_file("/proc/ethsim/state", std::string(9000, '#')) ? 1 : 0, 0);
        differ(diffs, "bad rule refused", write_file("/proc/ethsim/fail", "SIOCGMIIREG:EWHAT") ? 1 : 0, 0);
        differ(diffs, "state", read_file("/proc/ethsim/state"), before);
        const Outcome r = run(kLanprobe, {"eth1", "reg", "0", "port", "0"}, kWork);
        differ(diffs, "control register", r.err, "mii register 0 is 0x3100\n");
        t.check("a bad write to the driver's controls changes nothing", diffs);
    }

    // The operator, without privileges: the kernel refuses the MII requests before the driver
    // sees them, and the driver refuses what changes it; queries are answered.
    {
        std::vector<std::string> diffs;
        write_file("/proc/ethsim/trace", "\n");
        Outcome r = run(kLanprobe, {"eth1", "reg", "1", "port", "2"}, kWork, kOperator);
        differ(diffs, "reg: standard error", r.err, mii_failed("SIOCGMIIPHY", "eth1", EPERM));
        differ(diffs, "reg: exit status", r.status, 255);
        r = run(kLanprobe, {"eth1", "vport", "query"}, kWork, kOperator);
        differ(diffs, "vport query: standard error", r.err, "0\n");
        // Every request that changes the driver is refused, the driver control record's reads
        // too (they are the same request), and nothing of the driver's state changes.
        const std::vector<std::string> refused[] = {
            {"eth1", "vport", "enable"}, {"eth1", "vport", "disable"}, {"tx_iudma", "2"}, {"rx_iudma"}, {"eth1", "stats"}};
        for (const std::vector<std::string> &args : refused) {
            std::string command;
            for (const std::string &word : args)
                command += (command.empty() ? "" : " ") + word;
            r = run(kLanprobe, args, kWork, kOperator);
            differ(diffs, (command + ": standard error").c_str(), r.err, "command return error!\n");
            differ(diffs, (command + ": exit status").c_str(), r.status, 255);
        }
        differ(diffs, "driver requests", lines_of(read_file("/proc/ethsim/trace")),
               Lines{ports("eth1", 4), "SIOCVPORTQUERY eth1 val=0 -> 0", "SIOCVPORTENABLE eth1 -> EPERM",
                     "SIOCVPORTDISABLE eth1 -> EPERM", "SIOCDRVCTLOP qelsw op=1 value=2 -> EPERM",
                     "SIOCDRVCTLOP qelsw op=2 value=0 -> EPERM", "SIOCDRVCTLOP eth1 op=4 value=0 -> EPERM"});
        t.check("the operator without privileges on the switch", diffs);
    }

    // The store takes at most the board's 2048 bytes: a longer write is refused (EFBIG) and
    // changes nothing.
    {
        std::vector<std::string> diffs;
        reload("vornboard", "");
        const std::string full(2048, '\x5a');
        differ(diffs, "2048 bytes taken", write_file("/proc/vornboard/store", full) ? 1 : 0, 1);
        const int fd = open("/proc/vornboard/store", O_WRONLY | O_CLOEXEC);
        const std::string more(2049, '\x33');
        const ssize_t n = write(fd, more.data(), more.size());
        differ(diffs, "2049 bytes", n < 0 ? strerror(errno) : std::to_string(n), strerror(EFBIG));
        close(fd);
        differ(diffs, "stored record", calflash_cases::hex(read_file("/proc/vornboard/store")), calflash_cases::hex(full));
        t.check("the board's store takes at most 2048 bytes", diffs);
    }

    // The board's node is the administrator's: the operator may not open it.
    {
        std::vector<std::string> diffs;
        reload("vornboard", "");
        struct stat st {};
        const bool node = stat("/dev/vornboard", &st) == 0;
        differ(diffs, "node", node ? 1 : 0, 1);
        differ(diffs, "node mode", node ? static_cast<int>(st.st_mode & 07777) : -1, 0600);
        differ(diffs, "node owner", node ? static_cast<int>(st.st_uid) : -1, 0);
        differ(diffs, "character device", node && S_ISCHR(st.st_mode) ? 1 : 0, 1);
        write_file("/proc/vornboard/trace", "\n");
        const Outcome r = run(kCalflash, {"Clean"}, kWork, kOperator);
        differ(diffs, "standard output", r.out, "Unable to open device /dev/vornboard\n");
        differ(diffs, "exit status", r.status, 1);
        differ(diffs, "board requests", lines_of(read_file("/proc/vornboard/trace")), Lines{});
        t.check("a device node the operator may not open", diffs);
    }

    // Unloaded while no program has it open: the node goes, calflash says so, and a new load
    // starts with nothing stored. While a program has it open, it cannot be unloaded.
    {
        std::vector<std::string> diffs;
        const int fd = open("/dev/vornboard", O_RDWR | O_CLOEXEC);
        differ(diffs, "unload while open", unload("vornboard") ? 1 : 0, 0);
        if (fd >= 0)
            close(fd);
        differ(diffs, "unload", unload("vornboard") ? 1 : 0, 1);
        differ(diffs, "node after unload", access("/dev/vornboard", F_OK) == 0 ? 1 : 0, 0);
        Outcome r = run(kCalflash, {"Clean"}, kWork);
        differ(diffs, "standard output", r.out, "Unable to open device /dev/vornboard\n");
        differ(diffs, "exit status", r.status, 1);
        differ(diffs, "load again", load("vornboard", "") ? 1 : 0, 1);
        r = run(kCalflash, {"Read"}, kWork);
        differ(diffs, "read after load: exit status", r.status, 0);
        differ(diffs, "read after load", r.out,
               "boardIoctl@71\nTumo Data:\n" + calflash_cases::dump(std::string(1024, '\0')));
        differ(diffs, "stored after load", read_file("/proc/vornboard/store"), "");
        t.check("the module unloaded while no program has it open", diffs);
    }
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> parts(argv + 1, argv + argc);
    if (parts.empty())
        parts = {"all"};
    const auto wanted = [&](const char *name) {
        for (const std::string &p : parts)
            if (p == name || p == "all")
                return true;
        return false;
    };
    mkdir(kWork, 0755);
    // The work folder is open to the operator's runs.
    chmod(kWork, 01777);

    // The machine's own eth0 stands aside while the cases play theirs.
    bool parked = false;
    unload("ethsim");
    if (access("/sys/class/net/eth0", F_OK) == 0 && wanted("lanprobe"))
        parked = rename_interface("eth0", "realeth0", false);

    Tally lanprobe{"lanprobe"}, calflash{"calflash"}, kernel{"kernel only"};
    if (wanted("lanprobe"))
        lanprobe_tables(lanprobe);
    if (wanted("calflash"))
        calflash_tables(calflash);
    if (wanted("kernel")) {
        ethsim_requests(kernel);
        parameter_cases(kernel);
        kernel_cases(kernel);
    }

    reload("ethsim", "");
    reload("vornboard", "");
    if (parked && !rename_interface("realeth0", "eth0", true))
        printf("kmod_cases: cannot give eth0 its name back\n");

    bool ok = true;
    for (const Tally *t : {&lanprobe, &calflash, &kernel})
        if (t->passed + t->failed + t->preload_only) {
            t->report();
            ok = ok && t->failed == 0;
        }
    printf("kmod_cases: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
