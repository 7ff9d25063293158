#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# The system test's checks inside the booted gateway. One line per check on the console:
# "ok - NAME" or "not ok - NAME # what was found". The driver's own answers come from miiprobe,
# the test's own probe, never from fixed numbers.
# What it sources are the image's files, from system/rootfs:
# shellcheck source-path=SCRIPTDIR/../../system/rootfs disable=SC1091 # the gateway's own file, read from source-path when the sources are followed
. /etc/profile
. /lib/gateway/wait.sh
probe=/opt/test/miiprobe
out=/tmp/check.out

pass() { echo "ok - $1"; }
flunk() { echo "not ok - $1 # $2"; }

# expect NAME STATUS PATTERN COMMAND...: the command's exit status and a line of its output
# (both streams) that matches PATTERN (an extended regular expression matched as a whole line;
# an empty PATTERN asks for no output at all).
expect() {
    name=$1 want=$2 pattern=$3
    shift 3
    "$@" >"$out" 2>&1
    status=$?
    if [ "$status" != "$want" ]; then
        flunk "$name" "exit status $status, expected $want; output: $(head -c 300 "$out" | tr '\n' '|')"
    elif [ -z "$pattern" ] && [ -s "$out" ]; then
        flunk "$name" "output where none was expected: $(head -c 300 "$out" | tr '\n' '|')"
    elif [ -n "$pattern" ] && ! grep -qxE -- "$pattern" "$out"; then
        flunk "$name" "no line is /$pattern/; output: $(head -c 300 "$out" | tr '\n' '|')"
    else
        pass "$name"
    fi
}

# ---- the kernel
if [ "$(uname -m)" = mips ]; then pass "kernel: MIPS"; else flunk "kernel: MIPS" "uname -m is $(uname -m)"; fi
# 0x0102 laid out by the processor itself: big-endian stores the high byte first.
order=$(printf '\001\002' | od -x | head -n 1 | awk '{ print $2 }')
if [ "$order" = 0102 ]; then
    pass "kernel: big-endian"
else
    flunk "kernel: big-endian" "two bytes 01 02 read as 0x$order"
fi
if grep -q '^cpu model.*MIPS 24K' /proc/cpuinfo; then
    pass "kernel: MIPS32r2 processor"
else
    flunk "kernel: MIPS32r2 processor" "$(grep '^cpu model' /proc/cpuinfo)"
fi

# ---- System V IPC of the image's C library on this kernel: each object's control calls
expect "ipc: semctl, shmctl and msgctl of the C library work on the kernel" 0 "msg ok" /opt/test/ipcprobe
if grep -qx "sem ok" "$out" && grep -qx "shm ok" "$out"; then
    pass "ipc: semaphore set and shared memory segment"
else
    flunk "ipc: semaphore set and shared memory segment" "$(tr '\n' '|' <"$out")"
fi

# ---- an extra module, built against the cached kernel tree, loaded by the start-up script
if [ "$(cat /sys/module/gwtestmod/parameters/token 2>&1)" = "$TEST_MODULE_TOKEN" ]; then
    pass "modules: the start-up script loaded gwtestmod.ko with its arguments"
else
    flunk "modules: the start-up script loaded gwtestmod.ko with its arguments" "$(cat /sys/module/gwtestmod/parameters/token 2>&1)"
fi
if rmmod gwtestmod && [ ! -e /sys/module/gwtestmod ]; then
    pass "modules: gwtestmod unloads"
else
    flunk "modules: gwtestmod unloads" "$(lsmod)"
fi

# ---- the daemons as the start-up script started them
if grep -qx 'radiowatch: returned 0' /var/log/start.log; then
    pass "start-up: radiowatch returned 0 to the script"
else
    flunk "start-up: radiowatch returned 0 to the script" "$(cat /var/log/start.log)"
fi
rw=$(pidof radiowatch)
if [ -n "$rw" ] && [ "$(cut -d' ' -f4 "/proc/$rw/stat")" = 1 ]; then
    pass "start-up: radiowatch detached and runs (parent init)"
else
    flunk "start-up: radiowatch detached and runs (parent init)" "pid '$rw'"
fi
rk=$(cat /var/run/radiokeep.pid)
if [ -d "/proc/$rk" ] && grep -q '^Name:.*radiokeep' "/proc/$rk/status" && ! grep -q '^State:.*Z' "/proc/$rk/status"; then
    pass "start-up: radiokeep stays, the process the script started"
