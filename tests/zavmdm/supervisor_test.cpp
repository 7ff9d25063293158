// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavMdm_init asking the supervisor (the bus daemon) for the data model's identifier.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/sem.h>
#include <sys/shm.h>

#include "mdm_segment.h"

#include "peer.h"
#include "zav_msg.h"

namespace {

class Supervisor : public ::testing::Test {
protected:
    harness::TempDir dir;
    std::string run_dir = dir.file("run");
    harness::Options opts;
    harness::Process bus;
    int32_t daemon_id = -1;

    void SetUp() override {
        opts.env = {"ZAV_RUN_DIR=" + run_dir};
        setenv("ZAV_RUN_DIR", run_dir.c_str(), 1);
        bus = harness::spawn(harness::program("zavbusd"), {}, opts);
        ASSERT_TRUE(harness::eventually([&] { return bus.out_so_far().find("ready") != std::string::npos; },
                                        std::chrono::seconds(20)))
            << bus.err_so_far();
        const std::string out = bus.out_so_far();
        const size_t at = out.find("data model ");
        ASSERT_NE(at, std::string::npos) << out;
        daemon_id = static_cast<int32_t>(std::stol(out.substr(at + 11)));
    }
    void TearDown() override {
        zavMdm_cleanup();
        unsetenv("ZAV_RUN_DIR");
        if (bus.running()) {
            harness::Result r = bus.stop(SIGTERM);
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
    harness::Result peer_bus(const std::string &eid, const std::string &id, const std::string &name) {
        return harness::run(peer(), {"bus", eid, id, name}, opts);
    }
};

TEST_F(Supervisor, AnswersWithItsDataModel) {
    struct Case {
        const char *eid;
        const char *id;
    };
    for (const Case &c : {Case{"12", "0"}, Case{"12", "-1"}, Case{"103", "-1"}, Case{"103", "0"}}) {
        SCOPED_TRACE(std::string(c.eid) + " with " + c.id);
        harness::Result r = peer_bus(c.eid, c.id, "wlan.0.ssid");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "id=" + std::to_string(daemon_id) + "\nGateway-2G\n");
    }
}

// The request as the bus routes it: from the handle's entity to the supervisor, the request flag
// alone, no data; and the answer carries the identifier back.
TEST_F(Supervisor, RequestIsTheSupervisorsMessage) {
    harness::Process monitor = harness::spawn(harness::program("zavbus"), {"monitor"}, opts);
    ASSERT_TRUE(harness::eventually([&] { return monitor.err_so_far().find("monitoring") != std::string::npos; },
                                    std::chrono::seconds(20)))
        << monitor.err_so_far();
    harness::Result r = peer_bus("103", "0", "wlan.count");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string request =
        "type=ZAV_MSG_GET_MDM_SHMID(0x10000281) src=EID_CLIRUN(103) dst=EID_SUPERVISOR(20) flags=0x4000(request) "
        "word=0 len=0";
    const std::string answer = "src=EID_SUPERVISOR(20) dst=EID_CLIRUN(103) flags=0x2000(response) word=" +
                               std::to_string(daemon_id) + " len=0";
    EXPECT_TRUE(harness::eventually([&] { return monitor.out_so_far().find(answer) != std::string::npos; },
                                    std::chrono::seconds(10)))
        << monitor.out_so_far();
    const std::string seen = monitor.out_so_far();
    EXPECT_NE(seen.find(request), std::string::npos) << seen;
    EXPECT_LT(seen.find(request), seen.find(answer)) << seen;
}

// The peer that asked and this process see one data model: the daemon's.
TEST_F(Supervisor, AskedDataModelIsShared) {
    int32_t id = daemon_id;
    ASSERT_EQ(zavMdm_init(EID_WEB_UI, nullptr, &id), ZAVRET_SUCCESS);
    ASSERT_EQ(zavMdm_set("wlan.1.status", "up"), ZAVRET_SUCCESS);
    harness::Result r = peer_bus("12", "0", "wlan.1.status");
    EXPECT_EQ(r.out, "id=" + std::to_string(daemon_id) + "\nup\n") << r.err;
}

// An identifier other than 0 and -1 is attached as given, even with a handle: no asking.
TEST_F(Supervisor, GivenIdentifierIsNotAsked) {
    harness::Result r = peer_bus("12", std::to_string(daemon_id), "eth.0.media");
    EXPECT_EQ(r.out, "id=" + std::to_string(daemon_id) + "\nauto\n") << r.err;
    r = peer_bus("12", std::to_string(ZAVRET_TIMED_OUT), "eth.0.media");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "attach ret=" + std::to_string(ZAVRET_INVALID_ARGUMENTS) + "\n");
}

TEST_F(Supervisor, AskingNeedsAHandle) {
    int32_t id = 0;
    EXPECT_EQ(zavMdm_init(EID_CLIRUN, nullptr, &id), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(id, 0);
}

// With the daemon gone the request fails: its failure code comes back, the identifier is left
// as it was and nothing is attached. The daemon removed its data model when it stopped.
TEST_F(Supervisor, FailedRequestAttachesNothing) {
    void *handle = nullptr;
    ASSERT_EQ(zavMsg_init(EID_CLIRUN, &handle), ZAVRET_SUCCESS);
    harness::Result stopped = bus.stop(SIGTERM);
    EXPECT_EQ(stopped.status, 0) << stopped.err;

    int32_t id = -1;
    const ZavRet ret = zavMdm_init(EID_CLIRUN, handle, &id);
    EXPECT_GE(ret, ZAVRET_INTERNAL_ERROR);
    EXPECT_LE(ret, ZAVRET_NO_PERMISSION);
    EXPECT_EQ(id, -1);
    char value[ZAV_MDM_VALUE_MAX];
    EXPECT_EQ(zavMdm_get("wlan.count", value, sizeof value), ZAVRET_DISCONNECTED);
    zavMsg_cleanup(&handle);

    int32_t old = daemon_id;
    EXPECT_EQ(zavMdm_init(EID_CLIRUN, nullptr, &old), ZAVRET_INVALID_ARGUMENTS);
}

// The data model lives as long as someone has it attached: a killed daemon leaves none behind,
// however it ends.
TEST_F(Supervisor, KilledDaemonLeavesNoDataModel) {
    int32_t id = daemon_id;
    ASSERT_EQ(zavMdm_init(EID_WEB_UI, nullptr, &id), ZAVRET_SUCCESS);
    void *view = shmat(daemon_id, nullptr, SHM_RDONLY);
    ASSERT_NE(view, reinterpret_cast<void *>(-1));
    const int lock = static_cast<const zavmdm::Segment *>(view)->header.lockId;
    shmdt(view);
    bus.stop(SIGKILL);
    EXPECT_EQ(zavMdm_set("wlan.0.status", "still here"), ZAVRET_SUCCESS) << "attached processes keep it";
    harness::Result r = harness::run(peer(), {"get", std::to_string(daemon_id), "wlan.0.status"});
    EXPECT_EQ(r.out, "still here\n") << r.err;
    zavMdm_cleanup();
    struct shmid_ds ds {};
    EXPECT_NE(shmctl(daemon_id, IPC_STAT, &ds), 0) << "the last detach removes it";
    struct semid_ds sds {};
    EXPECT_NE(semctl(lock, 0, IPC_STAT, &sds), 0) << "and its lock";
}

}  // namespace
