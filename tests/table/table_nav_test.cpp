// Natural-order navigation: visibility, the end positions and go to.
#include "table_fixture.h"

using namespace vdbtest;

namespace {

// Checks how moves in natural record order report position while deleted records are hidden. Tests
// fill a table with the fixture's append, mark records deleted, move, then compare record number,
// end flags and field text. The current area of env_ carries the position from call to call, so
// the order of calls matters. SetUp reads options(), so skip_deleted is on before a table exists.
class NavTest : public TableTest {
protected:
    EnvOptions options() const override {
        EnvOptions o;
        o.skip_deleted = 1;
        return o;
    }
    // Three records; the second is deleted.
    void three_with_second_deleted() {
        // An append leaves the new record current, so the delete between the second and third
        // append marks r2 without a go to.
        create_and_use("nav.dbf", "A C 2");
        append({"r1"});
        append({"r2"});
        ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
        append({"r3"});
        ASSERT_EQ(DBRESETDLL(env_), 0);
    }
    struct Pos {
        // At the end this is the record count plus one, 4 for three records; at the beginning it
        // is 0.
        int32_t recno;
        int16_t bof, eof;
        std::string value;
    };
    Pos where() { return {DBRECNODLL(env_), DBBOFDLL(env_), DBEOFDLL(env_), field(0)}; }
};

TEST_F(NavTest, MovesSkipDeletedRecordsAndStopAtTheEnds) {
    three_with_second_deleted();
    struct Step {
        const char *what;
        int16_t (*move)(VDBHANDLE);
        Pos expected;
    };
    // Each step starts where the previous one stopped, so rows cannot be reordered or dropped
    // alone. Skip 1 from record 1 passes the deleted 2 and lands on 3. Both ends hold: skip -1 at
    // the end stays at 4, skip 1 at the beginning stays at 0. Go to reaches record 2 although it
    // is deleted.
    const Step steps[] = {
        {"top", [](VDBHANDLE e) { return DBTOPDLL(e); }, {1, 0, 0, "r1"}},
        {"skip 1", [](VDBHANDLE e) { return DBSKIPDLL(e, 1); }, {3, 0, 0, "r3"}},
        {"skip 1 at last", [](VDBHANDLE e) { return DBSKIPDLL(e, 1); }, {4, 0, 1, "  "}},
        {"skip 0 at end", [](VDBHANDLE e) { return DBSKIPDLL(e, 0); }, {4, 0, 1, "  "}},
        {"skip -1 at end", [](VDBHANDLE e) { return DBSKIPDLL(e, -1); }, {4, 0, 1, "  "}},
        {"bottom", [](VDBHANDLE e) { return DBBOTTOMDLL(e); }, {3, 0, 0, "r3"}},
        {"skip -1", [](VDBHANDLE e) { return DBSKIPDLL(e, -1); }, {1, 0, 0, "r1"}},
        {"skip -1 at first", [](VDBHANDLE e) { return DBSKIPDLL(e, -1); }, {0, 1, 0, "  "}},
        {"skip 1 at beginning", [](VDBHANDLE e) { return DBSKIPDLL(e, 1); }, {0, 1, 0, "  "}},
        {"skip 0 at beginning", [](VDBHANDLE e) { return DBSKIPDLL(e, 0); }, {0, 1, 0, "  "}},
        {"go to deleted", [](VDBHANDLE e) { return DBGOTODLL(e, 2); }, {2, 0, 0, "r2"}},
        {"skip 0", [](VDBHANDLE e) { return DBSKIPDLL(e, 0); }, {2, 0, 0, "r2"}},
        {"skip 2 past the end", [](VDBHANDLE e) { return DBSKIPDLL(e, 2); }, {4, 0, 1, "  "}},
        {"refresh at end", [](VDBHANDLE e) { return DBREFRESHDLL(e); }, {4, 0, 1, "  "}},
        {"go to 3", [](VDBHANDLE e) { return DBGOTODLL(e, 3); }, {3, 0, 0, "r3"}},
        {"refresh", [](VDBHANDLE e) { return DBREFRESHDLL(e); }, {3, 0, 0, "r3"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.move(env_), 0);
        Pos p = where();
        EXPECT_EQ(p.recno, s.expected.recno);
        EXPECT_EQ(p.bof, s.expected.bof);
        EXPECT_EQ(p.eof, s.expected.eof);
        EXPECT_EQ(p.value, s.expected.value);
    }
}

TEST_F(NavTest, GoToOutsideTheFileFailsAndKeepsThePosition) {
    three_with_second_deleted();
    ASSERT_EQ(DBGOTODLL(env_, 3), 0);
    // 4 is the number reported at the end of this table, yet go to refuses it because no record
    // has it.
    for (int32_t n : {4, 0, -1, 1000000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(DBGOTODLL(env_, n), VDB_ERR_READ);
        EXPECT_EQ(DBRECNODLL(env_), 3);
        EXPECT_EQ(DBEOFDLL(env_), 0);
        EXPECT_EQ(field(0), "r3");
    }
    ASSERT_EQ(DBSKIPDLL(env_, 1), 0);
    EXPECT_EQ(DBGOTODLL(env_, 9), VDB_ERR_READ);
    EXPECT_EQ(DBEOFDLL(env_), 1);  // flags as they were
}

TEST_F(NavTest, EveryRecordDeleted) {
    create_and_use("all.dbf", "A C 1");
    append({"a"});
    append({"b"});
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    // This one call, made from record 1, has to leave both records deleted: top and bottom below
    // find nothing visible.
    ASSERT_EQ(DBDELETEDLL(env_, 2), 0);
    ASSERT_EQ(DBTOPDLL(env_), 0);
    EXPECT_EQ(DBEOFDLL(env_), 1);
    EXPECT_EQ(DBBOFDLL(env_), 0);
    // With nothing visible, top sets only the end flag, while after bottom both flags are set.
    ASSERT_EQ(DBBOTTOMDLL(env_), 0);
    EXPECT_EQ(DBEOFDLL(env_), 1);
    EXPECT_EQ(DBBOFDLL(env_), 1);
    // Setting 4 off makes them visible again.
    DBSETDLL(env_, VDB_SET_SKIP_DELETED, 0);
    ASSERT_EQ(DBTOPDLL(env_), 0);
    EXPECT_EQ(DBRECNODLL(env_), 1);
    EXPECT_EQ(DBDELETEDDLL(env_), 1);
}

TEST_F(NavTest, SkipWritesThePendingRecord) {
    three_with_second_deleted();
    ASSERT_EQ(DBGOTODLL(env_, 1), 0);
    ASSERT_EQ(DBREPLACEDLL(env_, 0, "zz"), 0);
    // Skip 0 does not move, but it still writes the changed record to the file.
    ASSERT_EQ(DBSKIPDLL(env_, 0), 0);
    std::vector<uint8_t> b = read_bytes(path("nav.dbf"));
    size_t header = le16(b, 8);
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(header), b.begin() + static_cast<long>(header) + 3),
              " zz");
}

TEST_F(NavTest, FlagSettingsOfTheCurrentTable) {
    three_with_second_deleted();
    ASSERT_EQ(DBTOPDLL(env_), 0);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_AT_END, 1), 0);
    EXPECT_EQ(DBEOFDLL(env_), 1);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_AT_BEGINNING, 1), 0);
    EXPECT_EQ(DBBOFDLL(env_), 1);
    DBSELECTDLL(env_, 2);
    // Area 2 has no table. This call still returns 0 and the error shows only in DBGETRESULTDLL,
    // whereas top returns it directly.
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_COMMIT_AFTER_WRITE, 1), 0);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_NO_TABLE);
    EXPECT_EQ(DBEOFDLL(env_), 0);
    EXPECT_EQ(DBTOPDLL(env_), VDB_ERR_NO_TABLE);
}


