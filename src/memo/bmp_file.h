// Standard Windows .bmp files to and from the fields and bits of a bitmap
// picture (the BITMAP structure of a picture memo and its bits).
//
// Written files: BITMAPFILEHEADER (14 bytes: "BM", file size, two reserved
// words, offset of the pixels) + BITMAPINFOHEADER (40 bytes: header size,
// width, positive height, 1 plane, bits per pixel, BI_RGB, image size,
// 2835 pixels per metre both ways (72 dpi), colours used, 0), then for 1, 4
// and 8 bits per pixel a palette of 2^bpp RGBQUADs, then the rows bottom-up,
// each padded to a multiple of 4 bytes.
//
// A bitmap picture carries no palette of its own: its pixel values are
// indices into the standard palette of its depth (1 bpp black and white;
// 4 bpp the 16 colours of the VGA palette in the usual Windows order; 8 bpp
// the 20 static system colours at 0-9 and 246-255, a 6x6x6 colour cube at
// 10-225 and a grey ramp at 226-245). 16, 24 and 32 bpp pixels are written
// as they are (5-5-5 words, B G R bytes, B G R x).
//
// Read files: BITMAPINFOHEADER or a later (V4, V5) header, 1 plane,
// BI_RGB, 1/4/8/16/24/32 bits per pixel, bottom-up or top-down rows, sizes
// that fit the 16-bit fields of BITMAP. Pixels of 1, 4 and 8 bpp files are
// kept as indices when every palette colour is a colour of the standard
// palette of that depth (indices are remapped when the order differs);
// otherwise the picture becomes 24 bpp with the palette's colours, so the
// image looks the same. The bits come back top-down with bytes per scan
// line rounded up to an even number, as a bitmap holds them.
//
// Metafile pictures are written as .wmf files holding the metafile bytes as
// they are; nothing here is needed for that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "memo/picture_record.h"

namespace vdb::memo {

enum class BmpStatus : uint8_t {
    ok = 0,
    malformed = 1,     // not a .bmp file, or one whose sizes do not add up
    unsupported = 2,   // a valid file (or bitmap) this form cannot carry
    no_memory = 3,
};

struct Rgb {
    uint8_t r, g, b;
};

// The standard palette of a depth of 1, 4 or 8 bits (2, 16 or 256 entries);
// null for another depth.
const Rgb *bmp_standard_palette(unsigned bits_pixel);

inline constexpr size_t kBmpFileHeaderSize = 14;
inline constexpr size_t kBmpInfoHeaderSize = 40;
inline constexpr int32_t kBmpPixelsPerMetre = 2835;

// bits holds the scan lines top-down, bitmap.width_bytes bytes each (a
// shorter block reads as zeros past its end). Refused (unsupported): planes
// other than 1, a depth other than 1/4/8/16/24/32, width or height below 1,
// bytes per scan line too few for the width.
BmpStatus bitmap_to_bmp(const gdi::Bitmap &bitmap, const uint8_t *bits, size_t bits_size, std::vector<uint8_t> *out);

BmpStatus bmp_to_bitmap(const uint8_t *file, size_t size, gdi::Bitmap *bitmap, std::vector<uint8_t> *bits);

}  // namespace vdb::memo
