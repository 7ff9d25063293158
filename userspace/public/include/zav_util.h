/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* Memory and text utilities of the management framework. */
#ifndef ZAV_UTIL_H
#define ZAV_UTIL_H

#include "zav.h"

ZAV_EXTERN_C_BEGIN

/* Frees what the framework allocated for the caller (a received message, say). */
void zavMem_free(void *buf);
void zavUtl_strcpy(char *dest, const char *src);
int32_t zavUtl_strncmp(const char *s1, const char *s2, int32_t n);
int32_t zavUtl_strlen(const char *s);

ZAV_EXTERN_C_END

#endif
