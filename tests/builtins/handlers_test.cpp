// The built-in handlers run on a machine's value stack: arguments pushed as
// the compiled call pushes them, the row's handler called, the result popped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "builtins/handlers.h"
#include "builtins/rows.h"
#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/machine.h"
#include "platform/charset.h"
#include "platform/memory.h"

namespace {

using vdb::expr::Item;
using vdb::expr::Machine;
using vdb::expr::ValueCell;

// One argument as a compiled call would push it.
struct Arg {
    char type;          // C D L R, or 'F' for the fixture's field reference
    std::string text;   // C, D, L; for F the field number as a digit
    double number = 0;  // R
    int decimals = 0;
};
Arg S(std::string t) { return {'C', std::move(t)}; }
Arg D(std::string t) { return {'D', std::move(t)}; }
Arg L(bool b) { return {'L', b ? "T" : "F"}; }
Arg N(double v, int dec = 0) { return {'R', "", v, dec}; }
Arg F(int field) { return {'F', std::to_string(field)}; }

// What a handler left on the stack.
struct Out {
    int16_t error = 0;
    char type = 0;
    std::string bytes;       // the data of C, D, L items
    uint32_t length = 0;
    double number = 0;
    int decimals = 0;
};

class Handlers : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELDADB_PROFILE", "/nonexistent/veldadb-test-win.ini", 1);
        vdb::convert::load_profile_values();
        m = std::make_unique<Machine>();
        m->variable_capacity = 16;
    }
    void TearDown() override {
        m->free_vars();
        if (env_handle) vdb::mem::free(env_handle);
        if (area_handle) vdb::mem::free(area_handle);
    }

    // An environment whose area 0 holds a record of fields NAME C(3),
    // CITY C(4) and AMOUNT N(5,1) after the deletion flag.
    void open_fixture_area() {
        vdb::Environment *env = nullptr;
        env_handle = vdb::mem::make_object<vdb::Environment>(vdb::mem::Kind::Environment, &env);
        vdb::WorkArea *wa = nullptr;
        area_handle = vdb::mem::make_object<vdb::WorkArea>(vdb::mem::Kind::WorkArea, &wa);
        ASSERT_TRUE(env_handle && area_handle);
        vdb::FieldDesc name{};
        std::strcpy(name.field_name, "NAME");
        name.field_type = 'C';
        name.field_length = 3;
        name.field_offset = 1;
        name.width = 3;
        vdb::FieldDesc city = name;
        std::strcpy(city.field_name, "CITY");
        city.field_length = 4;
        city.field_offset = 4;
        city.width = 4;
        vdb::FieldDesc amount = name;
        std::strcpy(amount.field_name, "AMOUNT");
        amount.field_type = 'N';
        amount.field_length = 5;
        amount.field_decimals = 1;
        amount.field_offset = 8;
        amount.width = 5;
        wa->fields = {name, city, amount};
        wa->field_count = 3;
        std::memcpy(record, " abcdefg 12.5", 13);
        wa->record_buffer = record;
        wa->record_length = 13;
        env->area_handles = {area_handle};
        env->area_count = 1;
        env->current_area = 0;
        env->current_area_handle = area_handle;
        m->environment_handle = env_handle;
    }

    void push(const Arg &a) {
        if (a.type == 'R') {
            m->push_number(a.number, a.decimals);
            return;
        }
        if (a.type == 'F') {
            m->push_field(0, a.text[0] - '0');
            return;
        }
        keep.push_back(a.text);
        Item it{};
        it.source = vdb::expr::kSourceCode;
        it.type = a.type;
        it.data = keep.back().data();
        it.length = static_cast<uint32_t>(keep.back().size());
        it.decimals = static_cast<int8_t>(a.decimals);
        m->push(it);
    }

    // Pushes the arguments (and, for a variable-count row, their number
    // counting `pushed` arguments already on the stack), runs the row and
    // leaves its result on the stack; returns the error.
    int16_t run(int row, const std::vector<Arg> &args, int pushed = 0) {
        for (const Arg &a : args) push(a);
        if (vdb::builtins::kBuiltinRows[row].args == vdb::builtins::kAnyCount)
            m->push_number(static_cast<double>(args.size() + pushed), 0);
        try {
            // The nargs passed is ignored: the row's own count decides.
            vdb::builtins::handler_for_row(row)(*m, 99);
        } catch (const vdb::EngineError &e) {
            return e.code;
        }
        return 0;
    }

    Out call(int row, const std::vector<Arg> &args, int pushed = 0) {
        Out out;
        out.error = run(row, args, pushed);
        if (out.error) {
            EXPECT_EQ(m->stack_count, 0) << "row " << row << " left items after an error";
            m->drop(m->stack_count);
            return out;
        }
        EXPECT_EQ(m->stack_count, 1) << "row " << row;
        Item r = m->pop();
        out.type = r.type;
        out.length = r.length;
        out.decimals = r.decimals;
        if (r.type == 'R') {
            std::memcpy(&out.number, r.data, sizeof out.number);
        } else if (r.type != 'V' && r.length > 0) {
            out.bytes.assign(r.data, r.length);
        }
        m->release(r);
        m->scratch_fill = 0;
        return out;
    }

    std::unique_ptr<Machine> m;
    std::deque<std::string> keep;
    uint8_t record[13] = {};
    VDBHANDLE env_handle = 0;
    VDBHANDLE area_handle = 0;
};

