// Environment creation, area selection, aliases, paths, results, caption,
// password and settings.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/scratch_dir.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "index/env_state.h"
#include "engine/file_layer.h"
#include "engine/support.h"
#include "veldadb.h"

using vdbtest::RecordingUi;
using vdbtest::TestEnv;

// Exclusive mode is the fallback: it reads back as 1 when it was asked for or when sharing was
// not. With exclusive 0 and shared 1 it is 0; with both 0, or both 1, it is 1.
TEST(Environment, InitFillsTheRecordFromItsArguments) {
    struct Case {
        int16_t exclusive, shared, expect_exclusive;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}};
    for (const Case &c : cases) {
        // The arguments go in as shared, then exclusive, the reverse of the order in each row.
        TestEnv t(5, c.shared, c.exclusive);
        ASSERT_NE(t.handle, 0u);
        EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_EXCLUSIVE), c.expect_exclusive) << c.exclusive << "/" << c.shared;
        // Shared reads back as it was passed, even in the 1/1 row where exclusive wins.
        EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_SHARED), c.shared);
    }
    TestEnv t(7);
    vdb::Environment *env = t.env();
    EXPECT_EQ(env->area_count, 7);
    EXPECT_EQ(env->area_handles.size(), 7u);
    EXPECT_EQ(env->environment_handle, t.handle);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_TRIM_SEARCH_KEYS), 1);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_PROGRESS_STEP), 100);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_MEMORY_FILE_GROWTH), 64);
    char caption[VDB_CAPTION_BUFFER];
    DBGETCAPTIONDLL(t.handle, caption);
    EXPECT_STREQ(caption, "Velda DB");
    // The OLE client document and its four blocks.
    EXPECT_NE(env->ole_document, 0u);
    EXPECT_NE(env->ole_client, nullptr);
    EXPECT_NE(env->ole_stream, nullptr);
}

TEST(Environment, InitAndEndRefuseBadArguments) {
    RecordingUi ui;
    // A nonzero start value shows that a failed init writes 0 through the pointer.
    VDBHANDLE h = 123;
    EXPECT_EQ(DBINITDLL(-1, 0, 0, 0, 8, 0, 1, &h), VDB_ERR_NO_MEMORY);
    EXPECT_EQ(h, 0u);
    // Stops the test here if no box was recorded, since the next lines index the first one.
    ASSERT_EQ(ui.boxes.size(), 1u);  // reported without an environment: always shown
    EXPECT_NE(ui.boxes[0].text.find("DBInit"), std::string::npos);
    EXPECT_EQ(ui.boxes[0].caption, "Velda DB");
    EXPECT_EQ(DBINITDLL(4, 0, 0, 0, 8, 0, 1, nullptr), VDB_ERR_NO_MEMORY);
    EXPECT_EQ(DBTHEENDDLL(nullptr), 0);
    VDBHANDLE zero = 0;
    EXPECT_EQ(DBTHEENDDLL(&zero), 0);

    DBINITDLL(2, 0, 0, 0, 8, 0, 1, &h);
    // DBTHEENDDLL clears the handle through its pointer, so only a copy taken beforehand still
    // holds the old value for the stale-handle checks.
    VDBHANDLE copy = h;
    EXPECT_EQ(DBTHEENDDLL(&h), 0);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(DBTHEENDDLL(&copy), 0);  // stale: nothing happens
    EXPECT_EQ(DBAREADLL(copy), 0);
}

