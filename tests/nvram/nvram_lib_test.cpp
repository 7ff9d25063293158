// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// libnvram.so's promises to its callers, in-process: refused names and values change nothing,
// names match whole, the 32 KiB limit holds to the byte, a value read from the store can be
// stored again, the listing never writes past its buffer, a commit keeps what other processes
// committed since this one loaded, and a running process sees what they committed; whether a
// commit fits depends only on the store it ends with.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "nvram.h"
#include "store_image.h"

namespace {

// Set before the library's first call, so the working copy starts from a file of the test's own.
harness::TempDir folder;
const std::string store_path = folder.file("nvram.bin");
const bool pointed = [] {
    setenv("NVRAM_FILE", store_path.c_str(), 1);
    return true;
}();

std::vector<std::string> listing() {
    std::vector<char> buf(32768);
    EXPECT_EQ(nvram_getall(buf.data(), int(buf.size())), 0);
    std::vector<std::string> texts;
    for (const char *p = buf.data(); *p; p += strlen(p) + 1)
        texts.emplace_back(p);
    return texts;
}

// Each test starts from an empty working copy: they share one process.
class NvramLib : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pointed);
        for (const auto &text : listing())
            ASSERT_EQ(nvram_unset(text.substr(0, text.find('=')).c_str()), 0);
        ASSERT_TRUE(listing().empty());
    }
};

TEST_F(NvramLib, RefusedNamesAndValuesChangeNothing) {
    ASSERT_EQ(nvram_set("a", "b=1"), 0);
    ASSERT_EQ(nvram_set("ab", "2"), 0);
    const std::vector<std::string> before = listing();
    const struct {
        const char *name, *value;
    } sets[] = {{nullptr, "1"}, {"", "1"}, {"a=b", "1"}, {"=", "1"}, {"a", nullptr}, {"new", nullptr}};
    for (const auto &s : sets) {
        SCOPED_TRACE(std::string(s.name ? s.name : "(null)") + " " + (s.value ? s.value : "(null)"));
        errno = 0;
        EXPECT_EQ(nvram_set(s.name, s.value), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(listing(), before);
    }
    for (const char *name : {static_cast<const char *>(nullptr), "", "a=b"}) {
        errno = 0;
        EXPECT_EQ(nvram_unset(name), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(nvram_get(name), nullptr);
    }
    // Names match whole: "a=b" is no name, and neither "a" nor "ab" is the other.
    EXPECT_STREQ(nvram_get("a"), "b=1");
    EXPECT_STREQ(nvram_get("ab"), "2");
    EXPECT_EQ(nvram_get("b"), nullptr);
    EXPECT_EQ(nvram_unset("abc"), 0);
    EXPECT_EQ(listing(), before);
}

TEST_F(NvramLib, ReplacingKeepsTheOrderAndTheOtherVariables) {
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "2"), 0);
    ASSERT_EQ(nvram_set("c", "3"), 0);
    ASSERT_EQ(nvram_set("b", "a much longer value"), 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"a=1", "b=a much longer value", "c=3"}));
    ASSERT_EQ(nvram_set("b", ""), 0);
    ASSERT_EQ(nvram_unset("a"), 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"b=", "c=3"}));
}

// A value handed out by nvram_get points into the store, which moves while it is changed.
TEST_F(NvramLib, ValueFromTheStoreCanBeStoredAgain) {
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "second"), 0);
    ASSERT_EQ(nvram_set("c", "third"), 0);
    ASSERT_EQ(nvram_set("d", "4"), 0);
    ASSERT_EQ(nvram_set("a", nvram_get("c")), 0);     // grows: its source moves further on
    ASSERT_EQ(nvram_set("b", nvram_get("d")), 0);     // shrinks: its source moves back
    ASSERT_EQ(nvram_set("c", nvram_get("c") + 2), 0); // its own value, shortened
    ASSERT_EQ(nvram_set("e", nvram_get("a")), 0);     // a new one
    EXPECT_EQ(listing(), (std::vector<std::string>{"a=third", "b=4", "c=ird", "d=4", "e=third"}));
}

