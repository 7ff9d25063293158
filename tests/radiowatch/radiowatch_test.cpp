// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The wireless event relay, run as on the gateway: started in the foreground, detached, fed
// datagrams by the driver-side event sender, and what reaches EID_RADIOKEEP compared byte for byte.
//
// The relay's port is fixed, so each test gives the relay and the sender a private network
// namespace: a shell inside it runs, one command line at a time on the test's request, the
// programs that must share that loopback interface. The relay detaches from the shell, which is
// the namespace's first process: when the test ends the shell, the kernel ends everything left in
// the namespace, the relay included. The bus daemon and the sink run beside the test; they meet
// the relay through the bus's socket file, which a network namespace does not hide.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bus_fixture.h"
#include "harness.h"
#include "harness_config.h"
#include "zav_msg.h"

namespace {

using namespace std::chrono_literals;
using harness::lines;

const std::string kRelay = harness::program("radiowatch");
const std::string kSender = harness::program("wlevent");
const std::string kSink = std::string(harness::config::build_dir) + "/tests/radiowatch_sink";
const std::string kSource = harness::source_path("userspace/private/apps/radiowatch/radiowatch.cpp");

const std::string kReadyLine = "radiowatch is ready for new msg...\n";
const std::string kRecvFailure = "Recv bytes Failure...\n";
const std::string kNotAnEvent = "Not QEL Event received. Ignore \n";

// Reads its command lines from the fifo "commands" in the test's folder and reports each one's
// end and status as "done N STATUS".
constexpr const char *kShell = R"(cd "$1" || exit 1
exec 3<commands
n=0
while IFS= read -r line <&3; do
    eval "$line"
    echo "done $n $?"
    n=$((n + 1))
done
)";

std::string quoted(const std::string &word) {
    std::string q = "'";
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A shell command line that starts a target program: through the emulator when cross-built.
std::string command(const std::string &path, const std::vector<std::string> &args = {}) {
    std::string cmd;
    for (const char *const *e = harness::config::emulator; *e; ++e)
        cmd += quoted(*e) + " ";
    cmd += quoted(path);
    for (const auto &a : args)
        cmd += " " + quoted(a);
    return cmd;
}

// The relay's command line, with the harness's leak check preloaded: SIGTERM ends it, after the
// sanitizer's leak check where there is one, which reports a leak on its standard error.
std::string relay_command() {
    const std::string lib = std::string(harness::config::build_dir) + "/tests/libleakcheck.so";
    if (!harness::native()) {
        std::string cmd;
        for (const char *const *e = harness::config::emulator; *e; ++e)
            cmd += quoted(*e) + " ";
        return cmd + "-E " + quoted("LD_PRELOAD=" + lib) + " " + quoted(kRelay);
    }
    // A preloaded library ahead of the sanitizer runtime is expected here.
    return "LD_PRELOAD=" + quoted(lib) + (harness::config::sanitized ? " ASAN_OPTIONS=verify_asan_link_order=0 " : " ") +
           quoted(kRelay);
}

// The source line of the one report whose format holds text; the relay prints it in its lines.
int source_line(const std::string &text) {
    std::istringstream in(harness::read_file(kSource));
    std::string line;
    int n = 0, found = 0, hits = 0;
    while (std::getline(in, line)) {
        ++n;
        if (line.find(text) != std::string::npos) {
            found = n;
            ++hits;
        }
    }
    EXPECT_EQ(hits, 1) << text;
    return found;
}

std::string hex(const unsigned char *bytes, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        s += two;
    }
    return s;
}

// The 60 bytes of the event message with this data text, as the bus delivers them on this machine.
std::string event_hex(const std::string &text) {
    bustest::Wire f{.type = ZAV_MSG_WLAN_CHANGED,
                    .src = EID_RADIOWATCH,
                    .dst = EID_RADIOKEEP,
                    .flags = ZAV_MSG_FLAG_EVENT,
                    .len = 32};
    unsigned char bytes[60] = {};
    std::memcpy(bytes, &f, sizeof f);
    std::memcpy(bytes + sizeof f, text.data(), text.size());
    return hex(bytes, sizeof bytes);
}

