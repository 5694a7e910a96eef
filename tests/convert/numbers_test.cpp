// Number conversions: parsing, fixed-width formatting, the sorted form and
// the in-place switch between point form and locale form, in both regional
// conventions.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "regional.h"

using namespace vdbtest;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The count limits how many characters are read, and 0 or less reads none. A sign must stand right
// before the digits, so "- 5" is 0. Values wrap: 2147483648 becomes INT32_MIN, and the 16-bit
// result keeps the low half, so 40000 turns into 40000 - 65536 = -25536.
TEST(IntegerParsing, SignsBlanksAndWrapAround) {
    struct Case {
        const char *text;
        int16_t count;
        int32_t as_long;
        int16_t as_int;
    } cases[] = {
        {"  -123", 6, -123, -123},
        {"+7", 2, 7, 7},
        {"- 5", 3, 0, 0},
        {"12ab", 4, 12, 12},
        {"", 0, 0, 0},
        {"    ", 4, 0, 0},
        {"12345", 3, 123, 123},  // the count ends the number
        {"99", 0, 0, 0},
        {"99", -4, 0, 0},
        {"40000", 5, 40000, -25536},
        {"-32768", 6, -32768, -32768},
        {"2147483648", 10, INT32_MIN, 0},
        {"4294967297", 10, 1, 1},
        {"--5", 3, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(STRTOLONG(c.text, c.count), c.as_long) << "'" << c.text << "'";
        EXPECT_EQ(STRTOINT(c.text, c.count), c.as_int) << "'" << c.text << "'";
    }
    EXPECT_EQ(STRTOLONG(nullptr, 5), 0);
}

// A value too wide for its field loses characters from the left, the sign first: -15 in two places
// is "15". There are no stars here, unlike in the real number routines.
TEST(IntegerFormatting, RightAlignedWithDroppedHighDigits) {
    struct Case {
        int32_t value;
        int16_t width;
        const char *text;
    } cases[] = {
        {0, 3, "  0"},     {-5, 2, "-5"},       {-15, 2, "15"},   {42, 5, "   42"},
        {-42, 5, "  -42"}, {12345, 3, "345"},   {-5, 1, "5"},     {7, 1, "7"},
        {INT32_MIN, 11, "-2147483648"},         {INT32_MIN, 5, "83648"},
        {INT32_MAX, 12, "  2147483647"},
    };
    for (const Case &c : cases) {
        Guarded<12> out;
        LONGTOSTR(c.value, out.data(), c.width);
        EXPECT_EQ(out.text(static_cast<size_t>(c.width)), c.text) << c.value;
        // The character behind the field keeps its filler, which shows that no NUL is added.
        EXPECT_EQ(out.bytes[c.width], '#');
        // Values that fit 16 bits must give the same text through the short routine.
        if (c.value >= INT16_MIN && c.value <= INT16_MAX) {
            Guarded<12> out16;
            INTTOSTR(static_cast<int16_t>(c.value), out16.data(), c.width);
            EXPECT_EQ(out16.text(static_cast<size_t>(c.width)), c.text) << c.value;
        }
    }
    Guarded<0> none;
    LONGTOSTR(123, none.data(), 0);
    INTTOSTR(123, none.data(), -3);
    EXPECT_TRUE(none.intact());
    Guarded<6> out;
    // 32768 has no positive 16-bit form, so this value shows whether the digits are made in a
    // wider type.
    INTTOSTR(INT16_MIN, out.data(), 6);
    EXPECT_EQ(out.text(6), "-32768");
}

TEST(PointParsing, DecimalsHexAndGrouping) {
    struct Case {
        const char *text;
        int16_t count;
        double value;
        int digits;
    } cases[] = {
        {"0x1A", 4, 26, 0},
        {"0x", 2, 0, 0},          // too short for the prefix: base 10
        {"0x1", 3, 1, 0},
        {"0XfF", 4, 255, 0},
        {"-0x1.8", 6, -1.5, 1},
        {"1,234.50", 8, 1234.5, 2},
        {" +3.25xyz", 9, 3.25, 2},
        {"1.5", 1, 1, 0},
        {"", 0, 0, 0},
        {"  .5", 4, 0.5, 1},
        {"12e3", 4, 12, 0},
        {"0.1", 3, 0.1, 1},
        {"123456789012345678901234567890", 30, 123456789012345678901234567890.0, 0},
        {"0.000000000000000000000000000001", 32, 1e-30, 30},
    };
    // Both conventions run over the same table because the point form must not depend on the
    // regional settings.
    for (Locale l : {Locale::Point, Locale::Comma}) {
        use_locale(l);
        for (const Case &c : cases) {
            // The odd start values reveal an output that was not written.
            double v = -99;
            uint8_t d = 99;
            EXPECT_EQ(STRTOFLOATPOINTLP(c.text, c.count, &v, &d), c.digits) << c.text;
            EXPECT_EQ(v, c.value) << c.text << " " << locale_name(l);
            EXPECT_EQ(d, c.digits) << c.text;
            d = 99;
            EXPECT_EQ(STRTOFLOATPOINT(c.text, c.count, &d), c.value) << c.text;
            EXPECT_EQ(d, c.digits);
        }
    }
    EXPECT_EQ(STRTOFLOATPOINT("5", 1, nullptr), 5);
    EXPECT_EQ(STRTOFLOATPOINTLP("5", 1, nullptr, nullptr), 0);
}

// The thousands character is skipped before the decimal character but ends the number after it:
// with "." as decimal, "1.234,5" is 1.234 with 3 digits and not 1.2345. Other characters end the
// number, so "0x10" stops at the x and gives 0.
TEST(LocaleParsing, FollowsDecimalAndThousandsCharacters) {
    struct Case {
        Locale locale;
        const char *text;
        double value;
        int digits;
    } cases[] = {
        {Locale::Point, "1,234.5", 1234.5, 1},
        {Locale::Point, "  -0.25", -0.25, 2},
        {Locale::Point, "1.234,5", 1.234, 3},
        {Locale::Point, "0x10", 0, 0},  // no base 16 in the locale form
        {Locale::Point, "+12abc", 12, 0},
        {Locale::Comma, "1.234,5", 1234.5, 1},
        {Locale::Comma, "-1,5", -1.5, 1},
        {Locale::Comma, "1,234.5", 1.234, 3},
        {Locale::Comma, "", 0, 0},
    };
    for (const Case &c : cases) {
        use_locale(c.locale);
        const int16_t count = static_cast<int16_t>(std::strlen(c.text));
        double v = -99;
        EXPECT_EQ(STRTOFLOATLP(c.text, count, &v), c.digits) << c.text;
        EXPECT_EQ(v, c.value) << c.text << " " << locale_name(c.locale);
        EXPECT_EQ(STRTOFLOAT(c.text, count), c.value) << c.text;
    }
    use_profile("[intl]\nsDecimal=,\nsThousand=\n");
    EXPECT_EQ(STRTOFLOAT("1.234,5", 7), 1);  // no grouping: "." ends the number
}

// The characters are checked one by one and their order plays no part, so "--1" and the empty text
// pass. Blank, minus, digits and the two regional characters are accepted; a plus sign is not,
// although the parsers take it.
TEST(IsNumeric, CharactersOnly) {
    struct Case {
        Locale locale;
        const char *text;
        int16_t result;
    } cases[] = {
        {Locale::Point, "", 1},          {Locale::Point, "--1", 1},
        {Locale::Point, "1e5", 0},       {Locale::Point, " 1,234.5 ", 1},
        {Locale::Point, "12a", 0},       {Locale::Point, "+1", 0},
        {Locale::Comma, "1.234,5", 1},   {Locale::Comma, "1;5", 0},
    };
    for (const Case &c : cases) {
        use_locale(c.locale);
        EXPECT_EQ(ISNUMERIC(c.text), c.result) << "'" << c.text << "'";
    }
    // With no thousands character set, the comma loses its place among the accepted characters.
    use_profile("[intl]\nsDecimal=.\nsThousand=\n");
    EXPECT_EQ(ISNUMERIC("1,234"), 0);
    EXPECT_EQ(ISNUMERIC("1234.5"), 1);
}

struct RealCase {
    double value;
    int16_t width, decimals;
    const char *point_locale;  // FLOATTOSTR with "." and ","
    const char *comma_locale;  // FLOATTOSTR with "," and "."
    const char *point_form;    // FLOATPOINTTOSTR
};

TEST(RealFormatting, LocaleAndPointForms) {
    const RealCase cases[] = {
        {1234.5, 10, 2, "  1,234.50", "  1.234,50", "   1234.50"},
        {-0.5, 6, 2, " -0.50", " -0,50", " -0.50"},
        {0.05, 6, 3, " 0.050", " 0,050", " 0.050"},
        {-1234.5, 7, 2, "*******", "*******", "*******"},
        {1234.5, 7, 2, "1234.50", "1234,50", "1234.50"},
        {0.001, 6, 2, "  0.00", "  0,00", "  0.00"},
        {-0.001, 6, 2, "  0.00", "  0,00", "  0.00"},  // zero has no sign
        {-0.0, 4, 1, " 0.0", " 0,0", " 0.0"},
        {0, 5, 0, "    0", "    0", "    0"},
        {1.5, 4, 5, "1.50", "1,50", "1.50"},           // decimals lowered to width - 2
        {5, 1, 2, "5", "5", "5"},
        {1234567, 9, 0, "1,234,567", "1.234.567", "  1234567"},
        {1234567, 8, 0, "1234,567", "1234.567", " 1234567"},  // marks only where room is left
        {12345, 5, 0, "12345", "12345", "12345"},
        {123456, 5, 0, "*****", "*****", "*****"},
        {12345, 5, 1, "*****", "*****", "*****"},
        {99.999, 5, 2, "*****", "*****", "*****"},  // rounds up to 100.00
        {-15, 2, 0, "**", "**", "**"},
        {-5, 2, 0, "-5", "-5", "-5"},
        {-0.5, 4, 2, "****", "****", "****"},
        {0.5, 3, 2, "0.5", "0,5", "0.5"},
        {0.125, 4, 2, "0.13", "0,13", "0.13"},       // exact ties round away from zero
        {-0.125, 5, 2, "-0.13", "-0,13", "-0.13"},
        {2.5, 1, 0, "3", "3", "3"},
        {-2.5, 2, 0, "-3", "-3", "-3"},
        {0.375, 4, 2, "0.38", "0,38", "0.38"},
        {1.005, 4, 2, "1.00", "1,00", "1.00"},       // 1.00499999... in binary
        {0.1, 20, 18, "0.100000000000000006", "0,100000000000000006", "0.100000000000000006"},
        {123456789012345678.0, 18, 0, "123456789012345680", "123456789012345680",
         "123456789012345680"},
        {-1234.5, 8, 2, "-1234.50", "-1234,50", "-1234.50"},
        {-1234.5, 9, 2, "-1,234.50", "-1.234,50", " -1234.50"},
        {kInf, 6, 2, "******", "******", "******"},
        {-kInf, 3, 0, "***", "***", "***"},
        {kNaN, 6, 2, "******", "******", "******"},
        {1e300, 10, 2, "**********", "**********", "**********"},
        {1e-300, 6, 2, "  0.00", "  0,00", "  0.00"},
        {5e-324, 30, 28, "0.0000000000000000000000000000", "0,0000000000000000000000000000",
         "0.0000000000000000000000000000"},
    };
    for (Locale l : {Locale::Point, Locale::Comma}) {
        use_locale(l);
        for (const RealCase &c : cases) {
            const size_t w = static_cast<size_t>(c.width);
            Guarded<30> out;
            FLOATTOSTR(c.value, out.data(), c.width, c.decimals);
            EXPECT_EQ(out.text(w), l == Locale::Point ? c.point_locale : c.comma_locale)
                << c.value << " w" << c.width << " d" << c.decimals << " " << locale_name(l);
            EXPECT_EQ(out.bytes[w], '#');
            Guarded<30> point;
            FLOATPOINTTOSTR(c.value, point.data(), c.width, c.decimals);
            EXPECT_EQ(point.text(w), c.point_form) << c.value << " w" << c.width;
            EXPECT_EQ(point.bytes[w], '#');
        }
    }
}

// Covers widths down to 0 and decimals below zero or far above the width, combined with values
// that have no digits to show, such as infinity and NaN.
TEST(RealFormatting, NothingWrittenOutsideTheField) {
    use_point_locale();
    const double values[] = {0, -0.5, 1e-5, -123456.789, 1e308, -kInf, kNaN, 5e-324};
    for (int16_t width : {0, 1, 2, 3, 7}) {
        for (int16_t decimals : {int16_t(-3), int16_t(0), int16_t(1), int16_t(6), int16_t(32000)}) {
            for (double v : values) {
                Guarded<8> a, b, c;
                FLOATTOSTR(v, a.data(), width, decimals);
                FLOATPOINTTOSTR(v, b.data(), width, decimals);
                FLOATTOSORTEDSTR(v, c.data(), width, decimals);
                for (auto *g : {&a, &b, &c}) {
                    EXPECT_TRUE(g->intact()) << v;
                    // Places from the requested width up to the buffer size must keep their
                    // filler, a finer check than the guard at the end alone.
                    for (int i = width; i < 8; ++i) EXPECT_EQ(g->bytes[i], '#');
                }
            }
        }
    }
    Guarded<2000> wide;
    // A wide field must hold the value in full: 309 digits, the point, 1500 decimals and the sign
    // take 1811 places, which leaves 2000 - 1811 = 189 blanks.
    FLOATPOINTTOSTR(-1e308, wide.data(), 2000, 1500);
    EXPECT_TRUE(wide.intact());
    EXPECT_EQ(wide.text(2000).find('*'), std::string::npos);
    // 1501 counts the point and the decimals, which are all zero because the value is a whole
    // number.
    EXPECT_EQ(wide.text(2000).substr(2000 - 1501), "." + std::string(1500, '0'));
    EXPECT_EQ(wide.text(2000).substr(0, 190), std::string(189, ' ') + "-");  // 309 digits, point, 1500 zeros, sign
}

// Positive values are filled with leading zeros and get no thousands marks. For negative ones the
// sign is dropped and each character c becomes 0x5C - c: '0' turns into ',' and '1' into '+',
// while '.' stays itself. Larger digits thus give lower characters, and since these lie below '0',
// negative values sort before positive ones. The text is the same in both conventions.
TEST(SortedForm, LayoutInBothLocales) {
    struct Case {
        double value;
        int16_t width, decimals;
        const char *sorted;
    } cases[] = {
        {1.5, 6, 2, "001.50"},
        {-1.5, 6, 2, ",,+.',"},
        {-2.5, 6, 2, ",,*.',"},
        {0, 6, 2, "000.00"},
        {1234.5, 8, 2, "01234.50"},
        {1234567, 9, 0, "001234567"},
        {-7, 3, 0, ",,%"},
    };
    for (Locale l : {Locale::Point, Locale::Comma}) {
        use_locale(l);
        for (const Case &c : cases) {
            Guarded<10> out;
            FLOATTOSORTEDSTR(c.value, out.data(), c.width, c.decimals);
            EXPECT_EQ(out.text(static_cast<size_t>(c.width)), c.sorted)
                << c.value << " " << locale_name(l);
        }
    }
}

// Values k / 10^decimals formatted with one width and decimals: the sorted
// forms compare byte-wise exactly like the integers k.
TEST(SortedForm, ByteOrderIsNumericOrder) {
    struct Shape {
        int16_t width, decimals;
        // For width 12 and 2 decimals the limit stands for "-999,999.99", which takes 11 places.
        int64_t limit;  // |k| below it fits the field with sign and grouping
    } shapes[] = {{12, 2, 99999999}, {6, 2, 999}, {8, 0, 999999}, {10, 4, 9999999}};
    std::mt19937_64 rng(12345);
    for (Locale l : {Locale::Point, Locale::Comma}) {
        use_locale(l);
        for (const Shape &s : shapes) {
            std::uniform_int_distribution<int64_t> pick(-s.limit, s.limit);
            // Zero, its neighbours, the limits and a change in digit count are put in by hand,
            // because random picks may miss them.
            std::vector<int64_t> ks = {0, 1, -1, s.limit, -s.limit, 10, -10};
            for (int i = 0; i < 400; ++i) ks.push_back(pick(rng));
            std::sort(ks.begin(), ks.end());
            // Duplicates have to go, as equal numbers give equal texts and the strict comparison
            // below would fail.
            ks.erase(std::unique(ks.begin(), ks.end()), ks.end());
            const double scale = std::pow(10.0, s.decimals);
            std::string previous;
            for (int64_t k : ks) {
                char buf[16];
                const double v = static_cast<double>(k) / scale;
                // The ordinary form is written first to show that the value fits. A field of stars
                // no longer tells one number from another.
                FLOATTOSTR(v, buf, s.width, s.decimals);
                ASSERT_EQ(std::string(buf, static_cast<size_t>(s.width)).find('*'), std::string::npos) << k;
                FLOATTOSORTEDSTR(v, buf, s.width, s.decimals);
                std::string form(buf, static_cast<size_t>(s.width));
                if (!previous.empty()) {
                    ASSERT_LT(previous, form) << k << " w" << s.width << " " << locale_name(l);
                }
                previous = form;
            }
        }
    }
}

// The field keeps its length and its right edge: each mark uses up one leading blank, so "
// 1234567" loses two of its three blanks. Without a spare blank the marks are left out, but the
// decimal character is still exchanged.
TEST(CommaValue, PointFormToLocaleForm) {
    struct Case {
        Locale locale;
        const char *before, *after;
    } cases[] = {
        {Locale::Point, "  1234.50", " 1,234.50"},
        {Locale::Point, " 1234.50", "1,234.50"},
        {Locale::Point, "1234.50", "1234.50"},      // no room for the mark
        {Locale::Point, "12345.50", "12345.50"},    // no room: left as passed
        {Locale::Point, "  -1234.50", " -1,234.50"},
        {Locale::Point, "   1234567", " 1,234,567"},
        {Locale::Point, "   123.45", "   123.45"},
        {Locale::Comma, "  1234.50", " 1.234,50"},
        {Locale::Comma, "12345.50", "12345,50"},    // no room: only the point changes
        {Locale::Comma, "    0.00", "    0,00"},
    };
    for (const Case &c : cases) {
        use_locale(c.locale);
        std::string field = c.before;
        COMMAVALUE(field.data(), static_cast<int16_t>(field.size()));
        EXPECT_EQ(field, c.after) << "'" << c.before << "' " << locale_name(c.locale);
    }
    // With no thousands character the spare blanks stay, and just the decimal character changes.
    use_profile("[intl]\nsDecimal=,\nsThousand=\n");
    std::string field = "  1234.50";
    COMMAVALUE(field.data(), 9);
    EXPECT_EQ(field, "  1234,50");
}

// The reverse step removes the marks and moves the rest to the right, adding one blank in front
// per mark. "1.234.567" therefore comes back with two leading blanks and the same length.
TEST(PointValue, LocaleFormToPointForm) {
    struct Case {
        Locale locale;
        const char *before, *after;
    } cases[] = {
        {Locale::Comma, "1.234,50", " 1234.50"},
        {Locale::Comma, " -1.234,50", "  -1234.50"},
        {Locale::Comma, "  12", "  12"},
        {Locale::Comma, "1.234.567", "  1234567"},
        {Locale::Point, "1,234.50", " 1234.50"},
        {Locale::Point, "   0.5", "   0.5"},
    };
    for (const Case &c : cases) {
        use_locale(c.locale);
        std::string field = c.before;
        POINTVALUE(field.data(), static_cast<int16_t>(field.size()));
        EXPECT_EQ(field, c.after) << "'" << c.before << "' " << locale_name(c.locale);
    }
}

TEST(CommaValue, RoundTripThroughPointValue) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pick(-1e7, 1e7);
    for (Locale l : {Locale::Point, Locale::Comma}) {
        use_locale(l);
        for (int i = 0; i < 300; ++i) {
            // The width runs from 6 to 17 and the decimals from 0 to 3, so spare room varies.
            // Values too big for their field give stars, and those must come through both steps
            // unchanged as well.
            const int16_t width = static_cast<int16_t>(6 + i % 12), decimals = static_cast<int16_t>(i % 4);
            char field[32];
            FLOATPOINTTOSTR(pick(rng) / std::pow(10.0, i % 6), field, width, decimals);
            const std::string original(field, static_cast<size_t>(width));
            COMMAVALUE(field, width);
            POINTVALUE(field, width);
            ASSERT_EQ(std::string(field, static_cast<size_t>(width)), original) << locale_name(l);
        }
    }
}

