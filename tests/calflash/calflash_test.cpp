// calflash, the real binary, against the board device stand-in: the data file rules, the record
// bytes, the Read, Clean and Debug outputs, and every limit and failure.
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board_fixture.h"
#include "harness.h"
#include "harness_config.h"

namespace {

using board::Board;
using board::kClose;
using board::kOpen;
using board::kOpenAbsent;
using board::read_line;
using board::write_line;
using Lines = std::vector<std::string>;

// ---- Expected records and dumps, built independently of the program ----

struct Adapter {
    std::string id;
    std::vector<std::pair<unsigned, unsigned>> entries;
};

std::string u16(unsigned v) { return {char((v >> 8) & 0xff), char(v & 0xff)}; }

std::string record(const std::vector<Adapter> &adapters) {
    std::string r = "WLANDATA" + u16(unsigned(adapters.size()));
    for (const Adapter &a : adapters) {
        std::string id = a.id.substr(0, 16);
        id.resize(16, '\0');
        r += id + u16(unsigned(a.entries.size()));
        for (auto [offset, value] : a.entries)
            r += u16(offset) + u16(value);
    }
    return r;
}

std::string dump(const std::string &bytes) {
    std::string out;
    char b[16];
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i % 16 == 0) {
            std::snprintf(b, sizeof b, "\n%04x--", unsigned(i));
            out += b;
        }
        std::snprintf(b, sizeof b, "[%02x]", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

// What the read request delivers: the stored bytes, then zero bytes, 1024 in all.
std::string board_data(std::string stored) {
    stored.resize(1024, '\0');
    return stored;
}

const std::string kCleanRecord = [] {
    std::string r = "WLANDATA";
    r.resize(1678, '\0');
    return r;
}();

// Adapters "pci/1/<i>/" with counts[i] entries (e, e+1) each.
std::string adapters_file(const std::vector<int> &counts) {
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

std::vector<Adapter> adapters_of(const std::vector<int> &counts) {
    std::vector<Adapter> out;
    for (size_t i = 0; i < counts.size(); ++i) {
        Adapter a{"pci/1/" + std::to_string(i) + "/", {}};
        for (int e = 0; e < counts[i]; ++e)
            a.entries.emplace_back(unsigned(e), unsigned(e + 1));
        out.push_back(a);
    }
    return out;
}

// ---- The data file: what each file gives ----

struct ParseCase {
    const char *name;
    std::string file;
    int status;
    std::string out;
    std::optional<std::string> written; // the record written; none when nothing is
};

const std::string kPrevious = record({{"previous", {{1, 2}}}});

void check_parse(const ParseCase &c) {
    SCOPED_TRACE(c.name);
    Board b;
    harness::write_file(b.store(), kPrevious);
    b.write("cal.txt", c.file);
    const harness::Result r = b.calflash({"cal.txt"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    if (c.written) {
        EXPECT_EQ(b.trace(), (Lines{kOpen, write_line(*c.written), kClose}));
        EXPECT_EQ(b.stored(), *c.written);
    } else {
        EXPECT_EQ(b.trace(), Lines{});
        EXPECT_EQ(b.stored(), kPrevious);
    }
}

TEST(CalflashRecord, ExamplesAreExactBytes) {
    // Zero adapters: the magic and a count of 0.
    EXPECT_EQ(board::hex(record({})), "574c414e44415441"
                                      "0000");
    // One adapter pci/1/1/ with (12, 0x1234): 32 bytes.
    EXPECT_EQ(board::hex(record({{"pci/1/1/", {{12, 0x1234}}}})), "574c414e44415441"
                                                                  "0001"
                                                                  "7063692f312f312f0000000000000000"
                                                                  "0001"
                                                                  "000c1234");
    check_parse({"zero adapters", "", 0, "", record({})});
    check_parse({"one adapter", "ID=pci/1/1/\n12=0x1234\n", 0, "", record({{"pci/1/1/", {{12, 0x1234}}}})});
}

TEST(CalflashParser, TokensAndPairs) {
    const std::string id20 = "abcdefghijklmnopqrst";
    const ParseCase cases[] = {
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
    };
    for (const ParseCase &c : cases)
        check_parse(c);
}

TEST(CalflashParser, AdapterAndEntryLimits) {
    const ParseCase cases[] = {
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
    };
    for (const ParseCase &c : cases)
        check_parse(c);
    EXPECT_EQ(record(adapters_of({100, 100, 100, 99})).size(), 1678u);
}

TEST(CalflashParser, RefusedFiles) {
    const std::string token63 = "1=" + std::string(60, '0') + "5";
    const std::string token64 = "1=" + std::string(62, '0');
    const std::string key31 = std::string(29, '0') + "12";
    const std::string key32 = std::string(30, '0') + "12";
    const std::string bad = " in the config file: the offset must be decimal and the value hexadecimal\n";
    const std::string range =
        " in the config file: the offset must fit in a signed and the value in an unsigned 32-bit number\n";
    const ParseCase cases[] = {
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
    };
    for (const ParseCase &c : cases)
        check_parse(c);
}

TEST(CalflashParser, FileThatCannotBeRead) {
    Board b;
    harness::write_file(b.store(), kPrevious);
    const harness::Result missing = b.calflash({"no-such-file"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "File no-such-file could not be read\n");

    // A directory opens but fails at its first read.
    const harness::Result dir = b.calflash({"."});
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.out, "Read error in the config file .: Is a directory\n");

    EXPECT_EQ(b.trace(), Lines{});
    EXPECT_EQ(b.stored(), kPrevious);
}

TEST(Calflash, UsageWithoutArgument) {
    Board b;
    const harness::Result r = b.calflash({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Usage: \n"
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
                     "\n\n value is 16bit hexical data\n");
    EXPECT_EQ(b.trace(), Lines{});
}

// Mode words are exact and case-sensitive; only the second argument can be "Debug".
TEST(Calflash, ModeWords) {
    const std::string rec = record({{"a", {{1, 1}}}});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        Lines trace;
    } cases[] = {
        {{"clean"}, 1, "File clean could not be read\n", {}},
        {{"read"}, 1, "File read could not be read\n", {}},
        {{"cal.txt", "debug"}, 0, "", {kOpen, write_line(rec), kClose}},
        {{"cal.txt", "Read"}, 0, "", {kOpen, write_line(rec), kClose}},
        {{"cal.txt", "Clean"}, 0, "", {kOpen, write_line(rec), kClose}},
        {{"cal.txt", "x", "Debug"}, 0, "", {kOpen, write_line(rec), kClose}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Board b;
        b.write("cal.txt", "ID=a\n1=1\n");
        const harness::Result r = b.calflash(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(b.trace(), c.trace);
    }
}

// ---- Debug output ----

const std::string kExampleFile = "ID=pci/1/1/\n12=0x1234\n";
const std::string kExampleRecord = record({{"pci/1/1/", {{12, 0x1234}}}});
const std::string kExampleDebug = "line=ID=pci/1/1/\n"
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

TEST(CalflashDebug, ExampleRunIsExact) {
    Board b;
    b.write("cal.txt", kExampleFile);
    const harness::Result r = b.calflash({"cal.txt", "Debug"});
    EXPECT_EQ(r.status, 0);
    std::string readback = "\n0000--[57][4c][41][4e][44][41][54][41][00][01][70][63][69][2f][31][2f]"
                           "\n0010--[31][2f][00][00][00][00][00][00][00][00][00][01][00][0c][12][34]";
    for (unsigned line = 2; line < 64; ++line) {
        char index[16];
        std::snprintf(index, sizeof index, "\n%04x--", line * 16);
        readback += index;
        for (int i = 0; i < 16; ++i)
            readback += "[00]";
    }
    EXPECT_EQ(r.out, kExampleDebug + "boardIoctl@71\nboardIoctl@71\nTumo Data:\n" + readback);
    EXPECT_EQ(readback, dump(board_data(kExampleRecord)));
    EXPECT_EQ(b.trace(), (Lines{kOpen, write_line(kExampleRecord), kClose, kOpen, read_line(), kClose}));
}

TEST(CalflashDebug, EchoAndAdapterLines) {
    const std::string id20 = "abcdefghijklmnopqrst";
    const std::string tail = "boardIoctl@71\nboardIoctl@71\nTumo Data:\n";
    const std::string r20 = record({{id20, {{65535, 0x2345}}}});
    const std::string r2 = record({{"a", {{1, 1}}}, {"b", {}}});
    const std::string r0 = record({});
    // The pairs "e=e+1" of adapters_file, each echoed as two lines.
    std::string entries101 = "line=ID=pci/1/0/\n[ID]=[pci/1/0/]\n";
    for (int e = 0; e < 101; ++e) {
        char echo[64];
        std::snprintf(echo, sizeof echo, "line=%d=%x\n[%d]=[%x]\n", e, e + 1, e, e + 1);
        entries101 += echo;
    }
    struct Case {
        const char *name;
        std::string file;
        int status;
        std::string out;
    } cases[] = {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.write("cal.txt", c.file);
        const harness::Result r = b.calflash({"cal.txt", "Debug"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

// ---- Read and Clean ----

TEST(CalflashRead, DumpsWhatTheBoardHolds) {
    std::string longer;
    for (int i = 0; i < 1100; ++i)
        longer += char(i * 7);
    struct Case {
        const char *name;
        std::optional<std::string> stored;
        std::vector<std::string> args;
    } cases[] = {
        {"record shorter than the buffer", kExampleRecord, {"Read"}},
        {"stored data longer than the buffer", longer, {"Read"}},
        {"nothing stored yet", std::nullopt, {"Read"}},
        {"Debug adds nothing", kExampleRecord, {"Read", "Debug"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        if (c.stored)
            harness::write_file(b.store(), *c.stored);
        b.write("Read", kExampleFile); // never read: "Read" is a mode word
        const harness::Result r = b.calflash(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "boardIoctl@71\nTumo Data:\n" + dump(board_data(c.stored.value_or(""))));
        EXPECT_EQ(b.trace(), (Lines{kOpen, read_line(), kClose}));
        EXPECT_EQ(b.stored(), c.stored.value_or(""));
    }
}

TEST(CalflashClean, WritesTheEmptyRecord) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"Clean"}, "Cal Data Nvram Clean up\n"},
        {{"Clean", "Debug"}, "boardIoctl@71\nCal Data Nvram Clean up\n"},
        {{"Clean", "other", "Debug"}, "Cal Data Nvram Clean up\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.size());
        Board b;
        harness::write_file(b.store(), kExampleRecord);
        b.write("Clean", "12=34\n"); // never read: "Clean" is a mode word
        const harness::Result r = b.calflash(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(b.trace(), (Lines{kOpen, write_line(kCleanRecord), kClose}));
        EXPECT_EQ(b.stored(), kCleanRecord);
    }
}

TEST(CalflashBoard, StoredRecordLastsFromRunToRun) {
    Board b;
    b.write("cal.txt", kExampleFile);
    ASSERT_EQ(b.calflash({"cal.txt"}).status, 0);
    EXPECT_EQ(b.calflash({"Read"}).out, "boardIoctl@71\nTumo Data:\n" + dump(board_data(kExampleRecord)));
    ASSERT_EQ(b.calflash({"Clean"}).status, 0);
    EXPECT_EQ(b.calflash({"Read"}).out, "boardIoctl@71\nTumo Data:\n" + dump(board_data("WLANDATA")));
}

// ---- Failed board requests ----

TEST(CalflashBoard, FailedRequestsFailTheRun) {
    const std::string older = record({{"older", {{2, 3}}}});
    const std::string zeros = dump(std::string(1024, '\0'));
    const std::string absent = "BOARDSIM_ABSENT=1";
    const std::string failWrite = "BOARDSIM_FAIL=0xc0184200";
    const std::string failRead = "BOARDSIM_FAIL=0xc0184201";
    const std::string noOpen = "Unable to open device /dev/vornboard";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::string env;
        std::string out;
        Lines trace;
        std::string stored;
    } cases[] = {
        {"Clean, device absent", {"Clean"}, absent, noOpen + "\n", {kOpenAbsent}, older},
        {"Clean Debug, device absent", {"Clean", "Debug"}, absent, "boardIoctl@71\n" + noOpen + "\n",
         {kOpenAbsent}, older},
        {"Clean, write fails", {"Clean"}, failWrite, "boardIoctl=0xc0184200 action=1 rc=-1\n",
         {kOpen, write_line(kCleanRecord, "EIO"), kClose}, older},
        {"write, device absent", {"cal.txt"}, absent, noOpen + "\n", {kOpenAbsent}, older},
        {"write fails", {"cal.txt"}, failWrite, "boardIoctl=0xc0184200 action=1 rc=-1\n",
         {kOpen, write_line(kExampleRecord, "EIO"), kClose}, older},
        {"Read, device absent", {"Read"}, absent, "boardIoctl@71\n" + noOpen + "Tumo Data:\n" + zeros,
         {kOpenAbsent}, older},
        {"Read, read fails: the dump shows zero bytes", {"Read"}, failRead,
         "boardIoctl@71\nboardIoctl=0xc0184201 action=1 rc=-1\nTumo Data:\n" + zeros,
         {kOpen, read_line("EIO"), kClose}, older},
        {"Debug, write fails, read shows the older record", {"cal.txt", "Debug"}, failWrite,
         kExampleDebug + "boardIoctl@71\nboardIoctl=0xc0184200 action=1 rc=-1\nboardIoctl@71\nTumo Data:\n" +
             dump(board_data(older)),
         {kOpen, write_line(kExampleRecord, "EIO"), kClose, kOpen, read_line(), kClose}, older},
        {"Debug, read fails", {"cal.txt", "Debug"}, failRead,
         kExampleDebug + "boardIoctl@71\nboardIoctl@71\nboardIoctl=0xc0184201 action=1 rc=-1\nTumo Data:\n" + zeros,
         {kOpen, write_line(kExampleRecord), kClose, kOpen, read_line("EIO"), kClose}, kExampleRecord},
        {"Debug, device absent", {"cal.txt", "Debug"}, absent,
         kExampleDebug + "boardIoctl@71\n" + noOpen + "boardIoctl@71\n" + noOpen + "Tumo Data:\n" + zeros,
         {kOpenAbsent, kOpenAbsent}, older},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        harness::write_file(b.store(), older);
        b.write("cal.txt", kExampleFile);
        const harness::Result r = b.calflash(c.args, {c.env});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(b.trace(), c.trace);
        EXPECT_EQ(b.stored(), c.stored);
    }
}

// ---- Standard output that cannot be written ----

TEST(CalflashOutput, UnwrittenOutputFailsTheRun) {
    const std::string full = std::string("calflash: cannot write standard output: ") + strerror(ENOSPC) + "\n";
    const std::string broken = std::string("calflash: cannot write standard output: ") + strerror(EPIPE) + "\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool closed_pipe; // else /dev/full
        std::string err;
        int status;
        Lines trace;
    } cases[] = {
        {"Read to a full disk", {"Read"}, false, full, 1, {kOpen, read_line(), kClose}},
        {"Debug to a full disk: the record is still written", {"cal.txt", "Debug"}, false, full, 1,
         {kOpen, write_line(kExampleRecord), kClose, kOpen, read_line(), kClose}},
        // Short output stays in the buffer until the end: it is found out there.
        {"Clean to a full disk", {"Clean"}, false, full, 1, {kOpen, write_line(kCleanRecord), kClose}},
        {"usage to a full disk keeps its status", {}, false, full, 1, {}},
        {"a run that prints nothing", {"cal.txt"}, false, "", 0, {kOpen, write_line(kExampleRecord), kClose}},
        {"Read to a closed pipe", {"Read"}, true, broken, 1, {kOpen, read_line(), kClose}},
        // The echo fills the output buffer before the write request: a run ended by the signal
        // would never write the record.
        {"Debug of a long file to a closed pipe: the record is still written", {"long.txt", "Debug"}, true,
         broken, 1, {kOpen, write_line(record(adapters_of({100}))), kClose, kOpen, read_line(), kClose}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Board b;
        b.write("cal.txt", kExampleFile);
        b.write("long.txt", adapters_file({100}));
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        close(pipe_fds[0]);
        const int full_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full_fd, 0);
        const harness::Result r = b.calflash(c.args, {}, c.closed_pipe ? pipe_fds[1] : full_fd);
        close(pipe_fds[1]);
        close(full_fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(b.trace(), c.trace);
    }
}

// ---- The deliverable ----

TEST(CalflashBinary, NeedsOnlyTheSystemLibrary) {
    const std::vector<std::string> libs = harness::dynamic_entries(board::kCalflash, "NEEDED");
    bool libc = false;
    for (const std::string &lib : libs) {
        libc = libc || lib.rfind("libc.so", 0) == 0;
        // The sanitizer build adds its runtimes and what they need.
        const bool runtime = harness::config::sanitized &&
                             (lib.rfind("libasan", 0) == 0 || lib.rfind("libubsan", 0) == 0 ||
                              lib.rfind("libstdc++", 0) == 0 || lib.rfind("libm.so", 0) == 0 ||
                              lib.rfind("libgcc_s", 0) == 0);
        EXPECT_TRUE(lib.rfind("libc.so", 0) == 0 || lib.rfind("ld", 0) == 0 || runtime) << lib;
    }
    EXPECT_TRUE(libc);
}

}  // namespace