// Each export must turn down a bad handle by returning its own neutral value. Exports that answer
// with an area number they looked up give -1, because 0 is a valid area; result queries give
// VDB_ERR_NO_TABLE.
TEST(Environment, BadHandlesGiveNeutralValues) {
    TestEnv live;
    VDBHANDLE freed = 0;
    DBINITDLL(2, 0, 0, 0, 8, 0, 1, &freed);
    VDBHANDLE stale = freed;
    DBTHEENDDLL(&freed);
    VDBHANDLE bytes = VDBGLOBALALLOC(4096);  // a block of the wrong kind
    // In turn: the null handle, an environment already ended, a live block that is no environment,
    // all bits set, and a number next to a live handle.
    for (VDBHANDLE h : {VDBHANDLE{0}, stale, bytes, VDBHANDLE{0xFFFFFFFFu}, live.handle + 1}) {
        SCOPED_TRACE(h);
        char out[VDB_NAME_BUFFER] = "untouched";
        EXPECT_EQ(DBAREADLL(h), 0);
        EXPECT_EQ(DBSELECTDLL(h, 1), 0);
        EXPECT_EQ(DBAREAACTIVEDLL(h, 0), 0);
        EXPECT_EQ(DBFILESOPENEDDLL(h), 0);
        EXPECT_EQ(DBNEXTAREADLL(h, -1), -1);
        EXPECT_EQ(DBFREEDLL(h), -1);
        EXPECT_EQ(DBSEARCHALIASDLL(h, "A"), -1);
        EXPECT_EQ(DBGETRESULTDLL(h), VDB_ERR_NO_TABLE);
        EXPECT_EQ(DBSETRESULTDLL(h, 5), VDB_ERR_NO_TABLE);
        EXPECT_EQ(DBGETDLL(h, VDB_SET_PROGRESS_STEP), 0);
        EXPECT_EQ(DBSETDLL(h, VDB_SET_PROGRESS_STEP, 3), 0);
        EXPECT_EQ(DBSETCATCHDLL(h, 9), 0u);
        EXPECT_EQ(DBGETPARSERENVDLL(h), 0u);
        EXPECT_EQ(DBSAVEWRKDLL(h), 0u);
        EXPECT_EQ(DBSETPATHDLL(h, "a", "b"), 0);
        EXPECT_EQ(DBGETPATHDLL(h, out), 0);
        // The path lookup uses its buffer as input as well as output, so on failure it leaves the
        // name alone. The password and caption getters only write, and they give an empty string.
        EXPECT_STREQ(out, "untouched");
        DBGETPASSWORDDLL(h, out);
        EXPECT_STREQ(out, "");
        // The buffer is empty after the password call, so it is filled again; otherwise the
        // caption check would pass without any write.
        std::strcpy(out, "x");
        DBGETCAPTIONDLL(h, out);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(DBSETSQLVALIDDLL(h, nullptr), nullptr);
    }
    EXPECT_EQ(DBOK(), 1);
    VDBGLOBALFREE(bytes);
}

// DBSELECTDLL returns the area that was current before the call, so after a refusal the return
// value and DBAREADLL agree. With four areas the valid numbers are 0 to 3, which makes 4 the first
// one refused above the range.
TEST(Environment, SelectionStaysInRange) {
    RecordingUi ui;
    TestEnv t(4);
    EXPECT_EQ(DBSELECTDLL(t.handle, 2), 0);
    EXPECT_EQ(DBAREADLL(t.handle), 2);
    for (int16_t bad : {int16_t{4}, int16_t{-1}, int16_t{300}}) {
        EXPECT_EQ(DBSELECTDLL(t.handle, bad), 2);
        EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_AREA_RANGE);
        EXPECT_EQ(DBAREADLL(t.handle), 2);
    }
    // One box for each of the three refused numbers.
    EXPECT_EQ(ui.boxes.size(), 3u);
    EXPECT_NE(ui.boxes[0].text.find("DBSelect"), std::string::npos);
    // A free area may be selected; table exports then fail with 64.
    EXPECT_EQ(DBSELECTDLL(t.handle, 3), 2);
    // A successful select also clears the range error left by the last refused number.
    EXPECT_EQ(DBGETRESULTDLL(t.handle), 0);
    EXPECT_EQ(t.env()->current_area_handle, 0u);
    // A 0 from this call or from DBSETDLL below could pass for an ordinary value, so the result
    // code is read after each to tell failure apart.
    EXPECT_EQ(DBSAVEWRKDLL(t.handle), 0u);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_NO_TABLE);
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_AT_END, 1), 0);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_NO_TABLE);
    EXPECT_EQ(vdb::error_context().count, 3);  // %W names the area
}

