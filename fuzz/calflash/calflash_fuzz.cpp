// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// Fuzz target: calflash's parser of the calibration data file and its builder of the record. The
// input is the data file. It is parsed twice, without and with the debug mode (which prints what
// it reads), and a table that parses into a record that fits is built into the record.
//
// The table never holds more adapters or entries than it has room for, and the record is the
// table, field by field, most significant byte first, with the rest of the buffer zero: anything
// else stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cal_parse.h"

namespace {

// The data file: one temporary, rewritten for every input.
char path[4096];
int fd = -1;

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "calflash_fuzz: %s\n", what);
    std::abort();
}

void remove_file() { unlink(path); }

unsigned get16(const unsigned char *p) { return unsigned(p[0]) << 8 | p[1]; }

void check_record(const CalTable &table, const unsigned char (&record)[CAL_RECORD_SIZE], int length) {
    if (std::memcmp(record, kMagic, sizeof kMagic) != 0 || get16(record + sizeof kMagic) != table.adapterCount)
        broken("the record header is not the table's");
    const unsigned char *p = record + kRecordHeaderSize;
    for (int i = 0; i < table.adapterCount; ++i) {
        const CalAdapter &a = table.adapters[i];
        if (std::memcmp(p, a.id, CAL_ID_SIZE) != 0 || get16(p + CAL_ID_SIZE) != a.entryCount)
            broken("an adapter block is not the table's");
        p += kBlockHeaderSize;
        for (int e = 0; e < a.entryCount; ++e, p += kEntrySize)
            if (get16(p) != a.entries[e].offset || get16(p + 2) != a.entries[e].value)
                broken("an entry is not the table's");
    }
    if (p != record + length)
        broken("the record's length is not the size of its fields");
    for (const unsigned char *q = p; q < record + CAL_RECORD_SIZE; ++q)
        if (*q != 0)
            broken("the record buffer is not zero behind the record");
}

void parse(bool debug) {
    Calibration cal = {};
    cal.debug = debug;
    if (parse_data_file(cal, path) != 0)
        return;
    if (cal.table.adapterCount > CAL_MAX_ADAPTERS)
        broken("more adapters than the table holds");
    for (int i = 0; i < cal.table.adapterCount; ++i)
        if (cal.table.adapters[i].entryCount > CAL_MAX_ENTRIES)
            broken("more entries than an adapter holds");
    const int length = record_size(cal.table);
    if (length > CAL_RECORD_SIZE)
        return; // refused by the program before it builds
    unsigned char record[CAL_RECORD_SIZE];
    std::memset(record, 0xA5, sizeof record);
    if (build_record(cal, record) != length)
        broken("the record built is not record_size long");
    check_record(cal.table, record, length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *dir = std::getenv("TMPDIR");
    std::snprintf(path, sizeof path, "%s/calflash_fuzz.XXXXXX", dir && *dir ? dir : "/tmp");
    fd = mkstemp(path);
    if (fd < 0)
        broken("cannot create the data file");
    std::atexit(remove_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != ssize_t(size)))
        broken("cannot write the data file");
    parse(false);
    parse(true);
    // Debug output is not needed to judge the run; it is thrown away without filling a buffer.
    std::fflush(stdout);
    return 0;
}
