// The data model: a System V shared-memory segment holding a fixed table of parameter name ->
// value texts. The supervisor creates it; every other process attaches it by its identifier.
#include <cerrno>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "mdm_segment.h"
#include "zav_mdm.h"
#include "zav_msg.h"

namespace {

using zavmdm::Entry;
using zavmdm::Header;
using zavmdm::Segment;

// What this process has attached. One data model per process.
Segment *g_segment = nullptr;

ZavRet from_errno(int err) {
    return (err == EACCES || err == EPERM) ? ZAVRET_NO_PERMISSION : ZAVRET_INVALID_ARGUMENTS;
}

// Holds the segment's lock for a scope. Only constructed on an attached segment.
class Locked {
public:
    explicit Locked(Segment *s) : seg_(s), ok_(pthread_mutex_lock(&s->header.lock) == 0) {}
    ~Locked() {
        if (ok_)
            pthread_mutex_unlock(&seg_->header.lock);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    bool ok() const { return ok_; }

private:
    Segment *seg_;
    bool ok_;
};

bool header_matches(const Header &h) {
    return __atomic_load_n(&h.magic, __ATOMIC_ACQUIRE) == zavmdm::kMagic && h.version == zavmdm::kVersion &&
           h.headerSize == sizeof(Header) && h.entrySize == sizeof(Entry) && h.entryCount == zavmdm::kEntryCount &&
           h.segmentSize == sizeof(Segment);
}

// Attaches id after checking that it is a data model of this layout; on any failure nothing
// stays attached.
ZavRet attach(int32_t id) {
    if (id < 0)
        return ZAVRET_INVALID_ARGUMENTS;
    struct shmid_ds ds {};
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return from_errno(errno);
    if (ds.shm_segsz != sizeof(Segment))
        return ZAVRET_INVALID_ARGUMENTS;
    void *addr = shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1))
        return from_errno(errno);
    auto *seg = static_cast<Segment *>(addr);
    if (!header_matches(seg->header)) {
        shmdt(addr);
        return ZAVRET_INVALID_ARGUMENTS;
    }
    g_segment = seg;
    return ZAVRET_SUCCESS;
}