else
    flunk "start-up: radiokeep stays, the process the script started" "pid $rk: $(head -n 3 "/proc/$rk/status" 2>&1 | tr '\n' ' ')"
fi
zb=$(pidof zavbusd)
if [ -n "$zb" ] && [ -S /var/run/zav/bus ]; then
    pass "start-up: zavbusd serves /var/run/zav/bus"
else
    flunk "start-up: zavbusd serves /var/run/zav/bus" "pid '$zb'"
fi

# ---- an NVRAM change reaches the data model through radiokeep
zavbus monitor >/var/log/monitor.log 2>&1 &
wait_for /var/log/monitor.log 'monitoring the bus' 30 || flunk "bus monitor" "not subscribed"
ssid="System-Test-$$"
nvram set "wl0_ssid=$ssid"
expect "data model: before Modify:1, the old SSID" 0 "wlan\\.0\\.ssid=.*" clirun show wlan.0.ssid
if grep -qx "wlan.0.ssid=$ssid" "$out"; then
    flunk "data model: the change is not there before Modify:1" "$(cat "$out")"
else
    pass "data model: the change is not there before Modify:1"
fi
zavbus send -s EID_WEB_UI -d EID_RADIOKEEP -t ZAV_MSG_WLAN_CHANGED Modify:1 >/dev/null 2>&1
shows_ssid() { clirun show wlan.0 | grep -qx "wlan.0.ssid=$1"; }
if within 20 shows_ssid "$ssid"; then
    pass "data model: Modify:1 from the web user interface brings the new SSID (clirun show wlan.0)"
else
    flunk "data model: Modify:1 from the web user interface brings the new SSID (clirun show wlan.0)" "$(clirun show wlan.0 2>&1 | tr '\n' '|')"
fi

# ---- a driver event datagram reaches EID_RADIOKEEP
wlevent event 2 >/dev/null 2>&1
if wait_for /var/log/monitor.log 'src=EID_RADIOWATCH\(19\) dst=EID_RADIOKEEP\(12\).*data="Assoc:3"' 20; then
    pass "event: a datagram for interface 2 reaches EID_RADIOKEEP as Assoc:3"
else
    flunk "event: a datagram for interface 2 reaches EID_RADIOKEEP as Assoc:3" "$(tail -n 3 /var/log/monitor.log | tr '\n' '|')"
fi

# ---- calflash writes a record and reads it back (the board device, the kernel module vornboard)
printf 'ID=pci/1/1/\n12=0x1234\n13=abcd\n' >/tmp/cal.txt
expect "calflash: writes a record" 0 "" calflash /tmp/cal.txt
expect "calflash: reads the record back" 0 '0000--\[57\]\[4c\]\[41\]\[4e\]\[44\]\[41\]\[54\]\[41\]\[00\]\[01\]\[70\]\[63\]\[69\]\[2f\]\[31\]\[2f\]' calflash Read
# Two entries, 12=0x1234 and 13=0xabcd; the dump breaks its lines every 16 bytes.
if grep -q '^0010--.*\[00\]\[02\]\[00\]\[0c\]\[12\]\[34\]$' "$out" && grep -q '^0020--\[00\]\[0d\]\[ab\]\[cd\]' "$out"; then
    pass "calflash: the values are in the record"
else
    flunk "calflash: the values are in the record" "$(head -n 6 "$out" | tr '\n' '|')"
fi

# ---- the real e1000 driver behind eth0
phy=$($probe eth0 phy)
case "$phy" in
"phy 0x"*) pass "e1000: answers SIOCGMIIPHY ($phy)" ;;
*) flunk "e1000: answers SIOCGMIIPHY" "$phy" ;;
esac
# Registers: the value form (no port-count request) writes the value the driver holds, and
# lanprobe prints what the driver then reads back.
for r in 0 1 2 3 4 5 6; do
    before=$($probe eth0 reg $r)
    lanprobe eth0 reg $r "$before" >"$out" 2>&1
    status=$?
    now=$($probe eth0 reg $r)
    if grep -qx "mii register $r is $now" "$out"; then
        pass "e1000: lanprobe eth0 reg $r $before prints the driver's register ($now, status $status)"
    else
        flunk "e1000: lanprobe eth0 reg $r $before prints the driver's register" "driver $now; lanprobe: $(tr '\n' '|' <"$out")"
    fi
