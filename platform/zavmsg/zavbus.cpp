// zavbus: the bus tool for operators and tests. Sends a message or a request as a given entity,
// watches every routed message, lists the entities on the bus and the names it knows.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include "bus_wire.h"
#include "zav_msg.h"

namespace {

using zavbus::Wire;

struct Name {
    uint32_t value;
    const char *name;
    const char *what;
};

// The entities and message types the gateway's programs use; every other value is shown as its
// number. The daemon keeps no names of its own: these are the tool's.
constexpr Name kEntities[] = {
    {EID_REMOTE_MGMT, "EID_REMOTE_MGMT", "remote-management client"},
    {EID_WEB_UI, "EID_WEB_UI", "web user interface"},
    {EID_RADIOKEEP, "EID_RADIOKEEP", "radiokeep, the wireless manager daemon"},
    {EID_RADIOWATCH, "EID_RADIOWATCH", "radiowatch, the wireless event relay"},
    {EID_SUPERVISOR, "EID_SUPERVISOR", "system management daemon (the bus daemon itself)"},
    {EID_KORND, "EID_KORND", "kornd, the system service daemon"},
    {EID_WPS_AGENT, "EID_WPS_AGENT", "WPS agent"},
    {EID_CLIRUN, "EID_CLIRUN", "clirun, the CLI command runner"},
};
constexpr char kEntityPrefix[] = "EID_";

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
enum class Op { Join, Reach, Send, Call };

struct Reason {
    Op op;
    ZavRet code;
    const char *text;
};

// Where the bare meaning of a result is too vague for what failed.
constexpr Reason kReasons[] = {
    {Op::Join, ZAVRET_DISCONNECTED, "no bus daemon listens there"},
    {Op::Join, ZAVRET_TIMED_OUT, "the bus daemon took no connection or gave no answer within 3 seconds"},
    {Op::Join, ZAVRET_RESOURCE_EXCEEDED, "the bus daemon serves 128 connections already"},
    {Op::Join, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the id"},
    {Op::Reach, ZAVRET_DISCONNECTED, "no bus daemon listens there"},
    {Op::Reach, ZAVRET_TIMED_OUT, "the bus daemon took no connection or gave no answer within 3 seconds"},
    {Op::Reach, ZAVRET_RESOURCE_EXCEEDED, "the bus daemon serves 128 connections already"},
    {Op::Send, ZAVRET_DISCONNECTED, "the connection to the bus daemon was lost"},
    {Op::Send, ZAVRET_TIMED_OUT, "the bus daemon did not acknowledge within 3 seconds"},
    {Op::Send, ZAVRET_RESOURCE_EXCEEDED, "its queue is full: it does not read"},
    {Op::Send, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the message as malformed"},
    {Op::Call, ZAVRET_DISCONNECTED, "the connection to the bus daemon was lost"},
    {Op::Call, ZAVRET_TIMED_OUT, "no acknowledgement or no reply within 3 seconds"},
    {Op::Call, ZAVRET_RESOURCE_EXCEEDED, "its queue is full: it does not read"},
    {Op::Call, ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the message as malformed"},
};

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
    for (const Reason &x : kReasons)
        if (x.op == op && x.code == ret)
            reason = x.text;
    std::fprintf(stderr, "zavbus: %s: %s, %s %d\n", what, reason, r ? r->name : "ZavRet", int(ret));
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

alignas(8) unsigned char buf[zavbus::kFrameBuffer];

struct Message {
    Wire w{};
    const char *text = nullptr;
    bool lengthGiven = false;
};

void usage_line(FILE *out, const char *cmd);

// True when the command's arguments ask for help (before a "--" that ends the options).
bool wants_help(int argc, char **argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]; builds the frame in buf.
bool parse_message(const char *cmd, int argc, char **argv, Message &m) {
    bool haveSrc = false, haveDst = false, haveType = false;
    int opt;
    optind = 1;
    opterr = 0;
    while ((opt = getopt(argc, argv, ":s:d:t:f:w:n:")) != -1) {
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
        case ':':
            std::fprintf(stderr, "zavbus %s: -%c needs a value\n", cmd, optopt);
            usage_line(stderr, cmd);
            return false;
        default:
            std::fprintf(stderr, "zavbus %s: unknown option -%c\n", cmd, optopt);
            usage_line(stderr, cmd);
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
    std::memset(buf, 0, zavbus::kHeaderSize + m.w.len);
    std::memcpy(buf, &m.w, sizeof m.w);
    if (m.text)
        std::memcpy(buf + zavbus::kHeaderSize, m.text, textLen);
    return true;
}

// Joins as the message's src for one send or request.
int with_handle(const Message &m, void *&handle) {
    const ZavRet ret = zavMsg_init(static_cast<ZavEntityId>(m.w.src), &handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Join, ret, "could not join the bus in %s as %s", zavbus::run_dir(),
                       entity_label(m.w.src, true).text);
        return 1;
    }
    return 0;
}

const ZavMsgHeader *frame_header() { return static_cast<const ZavMsgHeader *>(static_cast<const void *>(buf)); }

int cmd_send(int argc, char **argv) {
    Message m;
    if (!parse_message("send", argc, argv, m))
        return 2;
    void *handle = nullptr;
    if (with_handle(m, handle) != 0)
        return 1;
    const ZavRet ret = zavMsg_send(handle, frame_header());
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Send, ret, "could not send to %s", entity_label(m.w.dst, true).text);
        return 1;
    }
    return 0;
}

int cmd_call(int argc, char **argv) {
    Message m;
    m.w.flags = ZAV_MSG_FLAG_REQUEST;
    if (!parse_message("call", argc, argv, m))
        return 2;
    void *handle = nullptr;
    if (with_handle(m, handle) != 0)
        return 1;
    uint32_t word = 0;
    const ZavRet ret = zavMsg_request(handle, frame_header(), &word);
    zavMsg_cleanup(&handle);
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Call, ret, "no reply from %s", entity_label(m.w.dst, true).text);
        return 1;
    }
    std::printf("%u\n", unsigned(word));
    return 0;
}

