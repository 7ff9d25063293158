// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The bus tool's command lines: numbers, names, flags, seconds and counts, and the refusals of
// what is none of them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "zavbus_tool.h"

namespace zavtool {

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

bool parse_value(const Family &family, const char *text, uint32_t &out) {
    const size_t prefixLen = std::strlen(family.prefix);
    for (const Name &n : family) {
        const size_t skip = std::strncmp(n.name, family.prefix, prefixLen) == 0 ? prefixLen : 0;
        if (strcasecmp(n.name, text) == 0 || strcasecmp(n.name + skip, text) == 0) {
            out = n.value;
            return true;
        }
    }
    return parse_number(text, family.min, family.max, out);
}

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

void refuse_word(const char *opt, const char *word, int len, const char *what, bool named) {
    std::fprintf(stderr, "zavbus: %s%s%.*s: %s%s\n", opt, *opt ? " " : "", len, word, what,
                 named ? " (zavbus names lists them)" : "");
}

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

bool no_argument_left(const char *cmd, int argc, char **argv) {
    if (optind == argc)
        return true;
    std::fprintf(stderr, "zavbus %s: unexpected argument %s\n", cmd, argv[optind]);
    usage_line(stderr, cmd);
    return false;
}

namespace {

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

}  // namespace

bool take_timeout(const char *cmd, int &ms) {
    if (parse_seconds(optarg, ms))
        return true;
    std::fprintf(stderr, "zavbus %s: -T %s: not a number of seconds from 0 to 86400 (at most 3 decimals)\n", cmd,
                 optarg);
    return false;
}

bool take_count(const char *cmd, uint32_t &count) {
    if (parse_number(optarg, 1, UINT32_MAX, count))
        return true;
    std::fprintf(stderr, "zavbus %s: -n %s: not a count from 1 to 4294967295\n", cmd, optarg);
    return false;
}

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

bool add_values(Values &to, const Family &family, const char *text, const char *opt) {
    char word[64];
    for (const char *p = text;;) {
        const char *comma = std::strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : std::strlen(p);
        uint32_t v = 0;
        bool ok = len < sizeof word;
        if (ok) {
            std::memcpy(word, p, len);
            word[len] = '\0';
            ok = parse_value(family, word, v);
        }
        if (!ok) {
            refuse_word(opt, p, int(len < sizeof word ? len : sizeof word), family.unknown, true);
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

}  // namespace zavtool
