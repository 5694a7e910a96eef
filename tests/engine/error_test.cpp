// The error reporter: message texts, the compile-error dialog, the transfer
// to the host's catch point, and the release and endless-lock messages.
#include <gtest/gtest.h>

#include <csetjmp>
#include <iterator>
#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/support.h"
#include "exports/frame.h"
#include "platform/memory.h"
#include "veldadb.h"

using vdbtest::RecordingUi;
using vdbtest::TestEnv;

namespace {

std::string report(vdb::Environment *env, int16_t code, int function_number) {
    RecordingUi ui;
    if (env) env->error_code = code;
    int16_t r = vdb::report_error(env, function_number, code);
    EXPECT_EQ(r, code);
    return ui.boxes.empty() ? std::string("<none>") : ui.boxes[0].text;
}

}  // namespace

TEST(Reporter, MessageTextsAreExact) {
    TestEnv t;
    struct Case {
        int16_t code;
        int function_number;
        void (*context)();
        const char *text;
    } cases[] = {
        {VDB_ERR_AREA_RANGE, 23, [] { vdb::set_error_number(12); },
         "Error in function\nDBSelect\nError # 68\nArea [    12] out of the valid intervals\n\n"
         "Continue running the program"},
        {VDB_ERR_FIELD_NUMBER, 82, [] { vdb::set_error_count(7); vdb::set_error_file("ORDERS.DBF"); },
         "Error in function\nDBGetField\nError # 94\nField [     7] does not exist in the file\n[ORDERS.DBF]\n\n"
         "Continue running the program"},
        {VDB_ERR_NO_TABLE, 28, [] { vdb::set_error_count(65535); },
         "Error in function\nDBTop\nError # 64\nNo file is in the area [ 65535]\n\nContinue running the program"},
        {VDB_ERR_FIELD_SIZE, 4, [] { vdb::set_error_number(-3); vdb::set_error_file("new.dbf"); },
         "Error in function\nDBCreate\nError # 52\nSize of the field [    -3] is invalid\nduring the creation of the "
         "file\n[new.dbf]\n\nContinue running the program"},
        {VDB_ERR_FIELD_TYPE, 4, [] { vdb::set_error_type('X'); },
         "Error in function\nDBCreate\nError # 50\nType of the field [X] is invalid\nduring the creation of the "
         "file\n[new.dbf]\n\nContinue running the program"},
        {VDB_ERR_ALIAS, 95, [] { vdb::set_error_field("CUST"); vdb::set_error_index("ZIP"); },
         "Error in function\nDBParserExecute\nError #504\nInvalid alias [CUST->ZIP] in expression execution\n\n"
         "Continue running the program"},
        // A code without a template: the heading, two empty lines and the question.
        {1, 1, [] {}, "Error in function\nDBAppend\nError #  1\n\n\nContinue running the program"},
        // A function number without a name gives an empty name.
        {VDB_ERR_NO_MEMORY, 500, [] {}, "Error in function\n\nError # 47\nNot enough memory to run the process\n\n"
                         "Continue running the program"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        c.context();
        EXPECT_EQ(report(t.env(), c.code, c.function_number), c.text);
    }
}

TEST(Reporter, PlaceholdersExpandAndPercentEscapes) {
    vdb::set_error_detail("driver said no");
    vdb::set_error_file("ALIAS1");
    char out[128] = "";
    vdb::expand_template(out, sizeof out, 544);
    EXPECT_STREQ(out, "Error opening SQL communication channel for alias [ALIAS1]\ndriver said no\n");
    // An empty destination and no template stay empty; a heading gets "\n".
    char empty[8] = "";
    vdb::expand_template(empty, sizeof empty, 3);
    EXPECT_STREQ(empty, "");
    char small[12] = "abc";
    vdb::expand_template(small, sizeof small, 3);
    EXPECT_STREQ(small, "abc\n");
    // The destination's size is never exceeded.
    char tiny[10];
    std::memset(tiny, '#', sizeof tiny);
    tiny[0] = 0;
    vdb::expand_template(tiny, 6, 90);
    EXPECT_STREQ(tiny, "Error");
    EXPECT_EQ(tiny[6], '#');
}

TEST(Reporter, WhoSeesTheMessage) {
    TestEnv quiet(2, 0, 0, 0);
    EXPECT_EQ(report(quiet.env(), 98, 11), "<none>");
    EXPECT_EQ(quiet.env()->error_code, VDB_ERR_NO_FREE_AREA);
    TestEnv loud;
    DBSETCAPTIONDLL(loud.handle, "My App");
    DBSETDLL(loud.handle, VDB_SET_OWNER_WINDOW, 42);
    {
        RecordingUi ui;
        loud.env()->error_code = VDB_ERR_NO_FREE_AREA;
        vdb::report_error(loud.env(), 11);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "My App");
        EXPECT_EQ(ui.boxes[0].owner, 42);
        EXPECT_EQ(ui.boxes[0].style, VDB_MB_YESNO | VDB_MB_ICONQUESTION);
    }
    // Without an environment: always shown, default caption, code 64.
    RecordingUi ui;
    EXPECT_EQ(vdb::report_error(nullptr, 87), VDB_ERR_NO_TABLE);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Velda DB");
    EXPECT_NE(ui.boxes[0].text.find("DBHandle\nError # 64\n"), std::string::npos);
}

