# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# shellcheck shell=sh
# The tour of the gateway: each command line as an operator types it, then its output, every step
# checked; the first step that fails is named and ends the tour with status 1. The same tour runs
# on every target, sourced after wait.sh and daemons.sh by a short preamble that puts the gateway's
# programs on PATH and sets
#   target  host or mips (scripts/simgw's simulated gateway: driver stand-ins, the gateway started
#           by the tour itself) or system (the booted image: the kernel's drivers and the gateway's
#           own as modules, the gateway started by /etc/init.d/rcS)
#   me      the word that begins a failed step's line
#   logs    the folder of the daemons' logs
# and runs it from the gateway's folder, in which the operator names its files.
: "${target:?}" "${me:?}" "${logs:?}" "${bus_ready:?}" "${radiokeep_ready:?}" "${relay_ready:?}"

# A file as the operator names it: relative to the folder the tour runs in.
named() {
    printf '%s' "${1#"$PWD/"}"
}

# fail WHY: the failed step and how each log ends, on standard error; ends with status 1.
fail() {
    echo "$me: $*" >&2
    for fail_log in "$logs"/*.log; do
        [ -s "$fail_log" ] || continue
        echo "--- $(named "$fail_log")" >&2
        tail -n 15 "$fail_log" >&2
    done
    exit 1
}

# What a shell line looks like when an operator types it.
shown() (
    out=""
    for a in "$@"; do
        case "$a" in
        *[!A-Za-z0-9_./:=@%+,-]* | '') out="$out '$a'" ;;
        *) out="$out $a" ;;
        esac
    done
    printf '%s' "${out# }"
)

section() {
    printf '\n== %s\n' "$*"
}

# step NAME STATUS PATTERN COMMAND...: shows the command and its output, and checks the exit
# status and that the output (both streams) holds a line matching PATTERN (none when empty).
step() {
    step_name=$1 step_want=$2 step_pattern=$3
    shift 3
    printf '\n$ %s\n' "$(shown "$@")"
    "$@" >"$logs/step.out" 2>&1
    step_status=$?
    cat "$logs/step.out"
    [ "$step_status" = "$step_want" ] || fail "step '$step_name' failed: exit status $step_status, expected $step_want"
    if [ -n "$step_pattern" ] && ! grep -qE -- "$step_pattern" "$logs/step.out"; then
        fail "step '$step_name' failed: no line matches /$step_pattern/"
    fi
}

# The bus monitor, which the event steps read: every bus message into monitor.log.
start_monitor() {
    zavbus monitor >"$logs/monitor.log" 2>&1 &
    wait_for "$logs/monitor.log" 'monitoring the bus' 30 || fail "step 'bus monitor' failed: not subscribed"
}

tour() {
    tour_start_up
    tour_ethernet
    tour_calibration
    section "NVRAM variables (libnvram.so, store in $(named "$NVRAM_FILE"))"
    step "set an SSID" 0 '' nvram set wl0_ssid=Simulated-Home
    step "read it back" 0 '^Simulated-Home$' nvram get wl0_ssid
    step "list the store" 0 '^wl0_ssid=Simulated-Home$' nvram show
    tour_wireless
}

# The simulated gateway is started here, as the gateway's start-up script starts it; the image's
# was started at boot, and its logs are what that start-up left.
tour_start_up() {
    if [ "$target" = system ]; then
        section "Start-up, as the gateway's start-up script (/etc/init.d/rcS) did it"
        step "kernel" 0 '^Linux gateway 6\.1\..* mips$' uname -snrm
        step "bus daemon" 0 "$bus_ready" cat "$logs/zavbusd.log"
        step "wireless manager" 0 "$radiokeep_ready" cat "$logs/radiokeep.log"
        step "event relay" 0 "$relay_ready" cat "$logs/radiowatch.log"
        step "the daemons run" 0 '^[0-9]+ [0-9]+ [0-9]+$' pidof zavbusd radiokeep radiowatch
    else
        section "Start-up, as the gateway's start-up scripts do it"
        start_daemons "$logs" shown
    fi
    start_monitor
}

# On the simulated gateway the driver stand-in plays eth0 (one PHY) and the switch; in the image
# eth0 is qemu's e1000 under the kernel's own driver, which knows none of the gateway driver's
# requests, and the switch is the kernel module ethsim.
tour_ethernet() {
    if [ "$target" = system ]; then
        section "Ethernet on the real driver: eth0 is qemu's e1000 under the kernel's e1000 driver"
        step "control register: auto-negotiation, full duplex" 0 '^mii register 0 is 0x[0-9a-f]{4}$' lanprobe eth0 reg 0 0x1140
        step "restart auto-negotiation (the restart bit clears itself)" 0 'mii register 0 is 0x1000' lanprobe eth0 reg 0 0x1200
        tour_power
        step "a request only the gateway's driver knows" 255 'SIOCGQUERYNUMPORTS error' lanprobe eth0 media-type
        step "VLAN port mapping on the e1000" 255 'command return error' lanprobe eth0 vport query
        step "an interface that does not exist" 255 'check if eth7 exists' lanprobe eth7 reg 1
        section "Ethernet on the gateway's switch driver, the kernel module ethsim (eth1 a four-port switch)"
        tour_switch_port
        tour_switch_dma
        step "the request as the driver saw it" 0 '^SIOCDRVCTLOP qelsw op=2 value=0 result=1 -> 0$' tail -n 1 /proc/ethsim/trace
    else
        section "Ethernet: PHYs and switch ports (driver stand-in: eth0 one PHY, eth1 a four-port switch)"
        step "status of a single-PHY interface" 0 '^Link is up' lanprobe eth0 media-type
        tour_switch_port
        tour_power
        tour_switch_dma
    fi
}

# eth0's PHY powered down and up again: the stand-in's link goes down with it (the e1000 answers
# no media-type request, which asks for the gateway driver's port count first).
tour_power() {
    step "power down" 0 'Powered down' lanprobe eth0 phy-power down
    [ "$target" = system ] || step "link lost while powered down" 0 '^Link is down' lanprobe eth0 media-type
    step "power up" 0 '' lanprobe eth0 phy-power up
}

tour_switch_port() {
    step "switch command without a port" 255 'please use port' lanprobe eth1 media-type
    step "media type of switch port 2" 0 'Speed fixed at 100 mbps, full-duplex' lanprobe eth1 media-type 100FD port 2
    step "control register of port 2" 0 'mii register 0 is 0x2100' lanprobe eth1 reg 0 port 2
}

tour_switch_dma() {
    step "VLAN port mapping" 0 '^[01]$' lanprobe eth1 vport query
    step "Tx DMA channels" 0 'Tx DMA channels: 1' lanprobe tx_iudma
    step "set Tx DMA channels" 0 '' lanprobe tx_iudma 2
    step "Tx DMA channels changed" 0 'Tx DMA channels: 2' lanprobe tx_iudma
    step "Rx DMA channels" 0 'Rx DMA channels: 1' lanprobe rx_iudma
}

tour_calibration() {
    if [ "$target" = system ]; then
        section "Calibration data (the board device /dev/vornboard, the kernel module vornboard)"
    else
        section "Calibration data (board device stand-in, storage in board.bin)"
    fi
    printf 'ID=pci/1/1/\n12=0x1234\n13=abcd\nID=pci/2/1/\n0=0x0101\n1=0202\n' >wlcal.txt
    step "sample data file" 0 '^ID=pci/2/1/' cat wlcal.txt
    step "write the calibration record" 0 '' calflash wlcal.txt
    printf '\n$ calflash Read | head -n 7\n'
    calflash Read >"$logs/step.out" 2>&1
    step_status=$?
    head -n 7 "$logs/step.out"
    [ "$step_status" = 0 ] || fail "step 'read back' failed: exit status $step_status"
    grep -q '^0000--\[57\]\[4c\]\[41\]\[4e\]' "$logs/step.out" || fail "step 'read back' failed: no record dump"
    grep -q '\[70\]\[63\]\[69\]\[2f\]\[32\]\[2f\]' "$logs/step.out" || fail "step 'read back' failed: second adapter missing"
    [ "$target" != system ] || step "the board device's node: root's only" 0 '^crw------- ' ls -l /dev/vornboard
}

tour_wireless() {
    section "Wireless: the web user interface changes interface 0"
    step "data model before" 0 '^wlan.0.ssid=' clirun show wlan.0.ssid
    trace_before=$(wc -l <"$WLSIM_TRACE" 2>/dev/null || echo 0)
    step "Modify:1 from the web user interface" 0 '' \
        zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1
    within 20 trace_since "$trace_before" 'radiokeep_syncMBwToMDM\(0\)' ||
        fail "step 'restart of interface 0' failed: radiokeep did not restart it"
    printf '\n# radiokeep restarted interface 0 (libradiokeep.so trace):\n'
    tail -n +"$((trace_before + 1))" "$WLSIM_TRACE"
    step "data model after" 0 '^wlan.0.ssid=Simulated-Home$' clirun show wlan.0

    section "Wireless: a driver event, relayed to the wireless manager"
    step "event datagram for interface 0" 0 '' wlevent event 0
    wait_for "$logs/monitor.log" 'src=[^ ]*19[^ ]* dst=[^ ]*12.*Assoc:1' 20 ||
        fail "step 'event relayed' failed: no event message on the bus"
    printf '\n# zavbus monitor saw:\n'
    grep -E 'src=[^ ]*19' "$logs/monitor.log" | tail -n 1
}

# trace_since LINES PATTERN: a line after the first LINES of the wireless library's trace matches.
trace_since() {
    tail -n +"$(($1 + 1))" "$WLSIM_TRACE" | grep -qE -- "$2"
}
