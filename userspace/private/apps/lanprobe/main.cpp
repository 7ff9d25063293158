// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// lanprobe's entry point.
#include "lanprobe.h"

int main(int argc, char **argv) { return lanprobe_main(argc, argv); }
