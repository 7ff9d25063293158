// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The bus tool's monitor, list, call, wait, listen and command line, its JSON read back by a
// JSON parser, and how the libraries link.
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "bus_fixture.h"

namespace bustest {
namespace {

// Drives the zavbus program as a child process against a live bus and compares what it prints,
// byte for byte where it can, with the text an operator would see. The tests on the Bus fixture
// share its run directory, its daemon and shmId, and place peers on the bus as receivers; those on
// BusTool run the tool without a daemon of their own. A long-running monitor or listener is
// started first and awaited through its first line on standard error, and only then are messages
// sent, since one sent earlier could go unseen. Exit status 1 stands for a failure on the bus, 2
// for a bad command line.
TEST_F(Bus, MonitorPrintsEveryRoutedMessageOnALine) {
    harness::Process monitor = harness::spawn(harness::program("zavbus"), {"monitor"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !monitor.err_so_far().empty(); }, 20s));
    ASSERT_EQ(monitor.err_so_far(), "zavbus: monitoring the bus in " + run + "\n");
    // Both receivers must be on the bus before the sends below, because a send to an absent entity
    // ends with status 1 and leaves no line in the monitor.
    harness::Process receiver = peer({"recv", "12"});
    harness::Process stranger = peer({"recv", "4000"});

