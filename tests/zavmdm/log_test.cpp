// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Log records: one line each in the file that ZAV_LOG_FILE names, filtered by level.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "peer.h"
#include "zav_log.h"

namespace {

// The tests write records through zavLog_init and log_log, then compare the whole log file with
// the exact text expected. The fixture gives each test its own folder and points ZAV_LOG_FILE at a
// file in it before the test body runs. The entity given to zavLog_init is state of the process,
// so TearDown clears it along with the variable. The last test uses two peer processes instead,
// which receive the same path through their environment.
class Log : public ::testing::Test {
protected:
    harness::TempDir dir;
    // Built from dir, so it must be declared after it: members are initialized in order of
    // declaration.
    std::string path = dir.file("zav.log");
    void SetUp() override { setenv("ZAV_LOG_FILE", path.c_str(), 1); }
    void TearDown() override {
        zavLog_cleanup();
        unsetenv("ZAV_LOG_FILE");
    }
    // Most tests read the file while the log is still in use, so a record has to be in the file by
    // the time log_log returns.
    std::string written() { return harness::read_file(path); }
};

TEST_F(Log, RecordIsOneLineWithLevelEntityFunctionLineAndText) {
    ASSERT_EQ(zavLog_init(EID_CLIRUN), ZAVRET_SUCCESS);
    log_log(LOG_LEVEL_ERR, "main", 57, "could not initialize msg, ret=%d", 9006);
    // A newline inside the text becomes a space and the one at the end is dropped, which keeps the
    // record to one line.
    log_log(LOG_LEVEL_ERR, "wlan_restart", 120, "two\nlines\n");
    // An empty text still leaves the space after the line number.
    log_log(LOG_LEVEL_ERR, "main", 3, "%s", "");
    EXPECT_EQ(written(), "ERR clirun main:57 could not initialize msg, ret=9006\n"
                         "ERR clirun wlan_restart:120 two lines\n"
                         "ERR clirun main:3 \n");
}

// An id that is accepted but has no name is written as a number, so 4242 gives eid4242.
TEST_F(Log, EntityNames) {
    struct Case {
        ZavEntityId eid;
        const char *want;
    };
    const Case cases[] = {
        {EID_RADIOKEEP, "ERR radiokeep f:1 x\n"},
        {EID_SUPERVISOR, "ERR supervisor f:1 x\n"},
        {static_cast<ZavEntityId>(4242), "ERR eid4242 f:1 x\n"},
    };
    std::string want;
    for (const Case &c : cases) {
        ASSERT_EQ(zavLog_init(c.eid), ZAVRET_SUCCESS);
        log_log(LOG_LEVEL_ERR, "f", 1, "x");
        want += c.want;
    }
    // Logging after cleanup still writes a record, now under the name unknown.
    zavLog_cleanup();
    log_log(LOG_LEVEL_ERR, "f", 1, "x");
    want += "ERR unknown f:1 x\n";
    EXPECT_EQ(written(), want);
    // The ids just outside the valid range are refused at both ends.
    EXPECT_EQ(zavLog_init(EID_INVALID), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavLog_init(static_cast<ZavEntityId>(EID_LAST + 1)), ZAVRET_INVALID_ARGUMENTS);
}

TEST_F(Log, LevelFilters) {
    struct Case {
        const char *what;
        int level;  // passed to zavLog_setLevel; -1: left at the default
        const char *want;
    };
    // The default case comes first, before any other case here has set a level.
    const Case cases[] = {
        {"default", -1, "ERR radiokeep e:3 x\n"},
        {"error", LOG_LEVEL_ERR, "ERR radiokeep e:3 x\n"},
        {"notice", LOG_LEVEL_NOTICE, "ERR radiokeep e:3 x\nNOTICE radiokeep e:5 x\n"},
        {"debug", LOG_LEVEL_DEBUG, "ERR radiokeep e:3 x\nNOTICE radiokeep e:5 x\nDEBUG radiokeep e:7 x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for every case, since written() returns the whole file and the records would
        // otherwise add up.
        harness::write_file(path, "");
        ASSERT_EQ(zavLog_init(EID_RADIOKEEP), ZAVRET_SUCCESS);
        if (c.level >= 0) {
            EXPECT_EQ(zavLog_setLevel(static_cast<ZavLogLevel>(c.level)), ZAVRET_SUCCESS);
        }
        // The level doubles as the line number, so e:3, e:5 and e:7 in the expected text are the
        // error, notice and debug records.
        for (ZavLogLevel l : {LOG_LEVEL_ERR, LOG_LEVEL_NOTICE, LOG_LEVEL_DEBUG})
            log_log(l, "e", l, "x");
        EXPECT_EQ(written(), c.want);
    }
}

// One value above debug and one below zero are refused. The kept notice and the dropped debug
// record then show that the filter is still at notice, neither wider nor narrower.
TEST_F(Log, RefusedLevelLeavesTheFilter) {
    ASSERT_EQ(zavLog_init(EID_RADIOKEEP), ZAVRET_SUCCESS);
    ASSERT_EQ(zavLog_setLevel(LOG_LEVEL_NOTICE), ZAVRET_SUCCESS);
    EXPECT_EQ(zavLog_setLevel(static_cast<ZavLogLevel>(8)), ZAVRET_INVALID_ARGUMENTS);
    EXPECT_EQ(zavLog_setLevel(static_cast<ZavLogLevel>(-1)), ZAVRET_INVALID_ARGUMENTS);
    log_log(LOG_LEVEL_NOTICE, "f", 1, "kept");
    log_log(LOG_LEVEL_DEBUG, "f", 2, "dropped");
    EXPECT_EQ(written(), "NOTICE radiokeep f:1 kept\n");
}

// A text longer than a record holds is cut visibly, and the record is still one line.
TEST_F(Log, LongTextIsMarkedCut) {
    ASSERT_EQ(zavLog_init(EID_CLIRUN), ZAVRET_SUCCESS);
    const std::string text(2000, 'z');
    log_log(LOG_LEVEL_ERR, "main", 9, "%s", text.c_str());
    const std::string out = written();
    ASSERT_EQ(harness::lines(out).size(), 1u) << out;
    EXPECT_EQ(out.rfind("ERR clirun main:9 zzz", 0), 0u);
    EXPECT_EQ(out.substr(out.size() - 5), "z...\n");
    // Even with its prefix the record is shorter than the 2000 characters passed in, so text was
    // really cut.
    EXPECT_LT(out.size(), text.size());
}

// Two processes log at once: every record arrives whole, on its own line, in each one's order.
TEST_F(Log, TwoProcessesAppendWholeRecords) {
    constexpr int kCount = 300;
    harness::Options opts;
    opts.env = {"ZAV_LOG_FILE=" + path};
    // Both peers are started before either is waited for, so that their writes can overlap. Entity
    // 12 appears in the file as radiokeep and 103 as clirun.
    harness::Process p1 = harness::spawn(peer(), {"log", "12", std::to_string(kCount), "first"}, opts);
    harness::Process p2 = harness::spawn(peer(), {"log", "103", std::to_string(kCount), "second"}, opts);
    EXPECT_EQ(p1.wait(std::chrono::seconds(60)).status, 0);
    EXPECT_EQ(p2.wait(std::chrono::seconds(60)).status, 0);
    int next_first = 0, next_second = 0;
    const std::vector<std::string> lines = harness::file_lines(path);
    for (const std::string &line : lines) {
        // Only the next record due from each process is accepted, while the two may interleave
        // freely. If first 3 were lost, first 4 and those after it would all be reported as
        // unexpected, because next_first stays at 3.
        const std::string want_first = "ERR radiokeep peer:" + std::to_string(next_first) + " first " +
                                       std::to_string(next_first);
        const std::string want_second = "ERR clirun peer:" + std::to_string(next_second) + " second " +
                                        std::to_string(next_second);
        if (line == want_first)
            ++next_first;
        else if (line == want_second)
            ++next_second;
        else
            ADD_FAILURE() << "unexpected line: " << line;
    }
    // Records missing at the end produce no unexpected line; only these counts reveal them.
    EXPECT_EQ(next_first, kCount);
    EXPECT_EQ(next_second, kCount);
}

}  // namespace
