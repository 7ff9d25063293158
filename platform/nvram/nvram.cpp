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
#include "unique_fd.h"

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *default_path = "/data/nvram.bin";
constexpr uint32_t store_magic = 0x4E56524D;
constexpr uint32_t store_version = 1;
constexpr size_t header_size = 20;
constexpr size_t store_size = 32768;
constexpr size_t text_room = store_size - header_size;

constexpr std::array<uint32_t, 256> crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

uint32_t crc32(const char *data, size_t size) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = crc_table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The process's working copy of the store.
struct Store {
    bool loaded = false;
    bool dirty = false; // changed since the load or the last commit
    const char *path = default_path;
    size_t used = 0; // bytes of texts
    char texts[text_room];
};
Store store;

// The new text of a set is built here first: the name or the value may point into the store
// (a value just read with nvram_get), and the store's texts move while it is changed.
char pending[text_room];

bool read_full(int fd, void *buf, size_t size) {
    char *p = static_cast<char *>(buf);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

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

// Reads the store file into the working copy; the reason it is refused, or null.
const char *read_store(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_size < off_t(header_size))
        return "too short for a store header";
    if (st.st_size > off_t(store_size))
        return "larger than the store";
    unsigned char header[header_size];
    if (!read_full(fd, header, sizeof header))
        return strerror(errno);
    if (get32(header) != store_magic)
        return "not an NVRAM store (bad magic)";
    if (get32(header + 4) != store_version)
        return "unknown store version";
    const uint32_t length = get32(header + 8);
    if (length != uint64_t(st.st_size) - header_size)
        return "length does not match the file size";
    if (!read_full(fd, store.texts, length))
        return strerror(errno);
    if (crc32(store.texts, length) != get32(header + 16))
        return "checksum mismatch";
    uint32_t count = 0;
    for (size_t off = 0; off < length; ++count) {
        const char *text = store.texts + off;
        const char *end = static_cast<const char *>(memchr(text, '\0', length - off));
        const char *eq = static_cast<const char *>(memchr(text, '=', length - off));
        if (!end || !eq || eq == text || eq > end)
            return "malformed variable";
        off = size_t(end - store.texts) + 1;
    }
    if (count != get32(header + 12))
        return "variable count does not match";
    store.used = length;
    return nullptr;
}

// Loads the store on the first call. A missing file is an empty store (a device never
// committed); a file that cannot be read or is damaged is refused and the store starts empty,
// and since nothing is then dirty, only a change lets a commit write over it.
void load() {
    if (store.loaded)
        return;
    store.loaded = true;
    if (const char *path = getenv("NVRAM_FILE"); path && *path)
        store.path = path;
    // O_NONBLOCK: a pipe in the store's place would otherwise hold the open until a writer
    // came; it is refused below as no regular file. Reads of a regular file do not change.
    UniqueFd fd(open(store.path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT)
            fprintf(stderr, "libnvram: cannot read %s: %s; using an empty store\n", store.path, strerror(errno));
        return;
    }
    if (const char *why = read_store(fd.get())) {
        store.used = 0;
        fprintf(stderr, "libnvram: refusing %s: %s; using an empty store\n", store.path, why);
    }
}

struct Slot {
    bool found;
    size_t off, len; // the text with its NUL
};

Slot find(const char *name, size_t name_len) {
    for (size_t off = 0; off < store.used;) {
        const char *text = store.texts + off;
        const size_t len = strlen(text) + 1;
        if (len > name_len + 1 && text[name_len] == '=' && memcmp(text, name, name_len) == 0)
            return {true, off, len};
        off += len;
    }
    return {false, store.used, 0};
}

bool valid_name(const char *name) { return name && *name && !strchr(name, '='); }

int fail(int err) {
    errno = err;
    return -1;
}

int set(const char *name, const char *value) {
    if (!valid_name(name) || !value)
        return fail(EINVAL);
    const size_t name_len = strlen(name);
    const size_t value_len = strlen(value);
    if (name_len >= text_room || value_len >= text_room)
        return fail(ENOSPC);
    const size_t need = name_len + 1 + value_len + 1;
    const Slot old = find(name, name_len);
    if (need > text_room || store.used - old.len + need > text_room)
        return fail(ENOSPC);
    memcpy(pending, name, name_len);
    pending[name_len] = '=';
    memcpy(pending + name_len + 1, value, value_len + 1);
    const size_t tail = old.off + old.len;
    memmove(store.texts + old.off + need, store.texts + tail, store.used - tail);
    memcpy(store.texts + old.off, pending, need);
    store.used = store.used - old.len + need;
    store.dirty = true;
    return 0;
}

