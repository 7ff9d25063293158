// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// radiokeep on a bus daemon of its own, with the stand-in wireless library and NVRAM. The test
// process plays the other management processes: it joins the bus as each sender and sends the
// daemon its messages. What the daemon does is read from two traces: the library's calls
// (WLSIM_TRACE) and its framework calls (fwtrace, preloaded), which number each received message
// and show when the daemon freed it, so the test knows when a message has been dealt with.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <sys/shm.h>
#include <vector>

#include "bus_fixture.h"
#include "mdm_segment.h"
#include "store_image.h"
#include "zav_mdm.h"

namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

const std::string kBanner = "Radiokeep Daemon is running\n";
const std::string kReceiveError = "Msg Receive ERROR!\n\n\n";

Calls operator+(Calls a, const Calls &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Starting or restarting interface i, each library call succeeding.
Calls restart(int i) {
    const std::string n = std::to_string(i);
    return {"radiokeep_init(" + n + ") = 0", "radiokeep_setup(" + n + ", 0) = 0",
            "radiokeep_syncMBwToMDM(" + n + ") = 0"};
}
Calls assoc(int i, int result = 0) {
    return {"radiokeep_syncAssoicatedDeviceToMDM(" + std::to_string(i) + ") = " + std::to_string(result)};
}
const Calls kWps = {"radiokeep_syncWpsNvramToMDM() = 0"};
const Calls kInitCfg = {"radiokeep_initCfg(0, 0) = 0"};
const Calls kNone = {};

Calls startup(int count) {
    Calls c = {"wlgetintfNo() = " + std::to_string(count), "radiokeep_alloc(" + std::to_string(count) + ") = 0"};
    for (int i = 0; i < count; ++i)
        c = c + restart(i);
    return c;
}

// A data text as a sender of this system writes it, with its NUL.
std::string text(const std::string &t) { return t + '\0'; }

// The finished lines of a trace that a running daemon may still be writing.
std::vector<std::string> trace_so_far(const std::string &path) { return harness::lines(harness::read_file(path)); }

// The line of the daemon's source that holds a text: log records carry the line of their call.
int source_line_of(const std::string &needle) {
    std::ifstream in(harness::source_path("userspace/private/apps/radiokeep/radiokeep.cpp"));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(needle) != std::string::npos)
            return n;
    ADD_FAILURE() << "no line holds " << needle;
    return -1;
}

class Radiokeep : public bustest::Bus {
public:
    std::string nvram = tmp.file("nvram.bin");
    std::string wltrace = tmp.file("wlsim.trace");
    std::string fwtrace = tmp.file("fw.trace");
    std::string logfile = tmp.file("zav.log");
    harness::Process rk;
    std::map<uint32_t, std::unique_ptr<bustest::Handle>> senders;
    unsigned received = 0;  // messages the daemon has been sent and has freed

    void SetUp() override {
        Bus::SetUp();
        // Some tests start the daemon many times; ctest's own limit still holds.
        alarm(290);
    }
    void TearDown() override {
        senders.clear();
        if (rk.running())
            end_rk();
        zavMdm_cleanup();
        Bus::TearDown();
    }

    // Ends the daemon through the preloaded leak check (the daemon itself never ends while it
    // serves): status 0, or the sanitizer's report of what leaked.
    void end_rk() {
        const harness::Result r = rk.stop(SIGTERM, 60s);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    }

    void set_nvram(const std::vector<std::string> &texts) { harness::write_file(nvram, store_image::build(texts)); }

    harness::Options rk_opts(const std::vector<std::string> &extra = {}) const {
        harness::Options o = opts();
        o.env.insert(o.env.end(), {"NVRAM_FILE=" + nvram, "WLSIM_TRACE=" + wltrace, "FWTRACE_FILE=" + fwtrace,
                                   "ZAV_LOG_FILE=" + logfile});
        o.env.insert(o.env.end(), extra.begin(), extra.end());
        o.preload = {std::string(harness::config::build_dir) + "/tests/libfwtrace.so",
                     std::string(harness::config::build_dir) + "/tests/libleakcheck.so"};
        return o;
    }

