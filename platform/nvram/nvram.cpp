// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// libnvram.so for hosts and tests: the gateway keeps its variables in a flash partition, this
// library keeps them in a file. The file is the 20-byte header below followed by the variables
// as "name=value" texts, each with its NUL; the header and the texts together fit in 32 KiB.
//
//   offset 0   magic   0x4E56524D ("NVRM")
//          4   version 1
//          8   length  bytes of texts after the header
//         12   count   number of texts
//         16   crc32   CRC-32 (the zlib one) of the texts
//
// Every field is a big-endian 32-bit number, so a store written on one machine reads on another.
#include "nvram.h"
#include "nvram_store.h"
#include "trace_line.h"
#include "unique_fd.h"
#define BAD_SETTING_STAND_IN "libnvram"
#include "bad_setting.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace nvram_store;

constexpr const char *default_path = "/data/nvram.bin";

// Which file a read found, to tell when another process has committed since: every commit
// renames a new file into place, so its inode (or its size and time) differs from the one read.
struct Seen {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
};

Seen seen_of(const struct stat &st) {
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same(const Seen &a, const Seen &b) {
    return a.valid == b.valid && a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The process's working copy of the store.
struct Store {
    bool loaded = false;
    bool refused = false; // the file was refused at the load, and that was reported then
    const char *path = default_path;
    char folder[PATH_MAX] = ".";
    const char *name = nullptr; // the file's name within the folder, a part of path
    Texts copy;
    Seen seen; // the file the working copy was last brought in line with
};
Store store;

// The names this process set or unset since its load or its last commit, each once, as
// NUL-terminated texts. A commit applies these names, and only these, to the store as it then
// is on disk, so it never undoes what another process committed in the meantime.
struct Record {
    size_t used = 0;
    char names[text_room];
};
Record changes;

// The store as a commit reads it again under the lock, with this process's changes applied.
Texts merged;

// The new text of a set is built here first: the name or the value may point into the texts
// being changed (a value just read with nvram_get), and those move while they are changed.
char pending[text_room];

// Temporaries are "NAME.new-XXXXXX" beside the store, the lock is "NAME.lock", and the copy of a
// damaged store that a commit writes over is "NAME.bad" (shorter than a temporary's suffix, so
// every path that fits a temporary fits it too).
constexpr char temp_infix[] = ".new-";
constexpr size_t temp_suffix = sizeof temp_infix - 1 + 6;
constexpr char lock_suffix[] = ".lock";
constexpr char bad_suffix[] = ".bad";
static_assert(sizeof bad_suffix - 1 <= temp_suffix);

// The trace file named by NVRAM_TRACE, or null.
const char *trace_path = nullptr;

bool write_full(int fd, const void *buf, size_t size) {
    const char *p = static_cast<const char *>(buf);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// What reading the store file gave.
struct Read {
    bool opened;       // false: the file could not be opened (errno says why; ENOENT: absent)
    const char *why;   // the reason the file's contents were refused, or null
    mode_t mode;       // the file's permission bits
};


// Reads the store file into t, which is empty unless the file was read whole and sound.
// O_NONBLOCK: a pipe in the store's place would otherwise hold the open until a writer came;
// it is refused as no regular file. Reads of a regular file do not change.
Read read_path(Texts &t, Seen *seen = nullptr) {
    t.used = 0;
    if (seen)
        *seen = {};
    UniqueFd fd(open(store.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return {false, nullptr, 0};
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return {true, strerror(errno), 0};
    if (seen)
        *seen = seen_of(st);
    return {true, read_store(fd.get(), st, t), mode_t(st.st_mode & 07777)};
}

// A store path that can never hold a store stops the program here, before anything is read or
// written, rather than failing at every commit. An absent file in a folder that exists is no
// fault: it is the store of a device that never committed. The lock and the temporaries beside
// the store must fit in a name and a path too.
void check_path(const char *path) {
    const size_t len = strlen(path);
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    if (len + temp_suffix >= sizeof store.folder)
        bad_setting("NVRAM_FILE: cannot use %s: it has %zu characters, at most %zu fit", path, len,
                    sizeof store.folder - 1 - temp_suffix);
    if (!*name)
        bad_setting("NVRAM_FILE: cannot use %s: it names a folder, not a file", path);
    if (strlen(name) + temp_suffix > NAME_MAX)
        bad_setting("NVRAM_FILE: cannot use %s: its file name has %zu characters, at most %zu fit", path,
                    strlen(name), size_t(NAME_MAX) - temp_suffix);
    struct stat st;
    if (stat(store.folder, &st) != 0)
        bad_setting("NVRAM_FILE: cannot use %s: folder %s: %s", path, store.folder, strerror(errno));
    if (!S_ISDIR(st.st_mode))
        bad_setting("NVRAM_FILE: cannot use %s: folder %s: %s", path, store.folder, strerror(ENOTDIR));
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        bad_setting("NVRAM_FILE: cannot use %s: it names a folder, not a file", path);
}

// Splits the store's path into its folder and its file name.
void locate(const char *path) {
    store.path = path;
    const char *slash = strrchr(path, '/');
    store.name = slash ? slash + 1 : path;
    if (slash) {
        const size_t len = slash == path ? 1 : size_t(slash - path);
        snprintf(store.folder, sizeof store.folder, "%.*s", int(len), path);
    }
}

// Loads the store on the first call, after checking the settings. A missing file is an empty
// store (a device never committed); a file that cannot be read or is damaged is refused and the
// store starts empty, and since nothing is then changed, only a change lets a commit write
// over it.
void refresh();

void load() {
    if (store.loaded) {
        refresh();
        return;
    }
    store.loaded = true;
    if (const char *path = getenv("NVRAM_FILE"); path && *path) {
        locate(path);
        check_path(path);
    } else {
        locate(default_path);
    }
    if (const char *path = getenv("NVRAM_TRACE"); path && *path) {
        if (!UniqueFd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)))
            bad_setting("NVRAM_TRACE: cannot write %s: %s", path, strerror(errno));
        trace_path = path;
    }
    const Read r = read_path(store.copy, &store.seen);
    if (!r.opened) {
        if (errno != ENOENT)
            fprintf(stderr, "libnvram: cannot read %s: %s; using an empty store\n", store.path, strerror(errno));
    } else if (r.why) {
        store.refused = true;
        fprintf(stderr, "libnvram: refusing %s: %s; using an empty store\n", store.path, r.why);
    }
}

struct Slot {
    bool found;
    size_t off, len; // the text with its NUL
};

Slot find(const Texts &t, const char *name, size_t name_len) {
    for (size_t off = 0; off < t.used;) {
        const char *text = t.data + off;
        const size_t len = strlen(text) + 1;
        if (len > name_len + 1 && text[name_len] == '=' && memcmp(text, name, name_len) == 0)
            return {true, off, len};
        off += len;
    }
    return {false, t.used, 0};
}

int fail(int err) {
    errno = err;
    return -1;
}

// Puts name=value in place of name's old text, or after the last text.
int put(Texts &t, const char *name, size_t name_len, const char *value) {
    const size_t value_len = strlen(value);
    if (name_len >= text_room || value_len >= text_room)
        return fail(ENOSPC);
    const size_t need = name_len + 1 + value_len + 1;
    const Slot old = find(t, name, name_len);
    if (need > text_room || t.used - old.len + need > text_room)
        return fail(ENOSPC);
    memcpy(pending, name, name_len);
    pending[name_len] = '=';
    memcpy(pending + name_len + 1, value, value_len + 1);
    const size_t tail = old.off + old.len;
    memmove(t.data + old.off + need, t.data + tail, t.used - tail);
    memcpy(t.data + old.off, pending, need);
    t.used = t.used - old.len + need;
    return 0;
}

void remove_slot(Texts &t, const Slot &old) {
    const size_t tail = old.off + old.len;
    memmove(t.data + old.off, t.data + tail, t.used - tail);
    t.used -= old.len;
}

bool recorded(const char *name, size_t name_len) {
    for (size_t off = 0; off < changes.used; off += strlen(changes.names + off) + 1)
        if (strlen(changes.names + off) == name_len && memcmp(changes.names + off, name, name_len) == 0)
            return true;
    return false;
}

// Whether the record of changes has room for name; a name already in it needs none.
bool record_room(const char *name, size_t name_len) {
    return recorded(name, name_len) || changes.used + name_len + 1 <= sizeof changes.names;
}

void record(const char *name, size_t name_len) {
    if (recorded(name, name_len))
        return;
    memcpy(changes.names + changes.used, name, name_len);
    changes.names[changes.used + name_len] = '\0';
    changes.used += name_len + 1;
}

bool valid_name(const char *name) { return name && *name && !strchr(name, '='); }

int set(const char *name, const char *value) {
    if (!valid_name(name) || !value)
        return fail(EINVAL);
    const size_t name_len = strlen(name);
    if (!record_room(name, name_len))
        return fail(ENOSPC);
    if (put(store.copy, name, name_len, value) != 0)
        return -1;
    record(name, name_len);
    return 0;
}

// A name that is not in the working copy is no change, and is not recorded as one.
int unset(const char *name) {
    if (!valid_name(name))
        return fail(EINVAL);
    const size_t name_len = strlen(name);
    const Slot old = find(store.copy, name, name_len);
    if (!old.found)
        return 0;
    if (!record_room(name, name_len))
        return fail(ENOSPC);
    remove_slot(store.copy, old);
    record(name, name_len);
    return 0;
}

int report(const char *what, const char *path) {
    const int err = errno;
    fprintf(stderr, "libnvram: cannot %s %s: %s\n", what, path, strerror(err));
    return fail(err);
}

// Gives every recorded name the state it has in the working copy: its value, or no text. The
// names whose text shrinks or goes are applied first and those whose text grows after, so the
// texts never take more room on the way than at the end: the merge fails only when its result
// does not fit, whatever order the names were changed in.
int merge_changes(Texts &t) {
    for (int pass = 0; pass < 2; ++pass) {
        const bool growing = pass == 1;
        for (size_t off = 0; off < changes.used; off += strlen(changes.names + off) + 1) {
            const char *name = changes.names + off;
            const size_t name_len = strlen(name);
            const Slot mine = find(store.copy, name, name_len);
            const Slot theirs = find(t, name, name_len);
            if ((mine.len > theirs.len) != growing)
                continue;
            if (mine.found) {
                if (put(t, name, name_len, store.copy.data + mine.off + name_len + 1) != 0)
                    return -1;
            } else if (theirs.found) {
                remove_slot(t, theirs);
            }
        }
    }
    return 0;
}

// "NAME.new-" and six of the characters mkostemp picks.
bool is_temporary(const char *entry) {
    const size_t name_len = strlen(store.name);
    if (strncmp(entry, store.name, name_len) != 0 || strncmp(entry + name_len, temp_infix, sizeof temp_infix - 1) != 0)
        return false;
    const char *tail = entry + name_len + sizeof temp_infix - 1;
    if (strlen(tail) != 6)
        return false;
    for (const char *c = tail; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

// Under the lock no other commit is under way, so every temporary beside the store is what a
// commit that was killed left behind. A leftover that cannot be removed is reported; it does not
// stop this commit.
void remove_stale_temporaries() {
    DIR *dir = opendir(store.folder);
    if (!dir) {
        report("list", store.folder);
        return;
    }
    while (const dirent *e = readdir(dir))
        if (is_temporary(e->d_name) && unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT)
            fprintf(stderr, "libnvram: cannot remove %s/%s: %s\n", store.folder, e->d_name, strerror(errno));
    closedir(dir);
}

// The rename only lasts once the folder that holds the name is flushed too.
int sync_folder() {
    UniqueFd fd(open(store.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || fsync(fd.get()) != 0)
        return report("flush the folder", store.folder);
    return 0;
}

// A new file is written and flushed beside the old one with the old one's mode, then renamed
// over it: whenever the writer stops, the name holds either the old store or the new one.
int write_store(const Texts &t, mode_t mode) {
    char tmp[PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s%sXXXXXX", store.path, temp_infix);
    UniqueFd fd(mkostemp(tmp, O_CLOEXEC));
    if (!fd)
        return report("create", tmp);
    unsigned char header[header_size];
    uint32_t count = 0;
    for (size_t off = 0; off < t.used; off += strlen(t.data + off) + 1)
        ++count;
    put32(header, store_magic);
    put32(header + 4, store_version);
    put32(header + 8, uint32_t(t.used));
    put32(header + 12, count);
    put32(header + 16, crc32(t.data, t.used));
    const char *failed = nullptr; // what could not be done, on the file named by failed_on
    const char *failed_on = tmp;
    if (fchmod(fd.get(), mode) != 0)
        failed = "set the mode of";
    else if (!write_full(fd.get(), header, sizeof header) || !write_full(fd.get(), t.data, t.used) ||
             fsync(fd.get()) != 0)
        failed = "write";
    fd.reset();
    if (!failed && rename(tmp, store.path) != 0) {
        failed = "replace";
        failed_on = store.path;
    }
    if (failed) {
        const int err = errno;
        unlink(tmp);
        errno = err;
        return report(failed, failed_on);
    }
    return sync_folder();
}

// Copies the file at from byte for byte to a temporary beside the store, renamed to "to" once
// whole, so a copy cut short never replaces a whole one.
int copy_file(const char *from_path, const char *to, mode_t mode) {
    UniqueFd from(open(from_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!from)
        return report("read", from_path);
    char tmp[PATH_MAX];
    snprintf(tmp, sizeof tmp, "%s%sXXXXXX", store.path, temp_infix);
    UniqueFd out(mkostemp(tmp, O_CLOEXEC));
    if (!out)
        return report("create", tmp);
    const char *failed = nullptr;
    const char *failed_on = tmp;
    if (fchmod(out.get(), mode) != 0)
        failed = "set the mode of";
    char buf[4096];
    while (!failed) {
        const ssize_t n = read(from.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failed = "read";
            failed_on = from_path;
        } else if (n == 0) {
            break;
        } else if (!write_full(out.get(), buf, size_t(n))) {
            failed = "write";
        }
    }
    if (!failed && fsync(out.get()) != 0)
        failed = "write";
    out.reset();
    if (!failed && rename(tmp, to) != 0) {
        failed = "replace";
        failed_on = to;
    }
    if (failed) {
        const int err = errno;
        unlink(tmp);
        errno = err;
        return report(failed, failed_on);
    }
    return 0;
}

// Keeps the damaged store as "NAME.bad" beside it before a commit writes over it, so what could
// not be read is not lost; the copy of an earlier damage is replaced. Under the commit's lock
// nobody else replaces the store, so a second name for its file is the damaged bytes themselves;
// where the file system has no links, they are copied. Only a regular file has bytes to keep.
// Without the copy the commit does not go on.
int keep_damaged(mode_t mode) {
    struct stat st;
    if (lstat(store.path, &st) != 0)
        return report("read", store.path);
    if (!S_ISREG(st.st_mode))
        return 0;
    char bad[PATH_MAX];
    snprintf(bad, sizeof bad, "%s%s", store.path, bad_suffix);
    if (unlink(bad) != 0 && errno != ENOENT)
        return report("replace", bad);
    if (link(store.path, bad) != 0) {
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
            return report("keep a copy as", bad);
        if (copy_file(store.path, bad, mode) != 0)
            return -1;
    }
    fprintf(stderr, "libnvram: the damaged %s is kept as %s\n", store.path, bad);
    return 0;
}

// Commits under an exclusive lock on "NAME.lock" beside the store, held from the fresh read to
// the rename, so that commits of several processes follow one another and each builds on the
// store the one before left. The kernel drops the lock of a process that dies, so a killed
// commit blocks no one. The lock file itself stays: removing it would let two processes lock
// two different files.
int commit() {
    if (changes.used == 0)
        return 0;
    char lock_path[PATH_MAX];
    snprintf(lock_path, sizeof lock_path, "%s%s", store.path, lock_suffix);
    UniqueFd lock(open(lock_path, O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!lock)
        return report("lock", lock_path);
    while (flock(lock.get(), LOCK_EX) != 0)
        if (errno != EINTR)
            return report("lock", lock_path);
    remove_stale_temporaries();
    Read r = read_path(merged);
    if (!r.opened) {
        if (errno != ENOENT)
            return report("read", store.path);
        r.mode = 0600; // a first store: its values may be secrets
    } else if (r.why) {
        if (!store.refused)
            fprintf(stderr, "libnvram: refusing %s: %s; writing over it\n", store.path, r.why);
        if (keep_damaged(r.mode) != 0)
            return -1;
    }
    if (merge_changes(merged) != 0 || write_store(merged, r.mode) != 0)
        return -1;
    memcpy(store.copy.data, merged.data, merged.used);
    store.copy.used = merged.used;
    store.refused = false;
    changes.used = 0;
    struct stat st;
    store.seen = stat(store.path, &st) == 0 ? seen_of(st) : Seen{};
    return 0;
}

// A long-running process (the wireless manager, say) sees what other processes committed since
// its load: when the file is no longer the one last read, the working copy becomes the store as
// it is now, with this process's own uncommitted changes applied on top, as a commit would
// write it. A file that is gone, unreadable or damaged leaves the working copy as it is.
void refresh() {
    struct stat st;
    if (stat(store.path, &st) != 0 || same(seen_of(st), store.seen))
        return;
    Seen now;
    const Read r = read_path(merged, &now);
    if (!r.opened || r.why || merge_changes(merged) != 0)
        return;
    memcpy(store.copy.data, merged.data, merged.used);
    store.copy.used = merged.used;
    store.refused = false;
    store.seen = now;
}

int getall(char *buf, int count) {
    if (!buf || count < 0)
        return fail(EINVAL);
    if (store.copy.used + 1 > size_t(count))
        return fail(ERANGE);
    memcpy(buf, store.copy.data, store.copy.used);
    buf[store.copy.used] = '\0';
    return 0;
}

// The call trace for tests: with NVRAM_TRACE set, one line per call with its arguments and
// result is appended to that file, in one write, so the lines of processes that call at the same
// time never mix. It keeps errno as the call left it.
__attribute__((format(printf, 1, 2))) void trace(const char *format, ...) {
    if (!trace_path)
        return;
    // A line holds the longest name and value the store can hold, and the call around them.
    static char line[2 * text_room + 64];
    const int err = errno;
    va_list ap;
    va_start(ap, format);
    trace_line_append_in(line, sizeof line, trace_path, format, ap);
    va_end(ap);
    errno = err;
}

// A text argument or result in the trace: quoted, or NULL. Used as three %s in a row.
struct Shown {
    const char *open, *text, *close;
};
Shown shown(const char *s) { return s ? Shown{"\"", s, "\""} : Shown{"", "NULL", ""}; }

}  // namespace

extern "C" {

char *nvram_get(const char *name) {
    load();
    char *value = nullptr;
    if (valid_name(name)) {
        const Slot slot = find(store.copy, name, strlen(name));
        if (slot.found)
            value = store.copy.data + slot.off + strlen(name) + 1;
    }
    const Shown n = shown(name), v = shown(value);
    trace("nvram_get(%s%s%s) = %s%s%s", n.open, n.text, n.close, v.open, v.text, v.close);
    return value;
}

int nvram_set(const char *name, const char *value) {
    load();
    const int r = set(name, value);
    const Shown n = shown(name), v = shown(value);
    trace("nvram_set(%s%s%s, %s%s%s) = %d", n.open, n.text, n.close, v.open, v.text, v.close, r);
    return r;
}

int nvram_unset(const char *name) {
    load();
    const int r = unset(name);
    const Shown n = shown(name);
    trace("nvram_unset(%s%s%s) = %d", n.open, n.text, n.close, r);
    return r;
}

int nvram_commit(void) {
    load();
    const int r = commit();
    trace("nvram_commit() = %d", r);
    return r;
}

int nvram_getall(char *buf, int count) {
    load();
    const int r = getall(buf, count);
    trace("nvram_getall(%d) = %d", count, r);
    return r;
}

}  // extern "C"
