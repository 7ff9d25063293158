// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// radiowatch's handling of one received datagram: the test that tells a driver event, and the
// bus message that forwards it.
#include "radiowatch_event.h"

#include <arpa/inet.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zav_eid.h"
#include "zav_msg.h"

namespace {

// The fields of a driver event datagram that the relay reads; nothing else in it is looked at.
constexpr size_t kMarkerOffset = 22;  // 16 bits, network byte order
constexpr uint16_t kDriverEventMarker = 1;
constexpr size_t kDigitOffset = 56;  // '0' plus the interface index, a signed byte
constexpr size_t kEventMinLength = kDigitOffset + 1;

constexpr size_t kEventDataSize = 32;

// The one message buffer: the header directly followed by the data. Every event reuses it; the
// header fields the relay never writes stay zero from program start.
struct EventMessage {
    ZavMsgHeader header;
    char data[kEventDataSize];
};
static_assert(sizeof(EventMessage) == 60, "the event message is the 28-byte header and 32 data bytes");
static_assert(offsetof(EventMessage, data) == sizeof(ZavMsgHeader), "the data lies directly behind the header");

EventMessage eventMsg;
// Held only while one event is being forwarded.
void *msgHandle = nullptr;

uint16_t event_marker(const unsigned char *datagram) {
    uint16_t marker;
    std::memcpy(&marker, datagram + kMarkerOffset, sizeof marker);
    return ntohs(marker);
}

}  // namespace

void report(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    std::fflush(stdout);
}

void radiowatch_handle_datagram(const unsigned char *datagram, ssize_t got) {
    if (got <= 0) {
        report("Recv bytes Failure...\n");
        return;
    }
    // A datagram too short to hold both the marker and the interface digit is not a driver
    // event, whatever its first bytes say.
    if (static_cast<size_t>(got) < kEventMinLength || event_marker(datagram) != kDriverEventMarker) {
        report("Not QEL Event received. Ignore \n");
        return;
    }
    const auto digit = static_cast<int8_t>(datagram[kDigitOffset]);
    radiowatch_send_msg(digit - '0');
}

// One bus join, send and leave per event; no index check, every event gives one message.
void radiowatch_send_msg(int32_t ifIndex) {
    const ZavRet joined = zavMsg_init(EID_RADIOWATCH, &msgHandle);
    if (joined != ZAVRET_SUCCESS) {
        report("could not initialize msg, ret=%d", int(joined));
        return;
    }
    // Cleared first, so no rest of an earlier, longer text goes out behind this one. The
    // increment wraps instead of overflowing for an index no digit can give.
    std::memset(eventMsg.data, 0, sizeof eventMsg.data);
    std::snprintf(eventMsg.data, sizeof eventMsg.data, "Assoc:%d",
                  static_cast<int32_t>(static_cast<uint32_t>(ifIndex) + 1u));

    eventMsg.header.dataLength = sizeof eventMsg.data;
    eventMsg.header.type = ZAV_MSG_WLAN_CHANGED;
    eventMsg.header.src = EID_RADIOWATCH;
    eventMsg.header.dst = EID_RADIOKEEP;
    eventMsg.header.flags.bits.event = 1;
    eventMsg.header.flags.bits.request = 0;

    // The buffer stays ours; the bus copies what it sends.
    const ZavRet sent = zavMsg_send(msgHandle, &eventMsg.header);
    if (sent != ZAVRET_SUCCESS)
        report("could not send ZAV_MSG_WLAN_CHANGED msg to kornd, ret=%d", int(sent));
    zavMsg_cleanup(&msgHandle);
}

