#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The system test: the gateway's image booted on a real big-endian MIPS kernel
(qemu-system-mips, Malta), with nothing but the serial console and the emulator's exit status
as its channel.

  tests/system/system_test.py [--cuts N] [--states N] [--seed S]

Five chains run side by side:
- the checks: one boot runs checks.sh on the console (kernel, start-up, data model, event
  relay, calflash, the real e1000 driver); then the shut-down must end zavbusd with status 0 and
  power the guest off;
- the kernel modules: one boot runs kmod_cases (tests/kmod), the shared tables of lanprobe and
  calflash cases that the host and MIPS suites run against the preloaded doubles, and the cases
  only a kernel shows, against the modules that play the switch driver and the board device;
- the power cuts: the NVRAM store on an ext4 disk image (made by mke2fs -d, no root needed). A
  first boot commits a value and powers off. Then, for each of N cuts (5 by default), a boot on a
  disk served by crashdisk.py (which logs every write and flush) reads the store, commits once,
  then commits in a loop until the emulator is killed at a random moment; each state that a real
  disk may hold after that cut (the writes up to the last flush, with none, all, or --states
  random subsets of the later ones) is booted, must hold the store whole with the last commit
  the console reported or the one after it, and must leave no temporary after its own commit. The
  chain goes on from one of those states;
- the stalled disk: a disk that stops answering at the mount's first write must not hold the
  start-up: the gateway comes up with its store in memory and says so;
- the signals: scripts/simgw --target system stopped by each stop signal early and once the
  gateway is up ends and leaves no folder and no emulator.

Before the boots, two assemblies of the image from two clones of the commit must give the same
bytes (system/reproduce), and the comparison must name a planted difference (reproduce_test.py);
the image's bill of materials must list every file of it with its checksum and name planted
faults (sbom_test.py); gdb-multiarch must stop lanprobe under qemu-mips and the switch driver
in the kernel, in batch mode (debug_test.py).

