#pragma once
// The functions a built file imports or exports by name, as the build machine's readelf lists
// them: what a program reaches through the dynamic linker, and what a preloaded stand-in catches.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "harness.h"
#include "harness_config.h"

// defined: the functions the file exports; otherwise those it imports. Version suffixes dropped.
inline std::set<std::string> dynamic_symbols(const std::string &file, bool defined) {
    const harness::Result r = harness::run_host(harness::config::readelf, {"--dyn-syms", "-W", file});
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name) || num.back() != ':' ||
            type != "FUNC")
            continue;
        if ((ndx == "UND") != defined)
            names.insert(name.substr(0, name.find('@')));
    }
    return names;
}
