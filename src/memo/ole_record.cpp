/*
 * Converts OLE objects to and from the bytes of a memo record, keeping no state between calls.
 * Encoding a record builds the stream first, because the header in front of it needs the stream's
 * length. Decoding goes the other way: the header's size is checked against the bytes given, then
 * bounds the stream parser. Counts read from the bytes are compared with what is left before they
 * are used.
 */
#include "memo/ole_record.h"

#include <cstring>
#include <new>

namespace vdb::memo {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or more
// would reach the sign bit.
uint32_t get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The count includes the NUL, so an empty name takes five bytes: count 1, then the zero byte.
void put_text(std::vector<uint8_t> &out, const std::string &s) {
    put32(out, static_cast<uint32_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// Holds the encoder to the limits decode_ole_stream enforces, so what is written can be read back.
// With its NUL counted, a name has at most 4095 characters.
bool names_ok(const OleObjectStream &o) {
    for (const std::string *s : {&o.class_name, &o.file_name, &o.item_name})
        if (s->size() + 1 > kOleMaxName || s->find('\0') != std::string::npos) return false;
    return o.data.size() <= kOleMaxData &&
           (o.format == kOleFormatEmbedded || o.format == kOleFormatStatic);
}

}  // namespace

void encode_ole_header(uint32_t object_size, uint8_t out[kOleHeaderSize]) {
    std::memset(out, 0, kOleHeaderSize);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(object_size >> (8 * i));
}

OleStatus decode_ole_header(const uint8_t *bytes, size_t size, uint32_t *object_size) {
    if (object_size) *object_size = 0;
    if (!bytes || size < kOleHeaderSize) return OleStatus::damaged;
    uint32_t n = get32(bytes);
    // size is at least 41 here, so the subtraction cannot wrap; 141 bytes admit an object of up to
    // 100.
    if (n > 0x7FFFFFFFu || n > size - kOleHeaderSize) return OleStatus::damaged;
    if (object_size) *object_size = n;
    return OleStatus::ok;
}

OleStatus check_ole_header(const uint8_t header[kOleHeaderSize], uint64_t available, uint32_t *object_size) {
    if (object_size) *object_size = 0;
    if (!header) return OleStatus::damaged;
    uint32_t n = get32(header);
    if (n > 0x7FFFFFFFu || n > available) return OleStatus::damaged;
    if (object_size) *object_size = n;
    return OleStatus::ok;
}

// The fixed 8 covers version and format. With empty names and no data the sum is 8 + 3 * 5 + 4 =
// 27.
uint64_t ole_stream_size(const OleObjectStream &o) {
    return 8 + (4 + uint64_t(o.class_name.size()) + 1) + (4 + uint64_t(o.file_name.size()) + 1) +
           (4 + uint64_t(o.item_name.size()) + 1) + 4 + o.data.size();
}

OleStatus encode_ole_stream(const OleObjectStream &o, std::vector<uint8_t> *out) {
    if (!out) return OleStatus::damaged;
    out->clear();
    if (!names_ok(o)) return OleStatus::damaged;
    try {
        out->reserve(static_cast<size_t>(ole_stream_size(o)));
        put32(*out, kOleStreamVersion);
        put32(*out, o.format);
        put_text(*out, o.class_name);
        put_text(*out, o.file_name);
        put_text(*out, o.item_name);
        put32(*out, static_cast<uint32_t>(o.data.size()));
        out->insert(out->end(), o.data.begin(), o.data.end());
    } catch (const std::bad_alloc &) {
        out->clear();
        return OleStatus::no_memory;
    }
    return OleStatus::ok;
}

OleStatus decode_ole_stream(const uint8_t *bytes, size_t size, OleObjectStream *out, size_t *consumed) {
    if (consumed) *consumed = 0;
    if (!out || (!bytes && size)) return OleStatus::damaged;
    *out = OleObjectStream{};
    size_t pos = 0;
    auto u32 = [&](uint32_t &v) {
        // pos never passes size, so size - pos cannot wrap; comparing pos + 4 with size could.
        if (size - pos < 4) return false;
        v = get32(bytes + pos);
        pos += 4;
        return true;
    };
    auto text = [&](std::string &s) {
        uint32_t n;
        // A count of 0 must be refused before the NUL test below, where n - 1 would wrap.
        if (!u32(n) || n == 0 || n > kOleMaxName || size - pos < n) return false;
        const char *p = reinterpret_cast<const char *>(bytes + pos);
        if (p[n - 1] != 0 || std::memchr(p, 0, n - 1)) return false;
        s.assign(p, n - 1);
        pos += n;
        return true;
    };
    try {
        uint32_t version = 0, n = 0;
        // The tests run in stream order, since each successful read moves pos to the next part;
        // reordering them would read the wrong bytes. A data count of 0 passes.
        if (!u32(version) || version != kOleStreamVersion || !u32(out->format) ||
            (out->format != kOleFormatEmbedded && out->format != kOleFormatStatic) || !text(out->class_name) ||
            !text(out->file_name) || !text(out->item_name) || !u32(n) || n > kOleMaxData || size - pos < n) {
            *out = OleObjectStream{};
            return OleStatus::damaged;
        }
        out->data.assign(bytes + pos, bytes + pos + n);
        pos += n;
    } catch (const std::bad_alloc &) {
        *out = OleObjectStream{};
        return OleStatus::no_memory;
    }
    if (consumed) *consumed = pos;
    return OleStatus::ok;
}

OleStatus encode_ole_record(const OleObjectStream &o, std::vector<uint8_t> *out) {
    if (!out) return OleStatus::damaged;
    std::vector<uint8_t> stream;
    OleStatus st = encode_ole_stream(o, &stream);
    out->clear();
    if (st != OleStatus::ok) return st;
    try {
        out->resize(kOleHeaderSize);
        // The header is filled before the stream is appended, as insert may move the buffer. The
        // terminator stays outside the object size: a 27-byte stream gives 41 + 27 + 1 = 69 bytes.
        encode_ole_header(static_cast<uint32_t>(stream.size()), out->data());
        out->insert(out->end(), stream.begin(), stream.end());
        out->push_back(0x1A);
    } catch (const std::bad_alloc &) {
        out->clear();
        return OleStatus::no_memory;
    }
    return OleStatus::ok;
}

OleStatus decode_ole_record(const uint8_t *bytes, size_t size, OleObjectStream *out, uint32_t *object_size) {
    uint32_t n = 0;
    OleStatus st = decode_ole_header(bytes, size, &n);
    // Set before the stream is parsed, so a malformed stream still reports the size its header
    // gave; a bad header reports 0.
    if (object_size) *object_size = n;
    if (st != OleStatus::ok) {
        if (out) *out = OleObjectStream{};
        return st;
    }
    // Passing n instead of the remaining bytes keeps the parser from running on into the
    // terminator or whatever follows the object.
    return decode_ole_stream(bytes + kOleHeaderSize, n, out);
}

}  // namespace vdb::memo
