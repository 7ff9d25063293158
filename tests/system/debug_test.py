#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
"""The debugger on the target, driven by gdb-multiarch in batch mode (scripts/debug):

- MIPS: lanprobe under qemu-mips -g, stopped in main with its arguments printed, then in the
  register read it makes for `lanprobe eth1 reg 1 port 2`: a backtrace through our functions with
  their source files and lines, and the PHY address and register it was called with.
- system: the kernel under the emulator's gdb stub, a breakpoint in the switch driver's ioctl
  handler (ethsim.ko, its symbols at the addresses of its sections) hit by the same command run
  on the guest's console, with the request and the interface printed; the command then ends.

  tests/system/debug_test.py [-v]
"""

import os
import re
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DEBUG = os.path.join(ROOT, "scripts", "debug")


def run_debug(args, gdb_script, timeout):
    with tempfile.NamedTemporaryFile("w", suffix=".gdb") as f:
        f.write(gdb_script)
        f.flush()
        return subprocess.run([DEBUG, "-x", f.name] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, text=True, timeout=timeout)


class MipsProgram(unittest.TestCase):
    def test_lanprobe_stops_in_main_and_shows_its_calls(self):
        r = run_debug(["lanprobe", "eth1", "reg", "1", "port", "2"],
                      "break main\ncontinue\nprint argc\nprint argv[1]\n"
                      "break mii_reg_read\ncontinue\nbacktrace\nprint phy\nprint reg\ncontinue\n", 900)
        out = r.stdout
        self.assertEqual(r.returncode, 0, out[-3000:])
        self.assertRegex(out, r"Breakpoint 1, main \(argc=6, argv=0x[0-9a-f]+\) at \S*/apps/lanprobe/main\.cpp:\d+")
        self.assertIn("$1 = 6\n", out)
        self.assertRegex(out, r'\$2 = 0x[0-9a-f]+ "eth1"\n')
        # The backtrace: our functions, each with its source file and line, down to main.
        frames = re.findall(r"^#(\d+) +(?:0x[0-9a-f]+ in )?(?:\(anonymous namespace\)::)?(\w+) \(.*\) at (\S+):(\d+)$",
                            out, re.M)
        names = [(f[1], os.path.basename(f[2])) for f in frames]
        self.assertEqual(names[:1], [("mii_reg_read", "lanprobe.cpp")], out[-3000:])
        self.assertIn(("cmd_reg", "lanprobe.cpp"), names)
        self.assertIn(("lanprobe_main", "lanprobe.cpp"), names)
        self.assertEqual(names[-1], ("main", "main.cpp"))
        # eth1's port 2 is the PHY at 0x12; register 1 is the status register.
        self.assertIn("$3 = 18\n", out)
        self.assertIn("$4 = 1\n", out)
        self.assertRegex(out, r"mii register 1 is 0x[0-9a-f]{4}\n")
        self.assertIn("exited normally", out)


class SystemDriver(unittest.TestCase):
    def test_the_switch_drivers_ioctl_handler_is_hit_by_lanprobe(self):
        r = run_debug(["--target", "system", "-c", "lanprobe eth1 reg 1 port 2"],
                      "break ethsim_eth_ioctl\ncontinue\nbacktrace\nprint/x cmd\nprint dev->name\n", 900)
        out = r.stdout
        self.assertEqual(r.returncode, 0, out[-3000:])
        hit = re.search(r"Breakpoint 1, ethsim_eth_ioctl \(dev=0x[0-9a-f]+, ifr=0x[0-9a-f]+, cmd=\d+\)"
                        r"\s+at \S*ethsim_kmod\.c:\d+", out)
        self.assertIsNotNone(hit, out[-3000:])
        # The request came from the kernel's socket ioctl path, below the driver's handler.
        frames = re.findall(r"^#\d+ +(?:0x[0-9a-f]+ in )?(\w+) ", out, re.M)
        self.assertEqual(frames[:1], ["ethsim_eth_ioctl"], out[-3000:])
        self.assertTrue({"dev_ioctl", "sock_ioctl", "sock_do_ioctl", "dev_ifsioc"} & set(frames), frames)
        # SIOCGMIIPHY or SIOCGMIIREG, on eth1.
        self.assertRegex(out, r"\$1 = 0x894[78]\n")
        self.assertRegex(out, r'\$2 = "eth1(\\000)*"')
        # Then the command ran on to its end.
        self.assertIn("debug: the guest's 'lanprobe eth1 reg 1 port 2' ended with status 0:", out)
        self.assertRegex(out, r"mii register 1 is 0x[0-9a-f]{4}")


if __name__ == "__main__":
    unittest.main()
