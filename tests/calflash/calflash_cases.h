/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The table of calflash cases: the data files, the board's stored record and failures, and the
// exact output, exit status, board requests and stored record that must come of them. One table
// for both doubles of the board device: the host and MIPS suites run it against the preloaded
// libboardsim.so (calflash_test.cpp), the system target runs it against the vornboard kernel
// module (tests/kmod/kmod_cases.cpp), so a difference between the doubles fails a case.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calflash_cases {

using Lines = std::vector<std::string>;

// Walks the string by its size, so zero bytes inside a record are printed too. Taking each byte as
// unsigned char keeps 0xee as "ee"; a negative char would widen to ffffffee before printing.
inline std::string hex(const std::string &bytes) {
    std::string out;
    // Two digits and the terminating NUL.
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// The board device's trace lines.
inline const std::string kOpen = "open /dev/vornboard flags=0x2 -> ok";
// Stands alone in a trace: an open that fails is followed by neither a request nor a close.
inline const std::string kOpenAbsent = "open /dev/vornboard flags=0x2 -> ENOENT";
// Expected after a failed request as well as a successful one, since the device is closed either
// way.
inline const std::string kClose = "close -> ok";

// The length and the data both come from the record, so they cannot disagree. The data is there
// for a failing outcome too: record({}) with "EIO" ends in "length=10 param=0 aux=0 result=-1 ->
// EIO data=574c414e444154410000".
inline std::string write_line(const std::string &record, const std::string &outcome = "ok") {
    return "ioctl code=0xc0184200 action=1 length=" + std::to_string(record.size()) +
           " param=0 aux=0 result=-1 -> " + outcome + " data=" + hex(record);
}

// The length is 1024 however much is stored, and the line carries no data. The bytes a read
// delivers are therefore checked through the dump in the program's output, not through the trace.
inline std::string read_line(const std::string &outcome = "ok") {
    return "ioctl code=0xc0184201 action=1 length=1024 param=0 aux=0 result=-1 -> " + outcome;
}

// What a kernel driver can see of a trace: an open of a device that does not exist never reaches
// one.
inline bool driver_line(const std::string &line) { return line != kOpenAbsent; }

// ---- Expected records and dumps, built independently of the program ----

struct Adapter {
    // The whole identifier as the data file gives it; record() does the cutting and padding.
    std::string id;
    // Offset and value in file order, duplicates included. Numbers wider than 16 bits may be
    // given, because u16() drops the high bits.
    std::vector<std::pair<unsigned, unsigned>> entries;
};

// High byte first: 0x1234 gives the bytes 12 34. Bits above the low 16 are lost, so 70000
// (0x11170) is stored as 0x1170, which is 4464. The braces build a string of exactly two chars,
// even when one or both are zero.
inline std::string u16(unsigned v) { return {char((v >> 8) & 0xff), char(v & 0xff)}; }

// Layout: 8 bytes of magic and a 2-byte adapter count, then for each adapter 16 bytes of
// identifier, a 2-byte entry count and 4 bytes per entry. The size is 10 + 18 * adapters + 4 *
// entries, so one adapter with one entry takes 32 bytes. No limit is applied here; a case about a
// limit must state the refusal itself.
inline std::string record(const std::vector<Adapter> &adapters) {
    std::string r = "WLANDATA" + u16(unsigned(adapters.size()));
    for (const Adapter &a : adapters) {
        // Cuts a long identifier: "abcdefghijklmnopqrst" becomes "abcdefghijklmnop".
        std::string id = a.id.substr(0, 16);
        // Pads a short identifier with zero bytes to the fixed width. One of exactly 16 characters
        // fills the field and has no NUL after it.
        id.resize(16, '\0');
        // The count goes in even when it is 0, so an adapter without entries still takes 18 bytes.
        r += id + u16(unsigned(a.entries.size()));
        // Entries are neither sorted nor merged: 1=1 followed by 1=2 yields two entries.
        for (auto [offset, value] : a.entries)
            r += u16(offset) + u16(value);
    }
    return r;
}

// A row's newline comes before its offset, so the text has no newline at its end and empty input
// gives an empty string. Expected outputs rely on this: whatever the program prints after a dump
// continues on the dump's last row.
inline std::string dump(const std::string &bytes) {
    std::string out;
    // Room for the longer of the two pieces: a newline, up to eight hex digits, two dashes and the
    // NUL make 12.
    char b[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(b, sizeof b, "\n%04x--", unsigned(i));
            out += b;
        }
        // Without the cast a byte such as 0xab would be negative where char is signed, and would
        // print as ffffffab.
        std::snprintf(b, sizeof b, "[%02x]", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

// What the read request delivers: the stored bytes, then zero bytes, 1024 in all.
inline std::string board_data(std::string stored) {
    // Resizing pads and cuts alike: 32 stored bytes gain 992 zero bytes, while the 1678 of
    // kCleanRecord lose their last 654. The parameter is a copy, so the caller's string keeps its
    // length.
    stored.resize(1024, '\0');
    return stored;
}

// The magic, then zero bytes up to the full 1678 of the record buffer. Its first 10 bytes equal
// record({}), the record of no adapters, but the length differs, so the two are not
// interchangeable in a trace or as stored data.
inline const std::string kCleanRecord = [] {
    std::string r = "WLANDATA";
    r.resize(1678, '\0');
    return r;
}();

// Adapters "pci/1/<i>/" with counts[i] entries (e, e+1) each.
inline std::string adapters_file(const std::vector<int> &counts) {
    // The offset is written in decimal and the value in hexadecimal, as the data file wants them:
    // entry 10 is the line "10=b". A count of 0 gives an ID line with nothing under it, and an
    // empty vector gives an empty file.
    std::string f;
    for (size_t i = 0; i < counts.size(); ++i) {
        f += "ID=pci/1/" + std::to_string(i) + "/\n";
        for (int e = 0; e < counts[i]; ++e) {
            char line[32];
            std::snprintf(line, sizeof line, "%d=%x\n", e, e + 1);
            f += line;
        }
    }
    return f;
}

// The counterpart of adapters_file(): for the same counts, record(adapters_of(counts)) is the
// record that file must produce. Identifier text and entry numbers have to be changed in both
// together.
inline std::vector<Adapter> adapters_of(const std::vector<int> &counts) {
    std::vector<Adapter> out;
    for (size_t i = 0; i < counts.size(); ++i) {
        Adapter a{"pci/1/" + std::to_string(i) + "/", {}};
        for (int e = 0; e < counts[i]; ++e)
            a.entries.emplace_back(unsigned(e), unsigned(e + 1));
        out.push_back(a);
    }
    return out;
}

// One run of calflash: its command line, the files in its working folder, the board before it
// (the stored record, the request codes that fail, whether the device is there), and all that
// should come of it.
struct Run {
    // Arguments after the program name; empty means calflash is run bare. Rows fill this struct by
    // position, so a field added or moved here means going through every braced list that builds a
    // Run.
    std::vector<std::string> args;
    // File name and contents. A name given in args but not listed here is how a case asks for a
    // missing file.
    std::vector<std::pair<std::string, std::string>> files;
    std::string stored_before; // empty: nothing stored
    std::string fail;          // request codes that fail with EIO, comma-separated
    // When set, stored_after has to equal stored_before, since no request can reach the board.
    bool absent;               // no board device at all
    // The exit status. The tables tell 255, for a pair that comes before the first adapter, from
    // 1, for the other failures.
    int status;
    std::string out; // standard output, exactly (standard error stays empty)
    // Compared in order and as a whole, so an extra request fails a case just as a lacking one
    // does. Empty means the device is not even opened.
    Lines trace;     // the board device's requests
    // Must be given even when nothing is written; it then repeats stored_before.
    std::string stored_after;
};

// ---- The data file: what each file gives ----

struct ParseCase {
    const char *name;
    std::string file;
    int status;
    // Empty for a file that is accepted, because these runs are made without Debug; otherwise the
    // one message that explains the refusal.
    std::string out;
    // An empty data file is accepted and writes a 10-byte record, which is why a refusal is marked
    // by the absence of a value and not by an empty record.
    std::optional<std::string> written; // the record written; none when nothing is
};

// Its identifier occurs in none of the parser cases, so a refused file that wrote something, or an
// accepted one that did not replace the old record, shows up in the stored bytes.
inline const std::string kPrevious = record({{"previous", {{1, 2}}}});

// calflash on the file, over a board that holds an older record: the record written, or nothing
// at all when the file is refused.
inline Run parse_run(const ParseCase &c) {
    // One optional settles both the trace and the final record, so they stay in step. With a
    // record: open, write, close, and that record stored. Without: an empty trace and kPrevious
    // still there, which also demands that the whole file is judged before the device is opened.
    return {{"cal.txt"}, {{"cal.txt", c.file}}, kPrevious, "", false, c.status, c.out,
            c.written ? Lines{kOpen, write_line(*c.written), kClose} : Lines{}, c.written.value_or(kPrevious)};
}

// Keeps the order of the cases, one run for each.
inline std::vector<Run> parse_runs(const std::vector<ParseCase> &cases) {
    std::vector<Run> runs;
    for (const ParseCase &c : cases)
        runs.push_back(parse_run(c));
    return runs;
}

// The smallest inputs: an empty file is valid and stores a count of zero, and the second file
// gives the entry bytes 00 0c 12 34, from decimal 12 and hexadecimal 1234.
inline std::vector<Run> CalflashRecord_ExamplesAreExactBytes() {
    return parse_runs({{"zero adapters", "", 0, "", record({})},
                       {"one adapter", "ID=pci/1/1/\n12=0x1234\n", 0, "", record({{"pci/1/1/", {{12, 0x1234}}}})}});
}

// Blanks split the file into tokens, and a token without = is skipped. This explains the rows with
// a blank before =: "7 =5" is the word 7 and then a pair with an empty key. That pair is a bad
// pair with status 1 once an adapter is open, but "ID =pci/1/1/" at the start ends with 255,
// because the check for a first adapter comes before the check of the numbers. The 16-bit cut
// works on the 32-bit value: -ffffffff is 1 modulo 2^32, so 1 is stored.
inline std::vector<Run> CalflashParser_TokensAndPairs() {
    // Four characters longer than the identifier field. The expected record is given the whole
    // text and record() cuts it.
    const std::string id20 = "abcdefghijklmnopqrst";
    return parse_runs({
        {"no pair at all", "hello world\n\tno pairs here\n", 0, "", record({})},
        {"two entries", "ID=pci/1/1/\n12=0x1234\n13=abcd\n", 0, "",
         record({{"pci/1/1/", {{12, 0x1234}, {13, 0xabcd}}}})},
        {"pairs share lines, tabs, CRLF, words anywhere", "word ID=pci/1/1/ 12=0x1234\tnote\r\n13=abcd\r\n", 0, "",
         record({{"pci/1/1/", {{12, 0x1234}, {13, 0xabcd}}}})},
        {"value cut at the first =", "ID=a=b\n1=0x1=2\n", 0, "", record({{"a=b", {{1, 1}}}})},
        {"number followed by other characters", "ID=x\n12abc=1234zz\n", 0, "", record({{"x", {{12, 0x1234}}}})},
        {"signs, prefixes and cases", "ID=x\n-1=0\n+7=0X1f\n3=-1\n4=ABcd\n", 0, "",
         record({{"x", {{65535, 0}, {7, 0x1f}, {3, 0xffff}, {4, 0xabcd}}}})},
        {"value kept as its low 16 bits", "ID=x\n5=12345\n70000=1\n", 0, "", record({{"x", {{5, 0x2345}, {4464, 1}}}})},
        {"numbers at the ends of 32 bits", "ID=x\n2147483647=ffffffff\n-2147483648=-ffffffff\n", 0, "",
         record({{"x", {{0xffff, 0xffff}, {0, 1}}}})},
        {"identifier of 20 keeps 16, no NUL", "ID=" + id20 + "\n1=1\n", 0, "", record({{id20, {{1, 1}}}})},
        {"identifier of 16", "ID=abcdefghijklmnop\n", 0, "", record({{"abcdefghijklmnop", {}}})},
        {"empty identifier", "ID=\n", 0, "", record({{"", {}}})},
        {"duplicates stored as they come", "ID=a\n1=1\n1=2\nID=a\n", 0, "", record({{"a", {{1, 1}, {1, 2}}}, {"a", {}}})},
        {"blank before = in an entry", "ID=a\n7 =5\n", 1,
         "Bad pair =5 in the config file: the offset must be decimal and the value hexadecimal\n", std::nullopt},
        {"lower-case id is an entry key", "id=pci/1/1/\nID=x\n", 255,
         "The fist line should be ID=xxx to specify the adapter ID\n", std::nullopt},
        {"entry before the first adapter", "junk words\n12=34\nID=x\n1=1\n", 255,
         "The fist line should be ID=xxx to specify the adapter ID\n", std::nullopt},
        {"blank before = leaves an empty key first", "ID =pci/1/1/\n", 255,
         "The fist line should be ID=xxx to specify the adapter ID\n", std::nullopt},
    });
}

// Three separate limits: 4 adapters, 100 entries in one adapter, and 1678 bytes in all. The last
// row keeps within the first two and still fails, as its 400th entry brings the size to 1682. The
// fifth adapter has no entries, so its ID line alone must be enough to refuse the file.
inline std::vector<Run> CalflashParser_AdapterAndEntryLimits() {
    return parse_runs({
        {"four adapters", adapters_file({1, 0, 2, 1}), 0, "", record(adapters_of({1, 0, 2, 1}))},
        {"fifth adapter", adapters_file({1, 1, 1, 1, 0}), 1, "Too many Adapters in the config file\n", std::nullopt},
        {"100 entries", adapters_file({100}), 0, "", record(adapters_of({100}))},
        {"101st entry", adapters_file({101}), 1, "Too many Entry in the config file\n", std::nullopt},
        {"count is per adapter", adapters_file({100, 100, 100}), 0, "", record(adapters_of({100, 100, 100}))},
        // 10 + 4 * 18 + 399 * 4 = 1678: the record buffer exactly.
        {"399 entries in four adapters fill the buffer", adapters_file({100, 100, 100, 99}), 0, "",
         record(adapters_of({100, 100, 100, 99}))},
        {"400 entries in four adapters do not fit", adapters_file({100, 100, 100, 100}), 1,
         "Calibration record of 1682 bytes does not fit the 1678-byte record buffer: nothing written\n",
         std::nullopt},
    });
}

// Length limits are tested from both sides, with leading zeros as filler so that the number stays
// small and only the length can be at fault. In the range rows the numbers are well formed but too
// large, and they must be refused, not wrapped: -4294967296 cut to 32 bits would pass as offset 0.
// Some rows put a good entry before the bad one to show that no partial record is written.
inline std::vector<Run> CalflashParser_RefusedFiles() {
    // 2 + 60 + 1 = 63 characters, the longest token accepted, with the value 5.
    const std::string token63 = "1=" + std::string(60, '0') + "5";
    // 2 + 62 = 64 characters, one too many. The message quotes the first 63 and then three dots.
    const std::string token64 = "1=" + std::string(62, '0');
    // 29 zeros and two digits make 31 characters. The expected offset is 12, so leading zeros do
    // not turn the key into an octal number, which would be 10.
    const std::string key31 = std::string(29, '0') + "12";
    // 32 characters, one too many for a key. With "=5" the token has only 34, so it is the key
    // limit and not the token limit that refuses it.
    const std::string key32 = std::string(30, '0') + "12";
    // Shared end of the messages for a pair whose key or value does not start as a number; the
    // token itself is quoted before it.
    const std::string bad = " in the config file: the offset must be decimal and the value hexadecimal\n";
    // Shared end of the messages for numbers that read well but do not fit. The bounds differ by
    // side: 2147483648 is too large as an offset, while ffffffff is accepted as a value.
    const std::string range =
        " in the config file: the offset must fit in a signed and the value in an unsigned 32-bit number\n";
    return parse_runs({
        {"token of 63 characters", "ID=x\n" + token63 + "\n", 0, "", record({{"x", {{1, 5}}}})},
        {"token of 64 characters", "ID=x\n" + token64 + "\n", 1,
         "Too long token in the config file: " + token64.substr(0, 63) + "... is longer than 63 characters\n",
         std::nullopt},
        {"word of 64 characters without =", std::string(64, 'w') + "\nID=x\n", 1,
         "Too long token in the config file: " + std::string(63, 'w') + "... is longer than 63 characters\n",
         std::nullopt},
        {"key of 31 characters", "ID=x\n" + key31 + "=5\n", 0, "", record({{"x", {{12, 5}}}})},
        {"key of 32 characters", "ID=x\n" + key32 + "=5\n", 1,
         "Too long key in the config file: " + key32 + " is longer than 31 characters\n", std::nullopt},
        {"key without a number", "ID=x\nabc=12\n", 1, "Bad pair abc=12" + bad, std::nullopt},
        {"lower-case id after an adapter", "ID=x\nid=5\n", 1, "Bad pair id=5" + bad, std::nullopt},
        {"value without a number", "ID=x\n12=zz\n", 1, "Bad pair 12=zz" + bad, std::nullopt},
        {"empty value", "ID=x\n1=1\n12=\n", 1, "Bad pair 12=" + bad, std::nullopt},
        {"empty key", "ID=x\n=5\n", 1, "Bad pair =5" + bad, std::nullopt},
        // The same file must give the same record on every machine: no number is left to the scan.
        {"offset beyond an int", "ID=x\n2147483648=1\n", 1, "Bad pair 2147483648=1" + range, std::nullopt},
        {"offset beyond 32 bits", "ID=x\n1=1\n-4294967296=1\n", 1, "Bad pair -4294967296=1" + range,
         std::nullopt},
        {"offset beyond 64 bits", "ID=x\n99999999999999999999=1\n", 1, "Bad pair 99999999999999999999=1" + range,
         std::nullopt},
        {"value beyond 32 bits", "ID=x\n1=123456789\n", 1, "Bad pair 1=123456789" + range, std::nullopt},
        {"negative value beyond 32 bits", "ID=x\n1=-0x100000000\n", 1, "Bad pair 1=-0x100000000" + range,
         std::nullopt},
    });
}

// A file that cannot be opened, and a directory, which opens but fails at its first read.
inline std::vector<Run> CalflashParser_FileThatCannotBeRead() {
    // The first row lists no files, so its name cannot be opened. In the second the open succeeds
    // and the error comes from reading, hence the different message with the system's error text
    // at its end. Neither run opens the device, so kPrevious stays.
    return {
        {{"no-such-file"}, {}, kPrevious, "", false, 1, "File no-such-file could not be read\n", {}, kPrevious},
        {{"."}, {}, kPrevious, "", false, 1, "Read error in the config file .: Is a directory\n", {}, kPrevious},
    };
}

// The text is compared byte for byte, spelling and blank lines included, so a change to the
// program's usage text has to be made here as well. The run fails with status 1 and leaves the
// board alone.
inline std::vector<Run> Calflash_UsageWithoutArgument() {
    return {{{}, {}, "", "", false, 1,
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
                     "\n\n value is 16bit hexical data\n",
             {}, ""}};
}

// Mode words are exact and case-sensitive; only the second argument can be "Debug".
inline std::vector<Run> Calflash_ModeWords() {
    // What cal.txt must store in the rows where the first argument is the data file.
    const std::string rec = record({{"a", {{1, 1}}}});
    // Holds only cal.txt, so a first argument that is not an exact mode word is taken as a file
    // name and fails to open.
    const std::vector<std::pair<std::string, std::string>> file{{"cal.txt", "ID=a\n1=1\n"}};
    // A single write with no read after it: this proves that "debug", "Read" and "Clean" as second
    // argument, and "Debug" as third, do not switch Debug on.
    const Lines written{kOpen, write_line(rec), kClose};
    return {
        {{"clean"}, file, kPrevious, "", false, 1, "File clean could not be read\n", {}, kPrevious},
        {{"read"}, file, kPrevious, "", false, 1, "File read could not be read\n", {}, kPrevious},
        {{"cal.txt", "debug"}, file, kPrevious, "", false, 0, "", written, rec},
        {{"cal.txt", "Read"}, file, kPrevious, "", false, 0, "", written, rec},
        {{"cal.txt", "Clean"}, file, kPrevious, "", false, 0, "", written, rec},
        {{"cal.txt", "x", "Debug"}, file, kPrevious, "", false, 0, "", written, rec},
    };
}

// ---- Debug output ----

inline const std::string kExampleFile = "ID=pci/1/1/\n12=0x1234\n";
// 10 + 18 + 4 = 32 bytes, two full dump rows; this is the 20, in hexadecimal, of "mem data[20]"
// below.
inline const std::string kExampleRecord = record({{"pci/1/1/", {{12, 0x1234}}}});
// What Debug prints before it turns to the board: for each token an echo and the parsed pair, then
// the adapters, then the record. The pair line shows the value as a number, so 0x1234 comes back
// as 1234. There is no newline at the end, so the next text, "boardIoctl@71", follows straight
// after the last byte.
inline const std::string kExampleDebug = "line=ID=pci/1/1/\n"
                                  "[ID]=[pci/1/1/]\n"
                                  "line=12=0x1234\n"
                                  "[12]=[1234]\n"
                                  "\n"
                                  "adapter[0] parames\n"
                                  "ID=pci/1/1/\n"
                                  "entry_num=1\n"
                                  "offset=12 value =0x1234\n"
                                  "mem data[20]:\n"
                                  "\n"
                                  "0000--[57][4c][41][4e][44][41][54][41][00][01][70][63][69][2f][31][2f]\n"
                                  "0010--[31][2f][00][00][00][00][00][00][00][00][00][01][00][0c][12][34]";

// The dump read back is spelled out here instead of coming from dump() and board_data(), so an
// error in those helpers cannot hide in this case.
inline std::vector<Run> CalflashDebug_ExampleRunIsExact() {
    std::string readback = "\n0000--[57][4c][41][4e][44][41][54][41][00][01][70][63][69][2f][31][2f]"
                           "\n0010--[31][2f][00][00][00][00][00][00][00][00][00][01][00][0c][12][34]";
    // Rows 0 and 1 hold the 32 bytes of the record. Rows 2 to 63 are the zero bytes that fill the
    // read up to 64 * 16 = 1024, the last one starting at 03f0.
    for (unsigned line = 2; line < 64; ++line) {
        char index[16];
        std::snprintf(index, sizeof index, "\n%04x--", line * 16);
        readback += index;
        for (int i = 0; i < 16; ++i)
            readback += "[00]";
    }
    // "boardIoctl@71" comes twice because Debug makes two requests, the write and then a read, and
    // each opens and closes the device for itself.
    return {{{"cal.txt", "Debug"}, {{"cal.txt", kExampleFile}}, "", "", false, 0,
             kExampleDebug + "boardIoctl@71\nboardIoctl@71\nTumo Data:\n" + readback,
             {kOpen, write_line(kExampleRecord), kClose, kOpen, read_line(), kClose}, kExampleRecord}};
}

// Shows how far the echo gets before a refusal. The key is printed before the pair is checked and
// the value after, so a bad pair leaves "[abc]=" and then a newline, whereas the message about a
// missing first adapter continues on the same line as "[12]=".
inline std::vector<Run> CalflashDebug_EchoAndAdapterLines() {
    const std::string id20 = "abcdefghijklmnopqrst";
    // Follows the record's dump directly, for the write and the read that come after a parsed
    // file.
    const std::string tail = "boardIoctl@71\nboardIoctl@71\nTumo Data:\n";
    // The file says -1=12345: the echo keeps those numbers whole, while the record holds offset
    // 65535 and value 0x2345.
    const std::string r20 = record({{id20, {{65535, 0x2345}}}});
    // 10 + 18 + 4 + 18 = 50 bytes, printed as 32 in hexadecimal. The second adapter has no
    // entries.
    const std::string r2 = record({{"a", {{1, 1}}}, {"b", {}}});
    const std::string r0 = record({});
    // The pairs "e=e+1" of adapters_file, each echoed as two lines.
    std::string entries101 = "line=ID=pci/1/0/\n[ID]=[pci/1/0/]\n";
    // Runs up to e = 100, whose lines are "line=100=65" and "[100]=[65]": the entry that breaks
    // the limit is still echoed before the run stops.
    for (int e = 0; e < 101; ++e) {
        char echo[64];
        std::snprintf(echo, sizeof echo, "line=%d=%x\n[%d]=[%x]\n", e, e + 1, e, e + 1);
        entries101 += echo;
    }
    // Carries no record; for the files that parse it is taken from written[] by position.
    struct Case {
        const char *name;
        std::string file;
        int status;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"value echoed with all its bits, identifier whole",
         "ID=" + id20 + "\n-1=12345\n", 0,
         "line=ID=" + id20 + "\n[ID]=[" + id20 + "]\nline=-1=12345\n[-1]=[12345]\n"
         "\nadapter[0] parames\nID=abcdefghijklmnop\nentry_num=1\noffset=65535 value =0x2345\n"
         "mem data[20]:\n" + dump(r20) + tail + dump(board_data(r20))},
        {"two adapters", "ID=a\n1=1\nID=b\n", 0,
         "line=ID=a\n[ID]=[a]\nline=1=1\n[1]=[1]\nline=ID=b\n[ID]=[b]\n"
         "\nadapter[0] parames\nID=a\nentry_num=1\noffset=1 value =0x1\n"
         "\nadapter[1] parames\nID=b\nentry_num=0\n"
         "mem data[32]:\n" + dump(r2) + tail + dump(board_data(r2))},
        {"words without = echo too", "no pairs\n", 0,
         "line=no\nline=pairs\nmem data[a]:\n" + dump(r0) + tail + dump(board_data(r0))},
        {"fifth adapter after its echo", "ID=a\nID=b\nID=c\nID=d\nID=e\n", 1,
         "line=ID=a\n[ID]=[a]\nline=ID=b\n[ID]=[b]\nline=ID=c\n[ID]=[c]\nline=ID=d\n[ID]=[d]\n"
         "line=ID=e\n[ID]=[e]\nToo many Adapters in the config file\n"},
        {"101st entry after its echo", adapters_file({101}), 1, entries101 + "Too many Entry in the config file\n"},
        {"entry before the first adapter", "x 12=34\n", 255,
         "line=x\nline=12=34\n[12]=The fist line should be ID=xxx to specify the adapter ID\n"},
        {"bad pair on a line of its own", "ID=a\nabc=12\n", 1,
         "line=ID=a\n[ID]=[a]\nline=abc=12\n[abc]=\n"
         "Bad pair abc=12 in the config file: the offset must be decimal and the value hexadecimal\n"},
    };
    // The first three files parse and write the records their dumps show; the others are refused
    // and ask nothing of the board.
    const std::string written[] = {r20, r2, r0};
    std::vector<Run> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Rows are told apart by their index alone. A new file that parses has to go in among the
        // first ones, with its record at the same place in written[] and this bound raised.
        const bool parsed = i < 3;
        // Starts from an empty board, so a refused file must leave it empty.
        runs.push_back({{"cal.txt", "Debug"}, {{"cal.txt", c.file}}, "", "", false, c.status, c.out,
                        parsed ? Lines{kOpen, write_line(written[i]), kClose, kOpen, read_line(), kClose} : Lines{},
                        parsed ? written[i] : ""});
    }
    return runs;
}

// ---- Read and Clean ----

inline std::vector<Run> CalflashRead_DumpsWhatTheBoardHolds() {
    // 1100 bytes, 76 more than one read delivers, so the dump must stop at 1024 while the stored
    // data stays whole. Multiplying by 7 gives a varied pattern that includes bytes of 0x80 and
    // above, which a dump with sign extension would print wrongly.
    std::string longer;
    for (int i = 0; i < 1100; ++i)
        longer += char(i * 7);
    // The contents are a valid data file, so taking "Read" as a file name would show as a write in
    // the trace.
    const std::vector<std::pair<std::string, std::string>> file{{"Read", kExampleFile}}; // never read: a mode word
    std::vector<Run> runs;
    // A record shorter than the buffer, stored data longer than it, nothing stored yet; Debug
    // adds nothing.
    for (const auto &[stored, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {kExampleRecord, {"Read"}}, {longer, {"Read"}}, {"", {"Read"}}, {kExampleRecord, {"Read", "Debug"}}})
        runs.push_back({args, file, stored, "", false, 0, "boardIoctl@71\nTumo Data:\n" + dump(board_data(stored)),
                        {kOpen, read_line(), kClose}, stored});
    return runs;
}

// Each run starts from a stored example record that must be replaced in full. Debug as second
// argument adds only the "boardIoctl@71" line: Clean reads nothing back and prints no dump.
inline std::vector<Run> CalflashClean_WritesTheEmptyRecord() {
    // As a data file this would be refused with status 255, since its entry comes before an
    // adapter.
    const std::vector<std::pair<std::string, std::string>> file{{"Clean", "12=34\n"}}; // never read: a mode word
    const Lines written{kOpen, write_line(kCleanRecord), kClose};
    return {
        {{"Clean"}, file, kExampleRecord, "", false, 0, "Cal Data Nvram Clean up\n", written, kCleanRecord},
        {{"Clean", "Debug"}, file, kExampleRecord, "", false, 0, "boardIoctl@71\nCal Data Nvram Clean up\n", written,
         kCleanRecord},
        {{"Clean", "other", "Debug"}, file, kExampleRecord, "", false, 0, "Cal Data Nvram Clean up\n", written,
         kCleanRecord},
    };
}

// Write, read back, clean, read back: each run finds the record the one before left.
inline std::vector<Run> CalflashBoard_StoredRecordLastsFromRunToRun() {
    // Every row's stored_before equals the stored_after of the row above, so the rows hold on a
    // board set up anew for each run as well as on one board kept through all four. The last dump
    // is built from "WLANDATA" alone, since padding it to 1024 bytes gives the same bytes as the
    // start of kCleanRecord.
    const std::vector<std::pair<std::string, std::string>> file{{"cal.txt", kExampleFile}};
    return {
        {{"cal.txt"}, file, "", "", false, 0, "", {kOpen, write_line(kExampleRecord), kClose}, kExampleRecord},
        {{"Read"}, {}, kExampleRecord, "", false, 0, "boardIoctl@71\nTumo Data:\n" + dump(board_data(kExampleRecord)),
         {kOpen, read_line(), kClose}, kExampleRecord},
        {{"Clean"}, {}, kExampleRecord, "", false, 0, "Cal Data Nvram Clean up\n",
         {kOpen, write_line(kCleanRecord), kClose}, kCleanRecord},
        {{"Read"}, {}, kCleanRecord, "", false, 0, "boardIoctl@71\nTumo Data:\n" + dump(board_data("WLANDATA")),
         {kOpen, read_line(), kClose}, kCleanRecord},
    };
}

// ---- Failed board requests ----

inline std::vector<Run> CalflashBoard_FailedRequestsFailTheRun() {
    // On the board before each of these runs. It must outlive them all except the row where only
    // the read fails, because there the write has already gone through.
    const std::string older = record({{"older", {{2, 3}}}});
    // The dump is still printed after a failed read or open, as 64 rows of zero bytes.
    const std::string zeros = dump(std::string(1024, '\0'));
    const std::string failWrite = "0xc0184200";
    const std::string failRead = "0xc0184201";
    // Has no newline of its own. The rows for Clean and for a plain write add one, but after a
    // Read or Debug run the next text follows on the same line, as in "/dev/vornboardTumo Data:".
    const std::string noOpen = "Unable to open device /dev/vornboard";
    // Leaves out what all rows share: the file cal.txt, the older record on the board, and exit
    // status 1, which the loop at the end fills in.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string fail;
        bool absent;
        std::string out;
        Lines trace;
        // The record left after the run, not the one before it.
        std::string stored;
    };
    // A failure does not cut a Debug run short: after a failed write it still sends the read, and
    // without a device it tries to open twice, so kOpenAbsent appears two times. The exit status
    // must report the earlier failure even when the later read succeeds.
    const std::vector<Case> cases = {
        {"Clean, device absent", {"Clean"}, "", true, noOpen + "\n", {kOpenAbsent}, older},
        {"Clean Debug, device absent", {"Clean", "Debug"}, "", true, "boardIoctl@71\n" + noOpen + "\n",
         {kOpenAbsent}, older},
        {"Clean, write fails", {"Clean"}, failWrite, false, "boardIoctl=0xc0184200 action=1 rc=-1\n",
         {kOpen, write_line(kCleanRecord, "EIO"), kClose}, older},
        {"write, device absent", {"cal.txt"}, "", true, noOpen + "\n", {kOpenAbsent}, older},
        {"write fails", {"cal.txt"}, failWrite, false, "boardIoctl=0xc0184200 action=1 rc=-1\n",
         {kOpen, write_line(kExampleRecord, "EIO"), kClose}, older},
        {"Read, device absent", {"Read"}, "", true, "boardIoctl@71\n" + noOpen + "Tumo Data:\n" + zeros,
         {kOpenAbsent}, older},
        {"Read, read fails: the dump shows zero bytes", {"Read"}, failRead, false,
         "boardIoctl@71\nboardIoctl=0xc0184201 action=1 rc=-1\nTumo Data:\n" + zeros,
         {kOpen, read_line("EIO"), kClose}, older},
        {"Debug, write fails, read shows the older record", {"cal.txt", "Debug"}, failWrite, false,
         kExampleDebug + "boardIoctl@71\nboardIoctl=0xc0184200 action=1 rc=-1\nboardIoctl@71\nTumo Data:\n" +
             dump(board_data(older)),
         {kOpen, write_line(kExampleRecord, "EIO"), kClose, kOpen, read_line(), kClose}, older},
        {"Debug, read fails", {"cal.txt", "Debug"}, failRead, false,
         kExampleDebug + "boardIoctl@71\nboardIoctl@71\nboardIoctl=0xc0184201 action=1 rc=-1\nTumo Data:\n" + zeros,
         {kOpen, write_line(kExampleRecord), kClose, kOpen, read_line("EIO"), kClose}, kExampleRecord},
        {"Debug, device absent", {"cal.txt", "Debug"}, "", true,
         kExampleDebug + "boardIoctl@71\n" + noOpen + "boardIoctl@71\n" + noOpen + "Tumo Data:\n" + zeros,
         {kOpenAbsent, kOpenAbsent}, older},
    };
    std::vector<Run> runs;
    for (const Case &c : cases)
        runs.push_back({c.args, {{"cal.txt", kExampleFile}}, older, c.fail, c.absent, 1, c.out, c.trace, c.stored});
    return runs;
}