// Running (not yet reaped) processes of a program whose working folder is dir.
std::vector<pid_t> processes_in(const std::string &dir, const std::string &program = "") {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0)
            continue;
        const std::string base = std::string("/proc/") + e->d_name;
        char cwd[PATH_MAX];
        const ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n < 0 || std::string(cwd, size_t(n)) != dir)
            continue;
        const std::string stat = harness::read_file(base + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0)
            continue;
        std::string cmdline = harness::read_file(base + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (program.empty() || cmdline.find(program + " ") != std::string::npos)
            found.push_back(pid_t(pid));
    }
    closedir(proc);
    return found;
}

class Relay : public bustest::Bus {
protected:
    harness::Process ns;
    int commands = -1;
    int ran = 0;

    void SetUp() override {
        if (!harness::user_namespaces())
            GTEST_SKIP() << harness::kNoNamespaces;
        Bus::SetUp();
        if (HasFatalFailure())
            return;
        const std::string fifo = tmp.file("commands");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
        // Both ends held here: the shell's open does not wait for a writer, and the shell sees the
        // end of its commands only when the test closes them.
        commands = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(commands, 0) << std::strerror(errno);
        harness::Options o = opts();
        o.netns = true;
        ns = harness::spawn_host("/bin/sh", {"-c", kShell, "relay-namespace", tmp.path()}, o);
    }

    void TearDown() override {
        if (IsSkipped())
            return;
        // Every relay still serving is ended through its leak check before the namespace goes.
        for (pid_t relay : processes_in(tmp.path(), kRelay))
            EXPECT_EQ(kill(relay, SIGTERM), 0) << std::strerror(errno);
        EXPECT_TRUE(harness::eventually([&] { return processes_in(tmp.path(), kRelay).empty(); }, 60s))
            << "a relay did not end on SIGTERM";
        if (commands >= 0)
            close(commands);
        const harness::Result r = ns.wait(20s);
        EXPECT_FALSE(r.timed_out) << "the namespace's shell did not end with its commands";
        EXPECT_TRUE(harness::eventually([&] { return processes_in(tmp.path()).empty(); }, 10s))
            << "a process of the namespace outlived it";
        const std::string relayErr = harness::read_file(tmp.file("relay.err"));
        EXPECT_EQ(relayErr, "") << "the relay wrote to standard error";
        Bus::TearDown();
    }

    // Runs one command line in the namespace's shell; its exit status.
    int in_namespace(const std::string &line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(commands, text.data(), text.size()), ssize_t(text.size()));
        const std::string done = "done " + std::to_string(ran++) + " ";
        int status = -1;
        const bool finished = harness::eventually(
            [&] {
                for (const std::string &l : lines(ns.out_so_far()))
                    if (l.rfind(done, 0) == 0) {
                        status = std::stoi(l.substr(done.size()));
                        return true;
                    }
                return false;
            },
            60s);
        EXPECT_TRUE(finished) << line << "\n" << ns.out_so_far() << ns.err_so_far();
        return status;
    }

    // Starts the relay as the start-up scripts do, its output to a file; the launching process's
    // status (0 once it has detached).
    int start_relay() { return in_namespace(relay_command() + " >relay.out 2>relay.err"); }
    std::string relay_out() const { return harness::read_file(tmp.file("relay.out")); }

    // The two lines of a relay that has set up and detached, with its source line and socket.
    std::string ready_lines(std::string out) {
        std::smatch m;
        const std::regex ready("radiowatch_init@([0-9]+): opened loopback socket ([0-9]+)\n" +
                               std::regex_replace(kReadyLine, std::regex("\\."), "\\."));
        if (!std::regex_search(out, m, ready) || m.position(0) != 0) {
            ADD_FAILURE() << "no ready lines at the start of: " << out;
            return "";
        }
        EXPECT_EQ(std::stoi(m[1].str()), source_line("opened loopback socket"));
        return m[0].str();
    }

    // Starts the relay and gives its ready lines.
    std::string started() {
        EXPECT_EQ(start_relay(), 0) << harness::read_file(tmp.file("relay.err"));
        return ready_lines(relay_out());
    }

    void send(const std::vector<std::string> &args) {
        EXPECT_EQ(in_namespace(command(kSender, args) + " >>sender.out 2>&1"), 0)
            << harness::read_file(tmp.file("sender.out"));
    }

    // The wireless manager's place on the bus, taken by a process that shows what reaches it.
    harness::Process sink() {
        harness::Process p = harness::spawn(kSink, {"12"}, opts());
        const std::string joined = "joined 12 pid " + std::to_string(p.pid()) + "\n";
        EXPECT_TRUE(harness::eventually([&] { return p.out_so_far() == joined; }, 30s))
            << p.out_so_far() << p.err_so_far();
        return p;
    }

    // The first n messages the sink received, once it has them.
    static std::vector<std::string> messages(harness::Process &s, size_t n) {
        std::vector<std::string> got;
        harness::eventually(
            [&] {
                got = lines(s.out_so_far());
                if (!got.empty())
                    got.erase(got.begin());  // the joined line
                return got.size() >= n;
            },
            60s);
        return got;
    }
};

