// OLE object memos to and from OLE values. The object is saved and loaded by
// the OLE client layer through a stream; here the stream works on the
// record's bytes in memory, and the record layer reads and stores them by the
// allocation rule (the environment's stream record still names the area and
// environment of the operation, as the layer's callbacks expect).
#include <cstring>
#include <new>

#include "engine/error.h"
#include "memo/dbt.h"
#include "memo/object_memo.h"
#include "memo/ole_record.h"
#include "memo/pictures.h"
#include "platform/ole.h"
#include "veldadb/errors.h"

namespace vdb::memo {

namespace {

// A stream over a block of bytes: reads never pass its end, writes append.
struct BytesStream {
    ole::Stream stream;   // first member: the layer hands its address back
    const uint8_t *in = nullptr;
    size_t in_size = 0;
    size_t position = 0;
    std::vector<uint8_t> *out = nullptr;
    bool failed = false;
};

int32_t bytes_get(void *s, void *buffer, uint32_t count) {
    auto *b = static_cast<BytesStream *>(s);
    if (count > b->in_size - b->position || (count && !buffer)) {
        b->failed = true;
        return -1;
    }
    if (count) std::memcpy(buffer, b->in + b->position, count);
    b->position += count;
    return static_cast<int32_t>(count);
}

int32_t bytes_put(void *s, const void *buffer, uint32_t count) {
    auto *b = static_cast<BytesStream *>(s);
    if (count && !buffer) return 0;
    try {
        const auto *p = static_cast<const uint8_t *>(buffer);
        b->out->insert(b->out->end(), p, p + count);
    } catch (const std::bad_alloc &) {
        b->failed = true;
        return 0;
    }
    return static_cast<int32_t>(count);
}

const ole::StreamTable kBytesStreamTable = {bytes_get, bytes_put};

// Names the area and environment of the operation in the environment's
// stream record.
void note_operation(Environment &env, WorkArea &a) {
    if (auto *stream = static_cast<ole::Stream *>(env.ole_stream)) {
        stream->area = &a;
        stream->environment = &env;
    }
}

}  // namespace

int16_t ole_from_record(Environment &env, WorkArea &a, const uint8_t *bytes, size_t size, void **object,
                        uint32_t *length) {
    *object = nullptr;
    *length = 0;
    uint32_t object_size = 0;
    if (decode_ole_header(bytes, size, &object_size) != OleStatus::ok) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
    *length = object_size;
    note_operation(env, a);
    char name[9];
    new_object_name(name);
    auto *client = static_cast<ole::Client *>(env.ole_client);
    for (const char *protocol : {ole::kStdFileEditing, ole::kStatic}) {
        BytesStream s;
        s.stream.table = &kBytesStreamTable;
        s.stream.area = &a;
        s.stream.environment = &env;
        s.in = bytes + kOleHeaderSize;
        s.in_size = object_size;
        ole::Object *loaded = nullptr;
        int16_t st = ole::load(&s.stream, protocol, client, env.ole_document, name, &loaded);
        if (st <= ole::kWaitForRelease && loaded) {
            *object = loaded;
            return 0;
        }
        if (loaded) ole::destroy(loaded);
    }
    return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
}

int16_t ole_to_record(Environment &env, WorkArea &a, const void *object, std::vector<uint8_t> *record,
                      uint64_t *write_length) {
    record->clear();
    *write_length = 0;
    const auto *o = static_cast<const ole::Object *>(object);
    uint32_t size = 0;
    if (!o || ole::query_size(o, &size) > ole::kWaitForRelease) return table_failure(a, VDB_ERR_MEMO_WRITE);
    try {
        record->resize(kOleHeaderSize);
        record->reserve(kOleHeaderSize + size);
    } catch (const std::bad_alloc &) {
        record->clear();
        return table_failure(a, VDB_ERR_NO_MEMORY);
    }
    encode_ole_header(size, record->data());
    note_operation(env, a);
    BytesStream s;
    s.stream.table = &kBytesStreamTable;
    s.stream.area = &a;
    s.stream.environment = &env;
    s.out = record;
    int16_t st = ole::save(o, &s.stream);
    if (st > ole::kWaitForRelease || s.failed || record->size() != kOleHeaderSize + size) {
        record->clear();
        return table_failure(a, s.failed ? VDB_ERR_NO_MEMORY : VDB_ERR_MEMO_WRITE);
    }
    *write_length = kOleHeaderSize + static_cast<uint64_t>(size);
    return 0;
}

}  // namespace vdb::memo
