// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// radiowatch: the wireless event relay. Listens on the loopback UDP port of the wireless driver
// side and forwards every driver event datagram to the wireless manager daemon as one bus event
// message, "Assoc:" and the one-based interface number.
//
// It sets up its socket in the foreground, prints its ready line, detaches with daemon() and then
// serves for as long as the system runs. Every report is a line on standard output, which after
// detaching is whatever the start-up scripts gave it (a log file, a pipe): each report is flushed
// as soon as it is written, so nothing waits in the stdio buffer.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

#include "radiowatch_event.h"
#include "unique_fd.h"
#include "whole_lines.h"

extern "C" {
// The relay's UDP socket; -1 whenever none is open.
int sock = -1;
}

namespace {

constexpr uint16_t kEventPort = 40032;
constexpr size_t kRecvBufSize = 4096;

// 0 when the socket is bound and ready, negative otherwise (and then no socket is open).
int radiowatch_init() {
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kEventPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    // Owned here until it is bound; closed on every way out before that.
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!fd) {
        report("%s@%d Unable to create socket\n", __func__, __LINE__);
        return -1;
    }
    const int on = 1;
    int ret = setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (ret < 0) {
        report("%s@%d: Unable to setsockopt to loopback socket %d.\n", __func__, __LINE__, fd.get());
    } else {
        ret = bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr);
        if (ret < 0)
            report("%s@%d Unable to bind to loopback socket %d\n", __func__, __LINE__, fd.get());
    }
    if (ret < 0) {
        report("%s@%d: failure. Close socket\n", __func__, __LINE__);
        return ret;
    }
    report("%s@%d: opened loopback socket %d\n", __func__, __LINE__, fd.get());
    // From here sock holds the socket for the life of the process.
    sock = fd.release();
    return 0;
}

void radiowatch_close() {
    const UniqueFd closing(std::exchange(sock, -1));
}

[[noreturn]] void radiowatch_main_loop() {
    // Cleared once; a datagram is only ever judged on its own bytes, so nothing an earlier one
    // left behind is read again.
    unsigned char recvBuf[kRecvBufSize];
    sockaddr_in from;
    std::memset(recvBuf, 0, sizeof recvBuf);
    socklen_t fromLen = sizeof from;

    // Written and flushed before daemon() forks, so the ready line is out when the launching
    // process ends and the background process does not carry a copy of it in its buffer.
    report("radiowatch is ready for new msg...\n");
    if (daemon(1, 1) == -1) {
        const int err = errno;
        report("%s: daemon error\n", __func__);
        std::exit(err);
    }

    for (;;) {
        const ssize_t got = recvfrom(sock, recvBuf, sizeof recvBuf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        radiowatch_handle_datagram(recvBuf, got);
    }
}

}  // namespace

int main() {
    whole_lines();
    if (radiowatch_init() >= 0)
        radiowatch_main_loop();
    radiowatch_close();
    return -1;
}
