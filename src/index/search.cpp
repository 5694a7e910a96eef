// DBSEARCHKEYDLL.
#include "engine/cipher.h"
#include "index/search.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "index/btree.h"
#include "index/use.h"
#include "table/table_api.h"

namespace vdb::index {
namespace {

// The path of an index as a move left it; a lookup that is not a move puts
// it back so that the next skip continues from the area's record.
struct SavedPath {
    // Copies the whole level array along with depth and update stamp, because btree::search and
    // btree::next work on the path stored in the shared record. The guard must therefore exist
    // before the first of these calls.
    explicit SavedPath(IndexRecord &ix)
        : ix_(ix), depth_(ix.path_depth), stamp_(ix.path_update_count) {
        std::memcpy(levels_, ix.index_path, sizeof levels_);
    }
    // Runs on every return of search_key, so a hit, a miss and a failed read all leave the path as
    // it was found.
    ~SavedPath() {
        std::memcpy(ix_.index_path, levels_, sizeof levels_);
        ix_.path_depth = depth_;
        ix_.path_update_count = stamp_;
    }
    SavedPath(const SavedPath &) = delete;
    SavedPath &operator=(const SavedPath &) = delete;

private:
    IndexRecord &ix_;
    PathLevel levels_[kPathLevels];
    uint16_t depth_;
    uint16_t stamp_;
};

// Reads the deletion flag of record recno from the file: 1 deleted, 0 not,
// -1 on a failed read (36).
int deleted_in_file(WorkArea &a, uint32_t recno) {
    const uint32_t length = a.record_length ? a.record_length : 1;
    const bool ciphered = a.table_password[0] != 0;
    const uint32_t want = ciphered ? length : 1;
    if (a.io_buffer.size() < want) a.io_buffer.resize(want);
    const int64_t offset = static_cast<int64_t>(a.header_length) +
                           static_cast<int64_t>(recno - 1) * static_cast<int64_t>(length);
    bool ok = a.table_file.seek(offset, 0) == offset &&
              a.table_file.read(a.io_buffer.data(), want) == want;
    if (!ok) {
        set_error_file(a.table_file_name);
        return -1;
    }
    if (ciphered) cipher::decipher(a.table_password, a.io_buffer.data(), want, 0);
    return a.io_buffer[0] == '*' ? 1 : 0;
}

}  // namespace

uint32_t search_key(Environment &env, WorkArea &a, int16_t position, const uint8_t *text, int length,
                    int16_t &code) {
    IndexEntry *e = state(a).entry(position);
    IndexRecord *ix = e ? record_of(*e) : nullptr;
    if (!ix) return 0;
    if ((code = table::ensure_open(env, a)) != 0) return 0;
    size_t n = length > 0 && text ? static_cast<size_t>(length) : 0;
    n = std::min<size_t>(n, ix->header.key_size);
    uint8_t target[kMaxKeySize] = {};
    if (n) std::memcpy(target, text, n);

    SavedPath keep(*ix);
    uint8_t key[kMaxKeySize];
    uint32_t recno = btree::search(env, *ix, target, static_cast<uint16_t>(n), 0, key);
    while (recno && !ix->fault) {
        if (n && std::memcmp(key, target, n) != 0) return 0;
        if (!env.skip_deleted) return recno;
        int d = deleted_in_file(a, recno);
        if (d < 0) {
            code = VDB_ERR_READ;
            return 0;
        }
        if (d == 0) return recno;
        recno = btree::next(env, *ix, key);
    }
    code = ix->fault;
    return 0;
}

}  // namespace vdb::index
