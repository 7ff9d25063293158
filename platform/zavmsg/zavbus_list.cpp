// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbus list and names: the entities on the bus, and the names the tool knows.
#include <cstring>

#include "zavbus_tool.h"

namespace zavtool {

namespace {

// Holds the daemon's answer once next_frame has returned; the entries are decoded straight from
// it, so another next_frame into it would overwrite them.
Frame in;

// Taking the table by array reference lets N follow its length, so a row added to a table is
// printed without a change here.
template <size_t N>
void print_json_names(const char *kind, const Name (&table)[N]) {
    for (const Name &n : table)
        std::printf("{\"kind\":\"%s\",\"name\":\"%s\",\"value\":%u,\"what\":\"%s\"}\n", kind, n.name,
                    unsigned(n.value), n.what);
}

}  // namespace

int cmd_list(int argc, char **argv) {
    Style style = Style::Plain;
    if (!json_only("list", argc, argv, style))
        return 2;
    UniqueFd fd;
    if (!ask_bus(fd, zavbus::kList))
        return 1;
    const size_t size = next_frame(fd, in, zavbus::kReplyTimeoutMs);
    const Wire w = in.wire();
    // The size is tested first: when it is 0, w does not describe an answer and its type means
    // nothing. report_no_answer gets the size for the same reason.
    if (size == 0 || w.type != zavbus::kList) {
        report_no_answer("list", size, w);
        return 1;
    }
    // The word counts entries and len counts bytes. next_frame has matched len with the bytes
    // received; this ties the count to len before the loop goes by it. An empty list (0 and 0)
    // passes and prints nothing.
    if (w.len != w.word * sizeof(zavbus::ListEntry)) {
        std::fprintf(stderr, "zavbus: the bus daemon's list is malformed (%u entries in %u bytes)\n",
                     unsigned(w.word), unsigned(w.len));
        return 1;
    }
    for (uint32_t i = 0; i < w.word; ++i) {
        zavbus::ListEntry e;
        // The entry is copied out because the buffer is plain bytes, not ListEntry objects.
        std::memcpy(&e, in.data() + i * sizeof e, sizeof e);
        const Name *n = zavbus::find_name(zavbus::kEntities, e.eid);
        if (style == Style::Json) {
            std::printf("{\"eid\":%u,\"name\":", unsigned(e.eid));
            print_json_name(n);
            std::printf(",\"pid\":%d}\n", int(e.pid));
        } else {
            // An id without a name prints "-", which keeps three columns on every line; JSON
            // prints null there.
            std::printf("%u %s %d\n", unsigned(e.eid), n ? n->name : "-", int(e.pid));
        }
    }
    return 0;
}

int cmd_names(int argc, char **argv) {
    Style style = Style::Plain;
    if (!json_only("names", argc, argv, style))
        return 2;
    if (style == Style::Json) {
        // The tables' texts hold no character that JSON would need escaped.
        print_json_names("entity", zavbus::kEntities);
        print_json_names("type", zavbus::kTypes);
        print_json_names("flag", kFlags);
        // A Result has code and text where a Name has value and what, and its code is printed
        // signed, so it cannot go through print_json_names.
        for (const Result &r : kResults)
            std::printf("{\"kind\":\"result\",\"name\":\"%s\",\"value\":%d,\"what\":\"%s\"}\n", r.name, int(r.code),
                        r.text);
        return 0;
    }
    std::printf("entities (-s, -d):\n");
    for (const Name &n : zavbus::kEntities)
        std::printf("  %-16s %5u  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("message types (-t):\n");
    for (const Name &n : zavbus::kTypes)
        std::printf("  %-28s 0x%08x  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("flags (-f):\n");
    for (const Name &n : kFlags)
        std::printf("  %-18s 0x%04x  %s\n", n.name, unsigned(n.value), n.what);
    std::printf("results:\n");
    for (const Result &r : kResults)
        std::printf("  %-24s %4d  %s\n", r.name, int(r.code), r.text);
    return 0;
}

}  // namespace zavtool
