// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The data model: created with its parameters, shared between processes, refused when an
// identifier does not name a data model, and never read half-written.
#include <csignal>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

#include "mdm_segment.h"
#include "peer.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs list(const char *prefix) {
    Pairs out;
    EXPECT_EQ(zavMdm_list(
                  prefix,
                  [](const char *name, const char *value, void *ctx) {
                      static_cast<Pairs *>(ctx)->emplace_back(name, value);
                  },
                  &out),
              ZAVRET_SUCCESS);
    return out;
}

std::string get(const char *name) {
    char value[ZAV_MDM_VALUE_MAX];
    const ZavRet ret = zavMdm_get(name, value, sizeof value);
    EXPECT_EQ(ret, ZAVRET_SUCCESS) << name;
    return ret == ZAVRET_SUCCESS ? value : "";
}

// The lock named in a data model's header.
int lock_of(int id) {
    void *addr = shmat(id, nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void *>(-1))
        return -1;
    const int lock = static_cast<const zavmdm::Segment *>(addr)->header.lockId;
    shmdt(addr);
    return lock;
}

bool lock_exists(int lock) {
    struct semid_ds ds {};
    return semctl(lock, 0, IPC_STAT, &ds) == 0;
}

int attach_count(int id) {
    struct shmid_ds ds {};
    return shmctl(id, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.shm_nattch) : -1;
}

TEST(DataModel, CreatedWithItsParameters) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    const Pairs all = list(nullptr);
    EXPECT_EQ(all.size(), zavmdm::kEntryCount);
    std::set<std::string> names;
    for (const auto &p : all)
        EXPECT_TRUE(names.insert(p.first).second) << "twice: " << p.first;
    EXPECT_EQ(list("").size(), all.size());
    EXPECT_EQ(get("wlan.count"), "2");
    EXPECT_EQ(get("wlan.0.ssid"), "Gateway-2G");
    EXPECT_EQ(get("wlan.1.channel"), "36");
    EXPECT_EQ(get("eth.1.ifname"), "eth1");
    EXPECT_EQ(get("wlan.0.assocList"), "");

    const Pairs eth0 = list("eth.0.");
    const Pairs want = {{"eth.0.ifname", "eth0"}, {"eth.0.enable", "1"}, {"eth.0.media", "auto"}, {"eth.0.link", "down"}};
    EXPECT_EQ(eth0, want);
    EXPECT_EQ(zavMdm_list("nosuch.", [](const char *, const char *, void *) {}, nullptr), ZAVRET_NOT_FOUND);
}