// Connects without joining and sends one request to the daemon itself.
bool ask_bus(UniqueFd &fd, uint32_t type) {
    ZavRet ret = zavbus::bus_connect(fd);
    if (ret == ZAVRET_SUCCESS && zavbus::send_control(fd.get(), type, 0, zavbus::kBusEid, 0) < 0)
        ret = ZAVRET_DISCONNECTED;
    if (ret != ZAVRET_SUCCESS) {
        report_failure(Op::Reach, ret, "could not reach the bus daemon in %s", zavbus::run_dir());
        return false;
    }
    return true;
}

// The next frame from the daemon into buf, waiting up to timeoutMs (-1: for ever); its size, or
// 0 when the daemon went away or did not answer.
size_t next_frame(const UniqueFd &fd, int timeoutMs) {
    for (;;) {
        pollfd p{fd.get(), POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        bool truncated = false;
        const ssize_t n = zavbus::recv_frame(fd.get(), buf, sizeof buf, truncated);
        if (n <= 0)
            return 0;
        if (!truncated && size_t(n) >= zavbus::kHeaderSize &&
            size_t(n) == zavbus::kHeaderSize + zavbus::wire_of(buf).len)
            return size_t(n);
    }
}

// The daemon's answer to a monitor or list request was missing or a refusal.
void report_no_answer(const char *request, size_t size, const Wire &a) {
    if (size != 0 && a.type == zavbus::kAck)
        report_failure(Op::Reach, static_cast<ZavRet>(a.word), "the bus daemon in %s refused the %s", zavbus::run_dir(),
                       request);
    else
        std::fprintf(stderr, "zavbus: the bus daemon in %s gave no %s within 3 seconds\n", zavbus::run_dir(), request);
}

// The data text: up to the first NUL, printable ASCII as it is, the rest escaped.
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

int cmd_monitor(int argc, char **) {
    if (argc != 1) {
        usage_line(stderr, "monitor");
        return 2;
    }
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kMonitor))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire a = zavbus::wire_of(buf);
    if (size == 0 || a.type != zavbus::kAck || a.word != ZAVRET_SUCCESS) {
        report_no_answer("monitor", size, a);
        return 1;
    }
    std::fprintf(stderr, "zavbus: monitoring the bus in %s\n", zavbus::run_dir());
    while (next_frame(fd, -1) != 0) {
        const Wire w = zavbus::wire_of(buf);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        localtime_r(&ts.tv_sec, &t);
        std::printf("%02d:%02d:%02d.%03ld type=%s src=%s dst=%s flags=%s word=%u len=%u data=", t.tm_hour, t.tm_min,
                    t.tm_sec, ts.tv_nsec / 1000000L, type_label(w.type).text, entity_label(w.src, false).text,
                    entity_label(w.dst, false).text, flags_label(w.flags).text, unsigned(w.word), unsigned(w.len));
        print_text(buf + zavbus::kHeaderSize, w.len);
        std::putchar('\n');
        std::fflush(stdout);
    }
    std::fprintf(stderr, "zavbus: the bus daemon went away\n");
    return 1;
}

