// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbus: the bus tool for operators and tests. Sends a message or a request as a given entity,
// watches every routed message, lists the entities on the bus and the names it knows.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <getopt.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include "bus_names.h"
#include "bus_wire.h"
#include "zav_msg.h"
#include "zav_util.h"
#include "whole_lines.h"

namespace {

using zavbus::kEntities;
using zavbus::kEntityPrefix;
using zavbus::Name;
using zavbus::Wire;

// The message types the gateway's programs use; every other value is shown as its number. The
// entities' names are shared with the daemon's reports (bus_names.h).
constexpr Name kTypes[] = {
    {ZAV_MSG_GET_MDM_SHMID, "ZAV_MSG_GET_MDM_SHMID",
     "request to EID_SUPERVISOR; the reply's word is the data model's id"},
    {ZAV_MSG_WLAN_READ_ASSOC_DEV, "ZAV_MSG_WLAN_READ_ASSOC_DEV", "to EID_RADIOKEEP: read the associated devices"},
    {ZAV_MSG_WLAN_READ_WPS_NVRAM, "ZAV_MSG_WLAN_READ_WPS_NVRAM", "to EID_RADIOKEEP: read the WPS settings"},
    {ZAV_MSG_WLAN_CHANGED, "ZAV_MSG_WLAN_CHANGED", "to EID_RADIOKEEP: wireless settings changed, or a driver event"},
};
constexpr char kTypePrefix[] = "ZAV_MSG_";

// Flag bits, most significant first, as the header's bit fields are named.
constexpr Name kFlags[] = {
    {ZAV_MSG_FLAG_EVENT, "event", "an event, answered by nobody"},
    {ZAV_MSG_FLAG_REQUEST, "request", "a request that waits for a reply"},
    {ZAV_MSG_FLAG_RESPONSE, "response", "the reply to a request"},
    {ZAV_MSG_FLAG_REQUEUE, "requeue", "queued again inside the framework"},
    {ZAV_MSG_FLAG_BOUNCE_IF_NOT_RUNNING, "bounceIfNotRunning", "sent back when the receiver does not run"},
};

struct Result {
    ZavRet code;
    const char *name;
    const char *text;
};

constexpr Result kResults[] = {
    {ZAVRET_SUCCESS, "ZAVRET_SUCCESS", "success"},
    {ZAVRET_INTERNAL_ERROR, "ZAVRET_INTERNAL_ERROR", "the framework itself failed (a system call)"},
    {ZAVRET_INVALID_ARGUMENTS, "ZAVRET_INVALID_ARGUMENTS",
     "refused as invalid (an id out of range, a malformed message)"},
    {ZAVRET_RESOURCE_EXCEEDED, "ZAVRET_RESOURCE_EXCEEDED", "no room (data too long, a full queue, a full bus)"},
    {ZAVRET_TIMED_OUT, "ZAVRET_TIMED_OUT", "no answer within 3 seconds"},
    {ZAVRET_DISCONNECTED, "ZAVRET_DISCONNECTED", "no bus daemon, or the connection to it was lost"},
    {ZAVRET_NOT_FOUND, "ZAVRET_NOT_FOUND", "no such entity on the bus"},
    {ZAVRET_IN_USE, "ZAVRET_IN_USE", "a live process is on the bus as that entity already"},
    {ZAVRET_NO_PERMISSION, "ZAVRET_NO_PERMISSION", "not permitted"},
};

// What the tool was doing when a result came back; a failure reads differently in each.
enum class Op { Join, Reach, Send, Call, Listen };

struct Reason {
    Op op;
    ZavRet code;
    const char *text;
    bool timed;  // the text ends in "within": the time waited follows
};

// Where the bare meaning of a result is too vague for what failed.
constexpr Reason kReasons[] = {
    {Op::Join, ZAVRET_DISCONNECTED, "no bus daemon listens there", false},
    {Op::Join, ZAVRET_TIMED_OUT, "the bus daemon took no connection or gave no answer within", true},
    {Op::Join, ZAVRET_RESOURCE_EXCEEDED, "the bus daemon serves 128 connections already", false},
    {Op::Join, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the id", false},
    {Op::Reach, ZAVRET_DISCONNECTED, "no bus daemon listens there", false},
    {Op::Reach, ZAVRET_TIMED_OUT, "the bus daemon took no connection or gave no answer within", true},
    {Op::Reach, ZAVRET_RESOURCE_EXCEEDED, "the bus daemon serves 128 connections already", false},
    {Op::Send, ZAVRET_DISCONNECTED, "the connection to the bus daemon was lost", false},
    {Op::Send, ZAVRET_TIMED_OUT, "the bus daemon did not acknowledge within", true},
    {Op::Send, ZAVRET_RESOURCE_EXCEEDED, "its queue is full: it does not read", false},
    {Op::Send, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the message as malformed", false},
    {Op::Call, ZAVRET_DISCONNECTED, "the connection to the bus daemon was lost", false},
    {Op::Call, ZAVRET_TIMED_OUT, "no acknowledgement or no reply within", true},
    {Op::Call, ZAVRET_RESOURCE_EXCEEDED, "its queue is full: it does not read", false},
    {Op::Call, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the message as malformed", false},
    {Op::Listen, ZAVRET_DISCONNECTED, "the bus daemon went away", false},
    {Op::Listen, ZAVRET_TIMED_OUT, "the bus daemon took the connection again but gave no answer", false},
};

// How long call and wait wait (-T; call 3 seconds, wait 30 unless given); the library's own bound
// elsewhere.
int timeoutMs = zavbus::kReplyTimeoutMs;

// "3 seconds", "1 second", "0.25 seconds".
struct Seconds {
    char text[32];
};

Seconds seconds_text(int ms) {
    Seconds s;
    if (ms % 1000 == 0) {
        std::snprintf(s.text, sizeof s.text, "%d second%s", ms / 1000, ms == 1000 ? "" : "s");
        return s;
    }
    char frac[8];
    std::snprintf(frac, sizeof frac, "%03d", ms % 1000);
    for (size_t n = std::strlen(frac); n > 1 && frac[n - 1] == '0'; --n)
        frac[n - 1] = '\0';
    std::snprintf(s.text, sizeof s.text, "%d.%s seconds", ms / 1000, frac);
    return s;
}

template <size_t N>
const Name *find_value(const Name (&table)[N], uint32_t value) {
    for (const Name &n : table)
        if (n.value == value)
            return &n;
    return nullptr;
}

const Result *find_result(uint32_t code) {
    for (const Result &r : kResults)
        if (uint32_t(r.code) == code)
            return &r;
    return nullptr;
}

// A short text for a log or a terminal, built in place.
struct Label {
    char text[96];
};

// "EID_RADIOKEEP(12)" in a monitor line, "EID_RADIOKEEP (12)" in a sentence; an unknown id is
// its number alone.
Label entity_label(uint32_t eid, bool spaced) {
    Label l;
    const Name *n = find_value(kEntities, eid);
    if (n)
        std::snprintf(l.text, sizeof l.text, spaced ? "%s (%u)" : "%s(%u)", n->name, unsigned(eid));
    else
        std::snprintf(l.text, sizeof l.text, "%u", unsigned(eid));
    return l;
}

Label type_label(uint32_t type) {
    Label l;
    const Name *n = find_value(kTypes, type);
    if (n)
        std::snprintf(l.text, sizeof l.text, "%s(0x%08x)", n->name, unsigned(type));
    else
        std::snprintf(l.text, sizeof l.text, "0x%08x", unsigned(type));
    return l;
}

// "0xc000(event,request)"; bits without a name show only in the number.
Label flags_label(uint16_t flags) {
    Label l;
    size_t used = size_t(std::snprintf(l.text, sizeof l.text, "0x%04x", unsigned(flags)));
    char sep = '(';
    for (const Name &f : kFlags)
        if ((flags & f.value) != 0) {
            used += size_t(std::snprintf(l.text + used, sizeof l.text - used, "%c%s", sep, f.name));
            sep = ',';
        }
    if (sep == ',')
        std::snprintf(l.text + used, sizeof l.text - used, ")");
    return l;
}

// "WHAT: REASON, NAME CODE" on standard error, one line; WHAT is formatted from the arguments.
__attribute__((format(printf, 3, 4))) void report_failure(Op op, ZavRet ret, const char *format, ...) {
    char what[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    if (n >= int(sizeof what))
        std::memcpy(what + sizeof what - 4, "...", 4);  // a run folder far longer than a socket path
    const Result *r = find_result(uint32_t(ret));
    const char *reason = r ? r->text : "an unknown failure";
    const char *within = "";
    Seconds waited{};
    for (const Reason &x : kReasons)
        if (x.op == op && x.code == ret) {
            reason = x.text;
            if (x.timed) {
                // Reaching the daemon for a list or a monitor is bounded by the library's time.
                waited = seconds_text(op == Op::Reach || op == Op::Send ? zavbus::kReplyTimeoutMs : timeoutMs);
                within = " ";
            }
        }
    std::fprintf(stderr, "zavbus: %s: %s%s%s, %s %d\n", what, reason, within, waited.text, r ? r->name : "ZavRet",
                 int(ret));
}

// A number: decimal, or hexadecimal with 0x, from min up to max.
bool parse_number(const char *text, uint32_t min, uint32_t max, uint32_t &out) {
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = uint32_t(v);
    return true;
}

// A name of the table in any case, with or without its family prefix (EID_WEB_UI, web_ui), or a
// number from min up to max.
template <size_t N, size_t P>
bool parse_value(const Name (&table)[N], const char (&prefix)[P], const char *text, uint32_t min, uint32_t max,
                 uint32_t &out) {
    for (const Name &n : table) {
        const size_t skip = std::strncmp(n.name, prefix, P - 1) == 0 ? P - 1 : 0;
        if (strcasecmp(n.name, text) == 0 || strcasecmp(n.name + skip, text) == 0) {
            out = n.value;
            return true;
        }
    }
    return parse_number(text, min, max, out);
}

// A 16-bit number, or flag names joined by commas (event,request).
bool parse_flags(const char *text, uint16_t &out) {
    uint32_t v = 0;
    if (parse_number(text, 0, UINT16_MAX, v)) {
        out = uint16_t(v);
        return true;
    }
    uint16_t all = 0;
    const char *p = text;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : std::strlen(p);
        const Name *found = nullptr;
        for (const Name &f : kFlags)
            if (std::strlen(f.name) == len && strncasecmp(f.name, p, len) == 0)
                found = &f;
        if (!found)
            return false;
        all = uint16_t(all | found->value);
        if (!comma)
            break;
        p = comma + 1;
    }
    out = all;
    return true;
}

// Frames are built in out and read into in; a reply that came before its acknowledgement is
// moved into out, which the sent message no longer needs.
alignas(8) unsigned char out[zavbus::kFrameBuffer];
alignas(8) unsigned char in[zavbus::kFrameBuffer];

struct Message {
    Wire w{};
    const char *text = nullptr;
    bool lengthGiven = false;
};

// How a command prints what it got: the plain line, every header field, or JSON.
enum class Style { Plain, Verbose, Json };

void usage_line(FILE *stream, const char *cmd);

// True when the command's arguments ask for help (before a "--" that ends the options).
bool wants_help(int argc, char **argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// The long options of the commands; any other is unknown.
constexpr option kCallOptions[] = {
    {"timeout", required_argument, nullptr, 'T'},
    {"json", no_argument, nullptr, 'j'},
    {"verbose", no_argument, nullptr, 'v'},
    {nullptr, 0, nullptr, 0},
};
constexpr option kWaitOptions[] = {{"timeout", required_argument, nullptr, 'T'}, {nullptr, 0, nullptr, 0}};
constexpr option kJsonOption[] = {{"json", no_argument, nullptr, 'j'}, {nullptr, 0, nullptr, 0}};
constexpr option kNoOptions[] = {{nullptr, 0, nullptr, 0}};

// getopt's verdict on an option that is missing its value or unknown: one line, then the usage;
// the usage status.
int refuse_option(const char *cmd, int opt, char **argv) {
    const char *word = argv[optind - 1];
    if (opt == ':')
        std::fprintf(stderr, "zavbus %s: %s needs a value\n", cmd, word);
    else if (optopt != 0)
        std::fprintf(stderr, "zavbus %s: unknown option -%c\n", cmd, optopt);
    else
        std::fprintf(stderr, "zavbus %s: unknown option %s\n", cmd, word);
    usage_line(stderr, cmd);
    return 2;
}

// SECONDS: a whole number or one with up to three decimals, at most a day.
bool parse_seconds(const char *text, int &ms) {
    uint32_t whole = 0;
    const char *dot = std::strchr(text, '.');
    char head[16];
    const size_t headLen = dot ? size_t(dot - text) : std::strlen(text);
    if (headLen == 0 || headLen >= sizeof head)
        return false;
    std::memcpy(head, text, headLen);
    head[headLen] = '\0';
    if (std::strspn(head, "0123456789") != headLen || !parse_number(head, 0, 86400, whole))
        return false;
    uint32_t frac = 0;
    if (dot) {
        const char *f = dot + 1;
        const size_t n = std::strlen(f);
        if (n == 0 || n > 3 || std::strspn(f, "0123456789") != n)
            return false;
        for (size_t i = 0; i < 3; ++i)
            frac = frac * 10 + uint32_t(i < n ? f[i] - '0' : 0);
    }
    if (whole == 86400 && frac != 0)
        return false;
    ms = int(whole * 1000 + frac);
    return true;
}

bool take_timeout(const char *cmd) {
    if (parse_seconds(optarg, timeoutMs))
        return true;
    std::fprintf(stderr, "zavbus %s: -T %s: not a number of seconds from 0 to 86400 (at most 3 decimals)\n", cmd,
                 optarg);
    return false;
}

// -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]; builds the frame in out. call
// also takes -T SECONDS, -v and --json.
bool parse_message(const char *cmd, int argc, char **argv, Message &m, Style *style) {
    bool haveSrc = false, haveDst = false, haveType = false;
    int opt;
    optind = 1;
    opterr = 0;
    const char *shorts = style ? ":s:d:t:f:w:n:T:v" : ":s:d:t:f:w:n:";
    while ((opt = getopt_long(argc, argv, shorts, style ? kCallOptions : kNoOptions, nullptr)) != -1) {
        const char *problem = nullptr;
        switch (opt) {
        case 's':
            haveSrc = parse_value(kEntities, kEntityPrefix, optarg, 1, EID_LAST, m.w.src);
            problem = haveSrc ? nullptr : "not an entity name or an id from 1 to 65535 (zavbus names lists them)";
            break;
        case 'd':
            haveDst = parse_value(kEntities, kEntityPrefix, optarg, 1, EID_LAST, m.w.dst);
            problem = haveDst ? nullptr : "not an entity name or an id from 1 to 65535 (zavbus names lists them)";
            break;
        case 't':
            haveType = parse_value(kTypes, kTypePrefix, optarg, 0, UINT32_MAX, m.w.type);
            problem = haveType ? nullptr : "not a message type name or a 32-bit number (zavbus names lists them)";
            break;
        case 'f':
            if (!parse_flags(optarg, m.w.flags))
                problem = "not a 16-bit number or flag names joined by commas (zavbus names lists them)";
            break;
        case 'w':
            if (!parse_number(optarg, 0, UINT32_MAX, m.w.word))
                problem = "not a 32-bit number";
            break;
        case 'n':
            m.lengthGiven = parse_number(optarg, 0, zavbus::kDataMax, m.w.len);
            problem = m.lengthGiven ? nullptr : "not a length from 0 to 65536";
            break;
        case 'T':
            if (!take_timeout(cmd))
                return false;
            break;
        case 'v':
            *style = *style == Style::Json ? Style::Json : Style::Verbose;
            break;
        case 'j':
            *style = Style::Json;
            break;
        default:
            refuse_option(cmd, opt, argv);
            return false;
        }
        if (problem) {
            std::fprintf(stderr, "zavbus: -%c %s: %s\n", opt, optarg, problem);
            return false;
        }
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
    std::memset(out, 0, zavbus::kHeaderSize + m.w.len);
    std::memcpy(out, &m.w, sizeof m.w);
    if (m.text)
        std::memcpy(out + zavbus::kHeaderSize, m.text, textLen);
    return true;
}

const ZavMsgHeader *out_header() { return static_cast<const ZavMsgHeader *>(static_cast<const void *>(out)); }

// ---- Printing a message: the monitor's line, or one JSON object.

// The data text: up to the first NUL, printable ASCII as it is, the rest escaped; at most 64
// bytes, "..." behind the quote when there is more.
void print_text(const unsigned char *data, uint32_t len) {
    constexpr uint32_t kShown = 64;
    std::putchar('"');
    uint32_t i = 0;
    for (; i < len && i < kShown && data[i] != 0; ++i) {
        const unsigned char c = data[i];
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::putchar(c);
        else
            std::printf("\\x%02x", c);
    }
    std::putchar('"');
    if (i == kShown && i < len && data[i] != 0)
        std::fputs("...", stdout);
}

// A JSON string of the bytes up to the first NUL, whole; a byte outside printable ASCII is the
// character of that code (\u00NN), so any data gives valid JSON.
void print_json_text(const unsigned char *data, uint32_t len) {
    std::putchar('"');
    for (uint32_t i = 0; i < len && data[i] != 0; ++i) {
        const unsigned char c = data[i];
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c >= 0x20 && c < 0x7f)
            std::putchar(c);
        else
            std::printf("\\u%04x", unsigned(c));
    }
    std::putchar('"');
}

void print_json_name(const Name *n) {
    if (n)
        std::printf("\"%s\"", n->name);
    else
        std::fputs("null", stdout);
}

struct Stamp {
    timespec ts;
};

Stamp now() {
    Stamp s;
    clock_gettime(CLOCK_REALTIME, &s.ts);
    return s;
}

// One message. With a stamp, the time it arrived leads (the monitor's and listen's lines).
void print_message(const Wire &w, const unsigned char *data, Style style, const Stamp *at) {
    if (style == Style::Json) {
        std::putchar('{');
        if (at)
            std::printf("\"time\":%lld.%03ld,", static_cast<long long>(at->ts.tv_sec), at->ts.tv_nsec / 1000000L);
        std::printf("\"type\":%u,\"typeName\":", unsigned(w.type));
        print_json_name(find_value(kTypes, w.type));
        std::printf(",\"src\":%u,\"srcName\":", unsigned(w.src));
        print_json_name(find_value(kEntities, w.src));
        std::printf(",\"dst\":%u,\"dstName\":", unsigned(w.dst));
        print_json_name(find_value(kEntities, w.dst));
        std::printf(",\"flags\":%u,\"flagNames\":[", unsigned(w.flags));
        const char *sep = "";
        for (const Name &f : kFlags)
            if ((w.flags & f.value) != 0) {
                std::printf("%s\"%s\"", sep, f.name);
                sep = ",";
            }
        std::printf("],\"sequenceNumber\":%u,\"wordData\":%u,\"dataLength\":%u,\"data\":", unsigned(w.seq),
                    unsigned(w.word), unsigned(w.len));
        print_json_text(data, w.len);
        std::fputs(",\"dataHex\":\"", stdout);
        for (uint32_t i = 0; i < w.len; ++i)
            std::printf("%02x", data[i]);
        std::fputs("\"}\n", stdout);
        return;
    }
    if (at) {
        tm t;
        localtime_r(&at->ts.tv_sec, &t);
        std::printf("%02d:%02d:%02d.%03ld ", t.tm_hour, t.tm_min, t.tm_sec, at->ts.tv_nsec / 1000000L);
    }
    std::printf("type=%s src=%s dst=%s flags=%s ", type_label(w.type).text, entity_label(w.src, false).text,
                entity_label(w.dst, false).text, flags_label(w.flags).text);
    if (style == Style::Verbose)
        std::printf("seq=%u ", unsigned(w.seq));
    std::printf("word=%u len=%u data=", unsigned(w.word), unsigned(w.len));
    print_text(data, w.len);
    std::putchar('\n');
}

// ---- Talking to the daemon directly.

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int ms_left(int64_t deadline) {
    const int64_t left = deadline - now_ms();
    return left > 0 ? int(left) : 0;
}

// The next whole frame from the daemon into in, waiting up to timeoutMs (-1: for ever); its size,
// or 0 when the daemon went away or sent nothing in time (lost tells the two apart).
size_t next_frame(const UniqueFd &fd, int timeoutMs_, bool *lost = nullptr) {
    const int64_t deadline = now_ms() + (timeoutMs_ < 0 ? 0 : timeoutMs_);
    if (lost)
        *lost = false;
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs_ < 0 ? -1 : ms_left(deadline));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            if (lost)
                *lost = r < 0;
            return 0;
        }
        bool truncated = false;
        const ssize_t n = zavbus::recv_frame(fd.get(), in, sizeof in, truncated);
        if (n <= 0) {
            if (lost)
                *lost = true;
            return 0;
        }
        if (!truncated && size_t(n) >= zavbus::kHeaderSize &&
            size_t(n) == zavbus::kHeaderSize + zavbus::wire_of(in).len)
            return size_t(n);
    }
}

// Connects without joining and sends one request to the daemon itself.
ZavRet ask_bus_quietly(UniqueFd &fd, uint32_t type, int connectMs = zavbus::kReplyTimeoutMs) {
    ZavRet ret = zavbus::bus_connect(fd, connectMs);
    if (ret == ZAVRET_SUCCESS && zavbus::send_control(fd.get(), type, 0, zavbus::kBusEid, 0) < 0)
        ret = ZAVRET_DISCONNECTED;
    return ret;
}

bool ask_bus(UniqueFd &fd, uint32_t type) {
    const ZavRet ret = ask_bus_quietly(fd, type);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Reach, ret, "could not reach the bus daemon in %s", zavbus::run_dir());
        return false;
    }
    return true;
}

