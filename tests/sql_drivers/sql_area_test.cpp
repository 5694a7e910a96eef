// SQL areas through the engine's exports with the shipped drivers, on a real
// SQLite file and on the PostgreSQL cluster of scripts/pg_test_server.sh
// (those cases are skipped when VDB_PG_DIR is not set).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "veldadb.h"
#include "veldadb/sql_drivers.h"
#include "servers.h"

namespace {

using vdbtest::Server;
using vdbtest::ServerAccess;

// The engine's %S text (DBSQLERROR returns its address).
std::string sql_text() {
    static const char *p = DBSQLERROR("");
    return p;
}

std::string trim(std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

class SqlAreaServer : public ::testing::TestWithParam<Server>, protected ServerAccess {
protected:
    void SetUp() override {
        sql_text();
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &h), 0);
        VDBSQLREGISTERDRIVERS(h);
        open_server(GetParam());
        if (HasFatalFailure() || IsSkipped()) return;
        if (GetParam() == Server::Sqlite) {
            DBSQLTYPEDLL(h, "SQLite", nullptr);
            DBSQLDATABASEDLL(h, file.c_str(), nullptr);
        } else {
            DBSQLTYPEDLL(h, "POSTGRESQL", nullptr);
            DBSQLSERVERDLL(h, pg_dir.c_str(), nullptr);
            DBSQLUSERDLL(h, std::getenv("PGUSER") ? std::getenv("PGUSER") : "", nullptr);
            DBSQLDATABASEDLL(h, "vdbtest", nullptr);
        }
    }
    void TearDown() override {
        if (h) DBTHEENDDLL(&h);
        close_server();
    }
    bool sqlite() const { return GetParam() == Server::Sqlite; }

    // 10,000 rows keyed by (k1, k2): k1 = n / 10, k2 = 'k' || n % 10.
    void make_rows(int n) {
        exec("CREATE TABLE items (k1 INTEGER NOT NULL, k2 VARCHAR(8) NOT NULL, name VARCHAR(40), "
             "amount NUMERIC(10,2), day DATE, PRIMARY KEY (k1, k2))");
        std::string gen = sqlite() ? "WITH RECURSIVE g(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM g WHERE n < " +
                                         std::to_string(n - 1) + ") SELECT n FROM g"
                                   : "SELECT n FROM generate_series(0, " + std::to_string(n - 1) + ") n";
        std::string day = sqlite() ? "date('2020-01-01', '+' || (n % 365) || ' days')"
                                   : "DATE '2020-01-01' + (n % 365)";
        exec("INSERT INTO items SELECT n / 10, 'k' || (n % 10), 'item ' || n, n / 4.0, " + day + " FROM (" + gen +
             ") AS g");
    }

    // Opens ITEMS with both channels over the ordered query.
    void open_items(int32_t cache) {
        ASSERT_EQ(DBUSESQLDLL(h, "items", 1), 0) << sql_text();
        ASSERT_EQ(DBSQLMAXBUFFERDLL(h, &cache, nullptr), 0);
        DBSQLQUERYDLL(h, "SELECT k1, k2, name, amount, day FROM items", nullptr);
        DBSQLAFTERWHEREDLL(h, "ORDER BY k1, k2", nullptr);
        DBSQLTABLEDLL(h, "items", nullptr);
        DBSQLUNIQUEKEYDLL(h, "K1, K2", nullptr);
        ASSERT_EQ(DBTOPDLL(h), 0) << sql_text();
    }

    std::string field(const char *name) {
        char buf[300];
        int16_t f = DBFIELDDLL(h, name);
        EXPECT_GE(f, 0) << name;
        DBGETFIELDDLL(h, f, buf, sizeof buf);
        return trim(buf);
    }
    // Position n (0-based) of the rows of make_rows as "k1/k2".
    static std::string key_of(int n) { return std::to_string(n / 10) + "/k" + std::to_string(n % 10); }
    std::string key() { return field("k1") + "/" + field("k2"); }
    // Goes to the row with key (k1, k2) by skipping from the top.
    void seek_row(int n) {
        ASSERT_EQ(DBTOPDLL(h), 0);
        if (n) {
            ASSERT_EQ(DBSKIPDLL(h, int16_t(n)), 0);
        }
        ASSERT_EQ(key(), key_of(n));
    }

