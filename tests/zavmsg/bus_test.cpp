// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The daemon's life, joining, routing and replies.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "bus_fixture.h"
#include "mdm_segment.h"

namespace bustest {
namespace {

// Kept as uint32_t, the type Handle's constructor takes, so a loop can list them beside plain
// numbers such as 70000u: the elements of such a list must share one type.
constexpr uint32_t kWebUi = EID_WEB_UI, kRadiokeep = EID_RADIOKEEP, kRadiowatch = EID_RADIOWATCH,
                   kSupervisor = EID_SUPERVISOR, kKornd = EID_KORND, kClirun = EID_CLIRUN;

// IPC_STAT reads the kernel's record without attaching, so the check itself cannot keep a segment
// alive. Any failure of shmctl counts as "does not exist".
bool segment_exists(int32_t id) {
    shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0;
}

TEST_F(Bus, ServesInAPrivateFolderAndEndsCleanlyOnSigterm) {
    struct stat st;
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask takes in the setuid, setgid and sticky bits too, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((run + "/bus").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the group's and others' bits are checked; the owner's are left open.
    EXPECT_EQ(st.st_mode & 077, 0u) << "others may connect to the bus";
    ASSERT_GE(shmId, 0);
    EXPECT_TRUE(segment_exists(shmId));

    // Stopping here rather than in TearDown lets the test look at what is left afterwards.
    // TearDown then finds no running daemon and skips its own checks, so status and error output
    // are checked here.
    const harness::Result r = stop();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(access((run + "/bus").c_str(), F_OK), -1) << "the socket outlives the daemon";
    EXPECT_FALSE(segment_exists(shmId)) << "the data model outlives the daemon";
}

// The fixture's stop() sends SIGTERM, so this goes to the process directly to choose the signal.
TEST_F(Bus, EndsCleanlyOnSigintToo) {
    const harness::Result r = daemon.stop(SIGINT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(segment_exists(shmId));
}

// The second daemon gets the same ZAV_RUN_DIR through opts(). Joining after it has given up shows
// that it neither removed nor replaced the first one's socket.
TEST_F(Bus, ASecondDaemonOnTheSameFolderRefusesAndTheFirstServesOn) {
    const harness::Result second = harness::run(harness::program("zavbusd"), {}, opts());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "zavbusd: a bus daemon already runs in " + run + "\n");
    Handle h(kClirun);
    EXPECT_EQ(h.ret, ZAVRET_SUCCESS);
}

TEST_F(Bus, ADaemonThatDiedLeavesNothingInTheWayOfTheNext) {
    // The data model's lock, read from its header while the daemon lives.
    void *seg = shmat(shmId, nullptr, SHM_RDONLY);
    ASSERT_NE(seg, reinterpret_cast<void *>(-1)) << std::strerror(errno);
    // Copied out before shmdt, since the mapping cannot be read after the detach.
    const int32_t lockId = static_cast<const zavmdm::Segment *>(seg)->header.lockId;
    // The test must let go before the kill: its own attachment would keep the segment alive and
    // segment_exists would still find it.
    shmdt(seg);
    daemon.stop(SIGKILL);
    // The killed daemon could not remove its socket; its data model went with its last detach.
    EXPECT_FALSE(segment_exists(shmId));
    // Nor the lock, which only the last detach that runs its own code removes: gone with the
    // test, so no run of the suite leaves one behind.
    EXPECT_EQ(semctl(lockId, 0, IPC_RMID), 0) << "the lock was gone already: " << std::strerror(errno);
    // Without the dead socket in place, the restart below would prove nothing about getting past
    // one.
    ASSERT_EQ(access((run + "/bus").c_str(), F_OK), 0);
    // start() also reads the new daemon's shmId, and from here on TearDown stops and checks the
    // new process.
    start();
    Handle h(kClirun);
    EXPECT_EQ(h.ret, ZAVRET_SUCCESS);
}

TEST(BusDaemon, TakesNoArguments) {
    const harness::Result r = harness::run(harness::program("zavbusd"), {"-f"});
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match only at the start, so 0 means that the error output begins
    // with the usage line.
    EXPECT_EQ(r.err.rfind("usage: zavbusd\n", 0), 0u) << r.err;
}

// Without a daemon: no folder at all, or the socket a stopped daemon left behind.
TEST(BusAbsent, JoiningFailsWithDisconnected) {
    harness::TempDir tmp;
    const std::string run = tmp.file("run");
    setenv("ZAV_RUN_DIR", run.c_str(), 1);
    // The order matters: the first pass needs the folder to be missing, and the second creates it.
    for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder with a dead socket" : "no folder");
        if (folder) {
            ASSERT_EQ(mkdir(run.c_str(), 0700), 0);
            const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", run.c_str());
            // bind creates the socket file, and closing without listen leaves it there with nobody
            // behind it, which is what a killed daemon leaves.
            ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
            close(s);
        }
        // Starts as a non-null value that is no handle, so the null check below shows that a
        // failed join really writes to it.
        void *h = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(zavMsg_init(EID_RADIOWATCH, &h), ZAVRET_DISCONNECTED);
        EXPECT_EQ(h, nullptr);
        harness::Options o;
        o.env = {"ZAV_RUN_DIR=" + run};
        const harness::Result r = harness::run(harness::program("zavbus"),
                                               {"send", "-s", "EID_WEB_UI", "-d", "EID_RADIOKEEP", "-t", "0x10000300"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zavbus: could not join the bus in " + run +
                             " as EID_WEB_UI (3): no bus daemon listens there, ZAVRET_DISCONNECTED 9006\n");
    }
}

// A daemon that takes no connection and answers nothing (a stopped one): the join gives up after
// the bound, both while the connection waits in its backlog and once the backlog is full.
TEST(BusAbsent, AHungDaemonTimesOut) {
    // A join that waits for ever fails the test binary instead of holding it for the whole timeout.
    alarm(harness::native() ? 60 : 180);
    // The temporary folder itself serves as the run folder here, so it already exists when the
    // socket is bound in it.
    harness::TempDir tmp;
    setenv("ZAV_RUN_DIR", tmp.path().c_str(), 1);
    const int s = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", tmp.path().c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // Room for one waiting connection: the first join fills the backlog, the second finds it full.
    ASSERT_EQ(listen(s, 0), 0);
    for (const char *when : {"backlog with room", "backlog full"}) {
        SCOPED_TRACE(when);
        void *h = nullptr;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(zavMsg_init(EID_RADIOWATCH, &h), ZAVRET_TIMED_OUT);
        const auto waited = std::chrono::steady_clock::now() - t0;
        // The lower bound tells a real wait from an immediate failure; the upper one leaves room
        // for a slow machine around the 3 seconds that the zavbus tool names in its timeout
        // message.
        EXPECT_GE(waited, 2500ms);
        EXPECT_LE(waited, 8000ms);
        EXPECT_EQ(h, nullptr);
    }
    close(s);
    // Cancels the pending alarm, which would otherwise end the binary in the middle of a later
    // test.
    alarm(0);
}

TEST_F(Bus, AnIdHeldByALiveProcessCannotBeTakenOver) {
    // peer() returns only after the process has printed its joined line, so the id is already
    // taken when the next join tries it.
    harness::Process holder = peer({"silent", "12"});
    {
        Handle again(kRadiokeep);
        EXPECT_EQ(again.ret, ZAVRET_IN_USE);
        EXPECT_EQ(again.h, nullptr);
    }
    {
        // The daemon is the supervisor.
        Handle supervisor(kSupervisor);
        EXPECT_EQ(supervisor.ret, ZAVRET_IN_USE);
    }
    {
        // Nor by a second handle of the same process.
        Handle first(kKornd);
        ASSERT_EQ(first.ret, ZAVRET_SUCCESS);
        Handle second(kKornd);
        EXPECT_EQ(second.ret, ZAVRET_IN_USE);
    }
    // Once the holder is dead, the id is free at once, without waiting for the daemon to notice.
    holder.stop(SIGKILL);
    Handle after(kRadiokeep);
    EXPECT_EQ(after.ret, ZAVRET_SUCCESS);
}

TEST_F(Bus, IdsOutsideTheRangeAreRefused) {
    // 65536 is one more than 16 bits can hold; cut down to 16 bits it would turn into 0, the other
    // refused value.
    for (uint32_t eid : {0u, 65536u}) {
        void *h = nullptr;
        EXPECT_EQ(zavMsg_init(static_cast<ZavEntityId>(eid), &h), ZAVRET_INVALID_ARGUMENTS) << eid;
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_EQ(zavMsg_init(EID_WEB_UI, nullptr), ZAVRET_INVALID_ARGUMENTS);
}

// The relay's way: join, send one event, leave, for every event; none is lost or reordered even
// though each leave races with the next join.
TEST_F(Bus, JoinSendLeaveOverAndOverDeliversEveryMessageInOrder) {
    // The receiver joins before the first send, since a destination not on the bus gives
    // ZAVRET_NOT_FOUND. It reads nothing until all 30 messages are sent, so they have to queue up
    // while their senders come and go.
    Handle receiver(kRadiokeep);
    ASSERT_EQ(receiver.ret, ZAVRET_SUCCESS);
    constexpr int kEvents = 30;
    for (int i = 0; i < kEvents; ++i) {
        void *h = nullptr;
        ASSERT_EQ(zavMsg_init(EID_RADIOWATCH, &h), ZAVRET_SUCCESS) << i;
        EXPECT_EQ(zavMsg_getHandleEid(h), EID_RADIOWATCH);
        // The length of 32 is more than the text needs: "Assoc:29" has 8 characters. Message keeps
        // a length that is not zero and fills the rest with zeros, which end the text for the
        // comparison below.
        Wire f{.type = ZAV_MSG_WLAN_CHANGED,
               .src = kRadiowatch,
               .dst = kRadiokeep,
               .flags = ZAV_MSG_FLAG_EVENT,
               .len = 32};
        Message m(f, "Assoc:" + std::to_string(i));
        EXPECT_EQ(zavMsg_send(h, m.header()), ZAVRET_SUCCESS);
        zavMsg_cleanup(&h);
        EXPECT_EQ(h, nullptr);
    }
    for (int i = 0; i < kEvents; ++i) {
        Received r(receiver.h);
        ASSERT_EQ(r.ret, ZAVRET_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<const char *>(r.msg + 1), ("Assoc:" + std::to_string(i)).c_str());
    }
}

// The length in f stays zero in each case, so Message takes it from data.
struct RouteCase {
    const char *name;
    Wire f{};
    std::string data;
};

// Header and data arrive as they were sent, but for the sender's chaining link.
TEST_F(Bus, RoutesHeaderAndDataUnchanged) {
    Handle sender(kWebUi), receiver(kRadiokeep);
    ASSERT_EQ(sender.ret, ZAVRET_SUCCESS);
    ASSERT_EQ(receiver.ret, ZAVRET_SUCCESS);
    // ZAV_MSG_DATA_MAX is the longest data accepted; one byte more is refused in
    // TooLongAMessageIsRefusedBeforeItLeaves. The letters repeat every 23 bytes, out of step with
    // powers of two, so a shifted or repeated block shows: offset 4096 holds 'C' (4096 % 23 = 2),
    // not the 'A' of offset 0.
    std::string big(ZAV_MSG_DATA_MAX, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char('A' + i % 23);
    // 8 characters and 24 zeros make 32 bytes. The zeros count as data and have to arrive as well.
    std::string text32 = std::string("Modify:1") + std::string(24, '\0');
    const RouteCase cases[] = {
        {"header alone", {.type = ZAV_MSG_WLAN_READ_WPS_NVRAM, .src = kWebUi, .dst = kRadiokeep}, ""},
        {"text with flags, sequence and word",
         {.type = ZAV_MSG_WLAN_CHANGED, .src = kWebUi, .dst = kRadiokeep, .flags = 0xffff, .seq = 0x1234,
          .word = 0xdeadbeef},
         text32},
        {"chaining link cleared",
         {.type = ZAV_MSG_WLAN_CHANGED, .src = kWebUi, .dst = kRadiokeep, .next = 0x5a5a5a5a}, "x"},
        {"unknown type", {.type = 0xfedcba98, .src = kWebUi, .dst = kRadiokeep}, "t"},
        {"longest data", {.type = ZAV_MSG_WLAN_CHANGED, .src = kWebUi, .dst = kRadiokeep}, big},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.name);
        Message m(c.f, c.data);
        ASSERT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_SUCCESS);
        Received r(receiver.h);
        ASSERT_EQ(r.ret, ZAVRET_SUCCESS);
        // The expected header is the one sent, with two changes: the chaining link is zero, even
        // where 0x5a5a5a5a was sent, and the length is the one Message filled in.
        Wire want = c.f;
        want.next = 0;
        want.len = uint32_t(c.data.size());
        const Wire got = r.fields();
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << std::hex << got.type << " " << got.src << " " << got.dst << " " << got.flags << " " << got.seq
            << " " << got.next << " " << got.word << " " << got.len;
        // Compared inside EXPECT_TRUE, so a failure does not print the whole of the longest data.
        EXPECT_TRUE(r.data() == c.data);
        // A text read from the data ends inside the allocation.
        EXPECT_EQ(reinterpret_cast<const char *>(r.msg + 1)[got.len], '\0');
    }
}

TEST_F(Bus, ToAnotherProcessThroughTheTool) {
    harness::Process receiver = peer({"recv", "12"});
    // Without -n the length covers the text and its closing zero, so "Modify:1" arrives with
    // len=9. With -n 32, as in the next call, it is 32, and with no text at all it is 0.
    const harness::Result a = zavbus({"send", "-s", "EID_WEB_UI", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_CHANGED", "Modify:1"});
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(a.out + a.err, "");
    const harness::Result b = zavbus({"send", "-s", "19", "-d", "12", "-t", "0x10000300", "-f", "0x8000", "-w", "7", "-n", "32", "Assoc:1"});
    EXPECT_EQ(b.status, 0) << b.err;
    const harness::Result c = zavbus({"send", "-s", "EID_KORND", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_READ_ASSOC_DEV"});
    EXPECT_EQ(c.status, 0) << c.err;
    const std::vector<std::string> want = {
        "joined 12 pid " + std::to_string(receiver.pid()),
        "type=0x10000300 src=3 dst=12 flags=0x0000 seq=0 next=0 word=0 len=9 text=Modify:1 end=0",
        "type=0x10000300 src=19 dst=12 flags=0x8000 seq=0 next=0 word=7 len=32 text=Assoc:1 end=0",
        "type=0x10000298 src=21 dst=12 flags=0x0000 seq=0 next=0 word=0 len=0 text= end=0",
    };
    // Each run of the tool has ended before the next begins, so the order is fixed, but the
    // receiver prints in its own time. The wait is for enough lines; the comparison after it is
    // exact.
    EXPECT_TRUE(harness::eventually([&] { return harness::lines(receiver.out_so_far()).size() >= want.size(); }));
    EXPECT_EQ(harness::lines(receiver.out_so_far()), want);
}

TEST_F(Bus, ADestinationNotOnTheBusIsReported) {
    Handle sender(kWebUi);
    ASSERT_EQ(sender.ret, ZAVRET_SUCCESS);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = kWebUi};
    // An id that could join but has not, EID_LAST, and a number beyond 16 bits. As a destination
    // each is just not found, whereas joining with an id out of range gives
    // ZAVRET_INVALID_ARGUMENTS.
    for (uint32_t dst : {kRadiokeep, uint32_t(EID_LAST), 70000u}) {
        f.dst = dst;
        Message m(f, "Modify:1");
        EXPECT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_NOT_FOUND) << dst;
        // The flag stays in f, so from the second destination on the plain send above carries it
        // too. The result must be the same with and without it.
        f.flags = ZAV_MSG_FLAG_REQUEST;
        Message q(f);
        EXPECT_EQ(zavMsg_sendAndGetReply(sender.h, q.header()), ZAVRET_NOT_FOUND) << dst;
    }
    {
        // One that was on the bus and left.
        Handle gone(kRadiokeep);
        ASSERT_EQ(gone.ret, ZAVRET_SUCCESS);
    }
    f.dst = kRadiokeep;
    Message m(f);
    EXPECT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_NOT_FOUND);

    // Sent as EID_KORND because this process still holds EID_WEB_UI, and the tool has to join
    // under the id it sends from.
    const harness::Result r = zavbus({"send", "-s", "EID_KORND", "-d", "EID_RADIOKEEP", "-t", "ZAV_MSG_WLAN_CHANGED"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "zavbus: could not send to EID_RADIOKEEP (12): no such entity on the bus, ZAVRET_NOT_FOUND 9007\n");
}

TEST_F(Bus, ASenderCannotSpeakForAnotherEntity) {
    Handle sender(kWebUi), receiver(kRadiokeep);
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_REMOTE_MGMT, .dst = kRadiokeep};
    Message m(f);
    EXPECT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_INVALID_ARGUMENTS);
    // The same handle sends again under its own id, which shows that a refusal does not end the
    // connection. Had the first message got through, it would be the one received below.
    f.src = kWebUi;
    Message ok(f, "second");
    EXPECT_EQ(zavMsg_send(sender.h, ok.header()), ZAVRET_SUCCESS);
    Received r(receiver.h);
    ASSERT_EQ(r.ret, ZAVRET_SUCCESS);
    EXPECT_EQ(r.fields().src, kWebUi) << "the refused message was delivered";
}

// Returned by value, so a caller may change its copy; the timeout test points it at an entity that
// does not answer.
Wire shm_request() {
    Wire f{.type = ZAV_MSG_GET_MDM_SHMID, .src = kClirun, .dst = kSupervisor, .flags = ZAV_MSG_FLAG_REQUEST};
    return f;
}

TEST_F(Bus, TheSupervisorAnswersWithTheDataModelId) {
    Handle h(kClirun);
    ASSERT_EQ(h.ret, ZAVRET_SUCCESS);
    Message m(shm_request());
    // Here the return value is the reply's word itself, so a word of 9005 would look just like
    // ZAVRET_TIMED_OUT. zavMsg_request below keeps the two apart: status returned, word through
    // the pointer.
    EXPECT_EQ(int32_t(zavMsg_sendAndGetReply(h.h, m.header())), shmId);
    uint32_t word = 0;
    EXPECT_EQ(zavMsg_request(h.h, m.header(), &word), ZAVRET_SUCCESS);
    EXPECT_EQ(int32_t(word), shmId);

    const harness::Result r = zavbus({"call", "-s", "EID_WEB_UI", "-d", "EID_SUPERVISOR", "-t", "ZAV_MSG_GET_MDM_SHMID"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(shmId) + "\n");
}

// The reply is the message from dst with the response flag and the request's type; anything
// else that comes first waits for zavMsg_receive, in order.
TEST_F(Bus, TheReplyIsPickedOutAndTheRestKept) {
    harness::Process answerer = peer({"answer", "3", "4242", "decoy"});
    Handle h(kClirun);
    ASSERT_EQ(h.ret, ZAVRET_SUCCESS);
    Wire f{.type = ZAV_MSG_WLAN_READ_ASSOC_DEV, .src = kClirun, .dst = kWebUi, .flags = ZAV_MSG_FLAG_REQUEST};
    Message m(f);
    uint32_t word = 0;
    ASSERT_EQ(zavMsg_request(h.h, m.header(), &word), ZAVRET_SUCCESS);
    EXPECT_EQ(word, 4242u);
    // Declarators in one statement are initialised from left to right, so first takes the older
    // message. It lacks the response flag, and second has a type one higher than the request's.
    Received first(h.h), second(h.h);
    ASSERT_EQ(first.ret, ZAVRET_SUCCESS);
    ASSERT_EQ(second.ret, ZAVRET_SUCCESS);
    EXPECT_EQ(first.fields().word, 1111u);
    EXPECT_EQ(first.fields().flags, 0u);
    EXPECT_EQ(second.fields().word, 2222u);
    EXPECT_EQ(second.fields().type, uint32_t(ZAV_MSG_WLAN_READ_ASSOC_DEV) + 1);

    // Asks with another type than the request above, so the answerer has to reply with the type it
    // was asked with, not a fixed one.
    const harness::Result r = zavbus({"call", "-s", "EID_KORND", "-d", "3", "-t", "0x10000299"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4242\n");
}

// A waiting call keeps at most 64 other messages. With 64 kept it still takes its reply when that
// is next in line; with one more in the way it reads no further and times out. Nothing is lost
// either way: receive gives the kept ones and then the rest, in the order they were sent.
TEST_F(Bus, AFullKeepTakesOnlyTheReplyNextInLine) {
    for (unsigned before : {64u, 65u}) {
        SCOPED_TRACE(before);
        // Given a number, the answerer sends that many plain messages ahead of its reply, their
        // words counting up from 0.
        harness::Process answerer = peer({"answer", "3", "4242", std::to_string(before)});
        Handle h(kClirun);
        ASSERT_EQ(h.ret, ZAVRET_SUCCESS);
        Wire f{.type = ZAV_MSG_WLAN_READ_ASSOC_DEV,
               .src = kClirun,
               .dst = kWebUi,
               .flags = ZAV_MSG_FLAG_REQUEST};
        Message m(f);
        uint32_t word = 0;
        const ZavRet ret = zavMsg_request(h.h, m.header(), &word);
        if (before == 64) {
            ASSERT_EQ(ret, ZAVRET_SUCCESS);
            EXPECT_EQ(word, 4242u);
        } else {
            EXPECT_EQ(ret, ZAVRET_TIMED_OUT);
        }
        for (unsigned i = 0; i < before; ++i) {
            Received r(h.h);
            ASSERT_EQ(r.ret, ZAVRET_SUCCESS) << i;
            // With 65 the words run from 0 to 64: the call kept 0 to 63, and 64 was still unread
            // behind them. The count must go on without a break from the one to the other.
            EXPECT_EQ(r.fields().word, i);
            EXPECT_EQ(r.fields().flags, 0u) << i;
        }
        // After a timeout the reply is still in line and comes out as an ordinary message. With 64
        // the call has already taken it, so one more receive would have nothing to return.
        if (before == 65) {
            Received reply(h.h);
            ASSERT_EQ(reply.ret, ZAVRET_SUCCESS);
            EXPECT_EQ(reply.fields().flags, ZAV_MSG_FLAG_RESPONSE);
            EXPECT_EQ(reply.fields().word, 4242u);
        }
    }
}

TEST_F(Bus, NoReplyTimesOutAfterAFewSeconds) {
    harness::Process quiet = peer({"recv", "12"});
    Handle h(kClirun);
    ASSERT_EQ(h.ret, ZAVRET_SUCCESS);
    Wire f = shm_request();
    // This entity is on the bus and takes the message but never answers, so the call fails for
    // want of a reply and not with ZAVRET_NOT_FOUND.
    f.dst = kRadiokeep;
    Message m(f);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(zavMsg_sendAndGetReply(h.h, m.header()), ZAVRET_TIMED_OUT);
    const auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 2500ms);
    EXPECT_LE(waited, 8000ms);
    // The request itself was delivered.
    EXPECT_TRUE(harness::eventually([&] { return quiet.out_so_far().find("flags=0x4000") != std::string::npos; }));

    const harness::Result r = zavbus({"call", "-s", "EID_KORND", "-d", "12", "-t", "0x10000281"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zavbus: no reply from EID_RADIOKEEP (12): no acknowledgement or no reply within 3 seconds, "
                     "ZAVRET_TIMED_OUT 9005\n");
}

// No daemon is started for this test, so the arguments have to be refused before the bus is
// needed.
TEST(BusLibrary, NullArgumentsAreRefusedNotFollowed) {
    ZavMsgHeader m{};
    ZavMsgHeader *out = nullptr;
    uint32_t word = 0;
    EXPECT_EQ(zavMsg_send(nullptr, &m), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavMsg_sendAndGetReply(nullptr, &m), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavMsg_request(nullptr, &m, &word), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavMsg_receive(nullptr, &out), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavMsg_getHandleEid(nullptr), EID_INVALID);
    zavMsg_cleanup(nullptr);
    // A handle that is null itself is what Handle's destructor passes after a failed join;
    // Received likewise frees a null message when nothing came.
    void *none = nullptr;
    zavMsg_cleanup(&none);
    zavMem_free(nullptr);
}

TEST_F(Bus, TooLongAMessageIsRefusedBeforeItLeaves) {
    Handle sender(kWebUi), receiver(kRadiokeep);
    // With no data given, Message sizes its block by this length, so the block really holds
    // ZAV_MSG_DATA_MAX + 1 bytes and only the limit can be the cause of the refusal.
    Wire f{.type = ZAV_MSG_WLAN_CHANGED, .src = kWebUi, .dst = kRadiokeep, .len = ZAV_MSG_DATA_MAX + 1};
    Message m(f);
    EXPECT_EQ(zavMsg_send(sender.h, m.header()), ZAVRET_RESOURCE_EXCEEDED);
    EXPECT_EQ(daemon.err_so_far(), "") << "the library sent it anyway";
}

// sign is -1, 0 or 1: only the direction of the result is fixed, not its size.
struct TextCase {
    const char *a;
    const char *b;
    int32_t n;
    int32_t sign;
};

TEST(BusUtilities, TextHelpers) {
    // "Modi" sorts first because its closing zero meets an 'f'. "abc" and "abd" are equal over 2
    // characters, a count of zero or less compares nothing, and null sorts before any text.
    const TextCase cases[] = {
        {"Modify:1", "Modify", 6, 0}, {"Modi", "Modify", 6, -1}, {"Assoc:2", "Assoc:1", 7, 1},
        {"abc", "abd", 2, 0},         {"abc", "xyz", 0, 0},      {"abc", "xyz", -3, 0},
        {nullptr, "a", 1, -1},        {"a", nullptr, 1, 1},
    };
    for (const TextCase &c : cases) {
        const int32_t r = zavUtl_strncmp(c.a, c.b, c.n);
        // Reduces any result to its sign: -5 gives 0 - 1 = -1.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null") << " " << c.n;
    }
    EXPECT_EQ(zavUtl_strlen("Modify:all"), 10);
    EXPECT_EQ(zavUtl_strlen(""), 0);
    EXPECT_EQ(zavUtl_strlen(nullptr), 0);
    char buf[16];
    // The filling shows where the copy stops: 7 characters, the closing zero, and then an
    // untouched 'x' as the ninth byte compared.
    std::memset(buf, 'x', sizeof buf);
    zavUtl_strcpy(buf, "Assoc:1");
    EXPECT_EQ(std::memcmp(buf, "Assoc:1\0x", 9), 0);
    // A null source leaves the buffer as it was, so the earlier text is still there.
    zavUtl_strcpy(buf, nullptr);
    EXPECT_STREQ(buf, "Assoc:1");
}

}  // namespace
}  // namespace bustest