int unset(const char *name) {
    if (!valid_name(name))
        return fail(EINVAL);
    const Slot old = find(name, strlen(name));
    if (!old.found)
        return 0;
    const size_t tail = old.off + old.len;
    memmove(store.texts + old.off, store.texts + tail, store.used - tail);
    store.used -= old.len;
    store.dirty = true;
    return 0;
}

int report(const char *what, const char *path) {
    const int err = errno;
    fprintf(stderr, "libnvram: cannot %s %s: %s\n", what, path, strerror(err));
    return fail(err);
}

// The rename only lasts once the folder that holds the name is flushed too.
int sync_folder(const char *path) {
    char dir[PATH_MAX];
    const char *slash = strrchr(path, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else {
        const size_t len = slash == path ? 1 : size_t(slash - path);
        memcpy(dir, path, len);
        dir[len] = '\0';
    }
    UniqueFd fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || fsync(fd.get()) != 0)
        return report("flush the folder", dir);
    return 0;
}

// A new file is written and flushed beside the old one, then renamed over it: whenever the
// writer stops, the name holds either the old store or the new one. The new file's name is
// unique, so two processes committing at once never write into the same file.
int commit() {
    if (!store.dirty)
        return 0;
    char tmp[PATH_MAX];
    if (size_t(snprintf(tmp, sizeof tmp, "%s.new-XXXXXX", store.path)) >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return report("write", store.path);
    }
    UniqueFd fd(mkostemp(tmp, O_CLOEXEC));
    if (!fd.valid())
        return report("create", tmp);
    unsigned char header[header_size];
    uint32_t count = 0;
    for (size_t off = 0; off < store.used; off += strlen(store.texts + off) + 1)
        ++count;
    put32(header, store_magic);
    put32(header + 4, store_version);
    put32(header + 8, uint32_t(store.used));
    put32(header + 12, count);
    put32(header + 16, crc32(store.texts, store.used));
    if (!write_full(fd.get(), header, sizeof header) || !write_full(fd.get(), store.texts, store.used) ||
        fsync(fd.get()) != 0) {
        const int err = errno;
        unlink(tmp);
        errno = err;
        return report("write", tmp);
    }
    fd.reset();
    if (rename(tmp, store.path) != 0) {
        const int err = errno;
        unlink(tmp);
        errno = err;
        return report("replace", store.path);
    }
    if (sync_folder(store.path) != 0)
        return -1;
    store.dirty = false;
    return 0;
}

int getall(char *buf, int count) {
    if (!buf || count < 0)
        return fail(EINVAL);
    if (store.used + 1 > size_t(count))
        return fail(ERANGE);
    memcpy(buf, store.texts, store.used);
    buf[store.used] = '\0';
    return 0;
}

// The call trace for tests: with NVRAM_TRACE set, one line per call with its arguments and
// result is appended to that file. It keeps errno as the call left it.
class Trace {
public:
    Trace() : err_(errno) {
        if (const char *path = getenv("NVRAM_TRACE"); path && *path)
            fd_.reset(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    }
    ~Trace() {
        if (fd_.valid())
            dprintf(fd_.get(), "\n");
        errno = err_;
    }
    Trace(const Trace &) = delete;
    Trace &operator=(const Trace &) = delete;

    Trace &raw(const char *text) {
        if (fd_.valid())
            dprintf(fd_.get(), "%s", text);
        return *this;
    }
    Trace &text(const char *s) {
        if (fd_.valid()) {
            if (s)
                dprintf(fd_.get(), "\"%s\"", s);
            else
                dprintf(fd_.get(), "NULL");
        }
        return *this;
    }
    Trace &number(int n) {
        if (fd_.valid())
            dprintf(fd_.get(), "%d", n);
        return *this;
    }

private:
    int err_;
    UniqueFd fd_;
};

}  // namespace

extern "C" {

char *nvram_get(const char *name) {
    load();
    char *value = nullptr;
    if (valid_name(name)) {
        const Slot slot = find(name, strlen(name));
        if (slot.found)
            value = store.texts + slot.off + strlen(name) + 1;
    }
    Trace().raw("nvram_get(").text(name).raw(") = ").text(value);
    return value;
}

int nvram_set(const char *name, const char *value) {
    load();
    const int r = set(name, value);
    Trace().raw("nvram_set(").text(name).raw(", ").text(value).raw(") = ").number(r);
    return r;
}

int nvram_unset(const char *name) {
    load();
    const int r = unset(name);
    Trace().raw("nvram_unset(").text(name).raw(") = ").number(r);
    return r;
}

int nvram_commit(void) {
    load();
    const int r = commit();
    Trace().raw("nvram_commit() = ").number(r);
    return r;
}

int nvram_getall(char *buf, int count) {
    load();
    const int r = getall(buf, count);
    Trace().raw("nvram_getall(").number(count).raw(") = ").number(r);
    return r;
}

}  // extern "C"
