// veldadb_fdw end to end: a PostgreSQL 15 cluster (started by
// run_pg_fdw_test.sh, with the wrapper installed) over DBF tables that this
// process writes with the engine. Checks the import, totals against the
// engine's, index ranges in the plans, a join with a native table, writes
// followed by `veldadb check` and python3-dbfread, errors, the option
// privileges, and a second process appending while PostgreSQL updates.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "veldadb.h"

namespace {

std::string g_dir;  // the tables (readable and writable by the server's user)

// An engine environment of this process; shared mode like the wrapper and
// the xBase programs beside it.
struct Engine {
    VDBHANDLE env = 0;
    explicit Engine(bool shared = true) {
        // areas, skip deleted, decimal comma, exclusive, page cache, shared, show errors
        EXPECT_EQ(DBINITDLL(8, 1, 0, shared ? 0 : 1, 32, shared ? 1 : 0, 0, &env), 0);
    }
    ~Engine() { DBTHEENDDLL(&env); }
};

std::string path_of(const std::string &name) { return g_dir + "/" + name; }

// Creates a table, fills it through the engine and builds its indexes.
// rows: one text per field, in field order (memo fields through the memo write).
void make_table(const std::string &name, const std::string &fields, const std::vector<std::vector<std::string>> &rows,
                const std::vector<std::pair<std::string, std::string>> &indexes) {
    Engine e(false);
    const std::string path = path_of(name);
    ASSERT_EQ(DBCREATEDLL(e.env, path.c_str(), fields.c_str()), 0) << path;
    ASSERT_EQ(DBUSEDLL(e.env, path.c_str()), 0);
    const int n = DBFIELDCOUNTDLL(e.env);
    for (const auto &row : rows) {
        ASSERT_EQ(DBAPPENDDLL(e.env), 0);
        for (int f = 0; f < n && f < static_cast<int>(row.size()); ++f) {
            char type = static_cast<char>(DBTYPEDLL(e.env, static_cast<int16_t>(f)));
            if (type == 'M')
                ASSERT_EQ(DBSETMEMFIELDDLL(e.env, static_cast<int16_t>(f), row[f].data(), static_cast<uint32_t>(row[f].size())), 0);
            else if (type == 'N') {  // numbers right-aligned, as xBase programs store them
                int len = DBLDLL(e.env, static_cast<int16_t>(f));
                std::string text = std::string(len > static_cast<int>(row[f].size()) ? len - row[f].size() : 0, ' ') + row[f];
                ASSERT_EQ(DBREPLACEDLL(e.env, static_cast<int16_t>(f), text.c_str()), 0);
            } else
                ASSERT_EQ(DBREPLACEDLL(e.env, static_cast<int16_t>(f), row[f].c_str()), 0);
        }
    }
    for (const auto &ix : indexes) ASSERT_EQ(DBINDEXDLL(e.env, path_of(ix.first).c_str(), ix.second.c_str()), 0) << ix.first;
    ASSERT_EQ(DBUSEDLL(e.env, ""), 0);
}

// The engine's own count and sum of a numeric field (deleted records left out).
std::pair<long, double> engine_totals(const std::string &name, const char *field) {
    Engine e;
    std::pair<long, double> out{0, 0};
    EXPECT_EQ(DBUSEDLL(e.env, path_of(name).c_str()), 0);
    int16_t f = DBFIELDDLL(e.env, field);
    for (DBTOPDLL(e.env); !DBEOFDLL(e.env); DBSKIPDLL(e.env, 1)) {
        char buf[64];
        DBGETFIELDDLL(e.env, f, buf, sizeof buf);
        ++out.first;
        out.second += std::atof(buf);
    }
    DBUSEDLL(e.env, "");
    return out;
}

std::string run(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// `veldadb check` of the table and of each index: exit 0 and "ok".
void expect_sound(const std::string &table, const std::vector<std::string> &indexes) {
    int st = -1;
    std::string out = run(std::string(VDB_TOOL_PATH) + " check " + path_of(table) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    for (const auto &ix : indexes) {
        out = run(std::string(VDB_TOOL_PATH) + " check " + path_of(table) + " " + path_of(ix) + " 2>&1", &st);
        EXPECT_EQ(st, 0) << out;
        EXPECT_NE(out.find("keys in order"), std::string::npos) << out;
    }
}

class PgFdw : public ::testing::Test {
protected:
    static PGconn *pq;

    static void SetUpTestSuite() {
        const char *dir = std::getenv("VDB_FDW_DATA");
        ASSERT_NE(dir, nullptr) << "run under tests/pg_fdw/run_pg_fdw_test.sh";
        g_dir = dir;
        umask(0);  // the server runs as another user and writes the files too
        std::vector<std::vector<std::string>> customers, orders;
        for (int i = 1; i <= 2000; ++i) {
            char bal[32], since[16];
            std::snprintf(bal, sizeof bal, "%.2f", (i * 37 % 100000) / 100.0 - 100);
            std::snprintf(since, sizeof since, "%04d%02d%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28);
            customers.push_back({std::to_string(i), "Name" + std::to_string(i % 700), bal, since, i % 3 ? "T" : "F",
                                 i % 10 ? "" : "memo of " + std::to_string(i)});
        }
        customers[4][1] = "Jos\xe9";  // Windows-1252: an e with acute accent
        for (int i = 1; i <= 5000; ++i) {
            char amount[32];
            std::snprintf(amount, sizeof amount, "%.2f", (i * 13 % 5000) / 10.0);
            orders.push_back({std::to_string(i), std::to_string(1 + i % 2000), amount});
        }
        make_table("customers.dbf", "CUSTNO N 8 0 NAME C 20 BALANCE N 12 2 SINCE D ACTIVE L NOTES M", customers,
                   {{"customers_no.ntx", "CUSTNO"}, {"customers_name.ntx", "NAME"}, {"customers_since.ntx", "SINCE"}});
        make_table("orders.dbf", "ORDNO N 8 0 CUSTNO N 8 0 AMOUNT N 10 2", orders,
                   {{"orders_no.ntx", "ORDNO"}, {"orders_cust.ntx", "CUSTNO"}});
        // A reserved word as a table name; an index of another table beside it.
        make_table("group.dbf", "G C 5", {{"a"}, {"b"}}, {});
        make_table("group_x.dbf", "ORDNO N 4 0", {{"1"}}, {{"group_x_orders.ntx", "ORDNO"}});
        // Code pages found from the files: a .cpg file, the header's
        // language driver, and one PostgreSQL has no conversion for.
        make_table("cyr_cpg.dbf", "T C 10", {{"\x8f\xe0\xa8\xa2\xa5\xe2"}}, {});  // cp866
        FILE *cpg = std::fopen(path_of("cyr_cpg.cpg").c_str(), "w");
        std::fputs("866\n", cpg);
        std::fclose(cpg);
        make_table("cyr_ldid.dbf", "T C 10", {{"\xcf\xf0\xe8\xe2\xe5\xf2"}}, {});  // cp1251
        make_table("dos.dbf", "T C 10", {{"plain"}, {"\x80"}}, {});                       // cp437
        make_table("pics.dbf", "ID N 4 0 PIC P", {{"1"}}, {});
        for (auto [file, driver] : {std::pair{"cyr_ldid.dbf", 0xC9}, std::pair{"dos.dbf", 0x01}}) {
            FILE *f = std::fopen(path_of(file).c_str(), "r+b");
            std::fseek(f, 29, SEEK_SET);
            std::fputc(driver, f);
            std::fclose(f);
        }
        pq = PQconnectdb("");
        ASSERT_EQ(PQstatus(pq), CONNECTION_OK) << PQerrorMessage(pq);
        exec("SET client_min_messages = warning");
        exec("CREATE EXTENSION veldadb_fdw");
        exec("CREATE SERVER dbf FOREIGN DATA WRAPPER veldadb_fdw");
        exec("IMPORT FOREIGN SCHEMA dbf FROM SERVER dbf INTO public OPTIONS (directory '" + g_dir + "')");
        exec("ANALYZE customers; ANALYZE orders");
    }
    static void TearDownTestSuite() {
        if (pq) PQfinish(pq);
        pq = nullptr;
    }

    static void exec(const std::string &sql) {
        PGresult *r = PQexec(pq, sql.c_str());
        auto st = PQresultStatus(r);
        EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << PQresultErrorMessage(r) << sql;
        PQclear(r);
    }
    // Every row, columns joined by '|'.
    static std::vector<std::string> rows(const std::string &sql) {
        std::vector<std::string> out;
        PGresult *r = PQexec(pq, sql.c_str());
        EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r) << sql;
        for (int i = 0; i < PQntuples(r); ++i) {
            std::string line;
            for (int c = 0; c < PQnfields(r); ++c)
                line += (c ? "|" : "") + std::string(PQgetisnull(r, i, c) ? "NULL" : PQgetvalue(r, i, c));
            out.push_back(line);
        }
        PQclear(r);
        return out;
    }
    static std::string one(const std::string &sql) {
        auto r = rows(sql);
        return r.empty() ? "<no row>" : r[0];
    }
    static std::string plan(const std::string &sql) {
        std::string out;
        for (const auto &l : rows("EXPLAIN " + sql)) out += l + "\n";
        return out;
    }
    // SQLSTATE and message of a statement that must fail.
    static std::pair<std::string, std::string> failure(const std::string &sql) {
        PGresult *r = PQexec(pq, sql.c_str());
        std::pair<std::string, std::string> out;
        EXPECT_EQ(PQresultStatus(r), PGRES_FATAL_ERROR) << sql;
        const char *state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        out.first = state ? state : "";
        out.second = PQresultErrorMessage(r);
        PQclear(r);
        return out;
    }
};
PGconn *PgFdw::pq = nullptr;

TEST_F(PgFdw, ImportTypesTotalsAndTexts) {
    EXPECT_EQ(rows("SELECT column_name || ' ' || data_type || coalesce(' ' || numeric_precision || ',' || numeric_scale, '') "
                   "FROM information_schema.columns WHERE table_name = 'customers' ORDER BY ordinal_position"),
              (std::vector<std::string>{"custno integer 32,0", "name text", "balance numeric 12,2", "since date",
                                        "active boolean", "notes text"}));
    EXPECT_EQ(one("SELECT count(*) FROM information_schema.foreign_tables WHERE foreign_table_name IN ('customers','orders','group','group_x','cyr_cpg','cyr_ldid','dos','pics')"), "8");
    // The index of group_x is found by name, the orders index beside it is not group's.
    EXPECT_EQ(one("SELECT option_value FROM information_schema.foreign_table_options WHERE foreign_table_name = 'group_x' AND option_name = 'indexes'"), "group_x_orders.ntx");
    EXPECT_EQ(one("SELECT count(*) FROM information_schema.foreign_table_options WHERE foreign_table_name = 'group' AND option_name = 'indexes'"), "0");
    EXPECT_EQ(one("SELECT string_agg(g, ',' ORDER BY g) FROM \"group\""), "a,b");

    for (auto [table, field, column] : {std::tuple{"customers.dbf", "BALANCE", "balance"}, std::tuple{"orders.dbf", "AMOUNT", "amount"}}) {
        auto [count, sum] = engine_totals(table, field);
        std::string base = std::string(table).substr(0, std::string(table).size() - 4);
        EXPECT_EQ(one("SELECT count(*) FROM " + base), std::to_string(count));
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.2f", sum);
        EXPECT_EQ(one(std::string("SELECT sum(") + column + ") FROM " + base), expected);
    }
    EXPECT_EQ(one("SELECT name || '|' || balance || '|' || since || '|' || active || '|' || coalesce(notes, 'NULL') FROM customers WHERE custno = 5"),
              "Jos\xc3\xa9|-98.15|2005-06-06|true|NULL");
    EXPECT_EQ(one("SELECT notes FROM customers WHERE custno = 10"), "memo of 10");
    EXPECT_EQ(one("SELECT t FROM cyr_cpg"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");   // from the .cpg
    EXPECT_EQ(one("SELECT t FROM cyr_ldid"), "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");  // from byte 29
    EXPECT_EQ(one("SELECT count(*) FROM dos"), "2");  // no text read
    auto e = failure("SELECT t FROM dos");
    EXPECT_EQ(e.first, "22P05") << e.second;
    EXPECT_NE(e.second.find("cp437"), std::string::npos) << e.second;
    exec("ALTER FOREIGN TABLE dos OPTIONS (ADD encoding 'WIN1252')");
    EXPECT_EQ(one("SELECT string_agg(t, ',' ORDER BY t) FROM dos"), "plain,\xe2\x82\xac");
    EXPECT_EQ(one("SELECT ctid FROM customers WHERE custno = 7"), "(7,1)");
}

TEST_F(PgFdw, IndexedConditionsBecomeRanges) {
    struct Case {
        std::string where;
        std::string index;  // in the plan; "natural" for none
        std::string count;
    };
    exec("CREATE TEMP TABLE customers_copy AS SELECT * FROM customers");
    const Case cases[] = {
        {"custno = 1234", "customers_no.ntx", "1"},
        {"1234 = custno", "customers_no.ntx", "1"},
        {"custno BETWEEN 100 AND 199", "customers_no.ntx", "100"},
        {"custno > 1990", "customers_no.ntx", "10"},
        {"custno = 99999999", "customers_no.ntx", "0"},   // beyond the field: no record
        {"custno = 123456789", "customers_no.ntx", "0"},  // wider than the field
        {"custno IN (5, 7, 1234, 99999999)", "customers_no.ntx", "3"},  // one range per value
        {"custno IN (7, 5, 7) AND custno > 6", "customers_no.ntx", "1"},
        {"name IN ('Name7', 'Name9')", "customers_name.ntx", "6"},
        {"name = 'Name7'", "customers_name.ntx", "3"},
        {"name = 'Jos\xc3\xa9'", "customers_name.ntx", "1"},
        {"name = 'Name7 '", "customers_name.ntx", "0"},  // trailing blank: not equal in SQL
        {"since = '2005-06-06'", "customers_since.ntx", "5"},
        {"since >= '2019-01-01' AND since < '2019-03-01'", "customers_since.ntx", ""},
        {"name > 'Name7'", "natural", ""},  // text order is the collation's: no range
        {"balance = -98.15", "natural", "1"},
    };
    for (const auto &c : cases) {
        std::string sql = "SELECT count(*) FROM customers WHERE " + c.where;
        std::string p = plan("SELECT * FROM customers WHERE " + c.where);
        if (c.index == "natural") {
            EXPECT_NE(p.find("VELDADB Order: natural"), std::string::npos) << c.where << "\n" << p;
        } else {
            EXPECT_NE(p.find("VELDADB Index: " + path_of(c.index)), std::string::npos) << c.where << "\n" << p;
        }
        if (!c.count.empty()) {
            EXPECT_EQ(one(sql), c.count) << c.where;
        }
        // The same condition without the wrapper's help: PostgreSQL over a copy.
        EXPECT_EQ(one(sql), one("SELECT count(*) FROM customers_copy WHERE " + c.where)) << c.where;
    }
    // Prepared statements: the value is a parameter, evaluated at the start.
    exec("PREPARE byno(int) AS SELECT name FROM customers WHERE custno = $1");
    exec("SET plan_cache_mode = force_generic_plan");
    EXPECT_NE(plan("EXECUTE byno(42)").find("customers_no.ntx"), std::string::npos);
    EXPECT_EQ(one("EXECUTE byno(42)"), "Name42");
    EXPECT_EQ(one("EXECUTE byno(1999)"), "Name599");
    exec("PREPARE byset(int[]) AS SELECT count(*) FROM customers WHERE custno = ANY($1)");
    EXPECT_NE(plan("EXECUTE byset('{1,2}')").find("customers_no.ntx"), std::string::npos);
    EXPECT_EQ(one("EXECUTE byset('{1,2,3,3,NULL}')"), "3");
    EXPECT_EQ(one("EXECUTE byset('{}')"), "0");
    exec("RESET plan_cache_mode; DEALLOCATE byno; DEALLOCATE byset");
    // The row estimate of a natural scan is the record count.
    EXPECT_NE(plan("SELECT * FROM orders").find("rows=5000"), std::string::npos);
}

TEST_F(PgFdw, JoinWithANativeTable) {
    exec("CREATE TABLE vip (custno integer PRIMARY KEY, label text)");
    exec("INSERT INTO vip SELECT g * 10, 'vip' || g FROM generate_series(1, 50) g");
    exec("ANALYZE vip");
    const std::string join = "SELECT count(*), sum(o.amount) FROM vip v JOIN orders o ON o.custno = v.custno";
    std::string hashed = one(join);
    exec("CREATE TEMP TABLE orders_copy AS SELECT * FROM orders");
    EXPECT_EQ(hashed, one("SELECT count(*), sum(o.amount) FROM vip v JOIN orders_copy o ON o.custno = v.custno"));
    // As a nested loop, the foreign side seeks once per outer row.
    exec("SET enable_hashjoin = off; SET enable_mergejoin = off");
    std::string p = plan(join);
    EXPECT_NE(p.find("Nested Loop"), std::string::npos) << p;
    EXPECT_NE(p.find("orders_cust.ntx"), std::string::npos) << p;
    EXPECT_EQ(one(join), hashed);
    exec("RESET enable_hashjoin; RESET enable_mergejoin");
}

TEST_F(PgFdw, WritesKeepIndexesAndOtherReadersSeeThem) {
    exec("INSERT INTO customers VALUES (5001, 'Inserted', 12.345, '2024-02-29', NULL, 'a new memo')");
    exec("UPDATE customers SET balance = balance + 1, notes = 'changed memo' WHERE custno = 20");
    exec("UPDATE customers SET custno = custno + 10000 WHERE custno BETWEEN 30 AND 39");  // keys move
    exec("UPDATE customers SET custno = custno + 20000 WHERE custno IN (40, 41, 42)");
    exec("UPDATE customers SET name = 'Renamed' WHERE name = 'Name8'");
    exec("DELETE FROM customers WHERE custno = 21");
    EXPECT_EQ(one("SELECT name || '|' || balance || '|' || since || '|' || coalesce(active::text, 'NULL') || '|' || notes FROM customers WHERE custno = 5001"),
              "Inserted|12.35|2024-02-29|NULL|a new memo");
    EXPECT_EQ(one("SELECT notes FROM customers WHERE custno = 20"), "changed memo");
    EXPECT_EQ(one("SELECT count(*) FROM customers WHERE custno BETWEEN 10030 AND 10039"), "10");
    EXPECT_EQ(one("SELECT count(*) FROM customers WHERE custno BETWEEN 30 AND 42"), "0");
    EXPECT_EQ(one("SELECT string_agg(custno::text, ',' ORDER BY custno) FROM customers WHERE custno > 20000"), "20040,20041,20042");
    EXPECT_EQ(one("SELECT count(*) FROM customers WHERE name = 'Renamed'"), "3");
    EXPECT_EQ(one("SELECT count(*) FROM customers WHERE custno = 21"), "0");
    EXPECT_EQ(one("SELECT count(*) FROM customers"), "2000");
    // A scan sees the records of its start: copying a table into itself doubles it.
    exec("INSERT INTO \"group\" SELECT * FROM \"group\"");
    EXPECT_EQ(one("SELECT string_agg(g, ',' ORDER BY g) FROM \"group\""), "a,a,b,b");
    // Pictures as bytea: a .bmp file in, the same file out.
    {
        VDBBITMAP bm{0, 2, 2, 6, 1, 24};
        const uint8_t bits[12] = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255};
        uint16_t h = VDBCREATEBITMAP(&bm, bits, sizeof bits);
        ASSERT_NE(h, 0);
        std::vector<uint8_t> bmp(VDBBITMAPTOBMP(h, nullptr, 0));
        VDBBITMAPTOBMP(h, bmp.data(), static_cast<uint32_t>(bmp.size()));
        DBPARSERDELETEPICTURE(h, VDB_PICTURE_BITMAP);
        std::string hex;
        for (uint8_t b : bmp) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        exec("INSERT INTO pics VALUES (2, '\\x" + hex + "')");
        exec("UPDATE pics SET pic = '\\x" + hex + "' WHERE id = 1");
        EXPECT_EQ(one("SELECT string_agg(encode(pic, 'hex'), ',') FROM pics"), hex + "," + hex);
        auto e = failure("UPDATE pics SET pic = '\\x0001' WHERE id = 1");
        EXPECT_EQ(e.first, "22P03") << e.second;
        exec("UPDATE pics SET pic = NULL WHERE id = 1");
        EXPECT_EQ(one("SELECT count(*) FROM pics WHERE pic IS NULL"), "1");
    }
    // COPY FROM appends through the same path.
    PGresult *r = PQexec(pq, "COPY \"group\" FROM STDIN");
    ASSERT_EQ(PQresultStatus(r), PGRES_COPY_IN) << PQresultErrorMessage(r);
    PQclear(r);
    ASSERT_EQ(PQputCopyData(pq, "c\nd\n", 4), 1);
    ASSERT_EQ(PQputCopyEnd(pq, nullptr), 1);
    r = PQgetResult(pq);
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    while ((r = PQgetResult(pq))) PQclear(r);
    EXPECT_EQ(one("SELECT string_agg(g, ',' ORDER BY g) FROM \"group\""), "a,a,b,b,c,d");
    expect_sound("group.dbf", {});
    expect_sound("customers.dbf", {"customers_no.ntx", "customers_name.ntx", "customers_since.ntx"});

    // Another reader of the files: python3-dbfread.
    int st = -1;
    std::string out = run("/usr/bin/python3 -c \"import dbfread\n"
                          "for r in dbfread.DBF('" + path_of("customers.dbf") + "', encoding='cp1252'):\n"
                          "  if r['CUSTNO'] in (5001, 20, 21, 10030): print(r['CUSTNO'], r['NAME'], r['BALANCE'], r['SINCE'], r['NOTES'])\" 2>&1", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("5001 Inserted 12.35 2024-02-29 a new memo"), std::string::npos) << out;
    EXPECT_NE(out.find("20 Name20"), std::string::npos) << out;
    EXPECT_NE(out.find("changed memo"), std::string::npos) << out;
    EXPECT_NE(out.find("10030 Name30"), std::string::npos) << out;
    EXPECT_EQ(out.find("\n21 "), std::string::npos) << out;  // deleted
}

TEST_F(PgFdw, ErrorsCarryTheEngineMessageAndCode) {
    // A value that does not fit its field changes nothing.
    auto e = failure("INSERT INTO customers (custno, name) VALUES (6000, 'a name longer than twenty')");
    EXPECT_EQ(e.first, "22001") << e.second;
    e = failure("INSERT INTO customers (custno) VALUES (123456789)");
    EXPECT_EQ(e.first, "22003") << e.second;
    e = failure("INSERT INTO customers (custno, name) VALUES (6000, '\xe6\x97\xa5')");  // no Windows-1252 form
    EXPECT_EQ(e.first, "22P05") << e.second;
    EXPECT_EQ(one("SELECT count(*) FROM customers WHERE custno = 6000"), "0");

    // Writes cannot be rolled back: refused in a transaction block unless allowed.
    exec("BEGIN");
    e = failure("INSERT INTO orders VALUES (9000, 1, 1)");
    EXPECT_EQ(e.first, "25001") << e.second;
    exec("ROLLBACK");
    exec("SET veldadb_fdw.writes_in_transactions = on");
    exec("BEGIN; INSERT INTO orders VALUES (9000, 1, 1); ROLLBACK");
    EXPECT_EQ(one("SELECT count(*) FROM orders WHERE ordno = 9000"), "1");  // what a rollback leaves
    exec("RESET veldadb_fdw.writes_in_transactions");
    exec("DELETE FROM orders WHERE ordno = 9000");

    // A record another program holds locked: the engine's code 42 and message.
    {
        Engine other;
        ASSERT_EQ(DBUSEDLL(other.env, path_of("orders.dbf").c_str()), 0);
        ASSERT_EQ(DBGOTODLL(other.env, 3), 0);
        ASSERT_EQ(DBLOCKDLL(other.env), 0);
        exec("SET veldadb_fdw.lock_timeout = 100");
        e = failure("UPDATE orders SET amount = 0 WHERE ordno = 3");
        EXPECT_EQ(e.first, "55P03") << e.second;
        EXPECT_NE(e.second.find("veldadb error 42"), std::string::npos) << e.second;
        exec("RESET veldadb_fdw.lock_timeout");
        DBUNLOCKDLL(other.env);
    }
    // A table that is not there: the engine's open error.
    exec("CREATE FOREIGN TABLE missing (a text) SERVER dbf OPTIONS (table '" + path_of("missing.dbf") + "')");
    e = failure("SELECT * FROM missing");
    EXPECT_EQ(e.first, "58P01") << e.second;
    EXPECT_NE(e.second.find("veldadb error 56"), std::string::npos) << e.second;
    e = failure("CREATE FOREIGN TABLE nofile (a text) SERVER dbf");
    EXPECT_EQ(e.first, "HV00J") << e.second;
    e = failure("ALTER SERVER dbf OPTIONS (ADD bogus 'x')");
    EXPECT_EQ(e.first, "HV00D") << e.second;
    e = failure("ALTER SERVER dbf OPTIONS (ADD encoding 'NO_SUCH')");
    EXPECT_EQ(e.first, "22023") << e.second;
}

TEST_F(PgFdw, KeptOpenFilesBlockPackUntilReleased) {
    auto pack = [] {
        Engine other;
        EXPECT_EQ(DBUSEDLL(other.env, path_of("group_x.dbf").c_str()), 0);
        int16_t rc = DBPACKDLL(other.env);
        DBUSEDLL(other.env, "");
        return rc;
    };
    exec("SET veldadb_fdw.keep_files_open = on");
    EXPECT_EQ(one("SELECT count(*) FROM group_x"), "1");
    EXPECT_EQ(pack(), VDB_ERR_NEEDS_EXCLUSIVE);  // the backend still holds the table
    exec("RESET veldadb_fdw.keep_files_open");
    EXPECT_EQ(one("SELECT 1"), "1");  // the end of a transaction closes what was kept
    EXPECT_EQ(pack(), 0);
    EXPECT_EQ(one("SELECT count(*) FROM group_x WHERE ordno = 1"), "1");  // the packed files
    exec("SET veldadb_fdw.keep_files_open = on");
    EXPECT_EQ(one("SELECT count(*) FROM group_x"), "1");
    exec("RESET veldadb_fdw.keep_files_open");
    EXPECT_EQ(one("SELECT 1"), "1");
}

TEST_F(PgFdw, FileOptionsAreForSuperusersOnly) {
    exec("CREATE ROLE plain LOGIN");
    exec("GRANT USAGE ON FOREIGN SERVER dbf TO plain; GRANT CREATE ON SCHEMA public TO plain");
    exec("SET ROLE plain");
    auto e = failure("CREATE FOREIGN TABLE mine (a text) SERVER dbf OPTIONS (table '/etc/passwd')");
    EXPECT_EQ(e.first, "42501") << e.second;
    e = failure("IMPORT FOREIGN SCHEMA dbf FROM SERVER dbf INTO public OPTIONS (directory '/etc')");
    EXPECT_EQ(e.first, "42501") << e.second;
    exec("RESET ROLE");
}

TEST_F(PgFdw, AnotherProgramAppendsWhilePostgresUpdates) {
    const long before = std::stol(one("SELECT count(*) FROM orders"));
    const int appended = 300, inserted = 40, updated = 120;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The xBase program: appends one record at a time in shared mode.
        VDBHANDLE env = 0;
        DBINITDLL(4, 1, 0, 0, 32, 1, 0, &env);
        if (DBUSEDLL(env, path_of("orders.dbf").c_str()) != 0) _exit(2);
        // The indexes in the foreign table's order: the engine locks the
        // headers of an area's indexes in list order and holds them through
        // the key update, so two programs with opposite orders can each
        // hold one and time out on the other (error 999).
        std::string ix = path_of("orders_cust.ntx") + " " + path_of("orders_no.ntx");
        if (DBUSEINDEXDLL(env, ix.c_str()) != 0) _exit(3);
        for (int i = 0; i < appended; ++i) {
            DBWRKBLANKDLL(env);
            char *w = DBWRKBUFFERADLL(env);
            char field[16];
            std::snprintf(field, sizeof field, "%8d", 100001 + i);
            std::memcpy(w + 1, field, 8);
            std::snprintf(field, sizeof field, "%8d", 1 + i % 2000);
            std::memcpy(w + 9, field, 8);
            std::memcpy(w + 17, "      1.00", 10);
            if (DBINSERTDLL(env) != 0) _exit(4);
            if (i % 10 == 0) usleep(1000);
        }
        DBTHEENDDLL(&env);
        _exit(0);
    }
    for (int i = 0; i < updated; ++i) {
        exec("UPDATE orders SET amount = amount + 1, custno = custno + 1 WHERE ordno = " + std::to_string(1 + i * 37 % 5000));
        if (i % 3 == 0 && i / 3 < inserted) exec("INSERT INTO orders VALUES (" + std::to_string(200001 + i / 3) + ", 7, 2)");
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(one("SELECT count(*) FROM orders"), std::to_string(before + appended + inserted));
    EXPECT_EQ(one("SELECT count(DISTINCT ordno) FROM orders"), std::to_string(before + appended + inserted));
    EXPECT_EQ(one("SELECT count(*), sum(amount) FROM orders WHERE ordno > 100000 AND ordno < 200000"), std::to_string(appended) + "|" + std::to_string(appended) + ".00");
    EXPECT_EQ(one("SELECT count(*) FROM orders WHERE ordno > 200000"), std::to_string(inserted));
    auto [count, sum] = engine_totals("orders.dbf", "AMOUNT");
    EXPECT_EQ(count, before + appended + inserted);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.2f", sum);
    EXPECT_EQ(one("SELECT sum(amount) FROM orders"), expected);
    expect_sound("orders.dbf", {"orders_no.ntx", "orders_cust.ntx"});
}

}  // namespace
