/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// calflash's calibration data: the adapter table the data file fills, the parser of the data
// file and the building of the calibration record from the table. A file of its own so that the
// fuzz target runs the program's own parser and builder.
#include <cstdint>

// The calibration format's names, kept as it gives them; calflash's own constants are kCamelCase.
constexpr int CAL_MAX_ADAPTERS = 4;
constexpr int CAL_ID_SIZE = 16;
constexpr int CAL_MAX_ENTRIES = 100;
// The record and read-back buffers are fixed arrays on the stack: nothing is allocated.
constexpr int CAL_RECORD_SIZE = 1678;
constexpr int CAL_READBACK_SIZE = 1024;

// calflash's own: the record's layout and the exit statuses.
constexpr char kMagic[] = {'W', 'L', 'A', 'N', 'D', 'A', 'T', 'A'};
constexpr int kRecordHeaderSize = sizeof kMagic + 2;
constexpr int kBlockHeaderSize = CAL_ID_SIZE + 2;
constexpr int kEntrySize = 4;

constexpr int kStatusFailure = 1;
constexpr int kStatusNoAdapter = -1;

struct CalEntry {
    uint16_t offset;
    uint16_t value;
};

struct CalAdapter {
    char id[CAL_ID_SIZE]; // NUL-padded; no NUL when the identifier has 16 characters or more
    uint16_t entryCount;
    CalEntry entries[CAL_MAX_ENTRIES];
};

struct CalTable {
    uint16_t adapterCount;
    CalAdapter adapters[CAL_MAX_ADAPTERS];
};

// What a run works on: the adapter table the data file fills, and the debug mode, set from the
// command line, in which the parser, the builder and the board requests print what they do.
struct Calibration {
    bool debug;
    CalTable table;
};

// Fills cal's table, empty on entry, from the data file. Returns 0 or the exit status; nothing is
// written on failure.
int parse_data_file(Calibration &cal, const char *path);

// The size of the record of table.
int record_size(const CalTable &table);

// Builds the record of cal's table into record, the rest of the buffer zero, and returns its
// length. The table's record_size must be at most CAL_RECORD_SIZE.
int build_record(const Calibration &cal, unsigned char (&record)[CAL_RECORD_SIZE]);

// Prints bytes as the debug dumps show them, 16 to a line.
void dump(const unsigned char *bytes, int length);
