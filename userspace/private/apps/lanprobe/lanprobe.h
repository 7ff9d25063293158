/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// lanprobe's whole run for one command line, as main gives it: the dispatch of the arguments to
// a command's handler and the handler's requests to the driver. Its result is the exit status.
// A function of its own so that the fuzz target runs the program's dispatch with made-up driver
// answers.
int lanprobe_main(int argc, char **argv);
