// Messaging of the management framework: one connection to the bus daemon per handle.
//
// Every frame a peer sends is answered by the daemon with an acknowledgement that carries the
// outcome (delivered, no such destination, refused). Messages from other entities can arrive while
// a call waits for that acknowledgement or for a reply; a few of them are kept, in arrival order,
// for the next zavMsg_receive. Beyond that the call reads no further (but for its own answer, when
// that is next in line), so what else is sent to the entity waits in the connection, and once that
// is full the daemon refuses it to its senders, as for any receiver that does not read.
#include <cstdlib>
#include <cstring>
#include <new>
#include <poll.h>
#include <time.h>
#include <utility>

#include "bus_wire.h"
#include "zav_msg.h"
#include "zav_util.h"

namespace {

using zavbus::Wire;

// A message kept for zavMsg_receive; msg is the allocation handed to the caller.
struct Pending {
    Pending *link;
    ZavMsgHeader *msg;
};

// How much a waiting call keeps: it reads no more once either is reached.
constexpr uint32_t kKeptMax = 64;
constexpr size_t kKeptBytesMax = 256 * 1024;

struct Handle {
    UniqueFd fd;            // empty while the connection is lost
    uint32_t eid = 0;
    Pending *head = nullptr;
    Pending *tail = nullptr;
    uint32_t kept = 0;      // messages in the queue
    size_t keptBytes = 0;   // their frames' bytes
    alignas(8) unsigned char buf[zavbus::kFrameBuffer];
};

constexpr int kRejoinBudgetMs = 1000;
constexpr int kRejoinPauseMs = 100;

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

enum class Read { Frame, Timeout, Lost };

bool from_bus(const Wire &w) { return w.src == zavbus::kBusEid; }

bool is_reply_to(const Wire &w, const Wire &request) {
    return w.src == request.dst && w.type == request.type && (w.flags & ZAV_MSG_FLAG_RESPONSE) != 0;
}

// What a waiting call is after: the daemon's own frames (its acknowledgement) and, when it waits for
// one, the reply to its request. wait is false for zavMsg_receive, which takes every frame.
struct Want {
    bool wait;
    const Wire *request;
};

bool wanted(const Want &want, const Wire &w) { return from_bus(w) || (want.request && is_reply_to(w, *want.request)); }

bool keep_full(const Handle *h) { return h->kept >= kKeptMax || h->keptBytes >= kKeptBytesMax; }

// Waits up to timeout_ms (-1: for ever) for one frame from the daemon into h->buf. A frame that
// is not a whole header and its data cannot come from the daemon and is skipped. A waiting call
// whose queue of kept messages is full reads only a wanted frame; once the next frame in line is
// another, nothing behind it can be reached, and the call only watches for the end of the
// connection until its time is up.
Read read_frame(Handle *h, int timeout_ms, size_t &size, const Want &want) {
    const int64_t deadline = timeout_ms < 0 ? 0 : now_ms() + timeout_ms;
    bool stalled = false;
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const int64_t left = deadline - now_ms();
            if (left <= 0)
                return Read::Timeout;
            wait = int(left);
        }
        pollfd p{h->fd.get(), short(stalled ? 0 : POLLIN), 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (stalled && r > 0)) {
            // Lost means the connection is gone: a caller that waits again joins afresh instead
            // of polling a descriptor that keeps failing.
            h->fd.reset();
            return Read::Lost;
        }
        if (r == 0)
            continue;
        bool truncated = false;
        if (want.wait && keep_full(h)) {
            alignas(8) unsigned char head[zavbus::kHeaderSize];
            const ssize_t n = zavbus::recv_frame(h->fd.get(), head, sizeof head, truncated, MSG_DONTWAIT | MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (n <= 0) {
                h->fd.reset();
                return Read::Lost;
            }
            // A frame too short for a header is skipped by the read below.
            if (size_t(n) >= sizeof head && !wanted(want, zavbus::wire_of(head))) {
                stalled = true;
                continue;
            }
        }
        const ssize_t n = zavbus::recv_frame(h->fd.get(), h->buf, sizeof h->buf, truncated, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0) {
            h->fd.reset();
            return Read::Lost;
        }
        if (truncated || size_t(n) < zavbus::kHeaderSize ||
            size_t(n) != zavbus::kHeaderSize + zavbus::wire_of(h->buf).len)
            continue;
        size = size_t(n);
        return Read::Frame;
    }
}