Prints one line per check ("ok - ..." / "not ok - ..."), a report of the cuts, and at the end
"system: N passed, N failed". Exit status 0 when nothing failed.
"""

import argparse
import os
import random
import re
import secrets
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "system"))
# The modules of the tree are imported without leaving cache files beside them.
sys.dont_write_bytecode = True
import guest  # noqa: E402
import crashdisk  # noqa: E402
from results import Results  # noqa: E402

BOOT = 60  # seconds for a boot to reach its session, and for a session's step
PAD = 1500  # bytes of the value committed in the loop: the store spans several blocks


def build_probe(work):
    out = os.path.join(work, "miiprobe")
    subprocess.run(["mips-linux-gnu-gcc", "-Os", "-static", "-Wall", "-Wextra", "-Werror", "-o", out,
                    os.path.join(HERE, "miiprobe.c")], check=True)
    with open(out, "rb") as f:
        return f.read()


def build_ipcprobe(work):
    """ipcprobe, linked against the image's own C library (system/image: GW_IMAGE_LIBC, uClibc-ng
    by default), whose System V IPC calls it puts to the kernel."""
    if os.environ.get("GW_IMAGE_LIBC", "uclibc") == "uclibc":
        toolchain = subprocess.run([os.path.join(ROOT, "system", "uclibc")], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.strip()
        cc = os.path.join(toolchain, "bin", "mips-linux-uclibc-gcc")
    else:
        cc = "mips-linux-gnu-gcc"
    out = os.path.join(work, "ipcprobe")
    subprocess.run([cc, "-Os", "-Wall", "-Wextra", "-Werror", "-o", out, os.path.join(HERE, "ipcprobe.c")],
                   check=True)
    with open(out, "rb") as f:
        return f.read()


def unit_tests(results, script, label):
    """A unittest file of this folder that needs no boot, one result per test."""
    proc = subprocess.run([sys.executable, os.path.join(HERE, script), "-v"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = 0
    for m in re.finditer(r"^(test_\w+) \(.*?\) \.\.\. (ok|FAIL|ERROR)$", proc.stdout, re.M):
        seen += 1
        results.add(m.group(2) == "ok", f"{label}: {m.group(1)[5:].replace('_', ' ')}")
    results.add(proc.returncode == 0 and seen > 0, f"{label}: {script} passes", proc.stdout[-2000:])


def reproduction(results):
    """Two assemblies of the image from clones of this commit at two paths, by two users on two
    hosts at two times, give the same bytes (system/reproduce)."""
    proc = subprocess.run([os.path.join(ROOT, "system", "reproduce")], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL)
    last = proc.stdout.strip().splitlines()[-1:] or [""]
    print(last[0], flush=True)
    results.add(proc.returncode == 0 and last[0].startswith("reproduce: same bytes: "),
                "reproduce: two assemblies of the image from two clones give the same bytes", proc.stdout[-3000:])


def build_module(work, kbuild):
    """The test's module, built out of tree against the cached kernel build, with its
    arguments file; returns the folder for the image builder and the token it carries."""
    src = os.path.join(work, "module")
    shutil.copytree(os.path.join(HERE, "module"), src)
    subprocess.run(["make", "-s", "-C", kbuild, "ARCH=mips", "CROSS_COMPILE=mips-linux-gnu-", f"M={src}",
                    "modules"], check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(work, "modules")
    os.mkdir(out)
    shutil.copy(os.path.join(src, "gwtestmod.ko"), out)
    token = random.randrange(1, 1 << 30)
    with open(os.path.join(out, "gwtestmod.args"), "w") as f:
        f.write(f"token={token}\n")
    return out, token


def session_files(body, nonce, extra=None):
    files = dict(extra or {})
    files["etc/session"] = (0o755, guest.session(body, nonce))
    return files


def checks_chain(results, vmlinux, image, probe, ipcprobe, token):
    """The boot that runs checks.sh, then the power-off."""
    with open(os.path.join(HERE, "checks.sh"), "rb") as f:
        checks = f.read()
    nonce = secrets.token_hex(8)
    files = session_files(f"TEST_MODULE_TOKEN={token} /opt/test/checks.sh\necho 'checks: done'", nonce, {
        "opt/test/checks.sh": (0o755, checks),
        "opt/test/miiprobe": (0o755, probe),
        "opt/test/ipcprobe": (0o755, ipcprobe),
    })
    with guest.Guest(files=files, vmlinux=vmlinux, image_path=image) as g:
        try:
            g.start()
            text = g.session_text(nonce, BOOT, 240, "the checks")
            for line in text.splitlines():
                m = re.match(r"^(ok|not ok) - (.*?)(?: # (.*))?$", line)
                if m and m.group(1) == "ok":
                    results.add(True, m.group(2))
                elif m:
                    results.add(False, m.group(2), m.group(3) or "")
            results.add("\nchecks: done\n" in text, "checks.sh ran to its end", g.tail(5))
            line = g.expect(r"^zavbusd: ended with status \d+$", BOOT, "zavbusd's end at power-off")
            results.add(line.group(0) == b"zavbusd: ended with status 0", "power-off: zavbusd ends with status 0",
                        line.group(0).decode())
            left = g.expect(r"^rcK: shared memory segments left: (\d+)\n", BOOT, "the shut-down's report")
            shutdown = bytes(g.console[line.end():left.end()]).decode(errors="replace")
            results.add("left behind" not in shutdown and "did not end" not in shutdown,
                        "power-off: every daemon ends and the bus socket is removed", shutdown.strip())
            results.add(left.group(1) == b"0", "power-off: no shared memory segment is left",
                        left.group(0).decode().strip())
            g.expect(r"^reboot: Power down$", BOOT, "the kernel's power-off")
            status = g.wait_end(BOOT)
            results.add(status == 0, "power-off: the guest ends the emulator, status 0", f"status {status}")
        except guest.GuestError as e:
            results.add(False, "checks boot", f"{e}\n{g.tail(30)}")


def build_kmod_cases(work):
    """kmod_cases, the runner of the shared lanprobe and calflash tables inside the guest."""
    out = os.path.join(work, "kmod_cases")
    subprocess.run(["mips-linux-gnu-g++", "-std=c++20", "-Os", "-static", "-Wall", "-Wextra", "-Werror", "-Wshadow",
                    "-I", os.path.join(ROOT, "tests", "lanprobe"), "-I", os.path.join(ROOT, "tests", "calflash"),
                    "-I", os.path.join(ROOT, "userspace", "public", "include"),
                    "-o", out, os.path.join(ROOT, "tests", "kmod", "kmod_cases.cpp")], check=True)
    with open(out, "rb") as f:
        return f.read()


def kmod_chain(results, vmlinux, image, runner):
    """The boot that runs the shared tables of cases and the kernel-only cases against the
    kernel modules: one result per table, one per failed run."""
    nonce = secrets.token_hex(8)
    files = session_files("/opt/test/kmod_cases all", nonce, {"opt/test/kmod_cases": (0o755, runner)})
    with guest.Guest(files=files, vmlinux=vmlinux, image_path=image) as g:
        try:
            g.start()
            text = g.session_text(nonce, BOOT, 600, "the kernel modules' cases")
            # A failed run: its FAIL line, then what differed, up to the next FAIL or summary line.
            failure = None
            for line in text.splitlines()[1:] + ["FAIL"]:
                if line.startswith("FAIL") or line.startswith("kmod_cases:"):
                    if failure:
                        results.add(False, f"kernel modules: {failure[0]}", "\n".join(failure[1:]))
                    failure = [line[5:]] if line.startswith("FAIL ") else None
                elif failure is not None:
                    failure.append(line)
            for name, passed, failed, preload in re.findall(
                    r"^kmod_cases: (.*): (\d+) passed, (\d+) failed, (\d+) preload only$", text, re.M):
                results.add(failed == "0" and int(passed) > 0,
                            f"kernel modules: {name}: {passed} runs passed, {preload} only a preloaded double plays",
                            f"{failed} failed")
            results.add("\nkmod_cases: passed\n" in text, "kernel modules: every case passed", g.tail(5))
        except guest.GuestError as e:
            results.add(False, "kernel modules' boot", f"{e}\n{g.tail(30)}")


def make_disk(work, name):
    disk = os.path.join(work, f"{name}.img")
    empty = os.path.join(work, f"{name}.empty")
    os.mkdir(empty)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-L", "gwdata", "-d", empty, disk, "16M"], check=True,
                   stdout=subprocess.DEVNULL)
    return disk


# Guest shell fragments; PAD stands for the value's length. value N: "N-N-N-..." cut to PAD.
VALUE = 'value() { s=""; while [ ${#s} -lt PAD ]; do s="$s$1-"; done; printf %s "$s" | head -c PAD; }\n'

READ = VALUE + r"""
echo "state store=$NVRAM_FILE"
echo "state persist=$(nvram get persist)"
v=$(nvram get seq); n=${v%%-*}
[ -n "$n" ] && [ "$v" = "$(value "$n")" ] && echo "state whole $n" || echo "state damaged"
echo "state files before: $(ls /data | tr '\n' ' ')"
"""

# One more commit, on the store as found, and what it leaves in the folder.
COMMIT_ONCE = r"""
n=$((${n:-0} + 1))
nvram set "seq=$(value $n)"
echo "committed $n"
echo "state files after: $(ls /data | tr '\n' ' ')"
"""

COMMIT_LOOP = r"""
n=${n:-0}
first=$((n + 1))
while :; do
    n=$((n + 1))
    nvram set "seq=$(value $n)"
    echo "committed $n"
    [ $n = $first ] && echo "state files after: $(ls /data | tr '\n' ' ')"
