// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The framework's command interpreter: one command line, split at blanks, run against the data
// model, with its output on standard output.
#include <cstdio>
#include <cstring>

#include "zav_cli.h"
#include "zav_mdm.h"

extern "C" {
void *msgHandle = nullptr;
// Compared with a command's perm bits in cli_processCliCmd. It starts at 0, so set is refused
// until something outside this file raises bit 0x80, while help, show and get need no bit.
uint8_t currPerm = 0;
}

namespace {

// Permission bit that allows changes to the data model.
constexpr uint8_t kPermWrite = 0x80;
// A line as long as the command runner's buffer can hold.
constexpr size_t kLineMax = 1024;
// Counts the command's own name too. The longest command, set, uses three words, so a line of four
// to eight words still gets its command's usage text; only a ninth word makes split fail.
constexpr int kWordMax = 8;

// The pointers lead into the line buffer of cli_processCliCmd, so they are good only until that
// call returns. Entries from count on are not set.
struct Words {
    const char *w[kWordMax];
    int count;
};

using Handler = ZavRet (*)(const Words &words);

struct Command {
    const char *name;
    int minArgs;  // words after the command's name
    int maxArgs;
    uint8_t perm;  // bits currPerm must hold; 0 for none
    Handler handler;
    const char *usage;
    const char *help;
};

// Declared ahead because the table below needs the handlers' addresses, while cmd_help walks the
// table.
ZavRet cmd_help(const Words &words);
ZavRet cmd_show(const Words &words);
ZavRet cmd_get(const Words &words);
ZavRet cmd_set(const Words &words);

// Handlers index words.w without checking count, so minArgs must cover every word a handler reads
// unconditionally. help prints the entries in this order.
constexpr Command kCommands[] = {
    {"help", 0, 0, 0, cmd_help, "help", "list the commands"},
    {"show", 0, 1, 0, cmd_show, "show [prefix]", "print the parameters whose names begin with prefix (all without)"},
    {"get", 1, 1, 0, cmd_get, "get NAME", "print the value of parameter NAME"},
    {"set", 2, 2, kPermWrite, cmd_set, "set NAME VALUE", "change parameter NAME to VALUE (needs permission 0x80)"},
};

// Reports a failure of the data model in words an operator understands.
ZavRet report(ZavRet ret, const char *name) {
    // Success prints nothing, so a caller may pass on any result after printing its own output.
    switch (ret) {
    case ZAVRET_SUCCESS:
        break;
    case ZAVRET_NOT_FOUND:
        printf("no parameter %s\n", name);
        break;
    case ZAVRET_DISCONNECTED:
        printf("data model not attached\n");
        break;
    default:
        printf("data model error on %s, ret=%d\n", name, static_cast<int>(ret));
        break;
    }
    return ret;
}

ZavRet cmd_help(const Words &) {
    for (const Command &c : kCommands)
        printf("%-16s %s\n", c.usage, c.help);
    return ZAVRET_SUCCESS;
}

void print_pair(const char *name, const char *value, void *) {
    printf("%s=%s\n", name, value);
}

ZavRet cmd_show(const Words &words) {
    // A bare show has count 1 and takes the empty prefix, which every name begins with.
    const char *prefix = words.count > 1 ? words.w[1] : "";
    const ZavRet ret = zavMdm_list(prefix, print_pair, nullptr);
    // Handled before report, whose wording would call the prefix a parameter name.
    if (ret == ZAVRET_NOT_FOUND) {
        printf("no parameter begins with %s\n", prefix);
        return ret;
    }
    return report(ret, prefix);
}

ZavRet cmd_get(const Words &words) {
    // As large as a value slot in the data model, so any stored value fits with its terminator.
    char value[ZAV_MDM_VALUE_MAX];
    const ZavRet ret = zavMdm_get(words.w[1], value, sizeof value);
    if (ret == ZAVRET_SUCCESS)
        printf("%s\n", value);
    return report(ret, words.w[1]);
}

ZavRet cmd_set(const Words &words) {
    const ZavRet ret = zavMdm_set(words.w[1], words.w[2]);
    if (ret == ZAVRET_SUCCESS)
        printf("%s=%s\n", words.w[1], words.w[2]);
    else if (ret == ZAVRET_RESOURCE_EXCEEDED)
        printf("value for %s too long: %zu characters, at most %d\n", words.w[1], strlen(words.w[2]),
               ZAV_MDM_VALUE_MAX - 1);
    else
        report(ret, words.w[1]);
    return ret;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Splits line in place; false when it holds more words than any command takes.
bool split(char *line, Words &words) {
    words.count = 0;
    char *p = line;
    for (;;) {
        // Overwriting the blanks ends the word before them: "get  wlan.count" becomes "get" and
        // "wlan.count". There is no quoting, so a value cannot contain a blank.
        while (is_blank(*p))
            *p++ = '\0';
        if (*p == '\0')
            return true;
        // Tested only once another word has begun, so blanks after the eighth word do no harm.
        if (words.count == kWordMax)
            return false;
        words.w[words.count++] = p;
        while (*p != '\0' && !is_blank(*p))
            ++p;
    }
}

const Command *lookup(const char *name) {
    for (const Command &c : kCommands)
        if (strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

}  // namespace

extern "C" ZavRet cli_processCliCmd(const char *cmdLine) {
    if (cmdLine == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    const size_t len = strlen(cmdLine);
    if (len >= kLineMax) {
        printf("command line too long: %zu characters, at most %zu\n", len, kLineMax - 1);
        return ZAVRET_RESOURCE_EXCEEDED;
    }
    char line[kLineMax];
    // split writes into the line, so it works on a copy; len + 1 takes the terminator along.
    memcpy(line, cmdLine, len + 1);
    Words words;
    if (!split(line, words)) {
        printf("too many words: at most %d\n", kWordMax);
        return ZAVRET_INVALID_ARGUMENTS;
    }
    if (words.count == 0) {
        printf("no command; type help for the commands\n");
        return ZAVRET_INVALID_ARGUMENTS;
    }
    const Command *cmd = lookup(words.w[0]);
    if (cmd == nullptr) {
        printf("unknown command %s; type help for the commands\n", words.w[0]);
        return ZAVRET_INVALID_ARGUMENTS;
    }
    const int args = words.count - 1;
    if (args < cmd->minArgs || args > cmd->maxArgs) {
        printf("usage: %s\n", cmd->usage);
        return ZAVRET_INVALID_ARGUMENTS;
    }
    // Every bit in perm must be held, and a perm of 0 passes for any caller. With currPerm 0x01,
    // set gives 0x01 & 0x80 = 0, not 0x80, and is refused.
    if ((currPerm & cmd->perm) != cmd->perm) {
        printf("%s needs permission 0x%02x, current permission 0x%02x\n", cmd->name, cmd->perm, currPerm);
        return ZAVRET_NO_PERMISSION;
    }
    return cmd->handler(words);
}
