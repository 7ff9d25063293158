// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The bus header byte for byte as peers on the bus see it: on the target exactly the listed bytes
// (big-endian), on the host the same fields in the host's order.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <type_traits>
#include <vector>

#include "zav_log.h"
#include "zav_msg.h"

extern "C" {
void build_request_in_c(ZavMsgHeader *msg, ZavEntityId self);
void build_event_in_c(ZavMsgHeader *msg, int ifindex);
int log_level_err_in_c(void);
size_t enum_size_in_c(int which);
}

namespace {

using Bytes = std::vector<unsigned char>;

// Widths of the header's fields in order; the data behind them is bytes and keeps its order.
constexpr std::array<size_t, 8> kFieldWidths = {4, 4, 4, 2, 2, 4, 4, 4};

// The big-endian listing turned into this machine's order.
Bytes in_host_order(Bytes big_endian) {
    if constexpr (std::endian::native == std::endian::little) {
        size_t at = 0;
        for (size_t w : kFieldWidths) {
            std::reverse(big_endian.begin() + long(at), big_endian.begin() + long(at + w));
            at += w;
        }
    }
    return big_endian;
}

Bytes bytes_of(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    return Bytes(b, b + n);
}

const Bytes kRequest = {
    0x10, 0x00, 0x02, 0x81, 0x00, 0x00, 0x00, 0x67, 0x00, 0x00, 0x00, 0x14, 0x40, 0x00, 0x00, 0x00,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

Bytes expected_event() {
    Bytes b = {0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x0C, 0x80, 0x00,
               0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x20,
               0x41, 0x73, 0x73, 0x6F, 0x63, 0x3A, 0x31, 0x00};
    b.resize(60, 0);
    return b;
}

TEST(MsgHeader, RequestOfTheCliRunner) {
    ZavMsgHeader msg{};
    msg.type = ZAV_MSG_GET_MDM_SHMID;
    msg.src = EID_CLIRUN;
    msg.dst = EID_SUPERVISOR;
    msg.flags.bits.request = 1;
    EXPECT_EQ(bytes_of(&msg, sizeof msg), in_host_order(kRequest));
    EXPECT_EQ(msg.flags.all, 0x4000);

    ZavMsgHeader from_c;
    build_request_in_c(&from_c, EID_CLIRUN);
    EXPECT_EQ(bytes_of(&from_c, sizeof from_c), in_host_order(kRequest));
}

// The relay's buffer: the header and 32 data bytes in one block.
struct EventMsg {
    ZavMsgHeader hdr;
    char data[32];
};
static_assert(sizeof(EventMsg) == 60);

TEST(MsgHeader, FirstEventOfTheRelay) {
    EventMsg ev{};
    ev.hdr.type = ZAV_MSG_WLAN_CHANGED;
    ev.hdr.src = EID_RADIOWATCH;
    ev.hdr.dst = EID_RADIOKEEP;
    ev.hdr.flags.bits.event = 1;
    ev.hdr.dataLength = sizeof ev.data;
    std::snprintf(ev.data, sizeof ev.data, "Assoc:%d", 0 + 1);
    EXPECT_EQ(bytes_of(&ev, sizeof ev), in_host_order(expected_event()));
    EXPECT_EQ(ev.hdr.dataLength, 32u) << "dataLength counts the data, not the header";
    EXPECT_EQ(ev.hdr.flags.all, 0x8000);

    EventMsg from_c;
    build_event_in_c(&from_c.hdr, 0);
    EXPECT_EQ(bytes_of(&from_c, sizeof from_c), in_host_order(expected_event()));
}

// On the target the listing is the memory image itself: nothing is swapped.
TEST(MsgHeader, TargetSeesTheListedBytes) {
    if constexpr (std::endian::native != std::endian::big)
        GTEST_SKIP() << "host byte order";
    ZavMsgHeader msg{};
    msg.type = ZAV_MSG_GET_MDM_SHMID;
    msg.src = EID_CLIRUN;
    msg.dst = EID_SUPERVISOR;
    msg.flags.bits.request = 1;
    EXPECT_EQ(0, std::memcmp(&msg, kRequest.data(), kRequest.size()));
}

struct FlagCase {
    const char *name;
    void (*set)(ZavMsgHeader &);
    uint16_t mask;
};

TEST(MsgHeader, FlagBitsFromTheMostSignificantBit) {
    const FlagCase cases[] = {
        {"event", [](ZavMsgHeader &m) { m.flags.bits.event = 1; }, 0x8000},
        {"request", [](ZavMsgHeader &m) { m.flags.bits.request = 1; }, 0x4000},
        {"response", [](ZavMsgHeader &m) { m.flags.bits.response = 1; }, 0x2000},
        {"requeue", [](ZavMsgHeader &m) { m.flags.bits.requeue = 1; }, 0x1000},
        {"bounceIfNotRunning", [](ZavMsgHeader &m) { m.flags.bits.bounceIfNotRunning = 1; }, 0x0800},
        {"unused", [](ZavMsgHeader &m) { m.flags.bits.unused = 0x7FF; }, 0x07FF},
    };
    for (const auto &c : cases) {
        ZavMsgHeader m{};
        c.set(m);
        EXPECT_EQ(m.flags.all, c.mask) << c.name;
        // The flags are two bytes at offset 12, most significant first on the target.
        const Bytes want = std::endian::native == std::endian::big
                               ? Bytes{uint8_t(c.mask >> 8), uint8_t(c.mask)}
                               : Bytes{uint8_t(c.mask), uint8_t(c.mask >> 8)};
        EXPECT_EQ(bytes_of(reinterpret_cast<unsigned char *>(&m) + 12, 2), want) << c.name;
    }
}

TEST(MsgHeader, IdentifiersAndLevels) {
    EXPECT_EQ(sizeof(ZavMsgHeader), 28u);
    const std::pair<long, long> values[] = {
        {EID_REMOTE_MGMT, 1}, {EID_WEB_UI, 3},           {EID_RADIOKEEP, 12},
        {EID_RADIOWATCH, 19}, {EID_SUPERVISOR, 20},      {EID_KORND, 21},
        {EID_WPS_AGENT, 93},  {EID_CLIRUN, 103},         {EID_LAST, 65535},
        {ZAV_MSG_WLAN_CHANGED, 0x10000300},              {ZAV_MSG_WLAN_READ_ASSOC_DEV, 0x10000298},
        {ZAV_MSG_WLAN_READ_WPS_NVRAM, 0x10000299},       {ZAV_MSG_GET_MDM_SHMID, 0x10000281},
        {LOG_LEVEL_ERR, 3},   {LOG_LEVEL_NOTICE, 5},     {LOG_LEVEL_DEBUG, 7},
        {ZAVRET_SUCCESS, 0},  {log_level_err_in_c(), 3},
    };
    for (const auto &[got, want] : values)
        EXPECT_EQ(got, want);
}

// Every 32-bit value is a value of the enumerations that carry 32-bit fields: a peer may send any
// type or entity id, and a reply's value comes back in a ZavRet. Each is loaded here through its
// enumeration, as a receiver reads a header (the sanitizers' enum check traps on a value outside
// an enumeration's range), and the C side agrees on the sizes.
template <typename E>
constexpr bool fixed_type = requires { E{std::underlying_type_t<E>{}}; };

template <typename E, typename Value>
Value loaded_through(Value v) {
    static_assert(sizeof(E) == sizeof(Value));
    E e;
    std::memcpy(&e, &v, sizeof e);
    return static_cast<Value>(e);
}

TEST(MsgHeader, EnumerationsHoldEvery32BitValue) {
    EXPECT_TRUE(fixed_type<ZavMsgType>);
    EXPECT_TRUE(fixed_type<ZavEntityId>);
    EXPECT_TRUE(fixed_type<ZavRet>);
    EXPECT_TRUE((std::is_same_v<std::underlying_type_t<ZavMsgType>, uint32_t>));
    EXPECT_TRUE((std::is_same_v<std::underlying_type_t<ZavEntityId>, uint32_t>));
    EXPECT_TRUE((std::is_same_v<std::underlying_type_t<ZavRet>, int32_t>));

    for (uint32_t v : {0x20000000u, 0x7fffffffu, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(loaded_through<ZavMsgType>(v), v);
        EXPECT_EQ(loaded_through<ZavEntityId>(v), v);
        EXPECT_EQ(loaded_through<ZavRet>(int32_t(v)), int32_t(v));
    }
    // A received header whose type and ids lie far outside the named values.
    ZavMsgHeader msg;
    const uint32_t fields[3] = {0xfffffffeu, 0x00010000u, 0x80000001u};
    std::memcpy(&msg, fields, sizeof fields);
    EXPECT_EQ(uint32_t(msg.type), fields[0]);
    EXPECT_EQ(uint32_t(msg.src), fields[1]);
    EXPECT_EQ(uint32_t(msg.dst), fields[2]);

    const size_t sizes[] = {sizeof(ZavMsgType), sizeof(ZavEntityId), sizeof(ZavRet)};
    for (int which = 0; which < 3; ++which) {
        EXPECT_EQ(sizes[which], 4u) << which;
        EXPECT_EQ(enum_size_in_c(which), sizes[which]) << which;
    }
    EXPECT_EQ(int32_t(ZAVRET_VALUE_MAX), std::numeric_limits<int32_t>::max());
}

}  // namespace
