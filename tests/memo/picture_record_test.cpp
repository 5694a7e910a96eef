// Picture and OLE memo records and .bmp files: round trips of every depth and
// of metafiles, raw and compressed, the exact bytes of small records, and the
// damaged records the memo read must refuse without reading or writing out of
// bounds. Written .bmp files are opened by Debian's python3-pil and
// ImageMagick's identify when they are installed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "memo/bmp_file.h"
#include "memo/implode.h"
#include "memo/ole_record.h"
#include "memo/picture_record.h"
#include "support/command.h"
#include "support/scratch_dir.h"

namespace vdb::memo {
namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed makes the bytes the same on every run, since the mt19937 sequence is set by the
// C++ standard. The search in OnlyASmallerStreamIsKept leans on that. Each byte is the low 8 bits
// of one 32-bit draw.
Bytes random_bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

// A bitmap of the given depth: bands of flat colour, a gradient and a noisy
// band, so that it compresses but not to nothing.
struct TestBitmap {
    // Lines in bits are stored top line first, each fields.width_bytes long, so line y starts at y
    // * width_bytes.
    vdb::gdi::Bitmap fields;
    Bytes bits;
};

TestBitmap make_bitmap(int width, int height, unsigned bpp, uint32_t seed) {
    TestBitmap t;
    t.fields.width = static_cast<int16_t>(width);
    t.fields.height = static_cast<int16_t>(height);
    // Scan lines are rounded up to whole 16-bit words. 37 pixels at 1 bpp give (37 + 15) / 16 * 2
    // = 6 bytes, and 45 pixels at 24 bpp give 1095 / 16 * 2 = 136.
    t.fields.width_bytes = static_cast<int16_t>((width * bpp + 15) / 16 * 2);
    t.fields.planes = 1;
    t.fields.bits_pixel = static_cast<uint8_t>(bpp);
    // Filling with zeros first matters because the loop below writes just the bytes that hold
    // pixels; the padding up to width_bytes stays 0.
    t.bits.assign(size_t(t.fields.width_bytes) * height, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = &t.bits[size_t(y) * t.fields.width_bytes];
        // This rounds up to bytes, not bits, so the last used byte can carry stray bits past the
        // width. At 37 pixels and 1 bpp it is 5 bytes, or 40 bits, 3 of them past the last pixel.
        // Tests that compare pixels alone must clear those first.
        size_t used = (size_t(width) * bpp + 7) / 8;
        for (size_t i = 0; i < used; ++i) {
            if (y < height / 3) row[i] = static_cast<uint8_t>(i * 7);
            else if (y < 2 * height / 3) row[i] = (i / 5) % 2 ? 0xFF : 0x11;
            else row[i] = static_cast<uint8_t>(rng());
        }
    }
    return t;
}

// A sentinel rather than 0 or -1, because HeaderOnlyRecords passes sizes such as 0 and -5 on
// purpose and they must reach the header unchanged.
constexpr int32_t kSizeOfBits = INT32_MIN;   // picture size = bits + 62

// The view points into t.bits and copies nothing, so t must outlive the view and its bits must not
// be resized meanwhile. The 62 is the 48-byte header plus the 14-byte bitmap structure that
// precede the data.
PictureView bitmap_view(const TestBitmap &t, int32_t picture_size = kSizeOfBits) {
    PictureView v;
    v.header.kind = kPictureKindBitmap;
    v.header.picture_size = picture_size != kSizeOfBits ? picture_size : static_cast<int32_t>(t.bits.size() + 62);
    v.header.handle = 0x1234;
    // The values run from 0xA0 to 0xC3 without repeating, so a shifted, swapped or truncated copy
    // of the reserved bytes shows up in a comparison.
    for (int i = 0; i < 36; ++i) v.header.reserved[i] = static_cast<uint8_t>(0xA0 + i);
    v.bitmap = t.fields;
    v.data = t.bits.data();
    v.data_size = t.bits.size();
    return v;
}

// As with bitmap_view, mf has to stay alive while the view is used. Here the data starts at 56:
// the 48-byte header plus an 8-byte metafile structure.
PictureView metafile_view(const Bytes &mf) {
    PictureView v;
    v.header.kind = kPictureKindMetafile;
    v.header.picture_size = static_cast<int32_t>(mf.size() + 56);
    v.header.handle = 7;
    // Mapping mode, x extent, y extent. The negative extent checks that the sign survives the trip
    // through 16 bits.
    v.metafile_pict = {8, 1200, -900};
    v.data = mf.data();
    v.data_size = mf.size();
    return v;
}

// Something shaped like metafile records: repeated record headers with
// varying parameters.
Bytes metafile_bytes(size_t n) {
    Bytes b(n);
    // Each 14-byte group starts with 0, 3, 6, 9, 12, 15 and fills its other 8 bytes with the group
    // number modulo 64. Byte 20 is in group 1 at position 6, so it is 1. The repeats give the
    // compressor something to match.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i % 14 < 6 ? (i % 14) * 3 : (i / 14) & 0x3F);
    return b;
}

Bytes encode(const PictureView &v, bool compress) {
    Bytes out;
    // EXPECT and not ASSERT, because a gtest ASSERT needs a function returning void. After a
    // failure the caller goes on with whatever out holds.
    EXPECT_EQ(encode_picture_record(v, compress, &out), PictureStatus::ok);
    return out;
}

// Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more does not shift
// into the sign bit of an int. There is no bounds check: at + 3 must lie inside b. In a picture
// record, offset 1 holds the picture size and offset 8 the stored size.
uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
// Overwrites four bytes in place, low byte first, and does not grow the buffer, so at + 3 must
// already exist. The damage cases use it to forge size fields.
void set32(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Round trips

struct BitmapCase {
    int width, height;
    unsigned bpp;
};

TEST(PictureRecord, BitmapsRoundTripRawAndCompressed) {
    // The widths leave different amounts of padding at the end of a scan line. 1x1 has just 2
    // bytes of bits, too few to count on compression, while 640x200 has 128000, more than a 16-bit
    // length can hold.
    const BitmapCase cases[] = {{37, 21, 1}, {33, 17, 4}, {61, 40, 8}, {45, 30, 24}, {1, 1, 8}, {640, 200, 8}};
    for (const BitmapCase &c : cases) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp << " compress "
                                            << compress);
            TestBitmap t = make_bitmap(c.width, c.height, c.bpp, c.width * 31 + c.bpp);
            PictureView v = bitmap_view(t);
            Bytes rec = encode(v, compress);
            // 63 is the header, the bitmap structure and the terminator with no data at all.
            // Stopping here keeps rec.back() below from being called on an empty vector.
            ASSERT_GE(rec.size(), 63u);
            EXPECT_EQ(rec.back(), kMemoTerminator);
            Picture p;
            ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
            EXPECT_EQ(p.header.kind, kPictureKindBitmap);
            EXPECT_EQ(p.header.picture_size, v.header.picture_size);
            EXPECT_EQ(std::memcmp(p.header.reserved, v.header.reserved, 36), 0);
            EXPECT_EQ(p.bitmap.width, c.width);
            EXPECT_EQ(p.bitmap.height, c.height);
            EXPECT_EQ(p.bitmap.width_bytes, t.fields.width_bytes);
            EXPECT_EQ(p.bitmap.planes, 1);
            EXPECT_EQ(p.bitmap.bits_pixel, c.bpp);
            // The whole block is compared, including padding and any stray bits past the width:
            // the memo record keeps scan lines as they are, unlike a .bmp.
            EXPECT_EQ(p.data, t.bits);
            // The record is exactly the stored size plus the terminator, and
            // the compressed flag says which it is.
            EXPECT_EQ(rec.size(), size_t(p.header.stored_size) + 1);
            // With compression asked for but 64 bytes or fewer, neither branch runs, since a
            // stream that small may not beat the raw data. Only the 1x1 case falls there.
            if (compress && t.bits.size() > 64) {
                EXPECT_EQ(p.header.compressed, 1);
                EXPECT_LT(p.header.stored_size, p.header.picture_size);
                EXPECT_EQ(picture_memo_length(p.header), uint32_t(p.header.stored_size));
            } else if (!compress) {
                EXPECT_EQ(p.header.compressed, 0);
                EXPECT_EQ(p.header.stored_size, p.header.picture_size);
            }
            EXPECT_EQ(picture_record_span(p.header), p.header.stored_size);
            // This length comes from the record bytes and not from the decoded header, yet it must
            // agree, and it leaves out the terminator.
            EXPECT_EQ(picture_write_length(rec.data(), rec.size()), uint32_t(p.header.stored_size));
        }
    }
}