    VDBHANDLE h = 0;
};

TEST_P(SqlAreaServer, TenThousandRowsPastTheCacheInBothDirections) {
    make_rows(10000);
    open_items(64);
    EXPECT_EQ(DBRECCOUNTDLL(h), 64);
    EXPECT_EQ(DBTYPEDLL(h, DBFIELDDLL(h, "amount")), 'N');
    EXPECT_EQ(DBTYPEDLL(h, DBFIELDDLL(h, "day")), 'D');
    int n = 0, splits = 0;
    while (!DBEOFDLL(h)) {
        ASSERT_EQ(key(), key_of(n)) << n;
        ++n;
        ASSERT_EQ(DBSKIPDLL(h, 1), 0) << sql_text();
        splits += DBSQLSPLITDLL(h);
    }
    EXPECT_EQ(n, 10000);
    EXPECT_GT(splits, 300);  // a refill every 32 rows
    EXPECT_STREQ(sql_text().c_str(), "");
    // Backward: only the rows still cached, newest first, then both flags.
    int back = 0;
    for (;;) {
        ASSERT_EQ(DBSKIPDLL(h, -1), 0);
        if (DBBOFDLL(h)) break;
        ASSERT_EQ(key(), key_of(9999 - back));
        ++back;
    }
    EXPECT_EQ(back, int(DBRECCOUNTDLL(h)));
    EXPECT_GE(back, 32);
    EXPECT_LE(back, 64);
    EXPECT_EQ(DBEOFDLL(h), 1);
    ASSERT_EQ(DBBOTTOMDLL(h), 0);
    EXPECT_EQ(key(), key_of(9999));
    EXPECT_EQ(field("day"), "20200524");  // 9999 % 365 = 144 days after new year 2020
    EXPECT_EQ(field("amount"), "2499.75");
    // Skipping in large steps reaches the same end.
    ASSERT_EQ(DBTOPDLL(h), 0);
    ASSERT_EQ(DBSKIPDLL(h, 5000), 0);
    EXPECT_EQ(key(), key_of(5000));
    ASSERT_EQ(DBSKIPDLL(h, 30000), 0);
    EXPECT_EQ(DBEOFDLL(h), 1);
}

TEST_P(SqlAreaServer, UpdateAndDeleteByATwoColumnKey) {
    make_rows(100);
    open_items(32);
    seek_row(47);  // k1 4, k2 k7
    // A value with quotes and semicolons is stored as it is.
    const std::string nasty = "O'Brien \"x\"; DROP TABLE items; --";
    ASSERT_EQ(DBREPLACEDLL(h, DBFIELDDLL(h, "name"), nasty.c_str()), 0) << sql_text();
    EXPECT_EQ(column("SELECT name FROM items WHERE k1 = 4 AND k2 = 'k7'"), std::vector<std::string>{nasty});
    EXPECT_EQ(column("SELECT count(*) FROM items WHERE name LIKE 'item %'"), std::vector<std::string>{"99"});
    ASSERT_EQ(DBTOPDLL(h), 0);
    seek_row(47);
    EXPECT_EQ(field("name"), nasty);

    // Changing a key column: the row is found by its old key.
    ASSERT_EQ(DBREPLACEDLL(h, DBFIELDDLL(h, "k2"), "new"), 0) << sql_text();
    EXPECT_EQ(column("SELECT name FROM items WHERE k1 = 4 AND k2 = 'new'"), std::vector<std::string>{nasty});
    EXPECT_TRUE(column("SELECT name FROM items WHERE k1 = 4 AND k2 = 'k7'").empty());

    // Delete by both columns: only that row goes.
    seek_row(12);
    ASSERT_EQ(DBDELETEDLL(h, 1), 0) << sql_text();
    EXPECT_EQ(DBDELETEDDLL(h), 1);
    EXPECT_EQ(column("SELECT count(*) FROM items"), std::vector<std::string>{"99"});
    EXPECT_TRUE(column("SELECT name FROM items WHERE k1 = 1 AND k2 = 'k2'").empty());
    EXPECT_EQ(column("SELECT count(*) FROM items WHERE k1 = 1"), std::vector<std::string>{"9"});
    // The deleted row is still cached; deleting it again finds no row.
    EXPECT_EQ(DBDELETEDLL(h, 1), VDB_ERR_SQL_DELETE);
    EXPECT_NE(sql_text(), "");
    // With skip deleted the cached row is passed over.
    DBSETDLL(h, VDB_SET_SKIP_DELETED, 1);
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(key(), key_of(11));
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    EXPECT_EQ(key(), key_of(13));
}

