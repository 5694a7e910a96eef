// Skips of more than one record in shared mode while another program
// changes the index between the steps of one skip.
#include <cstring>

#include "fixture.h"

namespace vdbtest {
namespace {

class SharedSkipTest : public IndexTest {};

// The filter function runs between the steps of a skip: on the first record
// that has the trigger key, the other program changes a key.
struct Between {
    VDBHANDLE env = 0, other = 0;
    const char *trigger = "", *seek = "", *replace = "";
    bool done = false;
    int16_t rc = 0;
};
Between between;

int16_t change_between_steps() {
    char text[8] = {};
    DBGETFIELDDLL(between.env, 0, text, sizeof text);
    if (!between.done && std::strncmp(text, between.trigger, std::strlen(between.trigger)) == 0) {
        between.done = true;
        between.rc = DBSEEKDLL(between.other, between.seek);
        if (!between.rc) between.rc = DBREPLACEDLL(between.other, 0, between.replace);
    }
    return 1;
}

// A skip counts on from the record it stands on among the keys as they are
// now: a key that moved in front of it, or away from it, between two steps
// is neither passed twice nor taken for the next one.
TEST_F(SharedSkipTest, StepsOfOneSkipFollowChangesMadeBetweenThem) {
    struct Case {
        const char *trigger, *seek, *replace, *lands_on;
        int16_t count;
    } cases[] = {
        // From A, skip 2: B is the first step, then C moves to the front; the
        // second step is D (B again when the step reused the old path).
        {"B", "C", "0", "D", 2},
        // From F back 2: E first, then D moves behind F; the second step is C.
        {"E", "D", "Z", "C", -2},
        // From A, skip 3: B, then B itself moves to the end; on from B's old
        // place: C, D.
        {"B", "B", "Z", "D", 3},
    };
    char table[] = "t0";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replace + std::string(" for ") + c.seek);
        ++table[1];
        init(1);
        make_table(table, "NAME C 4", {"NAME"}, {{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"F"}});
        VDBHANDLE other = 0;
        ASSERT_EQ(DBINITDLL(2, 1, 0, 0, 8, 1, 0, &other), 0);
        ASSERT_EQ(DBUSEDLL(other, path(table).c_str()), 0);
        ASSERT_EQ(DBUSEINDEXDLL(other, path(table + std::string("1")).c_str()), 0);
        ASSERT_EQ(c.count > 0 ? DBTOPDLL(env) : DBBOTTOMDLL(env), 0);
        between = Between{env, other, c.trigger, c.seek, c.replace};
        DBSETFILTERDLL(env, change_between_steps);
        ASSERT_EQ(DBSKIPDLL(env, c.count), 0);
        DBSETFILTERDLL(env, nullptr);
        EXPECT_TRUE(between.done);
        EXPECT_EQ(between.rc, 0);
        char text[8] = {};
        DBGETFIELDDLL(env, 0, text, sizeof text);
        EXPECT_EQ(std::string(text), std::string(c.lands_on) + "   ");
        DBTHEENDDLL(&other);
    }
}

}  // namespace
}  // namespace vdbtest
