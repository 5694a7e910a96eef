// The B-tree operations over NTX pages: files, insert with rotation and
// split, delete with borrowing and merging, search and the walks along the
// index path.
//
// Pages that an operation changes are copied into local buffers, changed
// there and stored back into the cache, so that an operation never holds two
// cache slots at once and works with a cache of a single slot.
#include "engine/assert.h"
#include "index/btree.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "index/page_internal.h"
#include "platform/memory.h"

namespace vdb::index::btree {

namespace {

constexpr size_t kItemMax = kMaxKeySize + 8;

uint32_t find_tie(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno);
uint32_t next_in(Environment &env, IndexRecord &ix, uint8_t *key_out);

// One whole operation: cache, open file and (in shared mode) the index lock,
// released in reverse order.
class Operation {
public:
    Operation(Environment &env, IndexRecord &ix) : env_(env), ix_(ix) {
        VDB_ASSERT(index_state_ok(ix));
        ix.fault = 0;
        rc_ = ensure_cache(env);
        if (!rc_) rc_ = ensure_open(env, ix);
        if (!rc_) {
            rc_ = lock_index(env, ix);
            locked_ = rc_ == 0;
        }
        if (rc_) ix.fault = rc_;
    }
    ~Operation() {
        if (locked_) unlock_index(env_, ix_);
        VDB_ASSERT(index_state_ok(ix_));
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    int16_t rc() const { return rc_; }
    // Ends an operation that may have changed the index: the lock is given
    // up (writing header bytes 2..11 when this was its outermost level and
    // they changed) and a failed header write becomes the result when the
    // operation itself succeeded.
    int16_t end(int16_t rc) {
        if (!locked_) return rc;
        locked_ = false;
        const int16_t w = unlock_index(env_, ix_);
        return rc ? rc : w;
    }

private:
    Environment &env_;
    IndexRecord &ix_;
    int16_t rc_ = 0;
    bool locked_ = false;
};

PageView view(IndexRecord &ix, uint8_t *page) {
    return PageView{page, ix.header.max_keys, ix.header.item_size};
}

// Binary search over a page's keys; returns low, *equal set on a match (the
// position is then the matching item).
int bsearch_page(const PageView &v, const uint8_t *key, uint32_t recno, uint16_t length,
                 bool *equal) {
    int low = 0, high = static_cast<int>(v.count()) - 1;
    *equal = false;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = compare_key(key, recno, v.key(mid), v.recno(mid), length);
        if (c < 0) {
            high = mid - 1;
        } else if (c > 0) {
            low = mid + 1;
        } else {
            *equal = true;
            return mid;
        }
    }
    return low;
}

// A child link is usable when it is a page offset inside the file that is
// not already on the way down (a link back up would loop).
bool child_ok(Environment &env, IndexRecord &ix, uint32_t child, const uint32_t *pages,
              int depth) {
    if (child == 0 || child % kPageSize) return false;
    if (!env.shared && ix.end_offset && child >= ix.end_offset) return false;
    for (int i = 0; i < depth; ++i)
        if (pages[i] == child) return false;
    return true;
}

bool path_child_ok(Environment &env, IndexRecord &ix, uint32_t child, int depth) {
    uint32_t pages[kPathLevels];
    for (int i = 0; i < depth && i < kPathLevels; ++i) pages[i] = ix.index_path[i].page;
    return child_ok(env, ix, child, pages, depth);
}

// Inserts item (item size bytes) at logical position pos of a page with
// fewer than maximum keys: the free item slot after the right-most one takes
// the item and rotates into place.
void insert_item(PageView &v, int pos, const uint8_t *item, uint16_t size) {
    const int n = v.count();
    const uint16_t free_slot = v.slot(n + 1);
    std::memcpy(v.page + free_slot, item, size);
    for (int i = n + 1; i > pos; --i) v.set_slot(i, v.slot(i - 1));
    v.set_slot(pos, free_slot);
    v.set_count(static_cast<uint16_t>(n + 1));
    if (n == 0) v.set_child(1, 0);
}

// Removes logical position pos; its slot rotates to the end.
void remove_item(PageView &v, int pos) {
    const int n = v.count();
    const uint16_t removed = v.slot(pos);
    for (int i = pos; i < n; ++i) v.set_slot(i, v.slot(i + 1));
    v.set_slot(n, removed);
    v.set_count(static_cast<uint16_t>(n - 1));
}

// Rebuilds a page from count items (consecutive item-size records) and a
// right-most child, in storage order.
void fill_page(IndexRecord &ix, uint8_t *page, const uint8_t *items, int count,
               uint32_t rightmost) {
    const uint16_t s = ix.header.item_size;
    init_page(page, ix.header.max_keys, s);
    PageView v = view(ix, page);
    for (int i = 0; i < count; ++i) std::memcpy(v.item(i), items + static_cast<size_t>(i) * s, s);
    v.set_count(static_cast<uint16_t>(count));
    v.set_child(count, rightmost);
}

// Appends the items of a page (positions 0..count-1) to out; returns the
// number of bytes written.
size_t gather(const PageView &v, uint8_t *out) {
    const uint16_t s = v.item_size;
    for (int i = 0; i < v.count(); ++i) std::memcpy(out + static_cast<size_t>(i) * s, v.item(i), s);
    return static_cast<size_t>(v.count()) * s;
}

// The failure a page call said through the index's fault, else fallback.
int16_t code_or(IndexRecord &ix, int16_t fallback) {
    return ix.fault ? ix.fault : fallback;
}

int16_t damaged_file(Environment &env, IndexRecord &ix) { return fail_read(env, ix); }
// A damaged index: 36, the place of the check noted in debug builds.
#define damaged(env, ix) VDB_CORRUPT(damaged_file(env, ix))

// Puts a page built in a local buffer on the free list.
int16_t free_local(Environment &env, IndexRecord &ix, uint32_t offset, uint8_t *page) {
    PageView v = view(ix, page);
    v.set_child(0, ix.header.free_list);
    if (int16_t rc = store_page(env, ix, offset, page)) return rc;
    ix.header.free_list = offset;
    ix.header_changed = 255;
    return volatile_changed(env, ix);
}

// Step 1 of insert and delete: the update count. The index's cached pages
// stay current through this process's own change: one more step of the
// index's stamp shift stands for a step of every one of their stamps.
void begin_change(Environment &, IndexRecord &ix) {
    ++ix.stamp_shift;
    ++ix.header.update_count;
    ix.header_changed = 255;
}

int16_t finish_change(Environment &env, IndexRecord &ix) {
    ix.path_depth = 0;
    return volatile_changed(env, ix);
}

void copy_key(IndexRecord &ix, const PageView &v, int pos, uint8_t *key_out) {
    if (key_out) std::memcpy(key_out, v.key(pos), ix.header.key_size);
}

uint32_t path_set(IndexRecord &ix, uint32_t recno) {
    ix.path_update_count = ix.header.update_count;
    return recno;
}

uint32_t path_fail(IndexRecord &ix) {
    ix.path_depth = 0;
    ix.path_update_count = ix.header.update_count;
    return 0;
}

// Tries the one-sibling rotation for a full page P (buffer page, offset
// pages[lv]) that must take item at position p. Returns 1 when done, 0 when
// the sibling is full too, or a negative value on failure.
int try_rotation(Environment &env, IndexRecord &ix, const uint32_t *pages, const int16_t *pos,
                 int lv, uint8_t *page, int p, const uint8_t *pending) {
    const uint16_t s = ix.header.item_size, m = ix.header.max_keys, ks = ix.header.key_size;
    uint8_t parent[kPageSize], sib[kPageSize];
    if (load_page(env, ix, pages[lv - 1], parent)) return -1;
    PageView q = view(ix, parent), v = view(ix, page);
    const int pp = pos[lv - 1];
    if (pp < 0 || pp > q.count()) return damaged(env, ix), -1;
    uint8_t tmp[kItemMax];
    if (pp > 0) {
        const uint32_t left = q.child(pp - 1);
        if (!child_ok(env, ix, left, pages, lv)) return damaged(env, ix), -1;
        if (load_page(env, ix, left, sib)) return -1;
        PageView l = view(ix, sib);
        if (l.count() >= m) return 0;
        // The separator moves down as the sibling's last key.
        std::memcpy(tmp, q.item(pp - 1), s);
        put32(tmp, l.child(l.count()));
        insert_item(l, l.count(), tmp, s);
        if (p == 0) {
            l.set_child(l.count(), get32(pending));
            std::memcpy(q.item(pp - 1) + 4, pending + 4, 4u + ks);
        } else {
            l.set_child(l.count(), v.child(0));
            std::memcpy(q.item(pp - 1) + 4, v.item(0) + 4, 4u + ks);
            remove_item(v, 0);
            insert_item(v, p - 1, pending, s);
        }
        if (store_page(env, ix, pages[lv - 1], parent) || store_page(env, ix, left, sib) ||
            store_page(env, ix, pages[lv], page))
            return -1;
        return 1;
    }
    if (q.count() < 1) return damaged(env, ix), -1;
    const uint32_t right = q.child(1);
    if (!child_ok(env, ix, right, pages, lv)) return damaged(env, ix), -1;
    if (load_page(env, ix, right, sib)) return -1;
    PageView r = view(ix, sib);
    if (r.count() >= m) return 0;
    // The separator moves down as the sibling's first key, carrying the
    // page's right-most child.
    std::memcpy(tmp, q.item(0), s);
    put32(tmp, v.child(m));
    insert_item(r, 0, tmp, s);
    if (p == m) {
        v.set_child(m, get32(pending));
        std::memcpy(q.item(0) + 4, pending + 4, 4u + ks);
    } else {
        const uint32_t up_child = v.child(m - 1);
        std::memcpy(q.item(0) + 4, v.item(m - 1) + 4, 4u + ks);
        remove_item(v, m - 1);
        v.set_child(m - 1, up_child);
        insert_item(v, p, pending, s);
    }
    if (store_page(env, ix, pages[lv - 1], parent) || store_page(env, ix, right, sib) ||
        store_page(env, ix, pages[lv], page))
        return -1;
    return 1;
}

}  // namespace

// ---- Files ---------------------------------------------------------------------

int16_t create_file(Environment &env, IndexRecord &ix) {
    // An existing file is replaced, unless another program has it open.
    {
        char name[kPathSize];
        std::snprintf(name, sizeof name, "%s", ix.index_file_name);
        int fd = -1;
        if (file::open(&fd, &env, name, kShareExclusive | kOpenReadWrite, 1, 0, nullptr,
                       sizeof name) == 0) {
            file::close(fd, nullptr);
        } else if (fd == file::kOpenDenied) {
            set_error_index(ix.index_file_name);
            return VDB_ERR_INDEX_IN_USE;
        }
    }
    int fd = -1;
    if (file::open(&fd, &env, ix.index_file_name,
                   static_cast<uint16_t>((ix.index_open_mode & ~0x3u) | kOpenCreate | kOpenReadWrite),
                   1, 1, nullptr, sizeof ix.index_file_name) != 0) {
        set_error_index(ix.index_file_name);
        return VDB_ERR_INDEX_CREATE;
    }
    ix.index_file.reset();
    ix.index_file.handle = fd;
    file::stamp(env, ix.index_file_stamp);
    ix.header.root_page = 0;
    ix.header.free_list = 0;
    int16_t rc = write_header(env, ix);
    if (!rc) {
        ix.end_offset = kPageSize;
        rc = ensure_cache(env);
    }
    if (!rc) {
        PageSlot *root = new_page(env, ix);
        if (!root) {
            rc = code_or(ix, VDB_ERR_NO_MEMORY);
        } else {
            ix.header.root_page = root->page_offset;
            ix.header_changed = 255;
            // In shared mode the release rereads bytes 2..11 from the file:
            // the root must be there first, or the file would say "empty"
            // with its root page left over.
            if (env.shared) rc = write_volatile(env, ix);
            if (!rc) rc = release(env, ix);
        }
    }
    ix.index_file.close();
    ix.index_file.handle = -1;
    if (rc) ix.fault = rc;
    return rc;
}

int16_t open_file(Environment &env, IndexRecord &ix) {
    int16_t rc = file::open(ix.index_file, &env, ix.index_file_name, ix.index_open_mode, 1, 1,
                            sizeof ix.index_file_name);
    if (rc) {
        ix.index_file.reset();
        set_error_index(ix.index_file_name);
        return VDB_ERR_INDEX_OPEN;
    }
    file::stamp(env, ix.index_file_stamp);
    uint8_t page[kPageSize];
    bool ok = read_at(ix, 0, page, kPageSize);
    if (ok) {
        decode_header(page, ix.header);
        ok = header_sizes_valid(ix.header);
    }
    int64_t end = ok ? ix.index_file.seek(0, 2) : -1;
    if (ok) ok = end >= static_cast<int64_t>(kPageSize) && end <= 0xFFFFFFFFll;
    if (ok) {
        ix.end_offset = static_cast<uint32_t>(end);
        auto page_ok = [&](uint32_t off) {
            return off == 0 || (off % kPageSize == 0 && off < ix.end_offset);
        };
        ok = page_ok(ix.header.root_page) && page_ok(ix.header.free_list) &&
             !(ix.header.free_list && ix.header.free_list == ix.header.root_page);
    }
    if (!ok) {
        ix.index_file.close();
        ix.index_file.reset();
        return VDB_CORRUPT(fail_read(env, ix));
    }
    ix.header_changed = 0;
    ix.path_depth = 0;
    ix.path_update_count = ix.header.update_count;
    return 0;
}

int16_t close_file(Environment &env, IndexRecord &ix) {
    if (!ix.index_file.is_open()) {
        // Closed by the file layer meanwhile: release reopens it when the
        // index still has changes to write.
        bool pending = ix.header_changed != 0;
        EnvIndexState &st = env_state(env);
        for (uint16_t i = 0; !pending && i < st.slot_count; ++i)
            pending = st.page_cache[i].owner == ix.own_handle && st.page_cache[i].dirty;
        if (!pending) {
            for (uint16_t i = 0; i < st.slot_count; ++i)
                if (st.page_cache[i].owner == ix.own_handle) set_slot_page(st, st.page_cache[i], 0, st.page_cache[i].page_offset);
            return 0;
        }
    }
    int16_t rc = release(env, ix);
    // Whatever could not be written is dropped with the index.
    EnvIndexState &st = env_state(env);
    for (uint16_t i = 0; i < st.slot_count; ++i)
        if (st.page_cache[i].owner == ix.own_handle) set_slot_page(st, st.page_cache[i], 0, st.page_cache[i].page_offset);
    if (ix.index_file.is_open()) {
        int c = ix.index_file.close();
        ix.index_file.reset();
        if (c && !rc) rc = fail_code(env, ix, VDB_ERR_INDEX_CLOSE);
    }
    if (rc) ix.fault = rc;
    return rc;
}

// ---- Insert ------------------------------------------------------------------------

namespace {

// The insert, under an operation already begun.
int16_t insert_in(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    begin_change(env, ix);
    const uint16_t s = ix.header.item_size, m = ix.header.max_keys, h = ix.header.half_page;
    const uint16_t ks = ix.header.key_size;

    if (ix.header.root_page == 0) {
        // The empty tree gets a new root page.
        PageSlot *root = new_page(env, ix);
        if (!root) return code_or(ix, VDB_ERR_NO_MEMORY);
        ix.header.root_page = root->page_offset;
        ix.header_changed = 255;
    }

    uint32_t pages[kPathLevels];
    int16_t pos[kPathLevels];
    int depth = 0;
    uint32_t off = ix.header.root_page;
    bool root_full = false;
    for (;;) {
        if (depth == kPathLevels) return damaged(env, ix);
        PageSlot *slot = get_page(env, ix, off);
        if (!slot) return code_or(ix, VDB_ERR_READ);
        PageView v = view(ix, slot->page);
        if (depth == 0) root_full = v.count() >= m;
        bool equal = false;
        int low = bsearch_page(v, key, recno, ks, &equal);
        if (equal) return fail_code(env, ix, VDB_ERR_KEY_EXISTS);
        pages[depth] = off;
        pos[depth] = static_cast<int16_t>(low);
        ++depth;
        uint32_t child = v.child(low);
        if (!child) break;
        if (!child_ok(env, ix, child, pages, depth)) return damaged(env, ix);
        off = child;
    }
    // A tree as deep as the index path cannot grow another level.
    if (depth == kPathLevels && root_full) return damaged(env, ix);

    uint8_t pending[kItemMax] = {};
    put32(pending, 0);
    put32(pending + 4, recno);
    std::memcpy(pending + 8, key, ks);
    uint32_t pending_right = 0;  // page the pointer at the position now names
    bool has_pending = true;
    uint8_t page[kPageSize];
    uint8_t all[kPageSize + kItemMax];

    for (int lv = depth - 1; lv >= 0 && has_pending; --lv) {
        if (load_page(env, ix, pages[lv], page)) return code_or(ix, VDB_ERR_READ);
        PageView v = view(ix, page);
        const int p = pos[lv];
        if (p > v.count()) return damaged(env, ix);
        if (pending_right) v.set_child(p, pending_right);
        if (v.count() < m) {
            insert_item(v, p, pending, s);
            if (int16_t rc = store_page(env, ix, pages[lv], page)) return rc;
            has_pending = false;
            break;
        }
        if (lv > 0) {
            int r = try_rotation(env, ix, pages, pos, lv, page, p, pending);
            if (r < 0) return code_or(ix, VDB_ERR_READ);
            if (r > 0) {
                has_pending = false;
                break;
            }
        }
        // Split: the m + 1 keys in order, the middle one goes up.
        size_t at = 0;
        for (int i = 0; i < m; ++i) {
            if (i == p) {
                std::memcpy(all + at, pending, s);
                at += s;
            }
            std::memcpy(all + at, v.item(i), s);
            at += s;
        }
        if (p == m) std::memcpy(all + at, pending, s);
        const uint32_t rightmost = v.child(m);
        PageSlot *fresh = new_page(env, ix, pages, depth);
        if (!fresh) return code_or(ix, VDB_ERR_NO_MEMORY);
        const uint32_t new_off = fresh->page_offset;
        uint8_t right[kPageSize];
        const uint8_t *promoted = all + static_cast<size_t>(h) * s;
        fill_page(ix, right, promoted + s, m - h, rightmost);
        fill_page(ix, page, all, h, get32(promoted));
        std::memcpy(pending, promoted, s);
        put32(pending, pages[lv]);
        pending_right = new_off;
        if (int16_t rc = store_page(env, ix, new_off, right)) return rc;
        if (int16_t rc = store_page(env, ix, pages[lv], page)) return rc;
    }
    if (has_pending) {
        // The root split: a new root over the two halves.
        PageSlot *fresh = new_page(env, ix, pages, depth);
        if (!fresh) return code_or(ix, VDB_ERR_NO_MEMORY);
        const uint32_t root_off = fresh->page_offset;
        fill_page(ix, page, pending, 1, pending_right);
        if (int16_t rc = store_page(env, ix, root_off, page)) return rc;
        ix.header.root_page = root_off;
        ix.header_changed = 255;
    }
    return finish_change(env, ix);
}

}  // namespace

int16_t insert_key(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    Operation op(env, ix);
    if (op.rc()) return op.rc();
    return op.end(insert_in(env, ix, key, recno));
}

// ---- Delete ------------------------------------------------------------------------

namespace {

// The pages and positions of a delete's path from the root down, and the
// level where the pair to delete stands.
struct DeletePath {
    uint32_t pages[kPathLevels];
    int16_t pos[kPathLevels];
    int depth = 0;
    int found = -1;
};

// Descends to the pair (key, recno); when the order does not lead to it, it
// may stand among its equal keys out of record-number order.
int16_t find_pair(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno, DeletePath &p) {
    const uint16_t ks = ix.header.key_size;
    uint32_t off = ix.header.root_page;
    for (;;) {
        if (p.depth == kPathLevels) return damaged(env, ix);
        PageSlot *slot = get_page(env, ix, off);
        if (!slot) return code_or(ix, VDB_ERR_READ);
        PageView v = view(ix, slot->page);
        bool equal = false;
        int low = bsearch_page(v, key, recno, ks, &equal);
        p.pages[p.depth] = off;
        p.pos[p.depth] = static_cast<int16_t>(low);
        ++p.depth;
        if (equal) {
            p.found = p.depth - 1;
            return 0;
        }
        uint32_t child = v.child(low);
        if (!child) break;
        if (!child_ok(env, ix, child, p.pages, p.depth)) return damaged(env, ix);
        off = child;
    }
    ix.fault = 0;
    const uint32_t r = find_tie(env, ix, key, recno);
    if (ix.fault) return ix.fault;
    if (r != recno || ix.path_depth == 0 || ix.path_depth > kPathLevels)
        return fail_code(env, ix, VDB_ERR_OLD_KEY_NOT_FOUND);
    p.depth = ix.path_depth;
    for (int i = 0; i < p.depth; ++i) {
        p.pages[i] = ix.index_path[i].page;
        p.pos[i] = ix.index_path[i].position;
    }
    ix.path_depth = 0;
    p.found = p.depth - 1;
    return 0;
}

// A pair on an inner page is replaced by the greatest key of its left
// subtree: the path goes on down to that key's leaf.
int16_t extend_to_predecessor(Environment &env, IndexRecord &ix, DeletePath &p) {
    PageSlot *slot = get_page(env, ix, p.pages[p.found]);
    if (!slot) return code_or(ix, VDB_ERR_READ);
    const uint32_t child = view(ix, slot->page).child(p.pos[p.found]);
    if (!child) return 0;
    if (!child_ok(env, ix, child, p.pages, p.depth)) return damaged(env, ix);
    uint32_t off = child;
    for (;;) {
        if (p.depth == kPathLevels) return damaged(env, ix);
        PageSlot *c = get_page(env, ix, off);
        if (!c) return code_or(ix, VDB_ERR_READ);
        PageView cv = view(ix, c->page);
        const int n = cv.count();
        p.pages[p.depth] = off;
        uint32_t next = cv.child(n);
        if (!next) {
            if (n == 0) return damaged(env, ix);
            p.pos[p.depth] = static_cast<int16_t>(n - 1);
            ++p.depth;
            return 0;
        }
        p.pos[p.depth] = static_cast<int16_t>(n);
        ++p.depth;
        if (!child_ok(env, ix, next, p.pages, p.depth)) return damaged(env, ix);
        off = next;
    }
}

// Takes the item out of the leaf; a pair found on an inner page takes the
// leaf item's key and record number in its place.
int16_t take_out(Environment &env, IndexRecord &ix, const DeletePath &p) {
    const uint16_t s = ix.header.item_size, ks = ix.header.key_size;
    const int leaf = p.depth - 1;
    uint8_t page[kPageSize], parent[kPageSize];
    if (load_page(env, ix, p.pages[leaf], page)) return code_or(ix, VDB_ERR_READ);
    PageView v = view(ix, page);
    if (leaf == p.found) {
        remove_item(v, p.pos[leaf]);
        return store_page(env, ix, p.pages[leaf], page);
    }
    uint8_t repl[kItemMax];
    std::memcpy(repl, v.item(p.pos[leaf]), s);
    remove_item(v, p.pos[leaf]);
    if (int16_t rc = store_page(env, ix, p.pages[leaf], page)) return rc;
    if (load_page(env, ix, p.pages[p.found], parent)) return code_or(ix, VDB_ERR_READ);
    PageView f = view(ix, parent);
    std::memcpy(f.item(p.pos[p.found]) + 4, repl + 4, 4u + ks);
    return store_page(env, ix, p.pages[p.found], parent);
}

// One level of the rebalance: a short page at level lv borrows keys from a
// sibling through the parent, or is merged with it. *done when the levels
// above need nothing.
int16_t rebalance_level(Environment &env, IndexRecord &ix, const DeletePath &p, int lv, bool *done) {
    const uint16_t s = ix.header.item_size, m = ix.header.max_keys, h = ix.header.half_page;
    const uint16_t ks = ix.header.key_size;
    uint8_t page[kPageSize], parent[kPageSize], sib[kPageSize];
    uint8_t all[2 * kPageSize + kItemMax];
    *done = true;
    if (load_page(env, ix, p.pages[lv], page)) return code_or(ix, VDB_ERR_READ);
    PageView v = view(ix, page);
    if (v.count() >= h) return 0;
    if (load_page(env, ix, p.pages[lv - 1], parent)) return code_or(ix, VDB_ERR_READ);
    PageView q = view(ix, parent);
    const int pp = p.pos[lv - 1];
    if (pp < 0 || pp > q.count() || q.count() == 0) return damaged(env, ix);
    const bool page_is_left = pp < q.count();
    const int sep = page_is_left ? pp : pp - 1;
    const uint32_t sib_off = q.child(page_is_left ? pp + 1 : pp - 1);
    if (!child_ok(env, ix, sib_off, p.pages, lv)) return damaged(env, ix);
    if (load_page(env, ix, sib_off, sib)) return code_or(ix, VDB_ERR_READ);
    PageView sv = view(ix, sib);
    PageView &lpv = page_is_left ? v : sv;
    PageView &rpv = page_is_left ? sv : v;
    const uint32_t left_off = page_is_left ? p.pages[lv] : sib_off;
    const uint32_t right_off = page_is_left ? sib_off : p.pages[lv];
    const int a = lpv.count(), b = rpv.count();
    // The pair's keys in order with the separator between them.
    size_t at = gather(lpv, all);
    std::memcpy(all + at, q.item(sep), s);
    put32(all + at, lpv.child(a));
    at += s;
    gather(rpv, all + at);
    const uint32_t right_rightmost = rpv.child(b);
    const int total = a + 1 + b;
    const int sc = sv.count();
    const int t = (sc + 1 - h) / 2;
    uint8_t lbuf[kPageSize], rbuf[kPageSize];
    if (t > 0) {
        // Borrow t keys through the parent.
        const int lc = page_is_left ? a + t : a - t;
        const uint8_t *up = all + static_cast<size_t>(lc) * s;
        fill_page(ix, lbuf, all, lc, get32(up));
        fill_page(ix, rbuf, up + s, total - lc - 1, right_rightmost);
        std::memcpy(q.item(sep) + 4, up + 4, 4u + ks);
        if (int16_t rc = store_page(env, ix, left_off, lbuf)) return rc;
        if (int16_t rc = store_page(env, ix, right_off, rbuf)) return rc;
        return store_page(env, ix, p.pages[lv - 1], parent);
    }
    // Merge the pair into the left page.
    if (total > m) return damaged(env, ix);
    std::memcpy(rbuf, page_is_left ? sib : page, kPageSize);
    fill_page(ix, lbuf, all, total, right_rightmost);
    if (int16_t rc = store_page(env, ix, left_off, lbuf)) return rc;
    if (int16_t rc = free_local(env, ix, right_off, rbuf)) return rc;
    remove_item(q, sep);
    q.set_child(sep, left_off);
    if (int16_t rc = store_page(env, ix, p.pages[lv - 1], parent)) return rc;
    *done = false;
    return 0;
}

// A root without keys gives way to its only child, or the tree is empty.
int16_t shrink_root(Environment &env, IndexRecord &ix, const DeletePath &p) {
    uint8_t page[kPageSize];
    if (load_page(env, ix, p.pages[0], page)) return code_or(ix, VDB_ERR_READ);
    PageView r = view(ix, page);
    if (r.count() != 0) return 0;
    const uint32_t child = r.child(0);
    const uint32_t old_root = p.pages[0];
    if (child && child % kPageSize == 0 && child != old_root) {
        ix.header.root_page = child;
    } else {
        ix.header.root_page = 0;
    }
    ix.header_changed = 255;
    return free_local(env, ix, old_root, page);
}

// The delete, under an operation already begun: find the pair, take it out
// of its leaf (an inner pair through its predecessor), rebalance the short
// pages from the leaf upward, shrink an empty root.
int16_t delete_in(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    if (ix.header.root_page == 0) return fail_code(env, ix, VDB_ERR_OLD_KEY_NOT_FOUND);
    begin_change(env, ix);
    DeletePath p;
    if (int16_t rc = find_pair(env, ix, key, recno, p)) return rc;
    if (int16_t rc = extend_to_predecessor(env, ix, p)) return rc;
    if (int16_t rc = take_out(env, ix, p)) return rc;
    for (int lv = p.depth - 1; lv > 0; --lv) {
        bool done = false;
        if (int16_t rc = rebalance_level(env, ix, p, lv, &done)) return rc;
        if (done) break;
    }
    if (int16_t rc = shrink_root(env, ix, p)) return rc;
    return finish_change(env, ix);
}

}  // namespace

int16_t delete_key(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    Operation op(env, ix);
    if (op.rc()) return op.rc();
    return op.end(delete_in(env, ix, key, recno));
}

// ---- Search and walks ------------------------------------------------------------

namespace {

// The descent of search, under an operation already begun.
uint32_t search_in(Environment &env, IndexRecord &ix, const uint8_t *key, uint16_t length,
                   uint32_t recno, uint8_t *key_out) {
    ix.path_depth = 0;
    if (length > ix.header.key_size) length = ix.header.key_size;
    if (ix.header.root_page == 0) return path_fail(ix);
    int candidate = -1;
    uint32_t candidate_recno = 0;
    uint32_t off = ix.header.root_page;
    int depth = 0;
    for (;;) {
        if (depth == kPathLevels) {
            damaged(env, ix);
            return path_fail(ix);
        }
        PageSlot *slot = get_page(env, ix, off);
        if (!slot) return path_fail(ix);
        PageView v = view(ix, slot->page);
        bool equal = false;
        int low = bsearch_page(v, key, recno, length, &equal);
        ix.index_path[depth] = PathLevel{off, static_cast<int16_t>(low)};
        ++depth;
        if (equal) {
            copy_key(ix, v, low, key_out);
            ix.path_depth = static_cast<uint16_t>(depth);
            return path_set(ix, v.recno(low));
        }
        if (low < v.count()) {
            candidate = depth - 1;
            candidate_recno = v.recno(low);
            copy_key(ix, v, low, key_out);
        }
        uint32_t child = v.child(low);
        if (!child) break;
        ix.path_depth = static_cast<uint16_t>(depth);
        if (!path_child_ok(env, ix, child, depth)) {
            damaged(env, ix);
            return path_fail(ix);
        }
        off = child;
    }
    ix.path_depth = static_cast<uint16_t>(candidate + 1);
    return path_set(ix, candidate_recno);
}


// Record numbers that never name a record: seeks use them to land before or
// after every pair of a key.
bool real_recno(uint32_t recno) { return recno != 0 && recno < 0x7FFFFFFFu; }

// Finds the pair (key, recno) among all pairs of that key, whatever the
// order of their record numbers (files that other programs maintain put a
// changed key after the equal keys already there). The path stands on the
// pair when found; 0 otherwise.
uint32_t find_tie(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    const uint16_t ks = ix.header.key_size;
    uint8_t k[kMaxKeySize];
    uint32_t r = search_in(env, ix, key, ks, 0x80000000u, k);
    while (r && !ix.fault && std::memcmp(k, key, ks) == 0) {
        if (r == recno) return r;
        r = next_in(env, ix, k);
    }
    return path_fail(ix);
}

}  // namespace

uint32_t search(Environment &env, IndexRecord &ix, const uint8_t *key, uint16_t length,
                uint32_t recno, uint8_t *key_out) {
    ix.path_depth = 0;
    Operation op(env, ix);
    if (op.rc()) return path_fail(ix);
    if (length > ix.header.key_size) length = ix.header.key_size;
    const uint16_t ks = ix.header.key_size;
    // Failures show in ix.fault (cleared when the operation began).
    uint8_t found[kMaxKeySize];
    uint32_t r = search_in(env, ix, key, length, recno, found);
    // A whole key with a real record number asks for that pair: when the
    // descent did not land on it, it may stand among its equal keys out of
    // record-number order.
    if (length == ks && real_recno(recno) && !ix.fault &&
        !(r == recno && std::memcmp(found, key, ks) == 0)) {
        if (find_tie(env, ix, key, recno) == recno && !ix.fault) {
            std::memcpy(found, key, ks);
            r = path_set(ix, recno);
        } else if (!ix.fault) {
            r = search_in(env, ix, key, length, recno, found);
        }
    }
    if (ix.fault) return path_fail(ix);
    if (r && key_out) std::memcpy(key_out, found, ks);
    return r;
}

bool path_on(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    if (ix.path_depth == 0 || ix.path_depth > kPathLevels || path_stale(ix)) return false;
    const PathLevel &lv = ix.index_path[ix.path_depth - 1];
    PageSlot *slot = cached_page(env, ix, lv.page);
    if (!slot) return false;
    PageView v = view(ix, slot->page);
    if (lv.position < 0 || lv.position >= v.count()) return false;
    return v.recno(lv.position) == recno && std::memcmp(v.key(lv.position), key, ix.header.key_size) == 0;
}

uint32_t locate(Environment &env, IndexRecord &ix, const uint8_t *key, uint32_t recno) {
    return search(env, ix, key, ix.header.key_size, recno, nullptr);
}

namespace {

// The leaf the path stands on, when it is the page cache's slot of the last
// hit and a current copy: the walks' common step stays within it and needs
// no file, read or further lock. In shared mode only under an index lock
// held already (its header read tells which cached pages are current).
const PageSlot *cached_leaf(Environment &env, IndexRecord &ix) {
    if (env.shared && !ix.lock_depth) return nullptr;
    if (ix.path_depth == 0 || ix.path_depth > kPathLevels) return nullptr;
    const EnvIndexState &st = env_state(env);
    if (!st.page_cache || st.last_hit >= st.slot_count) return nullptr;
    const PageSlot &s = st.page_cache[st.last_hit];
    if (s.owner != ix.own_handle || !ix.own_handle || s.page_offset != ix.index_path[ix.path_depth - 1].page)
        return nullptr;
    if (env.shared && !s.dirty && s.update_stamp != static_cast<uint16_t>(ix.header.update_count - ix.stamp_shift))
        return nullptr;
    return &s;
}

}  // namespace

uint32_t upcoming(Environment &env, IndexRecord &ix, int ahead) {
    const PageSlot *leaf = cached_leaf(env, ix);
    if (!leaf || ahead < 1) return 0;
    const PageView v = view(ix, const_cast<uint8_t *>(leaf->page));
    const int p = ix.index_path[ix.path_depth - 1].position;
    if (p < 0 || p + ahead >= v.count() || v.child(p + ahead) != 0) return 0;
    return v.recno(p + ahead);
}

uint32_t next(Environment &env, IndexRecord &ix, uint8_t *key_out) {
    if (const PageSlot *leaf = cached_leaf(env, ix)) {
        PathLevel &lv = ix.index_path[ix.path_depth - 1];
        const PageView v = view(ix, const_cast<uint8_t *>(leaf->page));
        const int p = lv.position + 1;
        if (lv.position >= 0 && p < v.count() && v.child(p) == 0) {
            ix.fault = 0;
            lv.position = static_cast<int16_t>(p);
            copy_key(ix, v, p, key_out);
            return path_set(ix, v.recno(p));
        }
    }
    Operation op(env, ix);
    if (op.rc()) return path_fail(ix);
    return next_in(env, ix, key_out);
}

namespace {

// The descent to the first key of the tree (its leftmost leaf) or, with
// to_last, to the last one (its rightmost leaf), leaving the index path on
// it. An empty root leaf gives record 0 for the first key.
uint32_t descend_to_edge(Environment &env, IndexRecord &ix, uint8_t *key_out, bool to_last) {
    ix.path_depth = 0;
    Operation op(env, ix);
    if (op.rc() || ix.header.root_page == 0) return path_fail(ix);
    uint32_t off = ix.header.root_page;
    int depth = 0;
    for (;;) {
        if (depth == kPathLevels) {
            damaged(env, ix);
            return path_fail(ix);
        }
        PageSlot *slot = get_page(env, ix, off);
        if (!slot) return path_fail(ix);
        PageView v = view(ix, slot->page);
        const int n = v.count();
        if (to_last && n == 0) return path_fail(ix);
        const int down = to_last ? n : 0;  // the child followed
        uint32_t child = v.child(down);
        const int at = to_last && !child ? n - 1 : down;
        ix.index_path[depth] = PathLevel{off, static_cast<int16_t>(at)};
        ++depth;
        ix.path_depth = static_cast<uint16_t>(depth);
        if (!child) {
            if (n == 0) return path_set(ix, 0);
            copy_key(ix, v, at, key_out);
            return path_set(ix, v.recno(at));
        }
        if (!path_child_ok(env, ix, child, depth)) {
            damaged(env, ix);
            return path_fail(ix);
        }
        off = child;
    }
}

}  // namespace

uint32_t first(Environment &env, IndexRecord &ix, uint8_t *key_out) {
    return descend_to_edge(env, ix, key_out, false);
}

uint32_t last(Environment &env, IndexRecord &ix, uint8_t *key_out) {
    return descend_to_edge(env, ix, key_out, true);
}

namespace {
uint32_t next_in(Environment &env, IndexRecord &ix, uint8_t *key_out) {
    if (ix.path_depth == 0 || ix.path_depth > kPathLevels) return path_fail(ix);
    int top = ix.path_depth - 1;
    bool popped = false;
    ++ix.index_path[top].position;
    for (;;) {
        PathLevel &lv = ix.index_path[top];
        PageSlot *slot = walk_page(env, ix, lv.page);
        if (!slot) return path_fail(ix);
        PageView v = view(ix, slot->page);
        const int n = v.count();
        const int p = lv.position < 0 ? 0 : lv.position;
        lv.position = static_cast<int16_t>(p);
        if (p > n || (p == n && (popped || v.child(n) == 0))) {
            if (top == 0) return path_fail(ix);
            --top;
            ix.path_depth = static_cast<uint16_t>(top + 1);
            popped = true;
            continue;
        }
        const uint32_t child = v.child(p);
        if (popped || child == 0) {
            if (p >= n) return path_fail(ix);
            copy_key(ix, v, p, key_out);
            return path_set(ix, v.recno(p));
        }
        if (top + 1 >= kPathLevels || !path_child_ok(env, ix, child, top + 1)) {
            damaged(env, ix);
            return path_fail(ix);
        }
        ++top;
        ix.index_path[top] = PathLevel{child, 0};
        ix.path_depth = static_cast<uint16_t>(top + 1);
    }
}

}  // namespace

uint32_t previous(Environment &env, IndexRecord &ix, uint8_t *key_out) {
    if (const PageSlot *leaf = cached_leaf(env, ix)) {
        PathLevel &lv = ix.index_path[ix.path_depth - 1];
        const PageView v = view(ix, const_cast<uint8_t *>(leaf->page));
        const int p = lv.position;
        if (p > 0 && p <= v.count() && v.child(p) == 0) {
            ix.fault = 0;
            lv.position = static_cast<int16_t>(p - 1);
            copy_key(ix, v, p - 1, key_out);
            return path_set(ix, v.recno(p - 1));
        }
    }
    Operation op(env, ix);
    if (op.rc() || ix.path_depth == 0 || ix.path_depth > kPathLevels) return path_fail(ix);
    int top = ix.path_depth - 1;
    // Down to the leaf, along the right-most edge of the subtree before the
    // current position.
    for (;;) {
        PathLevel &lv = ix.index_path[top];
        PageSlot *slot = get_page(env, ix, lv.page);
        if (!slot) return path_fail(ix);
        PageView v = view(ix, slot->page);
        const int n = v.count();
        if (lv.position > n) lv.position = static_cast<int16_t>(n);
        if (lv.position < 0) break;
        const uint32_t child = v.child(lv.position);
        if (!child) break;
        if (top + 1 >= kPathLevels || !path_child_ok(env, ix, child, top + 1)) {
            damaged(env, ix);
            return path_fail(ix);
        }
        PageSlot *cs = walk_page(env, ix, child, true);
        if (!cs) return path_fail(ix);
        const int cn = view(ix, cs->page).count();
        ++top;
        ix.index_path[top] = PathLevel{child, static_cast<int16_t>(cn)};
        ix.path_depth = static_cast<uint16_t>(top + 1);
    }
    for (;;) {
        PathLevel &lv = ix.index_path[top];
        const int p = lv.position;
        lv.position = static_cast<int16_t>(p - 1);
        if (p > 0) {
            PageSlot *slot = get_page(env, ix, lv.page);
            if (!slot) return path_fail(ix);
            PageView v = view(ix, slot->page);
            if (p - 1 >= v.count()) {
                damaged(env, ix);
                return path_fail(ix);
            }
            copy_key(ix, v, p - 1, key_out);
            return path_set(ix, v.recno(p - 1));
        }
        if (top == 0) return path_fail(ix);
        --top;
        ix.path_depth = static_cast<uint16_t>(top + 1);
    }
}

}  // namespace vdb::index::btree