TEST(DataModel, SharedBetweenProcesses) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);

    harness::Result r = harness::run(peer(), {"get", model.id_text(), "wlan.1.ssid"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Gateway-5G\n");

    r = harness::run(peer(), {"set", model.id_text(), "wlan.1.ssid", "from peer"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(get("wlan.1.ssid"), "from peer");

    ASSERT_EQ(zavMdm_set("eth.0.link", "up"), ZAVRET_SUCCESS);
    r = harness::run(peer(), {"get", model.id_text(), "eth.0.link"});
    EXPECT_EQ(r.out, "up\n") << r.err;

    // The peer detached when it ended; only the test's own attach is left.
    EXPECT_EQ(attach_count(model.id), 1);
}

TEST(DataModel, ValuesKeepTheirLimits) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    const std::string longest(ZAV_MDM_VALUE_MAX - 1, 'x');
    const std::string too_long(ZAV_MDM_VALUE_MAX, 'y');

    EXPECT_EQ(zavMdm_set("wlan.0.ssid", longest.c_str()), ZAVRET_SUCCESS);
    EXPECT_EQ(get("wlan.0.ssid"), longest);
    EXPECT_EQ(zavMdm_set("wlan.0.ssid", too_long.c_str()), ZAVRET_RESOURCE_EXCEEDED);
    EXPECT_EQ(get("wlan.0.ssid"), longest) << "a refused value must leave the old one";
    EXPECT_EQ(zavMdm_set("wlan.0.ssid", "short"), ZAVRET_SUCCESS);
    EXPECT_EQ(get("wlan.0.ssid"), "short") << "a shorter value must not keep the old tail";

    char small[5] = "abc";
    EXPECT_EQ(zavMdm_get("wlan.0.ssid", small, sizeof small), ZAVRET_RESOURCE_EXCEEDED);
    EXPECT_STREQ(small, "") << "a value that does not fit must not be passed off cut";
    char exact[6];
    EXPECT_EQ(zavMdm_get("wlan.0.ssid", exact, sizeof exact), ZAVRET_SUCCESS);
    EXPECT_STREQ(exact, "short");

    // The table is fixed: an unknown name is neither read nor added.
    char value[ZAV_MDM_VALUE_MAX];
    EXPECT_EQ(zavMdm_get("wlan.2.ssid", value, sizeof value), ZAVRET_NOT_FOUND);
    EXPECT_EQ(zavMdm_set("wlan.2.ssid", "x"), ZAVRET_NOT_FOUND);
    EXPECT_EQ(zavMdm_get("wlan.0", value, sizeof value), ZAVRET_NOT_FOUND) << "a prefix is not a name";
    EXPECT_EQ(list(nullptr).size(), zavmdm::kEntryCount);
}

// The listing callback may use the data model itself: the lock is not held while it runs.
TEST(DataModel, ListCallbackMayWrite) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    int calls = 0;
    EXPECT_EQ(zavMdm_list(
                  "wlan.",
                  [](const char *name, const char *, void *ctx) {
                      ++*static_cast<int *>(ctx);
                      EXPECT_EQ(zavMdm_set(name, "seen"), ZAVRET_SUCCESS);
                  },
                  &calls),
              ZAVRET_SUCCESS);
    EXPECT_EQ(calls, 23);
    EXPECT_EQ(get("wlan.1.assocList"), "seen");
    EXPECT_EQ(get("eth.0.media"), "auto");
}

TEST(DataModel, OneDataModelPerProcess) {
    char value[ZAV_MDM_VALUE_MAX];
    EXPECT_EQ(zavMdm_get("wlan.count", value, sizeof value), ZAVRET_DISCONNECTED);
    EXPECT_EQ(zavMdm_set("wlan.count", "1"), ZAVRET_DISCONNECTED);

    int32_t id = -1;
    int lock = -1;
    {
        CreatedModel model;
        ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
        id = model.id;
        lock = lock_of(id);
        ASSERT_TRUE(lock_exists(lock));
        int32_t again = -1;
        EXPECT_EQ(zavMdm_create(&again), ZAVRET_IN_USE);
        int32_t same = model.id;
        EXPECT_EQ(zavMdm_init(EID_RADIOKEEP, nullptr, &same), ZAVRET_IN_USE);
    }
    // Destroyed: the segment is gone, and so are the attach and the lock.
    EXPECT_EQ(attach_count(id), -1);
    EXPECT_FALSE(lock_exists(lock)) << "the lock outlives its data model";
    EXPECT_EQ(zavMdm_get("wlan.count", value, sizeof value), ZAVRET_DISCONNECTED);
    harness::Result r = harness::run(peer(), {"get", std::to_string(id), "wlan.count"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "attach ret=9003\n");
}

// The lock goes with the last process to detach, also when that one simply ends without
// zavMdm_cleanup; while anyone is attached, it stays.
TEST(DataModel, TheLastUserToEndRemovesTheLock) {
    harness::TempDir tmp;
    const std::string go = tmp.file("go");
    int32_t id = -1;
    ASSERT_EQ(zavMdm_create(&id), ZAVRET_SUCCESS);
    const int lock = lock_of(id);
    harness::Process user = harness::spawn(peer(), {"linger", std::to_string(id), go});
    ASSERT_TRUE(harness::eventually([&] { return user.out_so_far() == "attached\n"; }, std::chrono::seconds(20)))
        << user.err_so_far();
    zavMdm_destroy();
    EXPECT_TRUE(lock_exists(lock)) << "removed while another process uses it";
    harness::write_file(go, "");
    const harness::Result r = user.wait(std::chrono::seconds(20));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(attach_count(id), -1);
    EXPECT_FALSE(lock_exists(lock)) << "left behind by the last user";
}

// A System V segment made by the test, and a lock for it, removed at the end.
struct Segment {
    int id;
    int lock = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    explicit Segment(size_t size) : id(shmget(IPC_PRIVATE, size, IPC_CREAT | 0600)) {}
    ~Segment() {
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
        if (lock >= 0)
            semctl(lock, 0, IPC_RMID);
    }
    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;
};

// A segment of the data model's size whose header is a data model's but for one change.
using Spoil = void (*)(zavmdm::Header &h);
void fill_header(const Segment &segment, Spoil spoil) {
    void *addr = shmat(segment.id, nullptr, 0);
    ASSERT_NE(addr, reinterpret_cast<void *>(-1));
    auto *seg = static_cast<zavmdm::Segment *>(addr);
    seg->header.magic = zavmdm::kMagic;
    seg->header.version = zavmdm::kVersion;
    seg->header.headerSize = sizeof(zavmdm::Header);
    seg->header.entrySize = sizeof(zavmdm::Entry);
    seg->header.entryCount = zavmdm::kEntryCount;
    seg->header.segmentSize = sizeof(zavmdm::Segment);
    seg->header.lockId = segment.lock;
    spoil(seg->header);
    shmdt(addr);
}

struct RefusedCase {
    const char *what;
    size_t size;   // of a segment to make; 0 for none
    Spoil spoil;   // applied to a data model header in it; null leaves the segment zero
    int32_t id;    // the identifier to try when no segment is made
    ZavRet want;
};

const RefusedCase kRefused[] = {
    {"a timeout code taken for an identifier", 0, nullptr, ZAVRET_TIMED_OUT, ZAVRET_INVALID_ARGUMENTS},
    {"a disconnect code taken for an identifier", 0, nullptr, ZAVRET_DISCONNECTED, ZAVRET_INVALID_ARGUMENTS},
    {"a negative identifier", 0, nullptr, -2, ZAVRET_INVALID_ARGUMENTS},
    {"a page-sized segment", 4096, nullptr, 0, ZAVRET_INVALID_ARGUMENTS},
    {"a segment one byte larger", sizeof(zavmdm::Segment) + 1, nullptr, 0, ZAVRET_INVALID_ARGUMENTS},
    {"a zero segment of the right size", sizeof(zavmdm::Segment), nullptr, 0, ZAVRET_INVALID_ARGUMENTS},
    {"another magic", sizeof(zavmdm::Segment), [](zavmdm::Header &h) { h.magic ^= 1; }, 0, ZAVRET_INVALID_ARGUMENTS},
    {"another version", sizeof(zavmdm::Segment), [](zavmdm::Header &h) { ++h.version; }, 0, ZAVRET_INVALID_ARGUMENTS},
    {"another entry count", sizeof(zavmdm::Segment), [](zavmdm::Header &h) { --h.entryCount; }, 0,
     ZAVRET_INVALID_ARGUMENTS},
    {"another entry size", sizeof(zavmdm::Segment), [](zavmdm::Header &h) { h.entrySize += 4; }, 0,
     ZAVRET_INVALID_ARGUMENTS},
    {"no lock", sizeof(zavmdm::Segment), [](zavmdm::Header &h) { h.lockId = -1; }, 0, ZAVRET_INVALID_ARGUMENTS},
};

TEST(DataModel, RefusesWhatIsNotADataModel) {
    // The helper itself must make a segment that passes, or the cases below prove nothing.
    {
        Segment good(sizeof(zavmdm::Segment));
        ASSERT_GE(good.id, 0);
        ASSERT_GE(good.lock, 0);
        fill_header(good, [](zavmdm::Header &) {});
        int32_t id = good.id;
        ASSERT_EQ(zavMdm_init(EID_RADIOKEEP, nullptr, &id), ZAVRET_SUCCESS);
        zavMdm_cleanup();
    }
    for (const RefusedCase &c : kRefused) {
        SCOPED_TRACE(c.what);
        Segment seg(c.size ? c.size : 1);
        ASSERT_GE(seg.id, 0);
        int32_t id = c.id;
        if (c.size) {
            id = seg.id;
            if (c.spoil)
                fill_header(seg, c.spoil);
        }
        const int32_t before = id;
        EXPECT_EQ(zavMdm_init(EID_RADIOKEEP, nullptr, &id), c.want);
        EXPECT_EQ(id, before);
        char value[ZAV_MDM_VALUE_MAX];
        EXPECT_EQ(zavMdm_get("wlan.count", value, sizeof value), ZAVRET_DISCONNECTED);
        if (c.size) {
            EXPECT_EQ(attach_count(seg.id), 0) << "left attached";
        }
    }
    // Nothing stayed attached: this process can still take a data model.
    CreatedModel model;
    EXPECT_EQ(model.ret, ZAVRET_SUCCESS);
}

// A peer rewrites one value as fast as it can while this process reads it: every read is one
// whole value, never a mix of two.
TEST(DataModel, ReadersNeverSeeATornValue) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    const std::string a(ZAV_MDM_VALUE_MAX - 1, 'A'), b(ZAV_MDM_VALUE_MAX - 1, 'B');
    harness::Process writer = harness::spawn(peer(), {"hammer", model.id_text(), "wlan.0.assocList", "1500"});
    int seen_a = 0, seen_b = 0, torn = 0;
    std::string example;
    char value[ZAV_MDM_VALUE_MAX];
    while (writer.running()) {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(zavMdm_get("wlan.0.assocList", value, sizeof value), ZAVRET_SUCCESS);
            if (value == a)
                ++seen_a;
            else if (value == b)
                ++seen_b;
            else if (value[0] != '\0' && ++torn == 1)
                example = value;
        }
    }
    harness::Result r = writer.wait(std::chrono::seconds(5));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(torn, 0) << "e.g. " << example;
    // Both values seen: the reads really overlapped the writes.
    EXPECT_GT(seen_a, 0);
    EXPECT_GT(seen_b, 0);
}

