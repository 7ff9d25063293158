// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// calflash's data file parser and calibration record builder.
#include "cal_parse.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "unique_fd.h"

namespace {

constexpr int kTokenSize = 64; // a token of at most 63 characters
constexpr int kKeySize = 32;   // a key of at most 31 characters

// ---- Data file ----

// Reads the data file through a fixed buffer and tells a read error from the end of the file.
struct FileReader {
    UniqueFd fd;
    unsigned char buf[512];
    ssize_t pos = 0;
    ssize_t len = 0;
    int error = 0; // errno of a failed read, 0 while none failed
};

constexpr int kEnd = -1;
constexpr int kReadError = -2;

int next_char(FileReader &r) {
    if (r.pos == r.len) {
        ssize_t n;
        do {
            n = read(r.fd.get(), r.buf, sizeof r.buf);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            r.error = errno;
            return kReadError;
        }
        if (n == 0)
            return kEnd;
        r.pos = 0;
        r.len = n;
    }
    return r.buf[r.pos++];
}

bool is_blank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

enum class TokenResult { Token, End, TooLong, ReadError };

// A token is a run of non-blank characters; the blank that ends it is consumed with it.
TokenResult read_token(FileReader &r, char (&token)[kTokenSize]) {
    int c;
    do {
        c = next_char(r);
    } while (c >= 0 && is_blank(c));
    if (c == kEnd)
        return TokenResult::End;
    if (c == kReadError)
        return TokenResult::ReadError;
    int n = 0;
    while (c >= 0 && !is_blank(c)) {
        if (n == kTokenSize - 1) {
            token[n] = '\0';
            return TokenResult::TooLong;
        }
        token[n++] = char(c);
        c = next_char(r);
    }
    token[n] = '\0';
    return c == kReadError ? TokenResult::ReadError : TokenResult::Token;
}

// "ID=<identifier>": starts the next adapter. Returns 0 or the exit status.
int add_adapter(Calibration &cal, const char *value) {
    if (cal.debug)
        printf("[%s]\n", value);
    if (cal.table.adapterCount == CAL_MAX_ADAPTERS) {
        printf("Too many Adapters in the config file\n");
        return kStatusFailure;
    }
    CalAdapter &a = cal.table.adapters[cal.table.adapterCount++];
    strncpy(a.id, value, sizeof a.id); // pads with NUL; a long identifier keeps no NUL
    a.entryCount = 0;
    return 0;
}

enum class Scan { Number, NoNumber, OutOfRange };

// Reads a number the way the scan formats "%d" (base 10) and "%x" (base 16) do: an optional sign,
// for base 16 an optional "0x" or "0X", digits up to the first other character. The scan formats
// leave a number beyond their 32-bit object undefined (the host and the board disagree on it), so
// such a number is told apart instead. The magnitude is at most 2^32 - 1 on return.
Scan scan_magnitude(const char *text, int base, bool &negative, uint32_t &magnitude) {
    negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    const char c = *text;
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) // also keeps strtoull from taking a second sign
        return Scan::NoNumber;
    errno = 0;
    const unsigned long long n = strtoull(text, nullptr, base);
    if (errno == ERANGE || n > UINT32_MAX)
        return Scan::OutOfRange;
    magnitude = uint32_t(n);
    return Scan::Number;
}

// The offset as "%d" reads it into an int.
Scan scan_offset(const char *text, int &offset) {
    bool negative;
    uint32_t magnitude;
    const Scan s = scan_magnitude(text, 10, negative, magnitude);
    if (s != Scan::Number)
        return s;
    if (magnitude > (negative ? 0x80000000u : 0x7fffffffu))
        return Scan::OutOfRange;
    offset = negative ? int(-int64_t(magnitude)) : int(magnitude);
    return Scan::Number;
}

// The value as "%x" reads it into an unsigned int: a negative number counts back from 2^32.
Scan scan_value(const char *text, unsigned int &value) {
    bool negative;
    uint32_t magnitude;
    const Scan s = scan_magnitude(text, 16, negative, magnitude);
    if (s == Scan::Number)
        value = negative ? 0u - magnitude : magnitude;
    return s;
}