TEST(PictureRecord, MetafilesRoundTripRawAndCompressed) {
    // 0 bytes gives a record of header and structure alone, which must still read as a metafile
    // with status ok and not as empty. 5000 bytes is long enough that compression has to pay.
    for (size_t n : {size_t{0}, size_t{18}, size_t{5000}}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(testing::Message() << n << " bytes, compress " << compress);
            Bytes mf = metafile_bytes(n);
            Bytes rec = encode(metafile_view(mf), compress);
            Picture p;
            ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
            EXPECT_EQ(p.header.kind, kPictureKindMetafile);
            EXPECT_EQ(p.metafile_pict.mapping_mode, 8);
            EXPECT_EQ(p.metafile_pict.x_ext, 1200);
            EXPECT_EQ(p.metafile_pict.y_ext, -900);
            EXPECT_EQ(p.data, mf);
            // Compressed whenever the stream is shorter than the data.
            bool fits = n > 0 && implode(mf.data(), n).size() < n;
            // The expected flag is worked out by running implode on the same bytes, so the test
            // does not fix a stream length for the 18-byte case. An empty metafile has no data to
            // shrink and is expected raw.
            EXPECT_EQ(p.header.compressed, compress && fits ? 1 : 0);
            // Pins the outcome for one size; otherwise the check above would also pass if implode
            // always returned something longer than its input.
            if (n == 5000) {
                EXPECT_TRUE(fits);
            }
        }
    }
}

// The picture size may call for more data than the object's bits (the size
// export counts bits per pixel once more): the block is zero-padded. Bits
// beyond the block are cut.
TEST(PictureRecord, DataBlockFollowsThePictureSize) {
    TestBitmap t = make_bitmap(16, 4, 8, 3);   // 64 bytes of bits
    for (bool compress : {false, true}) {
        // The picture size becomes 62 + 512 = 574, so the block is 512 bytes while the view offers
        // 64. The encoder must fill the other 448 itself and not read past v.data_size.
        Bytes rec = encode(bitmap_view(t, 62 + 64 * 8), compress);
        Picture p;
        ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
        ASSERT_EQ(p.data.size(), 512u);
        EXPECT_TRUE(std::equal(t.bits.begin(), t.bits.end(), p.data.begin()));
        EXPECT_TRUE(std::all_of(p.data.begin() + 64, p.data.end(), [](uint8_t b) { return b == 0; }));
    }
    // A metafile whose size is smaller than its bytes keeps the first ones.
    Bytes mf = metafile_bytes(100);
    PictureView v = metafile_view(mf);
    // 96 less the 56 bytes before the data leaves a 40-byte block, so 60 of the 100 bytes are
    // dropped.
    v.header.picture_size = 56 + 40;
    Bytes rec = encode(v, false);
    Picture p;
    ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
    EXPECT_EQ(p.data, Bytes(mf.begin(), mf.begin() + 40));
}

// ---------------------------------------------------------------------------
// Raw when compression does not pay

TEST(PictureRecord, IncompressibleDataStaysRaw) {
    Bytes noise = random_bytes(3000, 11);
    PictureView v = metafile_view(noise);
    Bytes rec = encode(v, true);
    ASSERT_EQ(rec.size(), 56 + noise.size() + 1);
    // Byte 7 is the compressed flag. It must be 0 although compression was requested, because a
    // stream of noise comes out no shorter than its input.
    EXPECT_EQ(rec[7], 0);
    // In a raw record the stored size at offset 8 repeats the picture size at offset 1.
    EXPECT_EQ(le32(rec, 8), le32(rec, 1));
    EXPECT_TRUE(std::equal(noise.begin(), noise.end(), rec.begin() + 56));
}

// A picture is compressed only when the stream is smaller than the raw data:
// a stream of exactly the raw length, or one byte shorter or longer, decides.
TEST(PictureRecord, OnlyASmallerStreamIsKept) {
    const size_t n = 2000;
    Bytes noise = random_bytes(n, 5);
    bool found_equal = false, found_shorter = false;
    // Noise alone makes a stream longer than the input. Turning more of its leading bytes into
    // zeros shortens the stream little by little, so the loop looks for the lengths that matter
    // instead of relying on a known input. It stops early once both have turned up.
    for (size_t zeros = 0; zeros < 400 && !(found_equal && found_shorter); ++zeros) {
        Bytes data = noise;
        std::fill(data.begin(), data.begin() + zeros, 0);
        Bytes stream = implode(data.data(), data.size());
        ASSERT_FALSE(stream.empty());
        // Lengths other than 2000 and 1999 say nothing about the boundary, so they are skipped
        // before the costlier encode and decode.
        if (stream.size() != n && stream.size() != n - 1) continue;
        Bytes rec = encode(metafile_view(data), true);
        Picture p;
        ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
        EXPECT_EQ(p.data, data);
        // A tie goes to the raw form: 2000 stream bytes against 2000 data bytes gives flag 0 and
        // stored size 2056. One byte less, 1999, gives flag 1 and stored size 2055.
        if (stream.size() == n) {
            found_equal = true;
            EXPECT_EQ(rec[7], 0);
            EXPECT_EQ(le32(rec, 8), 56 + n);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), rec.begin() + 56));
        } else {
            found_shorter = true;
            EXPECT_EQ(rec[7], 1);
            EXPECT_EQ(le32(rec, 8), 56 + n - 1);
            EXPECT_TRUE(std::equal(stream.begin(), stream.end(), rec.begin() + 56));
        }
    }
    // If the search stepped over either length, the checks in the loop would never have run; these
    // two lines turn that into a failure.
    EXPECT_TRUE(found_equal);
    EXPECT_TRUE(found_shorter);
}

// ---------------------------------------------------------------------------
// Exact bytes