// UPPER and LOWER take blocks of ASCII bytes in one step and the rest
// through the case tables: every byte value, at every place of a block and
// in the bytes after the last whole block, must come out as the table maps
// it, also for a text too long for the scratch area.
TEST_F(Handlers, CaseChangesMatchTheCaseTables) {
    std::vector<std::string> texts;
    for (size_t len = 1; len <= 40; ++len)
        for (int start = 0; start < 256; start += 37) {
            std::string t(len, ' ');
            for (size_t i = 0; i < len; ++i) t[i] = static_cast<char>((start + 13 * i) & 0xFF);
            texts.push_back(t);
        }
    const std::string ascii = "Hello, World! azAZ@[`{ 0123456789 mixed Case";
    for (size_t at = 0; at < ascii.size(); ++at)
        for (unsigned char high : {0x80, 0x9A, 0xC9, 0xE9, 0xFF}) {
            std::string t = ascii;
            t[at] = static_cast<char>(high);
            texts.push_back(t);
        }
    std::string all(300, ' ');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i & 0xFF);
    texts.push_back(all);
    for (const std::string &t : texts) {
        std::string up(t.size(), ' '), low(t.size(), ' ');
        vdb::ansi_upper_copy(t.data(), up.data(), t.size());
        vdb::ansi_lower_copy(t.data(), low.data(), t.size());
        EXPECT_EQ(call(41, {S(t)}).bytes, up) << "UPPER of " << t.size() << " bytes";
        EXPECT_EQ(call(40, {S(t)}).bytes, low) << "LOWER of " << t.size() << " bytes";
    }
}

// A row and its arguments, with the expected text result or error.
struct TextCase {
    int row;
    std::vector<Arg> args;
    char type;
    std::string bytes;
    int16_t error = 0;
};


