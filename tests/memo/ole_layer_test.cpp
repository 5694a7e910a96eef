// Our OLE records against the project's OLE client layer: what the layer's
// save writes through the stream callbacks is the stream form we encode, and
// the layer loads what we encode (embedded under "StdFileEditing", static only
// under "Static").
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "memo/ole_record.h"
#include "platform/ole.h"

namespace vdb::memo {
namespace {

using Bytes = std::vector<uint8_t>;

struct Memory {
    Bytes bytes;
    size_t pos = 0;
};

int32_t put(void *stream, const void *buffer, uint32_t count) {
    auto *m = static_cast<Memory *>(static_cast<ole::Stream *>(stream)->area);
    const uint8_t *p = static_cast<const uint8_t *>(buffer);
    m->bytes.insert(m->bytes.end(), p, p + count);
    return static_cast<int32_t>(count);
}

int32_t get(void *stream, void *buffer, uint32_t count) {
    auto *m = static_cast<Memory *>(static_cast<ole::Stream *>(stream)->area);
    if (m->bytes.size() - m->pos < count) return -1;
    std::memcpy(buffer, m->bytes.data() + m->pos, count);
    m->pos += count;
    return static_cast<int32_t>(count);
}

const ole::StreamTable kTable = {get, put};

TEST(OleLayer, SaveWritesOurStreamAndLoadReadsIt) {
    OleObjectStream o;
    o.format = kOleFormatEmbedded;
    o.class_name = "Package";
    o.data = {1, 2, 3, 0, 0x1A, 0xFF};
    Bytes rec;
    ASSERT_EQ(encode_ole_record(o, &rec), OleStatus::ok);

    // Load the stream part of our record through the layer.
    Memory m;
    m.bytes.assign(rec.begin() + kOleHeaderSize, rec.end() - 1);
    ole::Stream stream{&kTable, &m, nullptr};
    ole::Object *obj = nullptr;
    ASSERT_EQ(ole::load(&stream, ole::kStdFileEditing, nullptr, 1, "12:00:00", &obj), ole::kOk);
    EXPECT_STREQ(ole::class_name(obj), "Package");
    uint32_t n = 0;
    const uint8_t *d = ole::data(obj, &n);
    EXPECT_EQ(Bytes(d, d + n), o.data);
    uint32_t size = 0;
    ASSERT_EQ(ole::query_size(obj, &size), ole::kOk);
    EXPECT_EQ(size, ole_stream_size(o));

    // Save it again: byte for byte the stream we encoded.
    Memory out;
    ole::Stream back{&kTable, &out, nullptr};
    ASSERT_EQ(ole::save(obj, &back), ole::kOk);
    EXPECT_EQ(out.bytes, m.bytes);
    ole::destroy(obj);

    // A static object loads only under "Static".
    o.format = kOleFormatStatic;
    ASSERT_EQ(encode_ole_stream(o, &m.bytes), OleStatus::ok);
    m.pos = 0;
    EXPECT_NE(ole::load(&stream, ole::kStdFileEditing, nullptr, 1, "x", &obj), ole::kOk);
    m.pos = 0;
    ASSERT_EQ(ole::load(&stream, ole::kStatic, nullptr, 1, "x", &obj), ole::kOk);
    EXPECT_TRUE(ole::is_static(obj));
    ole::destroy(obj);
}

}  // namespace
}  // namespace vdb::memo
