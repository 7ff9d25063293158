/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The data model: parameter name -> value texts in shared memory, created by the supervisor. */
#ifndef ZAV_MDM_H
#define ZAV_MDM_H

#include "zav_eid.h"

ZAV_EXTERN_C_BEGIN

/* Attaches the data model. With *shmId 0 or -1 the identifier is asked of EID_SUPERVISOR through
 * msgHandle and written back to *shmId; any other value is attached as it is. A segment that is
 * not a data model (wrong size, magic, version or layout, or no segment at all) is refused with
 * ZAVRET_INVALID_ARGUMENTS and nothing stays attached; when the request to the supervisor fails,
 * its failure code is returned. *shmId changes only on success. One data model per process:
 * ZAVRET_IN_USE while one is attached. */
ZavRet zavMdm_init(ZavEntityId eid, void *msgHandle, int32_t *shmId);
void zavMdm_cleanup(void);

/* For the supervisor: creates a fresh data model segment (mode 0600) filled with the default
 * parameters and attaches it; *shmId receives its identifier. The segment is marked for removal
 * from the start, so it goes when the last process detaches, even when the supervisor is
 * killed. zavMdm_destroy detaches it. */
ZavRet zavMdm_create(int32_t *shmId);
/* The same for the supervisor of a run folder, whose data model outlives it while others have it
 * attached. keyFile (in the run folder) names the data model and its lock: when the one it names
 * still exists it is taken over with its values, with a fresh lock if its lock went with the
 * supervisor that ended; otherwise a lock left behind by a killed one is removed and a fresh data
 * model made. keyFile then names this one. Its zavMdm_destroy removes the lock, attached others or
 * not (their reads and writes give ZAVRET_DISCONNECTED until the next supervisor takes over). */
ZavRet zavMdm_createFor(const char *keyFile, int32_t *shmId);
void zavMdm_destroy(void);

/* On the attached data model. Values are NUL-terminated texts of at most ZAV_MDM_VALUE_MAX - 1
 * characters, names of at most ZAV_MDM_NAME_MAX - 1. The table of names is fixed when the data
 * model is created: a name not in it gives ZAVRET_NOT_FOUND, and zavMdm_set adds nothing. A value
 * that does not fit (the caller's buffer, or the table's slot) gives ZAVRET_RESOURCE_EXCEEDED and
 * changes nothing; no value is ever cut. Without an attached data model: ZAVRET_DISCONNECTED. */
enum { ZAV_MDM_NAME_MAX = 64, ZAV_MDM_VALUE_MAX = 128 };
ZavRet zavMdm_get(const char *name, char *value, uint32_t size);
ZavRet zavMdm_set(const char *name, const char *value);
/* Calls fn for each parameter whose name begins with prefix (all when prefix is null or empty),
 * in table order, with a consistent copy of the pair; fn may use the data model itself.
 * ZAVRET_NOT_FOUND when no name begins with prefix. */
ZavRet zavMdm_list(const char *prefix, void (*fn)(const char *name, const char *value, void *ctx), void *ctx);

ZAV_EXTERN_C_END

#endif