    // The text is sent with its terminating NUL: the 8 characters of Modify:1 give the len=9
    // expected below.
    EXPECT_EQ(zavbus({"send", "-s", "EID_WEB_UI", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_CHANGED", "Modify:1"}).status, 0);
    // Nobody has joined as 93, so this send fails. It has no entry in the wanted lines, and the
    // exact count further down would show it if the monitor printed it anyway.
    EXPECT_EQ(zavbus({"send", "-s", "3", "-d", "93", "-t", "0x10000300", "nobody"}).status, 1);  // not routed
    // A call is two routed messages, the request and the supervisor's response, so this one
    // command accounts for two of the wanted lines, with source and destination swapped between
    // them.
    EXPECT_EQ(zavbus({"call", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"}).status, 0);
    // The text has 7 bytes but -n asks for 32, so len=32 is printed while the quoted data stops at
    // the first NUL. The quote and backslash must come out escaped and the two unprintable bytes
    // as \x01 and \x7f.
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "0x10000300", "-f", "0x8000", "-w", "5", "-n", "32",
                      "q\"b\\s\x01\x7f"}).status, 0);
    // One case past the display limit: 70 characters and the NUL make len=71, yet the monitor
    // quotes just the first 64 and marks the cut with three dots after the closing quote.
    EXPECT_EQ(zavbus({"send", "-s", "19", "-d", "12", "-t", "1", std::string(70, 'L')}).status, 0);
    // Names in any case and without their prefix; unknown ids, types and flag bits stay numbers.
    EXPECT_EQ(zavbus({"send", "-s", "kornd", "-d", "4000", "-t", "wlan_read_assoc_dev", "-f", "event,Request"}).status,
              0);
    // 0x2801 is 0x2000 (response) plus 0x0800 (bounceIfNotRunning) plus 0x0001, which has no name.
    // The names list the first two, and the hex value in front of them still carries the third.
    EXPECT_EQ(zavbus({"send", "-s", "4001", "-d", "radiokeep", "-t", "0x10000282", "-f", "0x2801"}).status, 0);

    // The stamp has a fixed width of 13 characters: 8 for hours, minutes and seconds, 4 for the
    // point and milliseconds, and 1 space. That is where the 13 in the checks below comes from.
    // The pattern lets a leap second of 60 through.
    const std::string time = "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3} ";
    // One entry per routed message, in the order of the commands above: 7 lines from 7 commands,
    // because the unrouted send adds none and the call adds two. A new send above needs its line
    // at the same place here.
    const std::vector<std::string> want = {
        "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=EID_WEB_UI(3) dst=EID_RADIOKEEP(12) flags=0x0000 word=0 len=9 "
        "data=\"Modify:1\"",
        "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_CLIRUN(103) dst=EID_SUPERVISOR(20) flags=0x4000(request) "
        "word=0 len=0 data=\"\"",
        "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_SUPERVISOR(20) dst=EID_CLIRUN(103) flags=0x2000(response) "
        "word=" + std::to_string(shmId) + " len=0 data=\"\"",
        "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=EID_RADIOWATCH(19) dst=EID_RADIOKEEP(12) flags=0x8000(event) "
        "word=5 len=32 data=\"q\\\"b\\\\s\\x01\\x7f\"",
        "type=0x00000001 src=EID_RADIOWATCH(19) dst=EID_RADIOKEEP(12) flags=0x0000 word=0 len=71 data=\"" +
            std::string(64, 'L') + "\"...",
        "type=ZAV_MSG_WLAN_READ_ASSOC_DEV(0x10000298) src=EID_KORND(21) dst=4000 flags=0xc000(event,request) word=0 "
        "len=0 data=\"\"",
        "type=0x10000282 src=4001 dst=EID_RADIOKEEP(12) flags=0x2801(response,bounceIfNotRunning) word=0 len=0 "
        "data=\"\"",
    };
    // Waits for at least the wanted number, not exactly it, so that a surplus line ends the wait
    // at once and is then reported by the exact comparison of the sizes.
    ASSERT_TRUE(harness::eventually([&] { return harness::lines(monitor.out_so_far()).size() >= want.size(); }))
        << monitor.out_so_far();
    const auto got = harness::lines(monitor.out_so_far());
    ASSERT_EQ(got.size(), want.size()) << monitor.out_so_far();
    for (size_t i = 0; i < want.size(); ++i) {
        // Guards the substr(13) below, which throws when a line is shorter than the stamp.
        ASSERT_GT(got[i].size(), 13u);
        EXPECT_TRUE(std::regex_match(got[i].substr(0, 13), std::regex(time))) << got[i];
        EXPECT_EQ(got[i].substr(13), want[i]);
    }

    // Ending the daemon under a running monitor must end the monitor too, by itself and with
    // status 1, so a script can tell a lost bus from a normal end.
    stop();
    const harness::Result ended = monitor.wait(10s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("zavbus: the bus daemon went away\n"), std::string::npos);
}

// Every line of text read by Python's json module: one object per line, each value given back as
// compact JSON text ("3", "\"EID_WEB_UI\"", "null", "[\"event\"]"). A line that is no JSON object
// fails the parse, and so the test.
using JsonObject = std::map<std::string, std::string>;

// Passes the text to Python and rebuilds the objects from a simple line format: key, tab, value
// for a field, and a line of two dashes after the last field of an object. Because the function
// returns a value, it cannot use the ASSERT macros, which need a void function; a failed parse is
// recorded and the caller still gets a vector, so callers check its size before indexing.
std::vector<JsonObject> json_lines(const std::string &text) {
    // Splitting on the newline leaves an empty last piece, which [:-1] drops; the assertion before
    // it makes sure that piece really is empty, so an unfinished last line, or no output at all,
    // fails. json.dumps escapes tabs, newlines and non-ASCII characters, which keeps a value on
    // one line and free of raw tabs.
    static const char *const kScript =
        "import json, sys\n"
        "text = sys.stdin.read()\n"
        "assert text.endswith('\\n'), 'the last line is not ended'\n"
        "for line in text.split('\\n')[:-1]:\n"
        "    o = json.loads(line)\n"
        "    assert isinstance(o, dict), line\n"
        "    for k, v in o.items():\n"
        "        print(k + '\\t' + json.dumps(v, separators=(',', ':')))\n"
        "    print('--')\n";
    harness::Options o;
    o.input = text;
    const harness::Result r = harness::run_host("/usr/bin/python3", {"-c", kScript}, o);
    EXPECT_EQ(r.status, 0) << r.err << text;
    std::vector<JsonObject> out;
    JsonObject cur;
    for (const std::string &line : harness::lines(r.out)) {
        // A field line contains a tab, so the bare separator cannot be confused with one. An
        // object without fields still yields an empty map here.
        if (line == "--") {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        // The first tab is the separator: values have theirs escaped, so cutting here keeps the
        // value whole.
        const size_t tab = line.find('\t');
        cur[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// The fields of a JSON message object that a test names, beside what it holds.
void expect_fields(const JsonObject &got, const JsonObject &want) {
    for (const auto &[k, v] : want) {
        const auto at = got.find(k);
        // Fatal, so that the end iterator is not dereferenced on the next line. It returns from
        // this helper only; the calling test carries on with its next statement.
        ASSERT_NE(at, got.end()) << k;
        EXPECT_EQ(at->second, v) << k;
    }
}

// The complete key set of a message object without its time stamp. The comparison below is exact,
// so a key added to or dropped from the tool's JSON must be changed here as well.
const std::vector<std::string> kMessageKeys = {"type",  "typeName",  "src",           "srcName",  "dst",
                                               "dstName", "flags",   "flagNames",     "sequenceNumber",
                                               "wordData", "dataLength", "data",     "dataHex"};

// Checks that the object has exactly these keys, neither fewer nor more, whatever their values.
// Pass stamped as true for monitor and listen output, which carries a time key, and false for the
// reply printed by call, which has none.
void expect_message_keys(const JsonObject &got, bool stamped) {
    std::vector<std::string> keys = kMessageKeys;
    if (stamped)
        keys.push_back("time");
    // The map hands out its keys in ascending order, so the wanted list is sorted the same way
    // before the two vectors are compared.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> have;
    for (const auto &kv : got)
        have.push_back(kv.first);
    EXPECT_EQ(have, keys);
}

// Follows one message and one call through three views at once: the listener that receives the
// message, the caller that prints the reply, and the monitor that sees all the traffic. The same
// expected object is used for the listener and the monitor, so the two must agree on every field
// named in it.
TEST_F(Bus, JsonOfListNamesCallMonitorAndListenParses) {
    harness::Process monitor = harness::spawn(harness::program("zavbus"), {"monitor", "--json"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !monitor.err_so_far().empty(); }, 20s));
    // Joins as 4000, an id without a name, so this one process also serves the null names expected
    // in the message and in the list.
    harness::Process listener = harness::spawn(harness::program("zavbus"), {"listen", "--json", "-s", "4000"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !listener.err_so_far().empty(); }, 20s));
    ASSERT_EQ(listener.err_so_far(), "zavbus: listening as 4000 on the bus in " + run + "\n");

    // Quotes, backslashes, a control byte and bytes above ASCII; the data after the NUL shows
    // only in the hex.
    const std::string text = "q\"b\\s\x01\xc3\xa9";
    ASSERT_EQ(zavbus({"send", "-s", "19", "-d", "4000", "-t", "1", "-f", "0x8001", "-w", "7", "-n", "12", text})
                  .status, 0);
    const harness::Result call =
        zavbus({"call", "--json", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"});
    ASSERT_EQ(call.status, 0) << call.err;
    const auto reply = json_lines(call.out);
    // Guards the indexing of reply[0]: an empty result would otherwise be read out of bounds.
    ASSERT_EQ(reply.size(), 1u) << call.out;
    expect_message_keys(reply[0], false);
    // The reply travels the other way, so source and destination are those of the request
    // exchanged. 8192 is 0x2000, the response flag alone, and the word carries the shared memory
    // id that the fixture knows.
    expect_fields(reply[0], {{"type", std::to_string(ZAV_MSG_GET_MDM_SHMID)},
                             {"typeName", "\"ZAV_MSG_GET_MDM_SHMID\""},
                             {"src", "20"},
                             {"srcName", "\"EID_SUPERVISOR\""},
                             {"dst", "103"},
                             {"dstName", "\"EID_CLIRUN\""},
                             {"flags", "8192"},
                             {"flagNames", "[\"response\"]"},
                             {"wordData", std::to_string(shmId)},
                             {"dataLength", "0"},
                             {"data", "\"\""},
                             {"dataHex", "\"\""}});

    const JsonObject sent = {{"type", "1"},
                             {"typeName", "null"},
                             {"src", "19"},
                             {"srcName", "\"EID_RADIOWATCH\""},
                             {"dst", "4000"},
                             {"dstName", "null"},
                             {"flags", "32769"},
                             {"flagNames", "[\"event\"]"},
                             {"sequenceNumber", "0"},
                             {"wordData", "7"},
                             {"dataLength", "12"},
                             {"data", "\"q\\\"b\\\\s\\u0001\\u00c3\\u00a9\""},
                             {"dataHex", "\"7122625c7301c3a900000000\""}};
    ASSERT_TRUE(harness::eventually([&] { return harness::lines(listener.out_so_far()).size() == 1; })) << listener.out_so_far();
    const auto heard = json_lines(listener.out_so_far());
    ASSERT_EQ(heard.size(), 1u);
    expect_message_keys(heard[0], true);
    expect_fields(heard[0], sent);

    // The monitor saw the message, the request and its reply; each stamped with the time of day.
    ASSERT_TRUE(harness::eventually([&] { return harness::lines(monitor.out_so_far()).size() == 3; })) << monitor.out_so_far();
    const auto seen = json_lines(monitor.out_so_far());
    ASSERT_EQ(seen.size(), 3u);
    // The order is that of the commands: the send had ended before the call began, and a reply
    // follows its request.
    expect_fields(seen[0], sent);
    expect_fields(seen[1], {{"src", "103"}, {"dst", "20"}, {"flagNames", "[\"request\"]"}});
    expect_fields(seen[2], {{"src", "20"}, {"dst", "103"}, {"wordData", std::to_string(shmId)}});
    // at() throws if the key is missing and stod if the value is a quoted string, so the stamp has
    // to be a JSON number, in seconds since the epoch. The wide margin of 60 seconds absorbs a
    // slow test machine.
    const double stamp = std::stod(seen[0].at("time"));
    EXPECT_NEAR(stamp, double(std::time(nullptr)), 60.0);

    const harness::Result list = zavbus({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.err;
    const auto entities = json_lines(list.out);
    // The supervisor, which is the daemon's own process, and the listener are the two entities.
    // The running monitor does not count as one.
    ASSERT_EQ(entities.size(), 2u) << list.out;
    // Compares whole objects, so an additional key fails here as well as a wrong value. The rows
    // come in ascending order of id.
    EXPECT_EQ(entities[0], (JsonObject{{"eid", "20"}, {"name", "\"EID_SUPERVISOR\""},
                                       {"pid", std::to_string(daemon.pid())}}));
    EXPECT_EQ(entities[1], (JsonObject{{"eid", "4000"}, {"name", "null"}, {"pid", std::to_string(listener.pid())}}));

    // names --json holds the same rows as the text, one object each.
    const harness::Result names = zavbus({"names", "--json"});
    ASSERT_EQ(names.status, 0);
    const auto known = json_lines(names.out);
    const harness::Result plain = zavbus({"names"});
    // In the plain output a row is indented by two spaces and a section heading is not, so
    // counting indented lines gives the number of names to expect in the JSON.
    size_t rows = 0;
    for (const std::string &l : harness::lines(plain.out))
        rows += l.rfind("  ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(known.size(), rows);
    std::map<std::string, int> kinds;
    for (const JsonObject &o : known)
        ++kinds[o.at("kind")];
    // 26 rows in total. A name added to the tool changes these counts, and also the table in
    // NamesListsEntitiesTypesFlagsAndResults.
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"\"entity\"", 8}, {"\"type\"", 4}, {"\"flag\"", 5}, {"\"result\"", 9}}));
    EXPECT_NE(std::find(known.begin(), known.end(),
                        JsonObject{{"kind", "\"flag\""}, {"name", "\"bounceIfNotRunning\""}, {"value", "2048"},
                                   {"what", "\"sent back when the receiver does not run\""}}),
              known.end());
    listener.stop(SIGTERM);
    monitor.stop(SIGTERM);
}

// A --json before the command is taken as it is after the command's name: the same output where the
// command takes it, the same refusal where it does not.
TEST_F(Bus, JsonBeforeTheCommandIsTakenAsAfterIt) {
    // Each row holds the same command twice, with the option in front and after, and the status
    // both must give: 0 where --json is accepted, 2 where it is refused.
    const struct {
        std::vector<std::string> before, after;
        int status;
    } cases[] = {
        {{"--json", "list"}, {"list", "--json"}, 0},
        {{"--json", "names"}, {"names", "--json"}, 0},
        {{"--json", "--json", "list"}, {"list", "--json", "--json"}, 0},
        {{"--json", "call", "-v", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"},
         {"call", "-v", "-s", "EID_CLIRUN", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID", "--json"}, 0},
        {{"--json", "send", "-s", "3", "-d", "12", "-t", "1"}, {"send", "-s", "3", "-d", "12", "-t", "1", "--json"}, 2},
        {{"--json", "wait", "20"}, {"wait", "--json", "20"}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before[1]);
        const harness::Result before = zavbus(c.before);
        const harness::Result after = zavbus(c.after);
        EXPECT_EQ(before.status, c.status) << before.err;
        EXPECT_EQ(after.status, c.status) << after.err;
        // An exact comparison of two separate runs works because nothing in these outputs changes
        // between them: the reply to a call carries no time stamp, and the listed process stays
        // the same.
        EXPECT_EQ(before.out, after.out);
        EXPECT_EQ(before.err, after.err);
        // Printed as JSON where taken, refused with a word where not.
        if (c.status == 0)
            EXPECT_EQ(before.out.rfind("{\"", 0), 0u) << before.out;
        else
            EXPECT_NE(before.err.find("unknown option --json"), std::string::npos) << before.err;
    }
}

// Filters of one kind are alternatives, filters of different kinds must all hold. The last message
// passes every filter of the table, so with -n the monitor ends on it, and a message let through
// wrongly before it shows as a line too many.
TEST_F(Bus, MonitorShowsOnlyWhatItsFiltersLetThrough) {
    // Both destinations used in the table must be present, or a send would fail and the monitors
    // would wait for messages that do not come.
    harness::Process radiokeep = peer({"recv", "12"});
    harness::Process stranger = peer({"recv", "4000"});
    // The two-letter text is the label by which a message is recognised in the output, so labels
    // must stay unique and exactly two characters long. Keep m6 last and matching all the filters
    // when adding rows.
    const std::vector<std::vector<std::string>> sends = {
        {"-s", "3", "-d", "4000", "-t", "wlan_changed", "m1"},
        {"-s", "19", "-d", "12", "-t", "1", "m2"},
        {"-s", "21", "-d", "12", "-t", "wlan_read_assoc_dev", "m3"},
        {"-s", "3", "-d", "12", "-t", "wlan_read_assoc_dev", "m4"},
        {"-s", "19", "-d", "4000", "-t", "wlan_changed", "m5"},
        {"-s", "3", "-d", "12", "-t", "wlan_changed", "m6"},
    };
    // For example, -s 3,21 with -d 12: m1 comes from 3 but goes to 4000, m2 and m5 come from 19,
    // so m3, m4 and m6 remain. A comma list and a repeated option mean the same, and names and
    // numbers may be mixed.
    const struct {
        std::vector<std::string> filter;
        std::vector<std::string> shown;
    } cases[] = {
        {{}, {"m1", "m2", "m3", "m4", "m5", "m6"}},
        {{"-s", "EID_WEB_UI"}, {"m1", "m4", "m6"}},
        {{"-s", "19", "-s", "web_ui"}, {"m1", "m2", "m4", "m5", "m6"}},
        {{"-d", "radiokeep"}, {"m2", "m3", "m4", "m6"}},
        {{"-t", "ZAV_MSG_WLAN_CHANGED"}, {"m1", "m5", "m6"}},
        {{"-t", "wlan_read_assoc_dev,0x10000300"}, {"m1", "m3", "m4", "m5", "m6"}},
        {{"-s", "web_ui", "-d", "12", "-t", "0x10000300"}, {"m6"}},
        {{"-s", "3,21", "-d", "12"}, {"m3", "m4", "m6"}},
    };
    // All the monitors run side by side, so one round of sends serves the whole table and each
    // filter is tried on identical traffic.
    std::vector<harness::Process> monitors;
    for (const auto &c : cases) {
        // The count makes the monitor end by itself after the expected number of lines. If a
        // filter drops too much, the count is not reached and the wait below runs out.
        std::vector<std::string> args = {"monitor", "-n", std::to_string(c.shown.size())};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        monitors.push_back(harness::spawn(harness::program("zavbus"), args, opts()));
    }
    // Every monitor must have reported itself before the first send; one that starts late would
    // miss m1 and never reach its count.
    for (harness::Process &m : monitors)
        ASSERT_TRUE(harness::eventually([&] { return !m.err_so_far().empty(); }, 20s));
    for (const auto &s : sends) {
        std::vector<std::string> args = {"send"};
        args.insert(args.end(), s.begin(), s.end());
        ASSERT_EQ(zavbus(args).status, 0) << s.back();
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        const harness::Result r = monitors[i].wait(20s);
        std::string filter;
        for (const std::string &w : cases[i].filter)
            filter += w + " ";
        EXPECT_EQ(r.status, 0) << filter << r.err;
        std::vector<std::string> shown;
        for (const std::string &l : harness::lines(r.out)) {
            // The searched text is 7 characters long, so the label starts 7 further on. A line
            // without it is kept whole, which makes it show up in the failed comparison.
            const size_t at = l.find(" data=\"");
            shown.push_back(at == std::string::npos ? l : l.substr(at + 7, 2));
        }
        EXPECT_EQ(shown, cases[i].shown) << filter << "\n" << r.out;
    }
}

// Covers the two forms of a call's output, the bare word and the full line with -v, and then the
// time limit. The answerer is told to reply with 4242 and to send decoys too, so printing 4242
// shows that the call passed over them.
TEST_F(Bus, CallShowsTheWholeReplyAndWaitsAsLongAsAsked) {
    harness::Process answerer = peer({"answer", "4000", "4242", "decoy"});
    // The decoys (a non-reply of the same type, a reply of another type) are no reply.
    const harness::Result plain = zavbus({"call", "-s", "3", "-d", "4000", "-t", "0x10000300"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Without -v just the reply's word is printed, in decimal, which is handy in a shell script.
    EXPECT_EQ(plain.out, "4242\n");
    const harness::Result verbose = zavbus({"call", "-v", "-s", "3", "-d", "4000", "-t", "wlan_changed", "hi"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // The line resembles the monitor's but has no time in front and shows the sequence number.
    EXPECT_EQ(verbose.out, "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=4000 dst=EID_WEB_UI(3) flags=0x2000(response) "
                           "seq=0 word=4242 len=0 data=\"\"\n");
    const harness::Result supervisor =
        zavbus({"call", "--verbose", "-s", "clirun", "-d", "supervisor", "-t", "get_mdm_shmid"});
    EXPECT_EQ(supervisor.out, "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_SUPERVISOR(20) dst=EID_CLIRUN(103) "
                              "flags=0x2000(response) seq=0 word=" + std::to_string(shmId) + " len=0 data=\"\"\n");

    // An entity that never answers: the call gives up after the time asked for, and says so.
    harness::Process silent = peer({"silent", "12"});
    for (const char *seconds : {"0.5", "1"}) {
        // A steady clock, so a change of the system time cannot distort the measurement. It
        // includes starting the process, hence an upper bound well above the 0.5 or 1 second asked
        // for.
        const auto began = std::chrono::steady_clock::now();
        const harness::Result r = zavbus({"call", "-T", seconds, "-s", "3", "-d", "12", "-t", "1"});
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.status, 1);
        // The limit is repeated as it was typed, and the noun follows it: 1 second, but 0.5
        // seconds.
        EXPECT_EQ(r.err, std::string("zavbus: no reply from EID_RADIOKEEP (12): no acknowledgement or no reply within ") +
                             seconds + (std::string(seconds) == "1" ? " second" : " seconds") +
                             ", ZAVRET_TIMED_OUT 9005\n");
        EXPECT_EQ(r.out, "");
        // Well short of the default 3 seconds, so the time asked for is the one waited.
        EXPECT_LT(took, 2900ms) << seconds;
    }
    // No time at all: what has already come is taken, nothing is waited for.
    const harness::Result r = zavbus({"call", "--timeout", "0", "-s", "3", "-d", "12", "-t", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("within 0 seconds, ZAVRET_TIMED_OUT 9005"), std::string::npos) << r.err;
}

TEST_F(Bus, WaitReturnsOnceEveryEntityHasJoined) {
    // The daemon itself is on the bus as the supervisor, so this wait has nothing left to wait
    // for.
    EXPECT_EQ(zavbus({"wait", "EID_SUPERVISOR"}).status, 0);
    // Started before either entity exists and left running across the next steps: it has to
    // outlast the arrival of the first and end on the second.
    harness::Process waiter =
        harness::spawn(harness::program("zavbus"), {"wait", "-T", "30", "radiokeep", "4000"}, opts());
    harness::Process a = peer({"silent", "12"});
    // One of the two is not enough.
    const harness::Result half = zavbus({"wait", "-T", "0.3", "12", "4000", "kornd"});
    // 12 is present, so just the other two are named, in the order of the arguments; 4000 has no
    // name and appears as a bare number.
    EXPECT_EQ(half.status, 1);
    EXPECT_EQ(half.err, "zavbus: not on the bus in " + run + " within 0.3 seconds: 4000, EID_KORND (21)\n");
    EXPECT_TRUE(waiter.running());
    harness::Process b = peer({"silent", "4000"});
    const harness::Result done = waiter.wait(20s);
    EXPECT_EQ(done.status, 0) << done.err;
    // Success is silent on both streams; joining them checks the two at once.
    EXPECT_EQ(done.out + done.err, "");

    // A wait that starts before the daemon: what a start-up script does right after starting it.
    stop();
    harness::Process early = harness::spawn(harness::program("zavbus"), {"wait", "--timeout", "60", "20"}, opts());
    // Makes sure the waiter's process exists before the daemon is started, since the point here is
    // a wait that finds no daemon at first and keeps trying.
    ASSERT_TRUE(harness::eventually([&] { return early.running(); }));
    start();
    const harness::Result joined = early.wait(60s);
    EXPECT_EQ(joined.status, 0) << joined.err;
}

// Follows a listener through its whole life: joining under an id, holding it against a second
// process, printing what arrives, leaving after its count, and, for another one, losing the
// daemon.
TEST_F(Bus, ListenPrintsWhatTheEntityReceivesUntilItsCount) {
    harness::Process listener = harness::spawn(harness::program("zavbus"), {"listen", "-s", "EID_WEB_UI", "-n", "2"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !listener.err_so_far().empty(); }, 20s));
    EXPECT_EQ(listener.err_so_far(), "zavbus: listening as EID_WEB_UI (3) on the bus in " + run + "\n");
    // It is on the bus as that entity: a second one cannot join, a list shows its process.
    const harness::Result again = zavbus({"listen", "-s", "3"});
    // The id stays with the first listener, and the refused one must not disturb it: the messages
    // sent afterwards still have to reach the first.
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "zavbus: could not join the bus in " + run +
                             " as EID_WEB_UI (3): a live process is on the bus as that entity already, "
                             "ZAVRET_IN_USE 9008\n");
    EXPECT_NE(zavbus({"list"}).out.find("3 EID_WEB_UI " + std::to_string(listener.pid()) + "\n"), std::string::npos);
    ASSERT_EQ(zavbus({"send", "-s", "radiokeep", "-d", "web_ui", "-t", "wlan_changed", "first"}).status, 0);
    // Without a text no data is sent at all, not even a NUL, so len is 0 here against 6 for the
    // five letters of the first message.
    ASSERT_EQ(zavbus({"send", "-s", "21", "-d", "3", "-t", "2", "-f", "event", "-w", "9"}).status, 0);
    const harness::Result r = listener.wait(20s);
    // Ended by itself after the second: every message freed, so a leak would fail under the sanitizers.
    EXPECT_EQ(r.status, 0) << r.err;
    const auto got = harness::lines(r.out);
    ASSERT_EQ(got.size(), 2u) << r.out;
    // Skips the 13 characters of the time stamp, which differ from run to run.
    EXPECT_EQ(got[0].substr(13), "type=ZAV_MSG_WLAN_CHANGED(0x10000300) src=EID_RADIOKEEP(12) dst=EID_WEB_UI(3) "
                                 "flags=0x0000 word=0 len=6 data=\"first\"");
    EXPECT_EQ(got[1].substr(13), "type=0x00000002 src=EID_KORND(21) dst=EID_WEB_UI(3) flags=0x8000(event) word=9 "
                                 "len=0 data=\"\"");
    // The id must become free once the process has ended. This is polled because the daemon may
    // notice the departure slightly later than the test sees the exit.
    EXPECT_TRUE(harness::eventually([&] { return zavbus({"list"}).out.find("3 EID_WEB_UI") == std::string::npos; }));

    // The daemon going away ends a listener with status 1.
    harness::Process lost = harness::spawn(harness::program("zavbus"), {"listen", "-s", "4000"}, opts());
    ASSERT_TRUE(harness::eventually([&] { return !lost.err_so_far().empty(); }, 20s));
    stop();
    const harness::Result ended = lost.wait(20s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.err.find("zavbus: listening as 4000 ended: the bus daemon went away, ZAVRET_DISCONNECTED 9006\n"),
              std::string::npos)
        << ended.err;
}

TEST_F(Bus, ListShowsEveryEntityWithItsProcess) {
    // Joined out of order on purpose of the check below: 19, 12, 4000 come out as 12, 19, 20,
    // 4000, sorted by id. 20 is the daemon itself, and an id without a name gets a dash.
    harness::Process a = peer({"silent", "19"});
    harness::Process b = peer({"silent", "12"});
    harness::Process c = peer({"silent", "4000"});
    const harness::Result r = zavbus({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "12 EID_RADIOKEEP " + std::to_string(b.pid()) + "\n" + "19 EID_RADIOWATCH " +
                         std::to_string(a.pid()) + "\n" + "20 EID_SUPERVISOR " + std::to_string(daemon.pid()) +
                         "\n" + "4000 - " + std::to_string(c.pid()) + "\n");
    // SIGKILL leaves the peer no chance to sign off, so the daemon has to find out by itself that
    // the process is gone. Searching for the id with a space after it cannot hit a process id, as
    // those end their line.
    b.stop(SIGKILL);
    EXPECT_TRUE(harness::eventually([&] { return zavbus({"list"}).out.find("12 ") == std::string::npos; }));
}

// A failure names the entity as the operator would, the reason in words, and the code.
TEST_F(Bus, FailuresSayWhatWentWrong) {
    // Occupies 12, which the table needs twice: as an id that is already taken and as a
    // destination that does exist.
    harness::Process keep = peer({"silent", "12"});
    const std::string notFound = ": no such entity on the bus, ZAVRET_NOT_FOUND 9007";
    const std::string inUse = ": a live process is on the bus as that entity already, ZAVRET_IN_USE 9008";
    // Joining as the source comes before looking for the destination: sending as 12 to the absent
    // 3 reports the occupied source, not the missing receiver. send and call word a missing
    // destination differently but give the same reason and code.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"send", "-s", "EID_WEB_UI", "-d", "EID_WPS_AGENT", "-t", "wlan_changed", "Modify:1"},
         "zavbus: could not send to EID_WPS_AGENT (93)" + notFound},
        {{"send", "-s", "3", "-d", "4000", "-t", "1"}, "zavbus: could not send to 4000" + notFound},
        {{"call", "-s", "EID_CLIRUN", "-d", "93", "-t", "ZAV_MSG_GET_MDM_SHMID"},
         "zavbus: no reply from EID_WPS_AGENT (93)" + notFound},
        {{"send", "-s", "EID_RADIOKEEP", "-d", "3", "-t", "1"},
         "zavbus: could not join the bus in " + run + " as EID_RADIOKEEP (12)" + inUse},
        {{"call", "-s", "20", "-d", "12", "-t", "1"},
         "zavbus: could not join the bus in " + run + " as EID_SUPERVISOR (20)" + inUse},
    };
    for (const auto &c : cases) {
        const harness::Result r = zavbus(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        // The whole of standard error is compared, so an additional line, such as a usage hint,
        // would fail too.
        EXPECT_EQ(r.err, c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(BusTool, WithoutADaemonWaitTimesOut) {
    harness::TempDir tmp;
    harness::Options o;
    // Points the tool at a directory of this test's own, so that a daemon running elsewhere on the
    // machine cannot answer.
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    const harness::Result r = harness::run(harness::program("zavbus"), {"wait", "-T", "0.2", "supervisor"}, o);
    EXPECT_EQ(r.status, 1);
    // The remark in brackets tells a bus without a daemon from one where merely the entity is
    // missing; compare the message without it in WaitReturnsOnceEveryEntityHasJoined.
    EXPECT_EQ(r.err, "zavbus: not on the bus in " + tmp.file("run") +
                         " within 0.2 seconds: EID_SUPERVISOR (20) (no bus daemon listened there)\n");
}

// Unlike wait, which treats an absent daemon as something that may still change, these two
// commands report it as an error with its own code.
TEST(BusTool, WithoutADaemonListAndMonitorFail) {
    harness::TempDir tmp;
    harness::Options o;
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    for (const char *cmd : {"list", "monitor"}) {
        const harness::Result r = harness::run(harness::program("zavbus"), {cmd}, o);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "zavbus: could not reach the bus daemon in " + tmp.file("run") +
                             ": no bus daemon listens there, ZAVRET_DISCONNECTED 9006\n")
            << cmd;
    }
}

// One bad command line, the exit status it must give and the first line expected on standard
// error, without its newline. That line also labels the row when a check fails.
struct UsageCase {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
};

// Wrong usage has to be caught before the bus is touched: no run directory is set up here, and the
// status is 2, where a failure to reach the daemon would give 1.
TEST(BusTool, RefusesBadCommandLines) {
    const std::string send = "usage: zavbus send -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]";
    const std::string entity = ": not an entity name or an id from 1 to 65535 (zavbus names lists them)";
    // Many rows sit just outside a limit: id 0 and 65536, flags 0x10000, word 4294967296, length
    // 65537, 86400.5 seconds. In a comma list just the faulty part is named, so 12,0 complains
    // about 0. A bad value is reported under the short option even when --timeout was typed, but a
    // missing value under the name used. For listen, the missing -s is reported ahead of a stray
    // argument.
    const UsageCase cases[] = {
        {{}, 2, "usage: zavbus COMMAND [ARGS]"},
        {{"bogus"}, 2, "zavbus: unknown command bogus"},
        {{"--json"}, 2, "zavbus: --json needs a command"},
        {{"--json", "bogus"}, 2, "zavbus: unknown command bogus"},
        {{"send", "-s", "3", "-d", "12"}, 2, "zavbus send: -s, -d and -t are needed"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "a", "b"}, 2,
         "zavbus send: one TEXT at most (quote a text with spaces)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-x"}, 2, "zavbus send: unknown option -x"},
        {{"call", "-s", "3", "-d", "12", "-t"}, 2, "zavbus call: -t needs a value"},
        {{"send", "-s", "EID_NOBODY", "-d", "12", "-t", "1"}, 2, "zavbus: -s EID_NOBODY" + entity},
        {{"send", "-s", "EID_", "-d", "12", "-t", "1"}, 2, "zavbus: -s EID_" + entity},
        {{"send", "-s", "65536", "-d", "12", "-t", "1"}, 2, "zavbus: -s 65536" + entity},
        {{"send", "-s", "3", "-d", "0", "-t", "1"}, 2, "zavbus: -d 0" + entity},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-f", "0x10000"}, 2,
         "zavbus: -f 0x10000: not a 16-bit number or flag names joined by commas (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-f", "event,"}, 2,
         "zavbus: -f event,: not a 16-bit number or flag names joined by commas (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1x"}, 2,
         "zavbus: -t 1x: not a message type name or a 32-bit number (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "EID_WEB_UI"}, 2,
         "zavbus: -t EID_WEB_UI: not a message type name or a 32-bit number (zavbus names lists them)"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-w", "4294967296"}, 2,
         "zavbus: -w 4294967296: not a 32-bit number"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "65537"}, 2,
         "zavbus: -n 65537: not a length from 0 to 65536"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-n", "3", "four"}, 2,
         "zavbus: the text of 4 bytes does not fit a dataLength of 3 (at most 65536)"},
        {{"list", "extra"}, 2, "zavbus list: unexpected argument extra"},
        {{"names", "extra"}, 2, "zavbus names: unexpected argument extra"},
        {{"list", "--jsn"}, 2, "zavbus list: unknown option --jsn"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "--json"}, 2, "zavbus send: unknown option --json"},
        {{"send", "-s", "3", "-d", "12", "-t", "1", "-T", "1"}, 2, "zavbus send: unknown option -T"},
        {{"call", "-s", "3", "-d", "12", "-t", "1", "-T", "1.2345"}, 2,
         "zavbus call: -T 1.2345: not a number of seconds from 0 to 86400 (at most 3 decimals)"},
        {{"call", "-s", "3", "-d", "12", "-t", "1", "--timeout", "-1"}, 2,
         "zavbus call: -T -1: not a number of seconds from 0 to 86400 (at most 3 decimals)"},
        {{"call", "-s", "3", "-d", "12", "-t", "1", "-T", "86400.5"}, 2,
         "zavbus call: -T 86400.5: not a number of seconds from 0 to 86400 (at most 3 decimals)"},
        {{"call", "-s", "3", "-d", "12", "-t", "1", "--timeout"}, 2, "zavbus call: --timeout needs a value"},
        {{"wait"}, 2, "zavbus wait: name at least one entity"},
        {{"wait", "-T", "x", "20"}, 2,
         "zavbus wait: -T x: not a number of seconds from 0 to 86400 (at most 3 decimals)"},
        {{"wait", "20", "EID_NOBODY"}, 2, "zavbus: EID_NOBODY" + entity},
        {{"wait", "-n", "1", "20"}, 2, "zavbus wait: unknown option -n"},
        {{"monitor", "-s", "EID_NOBODY"}, 2, "zavbus: -s EID_NOBODY" + entity},
        {{"monitor", "-d", "12,0"}, 2, "zavbus: -d 0" + entity},
        {{"monitor", "-t", "1x"}, 2,
         "zavbus: -t 1x: not a message type name or a 32-bit number (zavbus names lists them)"},
        {{"monitor", "-n", "0"}, 2, "zavbus monitor: -n 0: not a count from 1 to 4294967295"},
        {{"monitor", "-v"}, 2, "zavbus monitor: unknown option -v"},
        {{"monitor", "--verbose"}, 2, "zavbus monitor: unknown option --verbose"},
        {{"wait", "--json", "20"}, 2, "zavbus wait: unknown option --json"},
        {{"monitor", "extra"}, 2, "zavbus monitor: unexpected argument extra"},
        {{"listen"}, 2, "zavbus listen: -s is needed"},
        {{"listen", "-s", "3,12"}, 2, "zavbus listen: -s takes one entity"},
        {{"listen", "-s", "3", "-n", "x"}, 2, "zavbus listen: -n x: not a count from 1 to 4294967295"},
        {{"listen", "-s", "3", "extra"}, 2, "zavbus listen: unexpected argument extra"},
        {{"listen", "extra"}, 2, "zavbus listen: -s is needed"},
    };
    for (const UsageCase &c : cases) {
        const harness::Result r = harness::run(harness::program("zavbus"), c.args);
        EXPECT_EQ(r.status, c.status) << c.firstLine;
        // Only the first line is compared, so the usage text after it may change freely. Without a
        // newline, find returns npos and substr takes the whole text.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.firstLine);
        EXPECT_EQ(r.out, "");
    }
}

// A mistyped command is named, with one usage line of the commands and the hint, not the whole help.
TEST(BusTool, AMistypedCommandGetsOneUsageLine) {
    const harness::Result r = harness::run(harness::program("zavbus"), {"moniter", "-s", "3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Here the full text is compared, since the length of the answer is what matters: three lines
    // and no more.
    EXPECT_EQ(r.err, "zavbus: unknown command moniter\n"
                     "usage: zavbus send|call|wait|monitor|listen|list|names [ARGS]\n"
                     "zavbus --help shows the commands and their arguments\n");
}

// Asked for, help goes to standard output with status 0; a "--" ends the options, so a text
// "-h" is sent, not taken for help.
TEST(BusTool, HelpIsPrintedOnStandardOutput) {
    const std::string send = "usage: zavbus send -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]\n";
    for (const char *flag : {"--help", "-h", "help"}) {
        SCOPED_TRACE(flag);
        const harness::Result r = harness::run(harness::program("zavbus"), {flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // rfind with position 0 looks at the start of the text alone, so this is a test for a
        // prefix.
        EXPECT_EQ(r.out.rfind("usage: zavbus COMMAND [ARGS]\n", 0), 0u) << r.out;
        // The leading newline and two spaces tie each piece to the start of a line. Pieces that
        // also end in a newline fix the whole line; the first two leave its tail open.
        for (const char *line : {"\n  send -s SRC -d DST -t TYPE", "\n  call -s SRC", "\n  wait [-T SECONDS] EID...\n",
                                 "\n  monitor [-s SRC]... [-d DST]... [-t TYPE]... [-n COUNT] [--json]\n",
                                 "\n  listen -s EID [-n COUNT] [--json]\n", "\n  list [--json]\n",
                                 "\n  names [--json]\n"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
    // Help wins over missing arguments: send with just -s would otherwise be refused for lacking
    // -d and -t, yet with --help it ends with status 0.
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } commands[] = {
        {{"send", "-h"}, send},
        {{"send", "-s", "3", "--help"}, send},
        {{"call", "--help"},
         "usage: zavbus call -s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [-T SECONDS] [-v] [--json] [TEXT]\n"},
        {{"monitor", "-h"}, "usage: zavbus monitor [-s SRC]... [-d DST]... [-t TYPE]... [-n COUNT] [--json]\n"},
        {{"wait", "-h"}, "usage: zavbus wait [-T SECONDS] EID...\n"},
        {{"listen", "--help"}, "usage: zavbus listen -s EID [-n COUNT] [--json]\n"},
        {{"names", "--help"}, "usage: zavbus names [--json]\n"},
    };
    for (const auto &c : commands) {
        const harness::Result r = harness::run(harness::program("zavbus"), c.args);
        EXPECT_EQ(r.status, 0) << c.firstLine;
        EXPECT_EQ(r.err, "");
        // Adding 1 keeps the newline in the comparison. If there is none, npos + 1 wraps to 0 and
        // the empty result cannot match.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.firstLine);
    }

    harness::TempDir tmp;
    harness::Options o;
    o.env = {"ZAV_RUN_DIR=" + tmp.file("run")};
    const harness::Result text =
        harness::run(harness::program("zavbus"), {"send", "-s", "3", "-d", "12", "-t", "1", "--", "-h"}, o);
    // Status 1 with a join error shows that the command line was accepted and the tool went on to
    // the bus; had -h counted as help, the status would be 0. No daemon is there, so the attempt
    // stops at joining.
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "zavbus: could not join the bus in " + tmp.file("run") +
                            " as EID_WEB_UI (3): no bus daemon listens there, ZAVRET_DISCONNECTED 9006\n");
}

// Every name the tool knows, with the value of the gateway's headers.
TEST(BusTool, NamesListsEntitiesTypesFlagsAndResults) {
    const harness::Result r = harness::run(harness::program("zavbus"), {"names"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Pads with zeros to the given number of digits: 8 for the 32-bit types and 4 for the 16-bit
    // flags, so 0x800 becomes 0x0800. The longest result, 10 characters and a NUL, fits the
    // buffer.
    auto hex = [](uint32_t v, int width) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%0*x", width, unsigned(v));
        return std::string(text);
    };
    // Apart from the 0 of ZAVRET_SUCCESS, the expected values are taken from the header constants,
    // so a value in the tool that drifts from the headers fails. Sections and rows must stand in
    // the order in which the tool prints them.
    const struct {
        const char *section;
        std::vector<std::pair<std::string, std::string>> rows;
    } sections[] = {
        {"entities (-s, -d):",
         {{"EID_REMOTE_MGMT", std::to_string(EID_REMOTE_MGMT)},
          {"EID_WEB_UI", std::to_string(EID_WEB_UI)},
          {"EID_RADIOKEEP", std::to_string(EID_RADIOKEEP)},
          {"EID_RADIOWATCH", std::to_string(EID_RADIOWATCH)},
          {"EID_SUPERVISOR", std::to_string(EID_SUPERVISOR)},
          {"EID_KORND", std::to_string(EID_KORND)},
          {"EID_WPS_AGENT", std::to_string(EID_WPS_AGENT)},
          {"EID_CLIRUN", std::to_string(EID_CLIRUN)}}},
        {"message types (-t):",
         {{"ZAV_MSG_GET_MDM_SHMID", hex(ZAV_MSG_GET_MDM_SHMID, 8)},
          {"ZAV_MSG_WLAN_READ_ASSOC_DEV", hex(ZAV_MSG_WLAN_READ_ASSOC_DEV, 8)},
          {"ZAV_MSG_WLAN_READ_WPS_NVRAM", hex(ZAV_MSG_WLAN_READ_WPS_NVRAM, 8)},
          {"ZAV_MSG_WLAN_CHANGED", hex(ZAV_MSG_WLAN_CHANGED, 8)}}},
        {"flags (-f):",
         {{"event", hex(ZAV_MSG_FLAG_EVENT, 4)},
          {"request", hex(ZAV_MSG_FLAG_REQUEST, 4)},
          {"response", hex(ZAV_MSG_FLAG_RESPONSE, 4)},
          {"requeue", hex(ZAV_MSG_FLAG_REQUEUE, 4)},
          {"bounceIfNotRunning", hex(ZAV_MSG_FLAG_BOUNCE_IF_NOT_RUNNING, 4)}}},
        {"results:",
         {{"ZAVRET_SUCCESS", "0"},
          {"ZAVRET_INTERNAL_ERROR", std::to_string(ZAVRET_INTERNAL_ERROR)},
          {"ZAVRET_INVALID_ARGUMENTS", std::to_string(ZAVRET_INVALID_ARGUMENTS)},
          {"ZAVRET_RESOURCE_EXCEEDED", std::to_string(ZAVRET_RESOURCE_EXCEEDED)},
          {"ZAVRET_TIMED_OUT", std::to_string(ZAVRET_TIMED_OUT)},
          {"ZAVRET_DISCONNECTED", std::to_string(ZAVRET_DISCONNECTED)},
          {"ZAVRET_NOT_FOUND", std::to_string(ZAVRET_NOT_FOUND)},
          {"ZAVRET_IN_USE", std::to_string(ZAVRET_IN_USE)},
          {"ZAVRET_NO_PERMISSION", std::to_string(ZAVRET_NO_PERMISSION)}}},
    };
    // Each section's heading, then one row per name: the name, its value, a few words.
    const std::vector<std::string> got = harness::lines(r.out);
    // One index runs through the whole output, across all sections. Each line must be the next one
    // expected, so a missing, additional or misplaced row is noticed.
    size_t at = 0;
    for (const auto &s : sections) {
        ASSERT_LT(at, got.size());
        EXPECT_EQ(got[at++], s.section);
        for (const auto &[name, value] : s.rows) {
            ASSERT_LT(at, got.size()) << name;
            // regex_match must cover the entire line: two spaces, the name, padding, the value,
            // two spaces and a description that is not empty. The names consist of letters, digits
            // and underscores, so they can go into the pattern unescaped.
            EXPECT_TRUE(std::regex_match(got[at], std::regex("  " + name + " +" + value + "  [^ ].*"))) << got[at];
            ++at;
        }
    }
    // Catches lines left over after the last section, such as a result the table does not list.
    EXPECT_EQ(at, got.size()) << r.out;
}

// Returns the values a library's dynamic section holds under one tag: SONAME for the name it gives
// itself, NEEDED for the libraries it asks the loader for.
std::vector<std::string> tagged(const std::string &lib, const std::string &tag) {
    return harness::dynamic_entries(harness::library(lib), tag);
}

// The relay links only these two, so messaging must need nothing but the utilities and the
// system's own libraries.
TEST(BusLibraries, MessagingNeedsOnlyTheUtilities) {
    // The names are compared in full, so a changed library version suffix counts as a different
    // dependency.
    const std::set<std::string> allowed = {"libzav_util.so", harness::config::libc_soname, "libgcc_s.so.1"};
    for (const char *lib : {"libzav_msg.so", "libzav_util.so"}) {
        SCOPED_TRACE(lib);
        EXPECT_EQ(tagged(lib, "SONAME"), std::vector<std::string>{lib});
        for (const std::string &needed : tagged(lib, "NEEDED")) {
            // A sanitizer build brings in its runtimes and, with them, the C++ and maths
            // libraries. They are skipped in such a build alone; in a normal one a dependency on
            // libstdc++ fails the check below.
            if (harness::config::sanitized && (needed.rfind("libasan", 0) == 0 || needed.rfind("libubsan", 0) == 0 ||
                                               needed.rfind("libstdc++", 0) == 0 || needed.rfind("libm.", 0) == 0))
                continue;
            // The dynamic loader is the system's too: a hardened MIPS build takes the stack
            // protector's guard from it.
            EXPECT_TRUE(allowed.count(needed) || needed.rfind("ld", 0) == 0) << needed;
        }
    }
    // The loop above would also pass if messaging needed nothing at all, so this confirms that its
    // dependency on the utilities is really recorded.
    const auto msgNeeds = tagged("libzav_msg.so", "NEEDED");
    EXPECT_NE(std::find(msgNeeds.begin(), msgNeeds.end(), "libzav_util.so"), msgNeeds.end());
}

}  // namespace
}  // namespace bustest
