// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The command interpreter, run in a second process on a data model that the test created: each
// command's output, its result and what it leaves in the data model.
#include <gtest/gtest.h>
#include <string>

#include "peer.h"

namespace {

// The table cases and the two tests after them send one command line to the peer program and
// compare what comes back: the command's output on standard output, its result code as a "ret="
// line on standard error. The parent creates the data model and passes its id, so both processes
// work on the same parameters. After a set, the parent reads the parameter through its own
// zavMdm_get, which shows whether the peer's change, or its refusal, holds outside the peer.
std::string get(const char *name) {
    char value[ZAV_MDM_VALUE_MAX];
    // A failed read gives a visible marker, so it can't pass for a parameter whose value is empty.
    return zavMdm_get(name, value, sizeof value) == ZAVRET_SUCCESS ? value : "<missing>";
}

// One run of the interpreter. When name stays null the data model isn't looked at afterwards; when
// it is set, value must be set too, because the two are compared.
struct Case {
    const char *what;
    const char *perm;
    std::string line;
    std::string out;
    int ret;
    const char *name = nullptr;  // a parameter to check afterwards
    const char *value = nullptr;
};

// Must stay above kCases, which copies it during static initialization; objects in one source file
// are built in the order they are defined.
const std::string kHelp = "help             list the commands\n"
                          "show [prefix]    print the parameters whose names begin with prefix (all without)\n"
                          "get NAME         print the value of parameter NAME\n"
                          "set NAME VALUE   change parameter NAME to VALUE (needs permission 0x80)\n";

// The lengths sit on the limits. With ZAV_MDM_VALUE_MAX at 128, a value of 128 characters is
// refused and one of 127 is stored; "get " plus 1020 letters makes 1024 characters, one above the
// 1023 allowed. The permission 0x7f has every low bit but 0x80, so it shows that this one bit
// decides.
const Case kCases[] = {
    {"help", "0", "help ", kHelp, ZAVRET_SUCCESS},
    {"get", "0", "get wlan.0.ssid ", "Gateway-2G\n", ZAVRET_SUCCESS},
    {"get of an empty value", "0", "get wlan.0.assocList", "\n", ZAVRET_SUCCESS},
    {"blanks and tabs around words", "0", "  get\twlan.1.channel   ", "36\n", ZAVRET_SUCCESS},
    {"get of an unknown name", "0", "get wlan.9.ssid ", "no parameter wlan.9.ssid\n", ZAVRET_NOT_FOUND},
    {"show a prefix", "0", "show eth.1. ", "eth.1.ifname=eth1\neth.1.enable=1\neth.1.media=auto\neth.1.link=down\n",
     ZAVRET_SUCCESS},
    {"show with no match", "0", "show dsl. ", "no parameter begins with dsl.\n", ZAVRET_NOT_FOUND},
    {"set with 0x80", "0x80", "set wlan.0.ssid Home ", "wlan.0.ssid=Home\n", ZAVRET_SUCCESS, "wlan.0.ssid", "Home"},
    {"set with every bit", "0xff", "set wlan.1.channel 40", "wlan.1.channel=40\n", ZAVRET_SUCCESS, "wlan.1.channel",
     "40"},
    {"set without permission", "0", "set wlan.0.ssid Home ", "set needs permission 0x80, current permission 0x00\n",
     ZAVRET_NO_PERMISSION, "wlan.0.ssid", "Gateway-2G"},
    {"set with every other bit", "0x7f", "set wlan.0.ssid Home ",
     "set needs permission 0x80, current permission 0x7f\n", ZAVRET_NO_PERMISSION, "wlan.0.ssid", "Gateway-2G"},
    {"set of an unknown name", "0x80", "set wlan.9.ssid x ", "no parameter wlan.9.ssid\n", ZAVRET_NOT_FOUND},
    {"set of a value too long", "0x80", "set wlan.0.ssid " + std::string(ZAV_MDM_VALUE_MAX, 'v'),
     "value for wlan.0.ssid too long: 128 characters, at most 127\n", ZAVRET_RESOURCE_EXCEEDED, "wlan.0.ssid",
     "Gateway-2G"},
    {"set of the longest value", "0x80", "set wlan.0.ssid " + std::string(ZAV_MDM_VALUE_MAX - 1, 'v'),
     "wlan.0.ssid=" + std::string(ZAV_MDM_VALUE_MAX - 1, 'v') + "\n", ZAVRET_SUCCESS},
    {"unknown command", "0x80", "reboot now ", "unknown command reboot; type help for the commands\n",
     ZAVRET_INVALID_ARGUMENTS},
    {"names are case-sensitive", "0x80", "GET wlan.count", "unknown command GET; type help for the commands\n",
     ZAVRET_INVALID_ARGUMENTS},
    {"get without a name", "0", "get ", "usage: get NAME\n", ZAVRET_INVALID_ARGUMENTS},
    {"set without a value", "0x80", "set wlan.0.ssid ", "usage: set NAME VALUE\n", ZAVRET_INVALID_ARGUMENTS},
    {"set with a value of two words", "0x80", "set wlan.0.ssid my net ", "usage: set NAME VALUE\n",
     ZAVRET_INVALID_ARGUMENTS, "wlan.0.ssid", "Gateway-2G"},
    {"help with an argument", "0", "help me ", "usage: help\n", ZAVRET_INVALID_ARGUMENTS},
    {"empty line", "0x80", " ", "no command; type help for the commands\n", ZAVRET_INVALID_ARGUMENTS},
    {"more words than any command takes", "0", "get a b c d e f g h i", "too many words: at most 8\n",
     ZAVRET_INVALID_ARGUMENTS},
    {"a line longer than the runner's buffer", "0", "get " + std::string(1020, 'n'),
     "command line too long: 1024 characters, at most 1023\n", ZAVRET_RESOURCE_EXCEEDED},
};

// Every case gets a fresh model, so a set in one can't reach the next: the refused sets expect
// Gateway-2G although an earlier case stored Home.
TEST(Cli, Commands) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        CreatedModel model;
        ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
        harness::Result r = harness::run(peer(), {"cli", model.id_text(), c.perm, c.line});
        // The peer exits with 0 even when the command is refused; the command's own result is the
        // ret line.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "ret=" + std::to_string(c.ret) + "\n");
        if (c.name) {
            // For refused sets this is the old value, so a command that reports an error but still
            // writes is caught.
            EXPECT_EQ(get(c.name), c.value);
        }
    }
}

