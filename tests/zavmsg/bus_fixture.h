/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// A bus daemon of its own for each test, in a fresh run folder, and the pieces the bus tests
// share: the test entity program, message buffers, raw connections to the daemon.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "harness.h"
#include "harness_config.h"
#include "bus_wire.h"
#include "zav_msg.h"
#include "zav_util.h"

namespace bustest {

using namespace std::chrono_literals;

// The header as plain numbers, so tests can build and read any value: the frames' own record,
// filled by name (Wire{.type = ..., .dst = ...}), every field not named zero.
using zavbus::Wire;
using zavbus::wire_of;

// A message in one aligned block: the header, then the data.
struct Message {
    std::vector<uint64_t> storage;
    explicit Message(const Wire &f, const std::string &data = "") {
        storage.assign((sizeof f + std::max<size_t>(data.size(), f.len)) / 8 + 1, 0);
        Wire g = f;
        g.len = f.len ? f.len : uint32_t(data.size());
        std::memcpy(bytes(), &g, sizeof g);
        std::memcpy(bytes() + sizeof g, data.data(), data.size());
    }
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(storage.data()); }
    const ZavMsgHeader *header() const { return reinterpret_cast<const ZavMsgHeader *>(storage.data()); }
};

// A joined handle of the test process itself, left when it goes.
struct Handle {
    void *h = nullptr;
    ZavRet ret;
    explicit Handle(uint32_t eid) : ret(zavMsg_init(static_cast<ZavEntityId>(eid), &h)) {}
    ~Handle() { zavMsg_cleanup(&h); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
};

// A received message, freed with the framework's free.
struct Received {
    ZavMsgHeader *msg = nullptr;
    ZavRet ret = ZAVRET_INTERNAL_ERROR;
    explicit Received(void *h) { ret = zavMsg_receive(h, &msg); }
    ~Received() { zavMem_free(msg); }
    Received(const Received &) = delete;
    Received &operator=(const Received &) = delete;
    Wire fields() const { return wire_of(msg); }
    std::string data() const {
        return std::string(reinterpret_cast<const char *>(msg + 1), fields().len);
    }
};

inline std::string peer_program() { return std::string(harness::config::build_dir) + "/tests/zavmsg_peer"; }

class Bus : public ::testing::Test {
protected:
    harness::TempDir tmp;
    std::string run = tmp.file("run");
    harness::Process daemon;
    int32_t shmId = -1;

    void SetUp() override {
        // A hung receive fails the test binary instead of holding it for the whole test timeout.
        alarm(harness::native() ? 60 : 180);
        setenv("ZAV_RUN_DIR", run.c_str(), 1);
        start();
    }
    void TearDown() override {
        // The daemon ends cleanly on SIGTERM; under the sanitizers its leak check at the end
        // makes a leak fail the test.
        if (daemon.running()) {
            const harness::Result r = stop();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
        }
        alarm(0);
    }

    harness::Options opts() const {
        harness::Options o;
        o.env = {"ZAV_RUN_DIR=" + run};
        return o;
    }

    void start() {
        {
            // Assigning over a Process would leave its output files behind.
            harness::Process previous = std::move(daemon);
        }
        daemon = harness::spawn(harness::program("zavbusd"), {}, opts());
        // The line names this test's folder, so output of an earlier process cannot pass for it.
        const std::string ready = "zavbusd: ready on " + run + "/bus";
        ASSERT_TRUE(harness::eventually([&] { return daemon.out_so_far().find(ready) != std::string::npos; }, 20s))
            << daemon.err_so_far();
        std::smatch m;
        const std::string out = daemon.out_so_far();
        ASSERT_TRUE(std::regex_match(out, m, std::regex("zavbusd: ready on (.*), data model (-?[0-9]+)\n")))
            << out;
        EXPECT_EQ(m[1].str(), run + "/bus");
        shmId = std::stoi(m[2].str());
    }

    harness::Result stop() {
        if (!daemon.running())
            return {};
        return daemon.stop(SIGTERM);
    }

    // A test entity in a process of its own, once it has joined.
    harness::Process peer(const std::vector<std::string> &args) {
        harness::Process p = harness::spawn(peer_program(), args, opts());
        const std::string joined = "joined " + args.at(1) + " pid " + std::to_string(p.pid()) + "\n";
        EXPECT_TRUE(harness::eventually([&] { return p.out_so_far().find(joined) != std::string::npos; }, 20s))
            << p.out_so_far() << p.err_so_far();
        return p;
    }

    harness::Result zavbus(const std::vector<std::string> &args) {
        return harness::run(harness::program("zavbus"), args, opts());
    }
};

// The refusals a daemon's log accounts for: one for each line matching `one`, and the count of
// each summary line matching `more` (its first group: digits with thousands commas). Any other
// line fails the test.
inline long counted_refusals(const std::vector<std::string> &log, const std::regex &one, const std::regex &more) {
    long counted = 0;
    std::smatch m;
    for (const std::string &line : log) {
        if (std::regex_match(line, one)) {
            ++counted;
        } else if (std::regex_match(line, m, more)) {
            std::string digits = m[1].str();
            std::erase(digits, ',');
            counted += std::stol(digits);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    return counted;
}

}  // namespace bustest