    // Starts the daemon and waits until it has started its interfaces.
    void start_rk(const Calls &expected_startup, const std::vector<std::string> &args = {},
                  const std::vector<std::string> &extra = {}) {
        rk = harness::spawn(harness::program("radiokeep"), args, rk_opts(extra));
        ASSERT_TRUE(harness::eventually([&] { return trace_so_far(wltrace).size() >= expected_startup.size(); }, 30s))
            << rk.out_so_far() << rk.err_so_far();
        ASSERT_EQ(trace_so_far(wltrace), expected_startup) << rk.err_so_far();
    }

    // Ends the daemon and waits until the bus has let its id go, so the next one can join.
    void stop_rk() {
        end_rk();
        ASSERT_TRUE(harness::eventually(
            [&] { return zavbus({"list"}).out.find("12 EID_RADIOKEEP") == std::string::npos; }, 30s));
    }

    bustest::Handle &sender(uint32_t eid) {
        auto &h = senders[eid];
        if (!h)
            h = std::make_unique<bustest::Handle>(eid);
        EXPECT_EQ(h->ret, ZAVRET_SUCCESS) << "joining as " << eid;
        return *h;
    }

    // Sends one message to the daemon (data: exactly these bytes; none: dataLength 0) and waits
    // until the daemon has freed it.
    void deliver(uint32_t src, uint32_t type, const std::optional<std::string> &data) {
        bustest::Wire f{.type = type, .src = src, .dst = EID_RADIOKEEP};
        const bustest::Message m(f, data.value_or(""));
        ASSERT_EQ(zavMsg_send(sender(src).h, m.header()), ZAVRET_SUCCESS);
        const std::string freed = "zavMem_free(#" + std::to_string(++received) + ")";
        ASSERT_TRUE(harness::eventually(
            [&] {
                const auto lines = trace_so_far(fwtrace);
                return std::find(lines.begin(), lines.end(), freed) != lines.end() || !rk.running();
            },
            harness::native() ? 10s : 30s))
            << freed << " never came";
        ASSERT_TRUE(rk.running()) << rk.err_so_far();
    }

    // The framework calls after the start: each received message freed once, before the next.
    void expect_each_message_freed_once() {
        Calls expected = {"zavLog_init(12) = 0", "zavMsg_init(12) = 0", "zavMdm_init(12, shmId=0) = 0"};
        for (unsigned k = 1; k <= received; ++k)
            expected = expected + Calls{"zavMsg_receive() = 0 #" + std::to_string(k), "zavMem_free(#" + std::to_string(k) + ")"};
        Calls got = trace_so_far(fwtrace);
        // The daemon may already wait in the next receive, which has not returned.
        EXPECT_EQ(got, expected);
    }

    // Attaches the data model in the test process, as the web user interface would.
    void attach_model() {
        int32_t id = 0;
        ASSERT_EQ(zavMdm_init(EID_WEB_UI, sender(EID_WEB_UI).h, &id), ZAVRET_SUCCESS);
    }
    std::string model(const std::string &name) {
        char value[ZAV_MDM_VALUE_MAX] = {};
        EXPECT_EQ(zavMdm_get(name.c_str(), value, sizeof value), ZAVRET_SUCCESS) << name;
        return value;
    }
};

// One message and the library calls it must cause. Before it, a message from the wireless event
// relay (which no row matches) leaves `before` as the last data text, so a message without data
// is tested on it.
struct Case {
    std::string name;
    uint32_t type;
    uint32_t src;
    std::optional<std::string> data;  // the data bytes as sent; none: dataLength 0
    Calls calls;
    std::string before = "";
};

void run_cases(Radiokeep &t, const std::vector<Case> &cases) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A message the daemon never frees, or a daemon that died, ends the table at once.
        ASSERT_NO_FATAL_FAILURE(t.deliver(EID_RADIOWATCH, ZAV_MSG_WLAN_CHANGED, text(c.before)));
        const size_t at = trace_so_far(t.wltrace).size();
        ASSERT_NO_FATAL_FAILURE(t.deliver(c.src, c.type, c.data));
        const Calls all = trace_so_far(t.wltrace);
        EXPECT_EQ(Calls(all.begin() + long(at), all.end()), c.calls);
    }
}

