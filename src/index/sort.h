// In-place sort of build items (child page, record number, key bytes) by key
// bytes (unsigned) and then record number (signed).
#pragma once

#include <cstdint>

namespace vdb::index {

// Quicksort with the middle item as pivot (copied to pivot) and swaps through
// swap; both spare buffers hold one item. The pending ranges wait on a fixed
// stack of 20 entries, the smaller part always sorted first.
void sort_items(uint8_t *base, uint32_t count, uint16_t item_size, uint16_t key_size,
                uint8_t *pivot, uint8_t *swap);

}  // namespace vdb::index
