// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The data model's lifetime across a restart of the bus daemon, which owns it: a daemon started
// again on the same run folder takes over the data model that attached processes still use, and
// however the processes end, each run folder leaves at most one segment and one lock behind
// (none once everything ended by SIGTERM).
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "mdm_segment.h"
#include "peer.h"
#include "zav_msg.h"

namespace {

using namespace std::chrono_literals;

// The emulator's command line for a shell to put in front of a target program; empty on the host.
std::string emulator_words() {
    std::string words;
    for (const char *const *e = harness::config::emulator; *e; ++e)
        words += (words.empty() ? "" : " ") + std::string(*e);
    return words;
}

class Restart : public ::testing::Test {
protected:
    harness::TempDir dir;
    std::string run_dir = dir.file("run");
    harness::Options opts;
    harness::Process bus;

    void SetUp() override {
        opts.env = {"ZAV_RUN_DIR=" + run_dir};
        setenv("ZAV_RUN_DIR", run_dir.c_str(), 1);
    }
    void TearDown() override {
        zavMdm_cleanup();
        unsetenv("ZAV_RUN_DIR");
        if (bus.running())
            bus.stop(SIGTERM);
    }
    // Starts the daemon; the data model's identifier from its ready line.
    int32_t start() {
        bus = harness::spawn(harness::program("zavbusd"), {}, opts);
        const std::regex ready("zavbusd: ready on .*, data model (-?[0-9]+)\n");
        std::smatch m;
        std::string out;
        EXPECT_TRUE(harness::eventually(
            [&] { return std::regex_match(out = bus.out_so_far(), m, ready); }, 20s))
            << out << bus.err_so_far();
        return m.empty() ? -1 : std::stoi(m[1].str());
    }
    // What a process that joins now and asks the supervisor reads.
    harness::Result asked(const std::string &name) { return harness::run(peer(), {"bus", "103", "0", name}, opts); }
};

// This process stays attached, as the wireless manager does, while the daemon ends and starts
// again: its writes before and after reach whoever asks the new daemon, and the new daemon's
// data model is the one it kept.
TEST_F(Restart, RestartedDaemonTakesOverTheDataModel) {
    for (int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(sig));
        const int32_t first = start();
        ASSERT_GT(first, 0);
        int32_t id = 0;
        void *handle = nullptr;
        ASSERT_EQ(zavMsg_init(EID_RADIOKEEP, &handle), ZAVRET_SUCCESS);
        ASSERT_EQ(zavMdm_init(EID_RADIOKEEP, handle, &id), ZAVRET_SUCCESS);
        zavMsg_cleanup(&handle);
        ASSERT_EQ(zavMdm_set("wlan.0.ssid", "before"), ZAVRET_SUCCESS);

        bus.stop(sig);
        if (sig == SIGTERM) {
            // The daemon took its lock with it: nothing is read or written until the next one.
            EXPECT_EQ(zavMdm_set("wlan.0.ssid", "between"), ZAVRET_DISCONNECTED);
            char value[ZAV_MDM_VALUE_MAX];
            EXPECT_EQ(zavMdm_get("wlan.0.ssid", value, sizeof value), ZAVRET_DISCONNECTED);
        }
        const int32_t second = start();
        EXPECT_EQ(second, first) << "a new data model beside the one still in use";
        harness::Result r = asked("wlan.0.ssid");
        EXPECT_EQ(r.out, "id=" + std::to_string(second) + "\nbefore\n") << r.err;

        ASSERT_EQ(zavMdm_set("wlan.0.ssid", "after"), ZAVRET_SUCCESS);
        r = asked("wlan.0.ssid");
        EXPECT_EQ(r.out, "id=" + std::to_string(second) + "\nafter\n") << r.err;
        r = harness::run(peer(), {"set", std::to_string(second), "wlan.1.ssid", "from a peer"});
        EXPECT_EQ(r.status, 0) << r.err;
        char value[ZAV_MDM_VALUE_MAX];
        EXPECT_EQ(zavMdm_get("wlan.1.ssid", value, sizeof value), ZAVRET_SUCCESS);
        EXPECT_STREQ(value, "from a peer");

        zavMdm_cleanup();
        const harness::Result stopped = bus.stop(SIGTERM);
        EXPECT_EQ(stopped.status, 0) << stopped.err;
        // Nobody kept it attached: the next daemon starts afresh, with the defaults.
        start();
        r = asked("wlan.0.ssid");
        EXPECT_NE(r.out.find("\nGateway-2G\n"), std::string::npos) << r.out << r.err;
        bus.stop(SIGTERM);
    }
}

