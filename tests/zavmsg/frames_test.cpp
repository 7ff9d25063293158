// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// What a peer can do wrong, and what happens when a peer or the daemon dies.
#include <memory>
#include <poll.h>
#include <sstream>
#include <thread>

#include "bus_fixture.h"

namespace bustest {
namespace {

// The frames the daemon itself answers; the types are the bus's own.
constexpr uint32_t kJoin = 0x1ffffe01, kAck = 0x1ffffe02, kMonitor = 0x1ffffe04;

// A connection to the daemon made by hand, to send what the library never would.
class Raw {
public:
    explicit Raw(const std::string &run) {
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", run.c_str());
        connected_ = connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    }
    ~Raw() { close(fd_); }
    Raw(const Raw &) = delete;
    Raw &operator=(const Raw &) = delete;

    bool connected() const { return connected_; }
    bool send_bytes(const void *p, size_t n) { return send(fd_, p, n, MSG_NOSIGNAL) == ssize_t(n); }
    // The daemon's answer to the last frame: the word of its acknowledgement, or -1 for none.
    int64_t ack() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return -1;
        unsigned char buf[64];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n != 28)
            return -1;
        const Wire f = wire_of(buf);
        return f.type == kAck && f.src == 0 ? int64_t(f.word) : -1;
    }
    // The header of the next frame, with its data skipped; false when none comes in 5 seconds.
    bool next(Wire &f) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        static unsigned char buf[28 + ZAV_MSG_DATA_MAX];
        if (recv(fd_, buf, sizeof buf, 0) < 28)
            return false;
        f = wire_of(buf);
        return true;
    }
    int64_t subscribe() {
        Wire f{.type = kMonitor};
        return send_bytes(&f, sizeof f) ? ack() : -1;
    }
    // True once the daemon has closed its end and nothing is left to read.
    bool closed() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        unsigned char buf[64];
        return recv(fd_, buf, sizeof buf, MSG_DONTWAIT) == 0;
    }
    int64_t join(uint32_t eid) {
        Wire f{.type = kJoin, .src = eid};
        if (!send_bytes(&f, sizeof f))
            return -1;
        return ack();
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::vector<unsigned char> frame(Wire f, size_t dataBytes) {
    std::vector<unsigned char> v(sizeof f + dataBytes, 'd');
    std::memcpy(v.data(), &f, sizeof f);
    return v;
}

struct FrameCase {
    const char *name;
    size_t bytes;          // the whole packet
    uint32_t dataLength;   // what its header claims
    uint32_t src;
    uint32_t dst;
    uint32_t type;
    ZavRet want;
    const char *reason;    // the daemon's report on standard error; null for none
};

// Each bad frame is answered with a failure code and reported, reaches nobody, and leaves the
// sender's connection and everyone else's as they were.
TEST_F(Bus, RefusesMalformedAndOversizedFramesWithoutHarm) {
    Handle receiver(EID_RADIOKEEP);
    ASSERT_EQ(receiver.ret, ZAVRET_SUCCESS);
    Raw raw(run);
    ASSERT_TRUE(raw.connected());
    constexpr uint32_t kMax = ZAV_MSG_DATA_MAX;
    {
        // Nothing is routed for a connection that has not joined.
        Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_KORND, .dst = EID_RADIOKEEP};
        const auto v = frame(f, 0);
        ASSERT_TRUE(raw.send_bytes(v.data(), v.size()));
        EXPECT_EQ(raw.ack(), ZAVRET_INVALID_ARGUMENTS);
    }
    ASSERT_EQ(raw.join(EID_KORND), ZAVRET_SUCCESS);
    constexpr uint32_t K = EID_KORND, R = EID_RADIOKEEP, W = ZAV_MSG_WLAN_CHANGED, B = EID_INVALID;
    const FrameCase cases[] = {
        {"a lone byte", 1, 0, K, R, W, ZAVRET_INVALID_ARGUMENTS, "shorter than the message header"},
        {"one byte short of a header", 27, 0, K, R, W, ZAVRET_INVALID_ARGUMENTS, "shorter than the message header"},
        {"data shorter than dataLength", 28 + 5, 10, K, R, W, ZAVRET_INVALID_ARGUMENTS, "length does not match dataLength"},
        {"data behind a dataLength of 0", 28 + 4, 0, K, R, W, ZAVRET_INVALID_ARGUMENTS, "length does not match dataLength"},
        {"dataLength far beyond the data", 28 + 4, 0xffffffffu, K, R, W, ZAVRET_RESOURCE_EXCEEDED, "dataLength above the longest message"},
        {"one byte over the longest", 28 + kMax + 1, kMax + 1, K, R, W, ZAVRET_RESOURCE_EXCEEDED, "dataLength above the longest message"},
        {"a packet beyond the buffer", 28 + kMax + 5000, kMax + 5000, K, R, W, ZAVRET_RESOURCE_EXCEEDED, "longer than the longest message"},
        {"src of another entity", 28, 0, EID_WEB_UI, R, W, ZAVRET_INVALID_ARGUMENTS, "src is not the sender's entity"},
        {"an unknown request to the bus", 28, 0, K, B, 0x1ffffe7f, ZAVRET_INVALID_ARGUMENTS, "no such request to the bus"},
        {"the longest message", 28 + kMax, kMax, K, R, W, ZAVRET_SUCCESS, nullptr},
        {"a second join", 28, 0, K, B, kJoin, ZAVRET_INVALID_ARGUMENTS, nullptr},
        {"the shortest message", 28, 0, K, R, ZAV_MSG_WLAN_READ_WPS_NVRAM, ZAVRET_SUCCESS, nullptr},
    };
    std::string wantErr = "zavbusd: refused a frame of 28 bytes from pid " + std::to_string(getpid()) +
                          ": the sender has not joined\n";
    int delivered = 0;
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        Wire f{.type = c.type, .src = c.src, .dst = c.dst, .len = c.dataLength};
        auto v = frame(f, c.bytes > sizeof f ? c.bytes - sizeof f : 0);
        v.resize(c.bytes);
        ASSERT_TRUE(raw.send_bytes(v.data(), v.size()));
        EXPECT_EQ(raw.ack(), c.want);
        if (c.reason)
            wantErr += "zavbusd: refused a frame of " + std::to_string(c.bytes) + " bytes from pid " +
                       std::to_string(getpid()) + ": " + c.reason + "\n";
        if (c.want == ZAVRET_SUCCESS)
            ++delivered;
    }
    for (int i = 0; i < delivered; ++i) {
        Received r(receiver.h);
        ASSERT_EQ(r.ret, ZAVRET_SUCCESS);
        EXPECT_EQ(r.fields().src, uint32_t(EID_KORND));
        EXPECT_EQ(r.fields().len, i == 0 ? kMax : 0u);
    }
    const std::string err = daemon.err_so_far();
    EXPECT_EQ(err, wantErr);
    EXPECT_TRUE(daemon.running());
}