constexpr uint32_t kChanged = ZAV_MSG_WLAN_CHANGED;
constexpr uint32_t kAssocDev = ZAV_MSG_WLAN_READ_ASSOC_DEV;
constexpr uint32_t kWpsNvram = ZAV_MSG_WLAN_READ_WPS_NVRAM;

// Texts that do not fit the buffer or carry no NUL within dataLength: the daemon keeps at most
// 31 characters and reads nothing behind the data.
const std::vector<Case> kLongAndUnterminated = {
    {"40 bytes without a NUL that begin with Modify:all", kChanged, EID_WEB_UI,
     "Modify:all" + std::string(30, 'x'), restart(0) + restart(1)},
    {"a message without data after a 40-character text sees its first 31 characters", kChanged, EID_WEB_UI, std::nullopt,
     restart(0) + restart(1), "Modify:all" + std::string(30, 'x')},
    {"40 bytes without a NUL that match nothing", kChanged, EID_WEB_UI, std::string(40, 'x'), kNone},
    {"Modify:2 as 8 bytes without a NUL", kChanged, EID_WEB_UI, std::string("Modify:2"), restart(1)},
    {"Modify: as 7 bytes without a NUL is not followed by what lies behind", kChanged, EID_WEB_UI,
     std::string("Modify:"), kNone},
    {"Assoc: as 6 bytes without a NUL", kAssocDev, EID_WEB_UI, std::string("Assoc:"), kNone},
    {"31 characters and the NUL fill the buffer", kChanged, EID_WEB_UI, text("Modify:2" + std::string(23, 'y')),
     restart(1)},
    {"64 bytes without a NUL", kAssocDev, EID_WEB_UI, "Assoc:2" + std::string(57, 'z'), assoc(1)},
};

