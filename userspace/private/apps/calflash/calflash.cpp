// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// calflash: turns a text file of Wi-Fi calibration values into the calibration record and writes
// it to the board's non-volatile storage through the board device; also clears the stored record
// and dumps what the board holds. Everything it prints goes to standard output.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

#include "board_device.h"
#include "cal_parse.h"
#include "unique_fd.h"
#include "whole_lines.h"

namespace {

// The device trace line carries this fixed number whatever line prints it.
constexpr int kTraceLineNumber = 71;

// ---- Command line ----

enum : uint8_t { kSetsClean = 1, kSetsReadOnly = 2, kSetsDebug = 4 };

// The words and the flags they set. Held in the rows themselves, without pointers, which would
// each cost a relocation in a position-independent program.
struct ModeWord {
    uint8_t position; // argument index the word is looked for at
    char word[6];
    uint8_t sets;
};

// Tested in this order.
constexpr ModeWord kModeWords[] = {
    {1, "Clean", kSetsClean},
    {1, "Read", kSetsReadOnly | kSetsDebug},
    {2, "Debug", kSetsDebug},
};

// The usage text, a line each. One text rather than a table of lines: in a position-independent
// program every pointer in a table costs a relocation.
constexpr char kUsage[] =
    "Usage: \n"
    "calflash {DataFileName | Clean} \n"
    "Clean: Clean up Nvram\n"
    "DataFileName: Nvram data file name, formated as:\n"
    "ID=pci/bus/slot/\n"
    "offset1=value1\n"
    "...\n"
    "ID=pci/bus/slot/\n"
    "offset1=value1\n"
    "......\n"
    "offsetn=valuen\n"
    "\n\n Offset is decimal, 16bit aligment offset(not 8bit alignment offset)\n"
    "\n\n value is 16bit hexical data\n";

void print_usage() { fputs(kUsage, stdout); }

// The kSets* flags of the mode words on the command line.
uint8_t mode_flags(int argc, char **argv) {
    uint8_t sets = 0;
    for (const ModeWord &m : kModeWords)
        if (m.position < argc && strcmp(argv[m.position], m.word) == 0)
            sets |= m.sets;
    return sets;
}

// ---- Calibration record and board device ----

// Results of boardIoctl besides 0. Both are failures; the second tells that the failure's message
// has no line end yet, so whatever is printed next continues its line.
constexpr int32_t kBoardRefused = -1;
constexpr int32_t kBoardUnopened = -2;

int32_t boardIoctl(bool debug, uint32_t code, int32_t action, unsigned char *data, int32_t length,
                   int32_t param, uintptr_t aux) {
    if (debug)
        printf("%s@%d\n", __func__, kTraceLineNumber);
    UniqueFd fd(open(BOARD_DEVICE_PATH, O_RDWR));
    if (!fd) {
        printf("Unable to open device %s", BOARD_DEVICE_PATH);
        return kBoardUnopened;
    }
    BoardRequest request = {data, aux, length, param, action, -1};
    const int rc = ioctl(fd.get(), code, &request);
    if (rc < 0) {
        printf("boardIoctl=0x%x action=%d rc=%d\n", code, action, rc);
        return kBoardRefused;
    }
    return 0;
}

// The status of a board request. When nothing is printed after it, the open failure's line is
// ended here.
int board_status(int32_t rc, bool more_output) {
    if (rc == kBoardUnopened && !more_output)
        printf("\n");
    return rc == 0 ? 0 : kStatusFailure;
}

// Builds the record of cal's table, which fits the record buffer, and writes it. Returns the
// result of boardIoctl.
int32_t write_record(const Calibration &cal) {
    unsigned char record[CAL_RECORD_SIZE];
    const int length = build_record(cal, record);
    return boardIoctl(cal.debug, BOARD_REQ_WRITE_CAL, 1, record, length, 0, 0);
}

// Writes a record holding only the magic over the whole record buffer.
int clean_record(bool debug) {
    unsigned char record[CAL_RECORD_SIZE] = {};
    memcpy(record, kMagic, sizeof kMagic);
    const int32_t rc = boardIoctl(debug, BOARD_REQ_WRITE_CAL, 1, record, CAL_RECORD_SIZE, 0, 0);
    if (rc != 0)
        return board_status(rc, false);
    printf("Cal Data Nvram Clean up\n");
    return 0;
}

int read_back(bool debug) {
    // Cleared first: a failed request leaves the buffer as it was, and the dump follows anyway.
    unsigned char data[CAL_READBACK_SIZE] = {};
    const int32_t rc = boardIoctl(debug, BOARD_REQ_READ_DATA, 1, data, CAL_READBACK_SIZE, 0, 0);
    printf("Tumo Data:\n");
    dump(data, CAL_READBACK_SIZE);
    return board_status(rc, true);
}

int run(int argc, char **argv) {
    const uint8_t sets = mode_flags(argc, argv);
    // Under 2 KiB, on the stack as the record buffers are: nothing is allocated.
    Calibration cal = {};
    cal.debug = (sets & kSetsDebug) != 0;
    if (sets & kSetsClean)
        return clean_record(cal.debug);
    int status = 0;
    if (!(sets & kSetsReadOnly)) {
        status = parse_data_file(cal, argv[1]);
        if (status != 0)
            return status;
        // Four full adapters parse but would overrun the record buffer: refused before building.
        const int length = record_size(cal.table);
        if (length > CAL_RECORD_SIZE) {
            printf("Calibration record of %d bytes does not fit the %d-byte record buffer: nothing written\n",
                   length, CAL_RECORD_SIZE);
            return kStatusFailure;
        }
        // In debug mode the read-back follows and continues the line of an open failure.
        status = board_status(write_record(cal), cal.debug);
    }
    if (cal.debug && read_back(cal.debug) != 0)
        status = kStatusFailure;
    return status;
}

// Output that could not be written (a full disk, a reader that went away) fails the run: the operator did not see what the run printed. A run that failed already keeps its status.
int finish_output(int status) {
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return status;
    const int err = errno;
    fprintf(stderr, "calflash: cannot write standard output%s%s\n", err ? ": " : "", err ? strerror(err) : "");
    return status == 0 ? kStatusFailure : status;
}

} // namespace

int main(int argc, char **argv) {
    whole_error_lines();
    // A reader that went away must not end the run by a signal at whatever point the output
    // buffer fills, say between the debug echo and the write request: the run does its work, and
    // the lost output is reported and fails it like any other write that fails.
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        print_usage();
        return finish_output(kStatusFailure);
    }
    return finish_output(run(argc, argv));
}
