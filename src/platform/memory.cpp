#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace vdb::mem {
namespace {

constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenMask = 0xFFFu;

struct Slot {
    void *data = nullptr;           // bytes, or the object for object blocks
    size_t size = 0;
    void (*destroy)(void *) = nullptr;
    int locks = 0;
    uint16_t generation = 1;
    Kind kind = Kind::Bytes;
    bool used = false;
};

// The process-wide handle table (library-wide data: one per process).
struct Table {
    std::vector<Slot> slots{1};     // slot 0 is never used, so handle 0 is none
    // Freed slots are reused oldest first, so a slot's generation turns over
    // as slowly as possible and a stale handle stays invalid for long.
    std::deque<uint32_t> free_list;
};

Table &table() {
    static Table t;
    return t;
}

Slot *find(VDBHANDLE h) {
    if (h == 0) return nullptr;
    uint32_t idx = h & kIndexMask;
    uint32_t gen = (h >> kIndexBits) & kGenMask;
    Table &t = table();
    if (idx == 0 || idx >= t.slots.size()) return nullptr;
    Slot &s = t.slots[idx];
    if (!s.used || s.generation != gen) return nullptr;
    return &s;
}

VDBHANDLE take_slot(Slot init) {
    Table &t = table();
    uint32_t idx;
    if (!t.free_list.empty()) {
        idx = t.free_list.front();
        t.free_list.pop_front();
    } else {
        if (t.slots.size() > kIndexMask) return 0;
        idx = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot &s = t.slots[idx];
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

void *lock(VDBHANDLE h) {
    Slot *s = find(h);
    if (!s) return nullptr;
    ++s->locks;
    return s->data;
}

void unlock(VDBHANDLE h) {
    Slot *s = find(h);
    if (s && s->locks > 0) --s->locks;
}

void *address(VDBHANDLE h) {
    Slot *s = find(h);
    return s ? s->data : nullptr;
}

bool free(VDBHANDLE h) {
    Slot *s = find(h);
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
        table().free_list.push_back(idx);
    }
    // The slot is released before the object is destroyed, so a destructor
    // that frees further handles sees a consistent table.
    if (destroy) destroy(data);
    else std::free(data);
    return true;
}

bool realloc(VDBHANDLE h, size_t size) {
    Slot *s = find(h);
    if (!s || s->destroy) return false;
    if (size > kMemoryBudget) return false;
    void *p = std::realloc(s->data, size ? size : 1);
    if (!p) return false;
    if (size > s->size) std::memset(static_cast<char *>(p) + s->size, 0, size - s->size);
    s->data = p;
    s->size = size;
    return true;
}

size_t size(VDBHANDLE h) {
    Slot *s = find(h);
    return s ? s->size : 0;
}

int lock_count(VDBHANDLE h) {
    Slot *s = find(h);
    return s ? s->locks : -1;
}

bool valid(VDBHANDLE h) { return find(h) != nullptr; }

Kind kind(VDBHANDLE h) {
    Slot *s = find(h);
    return s ? s->kind : Kind::Bytes;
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

void *object(VDBHANDLE h, Kind kind) {
    Slot *s = find(h);
    if (!s || s->kind != kind || !s->destroy) return nullptr;
    return s->data;
}

}  // namespace detail
}  // namespace vdb::mem
