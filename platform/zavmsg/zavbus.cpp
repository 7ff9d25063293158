// zavbus: the bus tool for operators and tests. Sends a message or a request as a given entity,
// watches every routed message, and lists the entities on the bus.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <unistd.h>

#include "bus_wire.h"
#include "zav_msg.h"

namespace {

using zavbus::Fd;
using zavbus::Wire;

struct Name {
    uint32_t value;
    const char *name;
};

constexpr Name kEntities[] = {
    {EID_REMOTE_MGMT, "EID_REMOTE_MGMT"}, {EID_WEB_UI, "EID_WEB_UI"},       {EID_RADIOKEEP, "EID_RADIOKEEP"},
    {EID_RADIOWATCH, "EID_RADIOWATCH"},   {EID_SUPERVISOR, "EID_SUPERVISOR"}, {EID_KORND, "EID_KORND"},
    {EID_WPS_AGENT, "EID_WPS_AGENT"},     {EID_CLIRUN, "EID_CLIRUN"},
};

constexpr Name kTypes[] = {
    {ZAV_MSG_GET_MDM_SHMID, "ZAV_MSG_GET_MDM_SHMID"},
    {ZAV_MSG_WLAN_READ_ASSOC_DEV, "ZAV_MSG_WLAN_READ_ASSOC_DEV"},
    {ZAV_MSG_WLAN_READ_WPS_NVRAM, "ZAV_MSG_WLAN_READ_WPS_NVRAM"},
    {ZAV_MSG_WLAN_CHANGED, "ZAV_MSG_WLAN_CHANGED"},
};

template <size_t N>
const char *name_of(const Name (&table)[N], uint32_t value) {
    for (const Name &n : table)
        if (n.value == value)
            return n.name;
    return nullptr;
}

// A number: decimal, or hexadecimal with 0x, up to max.
bool parse_number(const char *text, uint32_t max, uint32_t &out) {
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    out = uint32_t(v);
    return true;
}

// A name of the table, or a number up to max.
template <size_t N>
bool parse_value(const Name (&table)[N], const char *text, uint32_t max, uint32_t &out) {
    for (const Name &n : table)
        if (std::strcmp(n.name, text) == 0) {
            out = n.value;
            return true;
        }
    return parse_number(text, max, out);
}

alignas(8) unsigned char buf[zavbus::kFrameBuffer];

struct Message {
    Wire w{};
    const char *text = nullptr;
    bool lengthGiven = false;
};

void usage_line(const char *cmd);

// -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]; builds the frame in buf.
bool parse_message(const char *cmd, int argc, char **argv, Message &m) {
    bool haveSrc = false, haveDst = false, haveType = false;
    int opt;
    optind = 1;
    uint32_t v = 0;
    while ((opt = getopt(argc, argv, "s:d:t:f:w:n:")) != -1) {
        bool ok = true;
        switch (opt) {
        case 's': ok = haveSrc = parse_value(kEntities, optarg, EID_LAST, m.w.src); break;
        case 'd': ok = haveDst = parse_value(kEntities, optarg, EID_LAST, m.w.dst); break;
        case 't': ok = haveType = parse_value(kTypes, optarg, UINT32_MAX, m.w.type); break;
        case 'f':
            ok = parse_number(optarg, UINT16_MAX, v);
            m.w.flags = uint16_t(v);
            break;
        case 'w': ok = parse_number(optarg, UINT32_MAX, m.w.word); break;
        case 'n':
            ok = m.lengthGiven = parse_number(optarg, zavbus::kDataMax, m.w.len);
            break;
        default:
            usage_line(cmd);
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "zavbus: bad value %s for -%c\n", optarg, opt);
            return false;
        }
    }
    if (!haveSrc || !haveDst || !haveType || argc - optind > 1) {
        usage_line(cmd);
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
        std::fprintf(stderr, "zavbus: could not join the bus as %u, ret=%d\n", unsigned(m.w.src), int(ret));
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
        std::fprintf(stderr, "zavbus: could not send to %u, ret=%d\n", unsigned(m.w.dst), int(ret));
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
        std::fprintf(stderr, "zavbus: no reply from %u, ret=%d\n", unsigned(m.w.dst), int(ret));
        return 1;
    }
    std::printf("%u\n", unsigned(word));
    return 0;
}