// The launching process ends once the relay has detached; the ready lines are out by then, once
// each, and the relay serves on in the background until the test ends it.
TEST_F(Relay, DetachesAfterItsReadyLinesAndServesInTheBackground) {
    EXPECT_EQ(start_relay(), 0);
    const std::string out = relay_out();
    const std::string ready = ready_lines(out);
    EXPECT_EQ(out, ready);

    const std::vector<pid_t> relays = processes_in(tmp.path(), kRelay);
    ASSERT_EQ(relays.size(), 1u) << "the background relay";
    harness::Process s = sink();
    send({"event", "0"});
    EXPECT_EQ(messages(s, 1), std::vector<std::string>{event_hex("Assoc:1")});

    ASSERT_EQ(kill(relays[0], SIGTERM), 0);
    EXPECT_TRUE(harness::eventually([&] { return processes_in(tmp.path(), kRelay).empty(); }, 10s));
    EXPECT_EQ(relay_out(), ready);
}

TEST_F(Relay, FirstEventMessageIsTheHeaderAndThirtyTwoDataBytes) {
    started();
    harness::Process s = sink();
    send({"event", "0"});
    const std::vector<std::string> got = messages(s, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], event_hex("Assoc:1"));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // On the gateway's byte order, the bytes as the wireless manager sees them.
    EXPECT_EQ(got[0], "10000300" "00000013" "0000000c" "8000" "0000" "0000000000000000" "00000020"
                      "4173736f633a3100" + std::string(48, '0'));
#endif
}

// The digit is a signed byte minus '0', with no check; every text is written into cleared data
// bytes, so a short one after a long one carries nothing of it.
TEST_F(Relay, InterfaceDigitIsASignedByteAndEachTextStandsAlone) {
    const struct {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"event", "9"}, "Assoc:10"},
        {{"-d", "0x00", "event"}, "Assoc:-47"},
        {{"event", "0"}, "Assoc:1"},
        {{"-d", "0xff", "event"}, "Assoc:-48"},
        {{"event", "1"}, "Assoc:2"},
        {{"-d", "0x7f", "event"}, "Assoc:80"},
        {{"-d", "0x80", "event"}, "Assoc:-175"},
        {{"event", "2"}, "Assoc:3"},
    };
    const std::string ready = started();
    harness::Process s = sink();
    std::vector<std::string> expected;
    for (const auto &c : cases) {
        send(c.args);
        expected.push_back(event_hex(c.text));
    }
    EXPECT_EQ(messages(s, expected.size()), expected);
    EXPECT_EQ(relay_out(), ready);
}

// Only the marker value 1, in network byte order, makes a datagram a driver event.
TEST_F(Relay, OnlyMarkerOneInNetworkOrderIsADriverEvent) {
    const struct {
        const char *marker;
        bool event;
    } cases[] = {{"0x0100", false}, {"1", true}, {"0", false}, {"0x0101", false}, {"0xffff", false}, {"1", true}};
    const std::string ready = started();
    harness::Process s = sink();
    std::vector<std::string> expected;
    std::string lines9;
    int digit = 0;
    for (const auto &c : cases) {
        send({"-m", c.marker, "event", std::to_string(digit)});
        if (c.event)
            expected.push_back(event_hex("Assoc:" + std::to_string(digit + 1)));
        else
            lines9 += kNotAnEvent;
        ++digit;
    }
    EXPECT_EQ(messages(s, expected.size()), expected);
    EXPECT_EQ(relay_out(), ready + lines9);
}

