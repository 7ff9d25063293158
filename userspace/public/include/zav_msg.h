/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
/* The bus message: a 28-byte header directly followed by dataLength bytes of data, all in the
 * host's byte order (big-endian on the gateway). */
#ifndef ZAV_MSG_H
#define ZAV_MSG_H

#include <stddef.h>
#include <stdint.h>

#include "zav.h"
#include "zav_eid.h"

typedef enum ZAV_ENUM_TYPE(uint32_t) {
    ZAV_MSG_GET_MDM_SHMID = 0x10000281,       /* request to EID_SUPERVISOR; reply: the data model's shm id */
    ZAV_MSG_WLAN_READ_ASSOC_DEV = 0x10000298,
    ZAV_MSG_WLAN_READ_WPS_NVRAM = 0x10000299,
    ZAV_MSG_WLAN_CHANGED = 0x10000300
} ZavMsgType;

ZAV_STATIC_ASSERT(sizeof(ZavMsgType) == 4, "ZavMsgType is 32 bits wide");

/* Flag bits are allocated from the most significant bit of the 16-bit value, so event is
 * 0x8000 of all and request 0x4000. A compiler allocates bit-fields from the low end on a
 * little-endian machine, so the declaration is mirrored there. */
typedef struct {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    uint16_t event : 1;
    uint16_t request : 1;
    uint16_t response : 1;
    uint16_t requeue : 1;
    uint16_t bounceIfNotRunning : 1;
    uint16_t unused : 11;
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t unused : 11;
    uint16_t bounceIfNotRunning : 1;
    uint16_t requeue : 1;
    uint16_t response : 1;
    uint16_t request : 1;
    uint16_t event : 1;
#else
#error "unknown byte order"
#endif
} ZavMsgFlagBits;

enum {
    ZAV_MSG_FLAG_EVENT = 0x8000,
    ZAV_MSG_FLAG_REQUEST = 0x4000,
    ZAV_MSG_FLAG_RESPONSE = 0x2000,
    ZAV_MSG_FLAG_REQUEUE = 0x1000,
    ZAV_MSG_FLAG_BOUNCE_IF_NOT_RUNNING = 0x0800
};

typedef struct zav_msg_header {
    ZavMsgType type;
    ZavEntityId src;
    ZavEntityId dst;
    union {
        uint16_t all;
        ZavMsgFlagBits bits;
    } flags;
    uint16_t sequenceNumber;
    /* Chaining inside the framework; the programs never use it. The slot stays 4 bytes wide
     * where a pointer is 8, so the header is the same 28 bytes on every machine. */
#if UINTPTR_MAX == 0xffffffffu
    struct zav_msg_header *next;
#else
    uint32_t next;
#endif
    uint32_t wordData;
    uint32_t dataLength;   /* data bytes behind the header; the header is not counted */
} ZavMsgHeader;

ZAV_STATIC_ASSERT(sizeof(ZavMsgHeader) == 28, "the bus header is 28 bytes");
ZAV_STATIC_ASSERT(offsetof(ZavMsgHeader, flags) == 12, "flags at 12");
ZAV_STATIC_ASSERT(offsetof(ZavMsgHeader, sequenceNumber) == 14, "sequenceNumber at 14");
ZAV_STATIC_ASSERT(offsetof(ZavMsgHeader, next) == 16, "next at 16");
ZAV_STATIC_ASSERT(offsetof(ZavMsgHeader, wordData) == 20, "wordData at 20");
ZAV_STATIC_ASSERT(offsetof(ZavMsgHeader, dataLength) == 24, "dataLength at 24");

/* The most data bytes one message may carry; the bus refuses a longer message. */
enum { ZAV_MSG_DATA_MAX = 65536 };

ZAV_EXTERN_C_BEGIN

/* Joins the bus as eid; on success *msgHandle is filled. */
ZavRet zavMsg_init(ZavEntityId eid, void **msgHandle);
ZavEntityId zavMsg_getHandleEid(const void *msgHandle);
/* Sends the header and the dataLength bytes behind it to msg->dst; the buffer stays the caller's. */
ZavRet zavMsg_send(void *msgHandle, const ZavMsgHeader *msg);
/* Sends a request and waits for the reply from msg->dst; returns the reply's wordData, or a
 * failure code when the destination is absent or no reply comes in time. */
ZavRet zavMsg_sendAndGetReply(void *msgHandle, const ZavMsgHeader *msg);
/* The same wait, with the outcome and the value kept apart: on success *replyWord holds the
 * reply's wordData (for tools, which must tell a failure from a value). */
ZavRet zavMsg_request(void *msgHandle, const ZavMsgHeader *msg, uint32_t *replyWord);
/* Waits for the next message; on success *msg is a new allocation (header, then data) that the
 * caller frees with zavMem_free. When the connection to the bus is lost it tries to join again
 * for about a second before it fails (ZAVRET_DISCONNECTED when no bus daemon answers). */
ZavRet zavMsg_receive(void *msgHandle, ZavMsgHeader **msg);
/* Leaves the bus and clears *msgHandle. */
void zavMsg_cleanup(void **msgHandle);

ZAV_EXTERN_C_END

#endif
