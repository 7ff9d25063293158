#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The kernel modules' debug stage: ethsim.ko and vornboard.ko loaded into the debug kernel
(system/kernel --debug: lockdep, sleep-in-atomic checks, spinlock and mutex debugging, slub_debug=FZPU,
list debugging, kmemleak, hardened usercopy, fortify, UBSAN on the modules, page poisoning, fault
injection, preemption), where the kernel-module cases (kmod_cases) and the bounded prober
(kmod_probe) run. The stage fails on any report of the kernel's checkers, and names its first lines.

  tests/kmod/debug_stage.py [--seconds S] [--plant FAULT] [--sources DIR] [--console FILE] [--image FILE]

--seconds: the time of the prober's random and concurrent parts (default 12; from 60 on, the
module loads fail at every one of their fault points).
--plant: builds the modules from a copy of their sources with one fault planted (see PLANTS), to
show that the stage catches it; --sources: the folder the copy is kept in (else a temporary one).
--console: where the guest's whole console goes (default build/kmod-debug-console.log).
--image: an image system/image built, booted as it is (else one is built).

Prints one line per check ("ok - ..." / "not ok - ..."), the prober's counts, and at the end
"kmod-debug: N passed, N failed". Exit status 0 when nothing failed.
"""

import argparse
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "system"))
sys.path.insert(0, os.path.join(ROOT, "tests", "system"))
# The modules of the tree are imported without leaving cache files beside them.
sys.dont_write_bytecode = True
import guest  # noqa: E402
from results import Results  # noqa: E402

BOOT = 120  # seconds for the debug kernel to boot to its session
# The checkers' reports: the first line of each kind.
REPORTS = re.compile(
    r"^.*(WARNING: possible circular locking dependency|WARNING: possible recursive locking"
    r"|WARNING: inconsistent lock state|WARNING: bad unlock balance|WARNING: held lock freed"
    r"|WARNING: suspicious RCU usage|WARNING: lock held when returning|BUG: sleeping function called"
    r"|BUG: scheduling while atomic|BUG: spinlock|BUG: unable to handle|BUG: workqueue|BUG: Bad page"
    r"|BUG: KASAN|BUG [a-z0-9_-]+ \(.*\): |INFO: task .* blocked for more than|UBSAN: "
    r"|kmemleak: [0-9]+ new suspected memory leaks|unreferenced object 0x"
    r"|list_add corruption|list_del corruption|usercopy: Kernel memory|detected buffer overflow"
    r"|kernel BUG at|Kernel panic|Oops|WARNING: CPU: |DEBUG_LOCKS_WARN_ON|Unable to handle kernel"
    r"|watchdog: BUG: soft lockup|Poison overwritten|Redzone overwritten|Object padding overwritten"
    r"|Freepointer corrupt|pagealloc: memory corruption).*$", re.M)

# The faults the stage must catch, each planted in a copy of the sources: the file, and each text
# there with its replacement.
PLANTS = {
    "store-size": ("kmod/boardsim_kmod.c", [("\tif (count > BOARDSIM_STORAGE_SIZE)\n\t\treturn -EFBIG;\n", "")]),
    "register-bound": ("ethsim/ethsim_requests.c",
                       [("\tif (call->mii.reg_num >= ETHSIM_REGISTERS)\n\t\treturn -EINVAL;\n\tp = ethsim_bus_phy(m, "
                         "call->mii.phy_id);\n\tcall->mii.val_out",
                         "\tp = ethsim_bus_phy(m, call->mii.phy_id);\n\tcall->mii.val_out")]),
    "rtnl-in-lock": ("kmod/ethsim_kmod.c",
                     [("#include <linux/proc_fs.h>\n", "#include <linux/proc_fs.h>\n#include <linux/rtnetlink.h>\n"),
                      ("\tmutex_lock(&sim->lock);\n\t*next = sim->model;\n",
                       "\tmutex_lock(&sim->lock);\n\trtnl_lock();\n\trtnl_unlock();\n\t*next = sim->model;\n")]),
    "lost-kfree": ("kmod/boardsim_kmod.c", [("out_free_line:\n\tkfree(line);\n", "out_free_line:\n")]),
}

# The session in the guest: the kernel's log streamed to the console, fault injection set up to
# count every allocation, kmemleak's earlier findings put aside, the cases, the prober, then the
# last kmemleak scans. printk's console level stays low (rcS): the log comes through /proc/kmsg.
SESSION = r'''
mount -t debugfs none /sys/kernel/debug
echo 20 >/proc/sys/kernel/hung_task_timeout_secs
cat /proc/kmsg &
log=$!
for f in failslab fail_page_alloc fail_usercopy; do
    d=/sys/kernel/debug/$f
    echo 0 >$d/verbose
    [ -e $d/ignore-gfp-wait ] && echo N >$d/ignore-gfp-wait
    [ -e $d/ignore-gfp-highmem ] && echo N >$d/ignore-gfp-highmem
done
echo scan >/sys/kernel/debug/kmemleak
echo clear >/sys/kernel/debug/kmemleak
echo "kmod_debug: cases start at $(cut -d' ' -f1 /proc/uptime) s"
/opt/test/kmod_cases all
rc=$?
echo "kmod_debug: cases ended with $rc at $(cut -d' ' -f1 /proc/uptime) s"
/opt/test/kmod_probe SECONDS
rc=$?
echo "kmod_debug: probe ended with $rc at $(cut -d' ' -f1 /proc/uptime) s"
sleep 6
echo scan >/sys/kernel/debug/kmemleak
echo scan >/sys/kernel/debug/kmemleak
echo "kmod_debug: kmemleak at $(cut -d' ' -f1 /proc/uptime) s"
cat /sys/kernel/debug/kmemleak
echo "kmod_debug: kmemleak end"
sleep 1
kill $log
'''


def static_program(work, name, source, extra=()):
    """Starts the compile of one of the session's programs, static for the target; it runs while
    the modules and the image are built. Returns its output's path and its process."""
    out = os.path.join(work, name)
    args = ["mips-linux-gnu-g++", "-std=c++20", "-Os", "-static", "-Wall", "-Wextra", "-Werror", "-Wshadow",
            "-I", os.path.join(ROOT, "tests", "lanprobe"), "-I", os.path.join(ROOT, "tests", "calflash"),
            "-I", os.path.join(ROOT, "userspace", "public", "include"), *extra, "-o", out, source]
    return out, subprocess.Popen(args)