// The expected text comes from zavMdm_list in this process rather than from a fixed list, so new
// parameters need no edit here. The set beforehand makes one value differ from its default, which
// the peer can only print if it reads the shared model.
TEST(Cli, ShowListsEveryParameterInOrder) {
    CreatedModel model;
    ASSERT_EQ(model.ret, ZAVRET_SUCCESS);
    ASSERT_EQ(zavMdm_set("wlan.1.ssid", "changed here"), ZAVRET_SUCCESS);
    std::string want;
    zavMdm_list(
        nullptr,
        [](const char *name, const char *value, void *ctx) {
            *static_cast<std::string *>(ctx) += std::string(name) + "=" + value + "\n";
        },
        &want);
    harness::Result r = harness::run(peer(), {"cli", model.id_text(), "0", "show"});
    EXPECT_EQ(r.out, want);
    // The newline in front ties the match to a whole line.
    EXPECT_NE(r.out.find("\nwlan.1.ssid=changed here\n"), std::string::npos);
    // Searching backwards from position 0 matches only at the very start, so wlan.count has to be
    // the first parameter shown.
    EXPECT_EQ(r.out.rfind("wlan.count=2\n", 0), 0u);
}

// The "-" takes the place of a model id. Permission 0x80 is given so that the missing model, not a
// missing permission, explains the refusal; help reads no parameter and still works.
TEST(Cli, WithoutADataModel) {
    harness::Result r = harness::run(peer(), {"cli", "-", "0x80", "get wlan.count"});
    EXPECT_EQ(r.out, "data model not attached\n");
    EXPECT_EQ(r.err, "ret=" + std::to_string(ZAVRET_DISCONNECTED) + "\n");
    r = harness::run(peer(), {"cli", "-", "0", "help"});
    EXPECT_EQ(r.out, kHelp);
}

}  // namespace