TEST_F(Radiokeep, DispatchWithTwoInterfaces) {
    set_nvram({"wl_ifcount=2"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(2)));
    const std::vector<Case> cases = {
        {"Modify:1 from the web UI", kChanged, EID_WEB_UI, text("Modify:1"), restart(0)},
        {"Modify:2", kChanged, EID_WEB_UI, text("Modify:2"), restart(1)},
        {"Modify:all", kChanged, EID_WEB_UI, text("Modify:all"), restart(0) + restart(1)},
        {"Modify:allx", kChanged, EID_WEB_UI, text("Modify:allx"), restart(0) + restart(1)},
        {"Modify alone", kChanged, EID_WEB_UI, text("Modify"), kNone},
        {"Modify: (7 characters)", kChanged, EID_WEB_UI, text("Modify:"), kNone},
        {"Modify:3", kChanged, EID_WEB_UI, text("Modify:3"), kNone},
        {"Modify:0", kChanged, EID_WEB_UI, text("Modify:0"), kNone},
        {"Modify_all", kChanged, EID_WEB_UI, text("Modify_all"), kNone},
        {"ModifyX1: position 6 is not examined", kChanged, EID_WEB_UI, text("ModifyX1"), restart(0)},
        {"Modify:12: what follows position 7 is ignored", kChanged, EID_WEB_UI, text("Modify:12"), restart(0)},
        {"Modify:21", kChanged, EID_WEB_UI, text("Modify:21"), restart(1)},
        {"modify:1 in lower case", kChanged, EID_WEB_UI, text("modify:1"), kNone},
        {"an empty text", kChanged, EID_WEB_UI, text(""), kNone, "Modify:1"},
        {"remote management with any text", kChanged, EID_REMOTE_MGMT, text("Assoc:2"), restart(0)},
        {"remote management without data", kChanged, EID_REMOTE_MGMT, std::nullopt, restart(0)},
        {"Assoc:1 from the web UI", kAssocDev, EID_WEB_UI, text("Assoc:1"), assoc(0)},
        {"Assoc:2", kAssocDev, EID_WEB_UI, text("Assoc:2"), assoc(1)},
        {"AssocX2: position 5 is not examined", kAssocDev, EID_WEB_UI, text("AssocX2"), assoc(1)},
        {"Assoc:29", kAssocDev, EID_WEB_UI, text("Assoc:29"), assoc(1)},
        {"Assoc: (6 characters)", kAssocDev, EID_WEB_UI, text("Assoc:"), kNone},
        {"Assoc:3", kAssocDev, EID_WEB_UI, text("Assoc:3"), kNone},
        {"Assoc alone", kAssocDev, EID_WEB_UI, text("Assoc"), kNone},
        {"Modify:1 as an associated-devices request", kAssocDev, EID_WEB_UI, text("Modify:1"), kNone},
        {"kornd without data", kAssocDev, EID_KORND, std::nullopt, assoc(0) + assoc(1)},
        {"kornd with a text", kAssocDev, EID_KORND, text("Modify:1"), assoc(0) + assoc(1)},
        {"WPS agent, Modify", kChanged, EID_WPS_AGENT, text("Modify"), kInitCfg + kWps + restart(0)},
        {"WPS agent, any type", 0x12345678, EID_WPS_AGENT, text("Modify:2"), kInitCfg + kWps + restart(0)},
        {"WPS agent, the WPS type", kWpsNvram, EID_WPS_AGENT, text("Modifyall"), kInitCfg + kWps + restart(0)},
        {"WPS agent, another text", kChanged, EID_WPS_AGENT, text("Assoc:1"), kNone},
        {"WPS agent without data after Modify", kAssocDev, EID_WPS_AGENT, std::nullopt,
         kInitCfg + kWps + restart(0), "Modify:2"},
        {"WPS settings from the web UI", kWpsNvram, EID_WEB_UI, std::nullopt, kWps},
        {"WPS settings with a text", kWpsNvram, EID_WEB_UI, text("Modify:1"), kWps},
        {"the event relay's Assoc:1", kChanged, EID_RADIOWATCH, text("Assoc:1"), kNone},
        {"the event relay, associated-devices type", kAssocDev, EID_RADIOWATCH, text("Assoc:1"), kNone},
        {"kornd, change type", kChanged, EID_KORND, text("Modify:1"), kNone},
        {"remote management, associated-devices type", kAssocDev, EID_REMOTE_MGMT, text("Assoc:1"), kNone},
        {"the web UI, another type", 0x10000301, EID_WEB_UI, text("Modify:1"), kNone},
        {"the web UI, the data model type", ZAV_MSG_GET_MDM_SHMID, EID_WEB_UI, text("Modify:1"), kNone},
        {"an unknown sender", kChanged, 4, text("Modify:1"), kNone},
        {"without data after Modify:1", kChanged, EID_WEB_UI, std::nullopt, restart(0), "Modify:1"},
        {"without data after Modify:all", kChanged, EID_WEB_UI, std::nullopt, restart(0) + restart(1), "Modify:all"},
        {"without data after Modify", kChanged, EID_WEB_UI, std::nullopt, kNone, "Modify"},
        {"without data after Assoc:2", kAssocDev, EID_WEB_UI, std::nullopt, assoc(1), "Assoc:2"},
        {"without data after an empty text", kChanged, EID_WEB_UI, std::nullopt, kNone, ""},
    };
    ASSERT_NO_FATAL_FAILURE(run_cases(*this, cases));
    ASSERT_NO_FATAL_FAILURE(run_cases(*this, kLongAndUnterminated));
    expect_each_message_freed_once();
    EXPECT_EQ(rk.out_so_far(), kBanner);
}

// What lies behind the data is a text that would match, if it were read.
TEST_F(Radiokeep, NothingBehindTheDataIsRead) {
    set_nvram({"wl_ifcount=2"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(2), {}, {"FWTRACE_GUARD=1"}));
    ASSERT_NO_FATAL_FAILURE(run_cases(*this, kLongAndUnterminated));
    expect_each_message_freed_once();
}

TEST_F(Radiokeep, DispatchWithOneInterface) {
    set_nvram({"wl_ifcount=1"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(1)));
    run_cases(*this, {
        {"Modify:1", kChanged, EID_WEB_UI, text("Modify:1"), restart(0)},
        {"Modify:2 falls back to interface 0", kChanged, EID_WEB_UI, text("Modify:2"), restart(0)},
        {"Modify:all", kChanged, EID_WEB_UI, text("Modify:all"), restart(0)},
        {"Assoc:2 passes index 1, which the library refuses", kAssocDev, EID_WEB_UI, text("Assoc:2"), assoc(1, -1)},
        {"kornd", kAssocDev, EID_KORND, std::nullopt, assoc(0)},
        {"WPS agent", kChanged, EID_WPS_AGENT, text("Modify:1"), kInitCfg + kWps + restart(0)},
    });
    if (HasFatalFailure())
        return;
    expect_each_message_freed_once();
}

