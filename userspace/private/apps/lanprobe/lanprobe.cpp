// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// lanprobe: reads and changes the state of an Ethernet PHY or switch port through the Ethernet
// driver's socket requests. One command per run; everything it prints goes to standard error.
#include "lanprobe.h"

#include "eth_driver.h"
#include "unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

struct command_entry;
// A handler gets the socket, the request record with ifr_name filled in, its own row and the whole
// argument vector: an interface command's first word is argv[3], a common command's argv[2].
using command_handler = int (*)(int sock, ifreq *ifr, const command_entry *cmd, char **argv);

struct command_entry {
    const char *name;
    int min_args; // words that must follow the command word
    command_handler handler;
    const char *help;
};

constexpr char kSwitchInterface[] = "qelsw";

// ---- help -------------------------------------------------------------------------------------

// Every help text ends with its line break: uClibc-ng writes a line-buffered stream out whole at
// any piece of a format that holds a line break, and the last line of a text without one would go
// out cut off from its end.
void command_help(const command_entry *cmd) { fprintf(stderr, "  %s %s\n", cmd->name, cmd->help); }

bool starts_with(const char *word, const char *prefix) { return strncmp(word, prefix, strlen(prefix)) == 0; }

// ---- MII register access --------------------------------------------------------------------

// The MII block lives in the union part of the record; it is copied in and out rather than
// aliased, so the record stays a plain struct ifreq.
mii_ioctl_data mii_load(const ifreq *ifr) {
    mii_ioctl_data mii;
    memcpy(&mii, &ifr->ifr_ifru, sizeof mii);
    return mii;
}

void mii_store(ifreq *ifr, const mii_ioctl_data &mii) { memcpy(&ifr->ifr_ifru, &mii, sizeof mii); }

// The interface's PHY address (0-65535), or -1 when the driver refuses; errno tells why.
int mii_phy_query(int sock, ifreq *ifr) {
    mii_ioctl_data mii = mii_load(ifr);
    mii.phy_id = 0;
    mii_store(ifr, mii);
    if (ioctl(sock, SIOCGMIIPHY, ifr) < 0)
        return -1;
    return mii_load(ifr).phy_id;
}

// A refused read yields 0 after its message; *refused records it for the command's result.
int mii_reg_read(int sock, ifreq *ifr, int phy, int reg, bool *refused) {
    mii_ioctl_data mii = mii_load(ifr);
    mii.phy_id = static_cast<uint16_t>(phy);
    mii.reg_num = static_cast<uint16_t>(reg);
    mii_store(ifr, mii);
    if (ioctl(sock, SIOCGMIIREG, ifr) < 0) {
        fprintf(stderr, "SIOCGMIIREG on %s failed: %s\n", ifr->ifr_name, strerror(errno));
        *refused = true;
        return 0;
    }
    return mii_load(ifr).val_out;
}

void mii_reg_write(int sock, ifreq *ifr, int phy, int reg, unsigned value, bool *refused) {
    mii_ioctl_data mii = mii_load(ifr);
    mii.phy_id = static_cast<uint16_t>(phy);
    mii.val_in = static_cast<uint16_t>(value);
    mii.reg_num = static_cast<uint16_t>(reg);
    mii_store(ifr, mii);
    if (ioctl(sock, SIOCSMIIREG, ifr) < 0) {
        fprintf(stderr, "SIOCSMIIREG on %s failed: %s\n", ifr->ifr_name, strerror(errno));
        *refused = true;
    }
}

// ---- PHY status report ----------------------------------------------------------------------

constexpr unsigned kAbilityMask = 0x03E0; // technology ability bits 5-9 of registers 4 and 5
constexpr int kFirstAbilityBit = 5;
constexpr const char *media_names[] = {"10baseT", "10baseT-FD", "100baseTx", "100baseTx-FD", "100baseT4"};
// Best first: 100baseTx-FD, 100baseT4, 100baseTx, 10baseT-FD, 10baseT.
constexpr int media_priority[] = {8, 9, 7, 6, 5};
static_assert(std::size(media_names) == std::size(media_priority));

