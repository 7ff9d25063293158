// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// lanprobe's entry point.
#include "lanprobe.h"
#include "whole_lines.h"

int main(int argc, char **argv) {
    whole_error_lines();
    return lanprobe_main(argc, argv);
}