// The search for the next table starts just above the given number, so -1 covers area 0 as well,
// and passing back the last hit continues the walk. Starting at 3 finds nothing because area 3
// itself is excluded.
TEST(Environment, AreaQueriesSeeOnlyAreasHoldingTables) {
    RecordingUi ui;
    TestEnv t(5);
    t.fake_area(3, "ORDERS");
    EXPECT_EQ(DBNEXTAREADLL(t.handle, -1), 3);
    EXPECT_EQ(DBNEXTAREADLL(t.handle, 3), -1);
    // Anything below -1 acts like -1 instead of failing.
    EXPECT_EQ(DBNEXTAREADLL(t.handle, -7), 3);
    EXPECT_EQ(DBFILESOPENEDDLL(t.handle), 1);
    EXPECT_EQ(DBAREAACTIVEDLL(t.handle, 3), 1);
    // Areas 0 and 4 exist but hold no table; 5 and -1 lie outside the five areas. Both kinds
    // answer 0.
    for (int16_t n : {int16_t{0}, int16_t{4}, int16_t{5}, int16_t{-1}}) EXPECT_EQ(DBAREAACTIVEDLL(t.handle, n), 0) << n;
    EXPECT_EQ(DBFREEDLL(t.handle), 0);
    EXPECT_EQ(DBAREADLL(t.handle), 0);  // not selected
    EXPECT_EQ(DBSEARCHALIASDLL(t.handle, "orders"), 3);
    // The whole alias has to match; a leading part of it is not enough.
    EXPECT_EQ(DBSEARCHALIASDLL(t.handle, "ORDER"), -1);
    EXPECT_EQ(DBSEARCHALIASDLL(t.handle, nullptr), -1);

    // With both areas occupied there is no free one to return, and unlike a failed alias search
    // this is reported to the user.
    TestEnv full(2);
    full.fake_area(0, "A");
    full.fake_area(1, "B");
    EXPECT_EQ(DBFREEDLL(full.handle), -1);
    EXPECT_EQ(DBGETRESULTDLL(full.handle), VDB_ERR_NO_FREE_AREA);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_NE(ui.boxes.back().text.find("DBFree\nError # 98\nNo more free areas\n"), std::string::npos);
}

TEST(Environment, AliasAndPasswordOfTheCurrentTable) {
    TestEnv t(3);
    char out[VDB_PASSWORD_BUFFER] = "junk";
    DBGETALIASDLL(t.handle, out);
    EXPECT_STREQ(out, "");
    // Refilled so that the next empty result must come from the password getter.
    std::strcpy(out, "junk");
    DBGETCURPASSWORDDLL(t.handle, out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DBGETRESULTDLL(t.handle), 0);  // neither reports

    vdb::WorkArea *a = t.fake_area(0, "CUSTOMERS");
    std::strcpy(a->table_password, "secret");
    DBGETALIASDLL(t.handle, out);
    EXPECT_STREQ(out, "CUSTOMERS");
    DBGETCURPASSWORDDLL(t.handle, out);
    EXPECT_STREQ(out, "secret");
}