// A copy of the frame in h->buf for the caller, with a NUL behind the data so that a text read
// from the data ends inside the allocation even when the sender did not terminate it.
ZavMsgHeader *copy_frame(const Handle *h, size_t size) {
    auto *p = static_cast<unsigned char *>(std::malloc(size + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, h->buf, size);
    p[size] = 0;
    return static_cast<ZavMsgHeader *>(static_cast<void *>(p));
}

// What a kept message counts against kKeptBytesMax: its frame and the NUL behind it.
size_t kept_size(const ZavMsgHeader *msg) { return zavbus::kHeaderSize + zavbus::wire_of(msg).len + 1; }

// Keeps the frame in h->buf for a later receive. A message that cannot be kept for want of
// memory is lost; there is nobody to tell.
void keep_frame(Handle *h, size_t size) {
    auto *node = static_cast<Pending *>(std::malloc(sizeof(Pending)));
    ZavMsgHeader *msg = node ? copy_frame(h, size) : nullptr;
    if (!msg) {
        std::free(node);
        return;
    }
    node->link = nullptr;
    node->msg = msg;
    ++h->kept;
    h->keptBytes += kept_size(msg);
    if (h->tail)
        h->tail->link = node;
    else
        h->head = node;
    h->tail = node;
}

// Takes the first kept message for which match holds out of the queue.
template <typename Match>
ZavMsgHeader *take_kept(Handle *h, Match match) {
    Pending *prev = nullptr;
    for (Pending *p = h->head; p; prev = p, p = p->link) {
        if (!match(zavbus::wire_of(p->msg)))
            continue;
        (prev ? prev->link : h->head) = p->link;
        if (h->tail == p)
            h->tail = prev;
        ZavMsgHeader *msg = p->msg;
        std::free(p);
        --h->kept;
        h->keptBytes -= kept_size(msg);
        return msg;
    }
    return nullptr;
}

// Waits up to timeout_ms for the daemon's acknowledgement of the frame just sent, keeping other
// messages. A daemon that does not answer in time loses the connection, so that a late
// acknowledgement is never taken for that of a later frame.
ZavRet wait_ack(Handle *h, int timeout_ms = zavbus::kReplyTimeoutMs) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        size_t size = 0;
        const int64_t left = deadline - now_ms();
        switch (read_frame(h, left > 0 ? int(left) : 0, size, Want{true, nullptr})) {
        case Read::Timeout:
            h->fd.reset();
            return ZAVRET_TIMED_OUT;
        case Read::Lost:
            return ZAVRET_DISCONNECTED;
        case Read::Frame:
            break;
        }
        const Wire w = zavbus::wire_of(h->buf);
        if (from_bus(w)) {
            if (w.type == zavbus::kAck)
                return static_cast<ZavRet>(w.word);
            continue;  // nothing else from the daemon is for an entity
        }
        keep_frame(h, size);
    }
}

// Opens a fresh connection and joins it under h->eid, waiting up to ack_ms for the connection
// and as long again for the answer.
ZavRet join(Handle *h, int ack_ms = zavbus::kReplyTimeoutMs) {
    h->fd.reset();
    UniqueFd fd;
    ZavRet ret = zavbus::bus_connect(fd, ack_ms);
    if (ret != ZAVRET_SUCCESS)
        return ret;
    // A daemon that has no room answers at once and closes, maybe before the join is sent: its
    // answer is read either way.
    zavbus::send_control(fd.get(), zavbus::kJoin, h->eid, zavbus::kBusEid, 0);
    h->fd = std::move(fd);
    ret = wait_ack(h, ack_ms);
    if (ret != ZAVRET_SUCCESS)
        h->fd.reset();
    return ret;
}

// Joins again after the connection was lost, trying for about a second. Each attempt waits for
// its answer no longer than what is left of the second, so a daemon that takes the connection and
// never answers does not stretch the attempts to a whole acknowledgement wait.
ZavRet rejoin(Handle *h) {
    const int64_t deadline = now_ms() + kRejoinBudgetMs;
    for (;;) {
        const int64_t left = deadline - now_ms();
        const ZavRet ret = join(h, int(left > kRejoinPauseMs ? left : kRejoinPauseMs));
        if (ret == ZAVRET_SUCCESS || now_ms() + kRejoinPauseMs > deadline)
            return ret;
        pause_ms(kRejoinPauseMs);
    }
}

Handle *handle_of(void *msgHandle) { return static_cast<Handle *>(msgHandle); }

ZavRet send_message(Handle *h, const ZavMsgHeader *msg) {
    if (!h || !msg)
        return ZAVRET_INVALID_ARGUMENTS;
    const Wire w = zavbus::wire_of(msg);
    if (w.len > zavbus::kDataMax)
        return ZAVRET_RESOURCE_EXCEEDED;
    // A lost connection gets one immediate attempt to join again; receive is where waiting is done.
    if (!h->fd) {
        const ZavRet ret = join(h);
        if (ret != ZAVRET_SUCCESS)
            return ret;
    }
    if (zavbus::send_frame(h->fd.get(), msg, zavbus::kHeaderSize + w.len) < 0) {
        if (errno == EMSGSIZE || errno == ENOBUFS)
            return ZAVRET_RESOURCE_EXCEEDED;
        // EAGAIN: the daemon has read nothing for the whole send timeout; the frame was not sent
        // and the connection stays as it was.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return ZAVRET_TIMED_OUT;
        h->fd.reset();
        return ZAVRET_DISCONNECTED;
    }
    return wait_ack(h);
}

}  // namespace

