// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// radiokeep's handling of a received message: the copy of its data text, the dispatch table and
// the actions that restart interfaces or have libradiokeep.so bring the data model up to date.
#include "radiokeep_dispatch.h"

#include <cstdint>
#include <cstring>

#include "libradiokeep.h"
#include "zav_eid.h"
#include "zav_util.h"

// The number of wireless interfaces, set once at start before any interface is started.
int32_t wl_cnt = 0;

namespace {

// A row's test argument that names every interface.
constexpr int32_t kAllInterfaces = -1;

constexpr char kModify[] = "Modify";
constexpr char kAssoc[] = "Assoc";
constexpr int32_t kModifyLen = sizeof kModify - 1;
constexpr int32_t kAssocLen = sizeof kAssoc - 1;

bool begins_with(const char *text, const char *literal, int32_t length) {
    return zavUtl_strncmp(text, literal, length) == 0;
}

// "Modify" and then either the index form (position 7 is "1" or "2") or the all form (":all"
// from position 6).
bool modify_test(const char *text, int32_t *arg) {
    if (!begins_with(text, kModify, kModifyLen))
        return false;
    if (zavUtl_strlen(text) >= kModifyLen + 2 && (text[kModifyLen + 1] == '1' || text[kModifyLen + 1] == '2')) {
        *arg = text[kModifyLen + 1] - '1';
        return true;
    }
    if (zavUtl_strncmp(text + kModifyLen, ":all", 4) == 0) {
        *arg = kAllInterfaces;
        return true;
    }
    return false;
}

// "Assoc" and position 6 is "1" or "2".
bool assoc_test(const char *text, int32_t *arg) {
    if (!begins_with(text, kAssoc, kAssocLen) || zavUtl_strlen(text) < kAssocLen + 2)
        return false;
    const char digit = text[kAssocLen + 1];
    if (digit != '1' && digit != '2')
        return false;
    *arg = digit - '1';
    return true;
}

bool begins_with_modify(const char *text, int32_t *) { return begins_with(text, kModify, kModifyLen); }

void restart_named(int32_t arg) {
    if (arg != kAllInterfaces) {
        wlan_restart(arg);
        return;
    }
    for (int32_t i = 0; i < wl_cnt; ++i)
        wlan_restart(i);
}

void restart_first(int32_t) { wlan_restart(0); }

// The index comes from the text and is not checked against wl_cnt: the library judges it.
void sync_associated(int32_t index) { radiokeep_syncAssoicatedDeviceToMDM(index); }

void sync_associated_all(int32_t) {
    for (int32_t i = 0; i < wl_cnt; ++i)
        radiokeep_syncAssoicatedDeviceToMDM(i);
}

void wps_changed(int32_t) {
    radiokeep_initCfg(0, 0);
    radiokeep_syncWpsNvramToMDM();
    wlan_restart(0);
}

void sync_wps(int32_t) { radiokeep_syncWpsNvramToMDM(); }

struct DispatchRow {
    bool anyType;  // the row matches on the sender alone
    ZavMsgType type;
    ZavEntityId src;
    bool (*test)(const char *text, int32_t *arg);  // null: no test on the text
    void (*action)(int32_t arg);
};

// Tried in order; the first row whose type and sender match decides, even when its test fails.
constexpr DispatchRow kDispatch[] = {
    {false, ZAV_MSG_WLAN_CHANGED, EID_WEB_UI, modify_test, restart_named},
    {false, ZAV_MSG_WLAN_CHANGED, EID_REMOTE_MGMT, nullptr, restart_first},
    {false, ZAV_MSG_WLAN_READ_ASSOC_DEV, EID_WEB_UI, assoc_test, sync_associated},
    {false, ZAV_MSG_WLAN_READ_ASSOC_DEV, EID_KORND, nullptr, sync_associated_all},
    {true, ZAV_MSG_WLAN_CHANGED, EID_WPS_AGENT, begins_with_modify, wps_changed},
    {false, ZAV_MSG_WLAN_READ_WPS_NVRAM, EID_WEB_UI, nullptr, sync_wps},
};

void dispatch(const ZavMsgHeader &msg, const char *text) {
    // The sender decides the header's numbers too: any 32-bit type and sender can arrive. The
    // enumerations are 32-bit unsigned, so each value is one of theirs and compares as a number.
    const uint32_t type = msg.type;
    const uint32_t src = msg.src;
    for (const DispatchRow &row : kDispatch) {
        if ((row.anyType || uint32_t(row.type) == type) && uint32_t(row.src) == src) {
            int32_t arg = 0;
            if (row.test == nullptr || row.test(text, &arg))
                row.action(arg);
            return;
        }
    }
}

// The sender decides what the data holds: it need not end in a NUL within dataLength, nor fit
// the buffer. The copy stops at the first NUL, at the end of the data or after 31 characters,
// whichever comes first, and always ends the text with a NUL.
void copy_text(char (&text)[kTextSize], const ZavMsgHeader &msg) {
    const char *data = reinterpret_cast<const char *>(&msg + 1);
    const uint32_t room = msg.dataLength < kTextSize - 1 ? msg.dataLength : kTextSize - 1;
    const void *nul = memchr(data, '\0', room);
    const size_t length = nul ? size_t(static_cast<const char *>(nul) - data) : room;
    memcpy(text, data, length);
    text[length] = '\0';
}

void start_interface(int32_t index) {
    if (index < 0 || index >= wl_cnt)
        index = 0;
    // Still out of range when there is no interface at all.
    if (index < wl_cnt) {
        radiokeep_init(index);
        radiokeep_setup(index, 0);
        radiokeep_syncMBwToMDM(index);
    }
}

}  // namespace

void radiokeep_handle(char (&text)[kTextSize], const ZavMsgHeader &msg) {
    if (msg.dataLength != 0)
        copy_text(text, msg);
    dispatch(msg, text);
}

// Functions of their own, not folded into their callers: they are the daemon's external names.
extern "C" __attribute__((noinline)) void wlan_start(int32_t index) { start_interface(index); }

extern "C" __attribute__((noinline)) void wlan_restart(int32_t index) { start_interface(index); }