TEST(Environment, WorkBufferSavedAndRestored) {
    RecordingUi ui;
    TestEnv t(2);
    vdb::WorkArea *a = t.fake_area(0, "T", 5);
    std::memcpy(a->work_buffer, "ABCDEF", 6);
    VDBHANDLE saved = DBSAVEWRKDLL(t.handle);
    ASSERT_NE(saved, 0u);
    // The saved block is 6 bytes for an area made with 5, so the work buffer is one byte longer
    // than that argument.
    EXPECT_EQ(VDBGLOBALSIZE(saved), 6u);
    // Overwrites the buffer so that the old text can only come back from the saved block.
    std::memcpy(a->work_buffer, "xxxxxx", 6);
    EXPECT_EQ(DBRESTOREWRKDLL(t.handle, saved), 0);
    EXPECT_EQ(std::memcmp(a->work_buffer, "ABCDEF", 6), 0);
    EXPECT_EQ(VDBGLOBALLOCK(saved), nullptr);  // freed by the restore
    // A zero handle is accepted as nothing to restore.
    EXPECT_EQ(DBRESTOREWRKDLL(t.handle, 0), 0);

    // A block smaller than the work buffer copies only what it holds.
    VDBHANDLE small = VDBGLOBALALLOC(2);
    std::memcpy(VDBGLOBALLOCK(small), "zz", 2);
    VDBGLOBALUNLOCK(small);
    EXPECT_EQ(DBRESTOREWRKDLL(t.handle, small), 0);
    // Two bytes came from the block and the other four are left from the previous restore.
    EXPECT_EQ(std::memcmp(a->work_buffer, "zzCDEF", 6), 0);

    // Area 1 holds no table, so the restore has no work buffer to fill and is refused. The test
    // then frees the block itself, which it must not do after a successful restore.
    DBSELECTDLL(t.handle, 1);
    VDBHANDLE other = VDBGLOBALALLOC(6);
    EXPECT_EQ(DBRESTOREWRKDLL(t.handle, other), VDB_ERR_NO_TABLE);
    EXPECT_NE(ui.boxes.back().text.find("DBRestoreWrk"), std::string::npos);
    VDBGLOBALFREE(other);
}

TEST(Environment, PathListLooksUpNewestNodeIgnoringCase) {
    TestEnv t;
    DBSETPATHDLL(t.handle, "ORDERS.DBF", "/data/old/orders.dbf");
    DBSETPATHDLL(t.handle, "ORDERS.DBF", "/data/orders.dbf");
    char name[VDB_NAME_BUFFER] = "orders.dbf";
    // The name is replaced in place and the return value is the length of the new text, 16 for
    // "/data/orders.dbf". The later of the two entries wins.
    EXPECT_EQ(DBGETPATHDLL(t.handle, name), 16);
    EXPECT_STREQ(name, "/data/orders.dbf");
    char other[VDB_NAME_BUFFER] = "items.dbf";
    // 0 means no entry matched, and the name stays as it was.
    EXPECT_EQ(DBGETPATHDLL(t.handle, other), 0);
    EXPECT_STREQ(other, "items.dbf");

    // A replacement longer than the host's buffer: 63 characters and the NUL,
    // and the result is the length of what the buffer holds.
    std::string longer(100, 'r');
    DBSETPATHDLL(t.handle, "LONG", longer.c_str());
    // Eight bytes beyond the size the engine assumes serve as a guard; the first of them is
    // checked below.
    char buffer[VDB_NAME_BUFFER + 8];
    std::memset(buffer, '#', sizeof buffer);
    std::strcpy(buffer, "long");
    EXPECT_EQ(DBGETPATHDLL(t.handle, buffer), 63);
    EXPECT_EQ(std::string(buffer), std::string(63, 'r'));
    EXPECT_EQ(buffer[VDB_NAME_BUFFER], '#');

    EXPECT_EQ(DBCLEARPATHDLL(t.handle), 0);
    // The earlier lookup replaced this name with the path, so it is set again; otherwise the
    // lookup would miss even with the list intact.
    std::strcpy(name, "orders.dbf");
    EXPECT_EQ(DBGETPATHDLL(t.handle, name), 0);
}

TEST(Environment, TextsAreCutToTheirFields) {
    TestEnv t;
    std::string longer(200, 'c');
    struct Case {
        void (*set)(VDBHANDLE, const char *);
        void (*get)(VDBHANDLE, char *);
        // Characters that survive the cut, not counting the NUL.
        size_t keep;
    } cases[] = {
        {[](VDBHANDLE h, const char *s) { DBSETCAPTIONDLL(h, s); }, [](VDBHANDLE h, char *o) { DBGETCAPTIONDLL(h, o); }, 63},
        {DBSETPASSWORDDLL, DBGETPASSWORDDLL, 64},
    };
    for (const Case &c : cases) {
        char out[300];
        std::memset(out, '#', sizeof out);
        c.set(t.handle, longer.c_str());
        c.get(t.handle, out);
        EXPECT_EQ(std::strlen(out), c.keep);
        // The NUL sits at index keep, so keep + 1 is the first byte that must be untouched: 64 for
        // the caption, 65 for the password.
        EXPECT_EQ(out[c.keep + 1], '#');  // nothing written past the field
        // Setting a null pointer empties the text.
        c.set(t.handle, nullptr);
        c.get(t.handle, out);
        EXPECT_STREQ(out, "");
    }
}

