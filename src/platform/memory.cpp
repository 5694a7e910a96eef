#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <deque>

namespace vdb::mem {

namespace detail {
constinit Table table{nullptr, 0, 0};
}  // namespace detail

namespace {

using detail::kGenMask;
using detail::kIndexBits;
using detail::kIndexMask;
using detail::Slot;
using detail::table;

// Freed slots are reused oldest first, so a slot's generation turns over as
// slowly as possible and a stale handle stays invalid for long. Made on
// first use and never destroyed, like the table.
std::deque<uint32_t> &free_list() {
    static std::deque<uint32_t> *list = new std::deque<uint32_t>;
    return *list;
}

// Room for one more slot at the end; false when the table cannot grow.
bool grow() {
    if (table.count < table.capacity) return true;
    const uint32_t capacity = table.capacity ? table.capacity * 2 : 64;
    void *p = std::realloc(table.slots, static_cast<size_t>(capacity) * sizeof(Slot));
    if (!p) return false;
    table.slots = static_cast<Slot *>(p);
    table.capacity = capacity;
    return true;
}

VDBHANDLE take_slot(Slot init) {
    if (table.count == 0) {
        if (!grow()) return 0;
        new (&table.slots[0]) Slot{};      // slot 0: never used
        table.count = 1;
    }
    std::deque<uint32_t> &freed = free_list();
    uint32_t idx;
    if (!freed.empty()) {
        idx = freed.front();
        freed.pop_front();
    } else {
        if (table.count > kIndexMask || !grow()) return 0;
        idx = table.count++;
        new (&table.slots[idx]) Slot{};
    }
    Slot &s = table.slots[idx];
    uint16_t gen = s.generation;
    s = init;
    s.generation = gen;
    s.used = true;
    return idx | (static_cast<uint32_t>(gen) << kIndexBits);
}

}  // namespace

VDBHANDLE alloc(size_t size) {
    if (size > kMemoryBudget) return 0;
    void *p = std::calloc(1, size ? size : 1);
    if (!p) return 0;
    Slot s;
    s.data = p;
    s.size = size;
    VDBHANDLE h = take_slot(s);
    if (!h) std::free(p);
    return h;
}

bool free(VDBHANDLE h) {
    Slot *s = detail::find(h);
    if (!s) return false;
    void *data = s->data;
    void (*destroy)(void *) = s->destroy;
    uint32_t idx = h & kIndexMask;
    s->used = false;
    s->data = nullptr;
    s->destroy = nullptr;
    s->size = 0;
    s->locks = 0;
    // A slot whose generations are used up is retired: reusing it would make
    // an old handle of it valid again.
    if (s->generation < kGenMask) {
        ++s->generation;
        free_list().push_back(idx);
    }
    // The slot is released before the object is destroyed, so a destructor
    // that frees further handles sees a consistent table.
    if (destroy) destroy(data);
    else std::free(data);
    return true;
}

bool realloc(VDBHANDLE h, size_t size) {
    Slot *s = detail::find(h);
    if (!s || s->destroy) return false;
    if (size > kMemoryBudget) return false;
    void *p = std::realloc(s->data, size ? size : 1);
    if (!p) return false;
    if (size > s->size) std::memset(static_cast<char *>(p) + s->size, 0, size - s->size);
    s->data = p;
    s->size = size;
    return true;
}

void release(VDBHANDLE h, int /*place*/) {
    // A handle that is already gone is not an error worth a message box here:
    // the engine only releases handles it owns.
    free(h);
}

namespace detail {

VDBHANDLE alloc_object(Kind kind, void *object, void (*destroy)(void *)) {
    Slot s;
    s.data = object;
    s.destroy = destroy;
    s.kind = kind;
    return take_slot(s);
}

}  // namespace detail
}  // namespace vdb::mem
