// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbus send and call: one message as a given entity; call waits for the reply and prints it.
#include <cerrno>
#include <cstring>

#include "zav_util.h"
#include "zavbus_tool.h"

namespace zavtool {

namespace {

// The message is built in out and the answers read into in; call's reply, which can come before
// its acknowledgement, is moved into out, which the sent message no longer needs.
Frame out;
Frame in;

struct Message {
    Wire w{};
    const char *text = nullptr;
    bool lengthGiven = false;
    // call's: how long it waits (-T), and how it prints the reply.
    int timeoutMs = zavbus::kReplyTimeoutMs;
    Style style = Style::Plain;
};

constexpr option kCallOptions[] = {
    {"timeout", required_argument, nullptr, 'T'},
    {"json", no_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kNoOptions[] = {{nullptr, 0, nullptr, 0}};

// -s, -d or -t (opt): a word of the family into value; false, with the refusal, for any other.
bool take_name(int opt, const Family &family, uint32_t &value) {
    if (parse_value(family, optarg, value))
        return true;
    const char name[] = {'-', char(opt), '\0'};
    refuse_word(name, optarg, int(std::strlen(optarg)), family.unknown, true);
    return false;
}

// -w or -n (opt): a number from min up to max into value.
bool take_number(const char *opt, uint32_t min, uint32_t max, const char *what, uint32_t &value) {
    if (parse_number(optarg, min, max, value))
        return true;
    refuse_word(opt, optarg, int(std::strlen(optarg)), what, false);
    return false;
}

bool take_flags(uint16_t &flags) {
    if (parse_flags(optarg, flags))
        return true;
    refuse_word("-f", optarg, int(std::strlen(optarg)), "not a 16-bit number or flag names joined by commas", true);
    return false;
}

// -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]; call also takes -T SECONDS, -v
// and --json. Builds the frame in out.
bool parse_message(const char *cmd, bool isCall, int argc, char **argv, Message &m) {
    bool haveSrc = false, haveDst = false, haveType = false;
    int opt;
    optind = 1;
    opterr = 0;
    const char *shorts = isCall ? ":s:d:t:f:w:n:T:v" : ":s:d:t:f:w:n:";
    while ((opt = getopt_long(argc, argv, shorts, isCall ? kCallOptions : kNoOptions, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 's': ok = haveSrc = take_name(opt, kEntityWords, m.w.src); break;
        case 'd': ok = haveDst = take_name(opt, kEntityWords, m.w.dst); break;
        case 't': ok = haveType = take_name(opt, kTypeWords, m.w.type); break;
        case 'f': ok = take_flags(m.w.flags); break;
        case 'w': ok = take_number("-w", 0, UINT32_MAX, "not a 32-bit number", m.w.word); break;
        case 'n':
            ok = m.lengthGiven = take_number("-n", 0, zavbus::kDataMax, "not a length from 0 to 65536", m.w.len);
            break;
        case 'T': ok = take_timeout(cmd, m.timeoutMs); break;
        case 'v': m.style = m.style == Style::Json ? Style::Json : Style::Verbose; break;
        case 'j': m.style = Style::Json; break;
        default:
            refuse_option(cmd, opt, argv);
            return false;
        }
        if (!ok)
            return false;
    }
    if (!haveSrc || !haveDst || !haveType || argc - optind > 1) {
        if (!haveSrc || !haveDst || !haveType)
            std::fprintf(stderr, "zavbus %s: -s, -d and -t are needed\n", cmd);
        else
            std::fprintf(stderr, "zavbus %s: one TEXT at most (quote a text with spaces)\n", cmd);
        usage_line(stderr, cmd);
        return false;
    }
    m.text = optind < argc ? argv[optind] : nullptr;
    const size_t textLen = m.text ? std::strlen(m.text) : 0;
    if (!m.lengthGiven)
        m.w.len = m.text ? uint32_t(textLen + 1) : 0;
    if (textLen > m.w.len || m.w.len > zavbus::kDataMax) {
        std::fprintf(stderr, "zavbus: the text of %zu bytes does not fit a dataLength of %u (at most %u)\n", textLen,
                     unsigned(m.w.len), unsigned(zavbus::kDataMax));
        return false;
    }
    std::memset(out.bytes, 0, zavbus::kHeaderSize + m.w.len);
    std::memcpy(out.bytes, &m.w, sizeof m.w);
    if (m.text)
        std::memcpy(out.bytes + zavbus::kHeaderSize, m.text, textLen);
    return true;
}

bool is_reply(const Wire &w, const Wire &request) {
    return w.src == request.dst && w.type == request.type && (w.flags & ZAV_MSG_FLAG_RESPONSE) != 0;
}

// A request on a connection of its own, so that the whole reply (not only its word) comes back and
// every wait is bounded by -T: join as src, send, take the acknowledgement and the reply. Other
// messages to src meanwhile are dropped; the entity exists for this one call. The reply ends in out.
ZavRet request(const Wire &req, int64_t deadline, Op &stage) {
    stage = Op::Join;
    UniqueFd fd;
    ZavRet ret = zavbus::bus_connect(fd, bound_left(deadline));
    if (ret != ZAVRET_SUCCESS)
        return ret;
    // A daemon that reads nothing holds a send no longer than what is left of the time either.
    if (!zavbus::set_send_timeout(fd.get(), bound_left(deadline)))
        return ZAVRET_INTERNAL_ERROR;
    if (zavbus::send_control(fd.get(), zavbus::kJoin, req.src, zavbus::kBusEid, 0) < 0)
        return ZAVRET_DISCONNECTED;
    bool sent = false, replied = false;
    for (;;) {
        bool lost = false;
        if (next_frame(fd, in, zavbus::ms_left(deadline), &lost) == 0)
            return lost ? ZAVRET_DISCONNECTED : ZAVRET_TIMED_OUT;
        const Wire w = in.wire();
        if (w.src == zavbus::kBusEid) {
            if (w.type != zavbus::kAck)
                continue;
            if (w.word != ZAVRET_SUCCESS)
                return static_cast<ZavRet>(w.word);
            if (sent)
                break;
            stage = Op::Call;
            if (zavbus::send_frame(fd.get(), out.bytes, zavbus::kHeaderSize + req.len) < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? ZAVRET_TIMED_OUT : ZAVRET_DISCONNECTED;
            sent = true;
        } else if (sent && is_reply(w, req)) {
            // The daemon's own reply can come ahead of its acknowledgement.
            std::memcpy(out.bytes, in.bytes, zavbus::kHeaderSize + w.len);
            replied = true;
        }
    }
    while (!replied) {
        bool lost = false;
        if (next_frame(fd, in, zavbus::ms_left(deadline), &lost) == 0)
            return lost ? ZAVRET_DISCONNECTED : ZAVRET_TIMED_OUT;
        const Wire w = in.wire();
        if (w.src != zavbus::kBusEid && is_reply(w, req)) {
            std::memcpy(out.bytes, in.bytes, zavbus::kHeaderSize + w.len);
            replied = true;
        }
    }
    return ZAVRET_SUCCESS;
}

}  // namespace

int cmd_send(int argc, char **argv) {
    Message m;
    if (!parse_message("send", false, argc, argv, m))
        return 2;
    void *handle = nullptr;
    const ZavRet joined = zavMsg_init(static_cast<ZavEntityId>(m.w.src), &handle);
    if (joined != ZAVRET_SUCCESS) {
        report_join_failure(joined, m.w.src, zavbus::kReplyTimeoutMs);
        return 1;
    }
    const ZavRet ret = zavMsg_send(handle, static_cast<const ZavMsgHeader *>(static_cast<const void *>(out.bytes)));
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Send, ret, zavbus::kReplyTimeoutMs, "could not send to %s",
                       entity_label(m.w.dst, true).text);
        return 1;
    }
    return 0;
}

int cmd_call(int argc, char **argv) {
    Message m;
    m.w.flags = ZAV_MSG_FLAG_REQUEST;
    if (!parse_message("call", true, argc, argv, m))
        return 2;
    Op stage = Op::Join;
    const ZavRet ret = request(m.w, zavbus::now_ms() + m.timeoutMs, stage);
    if (ret != ZAVRET_SUCCESS) {
        if (stage == Op::Join)
            report_join_failure(ret, m.w.src, m.timeoutMs);
        else
            report_failure(Op::Call, ret, m.timeoutMs, "no reply from %s", entity_label(m.w.dst, true).text);
        return 1;
    }
    const Wire reply = out.wire();
    if (m.style == Style::Plain)
        std::printf("%u\n", unsigned(reply.word));
    else
        print_message(reply, out.data(), m.style, nullptr);
    return 0;
}

}  // namespace zavtool
