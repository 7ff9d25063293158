// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: radiowatch's handling of one datagram. The input is the datagram as the receive
// gives it (at most the relay's 4096-byte buffer; an empty input is a receive that gave nothing).
// The bus is a fake of the messaging calls here, which checks what the relay sends.
//
// A driver event (57 bytes or more, marker 1 at byte 22) gives exactly one join, one send of
// "Assoc:" with the one-based interface number from byte 56, to EID_RADIOKEEP from
// EID_RADIOWATCH, and one leave; anything else gives no bus call at all. Otherwise the run stops.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "radiowatch_event.h"
#include "zav_eid.h"
#include "zav_msg.h"

namespace {

constexpr size_t kRecvBufSize = 4096;

int joins, sends, leaves;
char sent[64];
int handle;

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "radiowatch_fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" {

ZavRet zavMsg_init(ZavEntityId eid, void **msgHandle) {
    if (eid != EID_RADIOWATCH || *msgHandle != nullptr)
        broken("joined as another entity, or twice");
    ++joins;
    *msgHandle = &handle;
    return ZAVRET_SUCCESS;
}

ZavRet zavMsg_send(void *msgHandle, const ZavMsgHeader *msg) {
    if (msgHandle != &handle)
        broken("sent on a handle that is not joined");
    ++sends;
    if (msg->type != ZAV_MSG_WLAN_CHANGED || msg->src != EID_RADIOWATCH || msg->dst != EID_RADIOKEEP ||
        !msg->flags.bits.event || msg->flags.bits.request || msg->dataLength != 32)
        broken("the event's header is wrong");
    const char *data = reinterpret_cast<const char *>(msg + 1);
    if (!std::memchr(data, '\0', msg->dataLength))
        broken("the event's text has no NUL");
    std::memcpy(sent, data, msg->dataLength);
    return ZAVRET_SUCCESS;
}

void zavMsg_cleanup(void **msgHandle) {
    if (*msgHandle != &handle)
        broken("left a handle that is not joined");
    ++leaves;
    *msgHandle = nullptr;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > kRecvBufSize)
        size = kRecvBufSize;
    joins = sends = leaves = 0;
    radiowatch_handle_datagram(data, ssize_t(size));
    const bool event = size >= 57 && data[22] == 0 && data[23] == 1;
    if (!event) {
        if (joins || sends || leaves)
            broken("a datagram that is no driver event reached the bus");
        return 0;
    }
    if (joins != 1 || sends != 1 || leaves != 1)
        broken("a driver event did not give one join, one send and one leave");
    char want[32];
    std::snprintf(want, sizeof want, "Assoc:%d", int(int8_t(data[56])) - '0' + 1);
    if (std::strcmp(sent, want) != 0)
        broken("the event's text is not the interface's");
    return 0;
}
