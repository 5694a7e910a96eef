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