// An empty datagram is a failed receive; one too short for the marker and the digit is no event,
// whatever an earlier, longer one left in the buffer; a datagram longer than the buffer is judged
// on its first 4096 bytes and the rest of it is gone.
TEST_F(Relay, DatagramsAreJudgedOnTheirOwnBytesOnly) {
    std::string overlong(5000, '\xee');
    auto put_event = [&](size_t at, uint16_t marker, char digit) {
        overlong[at + 22] = char(marker >> 8);
        overlong[at + 23] = char(marker & 0xff);
        overlong[at + 56] = digit;
    };
    put_event(0, 1, '7');
    put_event(4096, 1, '8');
    harness::write_file(tmp.file("overlong-event"), overlong);
    put_event(0, 0, '7');
    harness::write_file(tmp.file("overlong-other"), overlong);

    const std::string ready = started();
    harness::Process s = sink();
    send({"raw"});                                // empty
    send({"-l", "23", "event", "5"});             // ends inside the marker, first after start
    send({"event", "2"});                         // 64 bytes: marker 1, digit '2' left behind
    send({"-l", "56", "event", "5"});             // marker 1, ends just before the digit
    send({"-l", "30", "event", "5"});             // marker 1, no digit
    send({"-l", "57", "event", "6"});             // the shortest event
    send({"-f", "overlong-event", "raw"});        // 5000 bytes, an event in the first 4096
    send({"-f", "overlong-other", "raw"});        // 5000 bytes, an event only beyond 4096
    send({"event", "1"});
    const std::vector<std::string> expected = {event_hex("Assoc:3"), event_hex("Assoc:7"), event_hex("Assoc:8"),
                                               event_hex("Assoc:2")};
    EXPECT_EQ(messages(s, expected.size()), expected);
    EXPECT_EQ(relay_out(), ready + kRecvFailure + kNotAnEvent + kNotAnEvent + kNotAnEvent + kNotAnEvent);
}

TEST_F(Relay, DatagramToAnotherLoopbackAddressNeverReachesIt) {
    const std::string ready = started();
    harness::Process s = sink();
    send({"-a", "127.0.0.2", "event", "4"});
    send({"event", "0"});
    EXPECT_EQ(messages(s, 1), std::vector<std::string>{event_hex("Assoc:1")});
    EXPECT_EQ(relay_out(), ready);
}

// Each event joins the bus, sends and leaves: a burst gives one message per datagram, and the
// relay holds no place on the bus while it waits.
TEST_F(Relay, BurstGivesOneMessageEachAndLeavesTheBusBetween) {
    const std::string ready = started();
    harness::Process s = sink();
    send({"-n", "20", "event", "3"});
    EXPECT_EQ(messages(s, 20), std::vector<std::string>(20, event_hex("Assoc:4")));
    EXPECT_TRUE(harness::eventually(
        [&] {
            const harness::Result r = zavbus({"list"});
            return r.status == 0 && r.out.find("\n19 ") == std::string::npos && r.out.rfind("19 ", 0) != 0;
        },
        10s));
    EXPECT_EQ(relay_out(), ready);
}

// A program that holds the port without sharing it makes the bind fail, even with SO_REUSEADDR
// set: the relay closes its socket and ends with 255, before its ready lines.
TEST_F(Relay, PortHeldWithoutSharingFailsTheSetUp) {
    ASSERT_EQ(in_namespace(command(kSender, {"hold"}) + " >hold.out 2>&1 &"), 0);
    ASSERT_TRUE(harness::eventually(
        [&] { return harness::read_file(tmp.file("hold.out")) == "wlevent: holding 127.0.0.1:40032\n"; }, 30s))
        << harness::read_file(tmp.file("hold.out"));
    EXPECT_EQ(start_relay(), 255);
    const std::string out = relay_out();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m,
                                 std::regex("radiowatch_init@([0-9]+) Unable to bind to loopback socket ([0-9]+)\n"
                                            "radiowatch_init@([0-9]+): failure\\. Close socket\n")))
        << out;
    EXPECT_EQ(std::stoi(m[1].str()), source_line("Unable to bind to loopback socket"));
    EXPECT_EQ(std::stoi(m[3].str()), source_line("failure. Close socket"));
    EXPECT_TRUE(processes_in(tmp.path(), kRelay).empty());
}

