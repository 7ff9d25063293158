// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// wlevent: plays the wireless driver side of the gateway, which tells the event relay about a
// wireless interface with one UDP datagram on the loopback port 40032.
//
//   wlevent [-a ADDR] [-p PORT] [-n COUNT] [-l LENGTH] [-m MARKER] [-d BYTE] event [INDEX]
//   wlevent [-a ADDR] [-p PORT] [-n COUNT] [-f FILE] raw [HEX...]
//   wlevent [-a ADDR] [-p PORT] hold
//
// See README.md for the datagram layout and the exit statuses.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "unique_fd.h"
#include "whole_lines.h"
extern "C" {
#include "sim_words.h"
}

namespace {

constexpr uint16_t kEventPort = 40032;
constexpr size_t kDatagramMax = 65507;  // the largest UDP payload over IPv4

// Layout of a driver event datagram.
constexpr size_t kMarkerOffset = 22;  // 16 bits, network byte order; 1 marks a driver event
constexpr size_t kDigitOffset = 56;   // '0' plus the interface index
constexpr size_t kEventLength = 64;
// The bytes the relay does not read; not zero, so that a reader straying outside the two fields
// or outside the datagram sees something other than a cleared buffer.
constexpr unsigned char kFill = 0xEE;

// The help, asked for with -h or --help; also the source of the manual page.
constexpr const char *kHelp =
    "usage: wlevent [-a ADDR] [-p PORT] [-n COUNT] [-l LENGTH] [-m MARKER] [-d BYTE] event [INDEX]\n"
    "       wlevent [-a ADDR] [-p PORT] [-n COUNT] [-f FILE] raw [HEX...]\n"
    "       wlevent [-a ADDR] [-p PORT] hold\n"
    "Plays the wireless driver side of the gateway: sends event datagrams to the event relay.\n"
    "\n"
    "  event [INDEX]  an event datagram for interface INDEX (-48 to 207): marker at offset 22\n"
    "                 (16 bits, big-endian), the digit '0' + INDEX at offset 56, 0xEE elsewhere\n"
    "  raw [HEX...]   the given bytes, pairs of hex digits (blanks and colons allowed between)\n"
    "  hold           bind ADDR:PORT without SO_REUSEADDR and keep it until a signal\n"
    "\n"
    "  -a ADDR    destination (for hold, local) IPv4 address (default 127.0.0.1)\n"
    "  -p PORT    UDP port, 1 to 65535 (default 40032)\n"
    "  -n COUNT   send the datagram COUNT times back to back, 1 to 1000000 (default 1)\n"
    "  -l LENGTH  event: datagram length, 0 to 65507 (default 64)\n"
    "  -m MARKER  event: the 16-bit event marker (default 1, a driver event)\n"
    "  -d BYTE    event: the interface digit byte itself, 0 to 0xFF, in place of INDEX\n"
    "  -f FILE    raw: send the bytes of FILE (at most 65507)\n"
    "  -h, --help this text\n"
    "Numbers are decimal or 0x hexadecimal. Options come before the verb.\n"
    "\n"
    "exit status: 0 sent, 1 a socket, bind, send or file failure, 2 usage\n";

constexpr const char *kUsageLine =
    "usage: wlevent [OPTIONS] event [INDEX] | raw [HEX...] | hold (wlevent --help explains)\n";

unsigned char datagram[kDatagramMax];

// A bad command line: what is wrong, and one usage line.
[[noreturn]] void usage(const char *why) {
    std::fprintf(stderr, "wlevent: %s\n%s", why, kUsageLine);
    std::exit(2);
}

// A number in [lo, hi] in C notation, as the stand-ins read their settings' numbers (after
// leading white space, which the command line's numbers have always been allowed); the same on a
// 32-bit and a 64-bit machine.
long long number(const char *text, long long lo, long long hi, const char *what) {
    const char *digits = text;
    while (std::isspace(static_cast<unsigned char>(*digits)))
        ++digits;
    long long v = 0;
    if (!sim_number(digits, std::strlen(digits), lo, hi, &v)) {
        std::fprintf(stderr, "wlevent: %s %s is not a number from %lld to %lld\n", what, text, lo, hi);
        std::exit(2);
    }
    return v;
}

// Pairs of hex digits, in one word or many; blanks and colons may stand between the pairs.
size_t parse_hex(char **words, int count) {
    size_t len = 0;
    for (int w = 0; w < count; ++w) {
        for (const char *p = words[w]; *p;) {
            if (*p == ' ' || *p == ':') {
                ++p;
                continue;
            }
            const int hi = sim_hex_digit(p[0]);
            const int lo = hi < 0 ? -1 : sim_hex_digit(p[1]);
            if (lo < 0)
                usage("raw bytes are pairs of hex digits");
            if (len == kDatagramMax)
                usage("more bytes than one datagram holds");
            datagram[len++] = static_cast<unsigned char>(hi << 4 | lo);
            p += 2;
        }
    }
    return len;
}

size_t read_file(const char *path) {
    FILE *f = std::fopen(path, "rb");
    if (!f) {
        std::fprintf(stderr, "wlevent: cannot open %s: %s\n", path, std::strerror(errno));
        std::exit(1);
    }
    const size_t len = std::fread(datagram, 1, kDatagramMax, f);
    const bool failed = std::ferror(f) != 0;
    const bool more = !failed && std::fgetc(f) != EOF;
    std::fclose(f);
    if (failed || more) {
        std::fprintf(stderr, "wlevent: %s: %s\n", path, failed ? "read error" : "longer than one datagram");
        std::exit(1);
    }
    return len;
}

size_t build_event(size_t length, uint16_t marker, unsigned char digit) {
    unsigned char full[kDigitOffset + 1];
    std::memset(full, kFill, sizeof full);
    const uint16_t wire = htons(marker);
    std::memcpy(full + kMarkerOffset, &wire, sizeof wire);
    full[kDigitOffset] = digit;
    std::memset(datagram, kFill, length);
    std::memcpy(datagram, full, length < sizeof full ? length : sizeof full);
    return length;
}

int send_all(const sockaddr_in &to, const char *addrText, unsigned port, size_t len, long long count) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!fd) {
        std::fprintf(stderr, "wlevent: cannot create a UDP socket: %s\n", std::strerror(errno));
        return 1;
    }
    for (long long i = 0; i < count; ++i) {
        if (sendto(fd.get(), datagram, len, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
            std::fprintf(stderr, "wlevent: sending datagram %lld to %s:%u failed: %s\n", i + 1, addrText, port,
                         std::strerror(errno));
            return 1;
        }
    }
    std::printf("wlevent: sent %lld datagram%s of %zu bytes to %s:%u\n", count, count == 1 ? "" : "s", len, addrText,
                port);
    return 0;
}