extern "C" {

ZavRet zavMsg_init(ZavEntityId eid, void **msgHandle) {
    if (!msgHandle)
        return ZAVRET_INVALID_ARGUMENTS;
    *msgHandle = nullptr;
    const uint32_t id = static_cast<uint32_t>(eid);
    if (id == zavbus::kBusEid || id > EID_LAST)
        return ZAVRET_INVALID_ARGUMENTS;
    void *mem = std::malloc(sizeof(Handle));
    if (!mem)
        return ZAVRET_RESOURCE_EXCEEDED;
    Handle *h = new (mem) Handle;
    h->eid = id;
    const ZavRet ret = join(h);
    if (ret != ZAVRET_SUCCESS) {
        void *p = h;
        zavMsg_cleanup(&p);
        return ret;
    }
    *msgHandle = h;
    return ZAVRET_SUCCESS;
}

ZavEntityId zavMsg_getHandleEid(const void *msgHandle) {
    if (!msgHandle)
        return EID_INVALID;
    return static_cast<ZavEntityId>(static_cast<const Handle *>(msgHandle)->eid);
}

ZavRet zavMsg_send(void *msgHandle, const ZavMsgHeader *msg) { return send_message(handle_of(msgHandle), msg); }

ZavRet zavMsg_request(void *msgHandle, const ZavMsgHeader *msg, uint32_t *replyWord) {
    Handle *h = handle_of(msgHandle);
    if (!replyWord)
        return ZAVRET_INVALID_ARGUMENTS;
    ZavRet ret = send_message(h, msg);
    if (ret != ZAVRET_SUCCESS)
        return ret;
    const Wire req = zavbus::wire_of(msg);
    auto is_reply = [&req](const Wire &w) { return is_reply_to(w, req); };
    ZavMsgHeader *reply = take_kept(h, is_reply);
    const int64_t deadline = now_ms() + zavbus::kReplyTimeoutMs;
    while (!reply) {
        size_t size = 0;
        const int64_t left = deadline - now_ms();
        const Read r = read_frame(h, left > 0 ? int(left) : 0, size, Want{true, &req});
        if (r == Read::Timeout)
            return ZAVRET_TIMED_OUT;
        if (r == Read::Lost)
            return ZAVRET_DISCONNECTED;
        const Wire w = zavbus::wire_of(h->buf);
        if (from_bus(w))
            continue;
        if (is_reply(w)) {
            *replyWord = w.word;
            return ZAVRET_SUCCESS;
        }
        keep_frame(h, size);
    }
    *replyWord = zavbus::wire_of(reply).word;
    zavMem_free(reply);
    return ZAVRET_SUCCESS;
}

ZavRet zavMsg_sendAndGetReply(void *msgHandle, const ZavMsgHeader *msg) {
    uint32_t word = 0;
    const ZavRet ret = zavMsg_request(msgHandle, msg, &word);
    // The reply's value travels in the result itself; the caller tells the two apart, if at all.
    return ret == ZAVRET_SUCCESS ? static_cast<ZavRet>(word) : ret;
}

ZavRet zavMsg_receive(void *msgHandle, ZavMsgHeader **msg) {
    Handle *h = handle_of(msgHandle);
    if (!h || !msg)
        return ZAVRET_INVALID_ARGUMENTS;
    *msg = take_kept(h, [](const Wire &) { return true; });
    if (*msg)
        return ZAVRET_SUCCESS;
    for (;;) {
        if (!h->fd) {
            // About a second of attempts before giving up, so a caller that retries at once
            // does not spin while there is no daemon.
            const ZavRet ret = rejoin(h);
            if (ret != ZAVRET_SUCCESS)
                return ret;
            if ((*msg = take_kept(h, [](const Wire &) { return true; })))
                return ZAVRET_SUCCESS;
        }
        size_t size = 0;
        if (read_frame(h, -1, size, Want{false, nullptr}) != Read::Frame)
            continue;
        if (from_bus(zavbus::wire_of(h->buf)))
            continue;
        *msg = copy_frame(h, size);
        return *msg ? ZAVRET_SUCCESS : ZAVRET_RESOURCE_EXCEEDED;
    }
}

void zavMsg_cleanup(void **msgHandle) {
    if (!msgHandle || !*msgHandle)
        return;
    Handle *h = handle_of(*msgHandle);
    while (ZavMsgHeader *m = take_kept(h, [](const Wire &) { return true; }))
        zavMem_free(m);
    h->~Handle();
    std::free(h);
    *msgHandle = nullptr;
}

}  // extern "C"