TEST(PictureRecord, BitmapRecordBytesAreExact) {
    // A 3x2 monochrome bitmap, 2 bytes per scan line.
    PictureView v;
    v.header.kind = 2;
    // 48 + 14 + 4 = 66, which is the 0x42 expected twice below.
    v.header.picture_size = 62 + 4;
    v.header.handle = 0xBEEF;
    v.header.compressed = 1;       // ignored: the write decides
    v.header.stored_size = 999;    // ignored likewise
    // Setting just the first and last reserved bytes marks both ends of the 36-byte field, at
    // record offsets 12 and 47, with 34 zeros between them.
    v.header.reserved[0] = 0x55;
    v.header.reserved[35] = 0x66;
    // In order: type, width, height, bytes per scan line, planes, bits per pixel. The first four
    // take two bytes each in the record and the last two one byte each.
    v.bitmap = {0, 3, 2, 2, 1, 1};
    const uint8_t bits[] = {0xA0, 0x00, 0x40, 0x00};
    v.data = bits;
    v.data_size = sizeof bits;
    Bytes expected = {
        0x02,                    // kind
        0x42, 0x00, 0x00, 0x00,  // picture size 66
        0xEF, 0xBE,              // handle as the value holds it
        0x00,                    // raw
        0x42, 0x00, 0x00, 0x00,  // stored size 66
    };
    expected.push_back(0x55);
    expected.insert(expected.end(), 34, 0x00);
    expected.push_back(0x66);
    // The six fields take 10 bytes; four zero bytes after them bring the structure to 14, so the
    // data starts at 48 + 14 = 62.
    const uint8_t bitmap[] = {0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x02, 0x00, 0x01, 0x01, 0, 0, 0, 0};
    expected.insert(expected.end(), std::begin(bitmap), std::end(bitmap));
    expected.insert(expected.end(), std::begin(bits), std::end(bits));
    expected.push_back(0x1A);
    EXPECT_EQ(encode(v, false), expected);

    // Compressed: flag 1, stored size 62 + stream length, the stream of the
    // data alone after the structure.
    Bytes zeros(600, 0);
    // The view is reused with its stale compressed flag and stored size of 999, so this half also
    // shows that the encoder works out both itself.
    v.header.picture_size = 62 + 600;
    // 100 bytes per line over 6 lines matches the 600 zero bytes.
    v.bitmap = {0, 100, 6, 100, 1, 8};
    v.data = zeros.data();
    v.data_size = zeros.size();
    Bytes rec = encode(v, true);
    Bytes stream = implode(zeros.data(), zeros.size());
    ASSERT_EQ(rec.size(), 62 + stream.size() + 1);
    EXPECT_EQ(rec[0], 2);
    EXPECT_EQ(le32(rec, 1), 662u);
    EXPECT_EQ(rec[7], 1);
    EXPECT_EQ(le32(rec, 8), 62 + stream.size());
    // Offsets inside the structure at 48: +2 is the low byte of the width and +9 the bits per
    // pixel. Both are read in plain form, so the structure is stored uncompressed in front of the
    // stream.
    EXPECT_EQ(rec[48 + 2], 100);
    EXPECT_EQ(rec[48 + 9], 8);
    EXPECT_EQ(rec[62], 0);   // binary literals
    EXPECT_EQ(rec[63], 6);   // 4096-byte dictionary
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), rec.begin() + 62));
}

TEST(PictureRecord, MetafileRecordBytesAreExact) {
    const Bytes mf = {0x01, 0x00, 0x09, 0x00};
    PictureView v = metafile_view(mf);
    // 0x0102 must appear as 02 01 and -2 as FE FF, which pins both the byte order and the two's
    // complement sign.
    v.metafile_pict = {8, 0x0102, -2};
    Bytes rec = encode(v, false);
    ASSERT_EQ(rec.size(), 56u + 4 + 1);
    // 56 + 4 = 60 = 0x3C, both as picture size and as stored size; the 07 at offset 5 is the
    // handle set by metafile_view.
    Bytes head = {0x03, 0x3C, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), rec.begin()));
    // Three 16-bit values and a zero word make up the 8 bytes between the header and the data at
    // 56.
    const Bytes mfp = {0x08, 0x00, 0x02, 0x01, 0xFE, 0xFF, 0x00, 0x00};
    EXPECT_TRUE(std::equal(mfp.begin(), mfp.end(), rec.begin() + 48));
    EXPECT_TRUE(std::equal(mf.begin(), mf.end(), rec.begin() + 56));
    EXPECT_EQ(rec[60], 0x1A);
}

// Handle 0, a size of 0 or less, another kind: the header alone. A bitmap
// whose size cannot hold its own structure is stored as an empty picture.
TEST(PictureRecord, HeaderOnlyRecords) {
    // 64 bytes of bits, so the full picture size would be 126, the value the handle 0 row uses:
    // everything but the handle is in order there.
    TestBitmap t = make_bitmap(8, 8, 8, 1);
    struct Case {
        const char *name;
        uint8_t kind;
        int32_t size;
        uint16_t handle;
        // The size field is not treated alike in each row: -5 and the 500 of the unknown kind are
        // written through, while handle 0 and a size too small for the structure both turn into 0.
        int32_t stored_size;   // as written
        PictureStatus read;
    } cases[] = {
        {"handle 0", 2, 126, 0, 0, PictureStatus::empty},
        {"size 0", 2, 0, 5, 0, PictureStatus::empty},
        {"negative size", 3, -5, 5, -5, PictureStatus::empty},
        {"other kind", 9, 500, 5, 500, PictureStatus::ok},
        {"size below structure", 2, 61, 5, 0, PictureStatus::empty},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PictureView v = bitmap_view(t, c.size);
        v.header.kind = c.kind;
        v.header.handle = c.handle;
        for (bool compress : {false, true}) {
            Bytes rec = encode(v, compress);
            // 48 header bytes and the terminator. With no data there is nothing to compress, so
            // the record and its flag must come out the same for both values of compress.
            ASSERT_EQ(rec.size(), 49u);
            EXPECT_EQ(rec[48], 0x1A);
            EXPECT_EQ(rec[7], 0);
            EXPECT_EQ(int32_t(le32(rec, 8)), c.stored_size);
            // For the unknown kind the length follows its size field, 500, although just 49 bytes
            // were written. The other rows have a size of 0 or less and fall back to the 48-byte
            // header.
            EXPECT_EQ(picture_write_length(rec.data(), rec.size()), c.kind == 9 ? 500u : 48u);
            Picture p;
            EXPECT_EQ(decode_picture_record(rec.data(), rec.size(), &p), c.read);
            EXPECT_TRUE(p.data.empty());
        }
    }
    // A header-only bitmap record that kept its picture size, followed by
    // the bytes of the next memo: empty, not a bitmap made of those bytes.
    Bytes rec(48, 0);
    rec[0] = 2;
    // Both size fields claim 126 bytes while the handle bytes at 5 and 6 stay zero.
    set32(rec, 1, 62 + 64);
    set32(rec, 8, 62 + 64);
    rec.push_back(0x1A);
    // The following record adds 127 bytes, making 176 in all. The claimed 126 bytes are therefore
    // present, and a length check alone would accept the record and read a bitmap out of the
    // neighbour.
    Bytes next = encode(bitmap_view(t), false);
    rec.insert(rec.end(), next.begin(), next.end());
    Picture p;
    EXPECT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::empty);
    EXPECT_TRUE(p.data.empty());
    // Only the header and terminator are passed here, yet the answer is 126: the length is taken
    // from the size field and not from the bytes at hand.
    EXPECT_EQ(picture_write_length(rec.data(), 49), 126u);   // its blocks stay counted
}

// ---------------------------------------------------------------------------
// Damaged records

struct BadCase {
    const char *name;
    // A plain function pointer is enough because the lambdas in the tables capture nothing; each
    // one edits its own copy of a good record.
    void (*damage)(Bytes &rec);
    PictureStatus want;
};