// The key file is only a hint: objects it names that are not this run folder's data model and
// lock (a segment of another size, a set whose change time differs, a line that is no key) are
// neither taken over nor removed. A set with the very change time the key names is the lock a
// killed daemon left, and goes.
TEST_F(Restart, AKeyThatNamesOtherObjectsChangesNone) {
    const int foreignSet = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    const int foreignShm = shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600);
    struct Removed {
        int set, shm;
        ~Removed() {
            semctl(set, 0, IPC_RMID);
            shmctl(shm, IPC_RMID, nullptr);
        }
    } removed{foreignSet, foreignShm};
    ASSERT_GE(foreignSet, 0);
    ASSERT_GE(foreignShm, 0);
    struct semid_ds sds {};
    ASSERT_EQ(semctl(foreignSet, 0, IPC_STAT, &sds), 0);
    const long long ctime = static_cast<long long>(sds.sem_ctime);
    const std::string named = "shm " + std::to_string(foreignShm) + " lock " + std::to_string(foreignSet) + " time ";
    struct Case {
        std::string key;
        bool set_stays;
    };
    const Case cases[] = {
        {"garbage " + std::to_string(foreignSet) + "\n", true},
        {named + std::to_string(ctime + 1) + "\n", true},
        {named + std::to_string(ctime) + "\n", false},
    };
    ASSERT_EQ(mkdir(run_dir.c_str(), 0700), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        harness::write_file(run_dir + "/datamodel", c.key);
        const int32_t id = start();
        EXPECT_GT(id, 0);
        EXPECT_NE(id, foreignShm) << "a segment that is no data model taken over";
        EXPECT_EQ(semctl(foreignSet, 0, IPC_STAT, &sds) == 0, c.set_stays);
        struct shmid_ds ds {};
        EXPECT_EQ(shmctl(foreignShm, IPC_STAT, &ds), 0) << "the foreign segment removed";
        const harness::Result r = asked("wlan.count");
        EXPECT_EQ(r.out, "id=" + std::to_string(id) + "\n2\n") << r.err;
        bus.stop(SIGTERM);
    }
}

// Runs tests/zavmdm/ipc_cycles.sh in an IPC namespace of its own (with user and process
// namespaces, so that everything in it ends with it, and its own /proc, where the leak checker
// finds the sanitized daemons' threads): its lines, one per cycle.
harness::Result cycles(const harness::TempDir &dir, const std::string &ending, int count) {
    harness::Options o;
    o.env = {"EMULATOR=" + emulator_words()};
    o.timeout = harness::native() ? 120s : 600s;
    return harness::run_host("unshare",
                             {"--user", "--map-root-user", "--ipc", "--pid", "--fork", "--kill-child", "--mount",
                              "--mount-proc", "/bin/sh", harness::source_path("tests/zavmdm/ipc_cycles.sh"),
                              dir.file("run"), ending, std::to_string(count), harness::program("zavbusd"), peer()},
                             o);
}

// Each cycle starts the daemon and a peer that attaches through it, as the wireless manager does,
// and ends both: killed, stopped at once, or the daemon stopped first. The counts are those of
// the namespace, after each cycle.
TEST(DataModelIpc, EveryEndingLeavesAtMostOneLockPerRunFolder) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    struct Case {
        const char *ending;
        int most_sets;  // left after each cycle
    };
    const int kCycles = 20;
    for (const Case &c : {Case{"kill-both", 1}, Case{"term-both", 0}, Case{"daemon-first", 0}}) {
        SCOPED_TRACE(c.ending);
        harness::TempDir tmp;
        const harness::Result r = cycles(tmp, c.ending, kCycles);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::regex line("cycle ([0-9]+) sem=([0-9]+) shm=([0-9]+)");
        int seen = 0;
        for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
            ++seen;
            EXPECT_LE(std::stoi((*it)[2].str()), c.most_sets) << "cycle " << (*it)[1];
            EXPECT_EQ(std::stoi((*it)[3].str()), 0) << "cycle " << (*it)[1];
        }
        EXPECT_EQ(seen, kCycles) << r.out << r.err;
    }
}

// A fresh IPC namespace gives its first segment the identifier 0, which zavMdm_init takes for
// "ask the supervisor": the daemon's data model never has it, so a process given the identifier
// attaches that very data model.
TEST(DataModelIpc, TheDataModelOfAFreshNamespaceIsAttachedByItsIdentifier) {
    if (!harness::user_namespaces())
        GTEST_SKIP() << harness::kNoNamespaces;
    harness::TempDir tmp;
    const std::string script =
        "export ZAV_RUN_DIR=\"$1\"; $EMULATOR \"$2\" > \"$1.out\" 2>&1 & busd=$!; "
        "i=0; until grep -q ready \"$1.out\"; do i=$((i+1)); [ $i -lt 600 ] || exit 3; sleep 0.05; done; "
        "id=$(sed -n 's/.*data model //p' \"$1.out\"); echo \"id=$id\"; "
        "$EMULATOR \"$3\" set \"$id\" wlan.0.ssid given && $EMULATOR \"$3\" bus 103 0 wlan.0.ssid; "
        "s=$?; kill $busd; wait; exit $s";
    harness::Options o;
    o.env = {"EMULATOR=" + emulator_words()};
    o.timeout = harness::native() ? 60s : 300s;
    const harness::Result r = harness::run_host(
        "unshare", {"--user", "--map-root-user", "--ipc", "--pid", "--fork", "--kill-child", "--mount", "--mount-proc",
                    "/bin/sh", "-c", script, "fresh-ipc", tmp.file("run"), harness::program("zavbusd"), peer()},
        o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("^id=([0-9]+)\nid=([0-9]+)\ngiven\n$"))) << r.out << r.err;
    EXPECT_NE(m[1].str(), "0");
    EXPECT_EQ(m[1].str(), m[2].str());
}

}  // namespace
