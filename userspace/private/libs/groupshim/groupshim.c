// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
/* Intentionally empty: libgroupshim.so exists to be loaded, not called. */