TEST_F(Handlers, TextResults) {
    const std::string blank8(8, ' ');
    const std::vector<TextCase> cases = {
        {1, {D("19940105")}, 'C', "19940105"},                 // DTOS relabels
        {1, {S("19940105")}, 0, "", 507},
        {3, {D("19940105"), N(1)}, 'C', "19940105"},           // DTOC(dt, x) is DTOS
        {2, {D(blank8)}, 'C', ""},                             // DTOC of the empty date
        {2, {D("")}, 'C', ""},
        {19, {S("")}, 'D', blank8},                            // CTOD('')
        {20, {S("abcd")}, 'D', blank8},                        // STOD of a short text
        {20, {S("19940105")}, 'D', "19940105"},
        {20, {N(1)}, 0, "", 507},
        {14, {N(255)}, 'C', "ff"},                             // HEXA
        {14, {N(-1)}, 'C', "ffffffff"},
        {14, {N(16.9)}, 'C', "10"},
        {15, {S("abc"), N(4)}, 'C', ""},                       // SUBSTR
        {15, {S("abc"), N(2)}, 'C', "bc"},
        {15, {S("abc"), N(5)}, 0, "", 520},
        {15, {S("abc"), N(0)}, 0, "", 522},
        {16, {S("abc"), N(0), N(1)}, 0, "", 522},
        {16, {S("abc"), N(2), N(2)}, 'C', "bc"},
        {16, {S("abc"), N(3), N(2)}, 0, "", 520},
        {16, {S("abc"), N(2), N(-1)}, 0, "", 522},
        {16, {S("abc"), N(2.9), N(1.9)}, 'C', "b"},            // positions truncate
        {15, {N(3), N(1)}, 0, "", 507},
        {17, {S("AB")}, 'C', "\xBF\xBE"},                      // DESCEND
        {17, {S("")}, 'C', ""},
        {17, {L(true)}, 'L', "F"},
        {17, {D("19940105")}, 0, "", 507},
        {18, {N(65)}, 'C', "A"},                               // CHR: low 8 bits
        {18, {N(321)}, 'C', "A"},
        {21, {S("ab\t  ")}, 'C', "ab\t"},                      // TRIM: spaces only
        {25, {S("ab  ")}, 'C', "ab"},                          // RTRIM
        {21, {S("   ")}, 'C', ""},
        {24, {S("  a ")}, 'C', "a "},                          // LTRIM
        {23, {N(3)}, 'C', "   "},                              // SPACE
        {23, {N(-2)}, 'C', ""},
        {29, {N(1)}, 'C', "January"},                          // CMONTH
        {29, {N(12)}, 'C', "December"},
        {29, {N(13)}, 'C', "Invalid"},
        {29, {N(0)}, 'C', "Invalid"},
        {38, {S("abc"), N(2)}, 'C', "ab"},                     // LEFT
        {38, {S("abc"), N(5)}, 'C', "abc"},
        {38, {S("abc"), N(-1)}, 'C', ""},
        {39, {S("abc"), N(2)}, 'C', "bc"},                     // RIGHT
        {39, {S("abc"), N(3)}, 'C', "abc"},
        {40, {S("AbC\xC9")}, 'C', "abc\xE9"},                  // LOWER, Windows-1252
        {41, {S("aBc\xE9")}, 'C', "ABC\xC9"},                  // UPPER
        {41, {S("")}, 'C', ""},
        {41, {D("19940105")}, 0, "", 507},
        {47, {S("ab"), N(3)}, 'C', "aaa"},                     // REPLICATE
        {47, {S(""), N(3)}, 'C', ""},
        {47, {S("x"), N(0)}, 'C', ""},
        {55, {S("JOHN o'BRIEN-SMITH")}, 'C', "John O'Brien-Smith"},  // FIRSTUP
        {55, {S("")}, 'C', ""},
        {59, {S("\x41\xE7\xE3\x6F")}, 'C', "Acao"},            // STRIPFOREIGN
        {59, {S("\xC6")}, 'C', "\xC6"},
        {45, {D("19940105"), D("19931231")}, 'D', "19931231"}, // MIN of dates
        {46, {D("19940105"), D("19931231")}, 'D', "19940105"}, // MAX of dates
        {45, {S("a"), S("b")}, 0, "", 507},
        {45, {N(1), D("19931231")}, 0, "", 507},
        {50, {L(true), S("a"), S("b")}, 'C', "a"},             // IIF
        {50, {L(false), S("a"), N(2)}, 'R', ""},
        {50, {N(1), S("a"), S("b")}, 0, "", 507},
        {56, {S("02/29/1996")}, 'L', "T"},                     // ISDATE
        {56, {S("02/30/1996")}, 'L', "F"},
        {56, {S("")}, 'L', "T"},
        {57, {S("abc")}, 'L', "F"},                            // ISNUMERIC
        {57, {S("12")}, 'L', "T"},
    };
    for (const TextCase &c : cases) {
        Out o = call(c.row, c.args);
        std::string where = std::string(vdb::builtins::kBuiltinRows[c.row].name) + " row " + std::to_string(c.row);
        EXPECT_EQ(o.error, c.error) << where;
        if (c.error) continue;
        EXPECT_EQ(o.type, c.type) << where;
        if (c.type != 'R') {
            EXPECT_EQ(o.bytes, c.bytes) << where;
        }
    }
}

