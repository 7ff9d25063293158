// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbus monitor, listen and wait: watching the bus, as a monitor of every routed message, as an
// entity of its own, or until entities have joined.
#include <cstring>
#include <poll.h>

#include "zav_util.h"
#include "zavbus_tool.h"

namespace zavtool {

namespace {

Frame in;

// What monitor and listen print: those of the messages that pass the filters (listen: src holds
// the one entity it joins as), COUNT of them at most (0: every one), in the style asked for.
struct Watch {
    Values src, dst, type;
    uint32_t count = 0;
    Style style = Style::Plain;
};

// The options of monitor: [-s SRC]... [-d DST]... [-t TYPE]... [-n COUNT] [--json]; of listen
// (asEntity): -s EID, once, [-n COUNT] [--json]. False, with the refusal, on a bad option.
bool parse_watch(const char *cmd, bool asEntity, int argc, char **argv, Watch &w) {
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, asEntity ? ":s:n:" : ":s:d:t:n:", kJsonOption, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 's':
            // The entity to join as is the last -s given; it must be one.
            if (asEntity)
                w.src.n = 0;
            ok = add_values(w.src, kEntityWords, optarg, "-s");
            if (ok && asEntity && w.src.n != 1) {
                std::fprintf(stderr, "zavbus %s: -s takes one entity\n", cmd);
                ok = false;
            }
            break;
        case 'd': ok = add_values(w.dst, kEntityWords, optarg, "-d"); break;
        case 't': ok = add_values(w.type, kTypeWords, optarg, "-t"); break;
        case 'n': ok = take_count(cmd, w.count); break;
        case 'j': w.style = Style::Json; break;
        default: refuse_option(cmd, opt, argv); return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

// The entities of the daemon's list in in, or false when the answer was no list.
bool all_listed(const Values &want, bool *listed) {
    const Wire w = in.wire();
    if (w.type != zavbus::kList || w.len != w.word * sizeof(zavbus::ListEntry))
        return false;
    for (size_t i = 0; i < want.n; ++i)
        listed[i] = false;
    for (uint32_t i = 0; i < w.word; ++i) {
        zavbus::ListEntry e;
        std::memcpy(&e, in.data() + i * sizeof e, sizeof e);
        for (size_t k = 0; k < want.n; ++k)
            listed[k] = listed[k] || want.v[k] == e.eid;
    }
    return true;
}

// Asks the daemon for its list until every entity of want is on it (true) or the deadline has
// passed (false); listed tells which were on the last list, reached whether a daemon ever answered.
// Asks every 50 ms on one connection (a list request keeps it open for 2 more seconds); a daemon
// that is not there yet, or went, is connected to again.
bool wait_listed(const Values &want, int64_t deadline, bool *listed, bool &reached) {
    constexpr int kPollMs = 50;
    UniqueFd fd;
    for (;;) {
        bool asked;
        if (fd)
            asked = zavbus::send_control(fd.get(), zavbus::kList, 0, zavbus::kBusEid, 0) >= 0;
        else
            asked = ask_bus_quietly(fd, zavbus::kList, bound_left(deadline)) == ZAVRET_SUCCESS;
        if (!asked)
            fd.reset();
        if (fd) {
            reached = true;
            if (next_frame(fd, in, zavbus::ms_left(deadline)) == 0 || !all_listed(want, listed)) {
                fd.reset();
            } else {
                size_t missing = 0;
                for (size_t k = 0; k < want.n; ++k)
                    missing += listed[k] ? 0 : 1;
                if (missing == 0)
                    return true;
            }
        }
        const int left = zavbus::ms_left(deadline);
        if (left == 0)
            return false;
        poll(nullptr, 0, left < kPollMs ? left : kPollMs);
    }
}

constexpr option kWaitOptions[] = {{"timeout", required_argument, nullptr, 'T'}, {nullptr, 0, nullptr, 0}};

}  // namespace

int cmd_monitor(int argc, char **argv) {
    Watch f;
    if (!parse_watch("monitor", false, argc, argv, f) || !no_argument_left("monitor", argc, argv))
        return 2;
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kMonitor))
        return 1;
    const size_t size = next_frame(fd, in, zavbus::kReplyTimeoutMs);
    const Wire a = in.wire();
    if (size == 0 || a.type != zavbus::kAck || a.word != ZAVRET_SUCCESS) {
        report_no_answer("monitor", size, a);
        return 1;
    }
    std::fprintf(stderr, "zavbus: monitoring the bus in %s\n", zavbus::run_dir());
    uint32_t shown = 0;
    while (next_frame(fd, in, -1) != 0) {
        const Stamp at = stamp_now();
        const Wire w = in.wire();
        // Several values of one option are alternatives; the options together must all hold.
        if ((f.src.n && !f.src.has(w.src)) || (f.dst.n && !f.dst.has(w.dst)) || (f.type.n && !f.type.has(w.type)))
            continue;
        print_message(w, in.data(), f.style, &at);
        std::fflush(stdout);
        if (f.count != 0 && ++shown == f.count)
            return 0;
    }
    report_gone();
    return 1;
}