// With no bus daemon every event fails to join and is dropped; the two reports have no line break
// and so share one line. The relay serves on and forwards the next event once the bus is back.
TEST_F(Relay, WithoutTheBusEventsAreDroppedAndTheRelayServesOn) {
    stop();
    const std::string ready = started();
    send({"event", "0"});
    send({"event", "1"});
    const std::string failed = "could not initialize msg, ret=" + std::to_string(ZAVRET_DISCONNECTED);
    EXPECT_TRUE(harness::eventually([&] { return relay_out() == ready + failed + failed; }, 30s)) << relay_out();

    start();
    harness::Process s = sink();
    send({"event", "2"});
    EXPECT_EQ(messages(s, 1), std::vector<std::string>{event_hex("Assoc:3")});
    EXPECT_EQ(relay_out(), ready + failed + failed);
}

// With nobody joined as the wireless manager the send fails, the event is dropped, not kept for
// later, and the relay goes on.
TEST_F(Relay, WithoutTheWirelessManagerTheSendFailsAndTheEventIsDropped) {
    const std::string ready = started();
    send({"event", "0"});
    send({"event", "1"});
    const std::string failed = "could not send ZAV_MSG_WLAN_CHANGED msg to kornd, ret=" + std::to_string(ZAVRET_NOT_FOUND);
    EXPECT_TRUE(harness::eventually([&] { return relay_out() == ready + failed + failed; }, 30s)) << relay_out();

    harness::Process s = sink();
    send({"event", "2"});
    EXPECT_EQ(messages(s, 1), std::vector<std::string>{event_hex("Assoc:3")});
    EXPECT_EQ(relay_out(), ready + failed + failed);
}

bool sanitizer_runtime(const std::string &lib) {
    for (const char *prefix : {"libasan", "libubsan", "libstdc++", "libm.", "libgcc_s"})
        if (lib.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// Beside the two framework libraries only the system library: the C library and, where the
// stack protector takes its guard from it (MIPS), the dynamic loader.
TEST(RelayProgram, NeedsTheMessagingAndUtilityLibrariesOnly) {
    std::vector<std::string> needed;
    for (const std::string &lib : harness::dynamic_entries(kRelay, "NEEDED"))
        if ((!harness::config::sanitized || !sanitizer_runtime(lib)) && lib.rfind("ld", 0) != 0)
            needed.push_back(lib);
    std::sort(needed.begin(), needed.end());
    EXPECT_EQ(needed, (std::vector<std::string>{harness::config::libc_soname, "libzav_msg.so", "libzav_util.so"}));
}

// The socket and the send function are for others to find by their plain names; the rest of the
// relay is its own.
TEST(RelayProgram, ExportsTheSocketAndTheSendFunctionUnderCNames) {
    const harness::Result r = harness::run_host(harness::config::readelf, {"-s", "-W", kRelay});
    ASSERT_EQ(r.status, 0) << r.err;
    auto binding = [&](const std::string &name, std::string *type) {
        std::string found;
        for (const std::string &line : lines(r.out)) {
            std::istringstream in(line);
            std::string num, value, size, kind, bind, vis, ndx, sym;
            if (in >> num >> value >> size >> kind >> bind >> vis >> ndx >> sym && sym == name) {
                found = bind;
                if (type)
                    *type = kind;
            }
        }
        return found;
    };
    std::string type;
    EXPECT_EQ(binding("sock", &type), "GLOBAL");
    EXPECT_EQ(type, "OBJECT");
    EXPECT_EQ(binding("radiowatch_send_msg", &type), "GLOBAL");
    EXPECT_EQ(type, "FUNC");
    for (const char *own : {"radiowatch_init", "radiowatch_main_loop", "radiowatch_close"})
        EXPECT_NE(binding(own, nullptr), "GLOBAL") << own;
}

TEST(EventSender, RefusesWhatItCannotSend) {
    const std::vector<std::string> cases[] = {
        {},
        {"event"},
        {"event", "0", "1"},
        {"-d", "0x30", "event", "0"},
        {"event", "208"},
        {"-d", "256", "event"},
        {"-l", "65508", "event", "0"},
        {"-a", "localhost", "event", "0"},
        {"-p", "0", "event", "0"},
        {"raw", "0"},
        {"raw", "zz"},
        {"-l", "10", "raw"},
        {"-f", "x", "event", "0"},
        {"-n", "2", "hold"},
        {"send"},
    };
    for (const auto &args : cases) {
        const harness::Result r = harness::run(kSender, args);
        std::string line;
        for (const auto &a : args)
            line += a + " ";
        EXPECT_EQ(r.status, 2) << line << r.err;
        EXPECT_EQ(r.err.rfind("wlevent: ", 0), 0u) << line << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

}  // namespace