TEST(PictureRecord, DamagedRecordsAreRefused) {
    // 64 bytes by 32 lines is 2048 bytes of bits, so the picture size is 2110 and the raw record
    // 2111 bytes long.
    TestBitmap t = make_bitmap(64, 32, 8, 9);
    const Bytes raw = encode(bitmap_view(t), false);
    const Bytes packed = encode(bitmap_view(t), true);
    // The packed cases patch the stream at offset 62 and the stored size, which mean what the case
    // names say only if the record really was compressed.
    ASSERT_EQ(packed[7], 1);
    // Cutting the data takes 2 bytes off because the last one is the terminator, and a record
    // without it is still complete. Offset 54 is the low byte of the scan line length: 0x40
    // becomes 0xFF, and 255 * 32 = 8160 exceeds 2048. Offset 53 is the high byte of the height, so
    // 0x80 makes it negative.
    const BadCase raw_cases[] = {
        {"shorter than the header", [](Bytes &r) { r.resize(47); }, PictureStatus::damaged},
        {"header alone", [](Bytes &r) { r.resize(48); }, PictureStatus::damaged},
        {"cut inside the structure", [](Bytes &r) { r.resize(55); }, PictureStatus::damaged},
        {"cut inside the data", [](Bytes &r) { r.resize(r.size() - 2); }, PictureStatus::damaged},
        {"size 0", [](Bytes &r) { set32(r, 1, 0); }, PictureStatus::empty},
        {"negative size", [](Bytes &r) { set32(r, 1, 0x80000000u); }, PictureStatus::empty},
        {"size below the structure", [](Bytes &r) { set32(r, 1, 61); }, PictureStatus::damaged},
        {"size past the record", [](Bytes &r) { set32(r, 1, uint32_t(r.size()) + 100); }, PictureStatus::damaged},
        {"huge size", [](Bytes &r) { set32(r, 1, 0x7FFFFFFFu); }, PictureStatus::damaged},
        {"scan lines past the data", [](Bytes &r) { r[48 + 6] = 0xFF; }, PictureStatus::damaged},
        {"negative height", [](Bytes &r) { r[48 + 5] = 0x80; }, PictureStatus::damaged},
        {"compressed flag over raw bits", [](Bytes &r) { r[7] = 1; }, PictureStatus::damaged},
    };
    // In an undamaged record the stored size is one less than the record length. Stored size 62
    // leaves a stream of zero bytes. Lowering the picture size by 1 leaves a 2047-byte block for a
    // stream that yields 2048, so the expansion must stop at the block and report damage.
    const BadCase packed_cases[] = {
        {"stored size past the record", [](Bytes &r) { set32(r, 8, uint32_t(r.size()) + 1); },
         PictureStatus::damaged},
        {"stored size below the structure", [](Bytes &r) { set32(r, 8, 61); }, PictureStatus::damaged},
        {"negative stored size", [](Bytes &r) { set32(r, 8, 0xFFFFFFF0u); }, PictureStatus::damaged},
        {"no stream", [](Bytes &r) { set32(r, 8, 62); }, PictureStatus::damaged},
        {"stream cut short", [](Bytes &r) { set32(r, 8, le32(r, 8) - 3); }, PictureStatus::damaged},
        {"random bytes as stream",
         [](Bytes &r) {
             // 63 is the 62 bytes before the stream plus the terminator after it, so the noise
             // replaces the stream exactly and the header and structure stay valid.
             Bytes noise = random_bytes(r.size() - 63, 77);
             std::copy(noise.begin(), noise.end(), r.begin() + 62);
         },
         PictureStatus::damaged},
        {"expands past the data block", [](Bytes &r) { set32(r, 1, le32(r, 1) - 1); }, PictureStatus::damaged},
        {"bad dictionary byte", [](Bytes &r) { r[63] = 9; }, PictureStatus::damaged},
        {"huge picture size over a small stream", [](Bytes &r) { set32(r, 1, 0x7FFFFFFFu); },
         PictureStatus::damaged},
    };
    // Works on a copy of the good record, so the cases do not build on each other's damage and can
    // be reordered or added freely.
    auto run = [](const Bytes &good, const BadCase &c) {
        SCOPED_TRACE(c.name);
        Bytes rec = good;
        c.damage(rec);
        // An exact-size copy, so that the sanitizer sees any read past it.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[rec.size()]);
        std::memcpy(exact.get(), rec.data(), rec.size());
        Picture p;
        EXPECT_EQ(decode_picture_record(exact.get(), rec.size(), &p), c.want);
        // Must hold for damaged and empty alike: a refused record leaves no half-expanded data in
        // the output.
        EXPECT_TRUE(p.data.empty());
    };
    for (const BadCase &c : raw_cases) run(raw, c);
    for (const BadCase &c : packed_cases) run(packed, c);
}

// Every prefix of a compressed record: damaged until the whole stream is
// there, never a read past the prefix.
TEST(PictureRecord, EveryCutOfACompressedRecordIsDamaged) {
    TestBitmap t = make_bitmap(40, 20, 4, 2);
    Bytes rec = encode(bitmap_view(t), true);
    ASSERT_EQ(rec[7], 1);
    const size_t stored = le32(rec, 8);
    // The loop includes both the empty prefix and the full record.
    for (size_t n = 0; n <= rec.size(); ++n) {
        // The allocation is exactly n bytes, so a sanitizer can see a read past the prefix; for n
        // = 0 one byte is allocated to avoid a zero-length array.
        std::unique_ptr<uint8_t[]> prefix(new uint8_t[n ? n : 1]);
        std::memcpy(prefix.get(), rec.data(), n);
        Picture p;
        PictureStatus st = decode_picture_record(prefix.get(), n, &p);
        // The record is stored + 1 bytes long, so exactly two lengths succeed: the one missing
        // just the terminator and the complete one. ASSERT stops at the first wrong length and
        // prints it, instead of repeating the failure for each later one.
        ASSERT_EQ(st, n >= stored ? PictureStatus::ok : PictureStatus::damaged) << n;
    }
}

// The caller's-block form writes exactly the data block and refuses any
// other capacity.
TEST(PictureRecord, DecodeIntoTheCallersBlock) {
    TestBitmap t = make_bitmap(30, 10, 24, 4);
    Bytes rec = encode(bitmap_view(t), true);
    PictureHeader h;
    ASSERT_TRUE(decode_picture_header(rec.data(), rec.size(), &h));
    // The block size has to come from the header before decoding. Here it is 962 - 62 = 900 bytes:
    // 90 per scan line times 10 lines.
    const size_t n = size_t(h.picture_size) - picture_data_offset(h.kind);
    std::unique_ptr<uint8_t[]> block(new uint8_t[n]);
    vdb::gdi::Bitmap bm;
    // Outputs the caller does not want are passed as null; here just the bitmap fields and the
    // data block are asked for.
    ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), nullptr, &bm, nullptr, block.get(), n), PictureStatus::ok);
    EXPECT_TRUE(std::equal(t.bits.begin(), t.bits.end(), block.get()));
    EXPECT_EQ(bm.bits_pixel, 24);
    // The record is sound here and only the capacity is wrong: 899 where the header calls for 900.
    EXPECT_EQ(decode_picture_record(rec.data(), rec.size(), nullptr, nullptr, nullptr, block.get(), n - 1),
              PictureStatus::damaged);
    // A stream that expands one byte past a smaller block stops at the block.
    Bytes shrunk = rec;
    // Lowering the picture size makes the header agree with an 899-byte block, so the capacity
    // check passes and the refusal has to come from the stream producing its 900th byte.
    set32(shrunk, 1, le32(shrunk, 1) - 1);
    std::unique_ptr<uint8_t[]> small(new uint8_t[n - 1]);
    EXPECT_EQ(decode_picture_record(shrunk.data(), shrunk.size(), nullptr, nullptr, nullptr, small.get(), n - 1),
              PictureStatus::damaged);
}