// A peer that leaves with frames still unread by the daemon: they are routed before its id is
// given to the next process, so its last words arrive before the newcomer's first.
TEST_F(Bus, WhatALeavingPeerSentIsRoutedBeforeItsIdIsTaken) {
    Handle receiver(EID_RADIOKEEP);
    ASSERT_EQ(receiver.ret, ZAVRET_SUCCESS);
    constexpr int kFrames = 60;
    {
        Raw raw(run);
        ASSERT_EQ(raw.join(EID_KORND), ZAVRET_SUCCESS);
        for (int i = 0; i < kFrames; ++i) {
            Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_KORND, .dst = EID_RADIOKEEP};
            Message m(f, "n=" + std::to_string(i));
            ASSERT_TRUE(raw.send_bytes(m.bytes(), sizeof f + wire_of(m.bytes()).len));
        }
    }
    Handle next(EID_KORND);
    ASSERT_EQ(next.ret, ZAVRET_SUCCESS);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_KORND, .dst = EID_RADIOKEEP};
    Message m(f, "newcomer");
    ASSERT_EQ(zavMsg_send(next.h, m.header()), ZAVRET_SUCCESS);
    for (int i = 0; i <= kFrames; ++i) {
        Received r(receiver.h);
        ASSERT_EQ(r.ret, ZAVRET_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<const char *>(r.msg + 1), i < kFrames ? ("n=" + std::to_string(i)).c_str() : "newcomer");
    }
}

