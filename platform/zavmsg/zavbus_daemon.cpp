// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The bus tool's talk to the daemon itself, without the library: a connection that has not
// joined, the requests to the bus and the frames that answer them.
#include <cerrno>
#include <poll.h>

#include "zavbus_tool.h"

namespace zavtool {

size_t next_frame(const UniqueFd &fd, Frame &in, int timeoutMs, bool *lost) {
    const int64_t deadline = zavbus::now_ms() + (timeoutMs < 0 ? 0 : timeoutMs);
    if (lost)
        *lost = false;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs < 0 ? -1 : zavbus::ms_left(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (lost)
                *lost = r < 0;
            return 0;
        }
        bool truncated = false;
        const ssize_t n = zavbus::recv_frame(fd.get(), in.bytes, sizeof in.bytes, truncated);
        if (n <= 0) {
            if (lost)
                *lost = true;
            return 0;
        }
        if (!truncated && size_t(n) >= zavbus::kHeaderSize && size_t(n) == zavbus::kHeaderSize + in.wire().len)
            return size_t(n);
    }
}

int bound_left(int64_t deadline) {
    const int left = zavbus::ms_left(deadline);
    return left > 0 ? left : 1;
}

ZavRet ask_bus_quietly(UniqueFd &fd, uint32_t type, int connectMs) {
    ZavRet ret = zavbus::bus_connect(fd, connectMs);
    if (ret == ZAVRET_SUCCESS && zavbus::send_control(fd.get(), type, 0, zavbus::kBusEid, 0) < 0)
        ret = ZAVRET_DISCONNECTED;
    return ret;
}

bool ask_bus(UniqueFd &fd, uint32_t type) {
    const ZavRet ret = ask_bus_quietly(fd, type);
    if (ret != ZAVRET_SUCCESS) {
        // Reaching the daemon for a list or a monitor is bounded by the library's time.
        report_failure(Op::Reach, ret, zavbus::kReplyTimeoutMs, "could not reach the bus daemon in %s",
                       zavbus::run_dir());
        return false;
    }
    return true;
}

void report_no_answer(const char *request, size_t size, const Wire &a) {
    if (size != 0 && a.type == zavbus::kAck)
        report_failure(Op::Reach, static_cast<ZavRet>(a.word), zavbus::kReplyTimeoutMs,
                       "the bus daemon in %s refused the %s", zavbus::run_dir(), request);
    else
        std::fprintf(stderr, "zavbus: the bus daemon in %s gave no %s within %s\n", zavbus::run_dir(), request,
                     seconds_text(zavbus::kReplyTimeoutMs).text);
}

}  // namespace zavtool