TEST_F(Radiokeep, DispatchWithoutInterfaces) {
    for (int count : {0, -1}) {
        SCOPED_TRACE("interface count " + std::to_string(count));
        received = 0;
        std::remove(wltrace.c_str());
        std::remove(fwtrace.c_str());
        senders.clear();
        set_nvram({"wl_ifcount=" + std::to_string(count)});
        ASSERT_NO_FATAL_FAILURE(start_rk({"wlgetintfNo() = " + std::to_string(count),
                                          "radiokeep_alloc(" + std::to_string(count) + ") = 0"}));
        run_cases(*this, {
            {"Modify:1", kChanged, EID_WEB_UI, text("Modify:1"), kNone},
            {"Modify:all", kChanged, EID_WEB_UI, text("Modify:all"), kNone},
            {"remote management", kChanged, EID_REMOTE_MGMT, std::nullopt, kNone},
            {"Assoc:1 still passes index 0", kAssocDev, EID_WEB_UI, text("Assoc:1"), assoc(0, -1)},
            {"Assoc:2 still passes index 1", kAssocDev, EID_WEB_UI, text("Assoc:2"), assoc(1, -1)},
            {"kornd", kAssocDev, EID_KORND, std::nullopt, kNone},
            {"WPS agent", kChanged, EID_WPS_AGENT, text("Modify"), kInitCfg + kWps},
            {"WPS settings", kWpsNvram, EID_WEB_UI, std::nullopt, kWps},
        });
        if (HasFatalFailure())
            return;
        expect_each_message_freed_once();
        ASSERT_NO_FATAL_FAILURE(stop_rk());
    }
}

// Many messages that match no row: each is freed once, right after its receive, and causes no
// library call.
TEST_F(Radiokeep, FreesEveryMessageOnce) {
    set_nvram({"wl_ifcount=2"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(2)));
    struct Unmatched {
        uint32_t src, type;
        std::optional<std::string> data;
    };
    const Unmatched kinds[] = {
        {EID_RADIOWATCH, kChanged, text("Assoc:1") + std::string(24, '\0')},
        {EID_WEB_UI, 0x10000301, text("Modify:1")},
        {EID_KORND, kChanged, std::nullopt},
        {EID_WEB_UI, kChanged, std::string(200, 'q')},
        {EID_WPS_AGENT, kChanged, text("Assoc:2")},
    };
    for (int i = 0; i < 300; ++i) {
        const Unmatched &u = kinds[i % 5];
        ASSERT_NO_FATAL_FAILURE(deliver(u.src, u.type, u.data));
    }
    EXPECT_EQ(trace_so_far(wltrace), startup(2));
    expect_each_message_freed_once();
}

TEST_F(Radiokeep, OptionsAndBanner) {
    struct OptionCase {
        std::vector<std::string> args;
        std::string out;  // after the banner
        std::string err;  // a part of standard error; empty: nothing at all
    };
    const OptionCase cases[] = {
        {{}, "", ""},
        {{"-m", "7"}, "optarg=7 shmId=7 \n", ""},
        {{"-m", "abc"}, "optarg=abc shmId=0 \n", ""},
        {{"-m", "12abc"}, "optarg=12abc shmId=12 \n", ""},
        {{"-m", "1", "-v", "x", "-m", "-5"}, "optarg=1 shmId=1 \noptarg=-5 shmId=-5 \n", ""},
        {{"-m", "99999999999"}, "optarg=99999999999 shmId=2147483647 \n", ""},
        {{"-m", "-99999999999"}, "optarg=-99999999999 shmId=-2147483648 \n", ""},
        {{"-v", "3", "extra"}, "", ""},
        {{"-x"}, "", "invalid option"},
        {{"-m"}, "", "requires an argument"},
    };
    for (const OptionCase &c : cases) {
        std::string name;
        for (const auto &a : c.args)
            name += a + " ";
        SCOPED_TRACE(name);
        std::remove(wltrace.c_str());
        std::remove(fwtrace.c_str());
        ASSERT_NO_FATAL_FAILURE(start_rk(startup(2), c.args));
        // Whatever -m said, the data model is asked of the supervisor.
        const Calls fw = trace_so_far(fwtrace);
        ASSERT_GE(fw.size(), 3u);
        EXPECT_EQ(Calls(fw.begin(), fw.begin() + 3),
                  (Calls{"zavLog_init(12) = 0", "zavMsg_init(12) = 0", "zavMdm_init(12, shmId=0) = 0"}));
        EXPECT_EQ(rk.out_so_far(), kBanner + c.out);
        if (c.err.empty())
            EXPECT_EQ(rk.err_so_far(), "");
        else
            EXPECT_NE(rk.err_so_far().find(c.err), std::string::npos) << rk.err_so_far();
        ASSERT_NO_FATAL_FAILURE(stop_rk());
    }
    EXPECT_FALSE(std::ifstream(logfile).good()) << harness::read_file(logfile);
}

