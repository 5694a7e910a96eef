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

VDBHANDLE alloc(size_t size);                 // zero-filled; 0 when out of memory
void *lock(VDBHANDLE h);                      // address, lock count + 1; null when invalid
void unlock(VDBHANDLE h);                     // lock count - 1 (never below 0)
void *address(VDBHANDLE h);                   // address without counting; null when invalid
bool free(VDBHANDLE h);                       // true when freed; false for an invalid handle
bool realloc(VDBHANDLE h, size_t size);       // keeps the handle; growth is zero-filled
size_t size(VDBHANDLE h);                     // 0 when invalid
int lock_count(VDBHANDLE h);                  // -1 when invalid
bool valid(VDBHANDLE h);
Kind kind(VDBHANDLE h);

// Frees a block whatever its lock count (the engine's "release block").
void release(VDBHANDLE h, int place);

namespace detail {
VDBHANDLE alloc_object(Kind kind, void *object, void (*destroy)(void *));
void *object(VDBHANDLE h, Kind kind);
}  // namespace detail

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
T *object(VDBHANDLE h, Kind kind) {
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