// ---- Requests calflash never makes, sent by the tests' probe ----

// One request on a fresh board. The probe's record carries action 3, param 7 and aux 9, so a
// field read from the wrong place shows in the trace, and its buffer holds 0xee bytes.
struct Request {
    std::string code; // in C notation
    int length;
    std::string kind; // buf: the probe's buffer; null: a null data pointer; noarg: no record at all;
                      // ro: the probe's buffer, with the record on a read-only page
    std::string fail; // request codes that fail with EIO
    std::string stored_before;
    // Only a successful read has the data part, and it stays as an empty "data=" when the length
    // is 0.
    std::string out;  // the probe's line for the request: "rc=RC OUTCOME[ data=HEX]"
    // Shortened to the code and the outcome when the request is refused before its record has been
    // read, as for an unknown code or a record that is not there.
    std::string line; // the board device's trace line for it, between the open and the close
    std::string stored_after;
};

// The line for a request whose record could be read, with the probe's own action, param and aux.
// It adds no data: rows for a write that carries bytes append " data=" themselves, also when the
// write fails with EIO, while a write of length 0 has no such part.
inline std::string probe_line(const std::string &code, int length, const std::string &outcome) {
    return "ioctl code=" + code + " action=3 length=" + std::to_string(length) + " param=7 aux=9 result=-1 -> " +
           outcome;
}