done
for value in 0x1200 0x8000 0x1140; do
    lanprobe eth0 reg 0 $value >"$out" 2>&1
    status=$?
    now=$($probe eth0 reg 0)
    if [ $status = 0 ] && grep -qx "mii register 0 is $now" "$out"; then
        pass "e1000: reg 0 $value, the read-back is what the driver holds ($now)"
    else
        flunk "e1000: reg 0 $value, the read-back is what the driver holds" "status $status, driver $now; lanprobe: $(tr '\n' '|' <"$out")"
    fi
done
lanprobe eth0 phy-power down >"$out" 2>&1
status=$?
bmcr=$($probe eth0 reg 0)
if [ $status = 0 ] && grep -qx 'Powered down ' "$out" && [ $((bmcr & 0x0800)) != 0 ]; then
    pass "e1000: phy-power down sets the driver's power-down bit ($bmcr)"
else
    flunk "e1000: phy-power down sets the driver's power-down bit" "status $status, driver $bmcr"
fi
lanprobe eth0 phy-power up >"$out" 2>&1
status=$?
bmcr=$($probe eth0 reg 0)
if [ $status = 0 ] && [ $((bmcr & 0x0800)) = 0 ]; then
    pass "e1000: phy-power up clears it ($bmcr)"
else
    flunk "e1000: phy-power up clears it" "status $status, driver $bmcr"
fi

# The gateway driver's private requests: the e1000 refuses each (the probe's own errno), and
# lanprobe reports it with its messages and -1. Without a value, reg asks for the port count.
refused() { # NAME NUMBER
    answer=$($probe eth0 private "$2")
    case "$answer" in
    "errno "*) pass "e1000: refuses the $1 request (SIOCDEVPRIVATE+$2: $answer)" ;;
    *) flunk "e1000: refuses the $1 request (SIOCDEVPRIVATE+$2)" "$answer" ;;
    esac
}
refused "VLAN enable" 4
refused "VLAN disable" 5
refused "VLAN query" 6
refused "port count" 7
refused "driver control" 11
expect "e1000: reg 1 without a value asks for the port count" 255 'interface eth0 ioctl SIOCGQUERYNUMPORTS error!' lanprobe eth0 reg 1
expect "e1000: media-type" 255 'interface eth0 ioctl SIOCGQUERYNUMPORTS error!' lanprobe eth0 media-type
expect "e1000: reg 0 port 1" 255 'interface eth0 ioctl SIOCGQUERYNUMPORTS error!' lanprobe eth0 reg 0 port 1
expect "e1000: vport query" 255 'command return error!' lanprobe eth0 vport query
expect "e1000: vport enable" 255 'command return error!' lanprobe eth0 vport enable
expect "e1000: stats" 255 'command return error!' lanprobe eth0 stats
# The DMA-channel requests go to the switch interface: the e1000 plays it under that name, while
# the switch driver's module, which has its own qelsw, is out.
rmmod ethsim
expect "switch interface absent: tx_iudma" 255 'ioctl failed. check if qelsw exists' lanprobe tx_iudma
expect "switch interface absent: rx_iudma 2" 255 'ioctl failed. check if qelsw exists' lanprobe rx_iudma 2
if ip link set eth0 down && ip link set eth0 name qelsw && ip link set qelsw up; then
    expect "e1000 as qelsw: tx_iudma" 255 'command return error!' lanprobe tx_iudma
    expect "e1000 as qelsw: rx_iudma 3" 255 'command return error!' lanprobe rx_iudma 3
    ip link set qelsw down && ip link set qelsw name eth0 && ip link set eth0 up
else
    flunk "e1000 as qelsw" "cannot rename eth0"
fi
insmod /lib/modules/ethsim.ko || flunk "e1000 as qelsw" "cannot load ethsim.ko again"
expect "an interface that does not exist" 255 'ioctl failed. check if eth7 exists' lanprobe eth7 reg 1
answer=$($probe eth7 phy)
if [ "$answer" = "errno 19" ]; then
    pass "an interface that does not exist: the kernel says ENODEV"
else
    flunk "an interface that does not exist: the kernel says ENODEV" "$answer"
fi
