#pragma once
// A board for one test: a temporary folder with the stand-in's stored record and trace, and the
// expected trace lines of the board device stand-in.
#include <cstdio>
#include <string>
#include <vector>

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

inline std::string hex(const std::string &bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

inline const std::string kOpen = "open /dev/vornboard flags=0x2 -> ok";
inline const std::string kOpenAbsent = "open /dev/vornboard flags=0x2 -> ENOENT";
inline const std::string kClose = "close -> ok";

inline std::string write_line(const std::string &record, const std::string &outcome = "ok") {
    return "ioctl code=0xc0184200 action=1 length=" + std::to_string(record.size()) +
           " param=0 aux=0 result=-1 -> " + outcome + " data=" + hex(record);
}

inline std::string read_line(const std::string &outcome = "ok") {
    return "ioctl code=0xc0184201 action=1 length=1024 param=0 aux=0 result=-1 -> " + outcome;
}

}  // namespace board