inline std::vector<Request> Boardsim_RefusesWhatADriverRefuses() {
    return {
        {"0xc0184202", 16, "buf", "", "", "rc=-1 EINVAL", "ioctl code=0xc0184202 -> EINVAL", ""},
        {"0xc0204200", 16, "buf", "", "", "rc=-1 EINVAL", "ioctl code=0xc0204200 -> EINVAL", ""},
        {"0xc0184200", 16, "noarg", "", "", "rc=-1 EFAULT", "ioctl code=0xc0184200 -> EFAULT", ""},
        {"0xc0184201", -1, "buf", "", "", "rc=-1 EINVAL", probe_line("0xc0184201", -1, "EINVAL"), ""},
        {"0xc0184200", 2049, "buf", "", "", "rc=-1 EINVAL", probe_line("0xc0184200", 2049, "EINVAL"), ""},
        {"0xc0184201", 2049, "buf", "", "", "rc=-1 EINVAL", probe_line("0xc0184201", 2049, "EINVAL"), ""},
        {"0xc0184200", 65536, "buf", "", "", "rc=-1 EINVAL", probe_line("0xc0184200", 65536, "EINVAL"), ""},
        {"0xc0184201", 16, "null", "", "", "rc=-1 EFAULT", probe_line("0xc0184201", 16, "EFAULT"), ""},
    };
}