// Asks the supervisor for the data model's identifier and attaches it. The reply's value is
// either an identifier or a failure code; only the attach can tell them apart.
ZavRet ask_and_attach(void *handle, int32_t *shmId) {
    if (handle == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    ZavMsgHeader req;
    std::memset(&req, 0, sizeof req);
    req.type = ZAV_MSG_GET_MDM_SHMID;
    req.src = zavMsg_getHandleEid(handle);
    req.dst = EID_SUPERVISOR;
    req.flags.bits.request = 1;
    const auto reply = static_cast<int32_t>(zavMsg_sendAndGetReply(handle, &req));
    const ZavRet ret = attach(reply);
    if (ret != ZAVRET_SUCCESS) {
        const bool failure_code = reply >= ZAVRET_INTERNAL_ERROR && reply <= ZAVRET_NO_PERMISSION;
        return failure_code ? static_cast<ZavRet>(reply) : ret;
    }
    *shmId = reply;
    return ZAVRET_SUCCESS;
}

Entry *find(const char *name) {
    for (Entry &e : g_segment->entries)
        if (std::strncmp(e.name, name, sizeof e.name) == 0)
            return &e;
    return nullptr;
}

bool has_prefix(const char *name, const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" {

ZavRet zavMdm_init(ZavEntityId eid, void *handle, int32_t *shmId) {
    if (shmId == nullptr || eid == EID_INVALID || eid > EID_LAST)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment != nullptr)
        return ZAVRET_IN_USE;
    if (*shmId == 0 || *shmId == -1)
        return ask_and_attach(handle, shmId);
    return attach(*shmId);
}

void zavMdm_cleanup(void) {
    if (g_segment == nullptr)
        return;
    shmdt(g_segment);
    g_segment = nullptr;
}

ZavRet zavMdm_create(int32_t *shmId) {
    if (shmId == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment != nullptr)
        return ZAVRET_IN_USE;
    const int id = shmget(IPC_PRIVATE, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return errno == ENOSPC || errno == ENOMEM ? ZAVRET_RESOURCE_EXCEEDED : ZAVRET_INTERNAL_ERROR;
    void *addr = shmat(id, nullptr, 0);
    // Marked for removal at once: the segment lives while anyone has it attached and goes with
    // the last detach, so a supervisor that is killed leaves no data model behind. Linux still
    // lets others attach a segment so marked.
    shmctl(id, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void *>(-1))
        return ZAVRET_INTERNAL_ERROR;
    // A fresh segment is zero-filled, so magic stays 0 until the end: nobody attaches a half-made
    // data model.
    auto *seg = static_cast<Segment *>(addr);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    const int rc = pthread_mutex_init(&seg->header.lock, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        shmdt(addr);
        return ZAVRET_INTERNAL_ERROR;
    }
    for (uint32_t i = 0; i < zavmdm::kEntryCount; ++i) {
        std::strncpy(seg->entries[i].name, zavmdm::kDefaults[i].name, sizeof seg->entries[i].name - 1);
        std::strncpy(seg->entries[i].value, zavmdm::kDefaults[i].value, sizeof seg->entries[i].value - 1);
    }
    seg->header.version = zavmdm::kVersion;
    seg->header.headerSize = sizeof(Header);
    seg->header.entrySize = sizeof(Entry);
    seg->header.entryCount = zavmdm::kEntryCount;
    seg->header.segmentSize = sizeof(Segment);
    __atomic_store_n(&seg->header.magic, zavmdm::kMagic, __ATOMIC_RELEASE);
    g_segment = seg;
    *shmId = id;
    return ZAVRET_SUCCESS;
}

// The segment was marked for removal when it was made; detaching is all that is left.
void zavMdm_destroy(void) {
    zavMdm_cleanup();
}

ZavRet zavMdm_get(const char *name, char *value, uint32_t size) {
    if (name == nullptr || value == nullptr || size == 0)
        return ZAVRET_INVALID_ARGUMENTS;
    value[0] = '\0';
    if (g_segment == nullptr)
        return ZAVRET_DISCONNECTED;
    Locked lock(g_segment);
    if (!lock.ok())
        return ZAVRET_INTERNAL_ERROR;
    const Entry *e = find(name);
    if (e == nullptr)
        return ZAVRET_NOT_FOUND;
    const size_t len = strnlen(e->value, sizeof e->value);
    if (len >= size)
        return ZAVRET_RESOURCE_EXCEEDED;
    std::memcpy(value, e->value, len);
    value[len] = '\0';
    return ZAVRET_SUCCESS;
}

ZavRet zavMdm_set(const char *name, const char *value) {
    if (name == nullptr || value == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment == nullptr)
        return ZAVRET_DISCONNECTED;
    const size_t len = strnlen(value, ZAV_MDM_VALUE_MAX);
    if (len >= ZAV_MDM_VALUE_MAX)
        return ZAVRET_RESOURCE_EXCEEDED;
    Locked lock(g_segment);
    if (!lock.ok())
        return ZAVRET_INTERNAL_ERROR;
    Entry *e = find(name);
    if (e == nullptr)
        return ZAVRET_NOT_FOUND;
    std::memcpy(e->value, value, len);
    std::memset(e->value + len, 0, sizeof e->value - len);
    return ZAVRET_SUCCESS;
}

ZavRet zavMdm_list(const char *prefix, void (*fn)(const char *name, const char *value, void *ctx), void *ctx) {
    if (fn == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment == nullptr)
        return ZAVRET_DISCONNECTED;
    if (prefix == nullptr)
        prefix = "";
    bool any = false;
    for (const Entry &e : g_segment->entries) {
        // The pair is copied under the lock and handed out after it is released, so fn may
        // call back into the data model.
        Entry copy;
        {
            Locked lock(g_segment);
            if (!lock.ok())
                return ZAVRET_INTERNAL_ERROR;
            copy = e;
        }
        copy.name[sizeof copy.name - 1] = '\0';
        copy.value[sizeof copy.value - 1] = '\0';
        if (!has_prefix(copy.name, prefix))
            continue;
        any = true;
        fn(copy.name, copy.value, ctx);
    }
    return any ? ZAVRET_SUCCESS : ZAVRET_NOT_FOUND;
}

}  // extern "C"
