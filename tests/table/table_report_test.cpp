// Failures are reported with the failing export's function number and the
// error context its message shows.
#include <cstring>

#include "engine/error.h"
#include "table_fixture.h"

using namespace vdbtest;

namespace {

// A copy of the text, so the checks after the call do not depend on how long the engine's pointer
// stays valid.
std::string g_last_message;
int g_messages = 0;

// Goes into the UI table as a plain function pointer, so what it sees reaches the tests through
// the two globals.
int16_t capture(void *, uint16_t, const char *text, const char *, uint16_t) {
    g_last_message = text;
    ++g_messages;
    return VDB_IDYES;
}

class ReportTest : public TableTest {
protected:
    EnvOptions options() const override {
        EnvOptions o;
        o.show_errors = 1;
        return o;
    }
    void SetUp() override {
        TableTest::SetUp();
        VDBUI ui{};
        ui.message_box = capture;
        VDBSETUI(&ui);
    }
    // Takes the hook out before the base class tears down, the reverse of SetUp.
    void TearDown() override {
        VDBSETUI(nullptr);
        TableTest::TearDown();
    }
};

TEST_F(ReportTest, ExportsReportUnderTheirFunctionNumbers) {
    create_and_use("rep.dbf", "NAME C 5");
    append({"x"});
    struct Case {
        const char *what;
        // A lambda without captures converts to this pointer type, which is why the environment
        // and directory come in as arguments.
        void (*call)(VDBHANDLE, const std::string &dir);
        int16_t code;
        int function_number;
        const char *context;  // a text the message must show
    };
    // The table has one record and one field, so record 5 and field indexes 3 and 7 do not exist.
    // "no table" first selects area 2, and the message must then show that number.
    const Case cases[] = {
        {"go to beyond", [](VDBHANDLE e, const std::string &) { DBGOTODLL(e, 5); }, VDB_ERR_READ, 12, "rep.dbf"},
        {"replace bad field", [](VDBHANDLE e, const std::string &) { DBREPLACEDLL(e, 3, "a"); }, VDB_ERR_FIELD_NUMBER, 20, "rep.dbf"},
        {"field by name", [](VDBHANDLE e, const std::string &) { DBFIELDDLL(e, "nosuch"); }, VDB_ERR_NO_SUCH_FIELD, 7, "nosuch"},
        {"length of field", [](VDBHANDLE e, const std::string &) { DBLDLL(e, 7); }, VDB_ERR_FIELD_NUMBER, 15, "rep.dbf"},
        {"open missing", [](VDBHANDLE e, const std::string &d) { DBUSEDLL(e, (d + "/none").c_str()); }, VDB_ERR_OPEN, 29, "none.dbf"},
        {"create bad type", [](VDBHANDLE e, const std::string &d) { DBCREATEDLL(e, (d + "/q").c_str(), "X Q"); }, VDB_ERR_FIELD_TYPE, 4, "Q"},
        {"area out of range", [](VDBHANDLE e, const std::string &) { DBSELLDLL(e, 9, 0); }, VDB_ERR_AREA_RANGE, 38, "9"},
        {"no table", [](VDBHANDLE e, const std::string &) { DBSELECTDLL(e, 2); DBSKIPDLL(e, 1); }, VDB_ERR_NO_TABLE, 25, "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_messages = 0;
        c.call(env_, dir_);
        EXPECT_EQ(DBGETRESULTDLL(env_), c.code);
        ASSERT_EQ(g_messages, 1);
        char expected[4096];
        // Gets only the code and function number, so names such as "none.dbf" must come from the
        // error context the failed call left. Build it before further engine calls can change that
        // context.
        vdb::build_error_message(expected, sizeof expected, c.code, c.function_number);
        EXPECT_EQ(g_last_message, expected);
        // Equality alone would also pass if both texts lacked the context.
        EXPECT_NE(g_last_message.find(c.context), std::string::npos) << g_last_message;
        // Cases share one environment: "no table" leaves area 2 selected, and the next case needs
        // rep.dbf open again.
        DBSELECTDLL(env_, 0);
        if (!DBAREAACTIVEDLL(env_, 0)) {
            ASSERT_EQ(DBUSEDLL(env_, path("rep.dbf").c_str()), 0);
        }
    }
    // A record locked elsewhere is the host's business: no message.
    g_messages = 0;
    EXPECT_EQ(DBLOCKDLL(env_), 0);
    EXPECT_EQ(g_messages, 0);
}

}  // namespace