def compiled(program):
    """The bytes of a program that static_program started, once its compile has ended well."""
    out, proc = program
    if proc.wait() != 0:
        raise subprocess.CalledProcessError(proc.returncode, proc.args)
    with open(out, "rb") as f:
        return f.read()


def planted_sources(plant, folder):
    """A copy of the modules' sources, as platform/kmod/build finds them, with the fault planted."""
    for part in ("kmod", "ethsim", "boardsim", "include"):
        shutil.copytree(os.path.join(ROOT, "platform", part), os.path.join(folder, "platform", part))
    shutil.copytree(os.path.join(ROOT, "userspace", "public", "include"),
                    os.path.join(folder, "userspace", "public", "include"))
    path, changes = PLANTS[plant]
    path = os.path.join(folder, "platform", path)
    with open(path) as f:
        text = f.read()
    for old, new in changes:
        if text.count(old) != 1:
            raise SystemExit(f"kmod-debug: the fault {plant} has no single place in {path}")
        text = text.replace(old, new)
    with open(path, "w") as f:
        f.write(text)
    return os.path.join(folder, "platform", "kmod", "build")


def report_lines(console, start):
    """The first report of the kernel's checkers after start, with the lines that follow it."""
    m = REPORTS.search(console, start)
    if not m:
        return None
    lines = console[m.start():].splitlines()
    return "\n".join(lines[:12])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--plant", choices=sorted(PLANTS))
    ap.add_argument("--sources")
    ap.add_argument("--image", help="a gateway image already built (system/image), to boot it as it is")
    ap.add_argument("--console", default=os.path.join(ROOT, "build", "kmod-debug-console.log"))
    args = ap.parse_args()
    results = Results()
    work = tempfile.mkdtemp(prefix="gw-kmod-debug.")
    started = time.monotonic()
    programs = []
    try:
        with guest.signals_end_guest():
            programs = [static_program(work, "kmod_cases", os.path.join(HERE, "kmod_cases.cpp")),
                        static_program(work, "kmod_probe", os.path.join(HERE, "kmod_probe.cpp"), ["-pthread"])]
            vmlinux = guest.kernel(debug=True)
            kbuild = os.path.dirname(vmlinux)
            build = os.path.join(ROOT, "system", "modules")
            kmod_args = [kbuild]
            if args.plant:
                folder = args.sources or os.path.join(work, "sources")
                build = planted_sources(args.plant, folder)
                kmod_args = [kbuild, os.path.join(work, "modules")]
                print(f"kmod-debug: the fault {args.plant} planted in {folder}", flush=True)
            modules = guest.run_tool([build] + kmod_args, "the modules' build for the debug kernel")
            image = args.image or guest.image(os.path.join(work, "gateway.cpio.gz"))
            files = {"opt/test/kmod_cases": (0o755, compiled(programs[0])),
                     "opt/test/kmod_probe": (0o755, compiled(programs[1]))}
            for name in ("ethsim.ko", "vornboard.ko"):
                with open(os.path.join(modules, name), "rb") as f:
                    files[f"lib/modules/{name}"] = (0o644, f.read())
            nonce = secrets.token_hex(8)
            body = SESSION.replace("SECONDS", str(args.seconds))
            files["etc/session"] = (0o755, guest.session(body, nonce))
            built = time.monotonic()
            with guest.Guest(files=files, vmlinux=vmlinux, image_path=image, memory=256,
                             append="slub_debug=FZPU page_poison=1") as g:
                g.start()
                begin = g.expect(rf"^@@begin {nonce}\n", BOOT, "the debug session's start")
                start = begin.end()
                limit = 240 + 4 * args.seconds
                end = None
                report = None

                def watch(m):
                    nonlocal report
                    if report is None:
                        report = report_lines(g.console.decode(errors="replace"), start)
                        if report is not None:
                            raise guest.GuestError("report")

                try:
                    end = g.expect(rf"^@@end {nonce} \d+\n", limit, "the debug session's end", watch)
                except guest.GuestError:
                    if report is None:
                        report = report_lines(g.console.decode(errors="replace"), start)
                    if report is not None:
                        # The rest of the report, then the stage stops.
                        try:
                            g.expect(r"^\0never\n", 5)
                        except guest.GuestError:
                            pass
                        report = report_lines(g.console.decode(errors="replace"), start)
                text = g.console.decode(errors="replace")[start:]
                os.makedirs(os.path.dirname(os.path.abspath(args.console)), exist_ok=True)
                with open(args.console, "wb") as f:
                    f.write(bytes(g.console))
                ran = time.monotonic() - built
            results.add(report is None, "the debug kernel reports nothing while the cases and the prober run",
                        "\n" + (report or ""))
            if report is None:
                results.add(end is not None, "the debug session ends", f"\n{g.tail(30)}")
            for name, passed, failed in re.findall(r"^kmod_cases: (.*): (\d+) passed, (\d+) failed, \d+ preload only$",
                                                   text, re.M):
                results.add(failed == "0", f"debug kernel: kmod_cases {name}: {passed} passed", f"{failed} failed")
            if report is None:
                results.add("\nkmod_cases: passed\n" in text, "debug kernel: every kernel-module case passed")
                results.add("\nkmod_probe: done\n" in text, "debug kernel: the prober ran to its end")
                leaks = re.search(r"^kmod_debug: kmemleak at [0-9.]+ s\n(.*?)^kmod_debug: kmemleak end$", text, re.M | re.S)
                results.add(leaks is not None and leaks.group(1).strip() == "", "debug kernel: kmemleak finds no leak",
                            leaks.group(1)[:2000] if leaks else "no kmemleak report")
            for block in re.findall(r"^FAIL .*\n(?:  .*\n)*", text, re.M):
                print(block, end="", flush=True)
            for line in re.findall(r"^kmod_probe: .*$|^kmod_debug: .* at [0-9.]+ s$", text, re.M):
                print(line, flush=True)
            print(f"kmod-debug: {ran:.0f} s in the guest, {time.monotonic() - started:.0f} s in all", flush=True)
    except (guest.GuestError, subprocess.CalledProcessError) as e:
        results.add(False, "the debug stage", str(e))
    except guest.Stopped as s:
        results.add(False, "interrupted", f"signal {s.args[0]}")
    finally:
        for _, proc in programs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        guest.close_all()
        shutil.rmtree(work, ignore_errors=True)
    print(f"kmod-debug: {results.passed} passed, {results.failed} failed", flush=True)
    return 0 if results.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