// The daemon's answer to a monitor or list request was missing or a refusal.
void report_no_answer(const char *request, size_t size, const Wire &a) {
    if (size != 0 && a.type == zavbus::kAck)
        report_failure(Op::Reach, static_cast<ZavRet>(a.word), "the bus daemon in %s refused the %s", zavbus::run_dir(),
                       request);
    else
        std::fprintf(stderr, "zavbus: the bus daemon in %s gave no %s within 3 seconds\n", zavbus::run_dir(), request);
}

// ---- Commands.

int cmd_send(int argc, char **argv) {
    Message m;
    if (!parse_message("send", argc, argv, m, nullptr))
        return 2;
    void *handle = nullptr;
    const ZavRet joined = zavMsg_init(static_cast<ZavEntityId>(m.w.src), &handle);
    if (joined != ZAVRET_SUCCESS) {
        report_failure(Op::Join, joined, "could not join the bus in %s as %s", zavbus::run_dir(),
                       entity_label(m.w.src, true).text);
        return 1;
    }
    const ZavRet ret = zavMsg_send(handle, out_header());
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Send, ret, "could not send to %s", entity_label(m.w.dst, true).text);
        return 1;
    }
    return 0;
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
    ZavRet ret = zavbus::bus_connect(fd, ms_left(deadline) > 0 ? ms_left(deadline) : 1);
    if (ret != ZAVRET_SUCCESS)
        return ret;
    // A daemon that reads nothing holds a send no longer than what is left of the time either.
    if (!zavbus::set_send_timeout(fd.get(), ms_left(deadline) > 0 ? ms_left(deadline) : 1))
        return ZAVRET_INTERNAL_ERROR;
    if (zavbus::send_control(fd.get(), zavbus::kJoin, req.src, zavbus::kBusEid, 0) < 0)
        return ZAVRET_DISCONNECTED;
    bool sent = false, replied = false;
    for (;;) {
        bool lost = false;
        if (next_frame(fd, ms_left(deadline), &lost) == 0)
            return lost ? ZAVRET_DISCONNECTED : ZAVRET_TIMED_OUT;
        const Wire w = zavbus::wire_of(in);
        if (w.src == zavbus::kBusEid) {
            if (w.type != zavbus::kAck)
                continue;
            if (w.word != ZAVRET_SUCCESS)
                return static_cast<ZavRet>(w.word);
            if (sent)
                break;
            stage = Op::Call;
            if (zavbus::send_frame(fd.get(), out, zavbus::kHeaderSize + req.len) < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? ZAVRET_TIMED_OUT : ZAVRET_DISCONNECTED;
            sent = true;
        } else if (sent && is_reply(w, req)) {
            // The daemon's own reply can come ahead of its acknowledgement.
            std::memcpy(out, in, zavbus::kHeaderSize + w.len);
            replied = true;
        }
    }
    while (!replied) {
        bool lost = false;
        if (next_frame(fd, ms_left(deadline), &lost) == 0)
            return lost ? ZAVRET_DISCONNECTED : ZAVRET_TIMED_OUT;
        const Wire w = zavbus::wire_of(in);
        if (w.src != zavbus::kBusEid && is_reply(w, req)) {
            std::memcpy(out, in, zavbus::kHeaderSize + w.len);
            replied = true;
        }
    }
    return ZAVRET_SUCCESS;
}