inline std::vector<Request> Boardsim_AnswersAndFailsAsADriver() {
    const std::string ee(3, '\xee');
    return {
        // A read past the stored bytes gives zero bytes; a write stores what it carries.
        {"0xc0184201", 4, "buf", "", "", "rc=0 ok data=00000000", probe_line("0xc0184201", 4, "ok"), ""},
        {"0xc0184200", 3, "buf", "", "", "rc=0 ok", probe_line("0xc0184200", 3, "ok") + " data=eeeeee", ee},
        {"0xc0184201", 5, "buf", "", ee, "rc=0 ok data=eeeeee0000", probe_line("0xc0184201", 5, "ok"), ee},
        {"0xc0184200", 2048, "buf", "", "", "rc=0 ok",
         probe_line("0xc0184200", 2048, "ok") + " data=" + hex(std::string(2048, '\xee')), std::string(2048, '\xee')},
        // An empty request may carry no buffer at all.
        {"0xc0184200", 0, "null", "", ee, "rc=0 ok", probe_line("0xc0184200", 0, "ok"), ""},
        {"0xc0184201", 0, "null", "", ee, "rc=0 ok data=", probe_line("0xc0184201", 0, "ok"), ee},
        // A failing write stores nothing, and its trace still shows the bytes; a failing read
        // fills nothing.
        {"0xc0184200", 4, "buf", "0xc0184200,0xc0184201", ee, "rc=-1 EIO",
         probe_line("0xc0184200", 4, "EIO") + " data=eeeeeeee", ee},
        {"0xc0184201", 4, "buf", "0xc0184200,0xc0184201", ee, "rc=-1 EIO", probe_line("0xc0184201", 4, "EIO"), ee},
        {"0xc0184201", 4, "buf", "0xc0184200", ee, "rc=0 ok data=eeeeee00", probe_line("0xc0184201", 4, "ok"), ee},
        // A record that cannot be written back: EFAULT after the request was done, as in a kernel
        // driver: the write has stored its bytes.
        {"0xc0184200", 3, "ro", "", "", "rc=-1 EFAULT", probe_line("0xc0184200", 3, "EFAULT") + " data=eeeeee", ee},
        {"0xc0184201", 4, "ro", "", ee, "rc=-1 EFAULT", probe_line("0xc0184201", 4, "EFAULT"), ee},
    };
}