TEST_F(Radiokeep, WithoutBusLogsAndEnds) {
    stop();
    const harness::Result r = harness::run(harness::program("radiokeep"), {"-m", "3"}, rk_opts());
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, kBanner + "optarg=3 shmId=3 \n");
    EXPECT_EQ(harness::read_file(logfile), "ERR radiokeep main:" +
                                               std::to_string(source_line_of("\"could not initialize msg, ret=%d\"")) +
                                               " could not initialize msg, ret=9006\n");
    EXPECT_EQ(trace_so_far(fwtrace), (Calls{"zavLog_init(12) = 0", "zavMsg_init(12) = 9006", "zavLog_cleanup()"}));
    EXPECT_EQ(trace_so_far(wltrace), kNone);
}

// A segment that is no data model of this layout is refused by zavMdm_init.
TEST_F(Radiokeep, RefusedDataModelLogsAndEnds) {
    void *addr = shmat(shmId, nullptr, 0);
    ASSERT_NE(addr, reinterpret_cast<void *>(-1)) << strerror(errno);
    auto *seg = static_cast<zavmdm::Segment *>(addr);
    const uint32_t magic = seg->header.magic;
    seg->header.magic = 0;
    const harness::Result r = harness::run(harness::program("radiokeep"), {}, rk_opts());
    seg->header.magic = magic;
    shmdt(addr);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(harness::read_file(logfile), "ERR radiokeep main:" +
                                               std::to_string(source_line_of("\"Could not initialize mdm, ret=%d\"")) +
                                               " Could not initialize mdm, ret=9003\n");
    EXPECT_EQ(trace_so_far(fwtrace), (Calls{"zavLog_init(12) = 0", "zavMsg_init(12) = 0", "zavMdm_init(12, shmId=0) = 9003",
                                          "zavMsg_cleanup()", "zavLog_cleanup()"}));
    EXPECT_EQ(trace_so_far(wltrace), kNone);
}

// The library's and the framework's calls in one trace: the interfaces are still started, the
// loop is skipped and the four clean-ups follow in order.
TEST_F(Radiokeep, FailedAllocationStartsAndEnds) {
    set_nvram({"wl_ifcount=2"});
    harness::Options o = rk_opts({"WLSIM_ALLOC_FAIL=1", "FWTRACE_FILE=" + wltrace});
    const harness::Result r = harness::run(harness::program("radiokeep"), {}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBanner);
    const Calls refusedStart0 = {"radiokeep_init(0) = -1", "radiokeep_setup(0, 0) = -1", "radiokeep_syncMBwToMDM(0) = -1"};
    const Calls refusedStart1 = {"radiokeep_init(1) = -1", "radiokeep_setup(1, 0) = -1", "radiokeep_syncMBwToMDM(1) = -1"};
    const Calls expected = Calls{"zavLog_init(12) = 0", "zavMsg_init(12) = 0", "zavMdm_init(12, shmId=0) = 0",
                                 "wlgetintfNo() = 2", "radiokeep_alloc(2) = -1"} +
                           refusedStart0 + refusedStart1 +
                           Calls{"radiokeep_free()", "zavMdm_cleanup()", "zavMsg_cleanup()", "zavLog_cleanup()"};
    EXPECT_EQ(trace_so_far(wltrace), expected);
    EXPECT_FALSE(std::ifstream(logfile).good()) << harness::read_file(logfile);
}

