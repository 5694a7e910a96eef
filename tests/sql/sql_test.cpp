// The SQL driver interface: the validator registration, what the validator
// receives, and the error text drivers report through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/error.h"
#include "engine/support.h"
#include "sql/driver.h"
#include "veldadb.h"

using vdbtest::TestEnv;

namespace {

// Holds std::string copies, not pointers, so the texts can be compared after the caller's
// connection buffer is gone.
std::string g_seen[5];

int32_t test_driver(int16_t channel, int16_t operation, int32_t argument, intptr_t parameter) {
    return channel + operation + argument + static_cast<int32_t>(parameter);
}

// The five texts lie 32 bytes apart, so text i starts at connection + 32 * i. The strcmp sees the
// first one only, because it stops at that field's NUL.
VDBSQLDRIVER validator(const char *connection) {
    for (int i = 0; i < 5; ++i) g_seen[i] = connection + 32 * i;
    DBSQLERROR("validator ran");
    return std::strcmp(connection, "SQLITE") == 0 ? test_driver : nullptr;
}

}  // namespace

TEST(Sql, ValidatorGetsTheConnectionTexts) {
    TestEnv t;
    vdb::Environment *env = t.env();
    EXPECT_EQ(DBSETSQLVALIDDLL(t.handle, validator), nullptr);
    // Each registration returns the validator held before it: null at first, then the one just
    // set.
    EXPECT_EQ(DBSETSQLVALIDDLL(t.handle, validator), validator);
    const char *texts[5] = {"SQLITE", "server", "user", "pw", "db.sqlite"};
    char *fields[5] = {env->sql.type, env->sql.server, env->sql.user, env->sql.password, env->sql.database};
    for (int i = 0; i < 5; ++i) std::strcpy(fields[i], texts[i]);
    VDBSQLDRIVER driver = vdb::sql::find_driver(*env);
    ASSERT_EQ(driver, test_driver);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g_seen[i], texts[i]);
    EXPECT_STREQ(vdb::sql::error_text(), "validator ran");
    // test_driver adds its arguments, so 1 + 2 + 3 + 4 = 10 shows that all four arrive. A null
    // driver is answered with 0 instead of being called.
    EXPECT_EQ(vdb::sql::call(driver, 1, 2, 3, 4), 10);
    EXPECT_EQ(vdb::sql::call(nullptr, 1, 2, 3, 4), 0);

    std::strcpy(env->sql.type, "OTHER");
    EXPECT_EQ(vdb::sql::find_driver(*env), nullptr);
    DBSETSQLVALIDDLL(t.handle, nullptr);
    EXPECT_EQ(vdb::sql::find_driver(*env), nullptr);
    EXPECT_STREQ(vdb::sql::error_text(), "");  // emptied before asking
}

TEST(Sql, ErrorTextIsCutAndShownAsPercentS) {
    std::string longer(400, 'e');
    const char *text = DBSQLERROR(longer.c_str());
    // Of 400 characters 255 are kept, and the returned pointer is the error context's own detail
    // buffer.
    EXPECT_EQ(std::strlen(text), 255u);
    EXPECT_EQ(text, vdb::error_context().detail);
    EXPECT_STREQ(DBSQLERROR(nullptr), "");
    DBSQLERROR("no such table");
    // The name set here fills the brackets of message 554, and the last DBSQLERROR text fills its
    // second line.
    vdb::set_error_file("ORDERS");
    char out[128] = "";
    vdb::expand_template(out, sizeof out, 554);
    EXPECT_STREQ(out, "Error on SQL Query for alias [ORDERS]\nno such table\n");
}
