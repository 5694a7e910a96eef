// Encoding and checking of NTX header and page bytes.
#include "index/ntx_format.h"

#include <algorithm>

namespace vdb::index {

// Converts the header between its struct and its page bytes, and builds and checks the slot tables
// of B-tree pages. The update count, root and free list have their own encoder and decoder, which
// the whole-header functions call, so both ways of writing them share one layout. Decoding checks
// nothing, so header_sizes_valid has to pass before page_valid may rely on the sizes.
void init_header(NtxHeader &h, uint16_t key_size, uint16_t key_decimals, const char *expression) {
    h = NtxHeader{};
    h.key_size = key_size;
    h.key_decimals = key_decimals;
    h.item_size = static_cast<uint16_t>(key_size + 8);
    h.max_keys = max_keys_for(key_size);
    h.half_page = static_cast<uint16_t>(h.max_keys / 2);
    if (expression) {
        size_t n = std::min(std::strlen(expression), kKeyExpressionSize);
        std::memcpy(h.key_expression, expression, n);
        h.key_expression[n] = 0;
    }
}

void encode_header(const NtxHeader &h, uint8_t *page) {
    std::memset(page, 0, kPageSize);
    put16(page + 0, h.signature);
    encode_volatile(h, page + kHeaderVolatileOffset);
    put16(page + 12, h.item_size);
    put16(page + 14, h.key_size);
    put16(page + 16, h.key_decimals);
    put16(page + 18, h.max_keys);
    put16(page + 20, h.half_page);
    // A 256-byte expression fills the field without a NUL; the reserved zero
    // byte after the field ends it.
    size_t n = strnlen(h.key_expression, kKeyExpressionSize);
    std::memcpy(page + 22, h.key_expression, n);
    // With no mark to write, the zeros from the memset stand, which decode_header reads as not
    // changing.
    if (h.changing) std::memcpy(page + kChangingMarkOffset, kChangingMark, kChangingMarkSize);
}

void decode_header(const uint8_t *page, NtxHeader &h) {
    h.signature = get16(page + 0);
    decode_volatile(page + kHeaderVolatileOffset, h);
    h.item_size = get16(page + 12);
    h.key_size = get16(page + 14);
    h.key_decimals = get16(page + 16);
    h.max_keys = get16(page + 18);
    h.half_page = get16(page + 20);
    const char *text = reinterpret_cast<const char *>(page + 22);
    size_t n = strnlen(text, kKeyExpressionSize);
    std::memcpy(h.key_expression, text, n);
    h.key_expression[n] = 0;
    h.changing = std::memcmp(page + kChangingMarkOffset, kChangingMark, kChangingMarkSize) == 0;
}

void encode_volatile(const NtxHeader &h, uint8_t *ten_bytes) {
    put16(ten_bytes + 0, h.update_count);
    put32(ten_bytes + 2, h.root_page);
    put32(ten_bytes + 6, h.free_list);
}

void decode_volatile(const uint8_t *ten_bytes, NtxHeader &h) {
    h.update_count = get16(ten_bytes + 0);
    h.root_page = get32(ten_bytes + 2);
    h.free_list = get32(ten_bytes + 6);
}

bool header_sizes_valid(const NtxHeader &h) {
    if (h.key_size < 1 || h.key_size > kMaxKeySize) return false;
    // Items longer than the key plus its 8 leading bytes pass, since pages are stepped by
    // item_size.
    if (h.item_size < h.key_size + 8u || h.item_size > kMaxKeySize + 8u) return false;
    if (h.max_keys < 2 || h.half_page < 1 || h.max_keys != 2u * h.half_page) return false;
    // Key size 10 gives item size 18 and 48 maximum keys: 96 + 4 + 18 * 49 = 982 bytes, which
    // fits.
    uint32_t need = 2u * h.max_keys + 4u + static_cast<uint32_t>(h.item_size) * (h.max_keys + 1u);
    return need <= kPageSize;
}

void init_page(uint8_t *page, uint16_t max_keys, uint16_t item_size) {
    std::memset(page, 0, kPageSize);
    PageView v{page, max_keys, item_size};
    // The loop includes max_keys because a full page still needs a position for its last child.
    for (int i = 0; i <= max_keys; ++i)
        v.set_slot(i, static_cast<uint16_t>(v.first_item_offset() + i * item_size));
}

bool page_valid(const uint8_t *page, uint16_t max_keys, uint16_t item_size) {
    PageView v{const_cast<uint8_t *>(page), max_keys, item_size};
    if (v.count() > max_keys) return false;
    // Sized for the smallest item, 9 bytes for a one-byte key; a smaller item size could index
    // past the end, and zero would divide by zero below.
    bool seen[kPageSize / 9 + 2] = {};
    uint32_t first = v.first_item_offset();
    for (int i = 0; i <= max_keys; ++i) {
        uint32_t off = v.slot(i);
        if (off < first) return false;
        uint32_t rel = off - first;
        if (rel % item_size) return false;
        uint32_t idx = rel / item_size;
        // With max_keys + 1 entries, all distinct and none above max_keys, the table is a
        // permutation: no two positions share an item.
        if (idx > max_keys || seen[idx]) return false;
        seen[idx] = true;
    }
    return true;
}

}  // namespace vdb::index
