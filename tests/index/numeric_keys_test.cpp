// Keys of numbers: a numeric field keys by the sorted-form transform of its
// text exactly as the file holds it (whatever its layout, and also when the
// buffer holds the regional form), and an existing index's header gives the
// width and decimals of a computed numeric key.
#include <set>
#include <string>
#include <vector>

#include "index/ntx_checker.h"
#include "convert/regional.h"
#include "fixture.h"
#include "index/ntx_format.h"

namespace vdbtest {
namespace {

// Writes the text of field AMT (the only field, N(5,2)) of record n as the
// file holds it, behind the engine's back (another program's write).
void put_field_text(const std::string &table, uint32_t n, const std::string &text) {
    std::vector<uint8_t> dbf = read_bytes(table);
    const uint16_t header = vdb::get16(dbf.data() + 8), length = vdb::get16(dbf.data() + 10);
    std::memcpy(dbf.data() + header + (n - 1) * length + 1, text.data(), text.size());
    write_file(table, dbf);
}

std::string key_of_current(VDBHANDLE env) {
    char out[VDB_MAX_KEY_SIZE + 1] = {};
    const char *record = DBADLL(env, 0) - 1;
    int16_t n = DBBUILDKEYDLL(env, record, 0, out);
    return std::string(out, n > 0 ? static_cast<size_t>(n) : 0);
}

class NumericKeys : public IndexTest {
protected:
    void TearDown() override {
        use_point_locale();
        IndexTest::TearDown();
    }
};

TEST_F(NumericKeys, AFieldKeysByTheTransformOfItsTextAsStored) {
    struct Case {
        const char *text, *key;
    } cases[] = {
        {"  1.5", "001.5"},   // the usual layout
        {"    7", "00007"},   // no decimals written: nothing is inserted
        {" -3.5", ",,).'"},   // the digit 3 stays
        {"  -1 ", ",,,+,"},   // the sign stays
        {"3.5  ", "3.500"},   // left-aligned: the separator does not move
        {"     ", "00000"},   // blank
        {"-0.25", ",,.*'"},
    };
    for (int comma = 0; comma < 2; ++comma) {
        SCOPED_TRACE(comma ? "buffer in the regional form" : "buffer in the file form");
        if (comma) use_comma_locale(); else use_point_locale();
        init(0);
        DBSETDLL(env, VDB_SET_DECIMAL_COMMA, comma);
        std::vector<Row> rows(std::size(cases), Row{"0"});
        make_table("n" + std::to_string(comma), "AMT N 5 2", {}, rows);
        DBCLOSEDLL(env);
        const std::string table = path("n" + std::to_string(comma) + ".dbf");
        for (size_t i = 0; i < std::size(cases); ++i) put_field_text(table, i + 1, cases[i].text);
        ASSERT_EQ(DBUSEDLL(env, table.c_str()), 0);
        // The index built over these texts holds the keys the record
        // buffer gives, and every record is found again by its key when
        // it is changed.
        ASSERT_EQ(DBINDEXDLL(env, path("b" + std::to_string(comma)).c_str(), "AMT"), 0);
        for (size_t i = 0; i < std::size(cases); ++i) {
            ASSERT_EQ(DBGOTODLL(env, static_cast<int32_t>(i + 1)), 0);
            EXPECT_EQ(key_of_current(env), cases[i].key) << '"' << cases[i].text << '"';
        }
        {
            DBUSEINDEXDLL(env, nullptr);
            Checker c(path("b" + std::to_string(comma) + ".ntx"));
            ASSERT_TRUE(c.run()) << c.problem;
            std::set<std::string> built, wanted;
            for (const Pair &p : c.keys) built.insert(p.first);
            for (const Case &k : cases) wanted.insert(k.key);
            EXPECT_EQ(built, wanted);
            ASSERT_EQ(DBUSEINDEXDLL(env, path("b" + std::to_string(comma)).c_str()), 0);
        }
        for (size_t i = 0; i < std::size(cases); ++i) {
            ASSERT_EQ(DBGOTODLL(env, static_cast<int32_t>(i + 1)), 0) << i;
            ASSERT_EQ(DBREPLACEDLL(env, 0, comma ? " 9,25" : " 9.25"), 0) << i;
        }
        DBCLOSEDLL(env);
        Checker c(path("b" + std::to_string(comma) + ".ntx"));
        ASSERT_TRUE(c.run()) << c.problem;
        for (const Pair &p : c.keys) EXPECT_EQ(p.first, "09.25");
    }
}

// Another engine sizes computed numeric keys its own way; an existing file's
// header governs how our keys are formatted for it.
TEST_F(NumericKeys, AnExistingIndexHeaderGivesTheWidthOfComputedNumbers) {
    struct Case {
        const char *expression;
        uint16_t size, decimals;
        const char *key;  // for BIRTH 19870605, AMOUNT -1234.5
    } cases[] = {
        {"YEAR(BIRTH)", 5, 0, "01987"},
        {"INT(AMOUNT)", 8, 0, ",,,,+*)("},
        {"MIN(AMOUNT,0)", 10, 2, ",,,+*)(.',"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        ++n;
        make_table("p" + std::to_string(n), "BIRTH D AMOUNT N 10 2", {}, {{"19870605", "-1234.50"}});
        const std::string ntx = path("x" + std::to_string(n)) + ".ntx";
        ASSERT_EQ(DBINDEXDLL(env, ntx.c_str(), c.expression), 0);
        DBUSEINDEXDLL(env, nullptr);
        // The other engine's header: its key size and decimals.
        std::vector<uint8_t> file = read_bytes(ntx);
        vdb::index::NtxHeader h;
        vdb::index::decode_header(file.data(), h);
        ASSERT_FALSE(h.key_size == c.size && h.key_decimals == c.decimals);
        vdb::index::NtxHeader other;
        vdb::index::init_header(other, c.size, c.decimals, h.key_expression);
        other.root_page = h.root_page;
        other.update_count = h.update_count;
        // The root page is rebuilt for the other geometry: one key.
        vdb::index::encode_header(other, file.data());
        uint8_t *root = file.data() + h.root_page;
        vdb::index::init_page(root, other.max_keys, other.item_size);
        vdb::index::PageView v{root, other.max_keys, other.item_size};
        v.set_count(1);
        vdb::put32(v.item(0), 0);
        vdb::put32(v.item(0) + 4, 1);
        std::memcpy(v.item(0) + 8, c.key, c.size);
        vdb::put32(v.item(1), 0);
        write_file(ntx, file);

        ASSERT_EQ(DBUSEINDEXDLL(env, ntx.c_str()), 0);
        EXPECT_EQ(DBKEYSIZEDLL(env, 0), c.size);
        ASSERT_EQ(DBGOTODLL(env, 1), 0);
        EXPECT_EQ(key_of_current(env), c.key);
        // Record 1 is located and its key updated; a new record keyed.
        ASSERT_EQ(DBREPLACEDLL(env, 0, "19880605"), 0);
        ASSERT_EQ(DBREPLACEDLL(env, 1, "-1000.00"), 0);
        ASSERT_EQ(DBAPPENDDLL(env), 0);
        ASSERT_EQ(DBREPLACEDLL(env, 0, "20010101"), 0);
        ASSERT_EQ(DBREPLACEDLL(env, 1, "-1234.50"), 0);
        EXPECT_EQ(key_of_current(env).size(), c.size);
        DBUSEINDEXDLL(env, nullptr);
        Checker check(ntx);
        ASSERT_TRUE(check.run()) << check.problem;
        EXPECT_EQ(check.keys.size(), 2u);
        DBCLOSEDLL(env);
    }
    make_table("own", "BIRTH D AMOUNT N 10 2", {}, {{"19870605", "-1234.50"}});
    // Our own new files keep our widths.
    ASSERT_EQ(DBINDEXDLL(env, path("own").c_str(), "INT(AMOUNT)"), 0);
    EXPECT_EQ(DBKEYSIZEDLL(env, 0), 10);
}

}  // namespace
}  // namespace vdbtest
