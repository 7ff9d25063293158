// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* probe MODE [ARG]: out ARG to stdout; err ARG to stderr; env NAME; cat; exit N; sleep; lo; */
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* Weak, so the program also links and starts without a definition; the address is then null, which
   mode "preloaded" tests before it calls. */
const char *probe_preloaded(void) __attribute__((weak));

int main(int argc, char **argv) {
    /* Without a mode the status is 2; an unknown mode prints nothing and ends with 0. */
    if (argc < 2)
        return 2;
    const char *mode = argv[1];
    const char *arg = argc > 2 ? argv[2] : "";
    if (!strcmp(mode, "out")) {
        fputs(arg, stdout);
    } else if (!strcmp(mode, "err")) {
        fputs(arg, stderr);
    } else if (!strcmp(mode, "env")) {
        const char *v = getenv(arg);
        printf("%s", v ? v : "(unset)");
    } else if (!strcmp(mode, "cat")) {
        int c;
        /* c is an int so that a byte 0xFF stays distinct from EOF. */
        while ((c = getchar()) != EOF)
            putchar(c);
    } else if (!strcmp(mode, "exit")) {
        return atoi(arg);
    } else if (!strcmp(mode, "sleep")) {
        sleep(60);
    } else if (!strcmp(mode, "preloaded")) {
        printf("%s", probe_preloaded ? probe_preloaded() : "none");
    } else if (!strcmp(mode, "netifs")) {
        /* Lists the interfaces this process sees. */
        struct if_nameindex *list = if_nameindex();
        /* The list ends with an entry of index 0; a failed call gives null and prints nothing. */
        for (struct if_nameindex *i = list; i && i->if_index; ++i)
            printf("%s\n", i->if_name);
        if_freenameindex(list);
    } else if (!strcmp(mode, "args")) {
        for (int i = 2; i < argc; ++i)
            printf("[%s]", argv[i]);
    }
    return 0;
}