TEST_P(SqlAreaServer, InsertNullsAndRefresh) {
    make_rows(10);
    open_items(32);
    // A new row from the work buffer, with a NULL amount.
    DBWRKBLANKDLL(h);
    auto put = [&](const char *name, const std::string &v, bool right = false) {
        int16_t f = DBFIELDDLL(h, name);
        char *p = DBWRKADLL(h, f);
        int len = DBLDLL(h, f);
        std::string s = right ? std::string(size_t(len) - v.size(), ' ') + v : v + std::string(len - v.size(), ' ');
        std::memcpy(p, s.data(), size_t(len));
    };
    put("k1", "77", true);
    put("k2", "z");
    put("name", "inserted; 'quoted'");
    put("day", "20240229");
    ASSERT_EQ(DBINSERTDLL(h), 0) << sql_text();
    EXPECT_EQ(DBRECCOUNTDLL(h), 11);
    EXPECT_EQ(field("name"), "inserted; 'quoted'");
    EXPECT_EQ(column("SELECT name FROM items WHERE k1 = 77"), std::vector<std::string>{"inserted; 'quoted'"});
    EXPECT_EQ(column("SELECT amount FROM items WHERE k1 = 77"), std::vector<std::string>{"NULL"});
    EXPECT_EQ(column("SELECT day FROM items WHERE k1 = 77"), std::vector<std::string>{"2024-02-29"});

    // A NULL read shows the null flag; setting it writes NULL.
    char *amount = DBADLL(h, DBFIELDDLL(h, "amount"));
    EXPECT_NE(amount[-2], 0);
    seek_row(3);  // the same query again keeps the buffers
    EXPECT_EQ(amount, DBADLL(h, DBFIELDDLL(h, "amount")));
    EXPECT_EQ(amount[-2], 0);
    ASSERT_EQ(DBSETSQLNULLDLL(h, DBFIELDDLL(h, "amount"), 1), 0);
    ASSERT_EQ(DBSETSQLUPDATEDLL(h, DBFIELDDLL(h, "amount"), 1), 0);
    ASSERT_EQ(DBUPDATEBUFFERDLL(h), 0) << sql_text();
    EXPECT_EQ(column("SELECT amount FROM items WHERE k1 = 0 AND k2 = 'k3'"), std::vector<std::string>{"NULL"});

    // A read-only column is not sent.
    ASSERT_EQ(DBSETSQLREADONLYDLL(h, DBFIELDDLL(h, "name"), 1), 0);
    ASSERT_EQ(DBREPLACEDLL(h, DBFIELDDLL(h, "name"), "not sent"), 0) << sql_text();
    EXPECT_EQ(column("SELECT name FROM items WHERE k1 = 0 AND k2 = 'k3'"), std::vector<std::string>{"item 3"});

    // Refresh reads the row as the server has it now.
    exec("UPDATE items SET name = 'changed outside' WHERE k1 = 0 AND k2 = 'k3'");
    ASSERT_EQ(DBREFRESHDLL(h), 0) << sql_text();
    EXPECT_EQ(field("name"), "changed outside");
}