TEST_F(Handlers, NumberResults) {
    struct Case {
        int row;
        std::vector<Arg> args;
        double value;
        int decimals;
        int16_t error = 0;
    };
    const std::vector<Case> cases = {
        {0, {S("abc")}, 3, 0},                                 // LEN
        {0, {S("")}, 0, 0},
        {0, {N(5)}, 0, 0, 507},
        {10, {S("")}, 0, 0},                                   // CTON
        {10, {S("3.25")}, 3.25, 2},
        {10, {N(1)}, 0, 0, 507},
        {22, {S("")}, 0, 0},                                   // VAL
        {22, {S("12.5")}, 12.5, 1},
        {26, {D("19940105")}, 1, 0},                           // MONTH
        {27, {D("19940105")}, 1994, 0},                        // YEAR
        {28, {D("19940105")}, 5, 0},                           // DAY
        {28, {S("19940105")}, 0, 0, 507},
        {31, {N(-2.5, 1)}, 2.5, 1},                            // ABS
        {32, {N(-2.7, 1)}, -2, 0},                             // INT
        {33, {S("")}, 0, 0},                                   // ASC
        {33, {S("\xE9x")}, 233, 0},
        {34, {N(-7), N(3)}, -1, 0},                            // MOD
        {34, {N(7), N(0)}, 0, 0},
        {34, {N(7.5, 1), N(2, 3)}, 1.5, 1},
        {42, {S(""), S("abc")}, 1, 0},                         // AT
        {42, {S("abcd"), S("abc")}, 0, 0},
        {42, {S("c"), S("abc")}, 3, 0},
        {43, {N(0, 2)}, 0, 2},                                 // LOG
        {43, {N(std::exp(1.0), 3)}, 1, 3},
        {44, {N(-4, 1)}, 0, 1},                                // SQRT
        {44, {N(16, 2)}, 4, 2},
        {45, {N(3, 1), N(2, 0)}, 2, 1},                        // MIN
        {46, {N(1), N(2.5, 2)}, 2.5, 2},                       // MAX
        {46, {N(2), N(2, 1)}, 2, 1},
        {17, {N(2.5, 1)}, -2.5, 1},                            // DESCEND of a number
    };
    for (const Case &c : cases) {
        Out o = call(c.row, c.args);
        std::string where = std::string(vdb::builtins::kBuiltinRows[c.row].name) + " row " + std::to_string(c.row);
        EXPECT_EQ(o.error, c.error) << where;
        if (c.error) continue;
        EXPECT_EQ(o.type, 'R') << where;
        EXPECT_NEAR(o.number, c.value, 1e-9) << where;
        EXPECT_EQ(o.decimals, c.decimals) << where;
    }
}

TEST_F(Handlers, NumberTextWidths) {
    struct Case {
        int row;
        std::vector<Arg> args;
        uint32_t width;
    };
    const std::vector<Case> cases = {
        {4, {N(5)}, 10},           // NTOS: 10 without decimals
        {4, {N(5, 2)}, 13},        // decimals + 11
        {5, {N(5, 2), N(4)}, 4},
        {6, {N(5), N(8), N(2)}, 8},
        {7, {N(5)}, 10},           // NTOC
        {9, {N(5), N(7), N(1)}, 7},
        {11, {N(5, 1)}, 12},       // STR
        {12, {N(5), N(0)}, 0},     // no width: the empty string
        {12, {N(5), N(-3)}, 0},
        // widths are exact whatever the decimals or the value
        {6, {N(1), N(10), N(300)}, 10},
        {6, {N(1e300), N(5), N(100)}, 5},
        {13, {N(-1e300, 2), N(3), N(-5)}, 3},
        {9, {N(NAN), N(6), N(2)}, 6},
        {11, {N(1, 120)}, 131},
    };
    for (const Case &c : cases) {
        Out o = call(c.row, c.args);
        EXPECT_EQ(o.error, 0) << c.row;
        EXPECT_EQ(o.type, 'C') << c.row;
        EXPECT_EQ(o.length, c.width) << c.row;
    }
    EXPECT_EQ(call(11, {N(5)}).bytes, "         5");
    EXPECT_EQ(call(13, {N(3.14159), N(8), N(2)}).bytes, "    3.14");
    EXPECT_EQ(call(12, {N(-2.5, 1), N(6)}).bytes, "  -2.5");
    // The sorted form orders bytewise as the numbers do.
    EXPECT_LT(call(6, {N(-3), N(8), N(2)}).bytes, call(6, {N(2), N(8), N(2)}).bytes);
    EXPECT_EQ(call(4, {S("5")}).error, VDB_ERR_TYPE_MISMATCH);
}