TEST(Reporter, CompileErrorsUseTheDialog) {
    TestEnv t;
    RecordingUi ui;
    vdb::set_error_field("FOO");
    t.env()->error_code = VDB_ERR_UNKNOWN_FUNCTION;
    EXPECT_EQ(vdb::report_error(t.env(), 94), VDB_ERR_UNKNOWN_FUNCTION);
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].caption, "Velda DB compile error");
    EXPECT_EQ(ui.dialogs[0].text, "Invalid Function [FOO]\n");  // no heading, no separator
    EXPECT_EQ(ui.dialogs[0].style, 525);
    // The dialog procedure answers its own messages.
    EXPECT_EQ(DISPLAYCOMPILEERROR(0, 0x0110, 0, 0), 1);
    EXPECT_EQ(DISPLAYCOMPILEERROR(0, 0x0111, 2, 0), 1);
    EXPECT_EQ(DISPLAYCOMPILEERROR(0, 0x000F, 0, 0), 0);
}

namespace {

// Runs an export that fails with the user answering No; returns the value
// delivered at the catch point, or 0 when the export returned normally.
int abandon(VDBHANDLE h, VDBHANDLE catch_block) {
    RecordingUi ui;
    ui.answer = VDB_IDNO;
    ui.dialog_answer = VDB_DIALOG_ABANDON;
    DBSETCATCHDLL(h, catch_block);
    jmp_buf *target = catch_block ? static_cast<jmp_buf *>(VDBGLOBALLOCK(catch_block)) : nullptr;
    // A block too small for a jmp_buf is never used by the engine, so the
    // test does not set it up either.
    if (target && VDBGLOBALSIZE(catch_block) >= sizeof(jmp_buf)) {
        int caught = setjmp(*target);
        if (caught) return caught;
    }
    DBSELECTDLL(h, 99);
    return 0;
}

}  // namespace

TEST(Reporter, NoTransfersToTheHostsCatchPoint) {
    TestEnv t(3);
    VDBHANDLE block = VDBGLOBALALLOC(sizeof(jmp_buf));
    EXPECT_EQ(abandon(t.handle, block), VDB_ERR_AREA_RANGE);
    EXPECT_EQ(vdb::mem::lock_count(t.handle), 0);  // the environment is left unlocked
    EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_AREA_RANGE);
    EXPECT_EQ(DBAREADLL(t.handle), 0);
    // Without a catch buffer, No returns like Yes.
    EXPECT_EQ(abandon(t.handle, 0), 0);
    EXPECT_EQ(DBGETRESULTDLL(t.handle), VDB_ERR_AREA_RANGE);
    // A block too small for a catch buffer is not used.
    VDBHANDLE small = VDBGLOBALALLOC(4);
    EXPECT_EQ(abandon(t.handle, small), 0);
    VDBGLOBALFREE(small);
    VDBGLOBALFREE(block);
}

