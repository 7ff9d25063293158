// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// bench_exec ROUNDS CASE [-- CASE]...
//   CASE: [-e VAR=VALUE]... COMMAND [ARG...]
// Runs every CASE (a path, with its arguments; the environment is passed on, with the case's -e
// settings added for it alone) once per round, the cases in turn, ROUNDS rounds after two that are
// not counted, with the standard streams on /dev/null, and prints the wall time of one run of
// each, in the given order:
//   case=I median_us=M min_us=A max_us=B net_median_us=N net_min_us=C net_max_us=D runs=ROUNDS
// The net figures are each run less the run of case 1 in the same round: with a first case that
// does nothing, what the program costs beyond starting a process (and, for an emulated program,
// beyond starting the emulator). Every run must end with status 0; the first that does not stops
// the benchmark with status 1.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_clock.h"

namespace {

constexpr int kWarmup = 2;
constexpr int kMaxRounds = 10000;
constexpr int kMaxCases = 16;
constexpr int kMaxSettings = 8;

struct Case {
    char *settings[kMaxSettings];
    int settingCount;
    char **argv;  // NULL-terminated in place of the "--" that follows it
};

// One run; its wall time in microseconds, or a negative number when it failed.
double run_once(const Case &c, int devnull) {
    const int64_t t0 = bench::now_ns();
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "bench_exec: fork: %s\n", std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        for (int i = 0; i < c.settingCount; ++i)
            putenv(c.settings[i]);
        execv(c.argv[0], c.argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int64_t t1 = bench::now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_exec: %s ended with %s %d\n", c.argv[0], WIFEXITED(status) ? "status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return -1;
    }
    return double(t1 - t0) / 1000.0;
}

// Splits argv from at on "--" into cases; the count, or -1 when a case is malformed.
int parse_cases(int argc, char **argv, int at, Case *cases) {
    int count = 0;
    while (at < argc) {
        if (count == kMaxCases)
            return -1;
        Case &c = cases[count++];
        c.settingCount = 0;
        while (at + 1 < argc && std::strcmp(argv[at], "-e") == 0) {
            if (c.settingCount == kMaxSettings || !std::strchr(argv[at + 1], '='))
                return -1;
            c.settings[c.settingCount++] = argv[at + 1];
            at += 2;
        }
        if (at >= argc || std::strcmp(argv[at], "--") == 0)
            return -1;
        c.argv = argv + at;
        while (at < argc && std::strcmp(argv[at], "--") != 0)
            ++at;
        if (at < argc)
            argv[at++] = nullptr;
    }
    return count;
}

}  // namespace

int main(int argc, char **argv) {
    static Case cases[kMaxCases];
    const int rounds = argc >= 3 ? std::atoi(argv[1]) : 0;
    const int count = rounds >= 1 && rounds <= kMaxRounds ? parse_cases(argc, argv, 2, cases) : -1;
    if (count < 1) {
        std::fprintf(stderr,
                     "usage: bench_exec ROUNDS CASE [-- CASE]...  (ROUNDS 1 to %d, at most %d cases)\n"
                     "  CASE: [-e VAR=VALUE]... COMMAND [ARG...]\n",
                     kMaxRounds, kMaxCases);
        return 2;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) {
        std::fprintf(stderr, "bench_exec: /dev/null: %s\n", std::strerror(errno));
        return 1;
    }
    static double us[kMaxCases][kMaxRounds];
    static double net[kMaxCases][kMaxRounds];
    for (int r = -kWarmup; r < rounds; ++r) {
        for (int i = 0; i < count; ++i) {
            const double t = run_once(cases[i], devnull);
            if (t < 0)
                return 1;
            if (r >= 0)
                us[i][r] = t;
        }
        for (int i = 0; r >= 0 && i < count; ++i)
            net[i][r] = us[i][r] - us[0][r];
    }
    for (int i = 0; i < count; ++i) {
        const double med = bench::median(us[i], rounds);
        const double netMed = bench::median(net[i], rounds);
        std::printf("case=%d median_us=%.1f min_us=%.1f max_us=%.1f net_median_us=%.1f net_min_us=%.1f "
                    "net_max_us=%.1f runs=%d\n",
                    i + 1, med, us[i][0], us[i][rounds - 1], netMed, net[i][0], net[i][rounds - 1], rounds);
    }
    return 0;
}
