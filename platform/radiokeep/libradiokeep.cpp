// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// libradiokeep.so stand-in: the wireless-manager library, doing the least that makes the
// daemon's work visible. Interface settings come from NVRAM (libnvram.so) and end up in the
// data model (libzav_dal.so); every call can be traced, one line each.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "nvram.h"
#include "libradiokeep.h"
#include "trace_line.h"
#include "zav_mdm.h"

namespace {

// The most interfaces one radiokeep_alloc takes; a count from NVRAM is outside input.
constexpr int kMaxInterfaces = 16;

// The interface settings that starting an interface copies from NVRAM into the data model:
// NVRAM variable wl<N>_<nvram>, data model parameter wlan.<N>.<mdm>.
struct Setting {
    const char *nvram;
    const char *mdm;
};
constexpr Setting kSettings[] = {
    {"ssid", "ssid"},
    {"channel", "channel"},
    {"enable", "enable"},
};
constexpr int kSettingCount = int(sizeof kSettings / sizeof kSettings[0]);
constexpr int kEnable = 2;  // index of "enable" in kSettings

struct Interface {
    bool initialised = false;  // radiokeep_init ran
    bool setUp = false;        // radiokeep_setup read the settings
    bool isSet[kSettingCount] = {};
    char value[kSettingCount][ZAV_MDM_VALUE_MAX] = {};
};

Interface interfaces[kMaxInterfaces];
int allocated = 0;  // interfaces 0 .. allocated - 1 exist

// One line per call, appended with one write so that several processes never interleave.
#define trace(...) trace_line_env("libradiokeep", "WLSIM_TRACE", __VA_ARGS__)

bool valid_index(int index) { return index >= 0 && index < allocated; }

// A whole decimal number that fits 32 bits, read the same on every machine.
bool parse_int32(const char *text, int *out) {
    // strtoll would also take leading blanks.
    if (text == nullptr || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-' || text[0] == '+'))
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0' || end == text || v < -2147483647LL - 1 || v > 2147483647LL)
        return false;
    *out = int(v);
    return true;
}

// The interface count: NVRAM's wl_ifcount, else the data model's wlan.count, else none.
int interface_count() {
    int count = 0;
    const char *text = nvram_get("wl_ifcount");
    if (text != nullptr) {
        if (parse_int32(text, &count))
            return count;
        fprintf(stderr, "libradiokeep: wl_ifcount=\"%s\" is not a number; using the data model's wlan.count\n",
                text);
    }
    char value[ZAV_MDM_VALUE_MAX];
    const ZavRet ret = zavMdm_get("wlan.count", value, sizeof value);
    if (ret != ZAVRET_SUCCESS) {
        fprintf(stderr, "libradiokeep: cannot read wlan.count, ret=%d; no interfaces\n", int(ret));
        return 0;
    }
    if (!parse_int32(value, &count)) {
        fprintf(stderr, "libradiokeep: wlan.count=\"%s\" is not a number; no interfaces\n", value);
        return 0;
    }
    return count;
}

const char *nvram_of(int index, const char *name) {
    char key[64];
    snprintf(key, sizeof key, "wl%d_%s", index, name);
    return nvram_get(key);
}

ZavRet mdm_set(int index, const char *name, const char *value) {
    char key[ZAV_MDM_NAME_MAX];
    snprintf(key, sizeof key, "wlan.%d.%s", index, name);
    const ZavRet ret = zavMdm_set(key, value);
    if (ret != ZAVRET_SUCCESS)
        fprintf(stderr, "libradiokeep: cannot set %s to \"%s\", ret=%d\n", key, value, int(ret));
    return ret;
}

ZavRet mdm_get(int index, const char *name, char *value, uint32_t size) {
    char key[ZAV_MDM_NAME_MAX];
    snprintf(key, sizeof key, "wlan.%d.%s", index, name);
    return zavMdm_get(key, value, size);
}

int init(int index) {
    if (!valid_index(index))
        return -1;
    interfaces[index] = Interface{};
    interfaces[index].initialised = true;
    return 0;
}

// Reads the interface's settings from NVRAM; an unset variable leaves the data model's value.
int setup(int index) {
    if (!valid_index(index) || !interfaces[index].initialised)
        return -1;
    Interface &iface = interfaces[index];
    for (int s = 0; s < kSettingCount; ++s) {
        const char *v = nvram_of(index, kSettings[s].nvram);
        iface.isSet[s] = v != nullptr;
        if (v == nullptr)
            continue;
        if (strlen(v) >= sizeof iface.value[s]) {
            fprintf(stderr, "libradiokeep: wl%d_%s is longer than %u characters\n", index, kSettings[s].nvram,
                    unsigned(sizeof iface.value[s] - 1));
            return -1;
        }
        strcpy(iface.value[s], v);
    }
    iface.setUp = true;
    return 0;
}

// Writes the settings read by setup, then the status that follows from enable.
int sync_interface(int index) {
    if (!valid_index(index) || !interfaces[index].setUp)
        return -1;
    const Interface &iface = interfaces[index];
    for (int s = 0; s < kSettingCount; ++s) {
        if (iface.isSet[s] && mdm_set(index, kSettings[s].mdm, iface.value[s]) != ZAVRET_SUCCESS)
            return -1;
    }
    char enable[ZAV_MDM_VALUE_MAX];
    if (iface.isSet[kEnable]) {
        strcpy(enable, iface.value[kEnable]);
    } else if (mdm_get(index, "enable", enable, sizeof enable) != ZAVRET_SUCCESS) {
        return -1;
    }
    return mdm_set(index, "status", strcmp(enable, "1") == 0 ? "up" : "down") == ZAVRET_SUCCESS ? 0 : -1;
}

// wl<N>_assoclist: the associated devices' MAC addresses, comma-separated; unset is none.
int sync_associated(int index) {
    if (!valid_index(index))
        return -1;
    const char *list = nvram_of(index, "assoclist");
    if (list == nullptr)
        list = "";
    if (strlen(list) >= ZAV_MDM_VALUE_MAX) {
        fprintf(stderr, "libradiokeep: wl%d_assoclist is longer than %d characters\n", index,
                ZAV_MDM_VALUE_MAX - 1);
        return -1;
    }
    int count = 0;
    for (const char *p = list; *p != '\0';) {
        const char *comma = strchr(p, ',');
        const size_t len = comma ? size_t(comma - p) : strlen(p);
        if (len > 0)
            ++count;
        p += len + (comma ? 1 : 0);
    }
    char countText[16];
    snprintf(countText, sizeof countText, "%d", count);
    if (mdm_set(index, "assocList", list) != ZAVRET_SUCCESS || mdm_set(index, "assocCount", countText) != ZAVRET_SUCCESS)
        return -1;
    return 0;
}

// wl<N>_wps_state of every allocated interface; an unset variable leaves the data model's value.
int sync_wps() {
    int result = 0;
    for (int i = 0; i < allocated; ++i) {
        const char *state = nvram_of(i, "wps_state");
        if (state != nullptr && mdm_set(i, "wpsState", state) != ZAVRET_SUCCESS)
            result = -1;
    }
    return result;
}

}  // namespace

extern "C" {

int wlgetintfNo(void) {
    const int count = interface_count();
    trace("wlgetintfNo() = %d", count);
    return count;
}

int radiokeep_alloc(int count) {
    int result = 0;
    const char *fail = getenv("WLSIM_ALLOC_FAIL");
    if ((fail != nullptr && *fail != '\0') || count > kMaxInterfaces) {
        allocated = 0;
        result = -1;
    } else {
        // A count of 0 or less allocates no interface.
        allocated = count > 0 ? count : 0;
        for (int i = 0; i < allocated; ++i)
            interfaces[i] = Interface{};
    }
    trace("radiokeep_alloc(%d) = %d", count, result);
    return result;
}

void radiokeep_free(void) {
    allocated = 0;
    trace("radiokeep_free()");
}

int radiokeep_init(int index) {
    const int r = init(index);
    trace("radiokeep_init(%d) = %d", index, r);
    return r;
}

int radiokeep_setup(int index, int mode) {
    const int r = setup(index);
    trace("radiokeep_setup(%d, %d) = %d", index, mode, r);
    return r;
}

int radiokeep_syncMBwToMDM(int index) {
    const int r = sync_interface(index);
    trace("radiokeep_syncMBwToMDM(%d) = %d", index, r);
    return r;
}

int radiokeep_syncAssoicatedDeviceToMDM(int index) {
    const int r = sync_associated(index);
    trace("radiokeep_syncAssoicatedDeviceToMDM(%d) = %d", index, r);
    return r;
}

int radiokeep_initCfg(int which, int flags) {
    trace("radiokeep_initCfg(%d, %d) = 0", which, flags);
    return 0;
}

int radiokeep_syncWpsNvramToMDM(void) {
    const int r = sync_wps();
    trace("radiokeep_syncWpsNvramToMDM() = %d", r);
    return r;
}

}  // extern "C"
