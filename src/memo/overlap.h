// Finding memos that share blocks: two memo pointers (of two records, or
// two fields) whose records cover one or more of the same blocks. Each
// memo alone may read well while a write through one destroys the other;
// a check of the table lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"

namespace vdb::memo {

// One memo pointer of a table: the record and field that hold it, its
// first block and the field type (M, P or O).
struct MemoRef {
    uint32_t record = 0;
    int16_t field = 0;
    uint32_t block = 0;
    char type = 'M';
};

// A memo that begins inside the blocks of an earlier one (`first` begins
// at or before `second`).
struct MemoOverlap {
    MemoRef first;
    MemoRef second;
};

// The blocks [first, first + count) the memo at ref.block occupies, by the
// length the memo read reports (text to its terminator, a picture's stored
// size, an OLE object's size and header). 0 blocks for block 0.
int16_t memo_blocks(Environment &env, WorkArea &a, const MemoRef &ref, uint64_t *count);

// Every pair of pointers in refs (block 0 ignored) whose memos share a
// block, in order of the later memo's first block; each memo is paired with
// the earlier memo whose blocks reach furthest. 0, or the code of a memo
// read that failed (40: a picture or OLE header cut off).
int16_t find_overlaps(Environment &env, WorkArea &a, const std::vector<MemoRef> &refs,
                      std::vector<MemoOverlap> *out);

}  // namespace vdb::memo