// The daemon serves 128 connections; one more is told so and the rest go on.
TEST_F(Bus, ConnectionsBeyondTheLimitAreRefused) {
    // Joined, each under an id of its own, so none is dropped for idling.
    std::vector<std::unique_ptr<Raw>> held;
    for (uint32_t i = 0; i < 128; ++i) {
        held.push_back(std::make_unique<Raw>(run));
        ASSERT_TRUE(held.back()->connected()) << i;
        ASSERT_EQ(held.back()->join(1000 + i), ZAVRET_SUCCESS) << i;
    }
    {
        Handle extra(EID_WEB_UI);
        EXPECT_EQ(extra.ret, ZAVRET_RESOURCE_EXCEEDED);
    }
    EXPECT_NE(daemon.err_so_far().find("zavbusd: more than 128 peers; a connection is refused\n"), std::string::npos);
    held.pop_back();
    EXPECT_TRUE(harness::eventually([&] {
        Handle later(EID_WEB_UI);
        return later.ret == ZAVRET_SUCCESS;
    }));
    EXPECT_TRUE(daemon.running());
}

// Connections that came while the daemon could not take them (stopped, here) wait in its backlog
// with their joins sent; once it runs again, every one is taken and joined, and the list shows
// each under its id with the process that connected.
TEST_F(Bus, ConnectionsWaitingInTheBacklogAreAllTakenAndJoined) {
    constexpr uint32_t kWaiting = 60;  // within the daemon's backlog, so no connect blocks
    ASSERT_EQ(kill(daemon.pid(), SIGSTOP), 0);
    std::vector<std::unique_ptr<Raw>> waiting;
    for (uint32_t i = 0; i < kWaiting; ++i) {
        waiting.push_back(std::make_unique<Raw>(run));
        const Wire f{.type = kJoin, .src = 3000 + i};
        ASSERT_TRUE(waiting.back()->connected() && waiting.back()->send_bytes(&f, sizeof f)) << i;
    }
    ASSERT_EQ(kill(daemon.pid(), SIGCONT), 0);
    for (uint32_t i = 0; i < kWaiting; ++i)
        EXPECT_EQ(waiting[i]->ack(), ZAVRET_SUCCESS) << "connection " << i;

    const harness::Result r = zavbus({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want = "20 EID_SUPERVISOR " + std::to_string(daemon.pid()) + "\n";
    for (uint32_t i = 0; i < kWaiting; ++i)
        want += std::to_string(3000 + i) + " - " + std::to_string(getpid()) + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(daemon.err_so_far(), "");
}

// Peers come and go in every order: those that stay are reached and keep their ids whether the
// ones that left were below them or above, and peers that take the freed slots (and one past
// them) are reached too. Each joins under 4000 + i.
TEST_F(Bus, PeersStayReachableWhileOthersComeAndGoAroundThem) {
    const std::string self = std::to_string(getpid());
    auto listed = [&](std::initializer_list<uint32_t> ids) {
        std::string want = "20 EID_SUPERVISOR " + std::to_string(daemon.pid()) + "\n";
        for (uint32_t id : ids)
            want += std::to_string(id) + " - " + self + "\n";
        return harness::eventually([&] { return zavbus({"list"}).out == want; });
    };
    // From one raw peer to another, with the receiver's copy checked.
    auto reaches = [](Raw &from, uint32_t src, Raw &to, uint32_t dst) {
        const Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = src, .dst = dst};
        Wire got{};
        return from.send_bytes(&f, sizeof f) && from.ack() == ZAVRET_SUCCESS && to.next(got) &&
               got.src == src && got.dst == dst;
    };
    std::vector<std::unique_ptr<Raw>> first;
    for (uint32_t i = 0; i < 6; ++i) {
        first.push_back(std::make_unique<Raw>(run));
        ASSERT_EQ(first.back()->join(4000 + i), ZAVRET_SUCCESS) << i;
    }
    // The top two leave, then two below the ones that stay.
    for (int i : {5, 4, 2, 0})
        first[i].reset();
    ASSERT_TRUE(listed({4001, 4003}));
    EXPECT_TRUE(reaches(*first[1], 4001, *first[3], 4003));
    EXPECT_TRUE(reaches(*first[3], 4003, *first[1], 4001));
    {
        Raw again(run);
        EXPECT_EQ(again.join(4003), ZAVRET_IN_USE);
    }
    ASSERT_TRUE(listed({4001, 4003}));

    // The freed slots are taken again, and one more beyond them.
    Raw monitor(run), low(run), high(run);
    ASSERT_EQ(monitor.subscribe(), ZAVRET_SUCCESS);
    ASSERT_EQ(low.join(4010), ZAVRET_SUCCESS);
    ASSERT_EQ(high.join(4011), ZAVRET_SUCCESS);
    for (Raw *to : {&low, &high}) {
        const uint32_t dst = to == &low ? 4010 : 4011;
        EXPECT_TRUE(reaches(*first[3], 4003, *to, dst)) << dst;
        Wire copy{};
        EXPECT_TRUE(monitor.next(copy) && copy.src == 4003 && copy.dst == dst) << dst;
    }
    EXPECT_TRUE(listed({4001, 4003, 4010, 4011}));
    EXPECT_EQ(daemon.err_so_far(), "");
}

// Monitors that subscribe (one twice) and leave in turn: each one still there gets a copy of
// every routed message, and once all have gone messages are routed without any. A join acked
// after a monitor's hang-up shows that the daemon has seen the hang-up (it serves ready peers
// before it takes new connections).
TEST_F(Bus, EveryMonitorStillThereGetsItsCopyWhileOthersLeave) {
    Raw from(run), to(run);
    ASSERT_EQ(from.join(4100), ZAVRET_SUCCESS);
    ASSERT_EQ(to.join(4101), ZAVRET_SUCCESS);
    uint32_t sent = 0;
    // Routes one message and checks who got a copy.
    auto routed = [&](std::initializer_list<Raw *> watching) {
        const Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = 4100, .dst = 4101, .word = ++sent};
        Wire got{};
        if (!from.send_bytes(&f, sizeof f) || from.ack() != ZAVRET_SUCCESS || !to.next(got) || got.word != sent)
            return false;
        for (Raw *m : watching)
            if (!m->next(got) || got.word != sent || got.src != 4100)
                return false;
        return true;
    };
    // A leaver's hang-up, seen by the daemon once a later connection's join is acknowledged.
    uint32_t marks = 4200;
    auto leave = [&](std::unique_ptr<Raw> &m) {
        m.reset();
        Raw mark(run);
        return mark.join(marks++) == ZAVRET_SUCCESS;
    };
    auto m1 = std::make_unique<Raw>(run), m2 = std::make_unique<Raw>(run);
    ASSERT_EQ(m1->subscribe(), ZAVRET_SUCCESS);
    ASSERT_EQ(m1->subscribe(), ZAVRET_SUCCESS);
    ASSERT_EQ(m2->subscribe(), ZAVRET_SUCCESS);
    EXPECT_TRUE(routed({m1.get(), m2.get()}));
    ASSERT_TRUE(leave(m1));
    EXPECT_TRUE(routed({m2.get()}));
    auto m3 = std::make_unique<Raw>(run);
    ASSERT_EQ(m3->subscribe(), ZAVRET_SUCCESS);
    ASSERT_TRUE(leave(m2));
    EXPECT_TRUE(routed({m3.get()}));
    ASSERT_TRUE(leave(m3));
    EXPECT_TRUE(routed({}));
    Raw m4(run);
    ASSERT_EQ(m4.subscribe(), ZAVRET_SUCCESS);
    EXPECT_TRUE(routed({&m4}));
    EXPECT_EQ(daemon.err_so_far(), "");
}

