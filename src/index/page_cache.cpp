// The per-environment page cache, page and header I/O, the shared-mode index
// lock and the release of an index's pages.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "veldadb/errors.h"
#include "engine/file_layer.h"
#include "index/btree.h"
#include "index/page_internal.h"
#include "platform/lock_wait.h"
#include "platform/memory.h"

namespace vdb::index {

namespace {

// The slots' use stamps, copied out of the slots into one small array.
// With a large cache the slots lie a page apart in memory; the work done
// when the clock wraps (which with n slots in use comes every 65,536 - n
// stamps) reads and writes them once each, in slot order, and does the rest
// on the copy.
std::vector<uint16_t> stamps_of(const PageSlot *slots, uint16_t count) {
    std::vector<uint16_t> stamps(count);
    for (uint16_t i = 0; i < count; ++i) stamps[i] = slots[i].use_stamp;
    return stamps;
}

// The slots in eviction order: by stamp, equal stamps the later slot first
// (with skip_unused, slots never used are left out). A large cache counts
// the stamps instead of sorting, in time proportional to the slots.
std::vector<uint16_t> order_by_stamp(const std::vector<uint16_t> &stamp, bool skip_unused) {
    const uint32_t count = static_cast<uint32_t>(stamp.size());
    std::vector<uint16_t> order;
    order.reserve(count);
    if (count < 1024) {
        for (uint32_t i = 0; i < count; ++i)
            if (!skip_unused || stamp[i]) order.push_back(static_cast<uint16_t>(i));
        std::sort(order.begin(), order.end(), [&](uint16_t x, uint16_t y) {
            return stamp[x] != stamp[y] ? stamp[x] < stamp[y] : x > y;
        });
        return order;
    }
    std::vector<uint32_t> start(65537, 0);
    uint32_t taken = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (skip_unused && !stamp[i]) continue;
        ++start[stamp[i] + 1u];
        ++taken;
    }
    for (uint32_t v = 1; v <= 65536; ++v) start[v] += start[v - 1];
    order.resize(taken);
    for (uint32_t i = count; i-- > 0;) {
        if (skip_unused && !stamp[i]) continue;
        order[start[stamp[i]]++] = static_cast<uint16_t>(i);
    }
    return order;
}

// Renumbers the use stamps after the clock wrapped: the slot with the
// smallest stamp not below n (the later slot on ties) gets n, for n = 1, 2 ...
// Stamps of 0 (never used) stay 0. Returns the next free stamp.
uint16_t renumber_stamps(std::vector<uint16_t> &stamp) {
    const std::vector<uint16_t> order = order_by_stamp(stamp, true);
    uint32_t n = 1;
    for (uint16_t i : order) {
        if (n > 0xFFFF) break;
        if (stamp[i] < n) continue;  // below every stamp still to give
        stamp[i] = static_cast<uint16_t>(n);
        ++n;
    }
    return static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

uint64_t page_key(VDBHANDLE owner, uint32_t offset) {
    return (static_cast<uint64_t>(owner) << 32) | offset;
}

// ---- eviction order ------------------------------------------------------
// The list holds every slot, least recently used first: slots with stamp 0
// (later slot first), then the others by stamp. Index slot_count is the
// list's head and tail.

void lru_unlink(EnvIndexState &st, uint16_t i) {
    const uint16_t p = st.lru_prev[i], n = st.lru_next[i];
    st.lru_next[p] = n;
    st.lru_prev[n] = p;
}

void lru_insert_after(EnvIndexState &st, uint16_t at, uint16_t i) {
    const uint16_t n = st.lru_next[at];
    st.lru_prev[i] = at;
    st.lru_next[i] = n;
    st.lru_prev[n] = i;
    st.lru_next[at] = i;
}

// Rebuilds the list from the stamps (a copy of the slots' stamps).
void lru_build(EnvIndexState &st, const std::vector<uint16_t> &stamps) {
    const uint16_t count = st.slot_count;
    st.lru_prev.assign(static_cast<size_t>(count) + 1, count);
    st.lru_next.assign(static_cast<size_t>(count) + 1, count);
    const std::vector<uint16_t> order = order_by_stamp(stamps, false);
    uint16_t last = count;
    for (uint16_t i : order) {
        lru_insert_after(st, last, i);
        last = i;
    }
}

// Rebuilds the list from the slots' stamps.
void lru_rebuild(EnvIndexState &st) { lru_build(st, stamps_of(st.page_cache, st.slot_count)); }

// Writes a slot's page with the owner's file; false on a short write.
bool write_raw(IndexRecord &owner, PageSlot &slot) {
    return write_at(owner, slot.page_offset, slot.page, kPageSize);
}

// The update stamp that says "current" for a page of ix.
uint16_t current_stamp(const IndexRecord &ix) {
    return static_cast<uint16_t>(ix.header.update_count - ix.stamp_shift);
}

}  // namespace

// Positioned read (one pread, no seek first).
bool read_at(IndexRecord &ix, uint32_t offset, void *buffer, uint32_t count) {
    if (!ix.index_file.is_open()) return false;
    return ix.index_file.read_at(offset, buffer, count) == count;
}

bool write_at(IndexRecord &ix, uint32_t offset, const void *buffer, uint32_t count) {
    if (!ix.index_file.is_open()) return false;
    return ix.index_file.write_at(offset, buffer, count) == count;
}

int16_t fail_read(Environment &, IndexRecord &ix) {
    set_error_file(ix.index_file_name);
    return ix.fault = VDB_ERR_READ;
}

int16_t fail_write(Environment &, IndexRecord &ix) {
    set_error_index(ix.index_file_name);
    return ix.fault = VDB_ERR_INDEX_WRITE;
}

int16_t fail_code(Environment &env, IndexRecord &ix, int16_t code) {
    if (code == VDB_ERR_READ) return fail_read(env, ix);
    set_error_index(ix.index_file_name);
    return ix.fault = code;
}

void stamp_slot(EnvIndexState &st, PageSlot &slot) {
    if (++st.page_cache_clock == 0) {
        std::vector<uint16_t> stamps = stamps_of(st.page_cache, st.slot_count);
        st.page_cache_clock = renumber_stamps(stamps);
        stamps[static_cast<size_t>(&slot - st.page_cache)] = st.page_cache_clock;
        for (uint16_t i = 0; i < st.slot_count; ++i)
            if (st.page_cache[i].use_stamp != stamps[i]) st.page_cache[i].use_stamp = stamps[i];
        lru_build(st, stamps);
        return;
    }
    slot.use_stamp = st.page_cache_clock;
    if (st.lru_next.size() != static_cast<size_t>(st.slot_count) + 1) {
        lru_rebuild(st);
        return;
    }
    const uint16_t i = static_cast<uint16_t>(&slot - st.page_cache);
    const uint16_t end = st.slot_count;
    if (st.lru_prev[end] == i) return;  // the most recent already
    lru_unlink(st, i);
    lru_insert_after(st, st.lru_prev[end], i);
}

PageSlot *lru_slot(EnvIndexState &st) {
    if (st.lru_next.size() != static_cast<size_t>(st.slot_count) + 1) lru_rebuild(st);
    const uint16_t first = st.lru_next[st.slot_count];
    return &st.page_cache[first < st.slot_count ? first : 0];
}

void set_slot_page(EnvIndexState &st, PageSlot &slot, VDBHANDLE owner, uint32_t offset) {
    const uint16_t i = static_cast<uint16_t>(&slot - st.page_cache);
    if (slot.owner) {
        auto it = st.slot_of.find(page_key(slot.owner, slot.page_offset));
        if (it != st.slot_of.end() && it->second == i) st.slot_of.erase(it);
    }
    slot.owner = owner;
    slot.page_offset = offset;
    if (!owner) return;
    auto [it, fresh] = st.slot_of.try_emplace(page_key(owner, offset), i);
    if (!fresh && it->second != i) {
        // Another slot still holds an older image of this page: the new one
        // replaces it, and the old one must never be written over it.
        PageSlot &old = st.page_cache[it->second];
        old.owner = 0;
        old.dirty = 0;
        it->second = i;
    }
}

void clear_slot_stamp(EnvIndexState &st, PageSlot &slot) {
    slot.use_stamp = 0;
    if (st.lru_next.size() != static_cast<size_t>(st.slot_count) + 1) {
        lru_rebuild(st);
        return;
    }
    // Among the never-used slots, which lead the list, the later slot first.
    const uint16_t i = static_cast<uint16_t>(&slot - st.page_cache);
    const uint16_t end = st.slot_count;
    lru_unlink(st, i);
    uint16_t at = end;
    for (uint16_t n = st.lru_next[at]; n != end && st.page_cache[n].use_stamp == 0 && n > i; n = st.lru_next[n])
        at = n;
    lru_insert_after(st, at, i);
}

int16_t flush_slot_for_reuse(Environment &env, PageSlot &slot) {
    if (slot.owner && slot.dirty) {
        IndexRecord *owner = index_record_of(slot.owner);
        if (owner) {
            // The owner's file may have been closed by the file layer since.
            if (int16_t rc = btree::ensure_open(env, *owner)) return rc;
            if (!write_raw(*owner, slot)) return fail_write(env, *owner);
        }
        slot.dirty = 0;
    }
    return 0;
}

namespace btree {

int16_t ensure_cache(Environment &env) {
    EnvIndexState &st = env_state(env);
    if (st.page_cache_handle && mem::valid(st.page_cache_handle)) {
        st.page_cache = static_cast<PageSlot *>(mem::address(st.page_cache_handle));
        if (st.page_cache) return 0;
    }
    // First use, or the block was lost: a fresh zero-filled block.
    uint16_t n = static_cast<uint16_t>(std::max<int16_t>(env.page_cache_size, 1));
    VDBHANDLE h = mem::alloc(static_cast<size_t>(n) * sizeof(PageSlot));
    if (!h) {
        st.page_cache_handle = 0;
        st.page_cache = nullptr;
        st.slot_count = 0;
        return VDB_ERR_NO_MEMORY;
    }
    st.page_cache_handle = h;
    st.page_cache = static_cast<PageSlot *>(mem::address(h));
    st.page_cache_clock = 0;
    st.page_cache_flags = env.shared ? 1 : 0;
    st.slot_count = n;
    st.last_hit = 0;
    st.slot_of.clear();
    lru_rebuild(st);
    return 0;
}

int16_t write_slot(Environment &env, IndexRecord &ix, PageSlot *slot) {
    if (!write_raw(ix, *slot)) return fail_write(env, ix);
    slot->dirty = 0;
    return 0;
}

namespace {

// The cached slot of page offset of index ix, or null. Walks and descents
// touch the same page again and again: the slot of the last hit is tried
// before the scan.
PageSlot *find_slot(EnvIndexState &st, const IndexRecord &ix, uint32_t offset) {
    if (st.last_hit < st.slot_count) {
        PageSlot &s = st.page_cache[st.last_hit];
        if (s.owner == ix.own_handle && s.page_offset == offset) return &s;
    }
    if (!ix.own_handle) return nullptr;
    auto it = st.slot_of.find(page_key(ix.own_handle, offset));
    if (it == st.slot_of.end() || it->second >= st.slot_count) return nullptr;
    PageSlot &s = st.page_cache[it->second];
    if (s.owner != ix.own_handle || s.page_offset != offset) return nullptr;
    st.last_hit = it->second;
    return &s;
}

}  // namespace

}  // namespace btree

PageSlot *cached_page(Environment &env, IndexRecord &ix, uint32_t offset) {
    EnvIndexState &st = env_state(env);
    if (!st.page_cache || offset == 0 || offset % kPageSize) return nullptr;
    PageSlot *hit = btree::find_slot(st, ix, offset);
    if (!hit || (env.shared && hit->update_stamp != current_stamp(ix) && !hit->dirty)) return nullptr;
    return hit;
}

namespace btree {

namespace {

// The least recently used slot (written out first when it holds a changed
// page) given page offset of ix, clean and the last hit; its bytes are the
// caller's to fill. Null, with the fault set, when the write out failed.
PageSlot *claim_slot(Environment &env, EnvIndexState &st, IndexRecord &ix, uint32_t offset) {
    PageSlot *s = lru_slot(st);
    if (int16_t rc = flush_slot_for_reuse(env, *s)) {
        ix.fault = rc;
        return nullptr;
    }
    st.last_hit = static_cast<uint16_t>(s - st.page_cache);
    set_slot_page(st, *s, ix.own_handle, offset);
    s->update_stamp = current_stamp(ix);
    s->dirty = 0;
    stamp_slot(st, *s);
    return s;
}

}  // namespace

PageSlot *get_page(Environment &env, IndexRecord &ix, uint32_t offset) {
    EnvIndexState &st = env_state(env);
    if (offset == 0 || offset % kPageSize) {
        fail_read(env, ix);
        return nullptr;
    }
    PageSlot *hit = find_slot(st, ix, offset);
    if (hit) {
        if (env.shared && hit->update_stamp != current_stamp(ix) && !hit->dirty) {
            if (!read_at(ix, offset, hit->page, kPageSize) ||
                !page_valid(hit->page, ix.header.max_keys, ix.header.item_size)) {
                set_slot_page(st, *hit, 0, hit->page_offset);
                clear_slot_stamp(st, *hit);
                VDB_CORRUPT(fail_read(env, ix));
                return nullptr;
            }
            hit->update_stamp = current_stamp(ix);
        }
        stamp_slot(st, *hit);
        return hit;
    }
    PageSlot *s = claim_slot(env, st, ix, offset);
    if (!s) return nullptr;
    if (!read_at(ix, offset, s->page, kPageSize) ||
        !page_valid(s->page, ix.header.max_keys, ix.header.item_size)) {
        // Nothing usable was read: the slot must not pass for a cached page.
        set_slot_page(st, *s, 0, offset);
        clear_slot_stamp(st, *s);
        VDB_CORRUPT(fail_read(env, ix));
        return nullptr;
    }
    return s;
}

PageSlot *walk_page(Environment &env, IndexRecord &ix, uint32_t offset, bool backward) {
    EnvIndexState &st = env_state(env);
    // Only on a miss right after (or, walking backward, right before) the
    // page walked last in the file, and with a cache large enough that the
    // pages read ahead do not push out the walk's own path.
    const uint32_t behind = backward ? offset + kPageSize : offset - kPageSize;
    if (offset < 2 * kPageSize || offset % kPageSize || offset > 0xFFFFFFFFu - kPageSize ||
        st.slot_count < 4 * kWalkAheadPages || find_slot(st, ix, offset) || !find_slot(st, ix, behind) ||
        !ix.index_file.is_open())
        return get_page(env, ix, offset);
    // The run of pages read: from the page asked for onward, or backward the
    // pages before it up to it (never the header page).
    uint32_t first = offset, count = kWalkAheadPages;
    if (backward) {
        count = std::min<uint32_t>(kWalkAheadPages, offset / kPageSize);
        first = offset - (count - 1) * kPageSize;
    }
    uint8_t run[kWalkAheadPages * kPageSize];
    const uint32_t got = ix.index_file.read_at(first, run, count * kPageSize) / kPageSize;
    const uint32_t wanted = (offset - first) / kPageSize;
    const uint8_t *page = run + static_cast<size_t>(wanted) * kPageSize;
    if (got <= wanted || !page_valid(page, ix.header.max_keys, ix.header.item_size)) {
        // What get_page does with a page it cannot read.
        VDB_CORRUPT(fail_read(env, ix));
        return nullptr;
    }
    // The other pages first, each only when no copy is cached (a cached one
    // may be newer than the file) and a clean slot takes it, from the
    // nearest to the farthest (needed last, so the most recent of them); the
    // page asked for at the end, so that it is the last hit.
    for (uint32_t d = 1; d < kWalkAheadPages; ++d) {
        if (backward ? d > wanted : wanted + d >= got) break;
        const uint32_t i = backward ? wanted - d : wanted + d;
        const uint32_t at = first + i * kPageSize;
        const uint8_t *other = run + static_cast<size_t>(i) * kPageSize;
        if (find_slot(st, ix, at)) continue;
        if (!page_valid(other, ix.header.max_keys, ix.header.item_size)) continue;
        PageSlot *s = lru_slot(st);
        if (s->owner && s->dirty) break;
        set_slot_page(st, *s, ix.own_handle, at);
        s->update_stamp = current_stamp(ix);
        s->dirty = 0;
        std::memcpy(s->page, other, kPageSize);
        stamp_slot(st, *s);
    }
    PageSlot *s = claim_slot(env, st, ix, offset);
    if (s) std::memcpy(s->page, page, kPageSize);
    return s;
}

PageSlot *new_page(Environment &env, IndexRecord &ix, const uint32_t *in_use, int in_use_count) {
    EnvIndexState &st = env_state(env);
    uint32_t offset;
    PageSlot *s = nullptr;
    if (ix.header.free_list) {
        offset = ix.header.free_list;
        // A free list that reaches a page of the tree would hand that page
        // out again and lose its keys: such a file is damaged.
        bool live = offset == ix.header.root_page;
        for (int i = 0; i < in_use_count && !live; ++i) live = in_use[i] == offset;
        if (live) {
            fail_read(env, ix);
            return nullptr;
        }
        s = get_page(env, ix, offset);
        if (!s) return nullptr;
        PageView v{s->page, ix.header.max_keys, ix.header.item_size};
        uint32_t next = v.child(0);
        const bool next_ok = next == 0 || (next % kPageSize == 0 && next != offset &&
                                           next != ix.header.root_page &&
                                           (env.shared || !ix.end_offset || next < ix.end_offset));
        if (!next_ok) {
            fail_read(env, ix);
            return nullptr;
        }
        ix.header.free_list = next;
    } else {
        offset = ix.end_offset;
        if (env.shared) {
            int64_t end = ix.index_file.seek(0, 2);
            if (end > static_cast<int64_t>(offset)) offset = static_cast<uint32_t>(end);
        }
        if (offset < kPageSize) offset = kPageSize;
        // Offsets are 32-bit: a file that cannot take another page is full.
        if (offset > 0xFFFFFFFFu - 2 * kPageSize) {
            fail_write(env, ix);
            return nullptr;
        }
        offset = (offset + kPageSize - 1) / kPageSize * kPageSize;
        ix.end_offset = offset + kPageSize;
        s = lru_slot(st);
        if (int16_t rc = flush_slot_for_reuse(env, *s)) {
            ix.fault = rc;
            return nullptr;
        }
    }
    ix.header_changed = 255;
    // The free list (and the file's end) changed: other users must see it.
    if (volatile_changed(env, ix)) return nullptr;
    init_page(s->page, ix.header.max_keys, ix.header.item_size);
    stamp_slot(st, *s);
    set_slot_page(st, *s, ix.own_handle, offset);
    s->update_stamp = current_stamp(ix);
    s->dirty = 255;
    return s;
}

int16_t store_page(Environment &env, IndexRecord &ix, uint32_t offset, const uint8_t *page) {
    EnvIndexState &st = env_state(env);
    PageSlot *s = find_slot(st, ix, offset);
    if (!s) {
        s = lru_slot(st);
        if (int16_t rc = flush_slot_for_reuse(env, *s)) return rc;
        set_slot_page(st, *s, ix.own_handle, offset);
    }
    s->update_stamp = current_stamp(ix);
    if (s->page != page) std::memcpy(s->page, page, kPageSize);
    return mark_dirty(env, ix, s);
}

int16_t load_page(Environment &env, IndexRecord &ix, uint32_t offset, uint8_t *buffer) {
    PageSlot *s = get_page(env, ix, offset);
    if (!s) return ix.fault ? ix.fault : fail_read(env, ix);
    std::memcpy(buffer, s->page, kPageSize);
    return 0;
}

namespace {

// Under the index lock a changed page waits for the end of the lock's
// outermost level (no other program can look at the file before then):
// true when the page is on the index's list of held pages (already, or now).
bool hold_page(IndexRecord &ix, uint32_t offset) {
    if (!ix.lock_depth) return false;
    for (int i = 0; i < ix.held_count; ++i)
        if (ix.held_pages[i] == offset) return true;
    if (ix.held_count >= IndexRecord::kHeldPageMax) return false;
    ix.held_pages[ix.held_count++] = offset;
    return true;
}

// Writes the held pages that are still dirty (a page pushed out of the cache
// meanwhile was written then), in the order they first changed. Every one
// is tried; the first failure is the result, and a page that could not be
// written stays dirty in the cache.
int16_t write_held_pages(Environment &env, IndexRecord &ix) {
    EnvIndexState &st = env_state(env);
    int16_t first = 0;
    for (int i = 0; i < ix.held_count; ++i) {
        PageSlot *s = st.page_cache ? find_slot(st, ix, ix.held_pages[i]) : nullptr;
        if (!s || !s->dirty) continue;
        const int16_t rc = write_slot(env, ix, s);
        if (rc && !first) first = rc;
    }
    ix.held_count = 0;
    return first;
}

}  // namespace

int16_t mark_dirty(Environment &env, IndexRecord &ix, PageSlot *slot) {
    stamp_slot(env_state(env), *slot);
    slot->dirty = 255;
    if (!env.shared || hold_page(ix, slot->page_offset)) return 0;
    return write_slot(env, ix, slot);
}

int16_t free_page(Environment &env, IndexRecord &ix, PageSlot *slot) {
    PageView v{slot->page, ix.header.max_keys, ix.header.item_size};
    v.set_child(0, ix.header.free_list);
    if (int16_t rc = mark_dirty(env, ix, slot)) return rc;
    ix.header.free_list = slot->page_offset;
    ix.header_changed = 255;
    return volatile_changed(env, ix);
}

int16_t write_header(Environment &env, IndexRecord &ix) {
    uint8_t page[kPageSize];
    // Other programs set and clear the mark while this copy is kept: the
    // whole header written keeps the mark as the file has it, unless this
    // program holds it.
    if (env.shared && !ix.changing_held) {
        uint8_t mark[kChangingMarkSize];
        ix.header.changing = read_at(ix, kChangingMarkOffset, mark, sizeof mark) &&
                             std::memcmp(mark, kChangingMark, kChangingMarkSize) == 0;
    }
    encode_header(ix.header, page);
    if (!write_at(ix, 0, page, kPageSize)) return fail_write(env, ix);
    ix.volatile_pending = 0;
    return 0;
}

int16_t write_volatile(Environment &env, IndexRecord &ix) {
    uint8_t bytes[kHeaderVolatileSize];
    encode_volatile(ix.header, bytes);
    // Written or failed (and reported), the change is no longer pending.
    ix.volatile_pending = 0;
    if (!write_at(ix, kHeaderVolatileOffset, bytes, kHeaderVolatileSize))
        return fail_write(env, ix);
    return 0;
}

int16_t volatile_changed(Environment &env, IndexRecord &ix) {
    if (!env.shared) return 0;
    if (ix.lock_depth) {
        ix.volatile_pending = 1;
        return 0;
    }
    return write_volatile(env, ix);
}

int16_t read_volatile(Environment &env, IndexRecord &ix) {
    uint8_t bytes[kHeaderVolatileSize];
    if (!read_at(ix, kHeaderVolatileOffset, bytes, kHeaderVolatileSize))
        return fail_read(env, ix);
    decode_volatile(bytes, ix.header);
    return 0;
}

int16_t lock_index(Environment &env, IndexRecord &ix) {
    if (!env.shared) return 0;
    if (ix.lock_depth) {
        // Held already (by the key update around this operation): the
        // header part read when it was taken is still current.
        ++ix.lock_depth;
        return 0;
    }
    // The holder needs the processor to finish: wait with sleeps between
    // the attempts, for at least the attempt count and the wait limit.
    const bool locked = os::wait_for_lock(
        [&] {
            int r = ix.index_file.lock_range(kLockBase, kLockBase);
            return r == 0 ? os::LockTry::locked : r == -2 ? os::LockTry::refused : os::LockTry::busy;
        },
        1 + kIndexLockRetries);
    if (!locked) {
        show_lock_message(&env, ix.index_file_name);
        set_error_file(ix.index_file_name);
        return VDB_ERR_HEADER_LOCK;
    }
    if (int16_t rc = read_volatile(env, ix)) {
        ix.index_file.unlock_range(kLockBase, kLockBase);
        return rc;
    }
    ix.lock_depth = 1;
    return 0;
}

int16_t unlock_index(Environment &env, IndexRecord &ix) {
    if (!env.shared) return 0;
    if (ix.lock_depth > 1) {
        --ix.lock_depth;
        return 0;
    }
    // Other programs read the pages and bytes 2..11 under the lock: what
    // changed under it is written before it goes, the pages first (each
    // once), then the header part that leads to them.
    int16_t rc = write_held_pages(env, ix);
    const int16_t v = ix.volatile_pending ? write_volatile(env, ix) : 0;
    if (!rc) rc = v;
    ix.lock_depth = 0;
    ix.index_file.unlock_range(kLockBase, kLockBase);
    return rc;
}

static int16_t mark_changing_locked(Environment &env, IndexRecord &ix);

namespace {
// Liveness locks: one byte per program that holds the mark, in a range
// past the index lock byte. A program takes the first free one from where
// it starts; the opener that can lock the whole range knows no holder lives.
constexpr int64_t kLivenessBase = kLockBase + 1024;
constexpr int16_t kLivenessSlots = 1024;

bool no_live_holder(IndexRecord &ix) {
    const int64_t last = kLivenessBase + kLivenessSlots - 1;
    int r = ix.index_file.lock_range(kLivenessBase, last);
    if (r == 0) ix.index_file.unlock_range(kLivenessBase, last);
    return r != -1;
}
}  // namespace

int16_t mark_changing(Environment &env, IndexRecord &ix) {
    if (ix.changing_held || ix.index_file.in_memory()) return 0;
    if (int16_t rc = ensure_open(env, ix)) return rc;
    // Under the index lock, as clear_changing and the opener's probe
    // (mark_abandoned): a holder that clears never wipes a mark set by
    // another program after its probe.
    if (int16_t rc = lock_index(env, ix)) return rc;
    const int16_t rc = mark_changing_locked(env, ix);
    const int16_t u = unlock_index(env, ix);
    return rc ? rc : u;
}

static int16_t mark_changing_locked(Environment &env, IndexRecord &ix) {
    // Any free slot will do; starting at one the clock picks spreads the
    // programs so that the probe is short.
    const auto tick = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto start = static_cast<int16_t>(tick % kLivenessSlots);
    // Outside shared mode no other program has the file open while this
    // one does: the mark alone tells the next opener.
    for (int16_t i = 0; env.shared && i < kLivenessSlots && ix.liveness_slot < 0; ++i) {
        const int16_t slot = static_cast<int16_t>((start + i) % kLivenessSlots);
        const int r = ix.index_file.lock_range(kLivenessBase + slot, kLivenessBase + slot);
        if (r == 0) ix.liveness_slot = slot;
        if (r == -2 || (r == -1 && i + 1 == kLivenessSlots)) {
            // Without the lock other programs would take the mark for one
            // left behind: no key is changed (as when the index lock fails).
            show_lock_message(&env, ix.index_file_name);
            set_error_file(ix.index_file_name);
            return VDB_ERR_HEADER_LOCK;
        }
    }
    // The mark is on the disk before the first key it covers. A write that
    // fails does not stop the keys (they keep table and index in step while
    // the program runs); the header written at the commit carries the mark.
    if (write_at(ix, kChangingMarkOffset, kChangingMark, kChangingMarkSize)) ix.index_file.commit();
    ix.header.changing = 1;
    ix.header_changed = 255;
    ix.changing_held = 1;
    return 0;
}

int16_t clear_changing(Environment &env, IndexRecord &ix) {
    if (!ix.changing_held) return 0;
    if (int16_t rc = ensure_open(env, ix)) return rc;
    bool locked = false;
    if (env.shared) {
        if (int16_t rc = lock_index(env, ix)) return rc;
        locked = true;
    }
    if (ix.liveness_slot >= 0)
        ix.index_file.unlock_range(kLivenessBase + ix.liveness_slot, kLivenessBase + ix.liveness_slot);
    ix.liveness_slot = -1;
    ix.changing_held = 0;
    int16_t rc = 0;
    if (no_live_holder(ix)) {
        static const uint8_t zeros[kChangingMarkSize] = {};
        if (!write_at(ix, kChangingMarkOffset, zeros, kChangingMarkSize)) rc = fail_write(env, ix);
        else ix.header.changing = 0;
    }
    if (locked) {
        const int16_t u = unlock_index(env, ix);
        if (!rc) rc = u;
    }
    return rc;
}

bool mark_abandoned(Environment &env, IndexRecord &ix) {
    if (!ix.header.changing || ix.index_file.in_memory()) return false;
    if (!env.shared) return no_live_holder(ix);
    // A holder sets the mark and clears it (and takes and drops its
    // liveness lock) under the index lock: under it the mark read now and
    // the probe agree, where the header read at the open may be older than
    // a holder that has just finished.
    if (lock_index(env, ix)) return false;
    uint8_t mark[kChangingMarkSize] = {};
    const bool set = read_at(ix, kChangingMarkOffset, mark, kChangingMarkSize) &&
                     std::memcmp(mark, kChangingMark, kChangingMarkSize) == 0;
    const bool abandoned = set && no_live_holder(ix);
    unlock_index(env, ix);
    if (!set) ix.header.changing = 0;
    return abandoned;
}

int16_t ensure_open(Environment &env, IndexRecord &ix) {
    if (ix.index_file.in_memory()) return 0;
    int16_t rc = file::ensure_open(env, ix.index_file, ix.index_file_name, ix.index_open_mode,
                                   ix.index_file_stamp, 1);
    if (rc) {
        set_error_index(ix.index_file_name);
        return VDB_ERR_INDEX_OPEN;
    }
    return 0;
}

int16_t release(Environment &env, IndexRecord &ix) {
    if (int16_t rc = ensure_cache(env)) return rc;
    if (int16_t rc = ensure_open(env, ix)) return rc;
    EnvIndexState &st = env_state(env);
    int16_t first = 0;
    for (uint16_t i = 0; i < st.slot_count; ++i) {
        PageSlot &s = st.page_cache[i];
        if (s.owner != ix.own_handle) continue;
        if (s.dirty) {
            if (!write_raw(ix, s)) {
                if (!first) first = fail_write(env, ix);
                continue;  // the page stays cached and dirty
            }
            s.dirty = 0;
        }
        set_slot_page(st, s, 0, s.page_offset);
    }
    if (first) return first;
    if (ix.header_changed) {
        // In shared mode the volatile part on disk may be newer than this
        // copy (other programs changed the tree since our last operation):
        // write the whole header from a fresh copy, under the index lock.
        bool locked = false;
        if (env.shared) {
            if (int16_t rc = lock_index(env, ix)) return rc;
            locked = true;
        }
        int16_t rc = write_header(env, ix);
        if (locked) {
            const int16_t u = unlock_index(env, ix);
            if (!rc) rc = u;
        }
        if (rc) return rc;
        ix.header_changed = 0;
    }
    return 0;
}

int16_t refresh(Environment &env, IndexRecord &ix) {
    if (!env.shared) return 0;
    if (int16_t rc = ensure_open(env, ix)) return rc;
    int16_t rc = lock_index(env, ix);
    if (!rc) unlock_index(env, ix);
    return rc;
}

bool path_stale(const IndexRecord &ix) {
    return ix.path_update_count != ix.header.update_count;
}

}  // namespace btree

void free_page_cache(EnvIndexState &st) {
    if (st.page_cache_handle) {
        PageSlot *slots = static_cast<PageSlot *>(mem::address(st.page_cache_handle));
        // Pages still dirty belong to indexes that were never released: write
        // them rather than lose them.
        for (uint16_t i = 0; slots && i < st.slot_count; ++i) {
            PageSlot &s = slots[i];
            if (!s.owner || !s.dirty) continue;
            if (IndexRecord *owner = index_record_of(s.owner)) write_raw(*owner, s);
        }
        mem::free(st.page_cache_handle);
    }
    st.page_cache_handle = 0;
    st.page_cache = nullptr;
    st.page_cache_clock = 0;
    st.page_cache_flags = 0;
    st.slot_count = 0;
    st.last_hit = 0;
    st.slot_of.clear();
    st.lru_prev.clear();
    st.lru_next.clear();
}

}  // namespace vdb::index

namespace vdb::index {

EnvIndexState::~EnvIndexState() { free_page_cache(*this); }

void free_page_cache(Environment &env) {
    if (env.index_part) free_page_cache(env_state(env));
}

}  // namespace vdb::index
