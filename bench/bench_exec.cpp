// bench_exec [-e VAR=VALUE]... REPS COMMAND [ARG...]
// Runs COMMAND (a path, with the arguments; the environment is passed on, with the -e settings
// added for COMMAND alone) REPS times, one after another, with its standard streams on /dev/null, after two runs that are not counted, and
// prints the wall time of one run:
//   median_us=M min_us=N runs=REPS
// Every run must end with status 0; the first that does not stops the benchmark with status 1.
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
constexpr int kMaxReps = 100000;

// One run; its wall time in microseconds, or a negative number when it failed.
constexpr int kMaxSettings = 16;
char *settings[kMaxSettings];
int settingCount = 0;

double run_once(char **argv, int devnull) {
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
        for (int i = 0; i < settingCount; ++i)
            putenv(settings[i]);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int64_t t1 = bench::now_ns();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_exec: %s ended with %s %d\n", argv[0], WIFEXITED(status) ? "status" : "signal",
                     WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        return -1;
    }
    return double(t1 - t0) / 1000.0;
}

}  // namespace

int main(int argc, char **argv) {
    int at = 1;
    while (at + 1 < argc && std::strcmp(argv[at], "-e") == 0 && std::strchr(argv[at + 1], '=') &&
           settingCount < kMaxSettings) {
        settings[settingCount++] = argv[at + 1];
        at += 2;
    }
    const int reps = argc >= at + 2 ? std::atoi(argv[at]) : 0;
    if (reps < 1 || reps > kMaxReps) {
        std::fprintf(stderr, "usage: bench_exec [-e VAR=VALUE]... REPS COMMAND [ARG...]  (REPS 1 to %d)\n", kMaxReps);
        return 2;
    }
    const int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) {
        std::fprintf(stderr, "bench_exec: /dev/null: %s\n", std::strerror(errno));
        return 1;
    }
    static double samples[kMaxReps];
    for (int i = 0; i < kWarmup + reps; ++i) {
        const double us = run_once(argv + at + 1, devnull);
        if (us < 0)
            return 1;
        if (i >= kWarmup)
            samples[i - kWarmup] = us;
    }
    const double med = bench::median(samples, reps);
    std::printf("median_us=%.1f min_us=%.1f runs=%d\n", med, samples[0], reps);
    return 0;
}
