#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# The tour of the gateway on the booted image's console (system/run gives it as the console's
# session): the gateway's own tour, /lib/gateway/tour.sh, on the programs of the image, which its
# start-up script has started. Ends with status 0 when every step passed; on the first failed
# step it names it and ends with status 1.
# What it sources are the image's files, from system/rootfs:
# shellcheck source-path=SCRIPTDIR/rootfs disable=SC1091 # the gateway's own file, read from source-path when the sources are followed
. /etc/profile
cd /root || exit 1
# shellcheck disable=SC2034 # read by the tour
target=system me=tour logs=/var/log
. /lib/gateway/wait.sh
. /lib/gateway/daemons.sh
. /lib/gateway/tour.sh
tour
section "Power-off: init's shut-down (/etc/init.d/rcK) ends the daemons, then the emulator ends"
