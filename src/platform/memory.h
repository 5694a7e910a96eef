// Global memory: zero-filled blocks addressed by generation-checked handles.
//
// A handle packs a slot index (low 20 bits) and a generation (high 12 bits),
// so a freed, stale or forged handle never locks. Blocks never move; lock
// counts are bookkeeping only. Engine records that are C++ objects live in
// "object blocks": the block owns the object and knows its kind, so a handle
// of one kind never yields an object of another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "veldadb.h"

namespace vdb::mem {

// The answer of the platform's "largest free block" query: a fixed budget.
inline constexpr uint32_t kMemoryBudget = 64u * 1024u * 1024u;

enum class Kind : uint8_t {
    Bytes = 0,      // plain block from alloc()/VDBGLOBALALLOC
    Environment,
    WorkArea,
    ParserEnv,
    IndexRecord,
    Picture,
    Other,
};

namespace detail {

inline constexpr uint32_t kIndexBits = 20;
inline constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
inline constexpr uint32_t kGenMask = 0xFFFu;

struct Slot {
    void *data = nullptr;           // bytes, or the object for object blocks
    size_t size = 0;
    void (*destroy)(void *) = nullptr;
    int locks = 0;
    uint16_t generation = 1;
    Kind kind = Kind::Bytes;
    bool used = false;
};

// The process-wide handle table (library-wide data: one per process). It is
// constant-initialised (empty until the first allocation), so handles work
// from any static initialiser, and it is never destroyed, so they work from
// any static destructor too. Slot 0 is never used: handle 0 is none.
struct Table {
    Slot *slots;
    uint32_t count;                 // slots in use or freed, slot 0 included
    uint32_t capacity;
};
extern constinit Table table;

// The slot of a live handle, or null for 0, a freed, stale or forged one.
// Inline: the engine looks handles up several times for every record.
inline Slot *find(VDBHANDLE h) {
    const uint32_t idx = h & kIndexMask;
    if (idx == 0 || idx >= table.count) return nullptr;
    Slot &s = table.slots[idx];
    if (!s.used || s.generation != ((h >> kIndexBits) & kGenMask)) return nullptr;
    return &s;
}

VDBHANDLE alloc_object(Kind kind, void *object, void (*destroy)(void *));

inline void *object(VDBHANDLE h, Kind kind) {
    Slot *s = find(h);
    if (!s || s->kind != kind || !s->destroy) return nullptr;
    return s->data;
}

}  // namespace detail

VDBHANDLE alloc(size_t size);                 // zero-filled; 0 when out of memory
bool free(VDBHANDLE h);                       // true when freed; false for an invalid handle
bool realloc(VDBHANDLE h, size_t size);       // keeps the handle; growth is zero-filled

// Address, lock count + 1; null when invalid.
inline void *lock(VDBHANDLE h) {
    detail::Slot *s = detail::find(h);
    if (!s) return nullptr;
    ++s->locks;
    return s->data;
}
// Lock count - 1 (never below 0).
inline void unlock(VDBHANDLE h) {
    detail::Slot *s = detail::find(h);
    if (s && s->locks > 0) --s->locks;
}
// Address without counting; null when invalid.
inline void *address(VDBHANDLE h) {
    detail::Slot *s = detail::find(h);
    return s ? s->data : nullptr;
}
inline size_t size(VDBHANDLE h) {            // 0 when invalid
    detail::Slot *s = detail::find(h);
    return s ? s->size : 0;
}
inline int lock_count(VDBHANDLE h) {         // -1 when invalid
    detail::Slot *s = detail::find(h);
    return s ? s->locks : -1;
}
inline bool valid(VDBHANDLE h) { return detail::find(h) != nullptr; }
inline Kind kind(VDBHANDLE h) {
    detail::Slot *s = detail::find(h);
    return s ? s->kind : Kind::Bytes;
}

// Frees a block whatever its lock count (the engine's "release block").
void release(VDBHANDLE h, int place);

// Creates a T owned by a new handle of the given kind; 0 when out of memory.
template <class T, class... Args>
VDBHANDLE make_object(Kind kind, T **out, Args &&...args) {
    T *p = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!p) return 0;
    VDBHANDLE h = detail::alloc_object(kind, p, [](void *q) { delete static_cast<T *>(q); });
    if (!h) {
        delete p;
        return 0;
    }
    if (out) *out = p;
    return h;
}

// The object behind a handle of that kind, or null.
template <class T>
inline T *object(VDBHANDLE h, Kind kind) {
    return static_cast<T *>(detail::object(h, kind));
}

// Scoped lock of a block: unlocks on leaving the scope.
class Pin {
public:
    explicit Pin(VDBHANDLE h) : h_(h), p_(lock(h)) {}
    ~Pin() { if (p_) unlock(h_); }
    Pin(const Pin &) = delete;
    Pin &operator=(const Pin &) = delete;
    void *get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
private:
    VDBHANDLE h_;
    void *p_;
};

}  // namespace vdb::mem