// Connections that never join cannot hold the slots: each is closed 2 seconds after it was taken,
// and a real peer gets in once they are gone. One that joins within the time is served on.
TEST_F(Bus, ConnectionsThatNeverJoinAreDropped) {
    Raw late(run), monitor(run);
    ASSERT_TRUE(late.connected());
    ASSERT_EQ(monitor.subscribe(), ZAVRET_SUCCESS);
    std::vector<std::unique_ptr<Raw>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<Raw>(run));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(late.join(EID_RADIOKEEP), ZAVRET_SUCCESS) << "a join one second after connecting is refused";

    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(harness::eventually([&] {
        Handle h(EID_WEB_UI);
        return h.ret == ZAVRET_SUCCESS;
    }, 10s)) << "the idle connections keep every slot";
    EXPECT_LE(std::chrono::steady_clock::now() - t0, 3000ms);
    EXPECT_TRUE(idle.front()->closed()) << "an idle connection is still open";
    // The connections are this process's: the report names it.
    const std::string dropped = "zavbusd: pid " + std::to_string(getpid()) +
                                " did not join within 2 seconds; its connection is closed\n";
    EXPECT_NE(daemon.err_so_far().find(dropped), std::string::npos) << daemon.err_so_far();

    // The one that joined and the monitor stay, idle or not.
    Handle sender(EID_WEB_UI);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_WEB_UI, .dst = EID_RADIOKEEP};
    Message m(f, "still joined");
    EXPECT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_SUCCESS);
    Wire copy{};
    ASSERT_TRUE(monitor.next(copy)) << "the monitor was dropped";
    EXPECT_EQ(copy.src, uint32_t(EID_WEB_UI));
    EXPECT_EQ(copy.dst, uint32_t(EID_RADIOKEEP));
    EXPECT_TRUE(daemon.running());
}

