// The words AND, OR and NOT are operators wherever they stand (never alias
// names, even before a "."), and FIELD / _FIELD name the area whose fields
// are read unless an open area carries that alias.
#include "runtime_support.h"
#include "support/scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(WordOperators, AreOperatorsBeforeADot) {
    rt::Parser p;
    struct Case {
        const char *text;
        char value;
    } cases[] = {
        {".T. AND .F.", 'F'}, {".T. AND .T.", 'T'}, {".F. OR .T.", 'T'},
        {"NOT .T.", 'F'},     {"NOT .F. AND .T.", 'T'}, {".T. and not .T.", 'F'},
        {"1 = 1 AND .F.", 'F'}, {".F. Or .F.", 'F'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        rt::Value v = p.eval(c.text);
        ASSERT_EQ(v.rc, 0);
        EXPECT_EQ(v.type, 'L');
        EXPECT_EQ(v.bytes, std::string(1, c.value));
    }
}

class FieldAlias : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch_.ok());
        dir_ = scratch_.path();
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 0, 0, 0, &engine_), 0);
        make(dir_ + "/people", "SMITH");
    }
    void TearDown() override {
        DBTHEENDDLL(&engine_);
    }
    void make(const std::string &table, const char *name) {
        ASSERT_EQ(DBCREATEDLL(engine_, table.c_str(), "NAME C 10"), 0);
        ASSERT_EQ(DBUSEDLL(engine_, table.c_str()), 0);
        ASSERT_EQ(DBAPPENDDLL(engine_), 0);
        ASSERT_EQ(DBREPLACEDLL(engine_, 0, name), 0);
    }
    vdb::test::ScratchDir scratch_{"vdb_field_alias"};  // removed with the fixture
    std::string dir_;
    VDBHANDLE engine_ = 0;
};

TEST_F(FieldAlias, NamesTheAreaWhoseFieldsAreRead) {
    {
        rt::Parser p(engine_, 32);
        for (const char *text : {"FIELD->NAME", "_FIELD->NAME", "field->name", "FIELD.NAME"}) {
            rt::Value v = p.eval(text);
            ASSERT_EQ(v.rc, 0) << text;
            EXPECT_EQ(v.bytes, "SMITH     ") << text;
        }
    }
    // A key written with the alias: the index is made and used.
    ASSERT_EQ(DBINDEXDLL(engine_, (dir_ + "/byname").c_str(), "UPPER(FIELD->NAME)"), 0);
    ASSERT_EQ(DBSEEKDLL(engine_, "SMITH"), 0);
    ASSERT_EQ(DBUSEINDEXDLL(engine_, (dir_ + "/byname").c_str()), 0);
    ASSERT_EQ(DBREPLACEDLL(engine_, 0, "JONES"), 0);
    ASSERT_EQ(DBSEEKDLL(engine_, "JONES"), 0);
    // An open area that carries the alias FIELD wins.
    DBSELECTDLL(engine_, 1);
    make(dir_ + "/field", "OTHER");
    DBSELECTDLL(engine_, 0);
    rt::Parser p(engine_, 32);
    rt::Value v = p.eval("FIELD->NAME");
    ASSERT_EQ(v.rc, 0);
    EXPECT_EQ(v.bytes, "OTHER     ");
}

}  // namespace

// A name followed by a dotted operator or constant (.AND. .OR. .NOT. .T.
// .F., any case, with or without blanks) is that operator, not an alias:
// "ACTIVE .AND. BALANCE > 0" is how stored filters and keys are written.
// The alias forms (ALIAS->FIELD, ALIAS.FIELD) keep their meaning.
TEST(DottedOperatorsAfterNames, AreOperatorsNotAliases) {
    vdb::test::ScratchDir scratch{"vdb_dotted_ops"};
    ASSERT_TRUE(scratch.ok());
    VDBHANDLE engine = 0;
    ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 0, 0, 0, &engine), 0);
    std::string table = scratch.path() + "/acct";
    ASSERT_EQ(DBCREATEDLL(engine, table.c_str(), "ACTIVE L BALANCE N 8 2"), 0);
    ASSERT_EQ(DBUSEDLL(engine, table.c_str()), 0);
    ASSERT_EQ(DBAPPENDDLL(engine), 0);
    ASSERT_EQ(DBREPLACEDLL(engine, 0, "T"), 0);
    ASSERT_EQ(DBREPLACEDLL(engine, 1, "12.50"), 0);
    {
        rt::Parser p(engine, 32);
        struct Case {
            const char *text;
            char value;
        } cases[] = {
            {"ACTIVE .AND. BALANCE > 0", 'T'},
            {"active .and. balance > 0", 'T'},
            {"ACTIVE.AND.BALANCE > 0", 'T'},
            {"ACTIVE .And. BALANCE < 0", 'F'},
            {"ACTIVE .OR. .F.", 'T'},
            {"BALANCE > 100 .or. ACTIVE", 'T'},
            {"ACTIVE .AND. .NOT. ACTIVE", 'F'},
            {"ACTIVE .and. .not. (BALANCE < 0)", 'T'},
            {"ACTIVE .AND. .t.", 'T'},
            {"ACTIVE .AND. .F.", 'F'},
            {"ACCT->ACTIVE .AND. ACCT->BALANCE > 0", 'T'},
            {"ACCT.ACTIVE .AND. ACCT.BALANCE > 0", 'T'},
            {"acct . active .and. acct->balance = 12.5", 'T'},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text);
            rt::Value v = p.eval(c.text);
            ASSERT_EQ(v.rc, 0);
            EXPECT_EQ(v.type, 'L');
            EXPECT_EQ(v.bytes, std::string(1, c.value));
        }
    }
    // The same text as the table's filter (compiled as keys are).
    ASSERT_EQ(DBSETFILTEREXPRDLL(engine, "ACTIVE .AND. BALANCE > 0"), 0);
    ASSERT_EQ(DBTOPDLL(engine), 0);
    EXPECT_EQ(DBRECNODLL(engine), 1);
    EXPECT_EQ(DBEOFDLL(engine), 0);
    ASSERT_EQ(DBSETFILTEREXPRDLL(engine, "ACTIVE .AND. BALANCE > 100"), 0);
    DBTOPDLL(engine);
    EXPECT_NE(DBEOFDLL(engine), 0);
    DBTHEENDDLL(&engine);
}
