// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// bench_nop: does nothing. Timed beside the programs, it is the cost of starting a dynamically
// linked process of this build (and, for the target, of starting the emulator), which the run
// time of a one-shot program includes.
int main() { return 0; }