// More interfaces than the library takes: the allocation fails and the daemon ends the same way.
TEST_F(Radiokeep, TooManyInterfacesEnd) {
    set_nvram({"wl_ifcount=17"});
    const harness::Result r = harness::run(harness::program("radiokeep"), {}, rk_opts());
    EXPECT_EQ(r.status, 0) << r.err;
    Calls expected = {"wlgetintfNo() = 17", "radiokeep_alloc(17) = -1"};
    for (int i = 0; i < 17; ++i) {
        const std::string n = std::to_string(i);
        expected = expected + Calls{"radiokeep_init(" + n + ") = -1", "radiokeep_setup(" + n + ", 0) = -1",
                                    "radiokeep_syncMBwToMDM(" + n + ") = -1"};
    }
    EXPECT_EQ(trace_so_far(wltrace), expected + Calls{"radiokeep_free()"});
}

// A failed receive prints its line and the next receive follows: once the bus is back, the
// daemon serves again.
TEST_F(Radiokeep, ReceiveErrorsAndRecovery) {
    set_nvram({"wl_ifcount=2"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(2)));
    stop();
    ASSERT_TRUE(harness::eventually(
        [&] { return rk.out_so_far().find(kBanner + kReceiveError + kReceiveError) != std::string::npos; }, 60s))
        << rk.out_so_far();
    ASSERT_NO_FATAL_FAILURE(start());
    const size_t at = trace_so_far(wltrace).size();
    // The daemon joins the restarted bus within its next receive.
    ASSERT_TRUE(harness::eventually(
        [&] {
            const harness::Result l = zavbus({"list"});
            return l.out.find("12 EID_RADIOKEEP") != std::string::npos;
        },
        30s));
    bustest::Wire f{.type = kChanged, .src = EID_WEB_UI, .dst = EID_RADIOKEEP};
    const bustest::Message m(f, text("Modify:2"));
    ASSERT_EQ(zavMsg_send(sender(EID_WEB_UI).h, m.header()), ZAVRET_SUCCESS);
    ASSERT_TRUE(harness::eventually([&] { return trace_so_far(wltrace).size() >= at + 3; }, 30s));
    const Calls all = trace_so_far(wltrace);
    EXPECT_EQ(Calls(all.begin() + long(at), all.end()), restart(1));
    const std::string out = rk.out_so_far();
    std::string rest = out.substr(kBanner.size());
    EXPECT_EQ(out.substr(0, kBanner.size()), kBanner);
    while (rest.rfind(kReceiveError, 0) == 0)
        rest.erase(0, kReceiveError.size());
    EXPECT_EQ(rest, "") << out;
    EXPECT_EQ(rk.err_so_far(), "");
}

