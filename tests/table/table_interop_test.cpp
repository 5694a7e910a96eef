// Tables exchanged with independent DBF readers and writers: python's
// dbfread and dbf packages and shapelib's dbfdump.
#include "table_fixture.h"

using namespace vdbtest;

namespace {

// Checks that tables pass unharmed between this library and independent DBF programs, in both
// directions. Each test first looks for its outside tool and skips when it is not installed. The
// reading tests call make_people, let the tool print the closed file and compare the output; the
// writing test has a Python script build a table that the library then opens. Scripts and tables
// live in the fixture's scratch directory.
class InteropTest : public TableTest {
protected:
    // Leaves three records on disk with Bob deleted. The close has to come last, because the
    // environment opens tables exclusively and other programs must be able to read the finished
    // file.
    void make_people() {
        create_and_use("people.dbf", "NAME C 12 AGE N 3 0 SALARY N 9 2 BORN D OK L");
        // Numbers are padded on the left by hand, as field texts are stored from the left: "  7"
        // fills the three places of AGE.
        append({"Alice", "  7", "  1234.50", "19991231", "T"});
        append({"Bob", " 42", "    -0.25", "20240229", "F"});
        append({"Carol", "100", "999999.99", "20000101", "T"});
        ASSERT_EQ(DBGOTODLL(env_, 2), 0);
        ASSERT_EQ(DBDELETEDLL(env_, 1), 0);
        ASSERT_EQ(DBCLOSEDLL(env_), 0);
    }
};

TEST_F(InteropTest, DbfreadReadsOurTable) {
    std::string py = python_with("dbfread");
    if (py.empty()) GTEST_SKIP() << "python3 with dbfread is not installed";
    make_people();
    std::string script =
        "import dbfread\n"
        "t = dbfread.DBF('" + path("people.dbf") + "', load=True)\n"
        "print([(f.name, f.type, f.length, f.decimal_count) for f in t.fields])\n"
        "for r in t.records: print(r['NAME'], r['AGE'], r['SALARY'], r['BORN'], r['OK'])\n"
        "for r in t.deleted: print('deleted', r['NAME'])\n"
        "print(t.header.numrecords)\n";
    // The script goes into a file because it contains quotes that would need escaping on a shell
    // command line.
    write_file(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    // Error output is merged into the result so that a Python traceback appears in the failure
    // message.
    std::string out = run(py + " " + path("read.py") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // SALARY prints as 1234.5 because the reader turns the text into a number. The header count
    // stays 3, as a deleted record still occupies its place.
    EXPECT_EQ(out,
              "[('NAME', 'C', 12, 0), ('AGE', 'N', 3, 0), ('SALARY', 'N', 9, 2), "
              "('BORN', 'D', 8, 0), ('OK', 'L', 1, 0)]\n"
              "Alice 7 1234.5 1999-12-31 True\n"
              "Carol 100 999999.99 2000-01-01 True\n"
              "deleted Bob\n"
              "3\n");
}

TEST_F(InteropTest, PythonDbfReadsOurTable) {
    std::string py = python_with("dbf");
    if (py.empty()) GTEST_SKIP() << "python3 with dbf is not installed";
    make_people();
    std::string script =
        "import dbf\n"
        "t = dbf.Table('" + path("people.dbf") + "')\n"
        "t.open()\n"
        "print(len(t), t.field_names)\n"
        "for r in t: print(r.name.strip(), r.age, r.salary, r.born, r.ok, dbf.is_deleted(r))\n"
        "t.close()\n";
    write_file(path("read.py"), std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    std::string out = run(py + " " + path("read.py") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // This reader walks over deleted records too, so Bob is listed in file order and only the last
    // column marks him.
    EXPECT_EQ(out,
              "3 ['name', 'age', 'salary', 'born', 'ok']\n"
              "Alice 7 1234.5 1999-12-31 True False\n"
              "Bob 42 -0.25 2024-02-29 False True\n"
              "Carol 100 999999.99 2000-01-01 True False\n");
}

TEST_F(InteropTest, WeReadATableWrittenByPythonDbf) {
    std::string py = python_with("dbf");
    if (py.empty()) GTEST_SKIP() << "python3 with dbf is not installed";
    std::string script =
        "import dbf, datetime\n"
        "t = dbf.Table('" + path("made.dbf") + "', 'city C(15); pop N(8,0); rate N(6,2); day D; "
        "flag L', dbf_type='db3')\n"
        "t.open(dbf.READ_WRITE)\n"
        "t.append(('Oslo', 700000, 1.25, datetime.date(2020, 5, 17), True))\n"
        "t.append(('Lima', 9000000, -3.5, datetime.date(1999, 1, 2), False))\n"
        "t.close()\n";
    write_file(path("write.py"), std::vector<uint8_t>(script.begin(), script.end()));
    int status = 0;
    std::string out = run(py + " " + path("write.py") + " 2>&1", &status);
    // Stops here on failure, since everything below needs the table the script was to write.
    ASSERT_EQ(status, 0) << out;
    ASSERT_EQ(DBUSEDLL(env_, path("made").c_str()), 0);
    EXPECT_EQ(DBRECCOUNTDLL(env_), 2);
    ASSERT_EQ(DBFIELDCOUNTDLL(env_), 5);
    char name[VDB_FIELD_NAME_BUFFER];
    DBFIELDNAMEDLL(env_, 0, name);
    // The script names the field in lower case; the library must report it in capitals.
    EXPECT_STREQ(name, "CITY");
    EXPECT_EQ(DBTYPEDLL(env_, 2), 'N');
    EXPECT_EQ(DBDECDLL(env_, 2), 2);
    EXPECT_EQ(field(0), "Oslo           ");
    EXPECT_EQ(field(1), "  700000");
    EXPECT_EQ(field(2), "  1.25");
    EXPECT_EQ(field(3), "20200517");
    EXPECT_EQ(field(4), "T");
    ASSERT_EQ(DBSKIPDLL(env_, 1), 0);
    EXPECT_EQ(field(0), "Lima           ");
    // The value -3.5 arrives with both decimals and right-aligned in six places.
    EXPECT_EQ(field(2), " -3.50");
    EXPECT_EQ(field(4), "F");
    // Moving past the second and last record is no error; only the end flag tells.
    ASSERT_EQ(DBSKIPDLL(env_, 1), 0);
    EXPECT_EQ(DBEOFDLL(env_), 1);
}

TEST_F(InteropTest, DbfdumpReadsOurTable) {
    if (std::system("command -v dbfdump >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "shapelib's dbfdump is not installed";
    make_people();
    int status = 0;
    std::string out = run("dbfdump -h '" + path("people.dbf") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // Only fragments are searched for, so the spacing between them in the tool's listing does not
    // matter.
    for (const char *expected : {"Title=`NAME', Width=12", "Title=`SALARY', Width=9, Decimals=2",
                                 "Alice", "1234.50", "-0.25    (DELETED)", "Carol", "999999.99"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
}

}  // namespace