int cmd_listen(int argc, char **argv) {
    Watch f;
    if (!parse_watch("listen", true, argc, argv, f))
        return 2;
    if (f.src.n != 1) {
        std::fprintf(stderr, "zavbus listen: -s is needed\n");
        usage_line(stderr, "listen");
        return 2;
    }
    if (!no_argument_left("listen", argc, argv))
        return 2;
    const uint32_t eid = f.src.v[0];
    void *handle = nullptr;
    ZavRet ret = zavMsg_init(static_cast<ZavEntityId>(eid), &handle);
    if (ret != ZAVRET_SUCCESS) {
        report_join_failure(ret, eid, zavbus::kReplyTimeoutMs);
        return 1;
    }
    std::fprintf(stderr, "zavbus: listening as %s on the bus in %s\n", entity_label(eid, true).text,
                 zavbus::run_dir());
    for (uint32_t got = 0; f.count == 0 || got < f.count; ++got) {
        ZavMsgHeader *msg = nullptr;
        ret = zavMsg_receive(handle, &msg);
        if (ret != ZAVRET_SUCCESS)
            break;
        const Stamp at = stamp_now();
        const auto *frame = static_cast<const unsigned char *>(static_cast<const void *>(msg));
        print_message(zavbus::wire_of(frame), frame + zavbus::kHeaderSize, f.style, &at);
        std::fflush(stdout);
        zavMem_free(msg);
    }
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Listen, ret, zavbus::kReplyTimeoutMs, "listening as %s ended",
                       entity_label(eid, true).text);
        return 1;
    }
    return 0;
}

int cmd_wait(int argc, char **argv) {
    // Long enough for a daemon that a start-up script has only just started, under an emulator too.
    int timeoutMs = 30000;
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "+:T:", kWaitOptions, nullptr)) != -1) {
        if (opt != 'T')
            return refuse_option("wait", opt, argv);
        if (!take_timeout("wait", timeoutMs))
            return 2;
    }
    Values want;
    for (int i = optind; i < argc; ++i)
        if (!add_values(want, kEntityWords, argv[i], ""))
            return 2;
    if (want.n == 0) {
        std::fprintf(stderr, "zavbus wait: name at least one entity\n");
        usage_line(stderr, "wait");
        return 2;
    }
    const int64_t deadline = zavbus::now_ms() + timeoutMs;
    bool listed[Values::kMax] = {};
    bool reached = false;
    if (wait_listed(want, deadline, listed, reached))
        return 0;
    std::fprintf(stderr, "zavbus: not on the bus in %s within %s:", zavbus::run_dir(), seconds_text(timeoutMs).text);
    const char *sep = " ";
    for (size_t k = 0; k < want.n; ++k)
        if (!listed[k]) {
            std::fprintf(stderr, "%s%s", sep, entity_label(want.v[k], true).text);
            sep = ", ";
        }
    std::fprintf(stderr, "%s\n", reached ? "" : " (no bus daemon listened there)");
    return 1;
}

}  // namespace zavtool