TEST_F(Handlers, FieldReferences) {
    open_fixture_area();
    EXPECT_EQ(call(4, {F(2)}).length, 5u);                   // NTOS of a field keeps its width
    Out amount = call(31, {F(2)});                           // a numeric field as a number
    EXPECT_DOUBLE_EQ(amount.number, 12.5);
    EXPECT_EQ(amount.decimals, 1);
    EXPECT_EQ(call(30, {F(1)}).bytes, "CITY");               // CFIELD
    EXPECT_EQ(call(30, {S("CITY")}).bytes, "");
    EXPECT_EQ(call(54, {F(0), N(7)}).bytes, "abcdefg");      // GROUP crosses into CITY
    EXPECT_EQ(call(54, {F(0), N(2)}).bytes, "ab");
    EXPECT_EQ(call(54, {F(1), N(20)}).bytes, "defg 12.5");   // never past the record
    EXPECT_EQ(call(54, {F(0), N(-1)}).bytes, "");
    EXPECT_EQ(call(54, {S("abc"), N(2)}).bytes, "");
    EXPECT_EQ(call(15, {F(1), N(2)}).bytes, "efg");          // a field narrowed in place
}

TEST_F(Handlers, DatesAndTimes) {
    char today[8];
    vdb::convert::current_date(today);
    Out d = call(35, {});
    EXPECT_EQ(d.type, 'D');
    EXPECT_EQ(d.bytes.size(), 8u);
    // DATE() is today (allow for the run crossing midnight)
    char after[8];
    vdb::convert::current_date(after);
    EXPECT_TRUE(d.bytes == std::string(today, 8) || d.bytes == std::string(after, 8));

    char shown[vdb::convert::kDateTextSize];
    vdb::convert::date_to_str("19940105", shown);
    EXPECT_EQ(call(2, {D("19940105")}).bytes, shown);
    EXPECT_EQ(call(19, {S(shown)}).bytes, "19940105");

    Out t = call(36, {});
    EXPECT_EQ(t.type, 'C');
    EXPECT_GE(t.length, 8u);
    Out t1 = call(37, {N(1)});
    EXPECT_EQ(t1.type, 'C');
}

TEST_F(Handlers, Arrays) {
    ASSERT_EQ(run(48, {N(1, 2), S("a"), D("19940105")}), 0);   // ARRAY(1, 'a', date)
    ASSERT_EQ(m->stack_count, 1);
    Item a = m->peek();
    ASSERT_EQ(a.type, 'V');
    ASSERT_EQ(uint32_t(a.length), 3u);
    const ValueCell *cells = reinterpret_cast<const ValueCell *>(a.data);
    EXPECT_EQ(cells[0].type, 'R');
    EXPECT_EQ(cells[0].decimals, 2);
    EXPECT_EQ(cells[1].type, 'C');
    EXPECT_EQ(std::string(cells[1].data, cells[1].length), "a");
    EXPECT_EQ(cells[2].type, 'D');
    EXPECT_EQ(std::string(cells[2].data, cells[2].length), "19940105");
    vdb::builtins::handler_for_row(0)(*m, 1);                 // LEN of it
    double n = 0;
    std::memcpy(&n, m->peek().data, sizeof n);
    EXPECT_EQ(n, 3);
    Item len = m->pop();
    m->release(len);

    // The arguments are copied into the elements and released.
    std::string big(300, 'q');
    m->push_temp('C', big.data(), 300, 0);
    VDBHANDLE arg = m->peek().handle;
    ASSERT_TRUE(arg);
    ASSERT_EQ(run(48, {N(5)}, 1), 0);                          // ARRAY(big, 5)
    EXPECT_FALSE(vdb::mem::valid(arg));
    Item copy = m->pop();
    EXPECT_EQ(std::string(reinterpret_cast<ValueCell *>(copy.data)[0].data, 300), big);
    m->release(copy);

    Out empty = call(48, {});                                  // ARRAY()
    EXPECT_EQ(empty.type, 'V');
    EXPECT_EQ(empty.length, 0u);

    ASSERT_EQ(run(49, {N(3)}), 0);                             // CELLS(3)
    Item c = m->pop();
    ASSERT_EQ(uint32_t(c.length), 3u);
    for (int i = 0; i < 3; ++i) {
        const ValueCell &cell = reinterpret_cast<const ValueCell *>(c.data)[i];
        EXPECT_EQ(cell.type, 'C');
        EXPECT_EQ(uint32_t(cell.length), 0u);
    }
    m->release(c);
    EXPECT_EQ(call(49, {N(-1)}).length, 0u);
}