int cmd_call(int argc, char **argv) {
    Message m;
    m.w.flags = ZAV_MSG_FLAG_REQUEST;
    Style style = Style::Plain;
    if (!parse_message("call", argc, argv, m, &style))
        return 2;
    Op stage = Op::Join;
    const ZavRet ret = request(m.w, now_ms() + timeoutMs, stage);
    if (ret != ZAVRET_SUCCESS) {
        if (stage == Op::Join)
            report_failure(Op::Join, ret, "could not join the bus in %s as %s", zavbus::run_dir(),
                           entity_label(m.w.src, true).text);
        else
            report_failure(Op::Call, ret, "no reply from %s", entity_label(m.w.dst, true).text);
        return 1;
    }
    const Wire reply = zavbus::wire_of(out);
    if (style == Style::Plain)
        std::printf("%u\n", unsigned(reply.word));
    else
        print_message(reply, out + zavbus::kHeaderSize, style, nullptr);
    return 0;
}

// Entity arguments of wait and the monitor's filters: a bounded list of values.
struct Values {
    static constexpr size_t kMax = 32;
    uint32_t v[kMax];
    size_t n = 0;
    bool has(uint32_t x) const {
        for (size_t i = 0; i < n; ++i)
            if (v[i] == x)
                return true;
        return false;
    }
};