// Binds the port the way a program that does not share it would (no SO_REUSEADDR) and keeps it
// until a signal ends the process.
int hold(const sockaddr_in &at, const char *addrText, unsigned port) {
    UniqueFd fd(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!fd) {
        std::fprintf(stderr, "wlevent: cannot create a UDP socket: %s\n", std::strerror(errno));
        return 1;
    }
    if (bind(fd.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) < 0) {
        std::fprintf(stderr, "wlevent: cannot bind %s:%u: %s\n", addrText, port, std::strerror(errno));
        return 1;
    }
    std::printf("wlevent: holding %s:%u\n", addrText, port);
    std::fflush(stdout);
    for (;;)
        pause();
}

}  // namespace

int main(int argc, char **argv) {
    whole_error_lines();
    const char *addrText = "127.0.0.1";
    unsigned port = kEventPort;
    long long count = 1;
    size_t length = kEventLength;
    uint16_t marker = 1;
    int digit = -1;
    const char *file = nullptr;
    bool eventOnly = false, rawOnly = false;

    for (int i = 1; i < argc && argv[i][0] == '-'; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }

    int opt;
    // Options stop at the verb, so a negative INDEX after it is not taken for one.
    opterr = 0;
    while ((opt = getopt(argc, argv, "+a:p:n:l:m:d:f:")) != -1) {
        switch (opt) {
        case 'a': addrText = optarg; break;
        case 'p': port = unsigned(number(optarg, 1, 65535, "port")); break;
        case 'n': count = number(optarg, 1, 1000000, "count"); break;
        case 'l': length = size_t(number(optarg, 0, kDatagramMax, "length")); eventOnly = true; break;
        case 'm': marker = uint16_t(number(optarg, 0, 0xFFFF, "marker")); eventOnly = true; break;
        case 'd': digit = int(number(optarg, 0, 0xFF, "digit byte")); eventOnly = true; break;
        case 'f': file = optarg; rawOnly = true; break;
        default: {
            char why[64];
            if (optopt != 0 && std::strchr("apnlmdf", optopt))
                std::snprintf(why, sizeof why, "-%c needs a value", optopt);
            else if (optopt > ' ' && optopt < 0x7f && optopt != '-')
                std::snprintf(why, sizeof why, "unknown option -%c", optopt);
            else
                std::snprintf(why, sizeof why, "unknown option");  // a long one: there are none
            usage(why);
        }
        }
    }
    if (optind >= argc)
        usage("no verb");
    const char *verb = argv[optind++];

    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, addrText, &to.sin_addr) != 1)
        usage("the address is not a dotted IPv4 address");

    if (std::strcmp(verb, "event") == 0) {
        if (rawOnly)
            usage("-f goes with raw");
        if (optind < argc) {
            if (digit >= 0 || optind + 1 < argc)
                usage("event takes one INDEX or -d BYTE");
            digit = '0' + int(number(argv[optind], -'0', 0xFF - '0', "interface index"));
        }
        if (digit < 0)
            usage("event needs an INDEX or -d BYTE");
        return send_all(to, addrText, port, build_event(length, marker, static_cast<unsigned char>(digit)), count);
    }
    if (std::strcmp(verb, "raw") == 0) {
        if (eventOnly)
            usage("-l, -m and -d go with event");
        if (file && optind < argc)
            usage("raw takes HEX or -f FILE, not both");
        const size_t len = file ? read_file(file) : parse_hex(argv + optind, argc - optind);
        return send_all(to, addrText, port, len, count);
    }
    if (std::strcmp(verb, "hold") == 0) {
        if (eventOnly || rawOnly || count != 1 || optind < argc)
            usage("hold takes only -a and -p");
        return hold(to, addrText, port);
    }
    usage("unknown verb");
}
