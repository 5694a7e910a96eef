// Shared helpers of the rewrite tests (pack, zap, structure change, text):
// a DBF file read straight from its bytes, the keys an index must hold for
// it, and the files a directory holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/cipher.h"
#include "index/ntx_checker.h"
#include "index/ntx_format.h"
#include "table/table_api.h"
#include "table_fixture.h"
#include "veldadb.h"

namespace vdbtest {

struct RawField {
    std::string name;
    char type = 'C';
    uint32_t length = 0;
    uint32_t decimals = 0;
    uint32_t offset = 0;
};

// A table as its file holds it.
struct RawTable {
    std::vector<uint8_t> bytes;
    uint8_t version = 0;
    uint8_t date[3] = {};
    uint32_t count = 0;
    uint16_t header_length = 0;
    uint16_t record_length = 0;
    std::vector<RawField> fields;
    std::vector<std::string> records;  // as stored (enciphered when a password is set)
    bool end_marker = false;           // one 0x1A right after the records

    explicit RawTable(const std::string &path) : bytes(read_bytes(path)) {
        if (bytes.size() < 32) return;
        version = bytes[0];
        std::copy(bytes.begin() + 1, bytes.begin() + 4, date);
        count = le32(bytes, 4);
        header_length = le16(bytes, 8);
        record_length = le16(bytes, 10);
        uint32_t offset = 1;
        for (size_t d = 32; d + 32 <= header_length && bytes[d] != 0x0D; d += 32) {
            RawField f;
            f.name = std::string(reinterpret_cast<const char *>(&bytes[d]), strnlen(reinterpret_cast<const char *>(&bytes[d]), 11));
            f.type = static_cast<char>(bytes[d + 11]);
            f.length = bytes[d + 16];
            f.decimals = bytes[d + 17];
            f.offset = offset;
            offset += f.length;
            fields.push_back(f);
        }
        for (uint32_t i = 0; i < count; ++i) {
            size_t at = header_length + static_cast<size_t>(i) * record_length;
            if (at + record_length > bytes.size()) break;
            records.emplace_back(reinterpret_cast<const char *>(&bytes[at]), record_length);
        }
        size_t end = header_length + static_cast<size_t>(count) * record_length;
        end_marker = end < bytes.size() && bytes[end] == 0x1A;
    }
    const RawField *field(const std::string &name) const {
        for (const RawField &f : fields)
            if (f.name == name) return &f;
        return nullptr;
    }
    // Field value of record i (0-based) as stored.
    std::string value(size_t i, const std::string &name) const {
        const RawField *f = field(name);
        return f ? records[i].substr(f->offset, f->length) : std::string();
    }
};

// The names in a directory, sorted.
inline std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The index file over the C field of the table is a sound tree holding
// exactly one key per record: the field's bytes and the record's number.
// With keys_of_first (a record count), only the records up to it must have
// their keys, and records after it may lack theirs.
inline void expect_index_matches(const std::string &index, const std::string &table, const std::string &field,
                                 const char *password = nullptr, size_t keys_of_first = SIZE_MAX) {
    Checker c(index);
    ASSERT_TRUE(c.run()) << index << ": " << c.problem;
    RawTable t(table);
    const RawField *f = t.field(field);
    ASSERT_NE(f, nullptr) << field;
    std::vector<Pair> expected;
    for (size_t i = 0; i < t.records.size(); ++i) {
        std::string rec = t.records[i];
        if (password && *password) {
            vdb::cipher::decipher(password, reinterpret_cast<uint8_t *>(rec.data()), rec.size(), 0);
        }
        expected.emplace_back(rec.substr(f->offset, f->length), static_cast<uint32_t>(i + 1));
    }
    std::sort(expected.begin(), expected.end(), PairLess{});
    std::vector<Pair> got = c.keys;
    for (Pair &p : got) p.first.resize(f->length, ' ');
    std::sort(got.begin(), got.end(), PairLess{});
    if (keys_of_first != SIZE_MAX) {
        std::vector<Pair> extra;
        std::set_difference(got.begin(), got.end(), expected.begin(), expected.end(), std::back_inserter(extra),
                            PairLess{});
        EXPECT_TRUE(extra.empty()) << index << ": keys of no record";
        std::vector<Pair> missing;
        std::set_difference(expected.begin(), expected.end(), got.begin(), got.end(), std::back_inserter(missing),
                            PairLess{});
        for (const Pair &p : missing) EXPECT_GT(p.second, keys_of_first) << index << ": no key for record " << p.second;
        return;
    }
    EXPECT_EQ(got, expected) << index;
}

}  // namespace vdbtest
