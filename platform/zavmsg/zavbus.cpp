// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// zavbus: the bus tool for operators and tests. Sends a message or a request as a given entity,
// watches every routed message, lists the entities on the bus and the names it knows. The main
// and the table of commands; the commands are in a file per group (zavbus_tool.h).
#include <algorithm>
#include <cstring>

#include "zavbus_tool.h"
#include "whole_lines.h"

namespace zavtool {

namespace {

// True when the command's arguments ask for help (before a "--" that ends the options).
bool wants_help(int argc, char **argv) {
    // Index 0 is the command's own name. Every word up to "--" is looked at, also one that stands
    // as an option's value, while "send ... -- -h" keeps -h as a text.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
            return true;
    return false;
}

// args and help feed the usage texts, while name is what main compares with the first word.
struct Command {
    const char *name;
    // Called with argv starting at the command's name, and returns the exit status of the program.
    int (*handler)(int argc, char **argv);
    const char *args;
    const char *help;
};

constexpr Command kCommands[] = {
    {"send", cmd_send, "-s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [TEXT]",
     "send a message as SRC; the text, NUL-terminated, is its data (LENGTH bytes, zero-padded)"},
    {"call", cmd_call, "-s SRC -d DST -t TYPE [-f FLAGS] [-w WORD] [-n LENGTH] [-T SECONDS] [-v] [--json] [TEXT]",
     "send a request (FLAGS default 0x4000, request) and print the reply's value; -v the whole\n"
     "      reply; wait up to SECONDS (-T or --timeout; default 3) for it"},
    {"wait", cmd_wait, "[-T SECONDS] EID...",
     "wait until every EID has joined the bus (status 0), at most SECONDS (-T or --timeout;\n"
     "      default 30; then status 1)"},
    {"monitor", cmd_monitor, "[-s SRC]... [-d DST]... [-t TYPE]... [-n COUNT] [--json]",
     "print every routed message, one line each, until the bus daemon goes away or COUNT were\n"
     "      printed; only those from one of the SRC, to one of the DST, of one of the TYPE given"},
    {"listen", cmd_listen, "-s EID [-n COUNT] [--json]",
     "join as EID and print every message it receives, until interrupted or COUNT were printed"},
    {"list", cmd_list, "[--json]", "print the entities on the bus: id, name, process id"},
    {"names", cmd_names, "[--json]", "print the entity, message type, flag and result names the tool knows"},
};

void print_usage(FILE *stream) {
    std::fprintf(stream, "usage: zavbus COMMAND [ARGS]\n"
                         "Sends messages on the management bus, watches it and lists its entities.\n"
                         "\n"
                         "commands:\n");
    for (const Command &c : kCommands)
        std::fprintf(stream, "  %s%s%s\n      %s\n", c.name, *c.args ? " " : "", c.args, c.help);
    std::fprintf(stream,
                 "\n"
                 "SRC, DST and EID are entity names (EID_WEB_UI, or web_ui) or ids from 1 to 65535; TYPE\n"
                 "a message type name (ZAV_MSG_WLAN_CHANGED, or wlan_changed) or a number (0x10000300);\n"
                 "FLAGS a number (0x8000) or flag names joined by commas (event,request); WORD, LENGTH\n"
                 "and COUNT numbers; SECONDS a number of seconds (0.5). Several values of a monitor\n"
                 "option may also be joined by commas. Put -- before a TEXT that begins with -.\n"
                 "--json, before the command or after it, prints one JSON object per line, with the\n"
                 "header's field names (type, src, dst, flags, sequenceNumber, wordData, dataLength, data).\n"
                 "The bus is the one in $ZAV_RUN_DIR (default /var/run/zav).\n"
                 "\n"
                 "examples:\n"
                 "  zavbus wait EID_SUPERVISOR\n"
                 "  zavbus monitor -s EID_RADIOWATCH -t wlan_changed\n"
                 "  zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1\n"
                 "  zavbus call -v -s EID_CLIRUN -d EID_SUPERVISOR -t ZAV_MSG_GET_MDM_SHMID\n"
                 "\n"
                 "exit status: 0 done, 1 the bus failed (or wait timed out), 2 usage;\n"
                 "zavbus COMMAND -h shows one command\n");
}

// A mistyped command: one line of what is wrong, one usage line, the hint.
void print_short_usage(FILE *stream) {
    std::fputs("usage: zavbus ", stream);
    // Empty before the first name and a bar from then on, which gives "send|call|wait" with none
    // at either end.
    const char *sep = "";
    for (const Command &c : kCommands) {
        std::fprintf(stream, "%s%s", sep, c.name);
        sep = "|";
    }
    std::fputs(" [ARGS]\nzavbus --help shows the commands and their arguments\n", stream);
}

bool is_json(const char *word) { return std::strcmp(word, "--json") == 0; }

int run(int argc, char **argv) {
    // A --json before the command is one of the command's options, which takes or refuses it as
    // it would after its name: the command is moved ahead of it.
    if (argc > 1 && is_json(argv[1])) {
        char **word = std::find_if_not(argv + 1, argv + argc, is_json);
        if (word == argv + argc) {
            std::fprintf(stderr, "zavbus: --json needs a command\n");
            print_short_usage(stderr);
            return 2;
        }
        std::rotate(argv + 1, word, word + 1);
    }
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0) {
        print_usage(stdout);
        return 0;
    }
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, argv[1]) == 0) {
            if (wants_help(argc - 1, argv + 1)) {
                usage_line(stdout, c.name);
                std::printf("%s\n", c.help);
                return 0;
            }
            return c.handler(argc - 1, argv + 1);
        }
    std::fprintf(stderr, "zavbus: unknown command %s\n", argv[1]);
    print_short_usage(stderr);
    return 2;
}

}  // namespace

// Prints nothing when cmd is not a name in the table, so the names passed by the handlers must
// match the rows exactly.
void usage_line(FILE *stream, const char *cmd) {
    for (const Command &c : kCommands)
        if (std::strcmp(c.name, cmd) == 0)
            std::fprintf(stream, "usage: zavbus %s%s%s\n", c.name, *c.args ? " " : "", c.args);
}

}  // namespace zavtool

int main(int argc, char **argv) {
    whole_error_lines();
    return zavtool::run(argc, argv);
}
