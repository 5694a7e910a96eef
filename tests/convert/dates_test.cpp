// Date and time conversions under the regional settings: display dates and
// times both ways, day numbers, weekdays and the SQL month-name form.
#include <random>
#include <string>

#include "regional.h"

using namespace vdbtest;

namespace {

// The stored form is exactly 8 characters and the buffer has no room for a NUL, so the string is
// built with an explicit length.
std::string today() {
    char d[8];
    CURRENTDATE(d);
    return std::string(d, 8);
}

// The output buffer is sized to the 8 stored characters, so a terminator written behind them would
// count as damage to the guard.
std::string str_to_date(const char *text) {
    Guarded<8> out;
    STRTODATE(text, out.data());
    EXPECT_TRUE(out.intact());
    return out.text(8);
}

// Unlike the stored form, the display text ends at a NUL and is read up to it.
std::string date_to_str(const char *stored) {
    Guarded<VDB_DATE_TEXT_SIZE> out;
    DATETOSTR(stored, out.data());
    EXPECT_TRUE(out.intact());
    return out.c_str();
}

// Numbers are taken in the order set by iDate, and a missing one is filled from the current date.
// A short year gets the 1900s while two-digit years are in force, so 93 is stored as 1993; with a
// yyyy short date it stays 0093. A text with no number above zero becomes eight blanks.
TEST(DisplayDates, ReadWithOrderAndTwoDigitYears) {
    const std::string year = today().substr(0, 4);
    struct Case {
        const char *profile;
        const char *text;
        std::string stored;
    } cases[] = {
        {"", "1/2/93", "19930102"},
        {"", "1/2", year + "0102"},
        {"", "1/2/00", year + "0102"},          // a year 0 is missing
        {"", "", "        "},
        {"", "0/0/0", "        "},
        {"", " 1/2/93", "19020101"},            // the blank is the first separator
        {"", "13/45/93", "19931345"},           // no range check
        {"", "01-05-2001", "20010105"},         // any character separates
        {"", "1/2/1993xyz", "19930102"},
        {"", "12/31/99999", "99991231"},        // four characters per number at most
        {"sShortDate=M/d/yyyy\n", "1/2/93", "00930102"},
        {"iDate=1\nsDate=.\n", "2.1.93", "19930102"},
        {"iDate=1\n", "25/12/2026", "20261225"},
        {"iDate=2\n", "1993/01/02", "19930102"},
        {"iDate=7\n", "93-1-2", "19930102"},
    };
    for (const Case &c : cases) {
        use_profile(std::string("[intl]\n") + c.profile);
        EXPECT_EQ(str_to_date(c.text), c.stored) << "'" << c.text << "' " << c.profile;
    }
    // The loop ends with the year-first profile. The defaults are put back so that the single
    // number below is read as a month.
    use_profile("[intl]\n");
    const std::string now = today();
    // "5" gives just the month; the year and the day come from the current date.
    EXPECT_EQ(str_to_date("5"), now.substr(0, 4) + "05" + now.substr(6, 2));
    EXPECT_EQ(str_to_date(nullptr), "        ");
}

// Years 1901 to 1999 shrink to two digits while the two-digit setting is on; 1994 becomes 94 but
// 2001 stays whole. 1900 also stays whole, as "00" would be read back as a missing year. An empty
// date separator joins the numbers without a gap: "010594".
TEST(DisplayDates, WriteWithOrderAndTwoDigitYears) {
    struct Case {
        const char *profile;
        const char *stored;
        const char *text;
    } cases[] = {
        {"", "19940105", "01/05/94"},
        {"", "20010105", "01/05/2001"},
        {"", "19000101", "01/01/1900"},
        {"", "00500101", "01/01/50"},
        {"", "        ", ""},
        {"", "00000000", ""},
        {"", "1994 1 5", "01/05/94"},     // blanks read as leading blanks
        {"sShortDate=dd/MM/yyyy\n", "19940105", "01/05/1994"},
        {"iDate=1\nsDate=.\n", "19940105", "05.01.94"},
        {"iDate=2\nsDate=-\n", "20240229", "2024-02-29"},
        {"iDate=2\nsDate=-\n", "19991231", "99-12-31"},
        {"sDate=\n", "19940105", "010594"},  // no separator character set
    };
    for (const Case &c : cases) {
        use_profile(std::string("[intl]\n") + c.profile);
        EXPECT_EQ(date_to_str(c.stored), c.text) << c.stored << " " << c.profile;
    }
    use_profile("[intl]\n");
    EXPECT_EQ(date_to_str(nullptr), "");
    EXPECT_EQ(date_to_str("99999999"), "99/99/9999");  // the longest display text
}

// The year is checked by the every-fourth-year rule alone, which is why 02/29/1900 counts as
// valid. An empty text is a valid date too. The yyyy profile keeps 0001 as year 1; under two-digit
// years it would become 1901.
TEST(DisplayDates, Validation) {
    use_profile("[intl]\nsShortDate=M/d/yyyy\n");
    struct Case {
        const char *text;
        int16_t valid;
    } cases[] = {
        {"02/29/1996", 1}, {"02/29/1900", 1}, {"02/30/1996", 0}, {"02/29/1997", 0},
        {"02/28/1997", 1}, {"", 1},           {"12/31/1996", 1}, {"04/31/1996", 0},
        {"13/01/1996", 0}, {"-1/2/1993", 0},  {"01/32/1996", 0}, {"01/01/0001", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(ISDATE(c.text), c.valid) << "'" << c.text << "'";
}

// Day 1 is January 1 of year 1, and a date's number is 365 * (y - 1) + (y - 1) / 4 + day of the
// year. For 19940101 that is 727445 + 498 + 1 = 727944. The weekday is (number - 1) % 7 with 0 for
// Sunday: 727943 % 7 = 6, a Saturday.
TEST(DayNumbers, KnownDaysAndWeekdays) {
    struct Case {
        const char *stored;
        int32_t days;
        int16_t weekday;
    } cases[] = {
        {"00010101", 1, 0},      {"00041231", 1461, 4},   {"00050101", 1462, 5},
        {"00040229", 1155, 6},   {"19940101", 727944, 6}, {"20240101", 738901, 1},
        {"20261223", 739988, 3},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DATETODAYS(c.stored), c.days) << c.stored;
        EXPECT_EQ(WEEKDAY(c.stored), c.weekday) << c.stored;
        Guarded<8> out;
        DAYSTODATE(c.days, out.data());
        EXPECT_EQ(out.text(8), c.stored);
        EXPECT_TRUE(out.intact());
    }
    // Year, month and day all read as 0 here, so the formula gives 365 * (0 - 1) = -365.
    EXPECT_EQ(DATETODAYS("        "), -365);  // the empty date
    EXPECT_EQ(DATETODAYS("19941501"), DATETODAYS("19940001"));  // month 15 counts as 0
    // These numbers lie outside the years 1 to 9999 or at an edge, except 1460. The stored text is
    // left open; what must hold is that 8 bytes are enough and that the weekday stays in 0 to 6,
    // although a plain % on a negative number would give a negative result.
    for (int32_t n : {0, -1, -365, INT32_MIN, INT32_MAX, 1460}) {
        Guarded<8> out;
        DAYSTODATE(n, out.data());
        EXPECT_TRUE(out.intact()) << n;
        int16_t w = WEEKDAY(out.data());
        EXPECT_GE(w, 0);
        EXPECT_LE(w, 6);
    }
}

// Every day of years 1 to 9999 maps to a valid stored date one after the
// other, and back to its number.
TEST(DayNumbers, InverseForEveryDate) {
    // Year 9999 is no leap year, so the leap days up to it are 9999 / 4 = 2499 and the last number
    // is 3652134.
    const int32_t last = DATETODAYS("99991231");
    ASSERT_EQ(last, 9999 * 365 + 9999 / 4);
    static const int kLength[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // This calendar is stepped by hand next to the day number, so the expected dates do not depend
    // on the routines under test.
    int y = 1, m = 1, d = 1;
    for (int32_t n = 1; n <= last; ++n) {
        char stored[8];
        DAYSTODATE(n, stored);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d%02d%02d", y, m, d);
        // The loop runs over 3.6 million days. ASSERT stops at the first mismatch, where EXPECT
        // would report each later day as well.
        ASSERT_EQ(std::string(stored, 8), expected) << n;
        ASSERT_EQ(DATETODAYS(stored), n) << expected;
        // February has 29 days whenever the year divides by 4. Century years get no exception, in
        // line with the day number formula.
        const int length = (m == 2 && y % 4 != 0) ? 28 : kLength[m];
        if (++d > length) {
            d = 1;
            // The comma joins both assignments into the one branch, so the year advances just when
            // the month rolls over.
            if (++m > 12) m = 1, ++y;
        }
    }
}

std::string time_to_str(const char *stored) {
    Guarded<VDB_TIME_TEXT_SIZE> out;
    TIMETOSTR(stored, out.data());
    EXPECT_TRUE(out.intact());
    return out.c_str();
}

std::string str_to_time(const char *text) {
    Guarded<8> out;
    STRTOTIME(text, out.data());
    EXPECT_TRUE(out.intact());
    return out.text(8);
}

constexpr const char *k12Hours = "iTime=0\ns1159=am\ns2359=pm\n";

// The stored form is hours, minutes, seconds and hundredths, two digits each. Blanks and all zeros
// both mean no time and give an empty text. In 12-hour mode the hour is taken modulo 12, so noon
// is written 00:00:00.00pm and 13 becomes 01. Designators are cut to 7 characters: "PMtimeXY" ends
// as "PMtimeX".
TEST(DisplayTimes, Write) {
    struct Case {
        const char *profile, *stored, *text;
    } cases[] = {
        {"", "13050950", "13:05:09.50"},
        {"", "00000000", ""},
        {"", "        ", ""},
        {"", "00000001", "00:00:00.01"},
        {"sTime=.\n", "13050950", "13.05.09.50"},
        {k12Hours, "13050950", "01:05:09.50pm"},
        {k12Hours, "12000000", "00:00:00.00pm"},
        {k12Hours, "09300000", "09:30:00.00am"},
        {k12Hours, "00000000", ""},
        {"iTime=0\ns1159=AMtimeX\ns2359=PMtimeXY\n", "23595999", "11:59:59.99PMtimeX"},
        {"iTime=0\n", "15000000", "03:00:00.00"},
    };
    for (const Case &c : cases) {
        use_profile(std::string("[intl]\n") + c.profile);
        EXPECT_EQ(time_to_str(c.stored), c.text) << c.stored << " " << c.profile;
    }
}

// A designator counts once the seconds have been read, and it must match the whole rest of the
// text, ignoring case: "pmx" adds nothing. With pm, 12 is added to the hour as it stands, so 00 pm
// becomes 12, the reverse of how noon is written, and 12 pm becomes 24.
TEST(DisplayTimes, Read) {
    struct Case {
        const char *profile, *text, *stored;
    } cases[] = {
        {"", "1:30", "01300000"},
        {"", "", "        "},
        {"", "0:0:0.0", "        "},
        {"", "13:05:09.50", "13050950"},
        {"", "10:30:00 pm", "10300000"},       // 24-hour clock: no designator
        {k12Hours, "10:30:00 pm", "22300000"},
        {k12Hours, "10:30:00 PM", "22300000"},
        {k12Hours, "12:00:00 pm", "24000000"},
        {k12Hours, "00:00:00 pm", "12000000"},
        {k12Hours, "10:30:00 am", "10300000"},
        {k12Hours, "10:30 pm", "10300000"},    // "p" is taken as a separator
        {k12Hours, "10:30:00.25pm", "22300025"},
        {k12Hours, "10:30:00 pmx", "10300000"},
    };
    for (const Case &c : cases) {
        use_profile(std::string("[intl]\n") + c.profile);
        EXPECT_EQ(str_to_time(c.text), c.stored) << "'" << c.text << "' " << c.profile;
    }
    EXPECT_EQ(str_to_time(nullptr), "        ");
}

TEST(SqlDates, WriteMonthNameForm) {
    use_profile("[intl]\n");
    struct Case {
        const char *stored, *text;
    } cases[] = {
        {"19940105", "Jan 5 1994"},
        {"20261231", "Dec 31 2026"},
        {"        ", "??? 0 0"},
        {"19941305", "??? 5 1994"},
        {"-999-9-9", "??? -9 -999"},  // the longest text
    };
    for (const Case &c : cases) {
        Guarded<VDB_SQL_DATE_TEXT_SIZE> out;
        EXPECT_EQ(DATETOSQLDATE(c.stored, out.data()), static_cast<int16_t>(std::strlen(c.text)));
        EXPECT_EQ(out.c_str(), c.text) << c.stored;
        EXPECT_TRUE(out.intact());
    }
    Guarded<VDB_SQL_DATE_TEXT_SIZE> out;
    // The display text passes through the stored form first, so 94 comes out as 1994 under
    // two-digit years.
    EXPECT_EQ(STRTOSQLDATE("1/5/94", out.data()), 10);
    EXPECT_EQ(out.c_str(), "Jan 5 1994");
    EXPECT_EQ(STRTOSQLDATE("", out.data()), 7);
    EXPECT_EQ(out.c_str(), "??? 0 0");
}

// Failure has two forms. If the month can't be read, the stored date is set to blanks; if the
// month is good but the day is missing or outside 1 to 31, the output is not touched. The day
// isn't checked against the month, so Feb 30 passes. The display variant gives an empty text in
// both cases.
TEST(SqlDates, ReadMonthNameForm) {
    use_profile("[intl]\n");
    struct Case {
        const char *text;
        int16_t ok;
        const char *stored;  // "########" when the output stays as it was
        const char *display;
    } cases[] = {
        {"Jan 5 1994", 1, "19940105", "01/05/94"},
        {"JANUARY 5, 1994", 1, "19940105", "01/05/94"},
        {"  dec 31,1999", 1, "19991231", "12/31/99"},
        {"1 5 1994", 1, "19940105", "01/05/94"},
        {"12, 25, 2026", 1, "20261225", "12/25/2026"},
        {"Dec 31 94", 1, "00941231", "12/31/94"},    // the year as written
        {"", 1, "        ", ""},
        {"    ", 1, "        ", ""},
        {"Feb 30 1994", 1, "19940230", "02/30/94"},
        {"Foo 1 1994", 0, "        ", ""},
        {"??? 1 1994", 0, "        ", ""},
        {"13 1 1994", 0, "        ", ""},
        {"Ja", 0, "        ", ""},
        {"Jan 32 1994", 0, "########", ""},
        {"Jan 0 1994", 0, "########", ""},
        {"Jan", 0, "########", ""},
    };
    for (const Case &c : cases) {
        Guarded<8> out;
        EXPECT_EQ(SQLDATETODATE(c.text, out.data()), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(out.text(8), c.stored) << "'" << c.text << "'";
        EXPECT_TRUE(out.intact());
        Guarded<VDB_DATE_TEXT_SIZE> display;
        EXPECT_EQ(SQLDATETOSTR(c.text, display.data()), c.ok);
        EXPECT_EQ(display.c_str(), c.display) << "'" << c.text << "'";
        EXPECT_TRUE(display.intact());
    }
}

TEST(CurrentDateTime, StoredForms) {
    char d[8], t[8];
    CURRENTDATE(d);
    CURRENTTIME(t);
    use_profile("[intl]\nsShortDate=M/d/yyyy\n");
    EXPECT_EQ(ISDATE(date_to_str(d).c_str()), 1);
    for (char c : std::string(t, 8)) EXPECT_TRUE(c >= '0' && c <= '9');
    // Both sides have two digits, so comparing them as text is the same as comparing the hours as
    // numbers.
    EXPECT_LT(std::string(t, 2), "24");
    EXPECT_GE(std::string(d, 4), "2000");
}

// The calls without a checked result must simply return. A null date gives day number 0, unlike
// the blank date with its -365, and ISDATE takes null as the valid empty date.
TEST(NullPointers, GiveNeutralResults) {
    use_profile("[intl]\n");
    STRTODATE("1/2/93", nullptr);
    DATETOSTR("19930102", nullptr);
    CURRENTDATE(nullptr);
    CURRENTTIME(nullptr);
    DAYSTODATE(5, nullptr);
    TIMETOSTR("12000000", nullptr);
    STRTOTIME("12:00", nullptr);
    FLOATTOSTR(1.5, nullptr, 5, 2);
    FLOATPOINTTOSTR(1.5, nullptr, 5, 2);
    FLOATTOSORTEDSTR(1.5, nullptr, 5, 2);
    LONGTOSTR(1, nullptr, 5);
    EXPECT_EQ(DATETODAYS(nullptr), 0);
    EXPECT_EQ(ISDATE(nullptr), 1);
    EXPECT_EQ(DATETOSQLDATE("19930102", nullptr), 0);
    EXPECT_EQ(STRTOSQLDATE("1/2/93", nullptr), 0);
    EXPECT_EQ(SQLDATETODATE("Jan 1 1993", nullptr), 0);
    EXPECT_EQ(SQLDATETOSTR("Jan 1 1993", nullptr), 0);
    // The "x" shows that the call really writes an empty text and doesn't just leave the buffer
    // alone.
    char out[VDB_DATE_TEXT_SIZE] = "x";
    EXPECT_EQ(SQLDATETOSTR(nullptr, out), 1);  // no text reads as the empty date
    EXPECT_STREQ(out, "");
    EXPECT_EQ(DATETOSQLDATE(nullptr, out), 7);
}

// A stored form that ends early at a NUL is read up to the NUL only: what
// lies behind it in the caller's memory makes no difference.
TEST(StoredForms, ShortTextsEndAtTheirNul) {
    use_profile("[intl]\niTime=0\ns1159=am\ns2359=pm\n");
    struct Case {
        const char *text;  // the stored form up to its NUL
        int32_t days;
        const char *display, *sql, *time;
    } cases[] = {
        {"", -365, "", "??? 0 0", ""},
        {"1994", 727943, "00/00/94", "??? 0 1994", "07:94:"},
        {"199401", 727943, "01/00/94", "Jan 0 1994", "07:94:01."},
        {"13", 4383, "00/00/13", "??? 0 13", "01:"},
    };
    for (const Case &c : cases) {
        // Both fill characters are digits, so a read past the NUL would change the numbers, and in
        // a different way for each fill.
        for (char garbage : {'0', '9'}) {
            char buffer[9];
            std::memset(buffer, garbage, sizeof buffer);
            // The + 1 copies the NUL as well; without it the fill would directly continue the
            // text.
            std::memcpy(buffer, c.text, std::strlen(c.text) + 1);
            EXPECT_EQ(DATETODAYS(buffer), c.days) << "'" << c.text << "' " << garbage;
            EXPECT_EQ(date_to_str(buffer), c.display) << "'" << c.text << "' " << garbage;
            Guarded<VDB_SQL_DATE_TEXT_SIZE> sql;
            DATETOSQLDATE(buffer, sql.data());
            EXPECT_EQ(sql.c_str(), c.sql) << "'" << c.text << "' " << garbage;
            Guarded<VDB_TIME_TEXT_SIZE> time;
            TIMETOSTR(buffer, time.data());
            EXPECT_EQ(time.c_str(), c.time) << "'" << c.text << "' " << garbage;
        }
    }
}

// Arbitrary texts and stored forms never make a routine write past its
// documented output size.
TEST(ArbitraryInput, OutputsStayInTheirBuffers) {
    const char alphabet[] = "0123456789 /-:.,aApPmMJjDdNn?\x80\xff";
    // The seed is fixed, so a failing text comes up again in the next run.
    std::mt19937 rng(99);
    // sizeof counts the closing NUL, so the last usable index is sizeof - 2. The bounds of this
    // distribution are inclusive.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof alphabet) - 2);
    std::uniform_int_distribution<int> length(0, 24);
    // The second profile has designators longer than their buffers, which gives the longest time
    // texts. The third has empty separators.
    for (const char *profile : {"", "iTime=0\ns1159=ABCDEFGH\ns2359=abcdefgh\niDate=1\n",
                                "iDate=2\nsShortDate=yyyy\nsDate=\nsTime=\n"}) {
        use_profile(std::string("[intl]\n") + profile);
        for (int i = 0; i < 3000; ++i) {
            std::string text;
            for (int n = length(rng); n > 0; --n) text += alphabet[pick(rng)];
            // All 8 bytes are filled and the alphabet holds no NUL, so a routine must stop by
            // count when it reads this form.
            char stored[8];
            for (char &c : stored) c = alphabet[pick(rng)];
            Guarded<8> a, b, c;
            Guarded<VDB_DATE_TEXT_SIZE> d, e;
            Guarded<VDB_TIME_TEXT_SIZE> f;
            Guarded<VDB_SQL_DATE_TEXT_SIZE> g, h;
            STRTODATE(text.c_str(), a.data());
            STRTOTIME(text.c_str(), b.data());
            SQLDATETODATE(text.c_str(), c.data());
            SQLDATETOSTR(text.c_str(), d.data());
            DATETOSTR(stored, e.data());
            TIMETOSTR(stored, f.data());
            DATETOSQLDATE(stored, g.data());
            STRTOSQLDATE(text.c_str(), h.data());
            // These two have no output buffer. They run just to show that they cope with such
            // input.
            ISDATE(text.c_str());
            WEEKDAY(stored);
            for (bool ok : {a.intact(), b.intact(), c.intact(), d.intact(), e.intact(), f.intact(),
                            g.intact(), h.intact()})
                ASSERT_TRUE(ok) << "'" << text << "' '" << std::string(stored, 8) << "'";
        }
    }
}

}  // namespace
