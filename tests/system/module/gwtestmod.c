// SPDX-License-Identifier: GPL-2.0-only
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// A module of the system test's own: it proves that a module built against the cached kernel
// build tree loads in the image, takes the arguments of its NAME.args file and unloads.
#include <linux/init.h>
#include <linux/module.h>

static int token;
module_param(token, int, 0444);
MODULE_PARM_DESC(token, "a number the test gives and reads back");

static int __init gwtestmod_init(void) { return 0; }
static void __exit gwtestmod_exit(void) {}

module_init(gwtestmod_init);
module_exit(gwtestmod_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("system test module");
