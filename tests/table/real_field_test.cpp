// R fields hold IEEE doubles: a text set into one through the field exports
// is stored as its exact double (bit for bit the nearest double), a text
// that is no number is refused, and the structure change converts between
// text and R without losing the value.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "table_fixture.h"

using namespace vdbtest;

namespace {

uint64_t bits_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

class RealField : public TableTest {
protected:
    // The 8 bytes of field f of the current record as a double's bits.
    uint64_t stored(int16_t f) {
        const char *p = DBADLL(env_, f);
        uint64_t b = 0;
        for (int i = 7; i >= 0; --i) b = (b << 8) | static_cast<uint8_t>(p[i]);
        return b;
    }
};

TEST_F(RealField, TextsBecomeTheirExactDoubleThroughEverySetter) {
    create_and_use("r.dbf", "NAME C 4 A R");
    append({"x"});
    struct Case {
        const char *text;
        double want;
    } numbers[] = {
        {"3.5", 3.5},
        {"0.3333333333333333", 0.3333333333333333},
        {"0.33333333333333331", 0.33333333333333331},
        {"  42  ", 42.0},
        {"-17", -17.0},
        {"+2.25", 2.25},
        {"0.1", 0.1},
        {"1e300", 1e300},
        {"-1.7976931348623157e308", -1.7976931348623157e308},
        {"-0", -0.0},
        {"4.9e-324", 4.9e-324},
        {"2.2250738585072009e-308", 2.2250738585072009e-308},
        {"123456789012345678", 123456789012345678.0},
        {".5", 0.5},
    };
    using Setter = int16_t (*)(VDBHANDLE, const char *);
    const Setter setters[] = {
        [](VDBHANDLE e, const char *t) { return DBREPLACEDLL(e, 1, t); },
        [](VDBHANDLE e, const char *t) { return DBSETFIELDDLL(e, 1, t); },
        [](VDBHANDLE e, const char *t) {
            return DBSETMEMFIELDDLL(e, 1, t, static_cast<uint32_t>(std::strlen(t)));
        },
    };
    for (Setter set : setters) {
        for (const Case &c : numbers) {
            ASSERT_EQ(set(env_, c.text), 0) << c.text;
            EXPECT_EQ(stored(1), bits_of(c.want)) << c.text;
        }
        // Refused texts leave the field and the pending state alone.
        ASSERT_EQ(set(env_, "3.5"), 0);
        ASSERT_EQ(DBGOTODLL(env_, 1), 0);
        for (const char *bad : {"abc", "1,5", "1.2.3", "12abc", "inf", "nan", "0x10", "1e400", "--1", "e5", "-"}) {
            EXPECT_EQ(set(env_, bad), VDB_ERR_NOT_A_NUMBER) << bad;
            EXPECT_EQ(stored(1), bits_of(3.5)) << bad;
            EXPECT_EQ(DBUPDATEDDLL(env_), 0) << bad;
        }
        // A blank text blanks the field, as an appended record has it.
        ASSERT_EQ(set(env_, "   "), 0);
        EXPECT_EQ(std::string(DBADLL(env_, 1), 8), std::string(8, ' '));
    }
    // The message names the text, the field and the table.
    DBREPLACEDLL(env_, 1, "1,5");
    char text[300];
    DBGETERRORTEXTDLL(env_, text, sizeof text);
    EXPECT_EQ(std::string(text), "The text [1,5] is not a number\nfor the field [A] of the file\n[" + path("r.dbf") + "]");
    // With the decimal comma a comma is the decimal separator.
    DBSETDLL(env_, VDB_SET_DECIMAL_COMMA, 1);
    ASSERT_EQ(DBREPLACEDLL(env_, 1, "1,5"), 0);
    EXPECT_EQ(stored(1), bits_of(1.5));
    DBSETDLL(env_, VDB_SET_DECIMAL_COMMA, 0);
    // The file holds the double.
    ASSERT_EQ(DBREPLACEDLL(env_, 1, "0.1"), 0);
    ASSERT_EQ(DBCLOSEDLL(env_), 0);
    std::vector<uint8_t> f = read_bytes(path("r.dbf"));
    uint64_t b = 0;
    const size_t at = le16(f, 8) + 1u + 4u;
    for (int i = 7; i >= 0; --i) b = (b << 8) | f[at + static_cast<size_t>(i)];
    EXPECT_EQ(b, bits_of(0.1));
}

// C -> R -> C through the structure change keeps every value: the text
// becomes the exact double, and the double the shortest text that reads
// back as it.
TEST_F(RealField, TheStructureChangeConvertsTextAndRExactly) {
    create_and_use("m.dbf", "V C 25");
    const char *texts[] = {"3.5", "0.3333333333333333", "1e+300", "-0", "5e-324", "0.1"};
    for (const char *t : texts) append({t});
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "V R"), 0);
    for (int32_t r = 1; r <= 6; ++r) {
        ASSERT_EQ(DBGOTODLL(env_, r), 0);
        EXPECT_EQ(stored(0), bits_of(std::strtod(texts[r - 1], nullptr))) << texts[r - 1];
    }
    ASSERT_EQ(DBMODIFYSTRUCTDLL(env_, "V C 25"), 0);
    for (int32_t r = 1; r <= 6; ++r) {
        ASSERT_EQ(DBGOTODLL(env_, r), 0);
        std::string v = field(0);
        v.erase(v.find_last_not_of(' ') + 1);
        EXPECT_EQ(v, texts[r - 1]);
    }
}

}  // namespace
