// OLE object memo records (O fields) and the object stream our OLE client
// layer writes into them.
//
// Record layout (little-endian):
//
//   offset  size  content
//   0       4     object size: bytes of the object stream (the OLE layer's
//                 size query), unsigned 32-bit; values over 2^31 - 1 are
//                 refused on reading
//   4       37    zero
//   41      s     the object stream, as the OLE layer's save writes it
//   41 + s  1     0x1A terminator
//
// Object stream (the OLE client layer's save/load form), each count
// little-endian 32-bit:
//
//   offset  size  content
//   0       4     version 0x00000501
//   4       4     format: 2 embedded, 5 static
//   8       4+n   class name: count n (NUL included, 1..4096), then n bytes
//                 ending in NUL
//   ...     4+n   file name, the same way
//   ...     4+n   item name, the same way
//   ...     4+d   data: count d, then d bytes
//
// Pure functions: the memo layer reads the bytes and hands the stream to the
// OLE layer's load through its stream callbacks; these give it the checks
// and the tool its description of an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdb::memo {

inline constexpr size_t kOleHeaderSize = 41;
inline constexpr uint32_t kOleStreamVersion = 0x00000501;
inline constexpr uint32_t kOleFormatEmbedded = 2;
inline constexpr uint32_t kOleFormatStatic = 5;
inline constexpr uint32_t kOleMaxName = 4096;                       // largest counted name
inline constexpr uint32_t kOleMaxData = 64u * 1024u * 1024u;        // largest data part

enum class OleStatus : uint8_t {
    ok = 0,
    damaged = 1,   // short, runs past the bytes given, or malformed (error 40)
    no_memory = 2,
};

void encode_ole_header(uint32_t object_size, uint8_t out[kOleHeaderSize]);

// Reads the header from `size` bytes that start at the memo's first block
// and run to the end of what the memo layer can read (the end of the file):
// damaged when fewer than 41 bytes are given, when the size is over 2^31 - 1
// or when 41 + size runs past `size`. The reserved bytes are not checked.
OleStatus decode_ole_header(const uint8_t *bytes, size_t size, uint32_t *object_size);

// The same for a memo layer that has read the 41 header bytes alone:
// `available` is the number of bytes the file holds after the header.
OleStatus check_ole_header(const uint8_t header[kOleHeaderSize], uint64_t available, uint32_t *object_size);

struct OleObjectStream {
    uint32_t format = kOleFormatEmbedded;
    std::string class_name;
    std::string file_name;
    std::string item_name;
    std::vector<uint8_t> data;
};

// Bytes encode_ole_stream writes (the layer's size query).
uint64_t ole_stream_size(const OleObjectStream &object);
OleStatus encode_ole_stream(const OleObjectStream &object, std::vector<uint8_t> *out);
// Parses one stream from at most `size` bytes; *consumed (optional) receives
// the bytes it used. Names must end in their NUL and hold no other one.
OleStatus decode_ole_stream(const uint8_t *bytes, size_t size, OleObjectStream *out, size_t *consumed = nullptr);

// Header, stream and terminator.
OleStatus encode_ole_record(const OleObjectStream &object, std::vector<uint8_t> *out);
// Header checked as decode_ole_header does, then the stream parsed within
// the object size (a stream that needs more than the object size is
// damaged; bytes of the object left over after it are ignored).
OleStatus decode_ole_record(const uint8_t *bytes, size_t size, OleObjectStream *out, uint32_t *object_size = nullptr);

}  // namespace vdb::memo
