// Ranges on the controlling index: the low and high keys of its list entry
// and their compare length. The moves and seeks read them (navig.cpp,
// seek.cpp); this file sets and reports them.
#include <algorithm>
#include <cstring>

#include "index/area_state.h"
#include "index/keys.h"
#include "index/navig.h"
#include "index/ntx_format.h"
#include "index/relations.h"
#include "index/use.h"
#include "platform/memory.h"
#include "veldadb/errors.h"

namespace vdb::index {

namespace {

void free_keys(IndexEntry &e) {
    if (e.range_low_key) mem::release(e.range_low_key, 0);
    if (e.range_high_key) mem::release(e.range_high_key, 0);
    e.range_low_key = e.range_high_key = 0;
    e.range_key_length = 0;
}

// A key block of key size + 1 bytes, allocated when missing (or too small).
bool ensure_block(VDBHANDLE *h, size_t size) {
    if (*h && mem::size(*h) >= size) return true;
    if (*h) mem::release(*h, 0);
    *h = mem::alloc(size);
    return *h != 0;
}

// One end of the range: `fill` over the whole key for an open end, else the
// first `length` bytes of the key. A key text shorter than the length is
// never read past its end: the bytes after it take `fill` too, so the text
// acts as a prefix (the low end from its lowest, the high end up to its
// highest continuation).
void put_key(VDBHANDLE h, uint16_t key_size, const uint8_t *key, size_t key_length,
             uint16_t length, uint8_t fill) {
    auto *block = static_cast<uint8_t *>(mem::address(h));
    const size_t size = mem::size(h);
    std::memset(block, 0, size);
    std::memset(block, fill, std::min<size_t>(key_size, size));
    if (key) std::memcpy(block, key, std::min<size_t>({key_length, length, size}));
}

}  // namespace

int16_t set_range(Environment &, WorkArea &a, const uint8_t *low, size_t low_length,
                  const uint8_t *high, size_t high_length, uint16_t length) {
    Controlling c = controlling(a);
    if (!c) return 0;
    if (length == 0) {
        free_keys(*c.entry);
        return 0;
    }
    const uint16_t key_size = c.ix->header.key_size;
    const size_t block = static_cast<size_t>(key_size) + 1;
    if (!ensure_block(&c.entry->range_low_key, block) ||
        !ensure_block(&c.entry->range_high_key, block)) {
        free_keys(*c.entry);
        return VDB_ERR_NO_MEMORY;
    }
    const uint16_t r = std::min(length, key_size);
    c.entry->range_key_length = r;
    put_key(c.entry->range_low_key, key_size, low, low_length, r, 0x00);
    put_key(c.entry->range_high_key, key_size, high, high_length, r, 0xFF);
    return 0;
}

void clear_range(Environment &env, WorkArea &a) {
    set_range(env, a, nullptr, 0, nullptr, 0, 0);
}

int16_t work_set_range(Environment &env, WorkArea &a) {
    Controlling c = controlling(a);
    if (!c || !a.work_buffer) return 0;
    uint8_t key[kMaxKeySize];
    const uint16_t size = compute_key(env, a, *c.ix, a.work_buffer, key);
    if (!size) return c.ix->fault ? c.ix->fault : VDB_ERR_KEY_INSERT;
    uint16_t length = size;
    if (env.trim_search_keys)
        while (length > 0 && key[length - 1] == ' ') --length;
    return set_range(env, a, key, length, key, length, length);
}

uint16_t get_range(WorkArea &a, char *low_out, char *high_out, size_t out_size) {
    if (low_out) low_out[0] = 0;
    if (high_out) high_out[0] = 0;
    Controlling c = controlling(a);
    if (!c) return 0;
    const uint8_t *lo = nullptr, *hi = nullptr;
    uint16_t r = range_of(*c.entry, c.ix->header.key_size, &lo, &hi);
    if (!r) return 0;
    // The host's buffers hold key size + 1 bytes unless it said otherwise.
    size_t n = r;
    if (out_size) n = std::min<size_t>(n, out_size - 1);
    if (low_out) {
        std::memcpy(low_out, lo, n);
        low_out[n] = 0;
    }
    if (high_out) {
        std::memcpy(high_out, hi, n);
        high_out[n] = 0;
    }
    return r;
}

}  // namespace vdb::index
