#!/usr/bin/python3
"""The system test: the gateway's image booted on a real big-endian MIPS kernel
(qemu-system-mips, Malta), with nothing but the serial console and the emulator's exit status
as its channel.

  tests/system/system_test.py [--cuts N] [--seed S]

Three chains of boots run side by side:
- the checks: one boot runs checks.sh on the console (kernel, start-up, data model, event
  relay, calflash, the real e1000 driver); then the shut-down must end zavbusd with status 0 and
  power the guest off;
- the kernel modules: one boot runs kmod_cases (tests/kmod), the shared tables of lanprobe and
  calflash cases that the host and MIPS suites run against the preloaded doubles, and the cases
  only a kernel shows, against the modules that play the switch driver and the board device;
- the power cuts: the NVRAM store on an ext4 disk image (made by mke2fs -d, no root needed). A
  first boot commits a value and powers off; each of N boots (5 by default) reads the store,
  commits once, then commits in a loop until the emulator is killed at a random moment; a last
  boot reads the store once more. Each reading must find the store whole, with the value of the
  last commit the console reported or of the one after it, never anything else; after its own
  commit no temporary may be left.

Prints one line per check ("ok - ..." / "not ok - ..."), a report of the cuts, and at the end
"system: N passed, N failed". Exit status 0 when nothing failed.
"""

import argparse
import os
import random
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "system"))
import guest  # noqa: E402

BOOT = 60  # seconds for a boot to reach its session, and for a session's step
PAD = 1500  # bytes of the value committed in the loop: the store spans several blocks


class Results:
    def __init__(self):
        self.lock = threading.Lock()
        self.passed = 0
        self.failed = 0

    def add(self, ok, name, detail=""):
        with self.lock:
            if ok:
                self.passed += 1
                print(f"ok - {name}", flush=True)
            else:
                self.failed += 1
                print(f"not ok - {name}{': ' + detail if detail else ''}", flush=True)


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


def console_tests(results):
    """The console reader and overlay archive, on a pipe (console_test.py), one result each."""
    proc = subprocess.run([sys.executable, os.path.join(HERE, "console_test.py"), "-v"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    seen = 0
    for m in re.finditer(r"^(test_\w+) \(.*?\) \.\.\. (ok|FAIL|ERROR)$", proc.stdout, re.M):
        seen += 1
        results.add(m.group(2) == "ok", f"console: {m.group(1)[5:].replace('_', ' ')}")
    results.add(proc.returncode == 0 and seen > 0, "console: console_test.py passes", proc.stdout[-2000:])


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


def make_disk(work):
    disk = os.path.join(work, "data.img")
    empty = os.path.join(work, "data")
    os.mkdir(empty)
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext4", "-L", "gwdata", "-d", empty, disk, "16M"], check=True,
                   stdout=subprocess.DEVNULL)
    return disk


# Guest shell fragments; PAD stands for the value's length. value N: "N-N-N-..." cut to PAD.
VALUE = 'value() { s=""; while [ ${#s} -lt PAD ]; do s="$s$1-"; done; printf %s "$s" | head -c PAD; }\n'

READ = VALUE + r'''
echo "state persist=$(nvram get persist)"
v=$(nvram get seq); n=${v%%-*}
[ -n "$n" ] && [ "$v" = "$(value "$n")" ] && echo "state whole $n" || echo "state damaged"
echo "state files before: $(ls /data | tr '\n' ' ')"
'''

COMMIT_LOOP = r'''
n=${n:-0}
first=$((n + 1))
while :; do
    n=$((n + 1))
    nvram set "seq=$(value $n)"
    echo "committed $n"
    [ $n = $first ] && echo "state files after: $(ls /data | tr '\n' ' ')"
done
'''


def shell(text):
    return text.replace("PAD", str(PAD))


def power_cut_chain(results, vmlinux, image, work, cuts, rng):
    disk = make_disk(work)
    report = []

    def boot(body, nonce):
        return guest.Guest(files=session_files(body, nonce), disk=disk, vmlinux=vmlinux, image_path=image)

    # The first boot commits, then powers off the regular way.
    nonce = secrets.token_hex(8)
    body = shell(VALUE + 'nvram set persist=boot-0 set "seq=$(value 0)"\nnvram get persist')
    with boot(body, nonce) as g:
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
    for cut in range(1, cuts + 2):
        final = cut == cuts + 1
        nonce = secrets.token_hex(8)
        # Each boot counts on from what it found, so the numbers keep rising across boots.
        body = shell(READ + ("" if final else COMMIT_LOOP))
        with boot(body, nonce) as g:
            try:
                g.start()
                g.expect(rf"^@@begin {nonce}\n", BOOT)
                state = g.expect(r"^state persist=(\S*)\n", BOOT).group(1).decode()
                whole = g.expect(r"^state (whole (\d+)|damaged)\n", BOOT)
                before = g.expect(r"^state files before: (.*)\n", BOOT).group(1).decode().split()
                found = int(whole.group(2)) if whole.group(2) else None
                what = "old" if found == last else "new" if found == last + 1 else "neither"
                name = "the first boot's value" if cut == 1 else f"cut {cut - 1}"
                results.add(state == "boot-0", f"disk: after {name}, the value committed in the first boot is read",
                            f"persist={state!r}")
                results.add(found is not None and what != "neither",
                            f"disk: after {name}, the store is whole with the last reported commit or the next",
                            f"found {found}, last reported {last}")
                if final:
                    g.expect(rf"^@@end {nonce} \d+\n", BOOT)
                    g.wait_end(BOOT)
                    report.append(f"  last boot: found commit {found} ({what}); files: {' '.join(before)}")
                    break
                after = g.expect(r"^state files after: (.*)\n", BOOT).group(1).decode().split()
                results.add(not any(".new-" in f for f in after),
                            f"disk: boot {cut}'s first commit leaves no temporary", " ".join(after))
                # The plug is pulled at a random moment of the loop of commits.
                g.expect(r"^committed \d+\n", BOOT, "the loop's first commit")
                delay = rng.uniform(0.2, 2.5)
                time.sleep(delay)
                g.kill()
                g.drain()
                seen = [int(x) for x in re.findall(rb"^committed (\d+)$", bytes(g.console), re.M)]
                last = max(seen)
                report.append(f"  boot {cut}: found commit {found} ({what}), files before its commit: "
                              f"{' '.join(before)}; plug pulled {delay:.2f} s into its loop, "
                              f"after commit {last}")
            except guest.GuestError as e:
                results.add(False, f"disk: boot {cut}", f"{e}\n{g.tail(20)}")
                return
    print("power cuts:\n" + "\n".join(report), flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cuts", type=int, default=5)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    print(f"system: power-cut seed {seed} (--seed {seed} repeats the moments)", flush=True)
    results = Results()
    work = tempfile.mkdtemp(prefix="gw-system-test.")
    try:
        with guest.signals_end_guest():
            console_tests(results)
            try:
                vmlinux = guest.kernel()
                modules, token = build_module(work, os.path.dirname(vmlinux))
                image = guest.image(os.path.join(work, "gateway.cpio.gz"), modules)
                probe = build_probe(work)
                ipcprobe = build_ipcprobe(work)
                runner = build_kmod_cases(work)
                chains = [
                    threading.Thread(target=kmod_chain, args=(results, vmlinux, image, runner)),
                    threading.Thread(target=checks_chain, args=(results, vmlinux, image, probe, ipcprobe, token)),
                    threading.Thread(target=power_cut_chain,
                                     args=(results, vmlinux, image, work, args.cuts, random.Random(seed))),
                ]
                for t in chains:
                    t.daemon = True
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