// 0 after a full report, -1 when no transceiver answers.
int phy_status_report(int sock, ifreq *ifr, int phy, bool *refused) {
    const int control = mii_reg_read(sock, ifr, phy, MII_BMCR, refused);
    const int status = mii_reg_read(sock, ifr, phy, MII_BMSR, refused);
    // A missing PHY leaves the management lines floating high; a dead one answers zeros.
    if (control == 0xFFFF || status == 0) {
        fputs("  No MII transceiver present!.\n", stderr);
        return -1;
    }
    const int advertised = mii_reg_read(sock, ifr, phy, MII_ADVERTISE, refused);
    const int partner = mii_reg_read(sock, ifr, phy, MII_LPA, refused);

    if (control & BMCR_ANENABLE) {
        fputs("Auto-negotiation enabled.\n", stderr);
        if (partner & LPA_LPACK) {
            const unsigned common = static_cast<unsigned>(advertised & partner) & kAbilityMask;
            bool found = false;
            for (int bit : media_priority) {
                if (common & (1u << bit)) {
                    fprintf(stderr, "The autonegotiated media type is %s.\n", media_names[bit - kFirstAbilityBit]);
                    found = true;
                    break;
                }
            }
            if (!found)
                fputs("No common media type was autonegotiated!\n"
                      "This is extremely unusual and typically indicates a configuration error.\n"
                      "Perhaps the advertised capability set was intentionally limited.\n",
                      stderr);
        }
    } else {
        fprintf(stderr, "Auto-negotiation disabled, with\n Speed fixed at 10%s mbps, %s-duplex.\n",
                (control & BMCR_SPEED100) ? "0" : "", (control & BMCR_FULLDPLX) ? "full" : "half");
    }

    // The link bit latches low until it is read: the first read clears a past link loss, the
    // second gives the present state.
    mii_reg_read(sock, ifr, phy, MII_BMSR, refused);
    const int link = mii_reg_read(sock, ifr, phy, MII_BMSR, refused);
    fprintf(stderr, "Link is %s\n", (link & BMSR_LSTATUS) ? "up" : "down");
    return 0;
}

// ---- port selection ---------------------------------------------------------------------------

// The interface's number of ports, or -1 after a message.
int switch_port_count(int sock, ifreq *ifr) {
    int32_t ports = 0;
    ifr->ifr_data = reinterpret_cast<char *>(&ports);
    if (ioctl(sock, SIOCGQUERYNUMPORTS, ifr) < 0) {
        fprintf(stderr, "interface %s ioctl SIOCGQUERYNUMPORTS error!\n", ifr->ifr_name);
        return -1;
    }
    return ports;
}

// The highest port number of a switch of count ports, for the messages. The count is the driver's
// answer, any 32-bit number: the decrement wraps instead of overflowing for the lowest one.
int last_port(int count) { return static_cast<int>(static_cast<unsigned>(count) - 1u); }

// The port named by word (the word after the port keyword), or -1 after a message.
int switch_port_select(int sock, ifreq *ifr, const char *word) {
    const int count = switch_port_count(sock, ifr);
    if (count == -1)
        return -1;
    if (count == 1) {
        fprintf(stderr, "interface %s is not Ethernet Switch, don't specify port number\n", ifr->ifr_name);
        return -1;
    }
    const long port = strtol(word, nullptr, 10);
    if (port >= 0 && port < count)
        return static_cast<int>(port);
    fprintf(stderr, "Invalid port, interface %s Ethernet Switch port range 0 to %d\n", ifr->ifr_name, last_port(count));
    return -1;
}