// An empty packet cannot be told from a closed connection: it ends the sender's own
// connection and nobody else's.
TEST_F(Bus, AnEmptyPacketEndsOnlyItsSendersConnection) {
    Handle bystander(EID_RADIOKEEP);
    Raw raw(run);
    ASSERT_EQ(raw.join(EID_KORND), ZAVRET_SUCCESS);
    ASSERT_TRUE(raw.send_bytes("", 0));
    EXPECT_TRUE(harness::eventually([&] { return zavbus({"list"}).out.find("21 ") == std::string::npos; }));
    Handle other(EID_WEB_UI);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_WEB_UI, .dst = EID_RADIOKEEP};
    Message m(f, "Modify:1");
    EXPECT_EQ(zavMsg_send(other.h, m.header()), ZAVRET_SUCCESS);
    Received r(bystander.h);
    EXPECT_EQ(r.ret, ZAVRET_SUCCESS);
}

// A sender killed while it streams messages: what it sent arrives whole and in order, its id is
// released, and the bus goes on for everyone else.
TEST_F(Bus, APeerKilledMidStreamHarmsNobody) {
    harness::Process receiver = peer({"recv", "12"});
    harness::Process flooder = peer({"flood", "19", "12"});
    ASSERT_TRUE(harness::eventually([&] { return harness::lines(receiver.out_so_far()).size() > 300; }, 30s));
    flooder.stop(SIGKILL);
    ASSERT_TRUE(daemon.running());

    EXPECT_TRUE(harness::eventually([&] { return zavbus({"list"}).out.find("19 ") == std::string::npos; }));
    Handle again(EID_RADIOWATCH);
    EXPECT_EQ(again.ret, ZAVRET_SUCCESS) << "the dead sender's id is still taken";
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_RADIOWATCH, .dst = EID_RADIOKEEP};
    Message m(f, "after");
    EXPECT_EQ(zavMsg_send(again.h, m.header()), ZAVRET_SUCCESS);
    ASSERT_TRUE(harness::eventually([&] { return receiver.out_so_far().find("text=after") != std::string::npos; }));

    const auto got = harness::lines(receiver.out_so_far());
    ASSERT_GT(got.size(), 300u);
    unsigned expect = 0;
    for (size_t i = 1; i + 1 < got.size(); ++i, ++expect) {
        const std::string want = "type=0x10000300 src=19 dst=12 flags=0x0000 seq=0 next=0 word=0 len=32 text=n=" +
                                 std::to_string(expect) + " end=0";
        ASSERT_EQ(got[i], want) << "line " << i;
    }
}