// A valid stream that ends before filling the block leaves zeros after it.
TEST(PictureRecord, ShortStreamLeavesZeros) {
    Bytes mf = metafile_bytes(3000);
    Bytes rec = encode(metafile_view(mf), true);
    ASSERT_EQ(rec[7], 1);
    // Raises the picture size from 3056 to 3156 and leaves the stored size and the stream alone,
    // so 3000 bytes are expanded into a 3100-byte block. Running short is accepted; running over
    // is not.
    set32(rec, 1, le32(rec, 1) + 100);
    Picture p;
    ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
    ASSERT_EQ(p.data.size(), 3100u);
    EXPECT_TRUE(std::equal(mf.begin(), mf.end(), p.data.begin()));
    EXPECT_TRUE(std::all_of(p.data.begin() + 3000, p.data.end(), [](uint8_t b) { return b == 0; }));
}

// One header is changed step by step, so each check depends on the fields set before it; inserting
// or moving an assignment changes what the later ones test.
TEST(PictureRecord, LengthsForTheMemoLayer) {
    PictureHeader h;
    h.kind = 2;
    h.picture_size = 1000;
    h.stored_size = 300;
    // While the flag is 0 the stored size of 300 is ignored and both lengths follow the picture
    // size. Once the flag is set they follow the stored size.
    EXPECT_EQ(picture_memo_length(h), 1000u);
    EXPECT_EQ(picture_record_span(h), 1000);
    h.compressed = 1;
    EXPECT_EQ(picture_memo_length(h), 300u);
    EXPECT_EQ(picture_record_span(h), 300);
    // 10 bytes cannot hold the 62 in front of a bitmap's data, so the span is -1, the value for a
    // record that makes no sense.
    h.stored_size = 10;
    EXPECT_EQ(picture_record_span(h), -1);
    // A negative picture size means no picture: the span is the 48-byte header, and the stored
    // size of 10 left over from above no longer counts as an error.
    h.picture_size = -1;
    EXPECT_EQ(picture_memo_length(h), 0u);
    EXPECT_EQ(picture_record_span(h), 48);
    // Positive again but smaller than header and structure, so this is an error and not an empty
    // picture.
    h.picture_size = 40;
    EXPECT_EQ(picture_record_span(h), -1);
    // An unknown kind has no structure to measure, so the same sizes that gave -1 a line earlier
    // now give the header alone.
    h.kind = 7;
    EXPECT_EQ(picture_record_span(h), 48);
}

// ---------------------------------------------------------------------------
// OLE records

OleObjectStream sample_object() {
    OleObjectStream o;
    o.format = kOleFormatEmbedded;
    o.class_name = "PBrush";
    o.file_name = "/tmp/a.bmp";
    o.item_name = "";
    // The data holds the terminator value 0x1A and a zero byte, so a reader that looked for either
    // one instead of using the counts would cut it short.
    o.data = {1, 2, 3, 0x1A, 0};
    return o;
}

TEST(OleRecord, RecordBytesAreExact) {
    // The format and the two other names are left at their defaults, and the expected bytes show
    // these to be embedded and empty.
    OleObjectStream o;
    o.class_name = "Pk";
    o.data = {0xAB};
    Bytes rec;
    ASSERT_EQ(encode_ole_record(o, &rec), OleStatus::ok);
    // Counts of names include the closing NUL, so an empty name is count 1 and a single zero byte.
    // The total is 8 + 7 + 5 + 5 + 5 = 30 bytes.
    Bytes stream = {0x01, 0x05, 0, 0, 0x02, 0, 0, 0,   // version, embedded
                    3, 0, 0, 0, 'P', 'k', 0,           // class name
                    1, 0, 0, 0, 0,                     // file name ""
                    1, 0, 0, 0, 0,                     // item name ""
                    1, 0, 0, 0, 0xAB};                 // data
    // The header is the 4-byte stream length and 37 zeros, 41 bytes together. The length covers
    // the stream alone, without header or terminator. Writing it as one byte works because 30 is
    // below 256.
    Bytes expected = {uint8_t(stream.size()), 0, 0, 0};
    expected.insert(expected.end(), 37, 0);
    expected.insert(expected.end(), stream.begin(), stream.end());
    expected.push_back(0x1A);
    EXPECT_EQ(rec, expected);
    EXPECT_EQ(ole_stream_size(o), stream.size());
}

TEST(OleRecord, RoundTrip) {
    for (uint32_t format : {kOleFormatEmbedded, kOleFormatStatic}) {
        OleObjectStream o = sample_object();
        o.format = format;
        Bytes rec;
        ASSERT_EQ(encode_ole_record(o, &rec), OleStatus::ok);
        OleObjectStream back;
        uint32_t size = 0;
        ASSERT_EQ(decode_ole_record(rec.data(), rec.size(), &back, &size), OleStatus::ok);
        EXPECT_EQ(size, ole_stream_size(o));
        EXPECT_EQ(back.format, format);
        EXPECT_EQ(back.class_name, o.class_name);
        EXPECT_EQ(back.file_name, o.file_name);
        EXPECT_EQ(back.item_name, o.item_name);
        EXPECT_EQ(back.data, o.data);
        // Without its terminator the record still reads.
        EXPECT_EQ(decode_ole_record(rec.data(), rec.size() - 1, &back), OleStatus::ok);
    }
}

TEST(OleRecord, HeaderSizeIsCheckedAgainstWhatFollows) {
    uint8_t h[kOleHeaderSize];
    encode_ole_header(100, h);
    EXPECT_EQ(h[0], 100);
    EXPECT_TRUE(std::all_of(h + 1, h + kOleHeaderSize, [](uint8_t b) { return b == 0; }));
    Bytes rec(h, h + kOleHeaderSize);
    // The resize appends 100 zero bytes, exactly what the header announces. Their content does not
    // matter, as the header functions look just at the size.
    rec.resize(kOleHeaderSize + 100);
    uint32_t size = 1;
    EXPECT_EQ(decode_ole_header(rec.data(), rec.size(), &size), OleStatus::ok);
    EXPECT_EQ(size, 100u);
    // One byte short of the announced 100 is refused, and size, which held 100 from the call
    // before, must be reset to 0 so that a caller cannot go on with a stale value.
    EXPECT_EQ(decode_ole_header(rec.data(), rec.size() - 1, &size), OleStatus::damaged);
    EXPECT_EQ(size, 0u);
    // 40 bytes is one less than the 41-byte header, so there is no complete header to read.
    EXPECT_EQ(decode_ole_header(rec.data(), 40, &size), OleStatus::damaged);
    // The header alone against what the file holds after it.
    EXPECT_EQ(check_ole_header(rec.data(), 100, &size), OleStatus::ok);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(check_ole_header(rec.data(), 99, &size), OleStatus::damaged);
    // Sets the top bit of the size. The second call offers 2^40 bytes, so there is room enough and
    // the refusal has to rest on the size value itself.
    set32(rec, 0, 0x80000000u);
    EXPECT_EQ(decode_ole_header(rec.data(), rec.size(), &size), OleStatus::damaged);
    EXPECT_EQ(check_ole_header(rec.data(), uint64_t{1} << 40, &size), OleStatus::damaged);
    // In 32-bit arithmetic 0xFFFFFFFF plus the 41-byte header would wrap round to 40 and look as
    // if it fits; the size must be refused all the same.
    set32(rec, 0, 0xFFFFFFFFu);
    EXPECT_EQ(decode_ole_header(rec.data(), rec.size(), &size), OleStatus::damaged);
}