// One or more names or numbers joined by commas into the list; what of a refusal.
template <size_t N, size_t P>
bool add_values(Values &to, const Name (&table)[N], const char (&prefix)[P], const char *text, uint32_t min,
                uint32_t max, const char *what, const char *opt) {
    char word[64];
    for (const char *p = text;;) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : std::strlen(p);
        uint32_t v = 0;
        bool ok = len < sizeof word;
        if (ok) {
            std::memcpy(word, p, len);
            word[len] = '\0';
            ok = parse_value(table, prefix, word, min, max, v);
        }
        if (!ok) {
            std::fprintf(stderr, "zavbus: %s%s%.*s: %s (zavbus names lists them)\n", opt, *opt ? " " : "",
                         int(len < sizeof word ? len : sizeof word), p, what);
            return false;
        }
        if (to.n == Values::kMax) {
            std::fprintf(stderr, "zavbus: at most %zu values %s%s\n", Values::kMax, *opt ? "for " : "", opt);
            return false;
        }
        if (!to.has(v))
            to.v[to.n++] = v;
        if (!comma)
            return true;
        p = comma + 1;
    }
}

constexpr char kNotEntity[] = "not an entity name or an id from 1 to 65535";

// The entities of the daemon's list in in, or false when the answer was no list.
bool all_listed(const Wire &w, const Values &want, bool *listed) {
    if (w.type != zavbus::kList || w.len != w.word * sizeof(zavbus::ListEntry))
        return false;
    for (size_t i = 0; i < want.n; ++i)
        listed[i] = false;
    for (uint32_t i = 0; i < w.word; ++i) {
        zavbus::ListEntry e;
        std::memcpy(&e, in + zavbus::kHeaderSize + i * sizeof e, sizeof e);
        for (size_t k = 0; k < want.n; ++k)
            listed[k] = listed[k] || want.v[k] == e.eid;
    }
    return true;
}

