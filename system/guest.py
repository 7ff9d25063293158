# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The gateway's image booted on a real big-endian MIPS kernel in full-system emulation
(qemu-system-mips, the Malta board), with the serial console as the only channel.

A Guest owns one emulator and one temporary folder. Whatever way its user ends (a return, an
exception, SIGINT, SIGTERM, SIGHUP), the emulator is killed and the folder removed; the emulator
also dies with this process if this process is killed outright (parent-death signal).
"""

import ctypes
import gzip
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

PR_SET_PDEATHSIG = 1

# Every guest not yet closed, so that an interruption in one thread can end those of others.
_live = set()
_live_lock = threading.Lock()


def close_all():
    with _live_lock:
        live = list(_live)
    for g in live:
        g.close()


class GuestError(Exception):
    """A boot that did not go as expected: the message says what, the console tail shows why."""


def _die_with_parent():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


STOP_SIGNALS = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT)


def run_tool(args, what):
    """Runs one of the system target's build scripts; returns what it prints (a path). The
    script runs in a process group of its own; when this process is stopped, the whole group
    gets SIGTERM, so that the script's own cleanup runs, and is waited for."""
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, _ = proc.communicate()
    except BaseException:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        proc.wait()
        raise
    if proc.returncode != 0:
        raise GuestError(f"{what} failed")
    return out.strip().splitlines()[-1]


def kernel(debug=False):
    args = [os.path.join(HERE, "kernel")] + (["--debug"] if debug else [])
    return os.path.join(run_tool(args, "the kernel build"), "vmlinux")


def image(out, modules=None):
    extra = ["--modules", modules] if modules else []
    return run_tool([os.path.join(HERE, "image"), "--out", out] + extra, "the image build")


def newc(entries):
    """A cpio archive (newc) of (path, mode, data) entries; data None for a folder."""
    out = bytearray()
    ino = 1

    def pad():
        out.extend(b"\0" * (-len(out) % 4))

    for path, mode, data in list(entries) + [("TRAILER!!!", 0, b"")]:
        body = b"" if data is None else data
        name = path.encode() + b"\0"
        fields = [ino, mode, 0, 0, 1, 0, len(body), 0, 0, 0, 0, len(name), 0]
        out.extend(b"070701" + b"".join(b"%08x" % f for f in fields))
        out.extend(name)
        pad()
        out.extend(body)
        pad()
        ino += 1
    return bytes(out)


def overlay(files):
    """A gzip cpio that the kernel unpacks over the image: {guest path: (mode, bytes)}."""
    entries = []
    folders = set()
    for path in sorted(files):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts)):
            folder = "/".join(parts[:i])
            if folder not in folders:
                folders.add(folder)
                entries.append((folder, 0o040755, None))
    for path in sorted(files):
        mode, data = files[path]
        entries.append((path.strip("/"), 0o100000 | mode, data))
    return gzip.compress(newc(entries), 6)


class Stopped(Exception):
    pass


def _raise_stop(signum, _frame):
    raise Stopped(signum)


class signals_end_guest:
    """Turns SIGTERM and SIGHUP (and SIGINT) into an exception, so cleanup runs on them too."""

    def __enter__(self):
        self.old = {s: signal.signal(s, _raise_stop) for s in STOP_SIGNALS}
        return self

    def __exit__(self, *exc):
        for s, h in self.old.items():
            signal.signal(s, h)
        return False


def swept_folder(prefix):
    """A new temporary folder that is removed once this process has gone, however it goes
    (SIGKILL included): a sweeper in a session of its own makes it, prints its name, and removes
    it when the pipe from this process reaches its end, which is when the last holder of its
    writing end (this process alone: the emulator and the build steps inherit no other
    descriptors) has closed it or died. Returns the folder and the pipe's writing end, whose
    closing removes the folder."""
    base = tempfile.gettempdir()
    script = ('d=$(mktemp -d "$1/$2XXXXXX") || exit 1; echo "$d"; exec >/dev/null 2>&1; '
              'cat >/dev/null; rm -rf "$d"')
    # A stop signal in the middle would leave a sweeper that was never told its work: it waits.
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        sweeper = subprocess.Popen(["sh", "-c", script, "sweeper", base, prefix], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, start_new_session=True)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    folder = sweeper.stdout.readline().decode().rstrip("\n")
    sweeper.stdout.close()
    if not folder:
        raise GuestError(f"cannot make a folder under {base}")
    return folder, sweeper


