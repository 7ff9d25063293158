// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// libgroupshim.so must load and must bring nothing of its own: no symbol a program could bind
// to, and no library beyond the system library and the compiler's support library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>

#include "harness.h"
#include "harness_config.h"

namespace {

const std::string kLib = harness::library("libgroupshim.so");

TEST(Groupshim, SonameIsTheFileName) {
    EXPECT_EQ(harness::dynamic_entries(kLib, "SONAME"), std::vector<std::string>{"libgroupshim.so"});
}

TEST(Groupshim, NeedsOnlyTheSystemLibrary) {
    const auto needed = harness::dynamic_entries(kLib, "NEEDED");
    ASSERT_FALSE(needed.empty());
    bool libc = false;
    for (const auto &lib : needed) {
        libc = libc || lib.rfind("libc.so", 0) == 0;
        EXPECT_TRUE(lib.rfind("libc.so", 0) == 0 || lib.rfind("libgcc_s.so", 0) == 0) << lib;
    }
    EXPECT_TRUE(libc);
}

// Every defined dynamic symbol must be one the toolchain puts into any shared library.
TEST(Groupshim, DefinesNoSymbolOfItsOwn) {
    const std::set<std::string> toolchain = {"_init", "_fini"};
    const std::vector<harness::Symbol> table = harness::dynamic_symbol_table(kLib);
    for (const harness::Symbol &s : table) {
        if (s.section == "UND" || s.name.empty() || s.type == "SECTION")
            continue;
        EXPECT_TRUE(toolchain.count(s.name)) << "own symbol: " << s.name << " " << s.type << " " << s.bind;
    }
    EXPECT_GT(table.size(), 0u) << "no symbol table read";
}

TEST(Groupshim, LoadsWithTheTargetLoader) {
    void *handle = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
}

}  // namespace