// The header (20 bytes) and the texts with their NULs fit in 32768 bytes, not one byte more.
TEST_F(NvramLib, SizeLimitToTheByte) {
    const std::string most(32748 - 3, 'x'); // "a=" + most + NUL fills the store
    ASSERT_EQ(nvram_set("a", most.c_str()), 0);
    errno = 0;
    EXPECT_EQ(nvram_set("b", ""), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(nvram_set("a", (most + "y").c_str()), -1);
    EXPECT_STREQ(nvram_get("a"), most.c_str());
    EXPECT_EQ(nvram_set("a", std::string(most.size(), 'z').c_str()), 0) << "a replacement reuses its room";

    ASSERT_EQ(nvram_unset("a"), 0);
    ASSERT_EQ(nvram_set("k", "1"), 0);
    errno = 0;
    EXPECT_EQ(nvram_set("a", most.c_str()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(listing(), std::vector<std::string>{"k=1"});
    EXPECT_EQ(nvram_set("a", most.substr(4).c_str()), 0);
    EXPECT_EQ(nvram_set("n", std::string(40000, 'n').c_str()), -1) << "longer than the whole store";
}

TEST_F(NvramLib, GetallNeverWritesPastCount) {
    ASSERT_EQ(nvram_set("a", "1"), 0);
    ASSERT_EQ(nvram_set("b", "2"), 0);
    const std::string list("a=1\0b=2\0", 9); // and the empty text that ends it
    const struct {
        int count, result, err;
    } cases[] = {{9, 0, 0}, {8, -1, ERANGE}, {1, -1, ERANGE}, {0, -1, ERANGE}, {-1, -1, EINVAL}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        char buf[32];
        memset(buf, 0x55, sizeof buf);
        errno = 0;
        EXPECT_EQ(nvram_getall(buf, c.count), c.result);
        if (c.result == 0) {
            EXPECT_EQ(std::string(buf, list.size()), list);
            EXPECT_EQ(buf[list.size()], 0x55);
        } else {
            EXPECT_EQ(errno, c.err);
            EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 0x55)) << "written on failure";
        }
    }
    errno = 0;
    EXPECT_EQ(nvram_getall(nullptr, 100), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(nvram_unset("a"), 0);
    ASSERT_EQ(nvram_unset("b"), 0);
    char one = 'x';
    EXPECT_EQ(nvram_getall(&one, 1), 0);
    EXPECT_EQ(one, '\0');
}

// Another process commits between this one's load and its commit (the file is rewritten behind
// the library's back): the commit applies only the names this process set or unset since, to
// the store as it is then, and the working copy is that store afterwards.
TEST_F(NvramLib, CommitKeepsWhatOthersCommittedMeanwhile) {
    ASSERT_EQ(nvram_set("mine", "1"), 0);
    ASSERT_EQ(nvram_set("both", "mine"), 0);
    ASSERT_EQ(nvram_set("gone", "1"), 0);
    ASSERT_EQ(nvram_commit(), 0);
    EXPECT_EQ(harness::read_file(store_path), store_image::build({"mine=1", "both=mine", "gone=1"}));

    ASSERT_EQ(nvram_unset("gone"), 0);
    ASSERT_EQ(nvram_set("both", "mine again"), 0);
    ASSERT_EQ(nvram_set("new", "2"), 0);
    harness::write_file(store_path, store_image::build({"mine=1", "both=theirs", "gone=theirs", "theirs=1", "x=1"}));
    ASSERT_EQ(nvram_commit(), 0);
    const std::vector<std::string> merged = {"mine=1", "both=mine again", "theirs=1", "x=1", "new=2"};
    EXPECT_EQ(harness::read_file(store_path), store_image::build(merged));
    EXPECT_EQ(listing(), merged);
    EXPECT_STREQ(nvram_get("theirs"), "1");

    // Nothing changed since: a commit writes nothing, even over a store changed meanwhile.
    harness::write_file(store_path, store_image::build({"theirs=2"}));
    ASSERT_EQ(nvram_commit(), 0);
    EXPECT_EQ(harness::read_file(store_path), store_image::build({"theirs=2"}));
}

// A process that keeps running (the wireless manager) sees what another process committed after
// its load, and keeps its own uncommitted changes on top of it.
TEST_F(NvramLib, SeesWhatAnotherProcessCommittedSinceItsLoad) {
    ASSERT_EQ(nvram_set("own", "pending"), 0);
    EXPECT_EQ(nvram_get("wl0_ssid"), nullptr);
    const auto r = harness::run(harness::program("nvram"), {"set", "wl0_ssid=Upstairs", "set", "own=theirs"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_STREQ(nvram_get("wl0_ssid"), "Upstairs");
    EXPECT_STREQ(nvram_get("own"), "pending");
    EXPECT_EQ(listing(), (std::vector<std::string>{"wl0_ssid=Upstairs", "own=pending"}));
    ASSERT_EQ(nvram_commit(), 0);
    EXPECT_EQ(harness::read_file(store_path), store_image::build({"wl0_ssid=Upstairs", "own=pending"}));

    // A damaged store leaves the working copy as it was.
    harness::write_file(store_path, "not a store");
    EXPECT_STREQ(nvram_get("wl0_ssid"), "Upstairs");
}

// Whether a commit succeeds depends only on whether the store it ends with fits: a text that
// grows while another shrinks is applied after it, whatever order they were changed in. A running
// process that takes in another process's commit merges the same way.
TEST_F(NvramLib, CommitFailsOnlyWhenTheEndStoreDoesNotFit) {
    const std::string a(20000, 'a'), b(10000, 'b'), small_a(1000, 'A');
    // The texts of a listing or a store file as name and value length, so a failure stays short.
    const auto shape = [](const std::vector<std::string> &texts) {
        std::vector<std::string> out;
        for (const auto &t : texts)
            out.push_back(t.substr(0, t.find('=')) + ":" + std::to_string(t.size() - t.find('=') - 1));
        return out;
    };
    const auto same_file = [](const std::string &want) { return harness::read_file(store_path) == want; };
    // The end store: "a=" + 1000 + NUL (1003) and "b=" + grown + NUL, and "c=1" (4) when another
    // process committed it meanwhile; 32748 bytes of texts fit.
    const struct {
        const char *what;
        size_t grown;      // b's last value's length
        const char *other; // what another process sets and commits before this one's commit
        int result;
    } cases[] = {
        {"the end store fits", 30000, nullptr, 0},
        {"the end store is full to the byte", 31742, nullptr, 0},
        {"another process's commit meanwhile fills it to the byte", 31738, "c=1", 0},
        {"another process's commit meanwhile puts it one byte over", 31739, "c=1", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        harness::write_file(store_path, store_image::build({"a=" + a, "b=" + b}));
        ASSERT_STREQ(nvram_get("a"), a.c_str());
        // b shrinks, a shrinks, then b grows past the room that a's old value would leave.
        ASSERT_EQ(nvram_set("b", "0123456789"), 0);
        ASSERT_EQ(nvram_set("a", small_a.c_str()), 0);
        const std::string grown(c.grown, 'B');
        ASSERT_EQ(nvram_set("b", grown.c_str()), 0);
        std::vector<std::string> end = {"a=" + small_a, "b=" + grown};
        if (c.other) {
            const auto r = harness::run(harness::program("nvram"), {"set", c.other});
            ASSERT_EQ(r.status, 0) << r.err;
            end.emplace_back(c.other);
            if (c.result == 0) {
                EXPECT_STREQ(nvram_get("c"), "1") << "the other process's commit is taken in";
                EXPECT_EQ(shape(listing()), shape(end));
            }
        }
        const std::string before = harness::read_file(store_path);
        errno = 0;
        EXPECT_EQ(nvram_commit(), c.result);
        if (c.result == 0) {
            EXPECT_TRUE(same_file(store_image::build(end)));
            EXPECT_EQ(shape(listing()), shape(end));
        } else {
            EXPECT_EQ(errno, ENOSPC);
            EXPECT_TRUE(same_file(before)) << "a refused commit leaves the store as it was";
        }
    }
    // The refused changes give way once the names are unset again.
    for (const char *name : {"a", "b", "c"})
        ASSERT_EQ(nvram_unset(name), 0);
    ASSERT_EQ(nvram_commit(), 0);
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(same_file(store_image::build({})));
}

// What a commit applies is remembered between commits in a bounded record: names that no longer
// fit in it are refused with ENOSPC and change nothing, until a commit empties it.
TEST_F(NvramLib, ChangesBetweenCommitsAreBounded) {
    const std::string big(10000, 'n');
    for (const char *tail : {"a", "b", "c"}) {
        ASSERT_EQ(nvram_set((big + tail).c_str(), "1"), 0);
        ASSERT_EQ(nvram_unset((big + tail).c_str()), 0);
    }
    ASSERT_EQ(nvram_set((big + "a").c_str(), "2"), 0) << "a name already remembered takes no more room";
    const std::vector<std::string> before = listing();
    errno = 0;
    EXPECT_EQ(nvram_set((big + "d").c_str(), "1"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(listing(), before);
    ASSERT_EQ(nvram_commit(), 0);
    EXPECT_EQ(nvram_set((big + "d").c_str(), "1"), 0);
    EXPECT_EQ(nvram_unset((big + "a").c_str()), 0);
    EXPECT_EQ(nvram_unset((big + "d").c_str()), 0);
    EXPECT_EQ(nvram_commit(), 0);
}

}  // namespace
