// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// A receiver that does not read makes the daemon refuse what is sent to it; a flood of such
// refusals is counted, not written one line each, and every one of them is in the counts.
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "bus_fixture.h"

namespace {

using namespace bustest;

TEST_F(Bus, RefusalsToAStoppedReceiverAreCountedNotLoggedEach) {
    harness::Process receiver = peer({"silent", "12"});
    Handle sender(EID_WEB_UI);
    ASSERT_EQ(sender.ret, ZAVRET_SUCCESS);
    const Message msg(Wire{.type = ZAV_MSG_WLAN_CHANGED, .src = EID_WEB_UI, .dst = EID_RADIOKEEP},
                      std::string("Modify:1\0", 9));
    const int kMessages = 100000;
    int refused = 0, other = 0;
    for (int i = 0; i < kMessages; ++i) {
        const ZavRet ret = zavMsg_send(sender.h, msg.header());
        if (ret == ZAVRET_RESOURCE_EXCEEDED)
            ++refused;
        else if (ret != ZAVRET_SUCCESS)
            ++other;
    }
    EXPECT_EQ(other, 0);
    ASSERT_GT(refused, kMessages / 2) << "the receiver's queue did not fill";

    // The counts still open are written when the daemon ends.
    const harness::Result r = stop();
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = harness::lines(r.err);
    EXPECT_LE(log.size(), 200u);
    const std::regex one("zavbusd: EID_RADIOKEEP \\(12\\) does not read; a message from EID_WEB_UI \\(3\\) is refused");
    const std::regex more("zavbusd: \\.\\.\\. and ([0-9]{1,3}(,[0-9]{3})*) more refused to EID_RADIOKEEP \\(12\\): queue full");
    const long counted = counted_refusals(log, one, more);
    EXPECT_EQ(counted, refused) << r.err;
}

}  // namespace