// Each setter returns the value it replaces, which lets a host put the old one back later.
TEST(Environment, ResultCatchAndParserEnvironmentSwap) {
    TestEnv t;
    EXPECT_EQ(DBSETRESULTDLL(t.handle, 42), 0);
    EXPECT_EQ(DBSETRESULTDLL(t.handle, 7), 42);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), 7);
    EXPECT_EQ(DBSETCATCHDLL(t.handle, 77), 0u);
    EXPECT_EQ(DBGETCATCHDLL(t.handle), 77u);
    EXPECT_EQ(DBSETCATCHDLL(t.handle, 0), 77u);
    VDBHANDLE own = DBGETPARSERENVDLL(t.handle);
    EXPECT_EQ(DBSETPARSERENVDLL(t.handle, 555), own);
    EXPECT_EQ(DBGETPARSERENVDLL(t.handle), 555u);
    // 555 is only a number, not a parser environment, so the real handle goes back before t is
    // destroyed.
    DBSETPARSERENVDLL(t.handle, own);
}

TEST(Settings, EveryNumberReadsAndWrites) {
    TestEnv t;
    struct Case {
        int16_t setting;
        int16_t initial;
        int16_t value;
        bool kept;      // DBGETDLL reads the value back
    } cases[] = {
        {VDB_SET_EXCLUSIVE, 1, 0, true},         {VDB_SET_SHOW_ERRORS, 1, 0, true},
        {VDB_SET_DECIMAL_COMMA, 0, 1, true},     {VDB_SET_SKIP_DELETED, 0, 1, true},
        {VDB_SET_TRIM_SEARCH_KEYS, 1, 0, true},  {VDB_SET_COMMIT_DEFAULT, 0, 1, true},
        {VDB_SET_PROGRESS_STEP, 100, 25, true},  {VDB_SET_OWNER_WINDOW, 0, 0x1234, true},
        {VDB_SET_COMPRESS_MEMOS, 0, 1, true},    {VDB_SET_MEMORY_FILE_GROWTH, 64, 16, true},
        {VDB_SET_LOCK_WAIT, 10000, 5, true},
        // Ignored numbers: read 0, change nothing.
        {0, 0, 5, false},   {7, 0, 5, false},   {8, 0, 5, false},    {9, 0, 5, false},
        {11, 0, 5, false},  {12, 0, 5, false},  {30, 0, 5, false},   {-1, 0, 5, false},
    };
    // Each row reads, writes, reads back and restores, and each write must return the value it
    // replaced. For the progress step that gives 100, 100, 25, 25. Restoring keeps one row from
    // affecting the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(DBGETDLL(t.handle, c.setting), c.initial);
        EXPECT_EQ(DBSETDLL(t.handle, c.setting, c.value), c.initial);
        EXPECT_EQ(DBGETDLL(t.handle, c.setting), c.kept ? c.value : 0);
        EXPECT_EQ(DBSETDLL(t.handle, c.setting, c.initial), c.kept ? c.value : 0);
    }
    // The memo compression setting is 8 bits wide.
    DBSETDLL(t.handle, VDB_SET_COMPRESS_MEMOS, 0x101);
    // Only the low byte of 0x101 is kept, which is 1.
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_COMPRESS_MEMOS), 1);
}

