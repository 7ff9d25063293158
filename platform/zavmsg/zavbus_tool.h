/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// What the bus tool's commands share: their command lines (zavbus_args.cpp), the printing of
// messages and failures (zavbus_print.cpp) and the talk to the daemon itself (zavbus_daemon.cpp).
// The commands are a file per group: send and call (zavbus_send.cpp), monitor, listen and wait
// (zavbus_watch.cpp), list and names (zavbus_list.cpp); the main and its table of commands are
// zavbus.cpp.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <getopt.h>
#include <ctime>
#include <iterator>

#include "bus_names.h"
#include "bus_wire.h"
#include "zav_msg.h"

namespace zavtool {

using zavbus::Name;
using zavbus::Wire;

// ---- The commands, each a handler of the command table.

int cmd_send(int argc, char **argv);
int cmd_call(int argc, char **argv);
int cmd_monitor(int argc, char **argv);
int cmd_listen(int argc, char **argv);
int cmd_wait(int argc, char **argv);
int cmd_list(int argc, char **argv);
int cmd_names(int argc, char **argv);

// The command's line of the table, "usage: zavbus CMD ARGS".
void usage_line(FILE *stream, const char *cmd);

// ---- Names the tool alone knows, beside the entities and types of bus_names.h.

// Flag bits, most significant first, as the header's bit fields are named.
inline constexpr Name kFlags[] = {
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

inline constexpr Result kResults[] = {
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

// ---- Command lines (zavbus_args.cpp).

// A table of names as the command line takes its words: a name of the table in any case, with or
// without the family's prefix (EID_WEB_UI, web_ui), or a number from min up to max; unknown says
// what any other word is not.
struct Family {
    const Name *first;
    const Name *last;
    const char *prefix;
    const char *unknown;
    uint32_t min;
    uint32_t max;
    const Name *begin() const { return first; }
    const Name *end() const { return last; }
};

inline constexpr Family kEntityWords{std::begin(zavbus::kEntities), std::end(zavbus::kEntities),
                                     zavbus::kEntityPrefix, "not an entity name or an id from 1 to 65535", 1,
                                     EID_LAST};
inline constexpr Family kTypeWords{std::begin(zavbus::kTypes), std::end(zavbus::kTypes), zavbus::kTypePrefix,
                                   "not a message type name or a 32-bit number", 0, UINT32_MAX};

// How a command prints what it got: the plain line, every header field, or JSON.
enum class Style { Plain, Verbose, Json };

// The long options of the commands that take --json alone; any other is unknown.
inline constexpr option kJsonOption[] = {{"json", no_argument, nullptr, 'j'}, {nullptr, 0, nullptr, 0}};

// A number: decimal, or hexadecimal with 0x, from min up to max.
bool parse_number(const char *text, uint32_t min, uint32_t max, uint32_t &out);
// A word of the family (see Family).
bool parse_value(const Family &family, const char *text, uint32_t &out);
// A 16-bit number, or flag names joined by commas (event,request).
bool parse_flags(const char *text, uint16_t &out);

// "zavbus: -s EID_NOBODY: not an entity name or ... (zavbus names lists them)" on standard error:
// the option (none for a word of wait's), the first len bytes of the word refused, and what it is
// not; named: the word may be a name, which zavbus names lists.
void refuse_word(const char *opt, const char *word, int len, const char *what, bool named);
// getopt's verdict on an option that is missing its value or unknown: one line, then the usage;
// the usage status.
int refuse_option(const char *cmd, int opt, char **argv);
// True when getopt took every word; otherwise names the first one left, with the usage line.
bool no_argument_left(const char *cmd, int argc, char **argv);
// -T SECONDS (optarg) into ms: a whole number or one with up to three decimals, at most a day.
bool take_timeout(const char *cmd, int &ms);
// -n COUNT (optarg), from 1.
bool take_count(const char *cmd, uint32_t &count);
// Only --json, or nothing.
bool json_only(const char *cmd, int argc, char **argv, Style &style);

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

// One or more words of the family joined by commas into the list; opt names the option in a
// refusal.
bool add_values(Values &to, const Family &family, const char *text, const char *opt);

// ---- Printing (zavbus_print.cpp).

// "3 seconds", "1 second", "0.25 seconds".
struct Seconds {
    char text[32];
};
Seconds seconds_text(int ms);

// A short text for a log or a terminal, built in place.
struct Label {
    char text[96];
};
// "EID_RADIOKEEP(12)" in a monitor line, "EID_RADIOKEEP (12)" in a sentence; an unknown id is
// its number alone.
Label entity_label(uint32_t eid, bool spaced);

// When a message arrived, on the wall clock, for the monitor's and listen's lines.
struct Stamp {
    timespec ts;
};
Stamp stamp_now();
// One message. With a stamp, the time it arrived leads.
void print_message(const Wire &w, const unsigned char *data, Style style, const Stamp *at);
// A table's name as a JSON string, or null.
void print_json_name(const Name *n);

// What the tool was doing when a result came back; a failure reads differently in each.
enum class Op { Join, Reach, Send, Call, Listen };

// "WHAT: REASON, NAME CODE" on standard error, one line; WHAT is formatted from the arguments. A
// reason that ends in "within" is followed by boundMs, the time the failed step had.
__attribute__((format(printf, 4, 5))) void report_failure(Op op, ZavRet ret, int boundMs, const char *format, ...);
// A join as eid that failed, where the join had boundMs.
void report_join_failure(ZavRet ret, uint32_t eid, int boundMs);
// The bus daemon went away while the tool watched it.
void report_gone();

// ---- Talking to the daemon directly (zavbus_daemon.cpp).

// A whole frame as it came or is to go: the header, then the data.
struct Frame {
    alignas(8) unsigned char bytes[zavbus::kFrameBuffer];
    Wire wire() const { return zavbus::wire_of(bytes); }
    const unsigned char *data() const { return bytes + zavbus::kHeaderSize; }
};

// The next whole frame from the daemon into in, waiting up to timeoutMs (-1: for ever); its size,
// or 0 when the daemon went away or sent nothing in time (lost tells the two apart).
size_t next_frame(const UniqueFd &fd, Frame &in, int timeoutMs, bool *lost = nullptr);
// What is left of the time until deadline, for a connect or a send: at least a millisecond, since
// a bound of 0 would be none.
int bound_left(int64_t deadline);
// Connects without joining and sends one request to the daemon itself.
ZavRet ask_bus_quietly(UniqueFd &fd, uint32_t type, int connectMs = zavbus::kReplyTimeoutMs);
// The same, with a failure reported.
bool ask_bus(UniqueFd &fd, uint32_t type);
// The daemon's answer to a monitor or list request was missing (size 0) or a refusal.
void report_no_answer(const char *request, size_t size, const Wire &a);

}  // namespace zavtool