TEST(Reporter, ReleaseAndLockMessages) {
    RecordingUi ui;
    TestEnv t;
    VDBHANDLE h = vdb::mem::alloc(10);
    vdb::mem::lock(h);
    vdb::mem::lock(h);
    EXPECT_EQ(vdb::release_block(h, 5), 0);
    EXPECT_FALSE(vdb::mem::valid(h));
    EXPECT_TRUE(ui.boxes.empty());
    struct Case {
        int place;
        const char *text;
    } cases[] = {{7, "MyGlobalFree: Error on Freeing memory in [  7]"},
                 {1234, "MyGlobalFree: Error on Freeing memory in [234]"}};
    for (const Case &c : cases) {
        EXPECT_EQ(vdb::release_block(h, c.place), 0);  // already freed
        EXPECT_EQ(ui.boxes.back().text, c.text);
        EXPECT_EQ(ui.boxes.back().caption, "Velda DB");
        EXPECT_EQ(ui.boxes.back().style, VDB_MB_OK);
    }
    DBSETCAPTIONDLL(t.handle, "Cap");
    vdb::show_lock_message(t.env(), "ORDERS.DBF");
    EXPECT_EQ(ui.boxes.back().text, "Infinity lock on file\nORDERS.DBF");
    EXPECT_EQ(ui.boxes.back().caption, "Cap");
    EXPECT_EQ(ui.boxes.back().style, VDB_MB_OK);
}

namespace {

struct Counted {
    explicit Counted(int &n) : n_(n) {}
    ~Counted() { ++n_; }
    int &n_;
};

}  // namespace

TEST(Reporter, TransferUnwindsNestedExportsAndTheDialogPath) {
    TestEnv t(3);
    RecordingUi ui;
    ui.answer = VDB_IDNO;
    ui.dialog_answer = VDB_DIALOG_ABANDON;
    VDBHANDLE block = VDBGLOBALALLOC(sizeof(jmp_buf));
    DBSETCATCHDLL(t.handle, block);
    jmp_buf *target = static_cast<jmp_buf *>(VDBGLOBALLOCK(block));
    struct Case {
        int16_t code;
        int function_number;   // 0: an inner export fails
    } cases[] = {{0, 0}, {VDB_ERR_PARENTHESIS, 94}};
    // The position is static: setjmp returns here a second time, and a loop
    // position kept in a register would not survive the jump.
    static size_t i;
    for (i = 0; i < std::size(cases); ++i) {
        static Case c;
        c = cases[i];
        static int destroyed;
        destroyed = 0;
        int caught = setjmp(*target);
        if (caught == 0) {
            // An export whose work calls another export (as built-ins do), or
            // reports a compile error through the dialog.
            vdb::exports::with_env<int16_t>(t.handle, 0, [&](vdb::Environment &env) -> int16_t {
                Counted guard(destroyed);
                if (c.function_number == 0) return DBSELECTDLL(t.handle, 99);
                env.error_code = c.code;
                return vdb::report_error(&env, c.function_number);
            });
            ADD_FAILURE() << "no transfer";
        } else {
            EXPECT_EQ(caught, c.code ? c.code : 68);
            EXPECT_EQ(destroyed, 1);  // the outer export's frames were unwound
            EXPECT_EQ(vdb::mem::lock_count(t.handle), 0);
            EXPECT_EQ(vdb::exports::export_depth(), 0);
        }
    }
    EXPECT_EQ(ui.dialogs.size(), 1u);
    DBSETCATCHDLL(t.handle, 0);
    VDBGLOBALFREE(block);
}

