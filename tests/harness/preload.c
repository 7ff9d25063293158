// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Preloaded into the probe: proves a library reached the program's loader. */
const char *probe_preloaded(void) { return "preloaded"; }