TEST_F(Handlers, Pick) {
    EXPECT_EQ(call(139, {N(2), S("a"), S("b"), S("c")}).bytes, "b");
    EXPECT_EQ(call(139, {N(3), S("a"), S("b"), S("c")}).bytes, "c");
    Out none = call(139, {N(4), S("a"), S("b"), S("c")});
    EXPECT_EQ(none.type, 'C');
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(call(139, {N(0), S("a")}).length, 0u);
    EXPECT_EQ(call(139, {}).length, 0u);
    EXPECT_EQ(call(139, {S("x"), S("a")}).error, VDB_ERR_TYPE_MISMATCH);
    // The chosen item keeps its own storage; the others are released.
    std::string big(300, 'z');
    m->push_number(1, 0);
    m->push_temp('C', big.data(), 300, 0);            // a temporary with its own block
    VDBHANDLE chosen = m->peek().handle;
    m->push_temp('C', big.data(), 300, 0);
    VDBHANDLE other = m->peek().handle;
    ASSERT_TRUE(chosen && other);
    EXPECT_EQ(call(139, {}, 3).bytes, big);            // PICK(1, big, big)
    EXPECT_FALSE(vdb::mem::valid(other));
    EXPECT_FALSE(vdb::mem::valid(chosen));             // released with the result
}