int cmd_list(int argc, char **) {
    if (argc != 1) {
        usage_line(stderr, "list");
        return 2;
    }
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kList))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire w = zavbus::wire_of(buf);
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
        std::memcpy(&e, buf + zavbus::kHeaderSize + i * sizeof e, sizeof e);
        const Name *n = find_value(kEntities, e.eid);
        std::printf("%u %s %d\n", unsigned(e.eid), n ? n->name : "-", int(e.pid));
    }
    return 0;
}

int cmd_names(int argc, char **) {
    if (argc != 1) {
        usage_line(stderr, "names");
        return 2;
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
    {"call", cmd_call, "-s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]",
     "send a request (FLAGS default 0x4000, request) and print the reply's value"},
    {"monitor", cmd_monitor, "", "print every routed message, one line each, until the bus daemon goes away"},
    {"list", cmd_list, "", "print the entities on the bus: id, name, process id"},
    {"names", cmd_names, "", "print the entity, message type, flag and result names the tool knows"},
};

void usage_line(FILE *out, const char *cmd) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, cmd) == 0)
            std::fprintf(out, "usage: zavbus %s%s%s\n", c.name, *c.args ? " " : "", c.args);
}

void print_usage(FILE *out) {
    std::fprintf(out, "usage: zavbus COMMAND [ARGS]\n"
                      "Sends messages on the management bus, watches it and lists its entities.\n"
                      "\n"
                      "commands:\n");
    for (const Command &c : kCommands)
        std::fprintf(out, "  %s%s%s\n      %s\n", c.name, *c.args ? " " : "", c.args, c.help);
    std::fprintf(out,
                 "\n"
                 "SRC and DST are entity names (EID_WEB_UI, or web_ui) or ids from 1 to 65535; TYPE a\n"
                 "message type name (ZAV_MSG_WLAN_CHANGED, or wlan_changed) or a number (0x10000300);\n"
                 "FLAGS a number (0x8000) or flag names joined by commas (event,request); WORD and\n"
                 "LENGTH numbers. Put -- before a TEXT that begins with -.\n"
                 "The bus is the one in $ZAV_RUN_DIR (default /var/run/zav).\n"
                 "\n"
                 "examples:\n"
                 "  zavbus monitor\n"
                 "  zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1\n"
                 "  zavbus call -s EID_CLIRUN -d EID_SUPERVISOR -t ZAV_MSG_GET_MDM_SHMID\n"
                 "\n"
                 "exit status: 0 done, 1 the bus failed, 2 usage; zavbus COMMAND -h shows one command\n");
}

}  // namespace

int main(int argc, char **argv) {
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
    print_usage(stderr);
    return 2;
}
