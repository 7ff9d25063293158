/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// A board for one test: a temporary folder with the stand-in's stored record and trace, and the
// expected trace lines of the board device stand-in.
#include <cstdio>
#include <string>
#include <vector>

#include "calflash_cases.h"
#include "harness.h"

namespace board {

inline const std::string kCalflash = harness::program("calflash");
inline const std::string kBoardsim = harness::library("libboardsim.so");

struct Board {
    harness::TempDir dir;

    std::string store() const { return dir.file("store"); }
    std::string trace_path() const { return dir.file("trace"); }

    // Runs a program of the build in the board's folder, with the stand-in preloaded (and its
    // standard output on out_fd when one is given).
    harness::Result run(const std::string &program, const std::vector<std::string> &args,
                        const std::vector<std::string> &env = {}, int out_fd = -1) const {
        harness::Options o;
        o.preload = {kBoardsim};
        o.env = {"BOARDSIM_STORE=" + store(), "BOARDSIM_TRACE=" + trace_path()};
        o.env.insert(o.env.end(), env.begin(), env.end());
        o.cwd = dir.path();
        o.out_fd = out_fd;
        return harness::run(program, args, o);
    }
    harness::Result calflash(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                             int out_fd = -1) const {
        return run(kCalflash, args, env, out_fd);
    }

    void write(const std::string &name, const std::string &contents) const {
        harness::write_file(dir.file(name), contents);
    }
    std::string stored() const { return harness::read_file(store()); }

    std::vector<std::string> trace() const { return harness::file_lines(trace_path()); }
};

using calflash_cases::hex;
using calflash_cases::kClose;
using calflash_cases::kOpen;
using calflash_cases::kOpenAbsent;
using calflash_cases::read_line;
using calflash_cases::write_line;

}  // namespace board
