#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""system/reproduce's comparison on made-up builds: two archives or result folders that are the
same give no difference, and a planted one (a build date in a program, a file's time, a member
one build lacks, a gzip header's time) is named by the first file where it shows.

  tests/system/reproduce_test.py [-v]
"""

import gzip
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "system"))
# Neither guest nor the script without the .py suffix, loaded as a module below, leaves a cache
# file beside it.
sys.dont_write_bytecode = True
import guest  # noqa: E402

REPRODUCE = os.path.join(ROOT, "system", "reproduce")
loader = importlib.machinery.SourceFileLoader("reproduce", REPRODUCE)
spec = importlib.util.spec_from_loader("reproduce", loader)
reproduce = importlib.util.module_from_spec(spec)
loader.exec_module(reproduce)

MEMBERS = [
    ("bin", 0o40755, None),
    ("bin/busybox", 0o100755, b"\x7fELF busybox"),
    ("usr/bin/lanprobe", 0o100755, b"\x7fELF lanprobe built 2027-01-02"),
    ("usr/lib/libnvram.so", 0o100644, b"\x7fELF libnvram"),
]


def archive(members, mtime=0, gzip_time=0):
    raw = bytearray(guest.newc(members))
    if mtime:
        # The mtime field of every header (the seventh of the thirteen 8-digit fields).
        pos = 0
        while pos < len(raw):
            raw[pos + 6 + 8 * 5:pos + 14 + 8 * 5] = b"%08x" % mtime
            namesize = int(raw[pos + 6 + 8 * 11:pos + 14 + 8 * 11], 16)
            filesize = int(raw[pos + 6 + 8 * 6:pos + 14 + 8 * 6], 16)
            pos += 110 + namesize
            pos += -pos % 4
            pos += filesize + (-filesize % 4)
            if raw[pos:pos + 6] != b"070701":
                break
    return gzip.compress(bytes(raw), mtime=gzip_time)


def replaced(name, data=None, mode=None):
    return [(n, mode if mode is not None and n == name else m, data if data is not None and n == name else d)
            for n, m, d in MEMBERS]


class CompareArchives(unittest.TestCase):
    def test_the_same_members_give_no_difference(self):
        self.assertIsNone(reproduce.compare_archives(archive(MEMBERS), archive(MEMBERS)))

    def test_a_planted_difference_is_named_by_its_member(self):
        cases = [
            ("a build date in a program", archive(replaced("usr/bin/lanprobe", b"\x7fELF lanprobe built 2027-01-03")),
             "usr/bin/lanprobe: contents (sha256 "),
            ("a file's mode", archive(replaced("usr/lib/libnvram.so", mode=0o100600)),
             "usr/lib/libnvram.so: mode 100644 vs 100600"),
            ("the files' time", archive(MEMBERS, mtime=1798663910), "bin: mtime 0 vs 1798663910"),
            ("a member one build lacks", archive(MEMBERS[:3]), "usr/lib/libnvram.so: only in the first"),
            ("a member the other lacks", archive(MEMBERS + [("usr/lib/extra.so", 0o100644, b"x")]),
             "usr/lib/extra.so: only in the second"),
            ("another order", archive([MEMBERS[0], MEMBERS[2], MEMBERS[1], MEMBERS[3]]),
             "bin/busybox: in another place of the archive"),
            ("the gzip header's time", archive(MEMBERS, gzip_time=1798663910),
             "the same archive, compressed to other bytes"),
        ]
        for what, other, expected in cases:
            with self.subTest(what):
                diff = reproduce.compare_archives(archive(MEMBERS), other)
                self.assertIsNotNone(diff)
                self.assertTrue(diff.startswith(expected), diff)


class CompareResults(unittest.TestCase):
    """Two result folders through the command line, as the builds leave them."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        for side in "ab":
            os.makedirs(os.path.join(self.tmp.name, side, "modules"))
            self.write(side, "vmlinux", b"\x7fELF Linux version 6.1 #1 Sat Jan 2 12:08:54 UTC 2027")
            self.write(side, "modules/ethsim.ko", b"\x7fELF ethsim")
            self.write(side, "gateway.cpio.gz", archive(MEMBERS))

    def write(self, side, name, data):
        with open(os.path.join(self.tmp.name, side, name), "wb") as f:
            f.write(data)

    def run_compare(self):
        return subprocess.run([REPRODUCE, "--compare", os.path.join(self.tmp.name, "a"),
                               os.path.join(self.tmp.name, "b")], stdout=subprocess.PIPE, text=True)

    def test_the_same_folders_pass(self):
        r = self.run_compare()
        self.assertEqual((r.returncode, r.stdout), (0, "reproduce: same bytes\n"))

    def test_the_first_file_that_differs_is_named(self):
        self.write("b", "vmlinux", b"\x7fELF Linux version 6.1 #1 Sat Jan 2 14:10:27 UTC 2027")
        self.write("b", "gateway.cpio.gz", archive(replaced("bin/busybox", b"\x7fELF busybox (2027-01-02)")))
        r = self.run_compare()
        self.assertEqual(r.returncode, 1)
        # Files in name order: the archive comes before vmlinux, and in it busybox is named.
        self.assertTrue(r.stdout.startswith("reproduce: differs: gateway.cpio.gz: bin/busybox: contents"), r.stdout)
        self.write("b", "gateway.cpio.gz", archive(MEMBERS))
        r = self.run_compare()
        self.assertEqual((r.returncode, r.stdout), (1, "reproduce: differs: vmlinux: contents from byte 37 (53 vs 53 bytes)\n"))


if __name__ == "__main__":
    unittest.main()