TEST_P(SqlAreaServer, FailingQueryAndCommandsGiveTheServersText) {
    make_rows(3);
    ASSERT_EQ(DBUSESQLDLL(h, "items", 1), 0);
    DBSQLQUERYDLL(h, "SELECT nosuchcolumn FROM items", nullptr);
    EXPECT_EQ(DBTOPDLL(h), VDB_ERR_SQL_QUERY);
    EXPECT_NE(sql_text().find("nosuchcolumn"), std::string::npos) << sql_text();
    EXPECT_EQ(DBEOFDLL(h), 1);

    // An update that the server refuses (a duplicate key): 552, nothing changed.
    open_items(32);
    seek_row(1);
    EXPECT_EQ(DBREPLACEDLL(h, DBFIELDDLL(h, "k2"), "k0"), VDB_ERR_SQL_UPDATE);
    EXPECT_NE(sql_text(), "");
    EXPECT_EQ(column("SELECT count(*) FROM items WHERE k2 = 'k0'"), std::vector<std::string>{"1"});
    // The area still moves, and the cached row is as read.
    ASSERT_EQ(DBSKIPDLL(h, 1), 0);
    ASSERT_EQ(DBSKIPDLL(h, -1), 0);
    EXPECT_EQ(key(), key_of(1));

    // A table that does not exist: the insert fails with 550.
    DBSQLTABLEDLL(h, "missing", nullptr);
    EXPECT_EQ(DBINSERTRECORDDLL(h), VDB_ERR_SQL_INSERT);
    EXPECT_NE(sql_text(), "");
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_EQ(DBBOFDLL(h), 1);
}

TEST_P(SqlAreaServer, DroppedConnectionGivesAnErrorWithoutHanging) {
    if (sqlite()) GTEST_SKIP() << "a server connection only";
    const char *stop = std::getenv("VDB_PG_STOP"), *start = std::getenv("VDB_PG_START");
    if (!stop || !start) GTEST_SKIP() << "no stop command";
    make_rows(20);
    ASSERT_EQ(DBUSESQLDLL(h, "many", 1), 0);
    DBSQLQUERYDLL(h, "SELECT n, 'row ' || n AS name FROM generate_series(1, 50000000) n", nullptr);
    ASSERT_EQ(DBTOPDLL(h), 0) << sql_text();
    ASSERT_EQ(DBSKIPDLL(h, 100), 0);
    PQfinish(pq);
    pq = nullptr;
    ASSERT_EQ(std::system((std::string(stop) + " >/dev/null 2>&1").c_str()), 0);
    auto t0 = std::chrono::steady_clock::now();
    int16_t code = 0;
    for (int i = 0; i < 100000 && !code && !DBEOFDLL(h); ++i) code = DBSKIPDLL(h, 1000);
    EXPECT_EQ(code, VDB_ERR_SQL_QUERY);
    EXPECT_NE(sql_text(), "");
    EXPECT_EQ(DBEOFDLL(h), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
    // Running the query again fails at once, and so does a command.
    EXPECT_EQ(DBTOPDLL(h), VDB_ERR_SQL_QUERY);
    EXPECT_NE(sql_text(), "");
    ASSERT_EQ(DBUSESQLDLL(h, "again", 1), VDB_ERR_SQL_CHANNEL);
    ASSERT_EQ(std::system((std::string(start) + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(DBUSESQLDLL(h, "again", 1), 0) << sql_text();
}

INSTANTIATE_TEST_SUITE_P(Servers, SqlAreaServer, ::testing::Values(Server::Sqlite, Server::Postgres),
                         vdbtest::server_name);

}  // namespace
