#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# The tour of the gateway, run on its console in the booted image: each command line as an
# operator types it, then its output, every step checked. Ends with status 0 when every step
# passed; on the first failed step it names it and ends with status 1.
. /etc/profile
cd /root || exit 1

fail() {
    echo "tour: $*"
    for f in /var/log/*.log; do
        [ -s "$f" ] || continue
        echo "--- $f"
        tail -n 15 "$f"
    done
    exit 1
}

# step NAME STATUS PATTERN COMMAND...: shows the command and its output, and checks the exit
# status and that the output (both streams) holds a line matching PATTERN (none when empty).
step() {
    name=$1 want=$2 pattern=$3
    shift 3
    printf '\n$ %s\n' "$*"
    "$@" >/tmp/step.out 2>&1
    status=$?
    cat /tmp/step.out
    [ "$status" = "$want" ] || fail "step '$name' failed: exit status $status, expected $want"
    if [ -n "$pattern" ] && ! grep -qE -- "$pattern" /tmp/step.out; then
        fail "step '$name' failed: no line matches /$pattern/"
    fi
}

section() { printf '\n== %s\n' "$*"; }

# Polls until the file holds a line matching the pattern, for at most the given seconds.
wait_for() {
    file=$1 pattern=$2 i=0
    while [ $i -lt $(($3 * 10)) ]; do
        grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}

section "Start-up, as the gateway's start-up script (/etc/init.d/rcS) did it"
step "kernel" 0 '^Linux gateway 6\.1\..* mips$' uname -snrm
step "bus daemon" 0 '^zavbusd: ready' cat /var/log/zavbusd.log
step "wireless manager" 0 '^Radiokeep Daemon is running' cat /var/log/radiokeep.log
step "event relay" 0 '^radiowatch is ready for new msg' cat /var/log/radiowatch.log
step "the daemons run" 0 '^[0-9]+ [0-9]+ [0-9]+$' pidof zavbusd radiokeep radiowatch
zavbus monitor >/var/log/monitor.log 2>&1 &
wait_for /var/log/monitor.log 'monitoring the bus' 30 || fail "step 'bus monitor' failed: not subscribed"

section "Ethernet on the real driver: eth0 is qemu's e1000 under the kernel's e1000 driver"
step "control register: auto-negotiation, full duplex" 0 '^mii register 0 is 0x[0-9a-f]{4}$' lanprobe eth0 reg 0 0x1140
step "restart auto-negotiation (the restart bit clears itself)" 0 'mii register 0 is 0x1000' lanprobe eth0 reg 0 0x1200
step "power down" 0 'Powered down' lanprobe eth0 phy-power down
step "power up" 0 '' lanprobe eth0 phy-power up
step "a request only the gateway's driver knows" 255 'SIOCGQUERYNUMPORTS error' lanprobe eth0 media-type
step "VLAN port mapping on the e1000" 255 'command return error' lanprobe eth0 vport query
step "an interface that does not exist" 255 'check if eth7 exists' lanprobe eth7 reg 1

section "Ethernet on the gateway's switch driver, the kernel module ethsim (eth1 a four-port switch)"
step "switch command without a port" 255 'please use port' lanprobe eth1 media-type
step "media type of switch port 2" 0 'Speed fixed at 100 mbps, full-duplex' lanprobe eth1 media-type 100FD port 2
step "control register of port 2" 0 'mii register 0 is 0x2100' lanprobe eth1 reg 0 port 2
step "VLAN port mapping" 0 '^[01]$' lanprobe eth1 vport query
step "Tx DMA channels" 0 'Tx DMA channels: 1' lanprobe tx_iudma
step "set Tx DMA channels" 0 '' lanprobe tx_iudma 2
step "Tx DMA channels changed" 0 'Tx DMA channels: 2' lanprobe tx_iudma
step "Rx DMA channels" 0 'Rx DMA channels: 1' lanprobe rx_iudma
step "the request as the driver saw it" 0 '^SIOCDRVCTLOP qelsw op=2 value=0 result=1 -> 0$' tail -n 1 /proc/ethsim/trace

section "Calibration data (the board device /dev/vornboard, the kernel module vornboard)"
printf 'ID=pci/1/1/\n12=0x1234\n13=abcd\nID=pci/2/1/\n0=0x0101\n1=0202\n' >/root/wlcal.txt
step "sample data file" 0 '^ID=pci/2/1/' cat wlcal.txt
step "write the calibration record" 0 '' calflash wlcal.txt
printf '\n$ calflash Read | head -n 7\n'
calflash Read >/tmp/step.out 2>&1
status=$?
head -n 7 /tmp/step.out
[ "$status" = 0 ] || fail "step 'read back' failed: exit status $status"
grep -q '^0000--\[57\]\[4c\]\[41\]\[4e\]' /tmp/step.out || fail "step 'read back' failed: no record dump"
grep -q '\[70\]\[63\]\[69\]\[2f\]\[32\]\[2f\]' /tmp/step.out || fail "step 'read back' failed: second adapter missing"
step "the board device's node: root's only" 0 '^crw------- ' ls -l /dev/vornboard

section "NVRAM variables (libnvram.so, store in $NVRAM_FILE)"
step "set an SSID" 0 '' nvram set wl0_ssid=Simulated-Home
step "read it back" 0 '^Simulated-Home$' nvram get wl0_ssid
step "list the store" 0 '^wl0_ssid=Simulated-Home$' nvram show

section "Wireless: the web user interface changes interface 0"
step "data model before" 0 '^wlan.0.ssid=' clirun show wlan.0.ssid
before=$(wc -l <"$WLSIM_TRACE" 2>/dev/null || echo 0)
step "Modify:1 from the web user interface" 0 '' \
    zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1
i=0
until tail -n +"$((before + 1))" "$WLSIM_TRACE" | grep -qE 'radiokeep_syncMBwToMDM\(0\)'; do
    i=$((i + 1))
    [ $i -le 200 ] || fail "step 'restart of interface 0' failed: radiokeep did not restart it"
    sleep 0.1
done
printf '\n# radiokeep restarted interface 0 (libradiokeep.so trace):\n'
tail -n +"$((before + 1))" "$WLSIM_TRACE"
step "data model after" 0 '^wlan.0.ssid=Simulated-Home$' clirun show wlan.0

section "Wireless: a driver event, relayed to the wireless manager"
step "event datagram for interface 0" 0 '' wlevent event 0
wait_for /var/log/monitor.log 'src=[^ ]*19[^ ]* dst=[^ ]*12.*Assoc:1' 20 ||
    fail "step 'event relayed' failed: no event message on the bus"
printf '\n# zavbus monitor saw:\n'
grep -E 'src=[^ ]*19' /var/log/monitor.log | tail -n 1

section "Power-off: init's shut-down (/etc/init.d/rcK) ends the daemons, then the emulator ends"