TEST(OleRecord, MalformedStreamsAreRefused) {
    Bytes good;
    ASSERT_EQ(encode_ole_stream(sample_object(), &good), OleStatus::ok);
    // Offsets: version 0, format 4, class count 8, class text 12..18.
    struct Case {
        const char *name;
        void (*damage)(Bytes &);
    } cases[] = {
        {"version", [](Bytes &s) { s[0] = 2; }},
        {"format", [](Bytes &s) { s[4] = 3; }},
        {"name count 0", [](Bytes &s) { set32(s, 8, 0); }},
        {"name count past the end", [](Bytes &s) { set32(s, 8, 0x7FFFFFF0u); }},
        {"name without its NUL", [](Bytes &s) { s[18] = 'x'; }},
        {"NUL inside a name", [](Bytes &s) { s[13] = 0; }},
        {"data count past the end", [](Bytes &s) { set32(s, s.size() - 9, 6); }},
        {"cut in the data", [](Bytes &s) { s.pop_back(); }},
        {"cut in a count", [](Bytes &s) { s.resize(10); }},
        {"empty", [](Bytes &s) { s.clear(); }},
    };
    // In the sample, "PBrush" and its NUL fill 12 to 18, so byte 18 is the NUL and byte 13 a
    // letter inside the name. The stream ends with a 4-byte count and 5 data bytes, which puts
    // that count 9 bytes from the end; 6 asks for one byte too many. Ten bytes leave half of the
    // class name count.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes s = good;
        c.damage(s);
        // The extra byte keeps the allocation from being empty for the cleared stream; the size
        // passed to the reader is still s.size().
        std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size() + 1]);
        std::memcpy(exact.get(), s.data(), s.size());
        OleObjectStream o;
        EXPECT_EQ(decode_ole_stream(exact.get(), s.size(), &o), OleStatus::damaged);
        EXPECT_TRUE(o.class_name.empty() && o.data.empty());
    }
    // A stream that needs more than the header's object size is damaged even
    // when the bytes follow; bytes of the object after the stream are ignored.
    Bytes rec;
    ASSERT_EQ(encode_ole_record(sample_object(), &rec), OleStatus::ok);
    Bytes cut = rec;
    // The stream's last byte is still in the record but now lies outside the object, so the reader
    // must be bounded by the header's size and not by the buffer.
    set32(cut, 0, le32(cut, 0) - 1);
    OleObjectStream o;
    EXPECT_EQ(decode_ole_record(cut.data(), cut.size(), &o), OleStatus::damaged);
    Bytes longer = rec;
    // The added byte is the terminator, which now counts as part of the object, so the announced
    // size still fits the record.
    set32(longer, 0, le32(longer, 0) + 1);
    EXPECT_EQ(decode_ole_record(longer.data(), longer.size(), &o), OleStatus::ok);
    // Names the stream cannot carry are refused on writing.
    OleObjectStream bad = sample_object();
    // The explicit length of 3 is needed, as constructing from the literal alone would stop at the
    // NUL and give "a". Such a name is refused on writing because the reader rejects a NUL inside
    // a name.
    bad.class_name = std::string("a\0b", 3);
    EXPECT_EQ(encode_ole_stream(bad, &rec), OleStatus::damaged);
}

// ---------------------------------------------------------------------------
// .bmp files

