/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: 2027 Gateway userspace project contributors */
#pragma once
// The second process of the tests (mdm_peer.cpp) and a data model created by the test itself.
#include <string>

#include "harness.h"
#include "harness_config.h"
#include "zav_mdm.h"

inline std::string peer() {
    return std::string(harness::config::build_dir) + "/tests/mdm_peer";
}

// The test process plays the supervisor: it creates the data model and removes it at the end.
struct CreatedModel {
    int32_t id = -1;
    ZavRet ret;
    CreatedModel() : ret(zavMdm_create(&id)) {}
    ~CreatedModel() { zavMdm_destroy(); }
    CreatedModel(const CreatedModel &) = delete;
    CreatedModel &operator=(const CreatedModel &) = delete;
    std::string id_text() const { return std::to_string(id); }
};