TEST(CommaValue, LengthsOutsideTheFieldSizeAreLeftAlone) {
    use_comma_locale();
    std::string field = "1234.5";
    COMMAVALUE(field.data(), 0);
    POINTVALUE(field.data(), -1);
    EXPECT_EQ(field, "1234.5");
    // A length of 300 is refused as a whole. The field has plenty of blanks and a decimal point,
    // so under the comma settings any processing would be visible.
    std::string wide(300, ' ');
    wide.replace(290, 7, "1234.50");
    const std::string before = wide;
    COMMAVALUE(wide.data(), 300);
    POINTVALUE(wide.data(), 300);
    EXPECT_EQ(wide, before);
    COMMAVALUE(nullptr, 5);
    POINTVALUE(nullptr, 5);
}

// The digits are those of the exact binary value, correctly rounded: for
// values that are no exact ties they agree with the C library's conversion.
TEST(RealFormatting, DigitsMatchExactConversion) {
    std::mt19937_64 rng(2024);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> magnitude(-8, 15), decimals(0, 8);
    for (int i = 0; i < 5000; ++i) {
        const double v = mantissa(rng) * std::pow(10.0, magnitude(rng));
        const int16_t d = static_cast<int16_t>(decimals(rng));
        // The exact expansion (at most 80 fraction digits in this range)
        // tells the ties, which the library rounds away from zero instead.
        char exact[160];
        // The largest values have 16 digits before the point, so with 100 decimals and the NUL the
        // text fits the buffer.
        std::snprintf(exact, sizeof exact, "%.100f", std::fabs(v));
        std::string e = exact;
        e.erase(e.find_last_not_of('0') + 1);
        // A tie has exactly one digit more than asked for, and that digit is a 5: 0.125 with 2
        // decimals leaves "125". The C library usually rounds such a value to the even neighbour
        // 0.12, while the routine gives 0.13, so these values are skipped.
        if (e.size() - e.find('.') - 1 == static_cast<size_t>(d) + 1 && e.back() == '5') continue;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%30.*f", d, v);
        std::string want = expected;
        const size_t minus = want.find('-');
        // If nothing but blanks, minus, zeros and the point is found, the value was rounded to
        // zero. Replacing the minus by a blank keeps the text right-aligned at 30 places.
        if (minus != std::string::npos && want.find_first_not_of(" -0.") == std::string::npos)
            want[minus] = ' ';  // a value rounding to zero has no sign here
        char out[30];
        // The field takes up the whole buffer, so the text is compared by length and not by a NUL.
        FLOATPOINTTOSTR(v, out, 30, d);
        EXPECT_EQ(std::string(out, 30), want) << v << " d" << d;
    }
}

}  // namespace
