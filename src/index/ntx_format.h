// The bytes of an NTX index file: the header page and the B-tree pages.
//
// A file is a sequence of 1024-byte pages. Page 0 is the header; every other
// page is a B-tree page or a free page. Integers are little-endian.
//
// Header page:
//   0  u16 signature (6)          2  u16 update count
//   4  u32 root page offset       8  u32 free list (first free page, 0 = none)
//  12  u16 item size (key + 8)   14  u16 key size (1..256)
//  16  u16 key decimals          18  u16 maximum keys
//  20  u16 half page             22  char[256] key expression, zero-padded
// 278  reserved, zero
//
// B-tree page (m = maximum keys, s = item size):
//   0  u16 key count n (0..m)
//   2  u16[m + 1] slot table: logical position i -> offset of its item
//  2m + 4  m + 1 item slots of s bytes
// Item: u32 child page (0 in a leaf), u32 record number, key bytes.
// Positions 0..n-1 hold the keys in ascending order; position n holds only the
// child page of the keys after the last key. Items are never moved inside a
// page: inserting or removing rotates the slot table.
#pragma once

#include <cstdint>

#include "platform/byte_order.h"
#include <cstring>

namespace vdb::index {

inline constexpr uint32_t kPageSize = 1024;
inline constexpr uint16_t kNtxSignature = 6;
inline constexpr uint16_t kMaxKeySize = 256;
inline constexpr size_t kKeyExpressionSize = 256;   // bytes of the header field
inline constexpr int kPathLevels = 16;              // levels of the index path
inline constexpr uint32_t kHeaderVolatileOffset = 2;  // update count, root, free list
// The "being changed" mark: eight bytes at the end of the header's reserved
// part (zero in every file other programs write, and ignored by them).
// A program sets it before it adds keys of records the table's header does
// not count yet and clears it once the count and every page are written;
// found set with no live program holding a liveness lock, the index is out
// of step with its table.
inline constexpr uint32_t kChangingMarkOffset = 1016;
inline constexpr uint32_t kChangingMarkSize = 8;
inline constexpr char kChangingMark[kChangingMarkSize + 1] = "VDBCHNG!";
inline constexpr uint32_t kHeaderVolatileSize = 10;

using vdb::get16;
using vdb::get32;
using vdb::put16;
using vdb::put32;

// The header page, decoded. encode/decode keep every byte of the layout.
struct NtxHeader {
    uint16_t signature = kNtxSignature;
    uint16_t update_count = 1;
    uint32_t root_page = 0;
    uint32_t free_list = 0;
    uint16_t item_size = 0;
    uint16_t key_size = 0;
    uint16_t key_decimals = 0;
    uint16_t max_keys = 0;
    uint16_t half_page = 0;
    char key_expression[kKeyExpressionSize + 1] = {};  // always NUL-terminated here
    uint8_t changing = 0;                              // the "being changed" mark
};

// Maximum keys per page for a key size: (1016 / (key size + 10)) - 1, even.
inline constexpr uint16_t max_keys_for(uint16_t key_size) {
    return static_cast<uint16_t>(((1016u / (key_size + 10u)) - 1u) & ~1u);
}

// Fills the size fields from the key size and stores the expression (cut to
// 256 bytes); signature 6, update count 1, root and free list 0.
void init_header(NtxHeader &h, uint16_t key_size, uint16_t key_decimals, const char *expression);

// The 1024-byte header page from h, and back.
void encode_header(const NtxHeader &h, uint8_t *page);
void decode_header(const uint8_t *page, NtxHeader &h);
// Bytes 2..11 (update count, root page, free list).
void encode_volatile(const NtxHeader &h, uint8_t *ten_bytes);
void decode_volatile(const uint8_t *ten_bytes, NtxHeader &h);

// True when the size fields describe pages that fit in 1024 bytes:
// key size 1..256, item size = key size + 8, 2 <= maximum keys, even, the
// slot table and m + 1 items within the page, half page = maximum keys / 2.
bool header_sizes_valid(const NtxHeader &h);

// View of one B-tree page with its geometry. All accessors check nothing:
// callers validate the key count and the slot table first (page_valid).
struct PageView {
    uint8_t *page;
    uint16_t max_keys;
    uint16_t item_size;

    uint16_t count() const { return get16(page); }
    void set_count(uint16_t n) { put16(page, n); }
    uint16_t slot(int i) const { return get16(page + 2 + 2 * i); }
    void set_slot(int i, uint16_t off) { put16(page + 2 + 2 * i, off); }
    uint8_t *item(int i) const { return page + slot(i); }
    uint32_t child(int i) const { return get32(item(i)); }
    void set_child(int i, uint32_t c) { put32(item(i), c); }
    uint32_t recno(int i) const { return get32(item(i) + 4); }
    const uint8_t *key(int i) const { return item(i) + 8; }
    uint32_t first_item_offset() const { return 2u * max_keys + 4u; }
};

// A fresh page: zeros, key count 0, slot i = 2m + 4 + i * s.
void init_page(uint8_t *page, uint16_t max_keys, uint16_t item_size);

// True when the key count is at most max keys and every slot entry 0..m
// points at a distinct item slot of the item storage.
bool page_valid(const uint8_t *page, uint16_t max_keys, uint16_t item_size);

// Order of (key, record number) pairs: key bytes unsigned over length, then
// the target's record number against the item's as signed 32-bit numbers.
inline int compare_key(const uint8_t *target, uint32_t target_recno, const uint8_t *item_key,
                       uint32_t item_recno, uint16_t length) {
    int c = length ? std::memcmp(target, item_key, length) : 0;
    if (c) return c < 0 ? -1 : 1;
    int32_t a = static_cast<int32_t>(target_recno), b = static_cast<int32_t>(item_recno);
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace vdb::index
