/* The data model: parameter name -> value texts in shared memory, created by the supervisor. */
#ifndef ZAV_MDM_H
#define ZAV_MDM_H

#include "zav_eid.h"

ZAV_EXTERN_C_BEGIN

/* Attaches the data model. With *shmId 0 or -1 the identifier is asked of EID_SUPERVISOR through
 * msgHandle and written back to *shmId; any other value is attached as it is. A segment that is
 * not a data model is refused and nothing stays attached. */
ZavRet zavMdm_init(ZavEntityId eid, void *msgHandle, int32_t *shmId);
void zavMdm_cleanup(void);

/* For the supervisor: creates a fresh data model segment and attaches it; *shmId receives its
 * identifier. zavMdm_destroy detaches it and removes the segment. */
ZavRet zavMdm_create(int32_t *shmId);
void zavMdm_destroy(void);

/* On the attached data model. Values are NUL-terminated texts of at most ZAV_MDM_VALUE_MAX - 1
 * characters, names of at most ZAV_MDM_NAME_MAX - 1. */
enum { ZAV_MDM_NAME_MAX = 64, ZAV_MDM_VALUE_MAX = 128 };
ZavRet zavMdm_get(const char *name, char *value, uint32_t size);
ZavRet zavMdm_set(const char *name, const char *value);
/* Calls fn for each parameter whose name begins with prefix (all when prefix is null or empty),
 * in table order, with a consistent copy of the pair. */
ZavRet zavMdm_list(const char *prefix, void (*fn)(const char *name, const char *value, void *ctx), void *ctx);

ZAV_EXTERN_C_END

#endif
