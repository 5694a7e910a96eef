// What the table code asks of an area's indexes (AreaIndexes): the key
// update of a write back, closing/reopening/committing the index list, the
// index-order moves and putting the controlling index back on the current
// record.
#include <sys/stat.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "engine/error.h"
#include "veldadb/errors.h"
#include "engine/file_layer.h"
#include "index/btree.h"
#include "index/keys.h"
#include "index/navig.h"
#include "index/use.h"
#include "index/use_list.h"
#include "index/area_state.h"

namespace vdb::index {

namespace {

// Puts the "being changed" mark on every index of the list (each index
// once per program); the first failure, with its index named.
int16_t mark_every_index_changing(Environment &env, std::vector<IndexEntry> &list) {
    for (IndexEntry &e : list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        if (int16_t rc = btree::mark_changing(env, *ix)) {
            set_error_index(e.index_name);
            return rc;
        }
    }
    return 0;
}

// Takes the index lock of every index of the list (shared mode; otherwise
// nothing is locked), in list order, adding each to held: 0, or the lock's
// error with nothing of this call held.
int16_t lock_list(Environment &env, std::vector<IndexEntry> &list, std::vector<IndexRecord *> &held) {
    if (!env.shared) return 0;
    const size_t before = held.size();
    // Every program takes the locks of the same files in the same order,
    // that of their device and inode numbers, whatever order it opened the
    // indexes in: two programs that opened them in opposite orders would
    // otherwise each hold one and wait for the other's.
    struct Target {
        dev_t device;
        ino_t inode;
        size_t position;
        IndexRecord *ix;
    };
    std::vector<Target> order;
    // One index needs no order (most areas): no file identity to ask for.
    const bool one = list.size() == 1;
    for (IndexEntry &e : list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        if (int16_t rc = btree::ensure_open(env, *ix)) return rc;
        struct stat st {};
        const bool known = !one && !ix->index_file.in_memory() && ::fstat(ix->index_file.handle, &st) == 0;
        order.push_back({known ? st.st_dev : 0, known ? st.st_ino : 0, order.size(), ix});
    }
    std::sort(order.begin(), order.end(), [](const Target &x, const Target &y) {
        if (x.device != y.device) return x.device < y.device;
        if (x.inode != y.inode) return x.inode < y.inode;
        return x.position < y.position;
    });
    for (const Target &t : order) {
        IndexRecord *ix = t.ix;
        int16_t rc = btree::lock_index(env, *ix);
        if (rc) {
            while (held.size() > before) {
                btree::unlock_index(env, *held.back());
                held.pop_back();
            }
            return rc;
        }
        held.push_back(ix);
    }
    return 0;
}

// Unlocks every index of held in reverse order, each writing its header's
// changing part first when the update changed it; the first failed write
// (0 when none).
int16_t unlock_list(Environment &env, std::vector<IndexRecord *> &held) {
    int16_t first = 0;
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        const int16_t rc = btree::unlock_index(env, **it);
        if (rc && !first) first = rc;
    }
    held.clear();
    return first;
}

// Holds the index lock of every index of the list for one key update, so
// that either every key can change or none does. Inside a write back's
// lock_for_update() the locks are held already and only nest (the index
// lock counts its levels in the process: no second file lock is taken).
class ListLock {
public:
    ListLock(Environment &env, std::vector<IndexEntry> &list) : env_(env) { rc_ = lock_list(env, list, held_); }
    ~ListLock() { release(); }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    int16_t rc() const { return rc_; }
    int16_t release() { return unlock_list(env_, held_); }

private:
    Environment &env_;
    std::vector<IndexRecord *> held_;
    int16_t rc_ = 0;
};

// In shared mode, a write back whose keys are all unchanged (most replaces
// change fields no key uses) leaves every index alone: no index lock, no
// header reread. Keys that cannot be computed count as changed: the full
// key update reports them.
bool keys_unchanged(Environment &env, WorkArea &a, std::vector<IndexEntry> &list) {
    if (!env.shared || a.record_appended) return false;
    uint8_t new_key[kMaxKeySize];
    uint8_t old_key[kMaxKeySize];
    for (IndexEntry &e : list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        const uint16_t size = compute_key(env, a, *ix, a.record_buffer, new_key);
        if (!size) return false;
        if (compute_key(env, a, *ix, a.previous_record, old_key) != size) return false;
        if (std::memcmp(old_key, new_key, size) != 0) return false;
    }
    return true;
}

}  // namespace

