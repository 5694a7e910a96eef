// The progress window through its exports, with a recording interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/progress.h"
#include "veldadb.h"

namespace {

struct Recorder {
    int created = 0, destroyed = 0, polls = 0;
    int cancel_on_poll = 0;  // poll number that reports Cancel (0 = never)
    std::vector<int32_t> paints;
    std::string last_message;
    int32_t last_total = -1;
};

Recorder rec;
int token;

void *on_create(void *, uint16_t, const char *, const char *, const char *, const char *message,
                int32_t total, int16_t) {
    ++rec.created;
    rec.last_message = message;
    rec.last_total = total;
    return &token;
}
void on_paint(void *, void *, int32_t painted, int32_t width) {
    EXPECT_EQ(width, VDB_PROGRESS_BAR_WIDTH);
    rec.paints.push_back(painted);
}
void on_reset(void *, void *, const char *message, int32_t total) {
    rec.last_message = message;
    rec.last_total = total;
}
int16_t on_poll(void *, void *) { return ++rec.polls == rec.cancel_on_poll; }
void on_destroy(void *, void *) { ++rec.destroyed; }

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Recorder{};
        VDBUI ui{};
        ui.progress_create = on_create;
        ui.progress_paint = on_paint;
        ui.progress_reset = on_reset;
        ui.progress_poll = on_poll;
        ui.progress_destroy = on_destroy;
        VDBSETUI(&ui);
    }
    void TearDown() override { VDBSETUI(nullptr); }
    int32_t painted() const { return rec.paints.empty() ? 0 : rec.paints.back(); }
};

TEST_F(Progress, NullRecordAndStepZero) {
    EXPECT_EQ(CREATERUNNINGDLL(0, 0, 100, 0, "c", "a", "b", "m", 0), nullptr);
    EXPECT_EQ(rec.created, 0);
    EXPECT_EQ(GORUNNING(nullptr), 1);
    EXPECT_EQ(ISRUNNINGABORTED(nullptr), 1);
    EXPECT_EQ(ENDRUNNING(nullptr), 0);
    EXPECT_EQ(RESETRUNNING(nullptr, 5, "x"), 0);
    DESTROYRUNNING(nullptr);
    EXPECT_EQ(INDEXDIALOGFUNC(0, VDB_WM_COMMAND, VDB_IDCANCEL, 0), 0);
}

TEST_F(Progress, BarArithmetic) {
    struct Case { int32_t total; int16_t step; int calls; std::vector<int32_t> paints; } cases[] = {
        // 200 units over a 100-unit bar, painted every 10 calls: 5 units each time.
        {200, 10, 30, {5, 10, 15}},
        // A total of 0 advances one unit per call.
        {0, 1, 3, {1, 2, 3}},
        // Past the total the bar stays full.
        {4, 2, 8, {50, 100}},
    };
    for (const Case &c : cases) {
        rec.paints.clear();
        VDBPROGRESS *p = CREATERUNNINGDLL(0, 0, c.total, c.step, nullptr, "a", "b", "m", 0);
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < c.calls; ++i) EXPECT_EQ(GORUNNING(p), 0);
        EXPECT_EQ(rec.paints, c.paints) << c.total;
        DESTROYRUNNING(p);
    }
    VDBPROGRESS *p = CREATERUNNINGDLL(0, 0, 200, 10, nullptr, "a", "b", "m", 0);
    for (int i = 0; i < 200; ++i) GORUNNING(p);
    EXPECT_EQ(painted(), 100);
    DESTROYRUNNING(p);
    EXPECT_EQ(rec.destroyed, rec.created);
}

TEST_F(Progress, EndResetAndRepaint) {
    VDBPROGRESS *p = CREATERUNNINGDLL(0, 0, 1000, 1, "cap", "src", "dst", "Generating Keys...", 0);
    EXPECT_EQ(rec.last_message, "Generating Keys...");
    EXPECT_EQ(rec.last_total, 1000);
    for (int i = 0; i < 100; ++i) GORUNNING(p);
    EXPECT_EQ(painted(), 10);
    EXPECT_EQ(ENDRUNNING(p), 0);
    EXPECT_EQ(painted(), 100);
    EXPECT_EQ(RESETRUNNING(p, 10, "Building Index..."), 0);
    EXPECT_EQ(rec.last_message, "Building Index...");
    EXPECT_EQ(rec.last_total, 10);
    EXPECT_EQ(painted(), 0);
    GORUNNING(p);
    GORUNNING(p);
    EXPECT_EQ(painted(), 20);
    // The dialog and its bar are named by the record's handle. A repaint
    // paints up to the last painted length; a foreign window is not handled.
    const uint32_t window = reinterpret_cast<vdb::progress::Record *>(p)->own_handle;
    rec.paints.clear();
    EXPECT_EQ(DBSTATICSUBCLASS(0x7FFFFFFF, VDB_WM_PAINT, 0, 0), 0);
    EXPECT_TRUE(rec.paints.empty());
    EXPECT_EQ(DBSTATICSUBCLASS(window, VDB_WM_PAINT, 0, 0), 0);
    EXPECT_EQ(rec.paints, std::vector<int32_t>{20});
    // Cancel through the dialog procedure (also in a non-interactive window
    // when the command arrives anyway); other messages are not handled.
    EXPECT_EQ(INDEXDIALOGFUNC(window, VDB_WM_PAINT, 0, 0), 0);
    EXPECT_EQ(ISRUNNINGABORTED(p), 0);
    EXPECT_EQ(INDEXDIALOGFUNC(window, VDB_WM_COMMAND, VDB_IDCANCEL, 0), 1);
    EXPECT_EQ(GORUNNING(p), 1);
    DESTROYRUNNING(p);
    // A destroyed window is gone for both procedures.
    EXPECT_EQ(INDEXDIALOGFUNC(window, VDB_WM_COMMAND, VDB_IDCANCEL, 0), 0);
}

TEST_F(Progress, CancelOnlyInInteractiveWindows) {
    for (int16_t interactive : {1, 0}) {
        rec.polls = 0;
        rec.cancel_on_poll = 3;
        VDBPROGRESS *p = CREATERUNNINGDLL(0, 0, 10, 1, nullptr, "a", "b", "m", interactive);
        EXPECT_EQ(GORUNNING(p), 0);
        EXPECT_EQ(GORUNNING(p), 0);
        EXPECT_EQ(GORUNNING(p), interactive);
        EXPECT_EQ(ISRUNNINGABORTED(p), interactive);
        EXPECT_EQ(GORUNNING(p), interactive);  // stays cancelled
        EXPECT_EQ(rec.polls, interactive ? 4 : 0);
        DESTROYRUNNING(p);
    }
}

}  // namespace