// "<decimal offset>=<hexadecimal value>": an entry of the adapter started last.
int add_entry(Calibration &cal, const char *key, const char *value) {
    if (cal.table.adapterCount == 0) {
        printf("The fist line should be ID=xxx to specify the adapter ID\n");
        return kStatusNoAdapter;
    }
    int offset = 0;
    unsigned int number = 0;
    Scan s = scan_offset(key, offset);
    if (s == Scan::Number)
        s = scan_value(value, number);
    if (s != Scan::Number) {
        // The debug echo of the key is still waiting for its value.
        if (cal.debug)
            printf("\n");
        if (s == Scan::NoNumber)
            printf("Bad pair %s=%s in the config file: the offset must be decimal and the value hexadecimal\n",
                   key, value);
        else
            printf("Bad pair %s=%s in the config file: the offset must fit in a signed and the value in an "
                   "unsigned 32-bit number\n",
                   key, value);
        return kStatusFailure;
    }
    if (cal.debug)
        printf("[%x]\n", number);
    CalAdapter &a = cal.table.adapters[cal.table.adapterCount - 1];
    if (a.entryCount == CAL_MAX_ENTRIES) {
        printf("Too many Entry in the config file\n");
        return kStatusFailure;
    }
    a.entries[a.entryCount++] = {uint16_t(offset), uint16_t(number)};
    return 0;
}

// The record's 16-bit fields are stored most significant byte first.
unsigned char *put16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
    return p + 2;
}

} // namespace

int parse_data_file(Calibration &cal, const char *path) {
    FileReader reader;
    reader.fd = UniqueFd(open(path, O_RDONLY | O_CLOEXEC));
    if (!reader.fd) {
        printf("File %s could not be read\n", path);
        return kStatusFailure;
    }
    char token[kTokenSize];
    for (;;) {
        const TokenResult t = read_token(reader, token);
        if (t == TokenResult::End)
            return 0;
        if (t == TokenResult::ReadError) {
            printf("Read error in the config file %s: %s\n", path, strerror(reader.error));
            return kStatusFailure;
        }
        if (t == TokenResult::TooLong) {
            printf("Too long token in the config file: %s... is longer than %d characters\n", token,
                   kTokenSize - 1);
            return kStatusFailure;
        }
        if (cal.debug)
            printf("line=%s\n", token);
        char *eq = strchr(token, '=');
        if (!eq)
            continue;
        *eq = '\0';
        const char *key = token;
        const char *value = eq + 1;
        if (strlen(key) > kKeySize - 1) {
            printf("Too long key in the config file: %s is longer than %d characters\n", key, kKeySize - 1);
            return kStatusFailure;
        }
        if (cal.debug)
            printf("[%s]=", key);
        const int status = strcmp(key, "ID") == 0 ? add_adapter(cal, value) : add_entry(cal, key, value);
        if (status != 0)
            return status;
    }
}

int record_size(const CalTable &table) {
    int size = kRecordHeaderSize;
    for (int i = 0; i < table.adapterCount; ++i)
        size += kBlockHeaderSize + kEntrySize * table.adapters[i].entryCount;
    return size;
}

void dump(const unsigned char *bytes, int length) {
    for (int i = 0; i < length; ++i) {
        if (i % 16 == 0)
            printf("\n%04x--", unsigned(i));
        printf("[%02x]", bytes[i]);
    }
}

int build_record(const Calibration &cal, unsigned char (&record)[CAL_RECORD_SIZE]) {
    const CalTable &table = cal.table;
    memset(record, 0, sizeof record);
    memcpy(record, kMagic, sizeof kMagic);
    unsigned char *p = put16(record + sizeof kMagic, table.adapterCount);
    for (int i = 0; i < table.adapterCount; ++i) {
        const CalAdapter &a = table.adapters[i];
        if (cal.debug)
            printf("\nadapter[%d] parames\nID=%.*s\n", i, CAL_ID_SIZE, a.id);
        memcpy(p, a.id, CAL_ID_SIZE);
        p += CAL_ID_SIZE;
        if (cal.debug)
            printf("entry_num=%d\n", a.entryCount);
        p = put16(p, a.entryCount);
        for (int e = 0; e < a.entryCount; ++e) {
            if (cal.debug)
                printf("offset=%d value =0x%x\n", a.entries[e].offset, a.entries[e].value);
            p = put16(p, a.entries[e].offset);
            p = put16(p, a.entries[e].value);
        }
    }
    const int length = int(p - record);
    if (cal.debug) {
        printf("mem data[%x]:\n", unsigned(length));
        dump(record, length);
    }
    return length;
}