// Values of the board's failure codes (BOARDSIM_FAIL, the module's fail parameter) that neither
// double takes: the preloaded one stops the program with this line, the module refuses them
// with EINVAL, at load and in /sys/module/vornboard/parameters/fail.
struct BadFailCodes {
    std::string value;
    std::string message; // the preloaded double's standard error, all of it
};

inline std::vector<BadFailCodes> bad_fail_codes() {
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += (i ? "," : "") + std::to_string(i + 1);
    const std::string overlong = std::string(300, '0') + "1";
    const auto bad = [](const std::string &code) {
        return "boardsim: BOARDSIM_FAIL: \"" + code + "\" is not a request code\n";
    };
    return {
        // Garbage.
        {"0xzz", bad("0xzz")},
        {"0xc0184200,write", bad("write")},
        {" 0xc0184200", bad(" 0xc0184200")},
        {"0x", bad("0x")},
        // Out of range.
        {"-1", bad("-1")},
        {"0x1c0184201", bad("0x1c0184201")},
        {"4294967296", bad("4294967296")},
        // Overlong.
        {seventeen, "boardsim: BOARDSIM_FAIL: more than 16 request codes\n"},
        {overlong, bad(overlong)},
        // Duplicates.
        {"0xc0184200,3222815232", "boardsim: BOARDSIM_FAIL: \"3222815232\" is named twice\n"},
    };
}

