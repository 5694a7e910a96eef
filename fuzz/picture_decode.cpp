// Feeds arbitrary bytes to the decoders of picture memo records, OLE memo
// records and .bmp files: a damaged memo or file must give a status, never a
// read or write out of bounds. The first byte picks how the rest is framed:
// as it is, or behind a valid picture header whose sizes fit the bytes (so
// the stream decoder's body is reached), and the caller's-block decode gets
// an exact heap block so that the sanitizer sees any write past it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "memo/bmp_file.h"
#include "memo/ole_record.h"
#include "memo/picture_record.h"

using namespace vdb::memo;

namespace {

void decode_all(const uint8_t *p, size_t n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
    std::memcpy(exact.get(), p, n);
    const uint8_t *b = exact.get();

    Picture pic;
    PictureStatus st = decode_picture_record(b, n, &pic);
    if (st == PictureStatus::ok && pic.header.picture_size > 0 && picture_data_offset(pic.header.kind) &&
        pic.data.size() != size_t(pic.header.picture_size) - picture_data_offset(pic.header.kind))
        std::abort();
    if (st != PictureStatus::ok && !pic.data.empty()) std::abort();

    PictureHeader h;
    if (decode_picture_header(b, n, &h) && h.picture_size > 0 && picture_data_offset(h.kind) &&
        size_t(h.picture_size) >= picture_data_offset(h.kind)) {
        size_t cap = size_t(h.picture_size) - picture_data_offset(h.kind);
        if (cap <= 1u << 20) {
            std::unique_ptr<uint8_t[]> block(new uint8_t[cap ? cap : 1]);
            decode_picture_record(b, n, nullptr, nullptr, nullptr, block.get(), cap);
        }
    }

    OleObjectStream o;
    uint32_t size = 0;
    if (decode_ole_record(b, n, &o, &size) == OleStatus::ok && size > n - kOleHeaderSize) std::abort();

    vdb::gdi::Bitmap bm;
    std::vector<uint8_t> bits;
    if (bmp_to_bitmap(b, n, &bm, &bits) == BmpStatus::ok) {
        if (bits.size() != size_t(bm.width_bytes) * size_t(bm.height)) std::abort();
        std::vector<uint8_t> again;
        if (bitmap_to_bmp(bm, bits.data(), bits.size(), &again) != BmpStatus::ok) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    decode_all(data, size);

    // Behind a valid header: kind 2 or 3, compressed or not, sizes that fit.
    std::vector<uint8_t> rec(62 + size);
    PictureHeader h;
    h.kind = mode & 1 ? kPictureKindBitmap : kPictureKindMetafile;
    const size_t off = picture_data_offset(h.kind);
    h.compressed = (mode & 2) ? 1 : 0;
    const size_t expand = (mode >> 2) & 15;
    h.picture_size = static_cast<int32_t>(off + size * (h.compressed ? expand + 1 : 1));
    h.stored_size = static_cast<int32_t>(off + size);
    encode_picture_header(h, rec.data());
    // A small bitmap so that the fields fit the data block.
    const uint8_t structure[14] = {0, 0, 4, 0, 1, 0, 2, 0, 1, 8, 0, 0, 0, 0};
    std::memcpy(rec.data() + 48, structure, off - 48);
    if (size) std::memcpy(rec.data() + off, data, size);
    rec.resize(off + size);
    decode_all(rec.data(), rec.size());

    // And the bytes as an OLE object stream behind a header.
    std::vector<uint8_t> ole(kOleHeaderSize + size);
    encode_ole_header(static_cast<uint32_t>(size), ole.data());
    if (size) std::memcpy(ole.data() + kOleHeaderSize, data, size);
    decode_all(ole.data(), ole.size());
    return 0;
}
