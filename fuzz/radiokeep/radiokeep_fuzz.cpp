// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: radiokeep's handling of received messages (the copy of the data text, the
// dispatch table and its text tests, the actions). libradiokeep.so is a fake of its calls here
// that checks them; the text utilities are the framework's own.
//
// The input: one byte for the number of interfaces (its value modulo 4), then messages, each a
// type byte, a sender byte, a data length byte and that many data bytes (fewer when the input
// ends). The type and the sender bytes pick from the tables below. Each message is built the way
// the receive hands it over, the header and exactly dataLength bytes behind it in one block of
// its own, so the sanitizers see any read past its data.
//
// Every interface an action starts is one of the interfaces there are; a sender without a row
// gets no call into the library; the text is the copy the daemon promises (the data up to its
// first NUL, its end or 31 characters) and stays NUL-terminated. Otherwise the run stops.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "libradiokeep.h"
#include "radiokeep_dispatch.h"
#include "zav_eid.h"
#include "zav_msg.h"

namespace {

constexpr uint32_t kTypes[] = {ZAV_MSG_WLAN_CHANGED, ZAV_MSG_WLAN_READ_ASSOC_DEV, ZAV_MSG_WLAN_READ_WPS_NVRAM,
                               ZAV_MSG_GET_MDM_SHMID, 0, 0xFFFFFFFFu};
constexpr uint32_t kSenders[] = {EID_WEB_UI, EID_REMOTE_MGMT, EID_KORND, EID_WPS_AGENT,
                                 EID_RADIOWATCH, EID_SUPERVISOR, EID_INVALID, 0xFFFFFFFFu};

int calls;

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "radiokeep_fuzz: %s\n", what);
    std::abort();
}

void started(int index) {
    ++calls;
    if (index < 0 || index >= wl_cnt)
        broken("an interface that does not exist was started");
}

bool has_row(uint32_t src) {
    return src == EID_WEB_UI || src == EID_REMOTE_MGMT || src == EID_KORND || src == EID_WPS_AGENT;
}

}  // namespace

extern "C" {

int wlgetintfNo(void) { return wl_cnt; }
int radiokeep_alloc(int) { return 0; }
void radiokeep_free(void) {}
int radiokeep_init(int index) {
    started(index);
    return 0;
}
int radiokeep_setup(int index, int) {
    started(index);
    return 0;
}
int radiokeep_syncMBwToMDM(int index) {
    started(index);
    return 0;
}
// The index of these comes from the text and is the library's to judge.
int radiokeep_syncAssoicatedDeviceToMDM(int) {
    ++calls;
    return 0;
}
int radiokeep_initCfg(int, int) {
    ++calls;
    return 0;
}
int radiokeep_syncWpsNvramToMDM(void) {
    ++calls;
    return 0;
}

}  // extern "C"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    wl_cnt = data[0] % 4;
    size_t at = 1;
    char text[kTextSize] = "";
    while (size - at >= 3) {
        const uint32_t type = kTypes[data[at] % std::size(kTypes)];
        const uint32_t src = kSenders[data[at + 1] % std::size(kSenders)];
        const size_t given = data[at + 2];
        at += 3;
        const size_t length = given < size - at ? given : size - at;
        auto *msg = static_cast<ZavMsgHeader *>(std::malloc(sizeof(ZavMsgHeader) + length));
        std::memset(msg, 0, sizeof *msg);
        // Any 32-bit number can arrive in these fields; they are stored as the receive stores
        // them, as bytes, since no enumeration can hold every such value.
        std::memcpy(&msg->type, &type, sizeof type);
        std::memcpy(&msg->src, &src, sizeof src);
        msg->dst = EID_RADIOKEEP;
        msg->dataLength = uint32_t(length);
        std::memcpy(msg + 1, data + at, length);
        at += length;

        char want[kTextSize];
        std::memcpy(want, text, sizeof want);
        if (length != 0) {
            const size_t n = strnlen(reinterpret_cast<const char *>(msg + 1), length < kTextSize - 1 ? length : kTextSize - 1);
            std::memcpy(want, msg + 1, n);
            want[n] = '\0';
        }
        calls = 0;
        radiokeep_handle(text, *msg);
        std::free(msg);
        if (!std::memchr(text, '\0', sizeof text) || std::strcmp(text, want) != 0)
            broken("the text is not the copy of the message's data");
        if (calls != 0 && !has_row(src))
            broken("a sender without a row got an action");
    }
    return 0;
}
