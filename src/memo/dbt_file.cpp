// Opening and creating DBT memo files.
#include "memo/fpt.h"
#include "memo/dbt_file.h"
#include "veldadb/errors.h"

#include <cstring>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "memo/area_state.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/pack.h"
#include "platform/byte_order.h"

namespace vdb::memo {

// Opens, closes and creates the memo file that lies beside a table under the table's name with
// ".dbt". Opening hands over to open_form_file when memo_form is set; otherwise it deals with an
// unfinished pack first, opens the file and keeps the header's next free block in the area's
// state. Closing writes a due header while the handle is still open. Creation uses a descriptor of
// its own and leaves the area's state alone.
bool memo_name(const char *table_name, char *out, size_t out_size) {
    return file::replace_extension(table_name, ".dbt", out, out_size);
}

int16_t open_file(Environment &env, WorkArea &wa) {
    if (wa.memo_form) return open_form_file(env, wa);  // FPT, dBase IV/7 DBT (memo/fpt.h)
    AreaMemoState &a = state(wa);
    if (!memo_name(wa.table_file_name, a.memo_file_name, sizeof a.memo_file_name)) {
        set_error_file(wa.table_file_name);
        return VDB_ERR_MEMO_OPEN;
    }
    // A pack of this memo file that was interrupted is completed or undone
    // before the file is used.
    if (int16_t code = recover_pack(env, wa, a.memo_file_name)) {
        a.memo_file.handle = -1;
        return code;
    }
    forget_contents(a);
    int16_t code = file::open(a.memo_file, &env, a.memo_file_name,
                              static_cast<uint16_t>(wa.open_mode | kOpenReadWrite), 0, 0, sizeof a.memo_file_name);
    if (code) {
        a.memo_file.handle = -1;
        set_error_file(a.memo_file_name);
        // Running out of memory keeps its own code; other open failures are reported as
        // VDB_ERR_MEMO_OPEN.
        return (code == VDB_ERR_NO_MEMORY ? VDB_ERR_NO_MEMORY : VDB_ERR_MEMO_OPEN);
    }
    // A header too short to give four bytes does not fail the open. The number is then 0, which is
    // the header's own block and so no place for a memo; next_free_block replaces it.
    uint8_t next[4] = {};
    if (a.memo_file.seek(0, 0) == 0 && a.memo_file.read(next, 4) == 4)
        a.memo_next_block = get32(next);
    else
        a.memo_next_block = 0;
    return 0;
}

int16_t close_file(WorkArea &wa) {
    if (!wa.memo) return 0;
    AreaMemoState &a = state(wa);
    // The header of an exclusively held file is due (memo/dbt.h); a failed
    // write leaves the old one, which the next open does not trust.
    int16_t result = write_header(wa);
    if (a.memo_file.is_open()) {
        if (a.memo_file.close() != 0) result = VDB_ERR_WRITE;
    }
    // The handle and the remembered contents are reset even when the header write or the close
    // failed, so the area does not go on using a closed file.
    a.memo_file.handle = -1;
    forget_contents(a);
    return result;
}

int16_t create_file(Environment &env, const char *path) {
    char name[kPathSize];
    if (!path || std::strlen(path) + 1 > sizeof name) {
        set_error_file(path ? path : "");
        return VDB_ERR_MEMO_CREATE;
    }
    std::strcpy(name, path);
    int fd = -1;
    if (file::open(&fd, &env, name, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                   sizeof name) != 0) {
        set_error_file(path);
        return VDB_ERR_MEMO_CREATE;
    }
    // Indexes 0 to 511 are the header block and index 512 is the terminator, so block 1 starts
    // with the 0x1A.
    uint8_t image[kBlockSize + 1] = {};
    image[kBlockSize] = 0x1A;
    uint8_t next[4];
    put32(next, 1);
    // The number is written over the zeros by a second write, hence the seek back to 0. A short
    // count in either write counts as failure.
    bool ok = file::write(&fd, image, sizeof image, nullptr) == sizeof image &&
              file::seek(fd, 0, 0, nullptr) == 0 && file::write(&fd, next, 4, nullptr) == 4;
    file::close(fd, nullptr);
    if (!ok) {
        set_error_file(path);
        return VDB_ERR_WRITE;
    }
    return 0;
}

// A name that does not fit is reported as shown; failures after that are reported by create_file
// with the memo path.
int16_t create_beside(Environment &env, const char *table_path, const char *shown) {
    char memo_path[kPathSize];
    if (!memo_name(table_path, memo_path, sizeof memo_path)) {
        set_error_file(shown);
        return VDB_ERR_MEMO_CREATE;
    }
    return create_file(env, memo_path);
}

}  // namespace vdb::memo
