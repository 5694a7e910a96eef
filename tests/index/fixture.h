// Shared setup of the index tests: an environment in a scratch directory,
// tables made through the public exports, and empty index files opened on
// them before rows are added (so the keys come from the key update).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/area_state.h"
#include "index/relations.h"
#include "index/use.h"
#include "veldadb.h"

namespace vdbtest {

using Row = std::vector<std::string>;

class IndexTest : public ::testing::Test {
protected:
    VDBHANDLE env = 0;
    vdb::test::ScratchDir scratch_{"vdb_index"};  // removed with the fixture
    std::string dir;

    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir = scratch_.path();
        init(0);
    }
    void TearDown() override {
        if (env) DBTHEENDDLL(&env);
    }
    // (Re)creates the environment; shared mode or exclusive.
    void init(int16_t shared) {
        if (env) DBTHEENDDLL(&env);
        ASSERT_EQ(DBINITDLL(4, 1, 0, shared ? 0 : 1, 16, shared, 0, &env), 0);
    }
    std::string path(const std::string &name) const { return dir + "/" + name; }
    vdb::Environment &environment() { return *vdb::environment_of(env); }
    vdb::WorkArea &area() { return *environment().current(); }

    // Creates and opens table `name`, with one index file per expression
    // (names name1.ntx, name2.ntx, ...) opened in that order, then adds rows.
    void make_table(const std::string &name, const char *fields,
                    const std::vector<std::string> &expressions, const std::vector<Row> &rows) {
        ASSERT_EQ(DBCREATEDLL(env, path(name).c_str(), fields), 0);
        ASSERT_EQ(DBUSEDLL(env, path(name).c_str()), 0);
        std::string names;
        for (size_t i = 0; i < expressions.size(); ++i) {
            std::string ix = path(name + std::to_string(i + 1));
            ASSERT_EQ(vdb::index::create_index_file(environment(), area(), ix.c_str(),
                                                    expressions[i].c_str()),
                      0)
                << expressions[i];
            names += (i ? " " : "") + ix;
        }
        if (!names.empty()) {
            ASSERT_EQ(DBUSEINDEXDLL(env, names.c_str()), 0);
        }
        for (const Row &r : rows) add(r);
        ASSERT_EQ(DBTOPDLL(env), 0);
    }
    void add(const Row &r) {
        ASSERT_EQ(DBAPPENDDLL(env), 0);
        for (size_t f = 0; f < r.size(); ++f)
            ASSERT_EQ(DBREPLACEDLL(env, static_cast<int16_t>(f), r[f].c_str()), 0);
    }
    std::string field(int f) {
        const char *p = DBADLL(env, static_cast<int16_t>(f));
        return p ? std::string(p, static_cast<size_t>(DBLDLL(env, static_cast<int16_t>(f))))
                 : std::string();
    }
    // First field of the current record, trailing blanks removed.
    std::string name() {
        std::string s = field(0);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // The record numbers in the current order, top to end.
    std::vector<uint32_t> walk() {
        std::vector<uint32_t> out;
        EXPECT_EQ(DBTOPDLL(env), 0);
        while (!DBEOFDLL(env) && out.size() < 100000) {
            out.push_back(static_cast<uint32_t>(DBRECNODLL(env)));
            if (DBSKIPDLL(env, 1)) break;
        }
        return out;
    }
    // The same bottom to beginning.
    std::vector<uint32_t> walk_back() {
        std::vector<uint32_t> out;
        EXPECT_EQ(DBBOTTOMDLL(env), 0);
        while (!DBBOFDLL(env) && out.size() < 100000) {
            out.push_back(static_cast<uint32_t>(DBRECNODLL(env)));
            if (DBSKIPDLL(env, -1)) break;
        }
        return out;
    }
};

}  // namespace vdbtest