TEST(BmpFile, RoundTripEveryDepth) {
    for (unsigned bpp : {1u, 4u, 8u, 16u, 24u, 32u}) {
        // At most depths these widths do not fill a whole 16-bit word or 32-bit .bmp row, so the
        // padding on both sides is exercised.
        for (int width : {1, 7, 33}) {
            SCOPED_TRACE(testing::Message() << bpp << " bpp, width " << width);
            TestBitmap t = make_bitmap(width, 5, bpp, bpp + width);
            // Clear the bits past the width in each line: a .bmp keeps only
            // the pixels.
            size_t used_bits = size_t(width) * bpp;
            for (int y = 0; y < 5; ++y) {
                uint8_t *row = &t.bits[size_t(y) * t.fields.width_bytes];
                // Pixels are packed from the high bit down, so bit 0 of a line is 0x80 of its
                // first byte. At width 33 and 1 bpp a line is 6 bytes: bits 33 to 47 are cleared
                // and byte 4 keeps just its top bit.
                for (size_t bit = used_bits; bit < size_t(t.fields.width_bytes) * 8; ++bit)
                    row[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
            }
            Bytes file;
            ASSERT_EQ(bitmap_to_bmp(t.fields, t.bits.data(), t.bits.size(), &file), BmpStatus::ok);
            vdb::gdi::Bitmap bm;
            Bytes bits;
            ASSERT_EQ(bmp_to_bitmap(file.data(), file.size(), &bm, &bits), BmpStatus::ok);
            EXPECT_EQ(bm.width, width);
            EXPECT_EQ(bm.height, 5);
            EXPECT_EQ(bm.bits_pixel, bpp);
            EXPECT_EQ(bm.width_bytes, t.fields.width_bytes);
            // Equality of the full block also requires the reader to fill the scan line padding
            // with zeros, since the source lines were cleared past the width.
            EXPECT_EQ(bits, t.bits);
        }
    }
}

TEST(BmpFile, HeaderBytesAreExact) {
    // 3x2 at 24 bpp: rows of 9 bytes padded to 12, bottom row first.
    vdb::gdi::Bitmap bm{0, 3, 2, 10, 1, 24};
    Bytes bits(20);
    // Numbering the bytes from 1 shows where each one lands: 1-10 are the top line and 11-20 the
    // bottom one, with 10 and 20 being padding.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = uint8_t(i + 1);
    Bytes file;
    ASSERT_EQ(bitmap_to_bmp(bm, bits.data(), bits.size(), &file), BmpStatus::ok);
    // 54 header bytes and two rows of 12 give the file size of 78, and 24 is the size of the pixel
    // data. At 24 bpp there is no palette, so the pixels start at 54.
    Bytes expected = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,     // file header
                      40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,   // size, width, height, planes, bpp
                      0, 0, 0, 0, 24, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Bytes 10 and 20 are missing because they pad the memory line to 16 bits; the file pads its 9
    // pixel bytes to 12 with zeros of its own.
    const uint8_t rows[] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    expected.insert(expected.end(), std::begin(rows), std::end(rows));
    EXPECT_EQ(file, expected);

    // 1 bpp: a two-entry palette, black then white.
    vdb::gdi::Bitmap mono{0, 2, 1, 2, 1, 1};
    const uint8_t mono_bits[] = {0x80, 0x00};
    ASSERT_EQ(bitmap_to_bmp(mono, mono_bits, 2, &file), BmpStatus::ok);
    // File header, info header, two palette entries of 4 bytes and one row padded to 4 bytes: 66
    // bytes, with the pixels starting at 62.
    ASSERT_EQ(file.size(), 14u + 40 + 8 + 4);
    EXPECT_EQ(le32(file, 10), 62u);
    // Offset 46 is the number of colours used.
    EXPECT_EQ(le32(file, 46), 2u);
    const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_TRUE(std::equal(palette.begin(), palette.end(), file.begin() + 54));
    EXPECT_EQ(file[62], 0x80);
}

TEST(BmpFile, UnsupportedBitmapsAreRefused) {
    const vdb::gdi::Bitmap cases[] = {
        {0, 4, 4, 2, 4, 1},    // 4 planes
        {0, 4, 4, 2, 1, 2},    // 2 bpp
        {0, 0, 4, 2, 1, 8},    // no width
        {0, 4, 0, 4, 1, 8},    // no height
        {0, 9, 2, 8, 1, 8},    // scan line too short for the width
        {0, -3, 2, 8, 1, 8},
    };
    Bytes file;
    // No bits are handed over, so the refusals must follow from the fields alone. In the scan line
    // case, 9 pixels at 8 bpp need 9 bytes but the line has 8.
    for (const vdb::gdi::Bitmap &bm : cases) EXPECT_EQ(bitmap_to_bmp(bm, nullptr, 0, &file), BmpStatus::unsupported);
    // Fewer bits than the fields call for read as zeros.
    vdb::gdi::Bitmap bm{0, 4, 2, 4, 1, 8};
    // The fields call for 2 lines of 4 bytes, and just the top line is supplied.
    const uint8_t bits[] = {9, 9, 9, 9};
    ASSERT_EQ(bitmap_to_bmp(bm, bits, 4, &file), BmpStatus::ok);
    EXPECT_EQ(le32(file, 2), file.size());
    // Rows are stored bottom up and need no padding at this width, so the last 4 bytes are the
    // supplied top line and the 4 before them the missing line.
    EXPECT_EQ(file[file.size() - 4], 9);   // top line is last
    EXPECT_EQ(file[file.size() - 8], 0);
}

// 5 pixels leave padding in the rows at the depths used by the damage cases, and the pixel data
// ends the file, so dropping the last byte damages a row.
Bytes small_bmp(unsigned bpp) {
    TestBitmap t = make_bitmap(5, 3, bpp, 1);
    Bytes file;
    EXPECT_EQ(bitmap_to_bmp(t.fields, t.bits.data(), t.bits.size(), &file), BmpStatus::ok);
    return file;
}

TEST(BmpFile, MalformedFilesAreRefused) {
    struct Case {
        const char *name;
        // The depth is picked for the field under test: 24 bpp has no palette in the way, 8 and 4
        // bpp have one to damage.
        unsigned bpp;
        void (*damage)(Bytes &);
        BmpStatus want;
    } cases[] = {
        {"empty", 8, [](Bytes &f) { f.clear(); }, BmpStatus::malformed},
        {"cut in the header", 8, [](Bytes &f) { f.resize(50); }, BmpStatus::malformed},
        {"not BM", 8, [](Bytes &f) { f[1] = 'A'; }, BmpStatus::malformed},
        {"info header past the end", 8, [](Bytes &f) { set32(f, 14, 0x10000); }, BmpStatus::malformed},
        {"info header too small", 8, [](Bytes &f) { set32(f, 14, 20); }, BmpStatus::malformed},
        {"core header", 8, [](Bytes &f) { set32(f, 14, 12); }, BmpStatus::unsupported},
        {"pixels past the end", 8, [](Bytes &f) { f.pop_back(); }, BmpStatus::malformed},
        {"pixel offset past the end", 24, [](Bytes &f) { set32(f, 10, 0xFFFFFFF0u); }, BmpStatus::malformed},
        {"palette over the pixels", 8, [](Bytes &f) { set32(f, 10, 60); }, BmpStatus::malformed},
        {"too many colours", 4, [](Bytes &f) { set32(f, 46, 17); }, BmpStatus::malformed},
        {"two planes", 8, [](Bytes &f) { f[26] = 2; }, BmpStatus::malformed},
        {"3 bpp", 8, [](Bytes &f) { f[28] = 3; }, BmpStatus::malformed},
        {"width 0", 24, [](Bytes &f) { set32(f, 18, 0); }, BmpStatus::malformed},
        {"negative width", 24, [](Bytes &f) { set32(f, 18, 0xFFFFFFFBu); }, BmpStatus::malformed},
        {"height 0", 24, [](Bytes &f) { set32(f, 22, 0); }, BmpStatus::malformed},
        {"huge height", 24, [](Bytes &f) { set32(f, 22, 0x7FFFFFFFu); }, BmpStatus::unsupported},
        {"most negative height", 24, [](Bytes &f) { set32(f, 22, 0x80000000u); }, BmpStatus::unsupported},
        {"width over 16 bits", 1, [](Bytes &f) { set32(f, 18, 40000); }, BmpStatus::unsupported},
        {"run-length coded", 8, [](Bytes &f) { set32(f, 30, 1); }, BmpStatus::unsupported},
    };
    // Offsets patched above: 10 pixel start, 14 info header size, 18 width, 22 height, 26 planes,
    // 28 depth, 30 compression, 46 colours used. A width of 40000 or a huge height exceeds the
    // signed 16-bit fields of a bitmap and must give unsupported, although the small file also
    // lacks those pixels. The range check therefore has to come before the check that the pixels
    // are present.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = small_bmp(c.bpp);
        c.damage(f);
        std::unique_ptr<uint8_t[]> exact(new uint8_t[f.size() + 1]);
        std::memcpy(exact.get(), f.data(), f.size());
        vdb::gdi::Bitmap bm;
        Bytes bits;
        EXPECT_EQ(bmp_to_bitmap(exact.get(), f.size(), &bm, &bits), c.want);
        EXPECT_TRUE(bits.empty());
    }
}

TEST(BmpFile, TopDownFilesAndForeignPalettes) {
    // Top-down 24 bpp: height negative, first row on top.
    TestBitmap t = make_bitmap(3, 2, 24, 8);
    Bytes f;
    ASSERT_EQ(bitmap_to_bmp(t.fields, t.bits.data(), t.bits.size(), &f), BmpStatus::ok);
    Bytes flipped = f;
    // The height field is signed: a negative value marks a file whose first row is the top one.
    set32(flipped, 22, uint32_t(-2));
    // A row is 9 bytes padded to 12. The top line is the second row of f, at 66, and moves to 54;
    // the next copy moves the bottom line the other way. Both read from f, so neither overwrites
    // the other's source.
    std::copy(f.begin() + 54 + 12, f.begin() + 54 + 24, flipped.begin() + 54);
    std::copy(f.begin() + 54, f.begin() + 54 + 12, flipped.begin() + 54 + 12);
    vdb::gdi::Bitmap bm;
    Bytes bits;
    ASSERT_EQ(bmp_to_bitmap(flipped.data(), flipped.size(), &bm, &bits), BmpStatus::ok);
    // The sign is a matter of row order in the file alone; the bitmap itself gets the positive
    // height.
    EXPECT_EQ(bm.height, 2);
    EXPECT_EQ(bits, t.bits);

    // A monochrome file with white first: the indices are swapped so the
    // picture looks the same under the standard black-then-white palette.
    vdb::gdi::Bitmap mono{0, 3, 1, 2, 1, 1};
    const uint8_t mono_bits[] = {0xA0, 0x00};   // 1 0 1
    ASSERT_EQ(bitmap_to_bmp(mono, mono_bits, 2, &f), BmpStatus::ok);
    // Exchanges the two 4-byte palette entries at 54 and 58, so index 0 now means white and index
    // 1 black.
    std::swap_ranges(f.begin() + 54, f.begin() + 58, f.begin() + 58);
    f[62] = 0x40;   // 0 1 0 under the swapped palette
    ASSERT_EQ(bmp_to_bitmap(f.data(), f.size(), &bm, &bits), BmpStatus::ok);
    EXPECT_EQ(bm.bits_pixel, 1);
    // 0xE0 keeps the three real pixels: 0 1 0 must come back as 1 0 1. The bits past the width are
    // masked out, as swapping indices may change them too.
    EXPECT_EQ(bits[0] & 0xE0, 0xA0);

    // A palette with a colour outside the standard one: 24 bpp with the
    // palette's colours. Only 2 colours used.
    vdb::gdi::Bitmap grey{0, 2, 1, 2, 1, 8};
    const uint8_t grey_bits[] = {0, 1};
    ASSERT_EQ(bitmap_to_bmp(grey, grey_bits, 2, &f), BmpStatus::ok);
    // Declares just two palette entries. The pixel offset is left alone, so the rest of the
    // written palette becomes an unused gap before the pixels.
    set32(f, 46, 2);
    // Entries are blue, green, red and a zero byte, the same colour order as 24 bpp pixels, so the
    // expected bits below are these values without the zeros.
    const uint8_t pal[] = {10, 20, 30, 0, 255, 255, 255, 0};
    std::copy(std::begin(pal), std::end(pal), f.begin() + 54);
    ASSERT_EQ(bmp_to_bitmap(f.data(), f.size(), &bm, &bits), BmpStatus::ok);
    EXPECT_EQ(bm.bits_pixel, 24);
    // Two pixels of 3 bytes fill 6 bytes, already a whole number of 16-bit words.
    EXPECT_EQ(bm.width_bytes, 6);
    EXPECT_EQ(bits, (Bytes{10, 20, 30, 255, 255, 255}));
}

