// Shared helpers of the table tests: a temporary directory, an environment
// and small file utilities.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/command.h"
#include "support/scratch_dir.h"
#include "veldadb.h"

namespace vdbtest {

using vdb::test::read_bytes;
using vdb::test::write_file;

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t le16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

struct EnvOptions {
    int16_t skip_deleted = 0;
    int16_t exclusive = 1;
    int16_t shared = 0;
    int16_t show_errors = 0;
};

inline VDBHANDLE make_env(EnvOptions o = {}) {
    VDBHANDLE h = 0;
    DBINITDLL(8, o.skip_deleted, 0, o.exclusive, 8, o.shared, o.show_errors, &h);
    return h;
}

// A fixture with a fresh directory and one environment.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        env_ = make_env(options());
        ASSERT_NE(env_, 0u);
    }
    void TearDown() override {
        if (env_) DBTHEENDDLL(&env_);
    }
    virtual EnvOptions options() const { return {}; }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Creates a table and opens it in the current area.
    void create_and_use(const std::string &name, const char *fields) {
        ASSERT_EQ(DBCREATEDLL(env_, path(name).c_str(), fields), 0);
        ASSERT_EQ(DBUSEDLL(env_, path(name).c_str()), 0);
    }

    // Appends one record whose fields take the given texts.
    void append(const std::vector<std::string> &values) {
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        for (size_t f = 0; f < values.size(); ++f)
            ASSERT_EQ(DBREPLACEDLL(env_, static_cast<int16_t>(f), values[f].c_str()), 0);
    }

    std::string field(int16_t f) {
        char buf[300];
        int32_t n = DBGETFIELDDLL(env_, f, buf, sizeof buf);
        return std::string(buf, static_cast<size_t>(n < 0 ? 0 : n));
    }

    vdb::test::ScratchDir scratch_{"vdb_table"};  // removed with the fixture
    std::string dir_;
    VDBHANDLE env_ = 0;
};

// A python3 interpreter that can import module, or empty.
inline std::string python_with(const std::string &module) {
    for (const char *py : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(py) + " -c 'import " + module + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return {};
}

// Runs a command and returns its standard output.
using vdb::test::run;

}  // namespace vdbtest
