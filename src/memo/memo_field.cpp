// Memo field values. Until the DBT record layer is built a memo reads as
// empty, and storing a non-empty memo is refused with 208.
#include "memo/memo.h"
#include "veldadb/errors.h"

#include <cstring>

#include "engine/error.h"
#include "memo/area_state.h"

namespace vdb::memo {

uint32_t read_field(Environment &, WorkArea &, int, uint32_t, char *buffer, uint32_t size) {
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
}

int16_t write_field(Environment &, WorkArea &a, int, const void *data, uint32_t length, uint32_t,
                    uint32_t *new_block) {
    // An empty memo needs no memo file: the field becomes blank.
    if (!data || length == 0) {
        *new_block = 0;
        return 0;
    }
    const char *name = file_name(a);
    set_error_file(name[0] ? name : a.table_file_name);
    return VDB_ERR_MEMO_OPEN;
}

int16_t commit_file(Environment &env, WorkArea &a) {
    if (!a.memo) return 0;
    AreaMemoState &m = state(a);
    if (m.memo_file >= 0 && file::commit(m.memo_file, &m.memo_memory_file) != 0) {
        set_error_file(m.memo_file_name);
        return env.error_code = VDB_ERR_WRITE;
    }
    return 0;
}

const char *file_name(const WorkArea &a) { return state(a).memo_file_name; }

}  // namespace vdb::memo