// Connects without joining and sends one request to the daemon itself.
bool ask_bus(Fd &fd, uint32_t type) {
    ZavRet ret = zavbus::bus_connect(fd);
    if (ret == ZAVRET_SUCCESS && zavbus::send_control(fd.get(), type, 0, zavbus::kBusEid, 0) < 0)
        ret = ZAVRET_DISCONNECTED;
    if (ret != ZAVRET_SUCCESS) {
        std::fprintf(stderr, "zavbus: no bus daemon in %s, ret=%d\n", zavbus::run_dir(), int(ret));
        return false;
    }
    return true;
}

// The next frame from the daemon into buf, waiting up to timeoutMs (-1: for ever); its size, or
// 0 when the daemon went away or did not answer.
size_t next_frame(const Fd &fd, int timeoutMs) {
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
        usage_line("monitor");
        return 2;
    }
    Fd fd;
    if (!ask_bus(fd, zavbus::kMonitor))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire a = zavbus::wire_of(buf);
    if (size == 0 || a.type != zavbus::kAck || a.word != ZAVRET_SUCCESS) {
        std::fprintf(stderr, "zavbus: the bus daemon refused the monitor, ret=%d\n", size ? int(a.word) : -1);
        return 1;
    }
    std::fprintf(stderr, "zavbus: monitoring the bus in %s\n", zavbus::run_dir());
    while (next_frame(fd, -1) != 0) {
        const Wire w = zavbus::wire_of(buf);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        localtime_r(&ts.tv_sec, &t);
        std::printf("%02d:%02d:%02d.%03ld type=0x%08x src=%u dst=%u flags=0x%04x word=%u len=%u data=", t.tm_hour,
                    t.tm_min, t.tm_sec, ts.tv_nsec / 1000000L, unsigned(w.type), unsigned(w.src), unsigned(w.dst),
                    unsigned(w.flags), unsigned(w.word), unsigned(w.len));
        print_text(buf + zavbus::kHeaderSize, w.len);
        std::putchar('\n');
        std::fflush(stdout);
    }
    std::fprintf(stderr, "zavbus: the bus daemon went away\n");
    return 1;
}

int cmd_list(int argc, char **) {
    if (argc != 1) {
        usage_line("list");
        return 2;
    }
    Fd fd;
    if (!ask_bus(fd, zavbus::kList))
        return 1;
    const size_t size = next_frame(fd, zavbus::kReplyTimeoutMs);
    const Wire w = zavbus::wire_of(buf);
    if (size == 0 || w.type != zavbus::kList || w.len != w.word * sizeof(zavbus::ListEntry)) {
        std::fprintf(stderr, "zavbus: no list from the bus daemon\n");
        return 1;
    }
    for (uint32_t i = 0; i < w.word; ++i) {
        zavbus::ListEntry e;
        std::memcpy(&e, buf + zavbus::kHeaderSize + i * sizeof e, sizeof e);
        const char *name = name_of(kEntities, e.eid);
        std::printf("%u %s %d\n", unsigned(e.eid), name ? name : "-", int(e.pid));
    }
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
     "send a request (FLAGS default 0x4000) and print the reply's value"},
    {"monitor", cmd_monitor, "", "print every routed message, one line each"},
    {"list", cmd_list, "", "print the entities on the bus: id, name, process id"},
};

void usage_line(const char *cmd) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, cmd) == 0)
            std::fprintf(stderr, "usage: zavbus %s %s\n", c.name, c.args);
}

int usage() {
    std::fprintf(stderr, "usage: zavbus COMMAND [ARGS]\n");
    for (const Command &c : kCommands)
        std::fprintf(stderr, "  %s %s\n      %s\n", c.name, c.args, c.help);
    std::fprintf(stderr,
                 "SRC and DST are entity ids or names (EID_WEB_UI), TYPE a number or a name "
                 "(ZAV_MSG_WLAN_CHANGED).\nThe bus is the one in $ZAV_RUN_DIR (default /var/run/zav).\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        return usage();
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, argv[1]) == 0)
            return c.handler(argc - 1, argv + 1);
    std::fprintf(stderr, "zavbus: unknown command %s\n", argv[1]);
    return usage();
}