namespace {

VDBHANDLE g_engine = 0;

// A host function that calls a table export which fails (answered No).
int16_t failing_host_function(VDBPARSERENV *, int16_t) {
    DBSELECTDLL(g_engine, 99);
    return 0;
}
int16_t resolve_any(VDBPARSERENV *, const char *, int16_t) { return 1; }

}  // namespace

// A transfer raised in an expression export that runs inside a table export
// (a host callback of the table export), or in a table export that runs
// inside an expression export (a host function), is taken by the outermost
// export only: afterwards no export is left counted or locked, and later
// transfers still reach the host.
TEST(Reporter, TransferCrossesExpressionAndTableExports) {
    TestEnv t(3);
    g_engine = t.handle;
    RecordingUi ui;
    ui.answer = VDB_IDNO;
    VDBHANDLE block = VDBGLOBALALLOC(sizeof(jmp_buf));
    DBSETCATCHDLL(t.handle, block);
    jmp_buf *target = static_cast<jmp_buf *>(VDBGLOBALLOCK(block));
    VDBHANDLE ph = DBPARSERALLOCENVDLL(t.handle, 0, 0, resolve_any, failing_host_function);
    VDBPARSERENV *pe = DBPARSERLOCKENV(ph);
    ASSERT_NE(pe, nullptr);
    static uint8_t unknown_variable[256], host_call[256];
    const char *src1 = "NOSUCHVAR + 1";
    const char *src2 = "HOSTFN()";
    ASSERT_EQ(DBPARSERCOMPILE(pe, &src1, unknown_variable, sizeof unknown_variable, "a"), 0);
    ASSERT_EQ(DBPARSERCOMPILE(pe, &src2, host_call, sizeof host_call, "b"), 0);

    enum Shape { ExpressionInsideTable, TableInsideExpression, PlainTable };
    struct Case {
        Shape shape;
        int code;
    } cases[] = {{ExpressionInsideTable, VDB_ERR_NO_SUCH_VARIABLE}, {PlainTable, VDB_ERR_AREA_RANGE}, {TableInsideExpression, VDB_ERR_AREA_RANGE}, {PlainTable, VDB_ERR_AREA_RANGE}};
    // The position is static: setjmp returns here a second time, and a loop
    // position kept in a register would not survive the jump.
    static size_t i;
    for (i = 0; i < std::size(cases); ++i) {
        static Case c;
        c = cases[i];
        SCOPED_TRACE(c.shape);
        static int destroyed;
        destroyed = 0;
        int caught = setjmp(*target);
        if (caught == 0) {
            char out[64];
            if (c.shape == ExpressionInsideTable) {
                vdb::exports::with_env<int16_t>(t.handle, 0, [&](vdb::Environment &) -> int16_t {
                    Counted guard(destroyed);
                    return DBPARSEREXECUTE(pe, unknown_variable, nullptr, 0, out, sizeof out);
                });
            } else if (c.shape == TableInsideExpression) {
                DBPARSEREXECUTE(pe, host_call, nullptr, 0, out, sizeof out);
            } else {
                DBSELECTDLL(t.handle, 99);
            }
            ADD_FAILURE() << "no transfer";
        } else {
            EXPECT_EQ(caught, c.code);
            if (c.shape == ExpressionInsideTable) {
                EXPECT_EQ(destroyed, 1);  // the table export's frames were unwound
            }
            EXPECT_EQ(vdb::exports::export_depth(), 0);
            EXPECT_EQ(vdb::mem::lock_count(t.handle), 0);
        }
    }
    DBPARSERUNLOCKENV(ph);
    DBPARSERFREEENV(ph);
    DBSETCATCHDLL(t.handle, 0);
    VDBGLOBALFREE(block);
}
