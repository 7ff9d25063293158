// libgroupshim.so must load and must bring nothing of its own: no symbol a program could bind
// to, and no library beyond the system library and the compiler's support library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

#include "harness.h"
#include "harness_config.h"

namespace {

const std::string kLib = harness::library("libgroupshim.so");

std::string readelf(const std::vector<std::string> &args) {
    std::vector<std::string> a = args;
    a.push_back(kLib);
    harness::Result r = harness::run_host(harness::config::readelf, a);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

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
    std::istringstream lines(readelf({"--dyn-syms", "-W"}));
    std::string line;
    int rows = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':' || num == "Num:")
            continue;
        ++rows;
        f >> name;
        if (ndx == "UND" || name.empty() || type == "SECTION")
            continue;
        EXPECT_TRUE(toolchain.count(name)) << "own symbol: " << line;
    }
    EXPECT_GT(rows, 0) << "no symbol table read";
}

TEST(Groupshim, LoadsWithTheTargetLoader) {
    void *handle = dlopen(kLib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    dlclose(handle);
}

}  // namespace