int cmd_wait(int argc, char **argv) {
    // Long enough for a daemon that a start-up script has only just started, under an emulator too.
    timeoutMs = 30000;
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, "+:T:", kWaitOptions, nullptr)) != -1) {
        if (opt != 'T')
            return refuse_option("wait", opt, argv);
        if (!take_timeout("wait"))
            return 2;
    }
    Values want;
    for (int i = optind; i < argc; ++i)
        if (!add_values(want, kEntities, kEntityPrefix, argv[i], 1, EID_LAST, kNotEntity, ""))
            return 2;
    if (want.n == 0) {
        std::fprintf(stderr, "zavbus wait: name at least one entity\n");
        usage_line(stderr, "wait");
        return 2;
    }
    // Asks for the list every 50 ms on one connection (a list request keeps it open for 2 more
    // seconds); a daemon that is not there yet, or went, is connected to again.
    constexpr int kPollMs = 50;
    const int64_t deadline = now_ms() + timeoutMs;
    bool listed[Values::kMax] = {};
    bool reached = false;
    UniqueFd fd;
    for (;;) {
        bool asked;
        if (fd)
            asked = zavbus::send_control(fd.get(), zavbus::kList, 0, zavbus::kBusEid, 0) >= 0;
        else
            asked = ask_bus_quietly(fd, zavbus::kList, ms_left(deadline) > 0 ? ms_left(deadline) : 1) == ZAVRET_SUCCESS;
        if (!asked)
            fd.reset();
        if (fd) {
            reached = true;
            if (next_frame(fd, ms_left(deadline)) == 0 || !all_listed(zavbus::wire_of(in), want, listed)) {
                fd.reset();
            } else {
                size_t missing = 0;
                for (size_t k = 0; k < want.n; ++k)
                    missing += listed[k] ? 0 : 1;
                if (missing == 0)
                    return 0;
            }
        }
        const int left = ms_left(deadline);
        if (left == 0)
            break;
        poll(nullptr, 0, left < kPollMs ? left : kPollMs);
    }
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