// The settings held in NVRAM reach the data model when an interface starts, and again when the
// web user interface asks for a restart after the data model was changed behind the library's
// back; associated devices and WPS state follow their messages; an index beyond the interfaces
// writes nothing.
TEST_F(Radiokeep, SettingsReachTheDataModel) {
    set_nvram({"wl_ifcount=1", "wl0_ssid=Kitchen", "wl0_channel=11", "wl0_enable=1",
               "wl0_assoclist=aa:bb:cc:00:00:01,aa:bb:cc:00:00:02", "wl0_wps_state=configured",
               "wl1_ssid=Attic", "wl1_enable=1", "wl1_assoclist=aa:bb:cc:00:00:09", "wl1_wps_state=configured"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(1)));
    ASSERT_NO_FATAL_FAILURE(attach_model());
    EXPECT_EQ(model("wlan.0.ssid"), "Kitchen");
    EXPECT_EQ(model("wlan.0.channel"), "11");
    EXPECT_EQ(model("wlan.0.status"), "up");
    EXPECT_EQ(model("wlan.0.bandwidth"), "20");  // not held in NVRAM: the data model's default

    ASSERT_EQ(zavMdm_set("wlan.0.ssid", "Changed"), ZAVRET_SUCCESS);
    ASSERT_EQ(zavMdm_set("wlan.0.status", "down"), ZAVRET_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(deliver(EID_WEB_UI, kChanged, text("Modify:1")));
    EXPECT_EQ(model("wlan.0.ssid"), "Kitchen");
    EXPECT_EQ(model("wlan.0.status"), "up");

    ASSERT_NO_FATAL_FAILURE(deliver(EID_WEB_UI, kAssocDev, text("Assoc:1")));
    EXPECT_EQ(model("wlan.0.assocCount"), "2");
    EXPECT_EQ(model("wlan.0.assocList"), "aa:bb:cc:00:00:01,aa:bb:cc:00:00:02");
    ASSERT_NO_FATAL_FAILURE(deliver(EID_WEB_UI, kWpsNvram, std::nullopt));
    EXPECT_EQ(model("wlan.0.wpsState"), "configured");

    // Interface 1 is not one of the gateway's here: nothing of it is written.
    ASSERT_NO_FATAL_FAILURE(deliver(EID_WEB_UI, kAssocDev, text("Assoc:2")));
    ASSERT_NO_FATAL_FAILURE(deliver(EID_WEB_UI, kChanged, text("Modify:2")));
    EXPECT_EQ(model("wlan.1.assocCount"), "0");
    EXPECT_EQ(model("wlan.1.assocList"), "");
    EXPECT_EQ(model("wlan.1.ssid"), "Gateway-5G");
    EXPECT_EQ(model("wlan.1.status"), "down");
    EXPECT_EQ(model("wlan.1.wpsState"), "unconfigured");
    const Calls all = trace_so_far(wltrace);
    EXPECT_EQ(Calls(all.end() - 4, all.end()), assoc(1, -1) + restart(0));
}

// A disabled interface is reported down; without NVRAM settings the count and the values are
// the data model's.
TEST_F(Radiokeep, DefaultsAndDisabledInterface) {
    set_nvram({"wl1_enable=0", "wl1_channel=40"});
    ASSERT_NO_FATAL_FAILURE(start_rk(startup(2)));
    ASSERT_NO_FATAL_FAILURE(attach_model());
    EXPECT_EQ(model("wlan.0.status"), "up");
    EXPECT_EQ(model("wlan.0.ssid"), "Gateway-2G");
    EXPECT_EQ(model("wlan.1.status"), "down");
    EXPECT_EQ(model("wlan.1.enable"), "0");
    EXPECT_EQ(model("wlan.1.channel"), "40");
}

// A count in NVRAM that is no whole 32-bit number gives way to the data model's, and says so.
TEST_F(Radiokeep, UnreadableInterfaceCount) {
    for (const char *count : {"abc", "2x", " 1", "99999999999", ""}) {
        SCOPED_TRACE(std::string("wl_ifcount=") + count);
        std::remove(wltrace.c_str());
        set_nvram({std::string("wl_ifcount=") + count});
        ASSERT_NO_FATAL_FAILURE(start_rk(startup(2)));
        EXPECT_EQ(rk.err_so_far(), std::string("libradiokeep: wl_ifcount=\"") + count +
                                       "\" is not a number; using the data model's wlan.count\n");
        ASSERT_NO_FATAL_FAILURE(stop_rk());
    }
}

// wlan_start, wlan_restart and wl_cnt keep their names unmangled in the program.
TEST(RadiokeepProgram, NamesAndLibraries) {
    const harness::Result syms = harness::run_host(harness::config::readelf, {"-s", "-W", harness::program("radiokeep")});
    ASSERT_EQ(syms.status, 0) << syms.err;
    for (const char *name : {" wlan_start", " wlan_restart", " wl_cnt"})
        EXPECT_TRUE(std::regex_search(syms.out, std::regex(std::string("GLOBAL +DEFAULT +[0-9]+") + name + "\n")))
            << name;
    const std::vector<std::string> needed = harness::dynamic_entries(harness::program("radiokeep"), "NEEDED");
    for (const char *lib : {"libgroupshim.so", "libradiokeep.so", "libzav_msg.so", "libzav_util.so", "libzav_core.so",
                            "libzav_dal.so"})
        EXPECT_NE(std::find(needed.begin(), needed.end(), lib), needed.end()) << lib;
}

}  // namespace