done
"""

STORE_ON_DISK = "/data/nvram.bin"
# The start-up's line for a disk it could not mount (the gateway then runs without its store).
NO_STORE = r"^rcS: the store's disk .*$"


def shell(text):
    return text.replace("PAD", str(PAD))


class Reading:
    """What a boot's READ printed: the store's place, the first boot's value, the commit found."""

    def __init__(self, g):
        self.store = g.expect(r"^state store=(\S*)\n", BOOT).group(1).decode()
        if self.store != STORE_ON_DISK:
            line = re.search(NO_STORE.encode(), bytes(g.console), re.M)
            raise guest.GuestError(f"the gateway came up without its store ({self.store}): "
                                   f"{line.group(0).decode() if line else 'no word from the start-up'}")
        self.persist = g.expect(r"^state persist=(\S*)\n", BOOT).group(1).decode()
        whole = g.expect(r"^state (whole (\d+)|damaged)\n", BOOT)
        self.found = int(whole.group(2)) if whole.group(2) else None
        self.before = g.expect(r"^state files before: (.*)\n", BOOT).group(1).decode().split()

    def judge(self, last):
        return "old" if self.found == last else "new" if self.found == last + 1 else "neither"


def check_state(vmlinux, image, work, name, data, last):
    """Boots one crash state: its store must be whole with the last reported commit or the next,
    and its own commit must leave no temporary. Returns (problems, its Reading, the commit it
    wrote, the disk file as the boot left it)."""
    path = os.path.join(work, f"state-{secrets.token_hex(4)}.img")
    with open(path, "wb") as f:
        f.write(data)
    nonce = secrets.token_hex(8)
    problems = []
    with guest.Guest(files=session_files(shell(READ + COMMIT_ONCE), nonce), disk=path, vmlinux=vmlinux,
                     image_path=image) as g:
        try:
            g.start()
            g.expect(rf"^@@begin {nonce}\n", BOOT)
            r = Reading(g)
            if r.persist != "boot-0":
                problems.append(f"{name}: the first boot's value is gone (persist={r.persist!r})")
            if r.found is None or r.judge(last) == "neither":
                problems.append(f"{name}: found commit {r.found}, last reported {last}")
            wrote = int(g.expect(r"^committed (\d+)\n", BOOT, "the state's commit").group(1))
            after = g.expect(r"^state files after: (.*)\n", BOOT).group(1).decode().split()
            if any(".new-" in f for f in after):
                problems.append(f"{name}: its commit left a temporary ({' '.join(after)})")
            g.expect(rf"^@@end {nonce} 0\n", BOOT)
            g.wait_end(BOOT)
            return problems, r, wrote, path
        except guest.GuestError as e:
            problems.append(f"{name}: {e}\n{g.tail(15)}")
            return problems, None, None, path