// A COUNT of messages, from 1.
bool take_count(const char *cmd, uint32_t &count) {
    if (parse_number(optarg, 1, UINT32_MAX, count))
        return true;
    std::fprintf(stderr, "zavbus %s: -n %s: not a count from 1 to 4294967295\n", cmd, optarg);
    return false;
}

// True when getopt took every word; otherwise names the first one left, with the usage line.
bool no_argument_left(const char *cmd, int argc, char **argv) {
    if (optind == argc)
        return true;
    std::fprintf(stderr, "zavbus %s: unexpected argument %s\n", cmd, argv[optind]);
    usage_line(stderr, cmd);
    return false;
}

int cmd_monitor(int argc, char **argv) {
    Values src, dst, type;
    uint32_t count = 0;
    Style style = Style::Plain;
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":s:d:t:n:", kJsonOption, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 's': ok = add_values(src, kEntities, kEntityPrefix, optarg, 1, EID_LAST, kNotEntity, "-s"); break;
        case 'd': ok = add_values(dst, kEntities, kEntityPrefix, optarg, 1, EID_LAST, kNotEntity, "-d"); break;
        case 't':
            ok = add_values(type, kTypes, kTypePrefix, optarg, 0, UINT32_MAX, "not a message type name or a 32-bit number",
                            "-t");
            break;
        case 'n': ok = take_count("monitor", count); break;
        case 'j': style = Style::Json; break;
        default: return refuse_option("monitor", opt, argv);
        }
        if (!ok)
            return 2;
    }
    if (!no_argument_left("monitor", argc, argv))
        return 2;
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kMonitor))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire a = zavbus::wire_of(in);
    if (size == 0 || a.type != zavbus::kAck || a.word != ZAVRET_SUCCESS) {
        report_no_answer("monitor", size, a);
        return 1;
    }
    std::fprintf(stderr, "zavbus: monitoring the bus in %s\n", zavbus::run_dir());
    uint32_t shown = 0;
    while (next_frame(fd, -1) != 0) {
        const Stamp at = now();
        const Wire w = zavbus::wire_of(in);
        // Several values of one option are alternatives; the options together must all hold.
        if ((src.n && !src.has(w.src)) || (dst.n && !dst.has(w.dst)) || (type.n && !type.has(w.type)))
            continue;
        print_message(w, in + zavbus::kHeaderSize, style, &at);
        std::fflush(stdout);
        if (count != 0 && ++shown == count)
            return 0;
    }
    std::fprintf(stderr, "zavbus: the bus daemon went away\n");
    return 1;
}

