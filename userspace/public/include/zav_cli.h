/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The framework's command interpreter. */
#ifndef ZAV_CLI_H
#define ZAV_CLI_H

#include "zav.h"

ZAV_EXTERN_C_BEGIN

/* Splits the line at blanks and runs the command, printing on standard output: help,
 * show [prefix], get NAME, set NAME VALUE (needs 0x80 in currPerm). The result is the
 * command's: ZAVRET_INVALID_ARGUMENTS for an unknown command or wrong words, ZAVRET_NO_PERMISSION
 * for a change without the permission, or the data model's result. */
ZavRet cli_processCliCmd(const char *cmdLine);

/* Defined by the framework: the caller's message handle, and the permission bits under which
 * commands run (0x80 allows changes). */
extern void *msgHandle;
extern uint8_t currPerm;

ZAV_EXTERN_C_END

#endif
