// Implode and explode: the compressed form of picture memos.
//
// The stream format is the "implode" format of the PKWARE Data Compression
// Library, which every compressed picture memo carries:
//
//   byte 0   literal mode: 0 = binary (literals are 8 raw bits),
//                          1 = ASCII  (literals are Huffman coded)
//   byte 1   dictionary size as a power of two minus 6: 4 = 1024,
//            5 = 2048, 6 = 4096 bytes
//   then a bit stream, least significant bit of each byte first: per item a
//   flag bit, 0 = literal, 1 = copy of earlier output (length 2..518 and
//   distance; length-2 copies reach back at most 256 bytes). A copy of
//   length 519 ends the stream; the bits after it in the last byte are zero.
//
// The engine writes binary mode with a 4096-byte dictionary. The decoder
// reads every mode and dictionary size of the format.
//
// Interface
// ---------
// Both directions work on caller-supplied blocks and never write past the
// capacity the caller gives; nothing allocates except the compressor's match
// tables (about 340 KB, freed before it returns).
//
//   implode(in, in_size, out, out_capacity, &out_size, dictionary, mode)
//       Compresses in_size bytes into out. The capacity plays the part of
//       the output limit of a memo write: when the stream does not fit, the
//       result is ImplodeStatus::overflow and the caller keeps the data raw.
//       A capacity of implode_bound(in_size, mode) always suffices.
//
//   explode(in, in_size, out, out_capacity, &out_size)
//   explode(read, context, out, out_capacity, &out_size)
//       Expands one stream into out. The second form takes the compressed
//       bytes a block at a time from a read callback (the memo file read):
//       read(context, buffer, wanted) fills up to `wanted` bytes and returns
//       how many it gave, 0 at the end. Bytes after the end code are
//       ignored; the callback form may ask for a little more than the stream
//       holds, so the callback must return 0 once the compressed bytes of the
//       memo are used up (a cut stream is then reported damaged instead of
//       running on into the bytes that follow it).
//       Results: ok (out_size = bytes produced), damaged (bad header, a copy
//       reaching before the start of the output, or the stream ending before
//       its end code), overflow (the stream would produce more than
//       out_capacity bytes). The engine reports damaged and overflow alike
//       as a damaged memo. On a failure out holds what was produced so far
//       (out_size bytes, never more than out_capacity).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdb::memo {

enum class ImplodeStatus : uint8_t {
    ok = 0,
    damaged = 1,           // explode: the stream is not a valid implode stream
    overflow = 2,          // the output does not fit the capacity
    invalid_argument = 3,  // unknown dictionary size or mode, null buffer with a capacity, input over 4 GB
    no_memory = 4,         // implode: the match tables could not be allocated
};

enum class LiteralMode : uint8_t { binary = 0, ascii = 1 };

// Dictionary size the engine writes with.
inline constexpr unsigned implode_dictionary = 4096;

// Largest stream implode writes for in_size input bytes: every byte a
// literal (9 bits in binary mode, at most 14 in ASCII mode), the header and
// the end code.
size_t implode_bound(size_t in_size, LiteralMode mode = LiteralMode::binary);

ImplodeStatus implode(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_capacity, size_t *out_size,
                      unsigned dictionary = implode_dictionary, LiteralMode mode = LiteralMode::binary);

// Convenience form: the whole stream, or an empty vector on a bad argument
// or a memory shortage.
std::vector<uint8_t> implode(const uint8_t *in, size_t in_size, unsigned dictionary = implode_dictionary,
                             LiteralMode mode = LiteralMode::binary);

ImplodeStatus explode(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_capacity, size_t *out_size);

using ExplodeRead = size_t (*)(void *context, uint8_t *buffer, size_t wanted);

ImplodeStatus explode(ExplodeRead read, void *context, uint8_t *out, size_t out_capacity, size_t *out_size);

}  // namespace vdb::memo
