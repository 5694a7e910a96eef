// Memos that share blocks (see overlap.h).
#include "memo/overlap.h"

#include <algorithm>

#include "memo/dbt.h"

namespace vdb::memo {

int16_t memo_blocks(Environment &env, WorkArea &a, const MemoRef &ref, uint64_t *count) {
    *count = 0;
    if (ref.block == 0) return 0;
    uint64_t length = 0;
    if (int16_t code = memo_length(env, a, ref.block, ref.type, &length)) return code;
    // A picture or OLE record's length counts from its header; text counts
    // its bytes. Either way the record and its terminator fill the blocks.
    *count = blocks_for(length);
    return 0;
}

int16_t find_overlaps(Environment &env, WorkArea &a, const std::vector<MemoRef> &refs,
                      std::vector<MemoOverlap> *out) {
    out->clear();
    struct Span {
        MemoRef ref;
        uint64_t end;   // first block after the memo
    };
    std::vector<Span> spans;
    spans.reserve(refs.size());
    for (const MemoRef &r : refs) {
        if (r.block == 0) continue;
        uint64_t count = 0;
        if (int16_t code = memo_blocks(env, a, r, &count)) return code;
        spans.push_back(Span{r, uint64_t{r.block} + std::max<uint64_t>(count, 1)});
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span &x, const Span &y) { return x.ref.block < y.ref.block; });
    // One sweep: the earlier memo reaching furthest is the one a later
    // start may fall inside.
    size_t reach = 0;
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].ref.block < spans[reach].end) out->push_back(MemoOverlap{spans[reach].ref, spans[i].ref});
        if (spans[i].end > spans[reach].end) reach = i;
    }
    return 0;
}

}  // namespace vdb::memo