TEST(Settings, TableSettingsNeedATable) {
    RecordingUi ui;
    TestEnv t(3);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_COMMIT_AFTER_WRITE), 0);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_NO_TABLE);
    // The newline after the name keeps a longer function name that starts the same way from
    // matching.
    EXPECT_NE(ui.boxes.back().text.find("DBGet\n"), std::string::npos);
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_COMMIT_AFTER_WRITE, 1), 0);
    EXPECT_NE(ui.boxes.back().text.find("DBSet\n"), std::string::npos);

    vdb::WorkArea *a = t.fake_area(0);
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_COMMIT_AFTER_WRITE, 1), 0);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), 0);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_COMMIT_AFTER_WRITE), 1);
    EXPECT_EQ(a->commit_after_write, 1);
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_AT_BEGINNING, 1), 0);
    // Cut to the low byte, 0x201 becomes 1.
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_AT_END, 0x201), 0);
    EXPECT_EQ(a->at_beginning, 1);
    EXPECT_EQ(a->at_end, 1);  // 8 bits
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_AT_BEGINNING, 0), 1);
    EXPECT_EQ(DBGETDLL(t.handle, VDB_SET_AT_BEGINNING), 0);  // set only
}

// Turning sharing on must drop exclusive mode and the page cache together. Turning it off does not
// bring exclusive mode back by itself.
TEST(Settings, SharedClearsExclusiveAndFreesThePageCache) {
    TestEnv t(3, 0, 0);
    vdb::Environment *env = t.env();
    ASSERT_EQ(env->exclusive, 1);
    // A plain block planted as the cache, so that its release can be observed.
    VDBHANDLE cache = vdb::mem::alloc(64);
    vdb::index::env_state(*env).page_cache_handle = cache;
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_SHARED, 0), 0);  // same value: the cache stays
    EXPECT_TRUE(vdb::mem::valid(cache));
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_SHARED, 1), 0);
    EXPECT_EQ(env->exclusive, 0);
    EXPECT_EQ(env->shared_setting, 1);
    EXPECT_FALSE(vdb::mem::valid(cache));
    // The stored handle is zeroed along with the release, so nothing can reach the freed block
    // through it.
    EXPECT_EQ(vdb::index::env_state(*env).page_cache_handle, 0u);
    DBSETDLL(t.handle, VDB_SET_EXCLUSIVE, 1);
    // Returns 1 because switching exclusive on left the shared setting as it was.
    EXPECT_EQ(DBSETDLL(t.handle, VDB_SET_SHARED, 0), 1);
    EXPECT_EQ(env->exclusive, 1);  // only a nonzero value clears it
    EXPECT_EQ(env->shared, 0);
    EXPECT_EQ(env->shared_setting, 0);
}

TEST(Environment, EndClosesTheTablesOfEveryArea) {
    vdb::test::ScratchDir dir("vdb_env");
    ASSERT_TRUE(dir.ok());
    std::string table = dir / "orders.dbf";
    VDBHANDLE h = 0;
    ASSERT_EQ(DBINITDLL(5, 0, 0, 1, 8, 0, 0, &h), 0);
    ASSERT_EQ(DBCREATEDLL(h, table.c_str(), "ID N 4 0 NAME C 10"), 0);
    DBSELECTDLL(h, 3);
    ASSERT_EQ(DBUSEDLL(h, table.c_str()), 0);
    EXPECT_EQ(DBNEXTAREADLL(h, -1), 3);
    // Just one table is counted, so DBCREATEDLL did not leave the new file open in area 0; that is
    // also why area 0 is the free one below.
    EXPECT_EQ(DBFILESOPENEDDLL(h), 1);
    // The alias came from the file name without its extension.
    EXPECT_EQ(DBSEARCHALIASDLL(h, "Orders"), 3);
    EXPECT_EQ(DBFREEDLL(h), 0);

    // The table is open exclusively until the environment ends.
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "%s", table.c_str());
    int other = vdb::file::dbshareopen(nullptr, name, vdb::kOpenReadWrite | vdb::kShareExclusive, 0, 0, sizeof name);
    EXPECT_EQ(other, vdb::file::kOpenDenied);
    EXPECT_EQ(DBTHEENDDLL(&h), 0);
    // The same open that was denied above now succeeds, which shows that ending the environment
    // closed the table in area 3.
    other = vdb::file::dbshareopen(nullptr, name, vdb::kOpenReadWrite | vdb::kShareExclusive, 0, 0, sizeof name);
    EXPECT_GE(other, 0);
    vdb::file::close(other, nullptr);
}
