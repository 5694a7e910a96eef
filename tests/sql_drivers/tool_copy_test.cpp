// veldadb sql copy-to, copy-from and list through the built tool: numbers
// that fill their field, memos of any length, doubles bit for bit, a
// failed copy that leaves nothing behind, and a server that stops answering.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "veldadb.h"

#ifdef VDB_TOOL_PATH
namespace {

std::string run(const std::string &args, int *code) {
    std::string cmd = std::string(VDB_TOOL_PATH) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The 8 bytes of field `name` in every record of a DBF file.
std::vector<double> r_values(const std::string &dbf, const std::string &name) {
    std::string b = vdb::test::read_file(dbf);
    std::vector<double> out;
    if (b.size() < 32) return out;
    auto u16 = [&](size_t at) { return size_t(uint8_t(b[at])) | size_t(uint8_t(b[at + 1])) << 8; };
    size_t header = u16(8), record = u16(10), count = size_t(uint8_t(b[4])) | size_t(uint8_t(b[5])) << 8;
    size_t offset = 1, at = 32;
    for (; at + 32 <= header && b[at] != 0x0D; at += 32) {
        if (std::string(b.c_str() + at) == name) break;
        offset += uint8_t(b[at + 16]);
    }
    for (size_t r = 0; r < count; ++r) {
        double d;
        std::memcpy(&d, b.data() + header + r * record + offset, 8);
        out.push_back(d);
    }
    return out;
}

class ToolCopy : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.ok());
        dir = scratch.path();
        if (GetParam()) {
            const char *pg = std::getenv("VDB_PG_DIR");
            if (!pg) GTEST_SKIP() << "no PostgreSQL cluster";
            target = std::string("--pg --server ") + pg + " --database vdbtest";
            pq = PQconnectdb("");
            ASSERT_EQ(PQstatus(pq), CONNECTION_OK);
            sql("SET client_min_messages = warning; DROP SCHEMA public CASCADE; CREATE SCHEMA public");
        } else {
            target = "--sqlite " + dir + "/t.db";
            ASSERT_EQ(sqlite3_open((dir + "/t.db").c_str(), &lite), SQLITE_OK);
        }
    }
    void TearDown() override {
        if (pq) PQfinish(pq);
        if (lite) sqlite3_close(lite);
    }
    void sql(const std::string &s) {
        if (lite) {
            ASSERT_EQ(sqlite3_exec(lite, s.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(lite);
        } else {
            PGresult *r = PQexec(pq, s.c_str());
            EXPECT_TRUE(PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK)
                << PQresultErrorMessage(r);
            PQclear(r);
        }
    }
    std::string one(const std::string &s) {
        std::string v;
        if (lite) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(lite, s.c_str(), -1, &st, nullptr);
            if (st && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
                v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        } else {
            PGresult *r = PQexec(pq, s.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r)) v = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        return v;
    }
    vdb::test::ScratchDir scratch{"vdbtc"};
    std::string dir, target;
    PGconn *pq = nullptr;
    sqlite3 *lite = nullptr;
};

// N w,d values at the edge of their width, a 10,000-character memo with
// blanks at its end and a binary memo go out and come back whole; the
// memo columns come back as memo fields.
TEST_P(ToolCopy, NumbersAndMemosKeepEveryDigitAndByte) {
    int code = 0;
    const std::string t = dir + "/n";
    ASSERT_EQ((run("create " + t + " 'NAME C 10 A N 2 0 B N 3 0 C N 12 2 NOTE M'", &code), code), 0);
    std::string memo(10000, 'm');
    memo.replace(5000, 3, "\"x\"");
    memo += "  ";
    vdb::test::write_file(dir + "/n.csv", "NAME,A,B,C,NOTE\nlow,-9,-99,-99999999.99,short\nhigh,99,999,999999999.99,\"" +
                                              memo.substr(0, 5000) + "\"\"x\"\"" + memo.substr(5003) + "\"\n");
    ASSERT_EQ((run("append " + t + " " + dir + "/n.csv", &code), code), 0);
    std::string out = run("sql copy-to " + target + " " + t + " n", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(one("SELECT a || ' ' || b || ' ' || c FROM n WHERE name = 'high'"), "99 999 999999999.99");
    EXPECT_EQ(one("SELECT a || ' ' || b || ' ' || c FROM n WHERE name = 'low'"), "-9 -99 -99999999.99");
    EXPECT_EQ(one("SELECT note FROM n WHERE name = 'high'"), memo);
    out = run("sql copy-from " + target + " n " + dir + "/back.dbf", &code);
    ASSERT_EQ(code, 0) << out;
    out = run("info " + dir + "/back", &code);
    EXPECT_NE(out.find("NOTE  M"), std::string::npos) << out;
    out = run("list " + dir + "/back --csv --no-recno", &code);
    EXPECT_NE(out.find(",\"" + memo.substr(0, 5000) + "\"\"x\"\"" + memo.substr(5003) + "\"\n"), std::string::npos);
}

// A copy that fails on its way (a key the rows break) leaves no table:
// the same copy without the key then works.
TEST_P(ToolCopy, FailedCopyLeavesNothingBehind) {
    int code = 0;
    const std::string t = dir + "/d";
    ASSERT_EQ((run("create " + t + " 'NAME C 10'", &code), code), 0);
    vdb::test::write_file(dir + "/d.csv", "NAME\nsame\nsame\n");
    ASSERT_EQ((run("append " + t + " " + dir + "/d.csv", &code), code), 0);
    std::string out = run("sql copy-to " + target + " " + t + " d --key NAME", &code);
    EXPECT_EQ(code, 1) << out;
    out = run("sql copy-to " + target + " " + t + " d", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(one("SELECT count(*) FROM d"), "2");
}

// copy-to only reads: a table whose header counts fewer records than the
// file holds is copied whole and keeps every byte (an open for writing
// would correct the count), and a table that another program has open is
// copied all the same.
TEST_P(ToolCopy, ReadsTheTableWithoutChangingItEvenWhileInUse) {
    int code = 0;
    const std::string t = dir + "/u";
    ASSERT_EQ((run("create " + t + " 'NAME C 10 N N 5 1 D D'", &code), code), 0);
    vdb::test::write_file(dir + "/u.csv", "NAME,N,D\na,1.5,2024-01-02\nb,-2,\nc,,1999-12-31\n");
    ASSERT_EQ((run("append " + t + " " + dir + "/u.csv", &code), code), 0);
    std::string bytes = vdb::test::read_file(t + ".dbf");
    ASSERT_GT(bytes.size(), 8u);
    bytes[4] = 2;  // the header counts 2 of the 3 records
    vdb::test::write_file(t + ".dbf", bytes);
    std::string out = run("sql copy-to " + target + " " + t + " u1", &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(one("SELECT count(*) FROM u1"), "3");
    EXPECT_EQ(one("SELECT name || ' ' || d FROM u1 WHERE n IS NULL"), "c 1999-12-31");
    EXPECT_EQ(vdb::test::read_file(t + ".dbf"), bytes);

    VDBHANDLE env = 0;
    ASSERT_EQ(DBINITDLL(4, 0, 0, 0, 8, 1, 0, &env), 0);
    ASSERT_EQ(DBUSEDLL(env, (t + ".dbf").c_str()), 0);
    out = run("sql copy-to " + target + " " + t + " u2", &code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(one("SELECT count(*) FROM u2"), "3");
    DBTHEENDDLL(&env);
    EXPECT_EQ(vdb::test::read_file(t + ".dbf"), bytes);
}

// Doubles from the server are stored bit for bit into R fields and shown
// as the shortest text that reads back the same in every output form.
TEST_P(ToolCopy, DoublesExactIntoRFieldsAndInLists) {
    const std::vector<std::string> texts = {"3.5", "0.3333333333333333", "0.33333333333333331", "1e300",
                                            "-0", "5e-324", "2.2250738585072009e-308", "-123456789012345678"};
    sql("CREATE TABLE r (k INTEGER, v DOUBLE PRECISION)");
    for (size_t i = 0; i < texts.size(); ++i)
        sql("INSERT INTO r VALUES (" + std::to_string(i) + ", " + (lite ? "" : "'") + texts[i] + (lite ? "" : "'") + ")");
    int code = 0;
    std::string out = run("sql copy-from " + target + " 'SELECT v FROM r ORDER BY k' " + dir + "/r.dbf", &code);
    ASSERT_EQ(code, 0) << out;
    std::vector<double> got = r_values(dir + "/r.dbf", "V");
    ASSERT_EQ(got.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        double want = std::strtod(texts[i].c_str(), nullptr);
        if (lite && texts[i] == "-0") want = 0.0;  // SQLite keeps no negative zero
        EXPECT_EQ(std::memcmp(&want, &got[i], 8), 0) << texts[i] << " became " << got[i];
    }
    out = run("sql list " + target + " 'SELECT v FROM r WHERE k < 2 ORDER BY k' --csv", &code);
    EXPECT_NE(out.find("\n3.5\n0.3333333333333333\n"), std::string::npos) << out;
    out = run("sql list " + target + " 'SELECT v FROM r WHERE k < 2 ORDER BY k'", &code);
    EXPECT_NE(out.find(" 3.5\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" 0.3333333333333333\n"), std::string::npos) << out;
    out = run("sql list " + target + " 'SELECT k, v FROM r WHERE k < 2 ORDER BY k' --json", &code);
    EXPECT_EQ(out, "[\n{\"k\":0,\"v\":3.5},\n{\"k\":1,\"v\":0.3333333333333333}\n]\n");
    out = run("sql list " + target + " 'SELECT k, v FROM r WHERE k < 2 ORDER BY k' --jsonl", &code);
    EXPECT_EQ(out, "{\"k\":0,\"v\":3.5}\n{\"k\":1,\"v\":0.3333333333333333}\n");
    if (lite) {
        // SQLite keeps a text that is no number in a DOUBLE column: refused
        // with the row and the column named.
        sql("INSERT INTO r VALUES (99, 'abc')");
        out = run("sql copy-from " + target + " 'SELECT v FROM r ORDER BY k' " + dir + "/r2.dbf", &code);
        EXPECT_EQ(code, 1) << out;
        EXPECT_NE(out.find("row 9, column v: \"abc\" is not a number"), std::string::npos) << out;
    }
}

// A server process stopped with SIGSTOP: sql list ends after the read
// timeout with the driver's error instead of waiting for ever.
TEST_P(ToolCopy, StoppedServerEndsWithTimeout) {
    if (!GetParam()) GTEST_SKIP() << "PostgreSQL only";
    std::string cmd = std::string(VDB_TOOL_PATH) + " sql list " + target +
                      " --timeout 1 'SELECT pg_sleep(0.5), 1' >" + dir + "/out.txt 2>&1";
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // The tool's server process, found by its application name while it sleeps.
    std::string pid;
    for (int i = 0; i < 200 && pid.empty(); ++i) {
        pid = one("SELECT pid FROM pg_stat_activity WHERE application_name = 'veldadb' AND query LIKE '%pg_sleep%'");
        if (pid.empty()) usleep(10000);
    }
    ASSERT_FALSE(pid.empty());
    ASSERT_EQ(kill(std::stoi(pid), SIGSTOP), 0);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        usleep(20000);
    kill(std::stoi(pid), SIGCONT);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_NE(done, 0) << "the tool still waits for the stopped server";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string out = vdb::test::read_file(dir + "/out.txt");
    EXPECT_NE(out.find("did not answer within 1.0 s (read timeout)"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Servers, ToolCopy, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
#endif