// Pairs a table's name with the function that builds its rows, so the rows are made when a suite
// calls for them and not when the program starts.
struct RequestTable {
    const char *name;
    std::vector<Request> (*requests)();
};

// A new function with requests has to be entered here to be found by name.
inline const RequestTable kRequestTables[] = {
    {"Boardsim.RefusesWhatADriverRefuses", Boardsim_RefusesWhatADriverRefuses},
    {"Boardsim.AnswersAndFailsAsADriver", Boardsim_AnswersAndFailsAsADriver},
};

// The name is the key by which run_table() in calflash_test.cpp finds the rows, as "Suite.Case".
// It has to match the text given there exactly; a name that is not found fails the test.
struct Table {
    const char *name;
    std::vector<Run> (*runs)();
};

// Adding a case function takes an entry here and, for the suite in calflash_test.cpp, a TEST that
// passes the same name; without that TEST the suite passes over the table silently.
inline const Table kTables[] = {
    {"CalflashRecord.ExamplesAreExactBytes", CalflashRecord_ExamplesAreExactBytes},
    {"CalflashParser.TokensAndPairs", CalflashParser_TokensAndPairs},
    {"CalflashParser.AdapterAndEntryLimits", CalflashParser_AdapterAndEntryLimits},
    {"CalflashParser.RefusedFiles", CalflashParser_RefusedFiles},
    {"CalflashParser.FileThatCannotBeRead", CalflashParser_FileThatCannotBeRead},
    {"Calflash.UsageWithoutArgument", Calflash_UsageWithoutArgument},
    {"Calflash.ModeWords", Calflash_ModeWords},
    {"CalflashDebug.ExampleRunIsExact", CalflashDebug_ExampleRunIsExact},
    {"CalflashDebug.EchoAndAdapterLines", CalflashDebug_EchoAndAdapterLines},
    {"CalflashRead.DumpsWhatTheBoardHolds", CalflashRead_DumpsWhatTheBoardHolds},
    {"CalflashClean.WritesTheEmptyRecord", CalflashClean_WritesTheEmptyRecord},
    {"CalflashBoard.StoredRecordLastsFromRunToRun", CalflashBoard_StoredRecordLastsFromRunToRun},
    {"CalflashBoard.FailedRequestsFailTheRun", CalflashBoard_FailedRequestsFailTheRun},
};

}  // namespace calflash_cases