// No port named: a single-PHY interface uses port 0, a switch needs a port.
int port_when_unnamed(int sock, ifreq *ifr, const command_entry *cmd) {
    const int count = switch_port_count(sock, ifr);
    if (count == -1) {
        command_help(cmd);
        return -1;
    }
    if (count < 2)
        return 0;
    fprintf(stderr, "interface %s is Ethernet Switch, please use port [0-%d] argument\n", ifr->ifr_name,
            last_port(count));
    command_help(cmd);
    return -1;
}

// The port part of a command line, beginning at argv[index]: the port number, or -1 after the
// messages and the help line.
int port_part(int sock, ifreq *ifr, const command_entry *cmd, char **argv, int index) {
    const char *word = argv[index];
    if (!word)
        return port_when_unnamed(sock, ifr, cmd);
    if (!starts_with(word, "port"))
        return 0; // a word that names no port is ignored
    const char *number = argv[index + 1];
    if (!number) {
        fprintf(stderr, "interface %s: no port number after %s\n", ifr->ifr_name, word);
        command_help(cmd);
        return -1;
    }
    const int port = switch_port_select(sock, ifr, number);
    if (port < 0)
        command_help(cmd);
    return port;
}

// The address of the PHY the command acts on: the interface's PHY address with the port ORed in,
// or -1 after a message. A port of -1 (the port part refused, with its messages) gives -1 at
// once. With no address known nothing may be sent: the all-ones address could reach a PHY the
// operator did not name.
int phy_address(int sock, ifreq *ifr, int port) {
    if (port < 0)
        return -1;
    const int phy = mii_phy_query(sock, ifr);
    if (phy < 0) {
        fprintf(stderr, "SIOCGMIIPHY on %s failed: %s\n", ifr->ifr_name, strerror(errno));
        return -1;
    }
    return phy | port;
}

// ---- PHY commands -----------------------------------------------------------------------------

// A value for the control register and the seconds to wait after writing it.
struct control_action {
    const char *word;
    unsigned control; // value written to the control register
    unsigned wait;    // seconds to let auto-negotiation or the reset finish before the report
};

constexpr control_action media_options[] = {
    {"auto", BMCR_ANENABLE | BMCR_ANRESTART, 2},
    {"100FD", BMCR_SPEED100 | BMCR_FULLDPLX, 0},
    {"100HD", BMCR_SPEED100, 0},
    {"10FD", BMCR_FULLDPLX, 0},
    {"10HD", 0, 0},
};
static_assert(media_options[0].control == 0x1200 && media_options[1].control == 0x2100 &&
              media_options[2].control == 0x2000 && media_options[3].control == 0x0100);

constexpr control_action phy_reset = {"reset", BMCR_RESET, 2};

// media-type and phy-reset: the port part from argv[port_index], then the action (if any) on the
// control register, then the status report.
int act_and_report(int sock, ifreq *ifr, const command_entry *cmd, char **argv, int port_index,
                   const control_action *action) {
    const int phy = phy_address(sock, ifr, port_part(sock, ifr, cmd, argv, port_index));
    if (phy < 0)
        return -1;
    bool refused = false;
    if (action) {
        mii_reg_write(sock, ifr, phy, MII_BMCR, action->control, &refused);
        if (action->wait)
            sleep(action->wait);
    }
    phy_status_report(sock, ifr, phy, &refused);
    return refused ? -1 : 0;
}

// media-type [option] [port N]
int cmd_media_type(int sock, ifreq *ifr, const command_entry *cmd, char **argv) {
    if (!argv[3] || starts_with(argv[3], "port"))
        return act_and_report(sock, ifr, cmd, argv, 3, nullptr);
    for (const control_action &m : media_options)
        if (strcmp(argv[3], m.word) == 0)
            return act_and_report(sock, ifr, cmd, argv, 4, &m);
    command_help(cmd);
    return -1;
}

