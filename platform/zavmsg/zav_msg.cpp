// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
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
#include <algorithm>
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

// When a wait ends, on the monotonic clock.
struct Deadline {
    int64_t at;
};

Deadline in_ms(int ms) { return {zavbus::now_ms() + ms}; }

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

bool keep_full(const Handle *h) { return h->kept >= kKeptMax || h->keptBytes >= kKeptBytesMax; }

// What a waiting call does with the frame next in line.
enum class Next {
    Take,   // read it
    Stall,  // leave it and all behind it in the connection
    Again,  // nothing there after all
    Lost,   // the connection has ended
};

// A waiting call reads every frame while it has room to keep messages. With its keep full it
// reads only its own answer: the daemon's frames (the acknowledgement) and, when request is
// given, the reply to it. A frame too short for a header is taken, to be skipped.
Next decide(const Handle *h, const Wire *request) {
    if (!keep_full(h))
        return Next::Take;
    alignas(8) unsigned char head[zavbus::kHeaderSize];
    bool truncated = false;
    const ssize_t n = zavbus::recv_frame(h->fd.get(), head, sizeof head, truncated, MSG_DONTWAIT | MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Next::Again;
    if (n <= 0)
        return Next::Lost;
    if (size_t(n) < sizeof head)
        return Next::Take;
    const Wire w = zavbus::wire_of(head);
    return from_bus(w) || (request && is_reply_to(w, *request)) ? Next::Take : Next::Stall;
}

// How take reads.
enum class How {
    Now,      // what is there already
    Bounded,  // waits for at most the connection's receive timeout; a signal ends the wait
    Forever,  // waits, past the receive timeout and signals, until a frame or the end comes
};

// Reads one frame into h->buf. A frame that is not a whole header and its data cannot come from
// the daemon and is skipped: Next::Again, as for a wait that ended without a frame.
Next take(Handle *h, size_t &size, How how) {
    bool truncated = false;
    const ssize_t n = zavbus::recv_frame(h->fd.get(), h->buf, sizeof h->buf, truncated,
                                         how == How::Now ? MSG_DONTWAIT : 0, how == How::Forever);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Next::Again;
    if (n <= 0)
        return Next::Lost;
    if (truncated || size_t(n) < zavbus::kHeaderSize || size_t(n) != zavbus::kHeaderSize + zavbus::wire_of(h->buf).len)
        return Next::Again;
    size = size_t(n);
    return Next::Take;
}

// Lost means the connection is gone: a caller that waits again joins afresh instead of polling
// a descriptor that keeps failing.
Read lose(Handle *h) {
    h->fd.reset();
    return Read::Lost;
}

// Waits until the deadline for the next frame a waiting call takes (see decide) into h->buf.
// Once a frame it does not take is next in line, nothing behind it can be reached, and the call
// only watches for the end of the connection until its time is up.
//
// The first read of a wait (first) blocks in the receive itself: the connection's receive timeout
// is the length of a wait, so it cannot outlast the deadline set just before. The answer
// nearly always comes then. Later reads, and a first read that found nothing, poll with what is
// left of the time.
Read read_frame(Handle *h, Deadline until, size_t &size, const Wire *request, bool first) {
    if (first && !keep_full(h)) {
        // take reads whatever is next in line, so it never stalls; Again (nothing came) goes on to
        // the wait below.
        const Next next = take(h, size, How::Bounded);
        if (next == Next::Take)
            return Read::Frame;
        if (next == Next::Lost)
            return lose(h);
    }
    bool stalled = false;
    for (;;) {
        const int wait = zavbus::ms_left(until.at);
        if (wait == 0)
            return Read::Timeout;
        pollfd p{h->fd.get(), short(stalled ? 0 : POLLIN), 0};
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (stalled && r > 0))
            return lose(h);
        if (r == 0)
            continue;
        Next next = decide(h, request);
        if (next == Next::Take)
            next = take(h, size, How::Now);
        switch (next) {
        case Next::Take:
            return Read::Frame;
        case Next::Stall:
            stalled = true;
            break;
        case Next::Again:
            break;
        case Next::Lost:
            return lose(h);
        }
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

// Waits until the deadline for the daemon's acknowledgement of the frame just sent, keeping other
// messages. A daemon that does not answer in time loses the connection, so that a late
// acknowledgement is never taken for that of a later frame.
ZavRet wait_ack(Handle *h, Deadline until) {
    for (bool first = true;; first = false) {
        size_t size = 0;
        switch (read_frame(h, until, size, nullptr, first)) {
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
    // The receive timeout bounds the first read of each wait (read_frame); set while the daemon
    // answers the join. A short join (a rejoin's) leaves a whole wait's for the calls after it.
    if (!zavbus::set_timeout(fd.get(), SO_RCVTIMEO, ack_ms))
        return ZAVRET_INTERNAL_ERROR;
    h->fd = std::move(fd);
    ret = wait_ack(h, in_ms(ack_ms));
    if (ret == ZAVRET_SUCCESS && ack_ms != zavbus::kReplyTimeoutMs &&
        !zavbus::set_timeout(h->fd.get(), SO_RCVTIMEO, zavbus::kReplyTimeoutMs))
        ret = ZAVRET_INTERNAL_ERROR;
    if (ret != ZAVRET_SUCCESS)
        h->fd.reset();
    return ret;
}

// Joins again after the connection was lost, trying for about a second. Each attempt waits for
// its answer no longer than what is left of the second, so a daemon that takes the connection and
// never answers does not stretch the attempts to a whole acknowledgement wait.
ZavRet rejoin(Handle *h) {
    const Deadline budget = in_ms(kRejoinBudgetMs);
    for (;;) {
        const ZavRet ret = join(h, std::max(zavbus::ms_left(budget.at), kRejoinPauseMs));
        if (ret == ZAVRET_SUCCESS || zavbus::ms_left(budget.at) < kRejoinPauseMs)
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
    return wait_ack(h, in_ms(zavbus::kReplyTimeoutMs));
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
    const Deadline until = in_ms(zavbus::kReplyTimeoutMs);
    for (bool first = true; !reply; first = false) {
        size_t size = 0;
        const Read r = read_frame(h, until, size, &req, first);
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
        // Nothing is kept while the caller waits here, so it blocks in the read itself.
        size_t size = 0;
        const Next next = take(h, size, How::Forever);
        if (next == Next::Lost)
            lose(h);
        if (next != Next::Take || from_bus(zavbus::wire_of(h->buf)))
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
