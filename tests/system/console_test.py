#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The console reader and the overlay archive of system/guest.py, without an emulator: a pipe
plays the serial line. Run by the system test before its boots; also on its own."""

import os
import subprocess
import sys
import tempfile
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "system"))
# The modules of the tree are imported without leaving cache files beside them.
sys.dont_write_bytecode = True
import guest  # noqa: E402


class FakeLine:
    """A Guest whose emulator is a pipe this test writes to."""

    def __init__(self):
        self.r, self.w = os.pipe()
        self.g = guest.Guest()
        self.g.proc = types.SimpleNamespace(stdout=os.fdopen(self.r, "rb"), poll=lambda: 0, wait=lambda: 0,
                                            stdin=open(os.devnull, "wb"))
        os.set_blocking(self.r, False)

    def send(self, data):
        os.write(self.w, data)
        self.g._read(1.0)

    def close(self):
        os.close(self.w)
        self.g.close()


class Console(unittest.TestCase):
    def setUp(self):
        self.line = FakeLine()

    def tearDown(self):
        self.line.close()

    def test_cr_lf_becomes_lf_also_when_a_read_ends_between_them(self):
        for chunk in (b"one\r", b"\ntwo\r\n", b"three\r", b"\r\n", b"four\rfive\r\n"):
            self.line.send(chunk)
        self.assertEqual(bytes(self.line.g.console), b"one\ntwo\nthree\r\nfour\rfive\n")

    def test_expect_goes_on_from_the_last_match(self):
        self.line.send(b"mark 1\nmark 2\n")
        self.assertEqual(self.line.g.expect(r"^mark (\d)\n", 1).group(1), b"1")
        self.assertEqual(self.line.g.expect(r"^mark (\d)\n", 1).group(1), b"2")
        with self.assertRaisesRegex(guest.GuestError, "not on the console"):
            self.line.g.expect(r"^mark (\d)\n", 0.3, "a third mark")

    def test_stream_copies_only_what_lies_between_the_markers(self):
        self.line.send(b"boot noise\n@@begin 7\nout 1\nno newline@@end 7 3\nafter\n")
        with tempfile.TemporaryFile() as out:
            m = self.line.g.stream(r"^@@begin 7", r"@@end 7 (\d+)\n", 1, out)
            out.seek(0)
            self.assertEqual(out.read(), b"out 1\nno newline")
        self.assertEqual(m.group(1), b"3")

    def test_end_of_the_line_ends_the_wait(self):
        os.close(self.line.w)
        self.line.w = os.open(os.devnull, os.O_WRONLY)
        with self.assertRaisesRegex(guest.GuestError, "the emulator ended"):
            self.line.g.expect("never", 30)


class Overlay(unittest.TestCase):
    def test_cpio_holds_the_files_their_folders_and_modes(self):
        files = {"etc/session": (0o755, b"#!/bin/sh\necho hi\n"), "opt/test/a.bin": (0o644, bytes(range(7)))}
        with tempfile.TemporaryDirectory() as d:
            archive = os.path.join(d, "o.cpio.gz")
            with open(archive, "wb") as f:
                f.write(guest.overlay(files))
            listing = subprocess.run(f"zcat {archive} | cpio -it --quiet -v", shell=True, check=True,
                                     stdout=subprocess.PIPE, text=True).stdout.splitlines()
            names = [line.split()[-1] for line in listing]
            self.assertEqual(names, ["etc", "opt", "opt/test", "etc/session", "opt/test/a.bin"])
            self.assertTrue(listing[3].startswith("-rwxr-xr-x"))
            self.assertTrue(listing[0].startswith("drwxr-xr-x"))
            subprocess.run(f"zcat {archive} | (cd {d} && cpio -id --quiet)", shell=True, check=True)
            for path, (_, data) in files.items():
                with open(os.path.join(d, path), "rb") as f:
                    self.assertEqual(f.read(), data)


if __name__ == "__main__":
    unittest.main()
