// Numeric text (N fields and constants) read by the interpreter: its quick
// reading of the common shapes must give, bit for bit, the double the
// number conversion gives, and leave every other shape to it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "convert/convert.h"
#include "expr/machine.h"
#include "support/scratch_dir.h"

namespace {

using vdb::expr::Item;
using vdb::expr::Machine;

class NumberText : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VELDADB_PROFILE", "/nonexistent/veldadb-test-win.ini", 1);
        vdb::convert::load_profile_values();  // "." and "," as in the defaults
        m = std::make_unique<Machine>();
    }

    // Fails with the text when the interpreter's value differs from the
    // conversion's in any bit (the sign of a zero included).
    void expect_same(const std::string &text) {
        Item it{};
        it.type = 'N';
        it.data = const_cast<char *>(text.data());
        it.length = static_cast<uint32_t>(text.size());
        const double got = m->number(it);
        const double want = vdb::convert::str_to_float(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "\"" << text << "\": " << got << " against " << want;
    }

    std::unique_ptr<Machine> m;
};

TEST_F(NumberText, ShapesOfFieldsAndConstants) {
    const char *const cases[] = {
        "    123.00", "       -.5", "  -0.00", "0", "-0", "+7", "5.", ".", "-", "", "          ",
        "1,234,567.25", "1,,2", "12abc", "1.2.3", "1.5e3", " 12 34", "0.1", "0.3", "2.675",
        "000000000000000000001", "0.000000000000000000000000123",
        "9007199254740992", "9007199254740993", "18014398509481985", "123456789012345678",
        "1234567890123456789", "12345678901234567890", "0.1234567890123456789012",
        "0.12345678901234567890123", "1.0000000000000000000001", "99999999999999999999.5",
        "4503599627370497.5", "-123456.789012", "\t12",
    };
    for (const char *c : cases) expect_same(c);
}

// With a decimal comma and a point between groups, the same agreement.
TEST_F(NumberText, DecimalCommaProfile) {
    vdb::test::ScratchDir dir("vdb_number_profile");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir / "win.ini";
    ASSERT_TRUE(vdb::test::write_file(path, "[intl]\nsDecimal=,\nsThousand=.\n"));
    setenv("VELDADB_PROFILE", path.c_str(), 1);
    vdb::convert::load_profile_values();
    for (const char *c : {"   123,00", "1.234.567,25", "-0,00", ",5", "12,", "1,5.3", "1..2,3", "1.5",
                          "  -9.007.199.254.740.993", "0,1234567890123456789012"})
        expect_same(c);
    setenv("VELDADB_PROFILE", "/nonexistent/veldadb-test-win.ini", 1);
    vdb::convert::load_profile_values();
}

// Texts built from the pieces a numeric text has, in random amounts.
TEST_F(NumberText, RandomTexts) {
    std::mt19937 rng(20261225);
    auto digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
        return s;
    };
    for (int k = 0; k < 20000; ++k) {
        std::string t(rng() % 4, ' ');
        if (rng() % 3 == 0) t += (rng() % 2) ? '-' : '+';
        std::string whole = digits(static_cast<int>(rng() % 21));
        if (rng() % 5 == 0 && whole.size() > 3) whole.insert(whole.size() - 3, ",");
        t += whole;
        if (rng() % 4) t += '.' + digits(static_cast<int>(rng() % 26));
        if (rng() % 10 == 0) t += "x9";
        expect_same(t);
    }
}

}  // namespace
