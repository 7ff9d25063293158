/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* libnvram.so: the gateway's NVRAM variables, named texts kept across restarts.
 *
 * Changes live in the calling process's working copy, loaded from the backing store on the
 * first call (and again at a later call when another process has committed since, with this
 * process's own changes kept on top), until nvram_commit makes them lasting. Several processes may change and commit at
 * once: a commit applies the variables this process set or unset since its load or its last
 * commit to the store as it then is, so what others committed meanwhile stays. The functions
 * that return int give 0 for success and -1 for failure, with errno telling why: EINVAL for a
 * refused name or value, ENOSPC when the store would outgrow its 32 KiB (or the names changed
 * since the last commit would, together, no longer fit in as much), ERANGE when a buffer is too
 * small, or the error of the file operation that failed in nvram_commit. */
#ifndef NVRAM_H
#define NVRAM_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of name, or null when it is not set. The text belongs to the library and stays
 * valid until the next call of the library: every call first takes in what other processes
 * committed since, keeping this process's own uncommitted changes. */
char *nvram_get(const char *name);

/* Sets name to value in the working copy. A null value, an empty name and a name holding '='
 * are refused, as is a change that would not fit the store; a refused call changes nothing. */
int nvram_set(const char *name, const char *value);

/* Removes name from the working copy; a name that is not set is no failure, and no change. */
int nvram_unset(const char *name);

/* Writes this process's changes into the backing store, over what other processes committed,
 * so that an interruption at any moment leaves either the old or the new store; the working copy
 * is then the new store. Nothing is written when nothing changed since the load or the last
 * commit. A failed commit keeps the changes for the next one. */
int nvram_commit(void);

/* Fills buf with every variable as a "name=value" text with its NUL, one after another, and
 * an empty text (one more NUL) after the last. Fails and writes nothing when that does not fit
 * in count bytes. */
int nvram_getall(char *buf, int count);

#ifdef __cplusplus
}
#endif

#endif
