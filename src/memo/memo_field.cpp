// Memo field values: the memo read behind DBGETFIELDDLL and the memo write
// behind DBSETMEMFIELDDLL, for text (M), picture (P) and OLE (O) fields.
//
// Pictures and OLE objects are turned into their record bytes and back by
// object_field.cpp: a picture value is its 48-byte header with a bitmap or
// metafile behind it, an OLE value the object pointer.
#include "memo/fpt.h"
#include "memo/memo.h"

#include <cstring>

#include "engine/error.h"
#include "memo/area_state.h"
#include "memo/dbt.h"
#include "memo/object_memo.h"
#include "platform/byte_order.h"

namespace vdb::memo {

namespace {

char type_of(const WorkArea &a, int field) {
    return field >= 0 && static_cast<size_t>(field) < a.fields.size() ? a.fields[field].field_type : 'M';
}

// The largest block number the field's digits can hold.
uint32_t largest_block(const WorkArea &a, int field) {
    uint32_t width = field >= 0 && static_cast<size_t>(field) < a.fields.size() ? a.fields[field].width : 10;
    uint64_t most = 1;
    for (uint32_t i = 0; i < width && most <= UINT32_MAX; ++i) most *= 10;
    return most - 1 >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(most - 1);
}

}  // namespace

uint32_t field_block(const uint8_t *field, uint32_t width) {
    uint32_t i = 0;
    auto blank = [](uint8_t c) { return c == ' ' || c == 0; };
    while (i < width && blank(field[i])) ++i;
    uint64_t value = 0;
    uint32_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i, ++digits) {
        value = value * 10 + static_cast<uint32_t>(field[i] - '0');
        if (value > UINT32_MAX) return 0;
    }
    while (i < width && blank(field[i])) ++i;
    if (i != width || digits == 0) return 0;
    return static_cast<uint32_t>(value);
}

uint32_t read_field(Environment &env, WorkArea &a, int field, uint32_t block, char *buffer,
                    uint32_t size, int16_t *code) {
    int16_t ignored = 0;
    int16_t &result = code ? *code : ignored;
    result = 0;
    if (a.memo_form) return read_form_field(env, a, block, buffer, size, result);  // FPT, dBase IV/7 (memo/fpt.h)
    char type = type_of(a, field);
    if (type == 'M') {
        if (!buffer) {
            uint64_t n = 0;
            result = memo_length(env, a, block, type, &n);
            return static_cast<uint32_t>(n);
        }
        return read_text(a, block, buffer, size);
    }
    if (type == 'P') return read_picture_field(env, a, block, buffer, size, result);
    return read_ole_field(env, a, block, buffer, size, result);
}

int16_t write_field(Environment &env, WorkArea &a, int field, const void *data, uint32_t length,
                    uint32_t old_block, uint32_t *new_block) {
    *new_block = 0;
    // An empty memo is block 0; the old blocks stay where they are.
    if (!data || length == 0) return 0;
    if (a.memo_form) return write_form_field(env, a, data, length, old_block, new_block);  // (memo/fpt.h)
    char type = type_of(a, field);
    uint32_t largest = largest_block(a, field);
    if (type == 'M')
        return store_record(env, a, type, static_cast<const uint8_t *>(data), length, length, old_block,
                            new_block, largest);
    if (type == 'P') return write_picture_field(env, a, field, data, old_block, new_block);
    return write_ole_field(env, a, field, data, old_block, new_block);
}

int16_t read_bytes(Environment &env, WorkArea &a, uint32_t block, char type, std::vector<uint8_t> *out) {
    return read_record(env, a, block, type, out);
}

int16_t write_bytes(Environment &env, WorkArea &a, int field, const uint8_t *bytes, uint32_t size,
                    uint64_t write_length, uint32_t old_block, uint32_t *new_block) {
    *new_block = 0;
    if (!bytes || size == 0) return 0;
    return store_record(env, a, type_of(a, field), bytes, size, write_length, old_block, new_block,
                        largest_block(a, field));
}

int16_t commit_file(Environment &, WorkArea &a) {
    if (!a.memo) return 0;
    AreaMemoState &m = state(a);
    if (int16_t code = write_header(a)) return code;
    if (m.memo_file.handle >= 0 && m.memo_file.commit() != 0) {
        set_error_file(m.memo_file_name);
        return VDB_ERR_WRITE;
    }
    return 0;
}


}  // namespace vdb::memo
