// The locale cache: the nine keys of section "intl", their defaults and the
// way values are cut to the cache's buffers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/scratch_dir.h"
#include "convert/convert.h"
#include "regional.h"

using namespace vdbtest;

namespace {

// Shared by the tests below for the state a profile without usable settings must leave. The loaded
// mark is 1 here too, so a load that finds nothing still counts as done.
void expect_defaults() {
    EXPECT_EQ(DECIMALPOINT(), '.');
    EXPECT_EQ(THOUSANDPOINT(), ',');
    EXPECT_EQ(DATESEPARATOR(), '/');
    EXPECT_EQ(DATEFORMAT(), 0);
    const vdb::convert::LocaleCache &c = vdb::convert::locale();
    EXPECT_EQ(c.loaded, 1);
    EXPECT_EQ(c.two_digit_year, 1);
    EXPECT_EQ(c.time_format, 1);
    EXPECT_STREQ(c.time_separator, ":");
    EXPECT_STREQ(c.am_designator, "");
    EXPECT_STREQ(c.pm_designator, "");
}

TEST(LocaleCache, DefaultsWithoutFileSectionOrKeys) {
    vdb::platform::set_profile_path("/nonexistent/dir/win.ini");
    DBLOADPROFILEVALUES();
    expect_defaults();

    // The keys stand under another section and differ from the defaults, so a reader that ignored
    // section names would give ',' and 1 here.
    use_profile("[windows]\nsDecimal=,\niDate=1\n");
    expect_defaults();

    use_profile("[intl]\nsCountry=Nowhere\n");
    expect_defaults();
}

TEST(LocaleCache, ReadsAllKeys) {
    // The sDecimal lines before and after the section are decoys: taking '?' or '!' would mean the
    // section's bounds were missed. Section and key names differ in case from the usual spelling
    // and must still match.
    use_profile(
        "; regional settings\n"
        "[Windows]\nsDecimal=?\n"
        "[INTL]\n"
        "sdecimal = ,\n"
        "sThousand=.\n"
        "sDate=-\n"
        "iDate=2\n"
        "sShortDate=dd.MM.yyyy\n"
        "iTime=0\n"
        "sTime=.\n"
        "s1159=AM\n"
        "s2359=PM\n"
        "[other]\nsDecimal=!\n");
    EXPECT_EQ(DBLOADPROFILEVALUES(), 0);
    EXPECT_EQ(DECIMALPOINT(), ',');
    EXPECT_EQ(THOUSANDPOINT(), '.');
    EXPECT_EQ(DATESEPARATOR(), '-');
    EXPECT_EQ(DATEFORMAT(), 2);
    const vdb::convert::LocaleCache &c = vdb::convert::locale();
    // Both flags default to 1, so the zeros prove that yyyy and iTime=0 were read.
    EXPECT_EQ(c.two_digit_year, 0);
    EXPECT_EQ(c.time_format, 0);
    EXPECT_STREQ(c.time_separator, ".");
    EXPECT_STREQ(c.am_designator, "AM");
    EXPECT_STREQ(c.pm_designator, "PM");
}

TEST(LocaleCache, ValuesAreCutToTheirBuffers) {
    // The quotes must come off before the cut: cutting the quoted text to 7 characters first would
    // lose the final g of evening. The key sThousand is present but empty, which gives 0 and not
    // the default ','.
    use_profile("[intl]\nsDecimal=,;\nsThousand=\nsDate=//\ns1159=morning-time\ns2359=\"evening\"\n");
    EXPECT_EQ(DECIMALPOINT(), ',');   // first character only
    EXPECT_EQ(THOUSANDPOINT(), 0);    // empty value: no grouping
    EXPECT_EQ(DATESEPARATOR(), '/');
    const vdb::convert::LocaleCache &c = vdb::convert::locale();
    EXPECT_STREQ(c.am_designator, "morning");  // 7 characters
    EXPECT_STREQ(c.pm_designator, "evening");  // quotes removed
}

// The flag is 1 when the format holds exactly two y in either case, even apart: y/M/y/d gives 1,
// while one y or four give 0. An empty value gives 0, unlike a missing key, which gives 1.
TEST(LocaleCache, TwoDigitYearFlagFromShortDate) {
    struct Case {
        const char *short_date;
        uint16_t flag;
    } cases[] = {
        {"M/d/yy", 1}, {"dd.MM.YY", 1}, {"yY-MM-dd", 1}, {"M/d/yyyy", 0},
        {"M/d/y", 0},  {"dd-MM", 0},    {"", 0},         {"y/M/y/d", 1},
    };
    for (const Case &c : cases) {
        use_profile(std::string("[intl]\nsShortDate=") + c.short_date + "\n");
        EXPECT_EQ(vdb::convert::locale().two_digit_year, c.flag) << c.short_date;
    }
}

// A load must overwrite what an earlier one stored, or the comma would survive once neither a path
// nor the variable names a profile.
TEST(LocaleCache, ReloadReplacesEarlierSettings) {
    use_comma_locale();
    EXPECT_EQ(DECIMALPOINT(), ',');
    vdb::platform::set_profile_path(nullptr);
    unsetenv("VELDADB_PROFILE");
    DBLOADPROFILEVALUES();
    expect_defaults();
}

TEST(ProfileReader, WinIniSyntax) {
    // The byte order mark must be skipped for [Intl] to be recognised, and the carriage returns
    // dropped so that they don't end up in the values. The second sDecimal must lose to the first.
    use_profile(
        "\xEF\xBB\xBF[Intl]\r\n"
        "  sDecimal  =  ,  \r\n"
        ";sThousand=x\r\n"
        "no equals sign here\r\n"
        "iDate=1x\r\n"
        "iTime=-3\r\n"
        "sTime=\r\n"
        "sDate='-'\r\n"
        "sDecimal=;\r\n"
        "[ other ]\r\n"
        "iDate=2\r\n");
    char buf[8];
    struct StringCase {
        const char *key, *fallback, *value;
    } strings[] = {
        {"SDECIMAL", "?", ","},   // first occurrence, trimmed, case-blind key
        {"sThousand", "?", "?"},  // commented out
        {"sTime", "?", ""},       // present but empty
        {"sDate", "?", "-"},
        {"missing", "fallback-text", "fallbac"},  // cut to the buffer
    };
    for (const StringCase &c : strings) {
        vdb::platform::get_profile_string("intl", c.key, c.fallback, buf, sizeof buf);
        EXPECT_STREQ(buf, c.value) << c.key;
    }
    // Reading a number stops at the first character that is no digit, so 1x gives 1. A present
    // value without digits, such as the comma, gives 0; the fallback 9 is for a missing key.
    EXPECT_EQ(vdb::platform::get_profile_int("intl", "iDate", 9), 1);
    EXPECT_EQ(vdb::platform::get_profile_int("intl", "iTime", 9), -3);
    EXPECT_EQ(vdb::platform::get_profile_int("intl", "sDecimal", 9), 0);
    EXPECT_EQ(vdb::platform::get_profile_int("intl", "nothing", 9), 9);
    EXPECT_EQ(vdb::platform::get_profile_int("other", "iDate", 9), 2);
    // With a size of 0 there is no room even for the terminator, so the result is 0 although the
    // key has a value.
    EXPECT_EQ(vdb::platform::get_profile_string("intl", "sDate", "?", buf, 0), 0u);
}

// A host may convert before anything loaded the settings: the first routine
// that needs them reads the profile. The check runs in a fresh process, where
// the cache has not been loaded yet.
TEST(LocaleCache, FirstUseLoadsTheProfile) {
    vdb::test::ScratchDir dir("vdb_convert");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "win.ini";
    vdb::test::write_file(path, "[intl]\nsDecimal=,\nsThousand=.\niDate=1\n");
    // This style runs the test binary anew for each EXPECT_EXIT. A plain fork would inherit a
    // cache that earlier tests had already loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the path is set, with no load call, so the routine itself must trigger the load. Its
    // result becomes the exit code, 0 for success.
    auto first_use = [&](auto routine) {
        vdb::platform::set_profile_path(path.c_str());
        const bool ok = routine();
        // std::exit skips the destructors of this frame: the child's own
        // scratch directory is removed here.
        std::filesystem::remove_all(dir.path());
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(first_use([] { return DECIMALPOINT() == ','; }), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(first_use([] { return STRTOFLOAT("1.234,5", 7) == 1234.5; }), testing::ExitedWithCode(0), "");
    // With iDate=1 the day comes first; the '/' and the two-digit year are defaults, as the
    // profile sets neither sDate nor sShortDate.
    EXPECT_EXIT(first_use([] {
                    char text[VDB_DATE_TEXT_SIZE];
                    DATETOSTR("19940105", text);
                    return std::string(text) == "05/01/94";
                }),
                testing::ExitedWithCode(0), "");
}

}  // namespace
