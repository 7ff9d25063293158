// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The bus tool's output: a message as the monitor's line or as one JSON object, and a failure as
// one line of what failed and why.
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "zavbus_tool.h"

namespace zavtool {

using zavbus::find_name;

namespace {

// Compares as unsigned, so a code taken from a frame's word and a ZavRet can both be looked up.
// Returns null for a code that has no row, and the caller must supply its own words then.
const Result *find_result(uint32_t code) {
    for (const Result &r : kResults)
        if (uint32_t(r.code) == code)
            return &r;
    return nullptr;
}

Label type_label(uint32_t type) {
    Label l;
    const Name *n = find_name(zavbus::kTypes, type);
    if (n)
        std::snprintf(l.text, sizeof l.text, "%s(0x%08x)", n->name, unsigned(type));
    else
        std::snprintf(l.text, sizeof l.text, "0x%08x", unsigned(type));
    return l;
}

// "0xc000(event,request)"; bits without a name show only in the number.
Label flags_label(uint16_t flags) {
    Label l;
    // snprintf returns the length without the NUL, so used points at the NUL and the next write
    // replaces it. With all five flags the text is 57 characters, within the label's 96 bytes; a
    // longer table must still fit, since the size left is an unsigned difference.
    size_t used = size_t(std::snprintf(l.text, sizeof l.text, "0x%04x", unsigned(flags)));
    char sep = '(';
    for (const Name &f : kFlags)
        if ((flags & f.value) != 0) {
            used += size_t(std::snprintf(l.text + used, sizeof l.text - used, "%c%s", sep, f.name));
            sep = ',';
        }
    // The separator turns into a comma only once a name has been written, so the bracket is closed
    // only if it was opened: flags of 0 stay "0x0000".
    if (sep == ',')
        std::snprintf(l.text + used, sizeof l.text - used, ")");
    return l;
}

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
    // Only a stop at the limit earns the dots. A text of 64 characters sent with its NUL has len
    // 65 and a NUL at index 64, so it prints whole without them; 65 characters print 64 and the
    // dots. The test of i against len comes before the read of data[i].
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

void print_json_message(const Wire &w, const unsigned char *data, const Stamp *at) {
    std::putchar('{');
    if (at)
        std::printf("\"time\":%lld.%03ld,", static_cast<long long>(at->ts.tv_sec), at->ts.tv_nsec / 1000000L);
    std::printf("\"type\":%u,\"typeName\":", unsigned(w.type));
    print_json_name(find_name(zavbus::kTypes, w.type));
    std::printf(",\"src\":%u,\"srcName\":", unsigned(w.src));
    print_json_name(find_name(zavbus::kEntities, w.src));
    std::printf(",\"dst\":%u,\"dstName\":", unsigned(w.dst));
    print_json_name(find_name(zavbus::kEntities, w.dst));
    std::printf(",\"flags\":%u,\"flagNames\":[", unsigned(w.flags));
    // Empty before the first name and a comma after it, so flags of 0 give an empty array. Bits
    // without a name show only in the number above.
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
    // The hex covers all len bytes, also those behind the first NUL where the text stops: "abc"
    // sent with its NUL gives data "abc" and dataHex "61626300".
    for (uint32_t i = 0; i < w.len; ++i)
        std::printf("%02x", data[i]);
    std::fputs("\"}\n", stdout);
}

constexpr char kGone[] = "the bus daemon went away";

// A row replaces the general text of a result for the operations in ops; a pair of operation and
// code without a row keeps the text from kResults.
struct Reason {
    unsigned ops;  // the bits of the Ops it is said in
    ZavRet code;
    const char *text;
    bool timed;  // the text ends in "within": the time waited follows
};

// Gives each Op a bit of its own, so that one row can serve several: Join is 1 and Reach is 2,
// together 3.
constexpr unsigned bit(Op op) { return 1u << unsigned(op); }

// Where the bare meaning of a result is too vague for what failed.
constexpr Reason kReasons[] = {
    {bit(Op::Join) | bit(Op::Reach), ZAVRET_DISCONNECTED, "no bus daemon listens there", false},
    {bit(Op::Join) | bit(Op::Reach), ZAVRET_TIMED_OUT, "the bus daemon took no connection or gave no answer within",
     true},
    {bit(Op::Join) | bit(Op::Reach), ZAVRET_RESOURCE_EXCEEDED, "the bus daemon serves 128 connections already", false},
    {bit(Op::Join), ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the id", false},
    {bit(Op::Send) | bit(Op::Call), ZAVRET_DISCONNECTED, "the connection to the bus daemon was lost", false},
    {bit(Op::Send), ZAVRET_TIMED_OUT, "the bus daemon did not acknowledge within", true},
    {bit(Op::Call), ZAVRET_TIMED_OUT, "no acknowledgement or no reply within", true},
    {bit(Op::Send) | bit(Op::Call), ZAVRET_RESOURCE_EXCEEDED, "its queue is full: it does not read", false},
    {bit(Op::Send) | bit(Op::Call), ZAVRET_INVALID_ARGUMENTS, "the bus daemon refused the message as malformed",
     false},
    {bit(Op::Listen), ZAVRET_DISCONNECTED, kGone, false},
    {bit(Op::Listen), ZAVRET_TIMED_OUT, "the bus daemon took the connection again but gave no answer", false},
};

}  // namespace

Seconds seconds_text(int ms) {
    Seconds s;
    // Whole seconds need no fraction; only exactly 1000 ms is singular, so 0 reads "0 seconds".
    if (ms % 1000 == 0) {
        std::snprintf(s.text, sizeof s.text, "%d second%s", ms / 1000, ms == 1000 ? "" : "s");
        return s;
    }
    char frac[8];
    // Three digits keep the leading zeros that give the fraction its value, and the loop then
    // drops the trailing ones: 250 ms ends as "0.25", 50 ms goes from "050" to "05" and ends as
    // "0.05".
    std::snprintf(frac, sizeof frac, "%03d", ms % 1000);
    for (size_t n = std::strlen(frac); n > 1 && frac[n - 1] == '0'; --n)
        frac[n - 1] = '\0';
    std::snprintf(s.text, sizeof s.text, "%d.%s seconds", ms / 1000, frac);
    return s;
}

Label entity_label(uint32_t eid, bool spaced) {
    Label l;
    const Name *n = find_name(zavbus::kEntities, eid);
    if (n)
        std::snprintf(l.text, sizeof l.text, spaced ? "%s (%u)" : "%s(%u)", n->name, unsigned(eid));
    else
        std::snprintf(l.text, sizeof l.text, "%u", unsigned(eid));
    return l;
}

Stamp stamp_now() {
    Stamp s;
    clock_gettime(CLOCK_REALTIME, &s.ts);
    return s;
}

// The name is printed without escaping, so the tables must hold no quote, backslash or control
// character in a name.
void print_json_name(const Name *n) {
    if (n)
        std::printf("\"%s\"", n->name);
    else
        std::fputs("null", stdout);
}

void print_message(const Wire &w, const unsigned char *data, Style style, const Stamp *at) {
    if (style == Style::Json) {
        print_json_message(w, data, at);
        return;
    }
    // The line shows local time of day without a date, unlike the epoch seconds in JSON.
    if (at) {
        tm t;
        localtime_r(&at->ts.tv_sec, &t);
        std::printf("%02d:%02d:%02d.%03ld ", t.tm_hour, t.tm_min, t.tm_sec, at->ts.tv_nsec / 1000000L);
    }
    // Each label is a temporary with its own buffer that lives until the printf is done, so both
    // calls of entity_label can stand in one statement.
    std::printf("type=%s src=%s dst=%s flags=%s ", type_label(w.type).text, entity_label(w.src, false).text,
                entity_label(w.dst, false).text, flags_label(w.flags).text);
    if (style == Style::Verbose)
        std::printf("seq=%u ", unsigned(w.seq));
    std::printf("word=%u len=%u data=", unsigned(w.word), unsigned(w.len));
    print_text(data, w.len);
    std::putchar('\n');
}

// Starts from the result's general text and lets a row of kReasons for this op override it.
// boundMs is printed only for a timed row: Op::Call timing out with 250 gives "no acknowledgement
// or no reply within 0.25 seconds".
void report_failure(Op op, ZavRet ret, int boundMs, const char *format, ...) {
    char what[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(what, sizeof what, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so 1024 or more means it was
    // cut; the last four bytes then become the dots and the NUL.
    if (n >= int(sizeof what))
        std::memcpy(what + sizeof what - 4, "...", 4);  // a run folder far longer than a socket path
    const Result *r = find_result(uint32_t(ret));
    const char *reason = r ? r->text : "an unknown failure";
    const char *within = "";
    // Zeroed, so its text is empty and prints as nothing when no row is timed.
    Seconds waited{};
    // The loop does not stop at a match, so the last matching row would win; keep each pair of op
    // and code in one row only.
    for (const Reason &x : kReasons)
        if ((x.ops & bit(op)) != 0 && x.code == ret) {
            reason = x.text;
            if (x.timed) {
                waited = seconds_text(boundMs);
                within = " ";
            }
        }
    // A code outside kResults still shows its number, behind the bare word "ZavRet".
    std::fprintf(stderr, "zavbus: %s: %s%s%s, %s %d\n", what, reason, within, waited.text, r ? r->name : "ZavRet",
                 int(ret));
}

void report_join_failure(ZavRet ret, uint32_t eid, int boundMs) {
    report_failure(Op::Join, ret, boundMs, "could not join the bus in %s as %s", zavbus::run_dir(),
                   entity_label(eid, true).text);
}

// Names no result code, because next_frame tells the monitor only that no frame came.
void report_gone() { std::fprintf(stderr, "zavbus: %s\n", kGone); }

}  // namespace zavtool
