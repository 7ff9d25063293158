// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
// The programs link these libraries by C name: each must define its operations and objects
// unmangled, with the symbol kind the programs expect.
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "harness_config.h"

namespace {

// Defined global symbols of a library: name -> FUNC or OBJECT.
std::map<std::string, std::string> defined(const std::string &lib) {
    std::map<std::string, std::string> out;
    for (const harness::Symbol &s : harness::dynamic_symbol_table(harness::library(lib)))
        if (s.section != "UND" && s.bind == "GLOBAL" && !s.name.empty())
            out[s.name] = s.type;
    return out;
}

TEST(Exports, EachLibraryDefinesItsInterface) {
    struct Case {
        const char *lib;
        std::vector<std::pair<const char *, const char *>> symbols;
    };
    const Case cases[] = {
        {"libzav_core.so",
         {{"zavLog_init", "FUNC"}, {"log_log", "FUNC"}, {"zavLog_setLevel", "FUNC"}, {"zavLog_cleanup", "FUNC"}}},
        {"libzav_dal.so",
         {{"zavMdm_init", "FUNC"},
          {"zavMdm_cleanup", "FUNC"},
          {"zavMdm_create", "FUNC"},
          {"zavMdm_destroy", "FUNC"},
          {"zavMdm_get", "FUNC"},
          {"zavMdm_set", "FUNC"},
          {"zavMdm_list", "FUNC"}}},
        {"libzav_cli.so", {{"cli_processCliCmd", "FUNC"}, {"msgHandle", "OBJECT"}, {"currPerm", "OBJECT"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lib);
        const auto syms = defined(c.lib);
        for (const auto &[name, type] : c.symbols) {
            auto it = syms.find(name);
            ASSERT_NE(it, syms.end()) << name;
            EXPECT_EQ(it->second, type) << name;
        }
        for (const auto &[name, type] : syms)
            EXPECT_EQ(name.rfind("_Z", 0), std::string::npos) << "a C++ symbol leaks out: " << name;
    }
}

}  // namespace
