// Walking the controlling index: the B-tree moves with the bookkeeping of
// where the path was left, the range test, and the index-order moves.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "index/area_state.h"
#include "index/index_record.h"

namespace vdb::index {

// One walk over an index: a failed move shows as a nonzero error() after it
// (the index's fault, which every B-tree operation clears as it begins), and
// the walk remembers the pair the path stands on in the list entry.
class Walk {
public:
    Walk(Environment &env, IndexEntry &e, IndexRecord &ix) : env_(env), e_(e), ix_(ix) {}

    uint32_t search(const uint8_t *target, uint16_t length, uint32_t recno);
    uint32_t first();
    uint32_t last();
    uint32_t next();
    uint32_t previous();

    // The key of the pair the last move landed on (key size bytes).
    const uint8_t *key() const { return key_; }
    uint16_t key_size() const { return ix_.header.key_size; }
    int16_t error() const { return ix_.fault; }
    IndexEntry &entry() { return e_; }
    IndexRecord &record() { return ix_; }

    // Brings the path back to the remembered pair when the index changed
    // since (or, in shared mode, another program changed it).
    // Same: the path stands on the pair; Successor: the pair is gone and the
    // path stands on the one after it; AfterLast: gone, and no pair follows;
    // Empty: the path was empty (a move ran off an end).
    enum class Resume { Same, Successor, AfterLast, Empty };
    Resume resume();

private:
    uint32_t remember(uint32_t recno);
    Environment &env_;
    IndexEntry &e_;
    IndexRecord &ix_;
    // Set by every move that lands on a pair; read only after one (left
    // uninitialised: a walk is made for every skip).
    uint8_t key_[256];
};

// True when the first range-length bytes of key lie within the entry's range
// (always true without a range).
bool in_range(const IndexEntry &e, uint16_t key_size, const uint8_t *key);
// The range length (cut to the key size) and the two range keys; 0 when the
// entry has no usable range.
uint16_t range_of(const IndexEntry &e, uint16_t key_size, const uint8_t **low,
                  const uint8_t **high);

// Shared mode: true when the record just read into buffer A has another key
// than the pair the walk stands on (another program changed it after the
// index gave the pair; a key that cannot be computed is taken as it is).
bool record_moved(Environment &env, WorkArea &a, Walk &w);
// After record_moved(): finds the walk's pair again (the search waits for the
// writer's index locks, so its key update is in) and gives the record the
// walk goes on with, in its direction (0 at the end). *same: the pair is
// still there (the record and its key disagree for good); the caller takes
// the record as read.
uint32_t walk_past_moved(Walk &w, bool forward, bool *same);

// Index-order moves on area a (the table frame wrote back and cleared the
// flags before and takes the end position after).
int16_t index_top(Environment &env, WorkArea &a);
int16_t index_bottom(Environment &env, WorkArea &a);
int16_t index_skip(Environment &env, WorkArea &a, int16_t count);
// Locates the current record (key from buffer A) in the controlling index;
// 80 when it is not there.
int16_t index_locate_current(Environment &env, WorkArea &a);

}  // namespace vdb::index
