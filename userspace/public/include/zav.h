/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* Results of the management framework's operations. */
#ifndef ZAV_H
#define ZAV_H

#include <stdint.h>

#ifdef __cplusplus
#define ZAV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#define ZAV_EXTERN_C_BEGIN extern "C" {
#define ZAV_EXTERN_C_END }
#else
#define ZAV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#define ZAV_EXTERN_C_BEGIN
#define ZAV_EXTERN_C_END
#endif

/* The enumerations that carry 32-bit fields or values have that type fixed in C++, so every
 * 32-bit value is one of their values (a received type or a reply's value may be any); in C an
 * enumeration is already an integer of its size. */
#ifdef __cplusplus
#define ZAV_ENUM_TYPE(type) : type
#else
#define ZAV_ENUM_TYPE(type)
#endif

/* 0 is success, every other value a failure. Callers compare with ZAVRET_SUCCESS only and
 * print any other value as a decimal number. */
typedef enum ZAV_ENUM_TYPE(int32_t) {
    ZAVRET_SUCCESS = 0,
    ZAVRET_INTERNAL_ERROR = 9002,     /* the framework itself failed (a system call, say) */
    ZAVRET_INVALID_ARGUMENTS = 9003,  /* a null pointer, an id out of range, a bad message */
    ZAVRET_RESOURCE_EXCEEDED = 9004,  /* no memory, a message or a value too large */
    ZAVRET_TIMED_OUT = 9005,          /* no reply came in time */
    ZAVRET_DISCONNECTED = 9006,       /* no bus daemon, or the connection to it was lost */
    ZAVRET_NOT_FOUND = 9007,          /* the destination is not on the bus, no such parameter */
    ZAVRET_IN_USE = 9008,             /* the entity id is joined by a live process already */
    ZAVRET_NO_PERMISSION = 9009,      /* the caller may not do this */
    /* zavMsg_sendAndGetReply carries a reply's 32-bit value in a ZavRet (a data model's
     * shared-memory id, say): in C the enumeration must span every non-negative 32-bit value. */
    ZAVRET_VALUE_MAX = 0x7fffffff
} ZavRet;

ZAV_STATIC_ASSERT(sizeof(ZavRet) == 4, "ZavRet is a 32-bit enumeration");

#endif