def power_cut_chain(results, vmlinux, image, work, cuts, subsets, rng):
    """Each cut: a boot on a disk that logs writes and flushes, killed in a loop of commits; then
    every state the disk may hold after the cut is booted and checked; the chain goes on from one
    of them."""
    disk = make_disk(work, "cuts")
    report = []

    # The first boot commits, then powers off the regular way.
    nonce = secrets.token_hex(8)
    body = shell(VALUE + 'nvram set persist=boot-0 set "seq=$(value 0)"\nnvram get persist')
    with guest.Guest(files=session_files(body, nonce), disk=disk, vmlinux=vmlinux, image_path=image) as g:
        try:
            g.start()
            g.expect(rf"^@@begin {nonce}\n", BOOT)
            g.expect(r"^boot-0\n", BOOT, "the first boot's commit")
            g.expect(rf"^@@end {nonce} 0\n", BOOT)
            status = g.wait_end(BOOT)
            results.add(status == 0, "disk: the first boot commits and powers off", f"status {status}")
        except guest.GuestError as e:
            results.add(False, "disk: the first boot commits and powers off", f"{e}\n{g.tail(20)}")
            return

    last = 0  # the highest commit the console reported
    tried = 0
    for cut in range(1, cuts + 1):
        with open(disk, "rb") as f:
            base = f.read()
        nonce = secrets.token_hex(8)
        with crashdisk.Disk(os.path.join(work, f"disk-{cut}.sock"), base) as served, \
                guest.Guest(files=session_files(shell(READ + COMMIT_LOOP), nonce), disk=served.url(),
                            vmlinux=vmlinux, image_path=image) as g:
            try:
                g.start()
                g.expect(rf"^@@begin {nonce}\n", BOOT)
                r = Reading(g)
                results.add(r.found == last and r.persist == "boot-0",
                            f"disk: boot {cut} reads the store its chain left, and the first boot's value",
                            f"found {r.found}, expected {last}; persist={r.persist!r}")
                after = g.expect(r"^state files after: (.*)\n", BOOT).group(1).decode().split()
                results.add(not any(".new-" in f for f in after),
                            f"disk: boot {cut}'s first commit leaves no temporary", " ".join(after))
                # The plug is pulled at a random write of the loop of commits (a few writes and
                # flushes each): the disk answers nothing after it, and the emulator is killed.
                g.expect(r"^committed \d+\n", BOOT, "the loop's first commit")
                at = rng.randint(1, 40)
                served.cut_after_writes(at)
                served.wait_stalled(BOOT)
                g.kill()
                g.drain()
            except guest.GuestError as e:
                results.add(False, f"disk: boot {cut}", f"{e}\n{g.tail(20)}")
                return
            seen = [int(x) for x in re.findall(rb"^committed (\d+)$", bytes(g.console), re.M)]
            last = max(seen)
            durable, pending = served.split()
            states = served.crash_states(rng, subsets)
        tried += len(states)
        # Every state the disk may hold, booted side by side, as many at once as this machine has
        # processors for beside the other chains' guests.
        outcomes = [None] * len(states)
        slots = threading.Semaphore(max(1, len(os.sched_getaffinity(0)) // 3))

        def boot_state(i, name, data):
            with slots:
                outcomes[i] = check_state(vmlinux, image, work, name, data, last)

        threads = [threading.Thread(target=boot_state, args=(i, n, d), daemon=True)
                   for i, (n, d) in enumerate(states)]
        for t in threads:
            t.start()
        for t in threads:
            while t.is_alive():
                t.join(0.2)
        problems = [p for o in outcomes for p in o[0]]
        results.add(not problems,
                    f"disk: cut {cut}: each of {len(states)} crash states holds a whole store with the last "
                    f"reported commit or the next, and its next commit leaves no temporary",
                    "\n".join(problems))
        found = ", ".join(f"{n.split(' ')[0]} {o[1].judge(last) if o[1] else 'failed'}"
                          for (n, _), o in zip(states, outcomes))
        report.append(f"  cut {cut}: plug pulled at write {at} of the loop, after commit {last}; "
                      f"{len(durable)} writes up to the last flush, {len(pending)} after it; "
                      f"{len(states)} states: {found}")
        if problems:
            return
        # The chain goes on from one of the states, as its boot left it.
        i = rng.randrange(len(states))
        shutil.copy(outcomes[i][3], disk)
        last = outcomes[i][2]
        for o in outcomes:
            os.unlink(o[3])
    print(f"power cuts: {cuts} cuts, {tried} crash states booted\n" + "\n".join(report), flush=True)


def stalled_disk_chain(results, vmlinux, image, work):
    """A disk that stops answering at the mount's first write: the start-up goes on without it,
    says so, and the gateway runs with its store in memory."""
    disk = make_disk(work, "stalled")
    with open(disk, "rb") as f:
        base = f.read()
    nonce = secrets.token_hex(8)
    body = 'echo "state store=$NVRAM_FILE"\nnvram set probe=1\nnvram get probe\ncat /var/log/start.log'
    with crashdisk.Disk(os.path.join(work, "stalled.sock"), base) as served, \
            guest.Guest(files=session_files(body, nonce), disk=served.url(), vmlinux=vmlinux,
                        image_path=image) as g:
        served.stall_at_first_write()
        try:
            g.start()
            text = g.session_text(nonce, BOOT, BOOT, "the stalled disk's boot")
            boot = bytes(g.console[:g.console.find(f"@@begin {nonce}".encode())]).decode(errors="replace")
            line = re.search(NO_STORE, boot, re.M)
            results.add(served.stalled() and line is not None and "within 20 s" in line.group(0),
                        "disk: a disk that stops answering at the mount holds the start-up 20 s at most, "
                        "and the start-up says so on the console", line.group(0) if line else boot[-800:])
            results.add("state store=/var/nvram.bin\n" in text and "\n1\n" in text,
                        "disk: without its disk the gateway runs with its store in memory", text[-800:])
            results.add(line is not None and line.group(0) + "\n" in text,
                        "disk: the missing disk is also in /var/log/start.log", text[-800:])
        except guest.GuestError as e:
            results.add(False, "disk: a disk that stops answering at the mount", f"{e}\n{g.tail(20)}")


def simgw_signals_chain(results, work, rng):
    """scripts/simgw --target system stopped by SIGTERM, SIGINT, SIGHUP or SIGKILL in its first
    50 ms and once the gateway is up: it ends promptly and leaves no folder and no emulator."""
    tmp = os.path.join(work, "signals")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    command = [os.path.join(ROOT, "scripts", "simgw"), "shell", "--target", "system", "-c",
               "echo the gateway is up; sleep 600"]

    def emulators():
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if tmp.encode() in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL):
        for moment in (rng.uniform(0, 0.05), None):
            when = "once the gateway is up" if moment is None else f"{moment * 1000:.0f} ms in"
            name = f"simgw --target system: {sig.name} {when} ends it and leaves no folder or emulator"
            proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            seen = b""
            try:
                if moment is None:
                    deadline = time.monotonic() + 300
                    while b"the gateway is up\n" not in seen and time.monotonic() < deadline:
                        ready, _, _ = select.select([proc.stdout], [], [], 1)
                        if ready:
                            chunk = os.read(proc.stdout.fileno(), 65536)
                            if not chunk:
                                break
                            seen += chunk
                else:
                    time.sleep(moment)
                proc.send_signal(sig)
                try:
                    proc.wait(20)
                    ended = True
                except subprocess.TimeoutExpired:
                    ended = False
            finally:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                proc.stdout.close()
            deadline = time.monotonic() + 10
            while (os.listdir(tmp) or emulators()) and time.monotonic() < deadline:
                time.sleep(0.2)
            left = os.listdir(tmp)
            results.add(ended and not left and not emulators(), name,
                        f"ended: {ended}; left: {left} {emulators()}; {seen[-300:].decode(errors='replace')}")


def chain(results, target, *args):
    """A chain's thread: a chain that breaks off with an exception is a failure, not a silence."""
    def run():
        try:
            target(results, *args)
        except Exception:  # noqa: BLE001 - any fault of the chain is reported as its failure
            results.add(False, f"{target.__name__} ran to its end", traceback.format_exc())
    return threading.Thread(target=run, daemon=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cuts", type=int, default=5)
    ap.add_argument("--states", type=int, default=3, help="random subsets of the unflushed writes per cut")
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"system: power-cut seed {seed} (--seed {seed} repeats the moments)", flush=True)
    results = Results()
    work = tempfile.mkdtemp(prefix="gw-system-test.")
    try:
        with guest.signals_end_guest():
            unit_tests(results, "console_test.py", "console")
            unit_tests(results, "reproduce_test.py", "reproduce")
            unit_tests(results, "sbom_test.py", "sbom")
            unit_tests(results, "debug_test.py", "debug")
            try:
                vmlinux = guest.kernel()
                modules, token = build_module(work, os.path.dirname(vmlinux))
                image = guest.image(os.path.join(work, "gateway.cpio.gz"), modules)
                probe = build_probe(work)
                reproduction(results)
                ipcprobe = build_ipcprobe(work)
                runner = build_kmod_cases(work)
                chains = [
                    chain(results, kmod_chain, vmlinux, image, runner),
                    chain(results, checks_chain, vmlinux, image, probe, ipcprobe, token),
                    chain(results, power_cut_chain, vmlinux, image, work, args.cuts, args.states,
                          random.Random(seed)),
                    chain(results, stalled_disk_chain, vmlinux, image, work),
                    chain(results, simgw_signals_chain, work, random.Random(seed)),
                ]
                for t in chains:
                    t.start()
                for t in chains:
                    while t.is_alive():
                        t.join(0.2)
            except (guest.GuestError, subprocess.CalledProcessError) as e:
                results.add(False, "build", str(e))
    except guest.Stopped as s:
        print("system: interrupted", flush=True)
        results.add(False, "interrupted", f"signal {s.args[0]}")
    finally:
        guest.close_all()
        subprocess.run(["rm", "-rf", work])
    print(f"system: {results.passed} passed, {results.failed} failed", flush=True)
    return 0 if results.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