class Guest:
    def __init__(self, files=None, disk=None, memory=128, image_path=None, vmlinux=None, append=""):
        self.work, self._sweeper = swept_folder("gw-system.")
        self.proc = None
        self.console = bytearray()  # everything the console printed, CR LF turned into LF
        self._pos = 0  # how far expect() has consumed
        self._cr = b""
        self.files = files or {}
        self.disk = disk
        self.memory = memory
        self.image_path = image_path
        self.vmlinux = vmlinux
        self.append = append  # more of the kernel's command line
        self._closed = False
        with _live_lock:
            _live.add(self)

    # -- life cycle ---------------------------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        with _live_lock:
            if self._closed:
                return
            self._closed = True
            _live.discard(self)
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            for f in (self.proc.stdin, self.proc.stdout):
                try:
                    f.close()
                except OSError:
                    pass
        shutil.rmtree(self.work, ignore_errors=True)
        self._sweeper.stdin.close()
        self._sweeper.wait()

    def command_line(self, initrd):
        args = [
            "qemu-system-mips", "-M", "malta", "-m", str(self.memory), "-nodefaults",
            "-display", "none", "-no-reboot", "-serial", "stdio",
            "-kernel", self.vmlinux,
            "-initrd", initrd,
            "-append", " ".join(["console=ttyS0 quiet panic=-1"] + ([self.append] if self.append else [])),
            "-netdev", "user,id=n0,restrict=on",
            "-device", "e1000,netdev=n0,romfile=",
        ]
        if self.disk:
            args += ["-drive", f"file={self.disk},if=none,id=d0,format=raw,cache=writeback",
                     "-device", "virtio-blk-pci,drive=d0,romfile="]
        return args

    def start(self):
        if self.vmlinux is None:
            self.vmlinux = kernel()
        if self.image_path is None:
            self.image_path = image(os.path.join(self.work, "gateway.cpio.gz"))
        initrd = self.image_path
        if self.files:
            initrd = os.path.join(self.work, "boot.cpio.gz")
            with open(initrd, "wb") as out, open(self.image_path, "rb") as base:
                shutil.copyfileobj(base, out)
                out.write(overlay(self.files))
        # A stop signal that comes while the emulator is being started waits until self.proc
        # names it, so that close() can end it.
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            self.proc = subprocess.Popen(
                self.command_line(initrd), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=_die_with_parent)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
        os.set_blocking(self.proc.stdout.fileno(), False)
        return self

    # -- the console --------------------------------------------------------------------------
    def _read(self, timeout):
        """Reads what the console has within timeout seconds; False once the emulator ended."""
        fd = self.proc.stdout.fileno()
        ready, _, _ = select.select([fd], [], [], max(0.0, timeout))
        if not ready:
            return True
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            return True
        if not chunk:
            self.console.extend(self._cr)
            self._cr = b""
            return False
        # A CR at the end of a read may be the first half of a CR LF: it waits for the next.
        chunk = self._cr + chunk
        self._cr = b"\r" if chunk.endswith(b"\r") else b""
        if self._cr:
            chunk = chunk[:-1]
        self.console.extend(chunk.replace(b"\r\n", b"\n"))
        return True

    def expect(self, pattern, timeout, what=None, seen=None):
        """Waits (at most timeout seconds) for a console line matching the pattern, from where
        the last match ended; returns the match. seen, when given, is called with the match (or
        None) on each pass, before the match is returned or more is read."""
        regex = re.compile(pattern.encode() if isinstance(pattern, str) else pattern, re.M)
        deadline = time.monotonic() + timeout
        alive = True
        while True:
            m = regex.search(self.console, self._pos)
            if seen:
                seen(m)
            if m:
                self._pos = m.end()
                return m
            left = deadline - time.monotonic()
            if left <= 0 or not alive:
                why = "the emulator ended" if not alive else f"{timeout} s passed"
                raise GuestError(f"{what or pattern!r}: not on the console ({why})")
            alive = self._read(min(left, 1.0))

    def stream(self, begin, end, timeout, out=sys.stdout.buffer):
        """Copies the console lines between the begin line and the end line to out as they
        come; returns the end line's match. The begin and end patterns match whole lines."""
        self.expect(begin + r"\n", timeout, "the session's start")
        shown = self._pos

        def show(m):
            nonlocal shown
            upto = m.start() if m else self.console.rfind(b"\n", shown) + 1
            if upto > shown:
                out.write(bytes(self.console[shown:upto]))
                out.flush()
                shown = upto

        return self.expect(end, timeout, "the session's end", show)

    def session_text(self, nonce, boot_timeout, timeout, what):
        """Waits for the begin line of the session with this nonce (see session) and for its end
        line; returns the console text from the begin line up to the end line."""
        begin = self.expect(rf"^@@begin {nonce}\n", boot_timeout, f"{what}' start")
        end = self.expect(rf"^@@end {nonce} \d+\n", timeout, f"{what}' end")
        return bytes(self.console[begin.start():end.start()]).decode(errors="replace")

    def wait_end(self, timeout):
        """Waits for the emulator to end (the guest powered off); returns its exit status."""
        deadline = time.monotonic() + timeout
        while self._read(max(0.0, min(1.0, deadline - time.monotonic()))):
            if time.monotonic() >= deadline:
                raise GuestError(f"the guest did not power off within {timeout} s")
        return self.proc.wait()

    def drain(self):
        """Reads what the console still holds once the emulator has ended."""
        while self._read(0.1):
            pass

    def kill(self):
        """Pulls the plug: the emulator ends at once, without the guest's shut-down."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def tail(self, lines=30):
        return "\n".join(self.console.decode(errors="replace").splitlines()[-lines:])


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def session(body, nonce):
    """A console session script: the body between two marker lines, the second with its status."""
    return (f"#!/bin/sh\n. /etc/profile\necho '@@begin {nonce}'\n{body}\n"
            f"echo \"@@end {nonce} $?\"\n").encode()
