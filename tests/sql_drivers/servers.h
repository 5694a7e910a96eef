// Test support for the driver tests: the two real servers they run on, a
// SQLite file in a scratch directory and the PostgreSQL cluster started by
// scripts/pg_test_server.sh (VDB_PG_DIR; the PostgreSQL cases are skipped
// without it), with direct access for setup and checks.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace vdbtest {

enum class Server { Sqlite, Postgres };

inline std::string server_name(const ::testing::TestParamInfo<Server> &info) {
    return info.param == Server::Sqlite ? "Sqlite" : "Postgres";
}

class ServerAccess {
protected:
    // SQLite: a new file `file` in a new directory `dir`; PostgreSQL: a
    // connection with the public schema emptied (pg_dir holds the socket
    // directory). Reports through gtest: the caller checks HasFatalFailure()
    // and IsSkipped() afterwards.
    void open_server(Server s) {
        if (s == Server::Sqlite) {
            scratch.emplace("vdbsql");
            ASSERT_TRUE(scratch->ok());
            dir = scratch->path();
            file = dir + "/t.db";
            ASSERT_EQ(sqlite3_open(file.c_str(), &lite), SQLITE_OK);
            return;
        }
        const char *pg = std::getenv("VDB_PG_DIR");
        if (!pg) GTEST_SKIP() << "no PostgreSQL cluster (run under scripts/pg_test_server.sh)";
        pg_dir = pg;
        pq = PQconnectdb("");
        ASSERT_EQ(PQstatus(pq), CONNECTION_OK) << PQerrorMessage(pq);
        exec("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public");
    }
    void close_server() {
        if (lite) sqlite3_close(lite);
        if (pq) PQfinish(pq);
        lite = nullptr;
        pq = nullptr;
        scratch.reset();
    }

    // Runs SQL straight on the server (setup and checks).
    void exec(const std::string &sql) {
        if (lite) {
            char *msg = nullptr;
            ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "") << sql;
        } else {
            PGresult *r = PQexec(pq, sql.c_str());
            auto st = PQresultStatus(r);
            EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << PQresultErrorMessage(r) << sql;
            PQclear(r);
        }
    }
    // The first column of every row, as text ("NULL" for a null).
    std::vector<std::string> column(const std::string &sql) {
        std::vector<std::string> out;
        if (lite) {
            sqlite3_stmt *st = nullptr;
            EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(lite);
            while (st && sqlite3_step(st) == SQLITE_ROW) {
                auto *t = sqlite3_column_text(st, 0);
                out.push_back(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            sqlite3_finalize(st);
        } else {
            PGresult *r = PQexec(pq, sql.c_str());
            EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
            for (int i = 0; i < PQntuples(r); ++i) out.push_back(PQgetisnull(r, i, 0) ? "NULL" : PQgetvalue(r, i, 0));
            PQclear(r);
        }
        return out;
    }

    std::optional<vdb::test::ScratchDir> scratch;  // SQLite only
    std::string dir, file, pg_dir;
    sqlite3 *lite = nullptr;
    PGconn *pq = nullptr;
};

}  // namespace vdbtest
