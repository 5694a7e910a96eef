/*
 * Holds each object as a set of names plus its raw bytes in memory, and moves it between files,
 * the clipboard and caller-supplied streams. The clipboard and the streams share one counted form:
 * serialize writes it, and deserialize parses it through whatever byte reader the caller passes
 * in. Calls that make an object clear the output pointer first, build the object on the heap and
 * end in finish, so a failure leaves null there and success passes ownership to the caller until
 * destroy. The activation hook and the document counter are shared by the whole process.
 */
#include "platform/ole.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/posix_file.h"

namespace vdb::ole {

// The document number and object_name belong to the live object only: serialize leaves them out,
// and finish sets them again on each new object.
struct Object {
    std::string class_name;
    std::string file_name;
    std::string item_name;
    std::string object_name;
    std::vector<uint8_t> data;
    uint32_t document = 0;
    bool is_static = false;
};

namespace {

// Written first in the stream form; deserialize refuses any other value.
constexpr uint32_t kVersion = 0x00000501;
constexpr uint32_t kFormatEmbedded = 2;
constexpr uint32_t kFormatStatic = 5;
constexpr uint32_t kMaxPart = 64u * 1024u * 1024u;   // largest counted part accepted on load
constexpr const char *kNativeFormat = "Native";

// The host's activation hook (library-wide, like the UI table).
ActivateHook &hook() {
    static ActivateHook h = nullptr;
    return h;
}

uint32_t &document_counter() {
    static uint32_t n = 0;
    return n;
}

bool known_protocol(const char *protocol) {
    return protocol && (std::strcmp(protocol, kStdFileEditing) == 0 || std::strcmp(protocol, kStatic) == 0);
}

// Lowest byte first whatever the host's byte order: 0x00000501 goes out as 01 05 00 00.
void put_u32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The count includes the closing NUL, so "Package" takes 4 + 8 bytes and an empty text is a count
// of 1 and a lone NUL. The reader relies on this and refuses a count of 0.
void put_text(std::vector<uint8_t> &out, const std::string &s) {
    put_u32(out, static_cast<uint32_t>(s.size() + 1));
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}

// The order of the parts must match deserialize, and their sizes must match the sum in query_size.
std::vector<uint8_t> serialize(const Object &o) {
    std::vector<uint8_t> out;
    put_u32(out, kVersion);
    put_u32(out, o.is_static ? kFormatStatic : kFormatEmbedded);
    put_text(out, o.class_name);
    put_text(out, o.file_name);
    put_text(out, o.item_name);
    put_u32(out, static_cast<uint32_t>(o.data.size()));
    out.insert(out.end(), o.data.begin(), o.data.end());
    return out;
}

// Reads the stream form through a byte source; false on any malformed part.
template <class Source>
bool deserialize(Source &&read, Object &o, uint32_t *format) {
    auto get_u32 = [&](uint32_t &v) {
        uint8_t b[4];
        if (!read(b, 4)) return false;
        v = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
        return true;
    };
    auto get_text = [&](std::string &s) {
        uint32_t n;
        // The limit counts the NUL, so a text has at most 4095 characters. It is checked before
        // the buffer is allocated.
        if (!get_u32(n) || n == 0 || n > 4096) return false;
        std::vector<char> buf(n);
        if (!read(buf.data(), n) || buf[n - 1] != 0) return false;
        // Copies up to the first NUL, so a text with an earlier NUL inside its count comes out
        // shorter.
        s.assign(buf.data());
        return true;
    };
    uint32_t version, size;
    if (!get_u32(version) || version != kVersion || !get_u32(*format)) return false;
    if (*format != kFormatEmbedded && *format != kFormatStatic) return false;
    if (!get_text(o.class_name) || !get_text(o.file_name) || !get_text(o.item_name)) return false;
    // Checked before the resize, so a corrupt count cannot ask for a huge block.
    if (!get_u32(size) || size > kMaxPart) return false;
    o.data.resize(size);
    return size == 0 || read(o.data.data(), size);
}

// The common last step of every creating call; it cannot refuse, and a null object name is stored
// as empty.
int16_t finish(Object *o, uint32_t document, const char *object_name, Object **out) {
    o->document = document;
    o->object_name = object_name ? object_name : "";
    *out = o;
    return kOk;
}

}  // namespace

void set_activate_hook(ActivateHook h) { hook() = h; }

int16_t register_document(const char *class_name, const char *, uint32_t *document) {
    if (!document) return kError;
    (void)class_name;
    uint32_t &n = document_counter();
    // When the counter wraps from 0xFFFFFFFF to 0, the second increment moves it to 1, because
    // revoke_document rejects 0.
    if (++n == 0) ++n;
    *document = n;
    return kOk;
}

// Issued numbers are not recorded, so any nonzero number is accepted, even twice.
int16_t revoke_document(uint32_t document) { return document ? kOk : kError; }

int16_t create_from_file(const char *protocol, Client *, const char *class_name, const char *file_name,
                         uint32_t document, const char *object_name, Object **out, int16_t, uint16_t) {
    if (!out) return kError;
    *out = nullptr;
    if (!known_protocol(protocol) || !file_name || !*file_name) return kError;
    int fd = os::open(file_name, 0x40);
    if (fd < 0) return kError;
    int64_t size = os::file_size(fd);
    Object *o = new (std::nothrow) Object;
    // Covers a failed allocation, a negative size and a file above the cap that deserialize also
    // applies to data. Deleting a null pointer does nothing, so one exit serves all three.
    if (!o || size < 0 || size > kMaxPart) {
        os::close(fd);
        delete o;
        return kError;
    }
    o->data.resize(static_cast<size_t>(size));
    bool ok = size == 0 || os::read(fd, o->data.data(), static_cast<size_t>(size)) == size;
    os::close(fd);
    if (!ok) {
        delete o;
        return kError;
    }
    o->class_name = class_name && *class_name ? class_name : "Package";
    o->file_name = file_name;
    o->is_static = std::strcmp(protocol, kStatic) == 0;
    return finish(o, document, object_name, out);
}

int16_t create_from_clipboard(const char *protocol, Client *, uint32_t document, const char *object_name,
                              Object **out, int16_t, uint16_t) {
    if (!out) return kError;
    *out = nullptr;
    if (!known_protocol(protocol)) return kError;
    size_t size = 0;
    const uint8_t *p = static_cast<const uint8_t *>(clipboard::get_data(clipboard::register_format(kNativeFormat), &size));
    if (!p) return kError;
    Object *o = new (std::nothrow) Object;
    if (!o) return kError;
    size_t pos = 0;
    auto read = [&](void *dst, size_t n) {
        // pos never passes size, so the subtraction cannot wrap: with size 10 and pos 8, a request
        // for 4 bytes is refused because only 2 remain.
        if (size - pos < n) return false;
        std::memcpy(dst, p + pos, n);
        pos += n;
        return true;
    };
    uint32_t format = 0;
    if (!deserialize(read, *o, &format) ||
        (format == kFormatStatic && std::strcmp(protocol, kStdFileEditing) == 0)) {
        delete o;
        return format == kFormatStatic ? kErrorProtocol : kError;
    }
    // Embedded data read under kStatic becomes static here, while load keeps the kind recorded in
    // the stream.
    o->is_static = format == kFormatStatic || std::strcmp(protocol, kStatic) == 0;
    return finish(o, document, object_name, out);
}

// The copy has its own strings and bytes, so either object can be destroyed first. It keeps the
// static flag but takes the new document and name.
int16_t clone(const Object *object, Client *, uint32_t document, const char *object_name, Object **out) {
    if (!out) return kError;
    *out = nullptr;
    if (!object) return kError;
    Object *o = new (std::nothrow) Object(*object);
    if (!o) return kError;
    return finish(o, document, object_name, out);
}

int16_t destroy(Object *object) {
    if (!object) return kError;
    delete object;
    return kOk;
}

int16_t save(const Object *object, Stream *stream) {
    if (!object || !stream || !stream->table || !stream->table->put) return kError;
    std::vector<uint8_t> bytes = serialize(*object);
    // The whole form goes out in one put call; any count other than the full length is reported as
    // a stream failure.
    int32_t n = stream->table->put(stream, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return n == static_cast<int32_t>(bytes.size()) ? kOk : kErrorStream;
}

int16_t load(Stream *stream, const char *protocol, Client *, uint32_t document, const char *object_name,
             Object **out) {
    if (!out) return kError;
    *out = nullptr;
    if (!stream || !stream->table || !stream->table->get || !known_protocol(protocol)) return kError;
    Object *o = new (std::nothrow) Object;
    if (!o) return kError;
    // Tells a short get from bad contents: a truncated stream gives kErrorStream, a wrong version
    // kError.
    bool stream_failed = false;
    auto read = [&](void *dst, size_t n) {
        if (stream->table->get(stream, dst, static_cast<uint32_t>(n)) != static_cast<int32_t>(n)) {
            stream_failed = true;
            return false;
        }
        return true;
    };
    uint32_t format = 0;
    if (!deserialize(read, *o, &format)) {
        delete o;
        return stream_failed ? kErrorStream : kError;
    }
    // Tested after the full parse, so a refused static object has already been consumed from the
    // stream.
    if (format == kFormatStatic && std::strcmp(protocol, kStdFileEditing) == 0) {
        delete o;
        return kErrorProtocol;
    }
    o->is_static = format == kFormatStatic;
    return finish(o, document, object_name, out);
}

// Adds up the form without building it: with three empty names it is 27 bytes plus the data.
int16_t query_size(const Object *object, uint32_t *size) {
    if (!object || !size) return kError;
    *size = static_cast<uint32_t>(4 + 4 + (4 + object->class_name.size() + 1) + (4 + object->file_name.size() + 1) +
                                  (4 + object->item_name.size() + 1) + 4 + object->data.size());
    return kOk;
}

int16_t copy_to_clipboard(const Object *object) {
    if (!object || !clipboard::is_open()) return kError;
    std::vector<uint8_t> bytes = serialize(*object);
    return clipboard::set_data(clipboard::register_format(kNativeFormat), bytes.data(), bytes.size()) ? kOk : kError;
}

int16_t activate(const Object *object, uint16_t verb, int16_t, int16_t, uint16_t window, const void *) {
    if (!object || !hook()) return kError;
    return hook()(object->class_name.c_str(), object->data.data(), static_cast<uint32_t>(object->data.size()), verb,
                  window)
               ? kOk
               : kError;
}

int16_t get_data(const Object *object, uint16_t format, VDBHANDLE *out) {
    if (!out) return kError;
    *out = 0;
    if (!object || format == 0) return kError;
    bool text = format == clipboard::kText || format == clipboard::kOemText || format == clipboard::rich_text_format();
    size_t n = object->data.size();
    // The block comes zero-filled, so the extra byte already is the NUL: 3 data bytes asked for as
    // text give a block of 4.
    VDBHANDLE h = mem::alloc(n + (text ? 1 : 0));
    if (!h) return kError;
    if (n) std::memcpy(mem::address(h), object->data.data(), n);
    *out = h;
    return kWarnDeleteData;
}

const char *class_name(const Object *object) { return object ? object->class_name.c_str() : ""; }

// The pointer leads into the object's own storage and dies with it; use the size to detect empty
// data.
const uint8_t *data(const Object *object, uint32_t *size) {
    if (size) *size = object ? static_cast<uint32_t>(object->data.size()) : 0;
    return object ? object->data.data() : nullptr;
}

bool is_static(const Object *object) { return object && object->is_static; }

}  // namespace vdb::ole