int cmd_listen(int argc, char **argv) {
    Values as;
    uint32_t count = 0;
    Style style = Style::Plain;
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":s:n:", kJsonOption, nullptr)) != -1) {
        bool ok = true;
        switch (opt) {
        case 's':
            as.n = 0;
            ok = add_values(as, kEntities, kEntityPrefix, optarg, 1, EID_LAST, kNotEntity, "-s");
            if (ok && as.n != 1) {
                std::fprintf(stderr, "zavbus listen: -s takes one entity\n");
                ok = false;
            }
            break;
        case 'n': ok = take_count("listen", count); break;
        case 'j': style = Style::Json; break;
        default: return refuse_option("listen", opt, argv);
        }
        if (!ok)
            return 2;
    }
    if (as.n != 1) {
        std::fprintf(stderr, "zavbus listen: -s is needed\n");
        usage_line(stderr, "listen");
        return 2;
    }
    if (!no_argument_left("listen", argc, argv))
        return 2;
    const uint32_t eid = as.v[0];
    void *handle = nullptr;
    ZavRet ret = zavMsg_init(static_cast<ZavEntityId>(eid), &handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Join, ret, "could not join the bus in %s as %s", zavbus::run_dir(),
                       entity_label(eid, true).text);
        return 1;
    }
    std::fprintf(stderr, "zavbus: listening as %s on the bus in %s\n", entity_label(eid, true).text,
                 zavbus::run_dir());
    for (uint32_t got = 0; count == 0 || got < count; ++got) {
        ZavMsgHeader *msg = nullptr;
        ret = zavMsg_receive(handle, &msg);
        if (ret != ZAVRET_SUCCESS)
            break;
        const Stamp at = now();
        const auto *frame = static_cast<const unsigned char *>(static_cast<const void *>(msg));
        print_message(zavbus::wire_of(frame), frame + zavbus::kHeaderSize, style, &at);
        std::fflush(stdout);
        zavMem_free(msg);
    }
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Listen, ret, "listening as %s ended", entity_label(eid, true).text);
        return 1;
    }
    return 0;
}

// Only --json, or nothing.
bool json_only(const char *cmd, int argc, char **argv, Style &style) {
    optind = 1;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":", kJsonOption, nullptr)) != -1) {
        if (opt != 'j') {
            refuse_option(cmd, opt, argv);
            return false;
        }
        style = Style::Json;
    }
    return no_argument_left(cmd, argc, argv);
}

int cmd_list(int argc, char **argv) {
    Style style = Style::Plain;
    if (!json_only("list", argc, argv, style))
        return 2;
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kList))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire w = zavbus::wire_of(in);
    if (size == 0 || w.type != zavbus::kList) {
        report_no_answer("list", size, w);
        return 1;
    }
    if (w.len != w.word * sizeof(zavbus::ListEntry)) {
        std::fprintf(stderr, "zavbus: the bus daemon's list is malformed (%u entries in %u bytes)\n",
                     unsigned(w.word), unsigned(w.len));
        return 1;
    }
    for (uint32_t i = 0; i < w.word; ++i) {
        zavbus::ListEntry e;
        std::memcpy(&e, in + zavbus::kHeaderSize + i * sizeof e, sizeof e);
        const Name *n = find_value(kEntities, e.eid);
        if (style == Style::Json) {
            std::printf("{\"eid\":%u,\"name\":", unsigned(e.eid));
            print_json_name(n);
            std::printf(",\"pid\":%d}\n", int(e.pid));
        } else {
            std::printf("%u %s %d\n", unsigned(e.eid), n ? n->name : "-", int(e.pid));
        }
    }
    return 0;
}

template <size_t N>
void print_json_names(const char *kind, const Name (&table)[N]) {
    for (const Name &n : table)
        std::printf("{\"kind\":\"%s\",\"name\":\"%s\",\"value\":%u,\"what\":\"%s\"}\n", kind, n.name,
                    unsigned(n.value), n.what);
}