TEST_F(Handlers, AppendArray) {
    ASSERT_EQ(run(48, {N(1), N(2)}), 0);
    Item made = m->pop();
    int v = m->add_var("LIST", 'V', made.data, made.length, 0);
    m->release(made);

    // APPENDARRAY(LIST, 7): the variable grows to 3 elements.
    m->push(m->variable_item(v));
    m->push_number(7, 1);
    vdb::builtins::handler_for_row(58)(*m, 2);
    Item r = m->pop();
    EXPECT_EQ(r.type, 'V');
    EXPECT_EQ(uint32_t(r.length), 3u);
    m->release(r);
    const ValueCell &held = m->variables[v].value;
    ASSERT_EQ(uint32_t(held.length), 3u);
    const ValueCell &last = reinterpret_cast<const ValueCell *>(held.data)[2];
    EXPECT_EQ(last.type, 'R');
    EXPECT_EQ(last.decimals, 1);

    // The array appended to itself: the copy holds the three old elements.
    m->push(m->variable_item(v));
    m->push(m->variable_item(v));
    vdb::builtins::handler_for_row(58)(*m, 2);
    r = m->pop();
    m->release(r);
    const ValueCell &grown = m->variables[v].value;
    ASSERT_EQ(uint32_t(grown.length), 4u);
    const ValueCell &nested = reinterpret_cast<const ValueCell *>(grown.data)[3];
    EXPECT_EQ(nested.type, 'V');
    EXPECT_EQ(uint32_t(nested.length), 3u);

    // A variable holding an array without a block.
    ASSERT_EQ(run(49, {N(0)}), 0);
    made = m->pop();
    int e = m->add_var("EMPTY", 'V', made.data, made.length, 0);
    m->push(m->variable_item(e));
    m->push_number(1, 0);
    vdb::builtins::handler_for_row(58)(*m, 2);
    r = m->pop();
    EXPECT_EQ(uint32_t(r.length), 1u);
    m->release(r);
    EXPECT_EQ(uint32_t(m->variables[e].value.length), 1u);

    // An array that no variable holds, and a non-array.
    ASSERT_EQ(run(48, {N(1)}), 0);
    m->push_number(2, 0);
    EXPECT_EQ(run(58, {}), VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(m->stack_count, 0);
    m->push(m->variable_item(m->add_var("TEXT", 'C', "ab", 2, 0)));
    EXPECT_EQ(run(58, {N(1)}), VDB_ERR_TYPE_MISMATCH);
    EXPECT_EQ(m->stack_count, 0);
}

TEST_F(Handlers, Variables) {
    EXPECT_EQ(call(52, {S("total")}).length, 0u);             // CREATEVAR
    int v = m->seek_var("TOTAL");
    ASSERT_GE(v, 0);
    EXPECT_EQ(m->variables[v].value.type, 'C');
    EXPECT_EQ(call(52, {S("")}).error, 0);
    EXPECT_EQ(m->variables.size(), 1u);
    EXPECT_EQ(call(53, {S("TOTAL")}).bytes, "T");             // DELETEVAR
    EXPECT_EQ(call(53, {S("TOTAL")}).bytes, "F");
    EXPECT_EQ(call(53, {S("")}).bytes, "T");
    EXPECT_EQ(call(52, {N(1)}).error, VDB_ERR_TYPE_MISMATCH);
    m->variable_capacity = 0;
    EXPECT_EQ(call(52, {S("x")}).error, VDB_ERR_NO_SUCH_FIELD);                  // no variable table
}

TEST_F(Handlers, FilesAndTemporaryNames) {
    Out t = call(138, {S("ab/c")});                           // GETTEMPFILENAME
    ASSERT_EQ(t.type, 'C');
    ASSERT_FALSE(t.bytes.empty());
    EXPECT_EQ(t.bytes[0], '/');
    std::string base = t.bytes.substr(t.bytes.rfind('/') + 1);
    EXPECT_EQ(base.rfind("ab_c", 0), 0u) << t.bytes;          // the prefix never names a directory
    struct stat st{};
    EXPECT_EQ(stat(t.bytes.c_str(), &st), 0);
    const std::string second = call(138, {S("ab/c")}).bytes;
    EXPECT_NE(second, t.bytes);                               // unique
    if (!second.empty()) unlink(second.c_str());

    EXPECT_EQ(call(51, {S(t.bytes)}).bytes, "T");             // FILE
    EXPECT_EQ(call(51, {S("@" + t.bytes)}).bytes, "T");
    EXPECT_EQ(call(51, {S(t.bytes + ".none")}).bytes, "F");
    EXPECT_EQ(call(51, {S("")}).bytes, "F");
    std::string dir = t.bytes.substr(0, t.bytes.rfind('/'));
    EXPECT_EQ(call(51, {S(dir)}).bytes, "F");                 // a directory is not a file
    unlink(t.bytes.c_str());
    EXPECT_EQ(call(51, {S(t.bytes)}).bytes, "F");
    EXPECT_EQ(call(51, {N(1)}).error, VDB_ERR_TYPE_MISMATCH);

    Out rtf = call(60, {});                                   // RTF
    EXPECT_GE(rtf.number, 0xC000);
}

TEST_F(Handlers, DispatchCoversTheTable) {
    EXPECT_EQ(vdb::builtins::handler_for_row(-1), nullptr);
    EXPECT_EQ(vdb::builtins::handler_for_row(vdb::builtins::kBuiltinCount), nullptr);
    for (int r = 0; r < vdb::builtins::kBuiltinCount; ++r)
        EXPECT_NE(vdb::builtins::handler_for_row(r), nullptr) << r;
    EXPECT_EQ(vdb::builtins::handler_for_row(21), vdb::builtins::handler_for_row(25));  // TRIM, RTRIM
    // The handler of rows whose work is not built pops its arguments and
    // raises 104 (every row has its work now; the handler stays for rows to
    // come).
    push(S("x"));
    int16_t error = 0;
    try {
        vdb::builtins::handlers::not_available(*m, 1);
    } catch (const vdb::EngineError &e) {
        error = e.code;
    }
    EXPECT_EQ(error, VDB_ERR_EXPRESSION);
    EXPECT_EQ(m->stack_count, 0);
}

}  // namespace