// A receiver that never reads fills its queue; then its senders are told, and nobody waits.
TEST_F(Bus, AReceiverThatNeverReadsBlocksNobody) {
    harness::Process stuck = peer({"silent", "12"});
    Handle sender(EID_WEB_UI), other(EID_KORND);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_WEB_UI, .dst = EID_RADIOKEEP};
    Message m(f, std::string(1000, 'q'));
    ZavRet ret = ZAVRET_SUCCESS;
    int sent = 0;
    while (sent < 100000 && (ret = zavMsg_send(sender.h, m.header())) == ZAVRET_SUCCESS)
        ++sent;
    EXPECT_EQ(ret, ZAVRET_RESOURCE_EXCEEDED) << "after " << sent << " messages";
    EXPECT_GT(sent, 0);
    EXPECT_NE(daemon.err_so_far().find(
                  "zavbusd: EID_RADIOKEEP (12) does not read; a message from EID_WEB_UI (3) is refused\n"),
              std::string::npos);

    f.dst = EID_KORND;
    Message toOther(f, "still served");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(zavMsg_send(sender.h, toOther.header()), ZAVRET_SUCCESS);
    Received r(other.h);
    EXPECT_EQ(r.ret, ZAVRET_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);

    // Killed with its queue full: gone from the bus.
    stuck.stop(SIGKILL);
    f.dst = EID_RADIOKEEP;
    Message last(f);
    EXPECT_EQ(zavMsg_send(sender.h, last.header()), ZAVRET_NOT_FOUND);
}

// A call that waits for a reply while another entity floods it with the longest messages keeps
// only a few of them: the waiting process stays small, and beyond what it keeps the flood is left
// unread, so the daemon refuses it to the sender.
TEST_F(Bus, AWaitingCallKeepsLittleOfAFlood) {
    // The supervisor takes this type without answering, so the call waits its whole time.
    harness::Process requester = peer({"request", "103", "20", "0x10000300"});
    harness::Process flooder = peer({"flood", "19", "103", "65536"});
    const harness::Result r = requester.wait(60s);
    flooder.stop(SIGKILL);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("request ret=([0-9]+) grew=(-?[0-9]+)\n"))) << r.out << r.err;
    EXPECT_EQ(std::stoi(m[1].str()), ZAVRET_TIMED_OUT);
    const long grewKib = std::stol(m[2].str());
    EXPECT_GE(grewKib, 0) << "no resident memory reading";
    EXPECT_LT(grewKib, 8 * 1024) << "the waiting call kept the flood";

    EXPECT_NE(daemon.err_so_far().find(
                  "zavbusd: EID_CLIRUN (103) does not read; a message from EID_RADIOWATCH (19) is refused\n"),
              std::string::npos);
}