int cmd_names(int argc, char **argv) {
    Style style = Style::Plain;
    if (!json_only("names", argc, argv, style))
        return 2;
    if (style == Style::Json) {
        // The tables' texts hold no character that JSON would need escaped.
        print_json_names("entity", kEntities);
        print_json_names("type", kTypes);
        print_json_names("flag", kFlags);
        for (const Result &r : kResults)
            std::printf("{\"kind\":\"result\",\"name\":\"%s\",\"value\":%d,\"what\":\"%s\"}\n", r.name, int(r.code),
                        r.text);
        return 0;
    }
    std::printf("entities (-s, -d):\n");
    for (const Name &n : kEntities)
        std::printf("  %-16s %5u  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("message types (-t):\n");
    for (const Name &n : kTypes)
        std::printf("  %-28s 0x%08x  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("flags (-f):\n");
    for (const Name &n : kFlags)
        std::printf("  %-18s 0x%04x  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("results:\n");
    for (const Result &r : kResults)
        std::printf("  %-24s %4d  %s\n", r.name, int(r.code), r.text);
    return 0;
}

struct Command {
    const char *name;
    int (*handler)(int argc, char **argv);
    const char *args;
    const char *help;
};

constexpr Command kCommands[] = {
    {"send", cmd_send, "-s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]",
     "send a message as SRC; the text, NUL-terminated, is its data (LENGTH bytes, zero-padded)"},
    {"call", cmd_call, "-s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [-T SECONDS] [-v] [--json] [TEXT]",
     "send a request (FLAGS default 0x4000, request) and print the reply's value; -v the whole\n"
     "      reply; wait up to SECONDS (default 3) for it"},
    {"wait", cmd_wait, "[-T SECONDS] EID...",
     "wait until every EID has joined the bus (status 0), at most SECONDS (default 30; then status 1)"},
    {"monitor", cmd_monitor, "[-s SRC]... [-d DST]... [-t TYPE]... [-n COUNT] [--json]",
     "print every routed message, one line each, until the bus daemon goes away or COUNT were\n"
     "      printed; only those from one of the SRC, to one of the DST, of one of the TYPE given"},
    {"listen", cmd_listen, "-s EID [-n COUNT] [--json]",
     "join as EID and print every message it receives, until interrupted or COUNT were printed"},
    {"list", cmd_list, "[--json]", "print the entities on the bus: id, name, process id"},
    {"names", cmd_names, "[--json]", "print the entity, message type, flag and result names the tool knows"},
};

void usage_line(FILE *stream, const char *cmd) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, cmd) == 0)
            std::fprintf(stream, "usage: zavbus %s%s%s\n", c.name, *c.args ? " " : "", c.args);
}

void print_usage(FILE *stream) {
    std::fprintf(stream, "usage: zavbus COMMAND [ARGS]\n"
                         "Sends messages on the management bus, watches it and lists its entities.\n"
                         "\n"
                         "commands:\n");
    for (const Command &c : kCommands)
        std::fprintf(stream, "  %s%s%s\n      %s\n", c.name, *c.args ? " " : "", c.args, c.help);
    std::fprintf(stream,
                 "\n"
                 "SRC, DST and EID are entity names (EID_WEB_UI, or web_ui) or ids from 1 to 65535; TYPE\n"
                 "a message type name (ZAV_MSG_WLAN_CHANGED, or wlan_changed) or a number (0x10000300);\n"
                 "FLAGS a number (0x8000) or flag names joined by commas (event,request); WORD, LENGTH\n"
                 "and COUNT numbers; SECONDS a number of seconds (0.5). Several values of a monitor\n"
                 "option may also be joined by commas. Put -- before a TEXT that begins with -.\n"
                 "--json prints one JSON object per line, with the header's field names (type, src,\n"
                 "dst, flags, sequenceNumber, wordData, dataLength, data).\n"
                 "The bus is the one in $ZAV_RUN_DIR (default /var/run/zav).\n"
                 "\n"
                 "examples:\n"
                 "  zavbus wait EID_SUPERVISOR\n"
                 "  zavbus monitor -s EID_RADIOWATCH -t wlan_changed\n"
                 "  zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1\n"
                 "  zavbus call -v -s EID_CLIRUN -d EID_SUPERVISOR -t ZAV_MSG_GET_MDM_SHMID\n"
                 "\n"
                 "exit status: 0 done, 1 the bus failed (or wait timed out), 2 usage;\n"
                 "zavbus COMMAND -h shows one command\n");
}

// A mistyped command: one line of what is wrong, one usage line, the hint.
void print_short_usage(FILE *stream) {
    std::fputs("usage: zavbus ", stream);
    const char *sep = "";
    for (const Command &c : kCommands) {
        std::fprintf(stream, "%s%s", sep, c.name);
        sep = "|";
    }
    std::fputs(" [ARGS]\nzavbus --help shows the commands and their arguments\n", stream);
}

}  // namespace

int main(int argc, char **argv) {
    whole_error_lines();
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        print_usage(stdout);
        return 0;
    }
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, argv[1]) == 0) {
            if (wants_help(argc - 1, argv + 1)) {
                usage_line(stdout, c.name);
                std::printf("%s\n", c.help);
                return 0;
            }
            return c.handler(argc - 1, argv + 1);
        }
    std::fprintf(stderr, "zavbus: unknown command %s\n", argv[1]);
    print_short_usage(stderr);
    return 2;
}