// ---------------------------------------------------------------------------
// Independent readers

using vdb::test::run;

// Writes a bitmap of each depth and compares what the reader sees (size and
// the RGB of some pixels) with the standard palette's colours.
struct ReaderCase {
    unsigned bpp;
    std::string path;
    TestBitmap t;
};

// The files live in dir, so it must outlive the use of the returned paths. Each case keeps its
// source bitmap, which expected_pixel later reads as the reference.
std::vector<ReaderCase> write_reader_files(const vdb::test::ScratchDir &dir) {
    std::vector<ReaderCase> out;
    for (unsigned bpp : {1u, 4u, 8u, 24u}) {
        ReaderCase c{bpp, dir / ("d" + std::to_string(bpp) + ".bmp"), make_bitmap(13, 9, bpp, bpp)};
        Bytes file;
        EXPECT_EQ(bitmap_to_bmp(c.t.fields, c.t.bits.data(), c.t.bits.size(), &file), BmpStatus::ok);
        vdb::test::write_file(c.path, file);
        out.push_back(std::move(c));
    }
    return out;
}

// Works on the memory bitmap and not on the written file, so a fault in the .bmp writer cannot
// hide in the expected values. Valid for 1, 4, 8 and 24 bpp.
Rgb expected_pixel(const TestBitmap &t, int x, int y) {
    const uint8_t *row = &t.bits[size_t(y) * t.fields.width_bytes];
    unsigned bpp = t.fields.bits_pixel;
    // Pixels are stored blue, green, red, so the bytes are taken in reverse to fill an Rgb.
    if (bpp == 24) return {row[3 * x + 2], row[3 * x + 1], row[3 * x]};
    unsigned bit = unsigned(x) * bpp;
    // The leftmost pixel sits in the high bits of a byte. At 4 bpp, x = 5 starts at bit 20: byte
    // 2, shift 8 - 4 - 4 = 0, the low half. For x = 4 the shift is 4, the high half. At 8 bpp the
    // shift is 0 and the mask 255.
    unsigned v = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
    return bmp_standard_palette(bpp)[v];
}

TEST(BmpFile, PillowReadsOurFiles) {
    // A missing reader skips the test instead of failing it, so the suite still runs on machines
    // without the package.
    if (std::system("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "python3-pil missing";
    vdb::test::ScratchDir dir("vdb_pictures");
    ASSERT_TRUE(dir.ok());
    for (const ReaderCase &c : write_reader_files(dir)) {
        SCOPED_TRACE(c.path);
        // The script prints one line with format and size, then all 117 pixels, row by row from
        // the top, as r,g,b triples. The loops below build their text in the same order.
        std::string got = run("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + c.path +
                              "'); im.load(); print(im.format, im.size[0], im.size[1]); rgb = im.convert('RGB'); "
                              "print(' '.join('%d,%d,%d' % rgb.getpixel((x, y)) for y in range(9) for x in "
                              "range(13)))\"");
        std::string want = "BMP 13 9\n";
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                Rgb p = expected_pixel(c.t, x, y);
                // Triples are separated by spaces, and the newline after the last one is the one
                // Python's print adds.
                want += std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) +
                        (y == 8 && x == 12 ? "\n" : " ");
            }
        EXPECT_EQ(got, want);
    }
}

TEST(BmpFile, IdentifyReadsOurFiles) {
    if (std::system("identify -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
    vdb::test::ScratchDir dir("vdb_pictures");
    ASSERT_TRUE(dir.ok());
    for (const ReaderCase &c : write_reader_files(dir)) {
        SCOPED_TRACE(c.path);
        // %[pixel:p{x,y}] for the top-left and bottom-right corners.
        std::string got = run("identify -format '%m %w %h %[fx:int(255*p{0,0}.r)],%[fx:int(255*p{0,0}.g)],"
                              "%[fx:int(255*p{0,0}.b)] %[fx:int(255*p{12,8}.r)],%[fx:int(255*p{12,8}.g)],"
                              "%[fx:int(255*p{12,8}.b)]' '" +
                              c.path + "' 2>&1");
        // The top-left corner lies in the gradient band and the bottom-right in the noise, so a
        // file read upside down would be likely to show different colours.
        Rgb a = expected_pixel(c.t, 0, 0), b = expected_pixel(c.t, 12, 8);
        // identify reports the format as BMP3 where Pillow says BMP. There is no newline at the
        // end because the format string has none. Error output is merged into the result, so a
        // failing command shows its message in the mismatch.
        std::string want = "BMP3 13 9 " + std::to_string(a.r) + "," + std::to_string(a.g) + "," +
                           std::to_string(a.b) + " " + std::to_string(b.r) + "," + std::to_string(b.g) + "," +
                           std::to_string(b.b);
        EXPECT_EQ(got, want);
    }
}

// A picture memo to a .bmp and back to a picture memo: the bits survive.
TEST(BmpFile, PictureMemoThroughABmpFile) {
    TestBitmap t = make_bitmap(50, 20, 8, 12);
    Bytes rec = encode(bitmap_view(t), true);
    Picture p;
    ASSERT_EQ(decode_picture_record(rec.data(), rec.size(), &p), PictureStatus::ok);
    Bytes file;
    ASSERT_EQ(bitmap_to_bmp(p.bitmap, p.data.data(), p.data.size(), &file), BmpStatus::ok);
    // Starting from the decoded header carries the handle and the reserved bytes over; the
    // compressed flag and stored size in it are worked out again by the encoder.
    PictureView v;
    v.header = p.header;
    // Overwrites p.data, whose storage may move, so v.data and v.data_size must be set after this
    // call and not before.
    ASSERT_EQ(bmp_to_bitmap(file.data(), file.size(), &v.bitmap, &p.data), BmpStatus::ok);
    v.header.picture_size = static_cast<int32_t>(62 + p.data.size());
    v.data = p.data.data();
    v.data_size = p.data.size();
    Bytes again = encode(v, true);
    // Byte equality needs more than the same pixels: the .bmp must come back at 8 bpp, which holds
    // because its palette is the standard one, and the same input must compress to the same
    // stream.
    EXPECT_EQ(again, rec);
}

}  // namespace
}  // namespace vdb::memo