// Scans in natural order are served from records read ahead in blocks; the
// area's own changes and deleted records in between must still show.
TEST_F(NavTest, LongScansBothWaysSeeEveryChange) {
    create_and_use("long.dbf", "N C 5");
    const int count = 3000;  // several blocks of records
    for (int i = 1; i <= count; ++i) append({std::to_string(i)});
    ASSERT_EQ(DBRESETDLL(env_), 0);
    auto value = [&] { return std::stoi(field(0)); };

    ASSERT_EQ(DBTOPDLL(env_), 0);
    for (int i = 1; i <= count; ++i) {
        // The skip from 1501 has already passed the deleted 1502 and stands on 1503, so this round
        // must not move.
        if (i == 1502) continue;
        ASSERT_EQ(DBRECNODLL(env_), i);
        ASSERT_EQ(value(), i == 1501 ? 99999 : i) << i;
        if (i == 1500) {
            // Changes written back in the middle of the scan: 1502 deleted,
            // 1501 replaced.
            ASSERT_EQ(DBGOTODLL(env_, 1502), 0);
            ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
            ASSERT_EQ(DBGOTODLL(env_, 1501), 0);
            ASSERT_EQ(DBREPLACEDLL(env_, 0, "99999"), 0);
            // Back to 1500, so that the skip below has to cross both changed records.
            ASSERT_EQ(DBGOTODLL(env_, 1500), 0);
        }
        ASSERT_EQ(DBSKIPDLL(env_, 1), 0);
    }
    EXPECT_EQ(DBEOFDLL(env_), 1);

    ASSERT_EQ(DBBOTTOMDLL(env_), 0);
    for (int i = count; i >= 1; --i) {
        if (i == 1502) continue;
        ASSERT_EQ(DBRECNODLL(env_), i);
        ASSERT_EQ(value(), i == 1501 ? 99999 : i);
        ASSERT_EQ(DBSKIPDLL(env_, -1), 0);
    }
    EXPECT_EQ(DBBOFDLL(env_), 1);
}

}  // namespace