// True when a get in a child of this process (which inherits the attach) answers within the
// bound. A child that waits for the lock is killed, so the test itself never hangs.
bool get_answers_within(std::chrono::milliseconds bound) {
    const pid_t child = fork();
    if (child == 0) {
        char value[ZAV_MDM_VALUE_MAX];
        _exit(zavMdm_get("wlan.count", value, sizeof value) == ZAVRET_SUCCESS ? 0 : 1);
    }
    if (child < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process that dies holding the lock does not take the data model with it: the kernel gives
// the lock back, and the next reader answers at once.
TEST(DataModel, AHolderThatDiesReleasesTheLock) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    ASSERT_TRUE(get_answers_within(std::chrono::seconds(1))) << "not even before any holder died";

    // Faults inside a get, so it dies with the lock held, every time.
    const harness::Result crashed = harness::run(peer(), {"crash", model.id_text()});
    EXPECT_NE(crashed.status, 0) << crashed.out << crashed.err;
    EXPECT_EQ(crashed.err.find("survived get"), std::string::npos) << crashed.err;
    ASSERT_TRUE(get_answers_within(std::chrono::seconds(1))) << "the lock died with its holder";
    EXPECT_EQ(get("wlan.count"), "2");

    // Killed at a random point of a stream of writes, more often than not with the lock held.
    const std::string a(ZAV_MDM_VALUE_MAX - 1, 'A'), b(ZAV_MDM_VALUE_MAX - 1, 'B');
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(zavMdm_set("wlan.0.assocList", ""), ZAVRET_SUCCESS);
        harness::Process writer = harness::spawn(peer(), {"hammer", model.id_text(), "wlan.0.assocList", "60000"});
        ASSERT_TRUE(harness::eventually([&] { return get("wlan.0.assocList") != ""; }, std::chrono::seconds(20)));
        writer.stop(SIGKILL);
        ASSERT_TRUE(get_answers_within(std::chrono::seconds(1))) << "killed with the lock held";
        const std::string left = get("wlan.0.assocList");
        EXPECT_TRUE(left == a || left == b) << "a write cut short by the kill shows: " << left;
        EXPECT_EQ(zavMdm_set("wlan.0.assocList", "after"), ZAVRET_SUCCESS);
        EXPECT_EQ(get("wlan.0.assocList"), "after");
    }
}

}  // namespace
