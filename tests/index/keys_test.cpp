// The sorted form of numeric keys built from field texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index/keys.h"
#include "veldadb.h"

namespace {

// Takes the text by value because the conversion rewrites its bytes in place; the decimals go
// unused, since the point already stands in the text.
std::string sorted(std::string text, uint16_t) {
    vdb::index::numeric_text_to_sorted(text.data(), static_cast<uint16_t>(text.size()));
    return text;
}

TEST(NumericKey, FieldTextsInTheFileForm) {
    struct Case {
        const char *text;
        uint16_t decimals;
        const char *key;
    } cases[] = {
        {"   12.50", 2, "00012.50"},
        {"     100", 0, "00000100"},
        {"        ", 2, "00000000"},      // a blank field: blanks become "0"
        {"   -1.50", 2, ",,,,+.',"},      // negative: 92 - code
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorted(c.text, c.decimals), c.key);
    }
}

TEST(NumericKey, AgreesWithTheNumberFormAndSortsByValue) {
    const std::vector<double> values = {-1234.5, -10, -1.5, -0.25, 0, 0.25, 1.5, 10, 1234.5};
    std::vector<std::string> keys;
    for (double v : values) {
        char text[12] = {};
        char direct[12] = {};
        FLOATPOINTTOSTR(v, text, 10, 2);  // the file form
        FLOATTOSORTEDSTR(v, direct, 10, 2);
        std::string k = sorted(std::string(text, 10), 2);
        // Both routes must give the same 10 bytes, the full field width, or keys built from field
        // texts and from numbers would not match.
        EXPECT_EQ(k, std::string(direct, 10)) << v;
        keys.push_back(k);
    }
    // Relies on the values being listed in ascending order. A negative's '0' becomes ',' (92 - 48
    // = 44), below every plain digit, and larger magnitudes give smaller bytes, so -10 sorts
    // before -1.5.
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

}  // namespace