int16_t AreaIndexState::update_keys(Environment &env, WorkArea &a) {
    uint8_t new_key[kMaxKeySize];
    uint8_t old_key[kMaxKeySize];
    // lock_for_update() found every key unchanged already (and took no
    // lock): nothing to do.
    if (update_keys_same) {
        update_keys_same = 0;
        return 0;
    }
    if (keys_unchanged(env, a, index_list)) return 0;
    ListLock lock(env, index_list);
    if (lock.rc()) {
        // Nothing changed in any index: the caller leaves the record as it
        // was, so that table and indexes stay in step.
        return lock.rc();
    }
    int16_t first = 0;
    bool controlling_changed = false;
    const IndexEntry *ctl = controlling();
    // The keys of a new record go in before the table's header counts it
    // (at once in shared mode, at the commit or close otherwise): until
    // then each index carries the "being changed" mark, so that a program
    // that ends in between leaves indexes the next open knows to rebuild.
    if (a.record_appended) {
        if (int16_t rc = mark_every_index_changing(env, index_list)) return rc;
    }
    for (IndexEntry &e : index_list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        const uint16_t size = compute_key(env, a, *ix, a.record_buffer, new_key);
        if (!size) {
            if (!first) first = ix->fault ? ix->fault : VDB_ERR_KEY_INSERT;
            continue;
        }
        bool insert = true;
        if (!a.record_appended) {
            if (!compute_key(env, a, *ix, a.previous_record, old_key)) {
                if (!first) first = ix->fault ? ix->fault : VDB_ERR_KEY_INSERT;
                continue;
            }
            if (std::memcmp(old_key, new_key, size) == 0) continue;
            int16_t rc = btree::delete_key(env, *ix, old_key, a.record_number);
            if (rc) {
                set_error_index(e.index_name);
                if (!first) first = rc;
                insert = false;
            }
        }
        if (insert) {
            int16_t rc = btree::insert_key(env, *ix, new_key, a.record_number);
            if (rc) {
                set_error_index(e.index_name);
                if (!first) first = rc;
            } else if (&e == ctl) {
                controlling_changed = true;
            }
        }
    }
    if (!first && controlling_changed && order_active) first = index_locate_current(env, a);
    // The headers are written before the locks go: a write that fails is
    // the update's failure like a failed page write.
    if (int16_t rc = lock.release(); rc && !first) first = rc;
    a.record_appended = 0;
    return first;
}

int16_t AreaIndexState::lock_for_update(Environment &env, WorkArea &a) {
    update_keys_same = 0;
    if (!env.shared || !update_held.empty()) return 0;
    // A shared append's reservation (a new record with nothing pending yet):
    // its keys go in at its write back, under the locks taken then. Until
    // then only the "being changed" mark must be on every index (set once
    // per program and kept until the commit or close), before the blank
    // record is written: the table may count a record that has no key yet.
    if (a.record_appended && !a.record_changed) {
        if (int16_t rc = mark_every_index_changing(env, index_list)) return rc;
        return 0;
    }
    // A new record or a changed key: the index locks are taken before the
    // record is written and held until its keys are in, so that a reader
    // that takes an index lock (each index operation does) finds the old
    // record under its old key or the new record under its new key. A write
    // back that changes no key takes no lock, as its key update would not.
    if (keys_unchanged(env, a, index_list)) {
        update_keys_same = 1;
        return 0;
    }
    return lock_list(env, index_list, update_held);
}

int16_t AreaIndexState::unlock_after_update(Environment &env, WorkArea &) {
    update_keys_same = 0;
    return unlock_list(env, update_held);
}

int16_t AreaIndexState::close(Environment &env, WorkArea &a, bool free_list) {
    return close_list(env, a, free_list);
}
int16_t AreaIndexState::reopen(Environment &env, WorkArea &a) { return reopen_list(env, a); }
int16_t AreaIndexState::commit(Environment &env, WorkArea &a) { return commit_list(env, a); }
int16_t AreaIndexState::top(Environment &env, WorkArea &a) { return index_top(env, a); }
int16_t AreaIndexState::bottom(Environment &env, WorkArea &a) { return index_bottom(env, a); }
int16_t AreaIndexState::skip(Environment &env, WorkArea &a, int16_t count) {
    return index_skip(env, a, count);
}
int16_t AreaIndexState::locate_current(Environment &env, WorkArea &a) {
    // Shared mode: when the controlling index's path stands on the record's
    // pair already (a lock or a go to right after the move or key update
    // that put it there), finding it again would only take the index lock
    // and reread the header. The next move checks the path against other
    // programs' changes and finds the pair again when the index changed.
    IndexEntry *e = env.shared ? controlling() : nullptr;
    IndexRecord *ix = e ? record_of(*e) : nullptr;
    if (ix && a.record_number && e->path_recno == a.record_number) {
        uint8_t key[kMaxKeySize];
        const uint16_t size = compute_key(env, a, *ix, a.record_buffer, key);
        if (size == ix->header.key_size && size <= sizeof e->path_key &&
            std::memcmp(key, e->path_key, size) == 0 && btree::path_on(env, *ix, key, a.record_number)) {
            return 0;
        }
    }
    return index_locate_current(env, a);
}

// The file clock renumbering visits the use stamp of every open index file.
void AreaIndexState::visit_file_stamps(StampVisitor visit, void *context) {
    if (!visit) return;
    for (IndexEntry &e : index_list) {
        IndexRecord *ix = record_of(e);
        if (ix && ix->index_file.handle >= 0) visit(ix->index_file_stamp, context);
    }
}

}  // namespace vdb::index