// phy-reset [port N]
int cmd_phy_reset(int sock, ifreq *ifr, const command_entry *cmd, char **argv) {
    return act_and_report(sock, ifr, cmd, argv, 3, &phy_reset);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A register value: an optional 0x or 0X, then hexadecimal digits up to the first other
// character; no digits read as 0, so a sign or a leading blank gives 0. False for a value wider
// than 32 bits, which is refused rather than cut: the library's conversion would saturate it on
// the 32-bit board and cut it on a 64-bit machine, writing different bits on each.
bool parse_reg_value(const char *word, uint32_t *value) {
    if (word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        word += 2;
    uint32_t v = 0;
    for (int d; (d = hex_digit(*word)) >= 0; ++word) {
        if (v > 0x0FFFFFFFu)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// reg <0-31> [0xhhhh] [port N]
int cmd_reg(int sock, ifreq *ifr, const command_entry *cmd, char **argv) {
    const long reg = strtol(argv[3], nullptr, 10);
    if (reg < 0 || reg > 31) {
        command_help(cmd);
        return -1;
    }
    bool has_value = false;
    uint32_t value = 0;
    int port;
    if (!argv[4]) {
        port = port_when_unnamed(sock, ifr, cmd);
    } else if (starts_with(argv[4], "port")) {
        port = port_part(sock, ifr, cmd, argv, 4);
    } else {
        if (!parse_reg_value(argv[4], &value)) {
            fprintf(stderr, "value %s is wider than 32 bits\n", argv[4]);
            command_help(cmd);
            return -1;
        }
        has_value = true;
        // Behind a value, a missing port part means port 0.
        port = argv[5] ? port_part(sock, ifr, cmd, argv, 5) : 0;
    }
    const int phy = phy_address(sock, ifr, port);
    if (phy < 0)
        return -1;
    bool refused = false;
    if (has_value)
        mii_reg_write(sock, ifr, phy, static_cast<int>(reg), value & 0xFFFF, &refused);
    const int now = mii_reg_read(sock, ifr, phy, static_cast<int>(reg), &refused);
    fprintf(stderr, "mii register %d is 0x%04x\n", static_cast<int>(reg), static_cast<unsigned>(now));
    return refused ? -1 : 0;
}

// phy-power <up|down>: a read-modify-write of the power-down bit.
int cmd_phy_power(int sock, ifreq *ifr, const command_entry *cmd, char **argv) {
    const int phy = phy_address(sock, ifr, 0);
    if (phy < 0)
        return -1;
    const bool up = strcmp(argv[3], "up") == 0;
    if (!up && strcmp(argv[3], "down") != 0) {
        command_help(cmd);
        return 1;
    }
    bool refused = false;
    const int control = mii_reg_read(sock, ifr, phy, MII_BMCR, &refused);
    // Writing back a control value that was never read would clear every other control bit.
    if (refused)
        return -1;
    const unsigned next = up ? (static_cast<unsigned>(control) & ~unsigned{BMCR_PDOWN})
                             : (static_cast<unsigned>(control) | BMCR_PDOWN);
    mii_reg_write(sock, ifr, phy, MII_BMCR, next, &refused);
    // A refused write left the transceiver as it was: only the write's message tells.
    if (refused)
        return -1;
    if (!up)
        fputs("Powered down \n", stderr);
    return 0;
}

// ---- switch and DMA-channel commands --------------------------------------------------------

// The caller's driver control record starts all zeros, so every field a command leaves alone is
// 0 on the way out.
int drvctl_send(int sock, ifreq *ifr, drvctl_request *ctl) {
    ifr->ifr_data = reinterpret_cast<char *>(ctl);
    return ioctl(sock, SIOCDRVCTLOP, ifr);
}

// vport <enable|disable|query>
int cmd_vport(int sock, ifreq *ifr, const command_entry *cmd, char **argv) {
    const char *word = argv[3];
    int result;
    if (strcmp(word, "enable") == 0) {
        result = ioctl(sock, SIOCVPORTENABLE, ifr);
    } else if (strcmp(word, "disable") == 0) {
        result = ioctl(sock, SIOCVPORTDISABLE, ifr);
    } else if (strcmp(word, "query") == 0) {
        int32_t mapping = 0;
        ifr->ifr_data = reinterpret_cast<char *>(&mapping);
        result = ioctl(sock, SIOCVPORTQUERY, ifr);
        if (result == 0)
            fprintf(stderr, "%u\n", static_cast<unsigned>(mapping));
    } else {
        command_help(cmd);
        return 1;
    }
    if (result != 0)
        fputs("command return error!\n", stderr);
    return result;
}

// stats
int cmd_stats(int sock, ifreq *ifr, const command_entry *, char **) {
    drvctl_request ctl{};
    ctl.op = DRVCTL_STATS;
    const int result = drvctl_send(sock, ifr, &ctl);
    if (result != 0)
        fputs("command return error!\n", stderr);
    return result;
}

struct dma_direction {
    const char *name; // as the messages name it
    drvctl_op get;
    drvctl_op set;
};

// tx_iudma / rx_iudma [1-4]: show the number of DMA channels, or set it.
int dma_channels(int sock, ifreq *ifr, char **argv, const dma_direction &dir) {
    drvctl_request ctl{};
    if (argv[2]) {
        const long count = strtol(argv[2], nullptr, 0);
        if (count < 1 || count > DRVCTL_MAX_DMA_CHANNELS) {
            fprintf(stderr, "Invalid number of %s IUDMA Channels \n", dir.name);
            return -1;
        }
        ctl.value = static_cast<int32_t>(count);
        ctl.op = dir.set;
    } else {
        ctl.op = dir.get;
    }
    const int result = drvctl_send(sock, ifr, &ctl);
    if (result != 0) {
        fputs("command return error!\n", stderr);
        return result;
    }
    if (ctl.op == dir.get)
        fprintf(stderr, "The number of %s DMA channels: %d\n", dir.name, static_cast<int>(ctl.result));
    return 0;
}

int cmd_tx_iudma(int sock, ifreq *ifr, const command_entry *, char **argv) {
    return dma_channels(sock, ifr, argv, {"Tx", DRVCTL_TXDMA_GET, DRVCTL_TXDMA_SET});
}

int cmd_rx_iudma(int sock, ifreq *ifr, const command_entry *, char **argv) {
    return dma_channels(sock, ifr, argv, {"Rx", DRVCTL_RXDMA_GET, DRVCTL_RXDMA_SET});
}

// ---- command tables and dispatch ----------------------------------------------------------

constexpr command_entry interface_commands[] = {
    {.name = "media-type", .min_args = 0, .handler = cmd_media_type,
     .help =
     ": Set/Get media type\n"
     "  lanprobe <interface> media-type [option] [port 0-3]\n"
     "    [option]: auto - auto select\n"
     "              100FD - 100Mb, Full Duplex\n"
     "              100HD - 100Mb, Half Duplex\n"
     "              10FD  - 10Mb,  Full Duplex\n"
     "              10HD  - 10Mb,  Half Duplex\n"
     "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
     "    virtual interfaces (per switch port) is not supported \n"},
    {.name = "phy-reset", .min_args = 0, .handler = cmd_phy_reset,
     .help =
     ": Soft reset the transceiver\n"
     "  lanprobe <interface> phy-reset [port 0-3]\n"
     "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
     "    virtual interfaces (per switch port) is not supported \n"},
    {.name = "reg", .min_args = 1, .handler = cmd_reg,
     .help =
     ": Set/Get port mii register\n"
     "  lanprobe <interface> reg <[0-31]> [0xhhhh] [port 0-3]\n"
     "    [port 0-3]: required if <interface> is Ethernet Switch and\n"
     "    virtual interfaces (per switch port) is not supported \n"},
    {.name = "phy-power", .min_args = 1, .handler = cmd_phy_power,
     .help =
     ": Phy power up/down control\n"
     "  lanprobe <interface> phy-power <up|down>\n"},
    {.name = "vport", .min_args = 1, .handler = cmd_vport,
     .help =
     ": Enable/disable/query Switch for VLAN port mapping\n"
     "  lanprobe <interface> vport <enable|disable|query>\n"},
    {.name = "stats", .min_args = 0, .handler = cmd_stats,
     .help =
     ": Show Ethernet driver statistics\n"
     "  lanprobe <interface> stats\n"},
};

constexpr command_entry common_commands[] = {
    {.name = "tx_iudma", .min_args = 0, .handler = cmd_tx_iudma,
     .help =
     ": Set/Get number of Tx iuDMA channels\n"
     "  lanprobe tx_iudma <[1-4]>\n"},
    {.name = "rx_iudma", .min_args = 0, .handler = cmd_rx_iudma,
     .help =
     ": Set/Get number of Rx iuDMA channels\n"
     "  lanprobe rx_iudma <[1-4]>\n\n"},
};

template <size_t N>
const command_entry *lookup(const command_entry (&table)[N], const char *word) {
    for (const command_entry &cmd : table)
        if (strcmp(cmd.name, word) == 0)
            return &cmd;
    return nullptr;
}

const command_entry *command_lookup(const char *word) { return lookup(interface_commands, word); }
const command_entry *common_command_lookup(const char *word) { return lookup(common_commands, word); }

void command_helpall() {
    fputs("Interface specific commands:\n", stderr);
    fputs("Usage: lanprobe <interface> <command> [arguments...]\n\n", stderr);
    for (const command_entry &cmd : interface_commands)
        command_help(&cmd);
    fputs("\nCommon commands:\n", stderr);
    fputs("Usage: lanprobe <command> [arguments...]\n\n", stderr);
    for (const command_entry &cmd : common_commands)
        command_help(&cmd);
}

}  // namespace

int lanprobe_main(int argc, char **argv) {
    if (argc < 2) {
        command_helpall();
        return -1;
    }
    ifreq ifr{};
    const command_entry *cmd = common_command_lookup(argv[1]);
    if (cmd) {
        // A common command word in first position always wins; the words behind it are its own.
        if (argc <= cmd->min_args + 1) {
            fputs("incorrect number of arguments\n", stderr);
            command_help(cmd);
            return -1;
        }
        static_assert(sizeof kSwitchInterface <= sizeof ifr.ifr_name);
        memcpy(ifr.ifr_name, kSwitchInterface, sizeof kSwitchInterface);
    } else {
        if (argc == 2) {
            command_helpall();
            return -1;
        }
        cmd = command_lookup(argv[2]);
        if (!cmd) {
            fprintf(stderr, "invalid command [%s]\n", argv[2]);
            command_helpall();
            return -1;
        }
        if (argc <= cmd->min_args + 2) {
            fputs("incorrect number of arguments\n", stderr);
            command_help(cmd);
            return -1;
        }
        // The name and its NUL must fit ifr_name; a longer name is refused, never cut.
        const size_t len = strlen(argv[1]);
        if (strncmp(argv[1], "eth", 3) != 0 || len >= sizeof ifr.ifr_name) {
            fprintf(stderr, "invalid interface name %s\n", argv[1]);
            command_help(cmd);
            return -1;
        }
        memcpy(ifr.ifr_name, argv[1], len + 1);
    }

    const UniqueFd sock(socket(AF_INET, SOCK_DGRAM, 0));
    if (!sock) {
        fputs("socket open error\n", stderr);
        return -1;
    }
    if (ioctl(sock.get(), SIOCGIFINDEX, &ifr) < 0) {
        fprintf(stderr, "ioctl failed. check if %s exists\n", ifr.ifr_name);
        command_help(cmd);
        return -1;
    }
    return cmd->handler(sock.get(), &ifr, cmd, argv);
}