// User and system time a process has used so far.
double cpu_seconds(pid_t pid) {
    std::istringstream f(harness::read_file("/proc/" + std::to_string(pid) + "/stat"));
    std::string field;
    // The name in parentheses holds no blank here; utime and stime are fields 14 and 15.
    for (int i = 1; i < 14 && (f >> field); ++i) {
    }
    unsigned long long utime = 0, stime = 0;
    f >> utime >> stime;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// While the daemon is away a waiting receiver reports about once a second (it does not spin),
// and it joins the new daemon by itself.
TEST_F(Bus, AWaitingReceiverOutlivesADaemonRestart) {
    harness::Process receiver = peer({"recv", "12"});
    const pid_t pid = receiver.pid();
    const harness::Result stopped = stop();
    ASSERT_EQ(stopped.status, 0);
    const double cpuBefore = cpu_seconds(pid);
    std::this_thread::sleep_for(3500ms);
    EXPECT_LT(cpu_seconds(pid) - cpuBefore, 1.0) << "the receiver spins while the daemon is away";
    const std::string away = receiver.out_so_far();
    int failures = 0;
    for (const std::string &l : harness::lines(away)) {
        if (l == "receive failed ret=9006")
            ++failures;
        else
            EXPECT_EQ(l, "joined 12 pid " + std::to_string(pid));
    }
    EXPECT_GE(failures, 2);
    EXPECT_LE(failures, 5);

    start();
    ASSERT_TRUE(harness::eventually([&] {
        return zavbus({"list"}).out.find("12 EID_RADIOKEEP " + std::to_string(pid) + "\n") != std::string::npos;
    }, 10s));
    const harness::Result r = zavbus({"send", "-s", "3", "-d", "12", "-t", "0x10000300", "Modify:all"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(harness::eventually([&] { return receiver.out_so_far().find("text=Modify:all") != std::string::npos; }));
    EXPECT_TRUE(receiver.running());
}

// What takes the daemon's place may accept connections and never answer a join: a waiting
// receiver still gives up after about a second, not after a whole acknowledgement wait.
TEST_F(Bus, AWaitingReceiverGivesUpOnAHungDaemonAfterAboutASecond) {
    Handle receiver(EID_RADIOKEEP);
    ASSERT_EQ(receiver.ret, ZAVRET_SUCCESS);
    ASSERT_EQ(stop().status, 0);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", run.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(s, 16), 0);
    ZavMsgHeader *msg = nullptr;
    const auto t0 = std::chrono::steady_clock::now();
    const ZavRet ret = zavMsg_receive(receiver.h, &msg);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(ret, ZAVRET_SUCCESS);
    EXPECT_EQ(msg, nullptr);
    EXPECT_GE(waited, 800ms);
    EXPECT_LE(waited, 2000ms);
    close(s);
}

// A peer that sends nothing but malformed frames: the first few of each second are written one
// line each, the rest counted per peer and reason, and the counts add up to every refusal.
TEST_F(Bus, AFloodOfMalformedFramesIsCountedPerPeerAndReason) {
    Raw raw(run);
    ASSERT_TRUE(raw.connected());
    ASSERT_EQ(raw.join(EID_KORND), ZAVRET_SUCCESS);
    const int kFrames = harness::native() ? 5000 : 1500;
    const unsigned char junk[10] = {};
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(raw.send_bytes(junk, sizeof junk));
        ASSERT_EQ(raw.ack(), ZAVRET_INVALID_ARGUMENTS) << i;
    }
    const harness::Result r = stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string pid = std::to_string(getpid());
    const std::regex one("zavbusd: refused a frame of 10 bytes from pid " + pid + ": shorter than the message header");
    const std::regex more("zavbusd: \\.\\.\\. and ([0-9,]+) more refused from pid " + pid +
                          ": shorter than the message header");
    const std::vector<std::string> log = harness::lines(r.err);
    EXPECT_LE(log.size(), 200u);
    EXPECT_EQ(counted_refusals(log, one, more), kFrames);
}

}  // namespace
}  // namespace bustest
