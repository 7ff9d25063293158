// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Preloaded into a daemon that has no way to end that a test can use (radiokeep, radiowatch), so
 * that the test can stop it and still have its leaks checked. SIGTERM then ends it with status 0
 * after the leak check of the sanitizer it was built with, where there is one; when that check
 * finds a leak, its report goes to standard error and the status is 23. Without a sanitizer
 * SIGTERM just ends it with status 0.
 *
 * The signal is taken by a thread of the library's own, with sigwait, never by a handler: the
 * check then runs beside the program and waits for whatever allocation the program is in, where
 * a handler could interrupt one. A program that forks (daemon()) has the thread again in the
 * child. The program must not handle SIGTERM itself: it is blocked in every thread. */
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <unistd.h>

extern int __lsan_do_recoverable_leak_check(void) __attribute__((weak));

static sigset_t stop_set;
static pthread_t waiter;
static int waiting;

static void *wait_for_stop(void *unused) {
    (void)unused;
    int sig = 0;
    while (sigwait(&stop_set, &sig) != 0)
        ;
    const int leaked = __lsan_do_recoverable_leak_check ? __lsan_do_recoverable_leak_check() : 0;
    _exit(leaked ? 23 : 0);
}

static void start_waiter(void) { waiting = pthread_create(&waiter, NULL, wait_for_stop, NULL) == 0; }

/* The thread is ended before a fork and started again on both sides: a thread that is gone in
 * the child would otherwise still be on the sanitizer's list of threads there. SIGTERM stays
 * blocked meanwhile, so one that comes is taken by the next thread. */
static void end_waiter(void) {
    if (waiting && pthread_cancel(waiter) == 0)
        pthread_join(waiter, NULL);
    waiting = 0;
}

__attribute__((constructor)) static void leakcheck_init(void) {
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_set, NULL);
    pthread_atfork(end_waiter, start_waiter, start_waiter);
    start_waiter();
}
