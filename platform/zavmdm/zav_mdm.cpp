// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The data model: a System V shared-memory segment holding a fixed table of parameter name ->
// value texts. The supervisor creates it; every other process attaches it by its identifier.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mdm_segment.h"
#include "unique_fd.h"
#include "zav_mdm.h"
#include "zav_msg.h"

namespace {

using zavmdm::Entry;
using zavmdm::Header;
using zavmdm::Segment;

// What this process has attached. One data model per process.
Segment *g_segment = nullptr;
int g_segmentId = -1;
// Set when this process is the supervisor of a run folder whose key file names the data model:
// the lock is then its own, removed when it ends and made again by the next supervisor.
bool g_ownsLock = false;

ZavRet from_errno(int err) {
    return (err == EACCES || err == EPERM) ? ZAVRET_NO_PERMISSION : ZAVRET_INVALID_ARGUMENTS;
}

// What semctl takes as its fourth argument; the caller declares it.
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Takes (-1) or gives back (+1) the lock. SEM_UNDO makes the kernel give it back for a holder that
// ends without doing so itself, killed or not.
bool lock_op(int lockId, short delta) {
    sembuf op{0, delta, SEM_UNDO};
    int rc;
    do {
        rc = semop(lockId, &op, 1);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Holds the segment's lock for a scope. Only constructed on an attached segment. The lock's
// identifier is read once: the segment is shared, and what is given back is what was taken.
// A lock that is gone (its supervisor ended; the next one makes a new lock and names it in the
// header) gives ZAVRET_DISCONNECTED.
class Locked {
public:
    explicit Locked(const Segment *s)
        : id_(__atomic_load_n(&s->header.lockId, __ATOMIC_ACQUIRE)), ok_(lock_op(id_, -1)),
          gone_(!ok_ && (errno == EINVAL || errno == EIDRM)) {}
    ~Locked() {
        if (ok_)
            lock_op(id_, 1);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    bool ok() const { return ok_; }
    ZavRet failure() const { return gone_ ? ZAVRET_DISCONNECTED : ZAVRET_INTERNAL_ERROR; }

private:
    int id_;
    bool ok_;
    bool gone_;
};

// A lock that exists and is a set of exactly one semaphore.
bool lock_exists(int32_t lockId) {
    struct semid_ds ds {};
    SemArg arg;
    arg.buf = &ds;
    return lockId >= 0 && semctl(lockId, 0, IPC_STAT, arg) == 0 && ds.sem_nsems == 1;
}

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
    if (!header_matches(seg->header) || !lock_exists(seg->header.lockId)) {
        shmdt(addr);
        return ZAVRET_INVALID_ARGUMENTS;
    }
    g_segment = seg;
    g_segmentId = id;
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

// The slot in use, and the other one, which the next write fills.
const char *value_of(const Entry &e) { return e.value[__atomic_load_n(&e.current, __ATOMIC_ACQUIRE) & 1u]; }
uint32_t spare_of(const Entry &e) { return (e.current & 1u) ^ 1u; }

bool has_prefix(const char *name, const char *prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Makes the lock: a set of one semaphore, free. Its change time, set here, tells it apart from a
// set that later gets the same identifier.
ZavRet make_lock(int *lockId) {
    const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0)
        return errno == ENOSPC || errno == ENOMEM ? ZAVRET_RESOURCE_EXCEEDED : ZAVRET_INTERNAL_ERROR;
    SemArg one;
    one.val = 1;
    if (semctl(id, 0, SETVAL, one) != 0) {
        semctl(id, 0, IPC_RMID);
        return ZAVRET_INTERNAL_ERROR;
    }
    *lockId = id;
    return ZAVRET_SUCCESS;
}

// The change time of a lock, or -1 when there is no such set of one semaphore.
int64_t lock_time(int32_t lockId) {
    struct semid_ds ds {};
    SemArg arg;
    arg.buf = &ds;
    if (lockId < 0 || semctl(lockId, 0, IPC_STAT, arg) != 0 || ds.sem_nsems != 1)
        return -1;
    return int64_t(ds.sem_ctime);
}

bool lock_is(int32_t lockId, int64_t time) { return time >= 0 && lock_time(lockId) == time; }

// A fresh segment filled with the defaults, and its lock. Identifier 0 is never handed out: to
// zavMdm_init it means "ask the supervisor", so a data model with it could not be attached by
// its identifier (a fresh IPC namespace gives its first segment identifier 0).
ZavRet create_fresh(int32_t *shmId) {
    int id = shmget(IPC_PRIVATE, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
    if (id == 0) {
        const int next = shmget(IPC_PRIVATE, sizeof(Segment), IPC_CREAT | IPC_EXCL | 0600);
        shmctl(0, IPC_RMID, nullptr);
        id = next;
    }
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
    // The lock is the segment's companion: made here, removed by the last process to detach (or
    // by the supervisor of a run folder when it ends).
    int lockId = -1;
    const ZavRet locked = make_lock(&lockId);
    if (locked != ZAVRET_SUCCESS) {
        shmdt(addr);
        return locked;
    }
    seg->header.lockId = lockId;
    for (uint32_t i = 0; i < zavmdm::kEntryCount; ++i) {
        std::strncpy(seg->entries[i].name, zavmdm::kDefaults[i].name, sizeof seg->entries[i].name - 1);
        std::strncpy(seg->entries[i].value[0], zavmdm::kDefaults[i].value, sizeof seg->entries[i].value[0] - 1);
    }
    seg->header.version = zavmdm::kVersion;
    seg->header.headerSize = sizeof(Header);
    seg->header.entrySize = sizeof(Entry);
    seg->header.entryCount = zavmdm::kEntryCount;
    seg->header.segmentSize = sizeof(Segment);
    __atomic_store_n(&seg->header.magic, zavmdm::kMagic, __ATOMIC_RELEASE);
    g_segment = seg;
    g_segmentId = id;
    *shmId = id;
    return ZAVRET_SUCCESS;
}

// The key file of a run folder: the data model's segment, its lock and the lock's change time,
// as one line "shm ID lock ID time T".
struct Key {
    bool found = false;
    int32_t shmId = -1;
    int32_t lockId = -1;
    int64_t lockTime = -1;
};

Key read_key(const char *path) {
    Key k;
    UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    char text[96];
    const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
    if (n <= 0)
        return k;
    text[n] = '\0';
    long long shm = 0, lock = 0, time = 0;
    if (std::sscanf(text, "shm %lld lock %lld time %lld", &shm, &lock, &time) != 3 || shm < 0 ||
        shm > INT32_MAX || lock < 0 || lock > INT32_MAX || time < 0)
        return k;
    k = {true, int32_t(shm), int32_t(lock), int64_t(time)};
    return k;
}

// Written beside, then renamed over the old one: a supervisor killed while it writes leaves the
// old key or the new one, whole.
bool write_key(const char *path) {
    char temp[4096];
    if (std::snprintf(temp, sizeof temp, "%s.new", path) >= int(sizeof temp))
        return false;
    const int32_t lockId = g_segment->header.lockId;
    char text[96];
    const int n = std::snprintf(text, sizeof text, "shm %d lock %d time %lld\n", int(g_segmentId), int(lockId),
                                static_cast<long long>(lock_time(lockId)));
    UniqueFd fd(open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const bool written = fd && write(fd.get(), text, size_t(n)) == n;
    fd.reset();
    if (!written || rename(temp, path) != 0) {
        unlink(temp);
        return false;
    }
    return true;
}

// Takes over the data model a supervisor of the run folder left, when others still have it
// attached: its values stay. Its lock stays too when it is still the one the key names (the
// supervisor was killed); when it went with its supervisor, a new one is made and named in the
// header, where every attached process finds it at its next read or write.
ZavRet take_over(const Key &k) {
    struct shmid_ds ds {};
    if (shmctl(k.shmId, IPC_STAT, &ds) != 0 || ds.shm_segsz != sizeof(Segment))
        return ZAVRET_NOT_FOUND;
    void *addr = shmat(k.shmId, nullptr, 0);
    if (addr == reinterpret_cast<void *>(-1))
        return ZAVRET_NOT_FOUND;
    auto *seg = static_cast<Segment *>(addr);
    if (!header_matches(seg->header)) {
        shmdt(addr);
        return ZAVRET_NOT_FOUND;
    }
    const int32_t named = __atomic_load_n(&seg->header.lockId, __ATOMIC_ACQUIRE);
    if (named != k.lockId || !lock_is(k.lockId, k.lockTime)) {
        int lockId = -1;
        const ZavRet ret = make_lock(&lockId);
        if (ret != ZAVRET_SUCCESS) {
            shmdt(addr);
            return ret;
        }
        __atomic_store_n(&seg->header.lockId, lockId, __ATOMIC_RELEASE);
        if (lock_is(k.lockId, k.lockTime))
            semctl(k.lockId, 0, IPC_RMID);
    }
    g_segment = seg;
    g_segmentId = k.shmId;
    return ZAVRET_SUCCESS;
}

// The lock goes with the segment: whoever detaches last removes it; the supervisor of a run
// folder removes its own lock when it ends, attached or not, since the next supervisor of the
// folder makes a new one. The segment was marked for removal when it was made, so once nobody has
// it attached its identifier names nothing.
void detach() {
    if (g_segment == nullptr)
        return;
    const int32_t lockId = g_segment->header.lockId;
    shmdt(g_segment);
    g_segment = nullptr;
    struct shmid_ds ds {};
    if (std::exchange(g_ownsLock, false) ||
        (shmctl(g_segmentId, IPC_STAT, &ds) != 0 && (errno == EINVAL || errno == EIDRM)))
        semctl(lockId, 0, IPC_RMID);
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

void zavMdm_cleanup(void) { detach(); }

// A process that ends by returning from main or calling exit, attached or not, detaches here, so
// that the lock is removed when it was the last user (clirun, say, ends without zavMdm_cleanup).
// Only a process that is killed, or ends with _exit, leaves that to the kernel and the lock behind.
// It calls the library's own detach, not the exported zavMdm_cleanup, so the program's calls are
// the program's alone, also as a preloaded tracer sees them.
__attribute__((destructor)) static void detach_at_exit() { detach(); }

ZavRet zavMdm_create(int32_t *shmId) {
    if (shmId == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment != nullptr)
        return ZAVRET_IN_USE;
    return create_fresh(shmId);
}

ZavRet zavMdm_createFor(const char *keyFile, int32_t *shmId) {
    if (keyFile == nullptr || *keyFile == '\0' || shmId == nullptr)
        return ZAVRET_INVALID_ARGUMENTS;
    if (g_segment != nullptr)
        return ZAVRET_IN_USE;
    const Key left = read_key(keyFile);
    ZavRet ret = left.found ? take_over(left) : ZAVRET_NOT_FOUND;
    if (ret != ZAVRET_SUCCESS) {
        if (left.found && lock_is(left.lockId, left.lockTime))
            semctl(left.lockId, 0, IPC_RMID);
        ret = create_fresh(shmId);
        if (ret != ZAVRET_SUCCESS)
            return ret;
    }
    *shmId = g_segmentId;
    if (!write_key(keyFile)) {
        detach();
        return ZAVRET_INTERNAL_ERROR;
    }
    g_ownsLock = true;
    return ZAVRET_SUCCESS;
}

// The segment was marked for removal when it was made; detaching is all that is left (and the
// lock's removal, when nobody else has the segment attached).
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
        return lock.failure();
    const Entry *e = find(name);
    if (e == nullptr)
        return ZAVRET_NOT_FOUND;
    const char *current = value_of(*e);
    const size_t len = strnlen(current, ZAV_MDM_VALUE_MAX);
    if (len >= size)
        return ZAVRET_RESOURCE_EXCEEDED;
    std::memcpy(value, current, len);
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
        return lock.failure();
    Entry *e = find(name);
    if (e == nullptr)
        return ZAVRET_NOT_FOUND;
    const uint32_t spare = spare_of(*e);
    std::memcpy(e->value[spare], value, len);
    std::memset(e->value[spare] + len, 0, ZAV_MDM_VALUE_MAX - len);
    __atomic_store_n(&e->current, spare, __ATOMIC_RELEASE);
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
        char name[ZAV_MDM_NAME_MAX];
        char value[ZAV_MDM_VALUE_MAX];
        {
            Locked lock(g_segment);
            if (!lock.ok())
                return lock.failure();
            std::memcpy(name, e.name, sizeof name);
            std::memcpy(value, value_of(e), sizeof value);
        }
        name[sizeof name - 1] = '\0';
        value[sizeof value - 1] = '\0';
        if (!has_prefix(name, prefix))
            continue;
        any = true;
        fn(name, value, ctx);
    }
    return any ? ZAVRET_SUCCESS : ZAVRET_NOT_FOUND;
}

}  // extern "C"
