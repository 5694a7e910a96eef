// The memo read and write of picture (P) and OLE (O) fields: the record
// layer's bytes (memo.h) turned into values and back (object_memo.h).
#include <cstring>
#include <vector>

#include "memo/dbt.h"
#include "memo/memo.h"
#include "memo/object_memo.h"
#include "memo/pictures.h"

namespace vdb::memo {

namespace {

// The record's bytes, or false (error set) when it cannot be read.
int16_t record_at(Environment &env, WorkArea &a, uint32_t block, char type, std::vector<uint8_t> *record) {
    // The result is an error code, so 0 means the record was read and callers stop on any nonzero
    // value.
    return read_bytes(env, a, block, type, record);
}

}  // namespace

uint32_t read_picture_field(Environment &env, WorkArea &a, uint32_t block, char *buffer, uint32_t size,
                            int16_t &code) {
    // A buffer under 48 bytes counts as no buffer: it is left untouched and the call only reports
    // the stored length.
    const bool out = buffer && size >= kPictureValueSize;
    // Zeroing comes before every return, so block 0 or a failed record read leaves a value with
    // handle 0.
    if (out) std::memset(buffer, 0, kPictureValueSize);
    if (block == 0) return 0;
    if (!out) {
        // The length of the stored picture, without making its object.
        uint64_t n = 0;
        if ((code = memo_length(env, a, block, 'P', &n)) != 0) return 0;
        return static_cast<uint32_t>(n);
    }
    std::vector<uint8_t> record;
    if ((code = record_at(env, a, block, 'P', &record)) != 0) return 0;
    uint8_t value[kPictureValueSize];
    uint32_t length = 0;
    code = picture_from_record(env, a, record.data(), record.size(), value, &length);
    // Copied even when the conversion failed, since value then still holds the picture header with
    // handle 0; only the returned length drops to 0.
    std::memcpy(buffer, value, kPictureValueSize);
    return code ? 0 : length;
}

uint32_t read_ole_field(Environment &env, WorkArea &a, uint32_t block, char *buffer, uint32_t size,
                        int16_t &code) {
    const bool out = buffer && size >= sizeof(void *);
    if (out) std::memset(buffer, 0, sizeof(void *));
    if (block == 0) return 0;
    if (!out) {
        uint64_t n = 0;
        if ((code = memo_length(env, a, block, 'O', &n)) != 0) return 0;
        return static_cast<uint32_t>(n);
    }
    std::vector<uint8_t> record;
    if ((code = record_at(env, a, block, 'O', &record)) != 0) return 0;
    void *object = nullptr;
    uint32_t length = 0;
    // Unlike a picture, a failed load copies nothing, so the buffer keeps the null pointer set
    // above.
    if ((code = ole_from_record(env, a, record.data(), record.size(), &object, &length)) != 0) return 0;
    // memcpy, because a char buffer need not be aligned for a pointer. The loaded object is not
    // destroyed here; the caller receives it through this pointer.
    std::memcpy(buffer, &object, sizeof object);
    return length;
}

int16_t write_picture_field(Environment &env, WorkArea &a, int field, const void *data, uint32_t old_block,
                            uint32_t *new_block) {
    *new_block = old_block;
    std::vector<uint8_t> record;
    uint64_t write_length = 0;
    // If the conversion fails, *new_block still equals old_block, so the field's number would stay
    // as it was.
    if (int16_t code = picture_to_record(env, a, static_cast<const uint8_t *>(data), &record, &write_length))
        return code;
    // write_bytes first resets *new_block to 0, so the old_block preset covers conversion failures
    // only. write_length is passed apart from the record size because blocks are counted by it.
    return write_bytes(env, a, field, record.data(), static_cast<uint32_t>(record.size()), write_length, old_block,
                       new_block);
}

int16_t write_ole_field(Environment &env, WorkArea &a, int field, const void *data, uint32_t old_block,
                        uint32_t *new_block) {
    *new_block = old_block;
    std::vector<uint8_t> record;
    uint64_t write_length = 0;
    if (int16_t code = ole_to_record(env, a, data, &record, &write_length)) return code;
    // For a 100-byte object the record and write_length are both 141, the 41-byte header included.
    return write_bytes(env, a, field, record.data(), static_cast<uint32_t>(record.size()), write_length, old_block,
                       new_block);
}

}  // namespace vdb::memo
