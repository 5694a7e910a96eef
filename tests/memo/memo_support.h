// Helpers of the memo tests: a table with a text memo field, reading the
// DBT as bytes, and the block a record's memo field names.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/table_fixture.h"
#include "veldadb.h"

namespace memotest {

using vdbtest::le32;
using vdbtest::read_bytes;
using vdbtest::write_file;

// A table NOTES.DBF with fields ID C 4, NOTE M, and the DBT beside it.
class MemoTest : public vdbtest::TableTest {
protected:
    void SetUp() override {
        vdbtest::TableTest::SetUp();
        create_and_use("notes", "ID C 4 NOTE M");
    }
    std::string dbt() const { return path("notes.dbt"); }
    std::string dbf() const { return path("notes.dbf"); }

    // Sets the memo of the current record; returns the export's result.
    int16_t set_memo(const std::string &text, int16_t field = 1) {
        return DBSETMEMFIELDDLL(env_, field, text.data(), static_cast<uint32_t>(text.size()));
    }
    // The whole memo of the current record.
    std::string memo(int16_t field = 1) {
        int32_t n = DBGETFIELDDLL(env_, field, nullptr, 0);
        std::string s(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        int32_t got = DBGETFIELDDLL(env_, field, s.data(), static_cast<uint32_t>(s.size()));
        s.resize(static_cast<size_t>(got > 0 ? got : 0));
        return s;
    }
    // The block number the memo field of buffer A holds (its raw digits).
    uint32_t block(int16_t field = 1) {
        const char *p = static_cast<const char *>(DBADLL(env_, field));
        std::string digits(p, 10);
        return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    }
    std::string raw_field(int16_t field = 1) {
        const char *p = static_cast<const char *>(DBADLL(env_, field));
        return std::string(p, 10);
    }
    // The memo file as committed: a file held exclusively gets its header
    // (the next free block) at commit and close.
    std::vector<uint8_t> committed_dbt() {
        EXPECT_EQ(DBRESETDLL(env_), 0);
        return read_bytes(dbt());
    }
    uint32_t next_free() { return le32(committed_dbt(), 0); }
    // Appends a record whose memo holds text.
    void append_memo(const std::string &text) {
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(set_memo(text), 0);
    }
};

// Text of n bytes that shows its length and position.
inline std::string text_of(size_t n, char seed = 'a') {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (static_cast<size_t>(seed - 'a') + i * 7 + i / 26) % 26);
    return s;
}

}  // namespace memotest
