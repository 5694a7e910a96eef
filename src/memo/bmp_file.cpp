/*
 * Converts in memory between a bitmap picture, held as BITMAP fields plus top-down scan lines, and
 * the bytes of a Windows .bmp file. Both directions check sizes in 64-bit arithmetic before they
 * allocate or copy, because the two forms pad rows differently and store them in opposite order.
 * For depths up to 8 bits, the writer emits the standard palette, and the reader maps the file's
 * colours back onto it or falls back to 24-bit pixels. Nothing is kept between calls; the palettes
 * are constants.
 */
#include "memo/bmp_file.h"

#include <array>
#include <cstring>
#include <new>

namespace vdb::memo {

namespace {

constexpr std::array<Rgb, 2> kPalette1 = {{{0, 0, 0}, {255, 255, 255}}};

constexpr std::array<Rgb, 16> kPalette4 = {{{0, 0, 0},
                                            {128, 0, 0},
                                            {0, 128, 0},
                                            {128, 128, 0},
                                            {0, 0, 128},
                                            {128, 0, 128},
                                            {0, 128, 128},
                                            {192, 192, 192},
                                            {128, 128, 128},
                                            {255, 0, 0},
                                            {0, 255, 0},
                                            {255, 255, 0},
                                            {0, 0, 255},
                                            {255, 0, 255},
                                            {0, 255, 255},
                                            {255, 255, 255}}};

// Entries 0-9 and 246-255 are the fixed colours. The cube between them repeats some of these: pure
// red is at 249 and also at 10 + 5 * 36 = 190.
constexpr std::array<Rgb, 256> make_palette8() {
    std::array<Rgb, 256> p{};
    constexpr Rgb low[10] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                             {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240}};
    constexpr Rgb high[10] = {{255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},   {0, 255, 0},
                              {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
    for (int i = 0; i < 10; ++i) {
        p[i] = low[i];
        p[246 + i] = high[i];
    }
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p[10 + r * 36 + g * 6 + b] = {static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                              static_cast<uint8_t>(b * 51)};
    // The divisor 21 keeps the ramp clear of black and white: it runs from 255 / 21 = 12 to 20 *
    // 255 / 21 = 242.
    for (int i = 0; i < 20; ++i) {
        uint8_t v = static_cast<uint8_t>((i + 1) * 255 / 21);
        p[226 + i] = {v, v, v};
    }
    return p;
}
constexpr std::array<Rgb, 256> kPalette8 = make_palette8();

// The put helpers store the low byte first whatever the host's byte order; the vector must already
// reach past the last byte written.
void put16(std::vector<uint8_t> &o, size_t at, uint16_t v) {
    o[at] = static_cast<uint8_t>(v);
    o[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t> &o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, so a top byte of 128 or more does not overflow a signed
// int. Reading byte by byte also needs no alignment.
uint32_t get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool supported_depth(unsigned bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Bytes that hold `width` pixels of `bpp` bits.
uint64_t row_bytes(uint64_t width, unsigned bpp) { return (width * bpp + 7) / 8; }

// Pixel x of a packed row of 1, 4 or 8 bits per pixel (leftmost pixel in the
// high bits of a byte).
unsigned get_index(const uint8_t *row, size_t x, unsigned bpp) {
    if (bpp == 8) return row[x];
    // For 4 bits and x = 3, bit is 12 and shift is 8 - 4 - 4 = 0, so the value is the low half of
    // byte 1.
    size_t bit = x * bpp;
    unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
    return (row[bit / 8] >> shift) & ((1u << bpp) - 1);
}
void set_index(uint8_t *row, size_t x, unsigned bpp, unsigned v) {
    if (bpp == 8) {
        row[x] = static_cast<uint8_t>(v);
        return;
    }
    size_t bit = x * bpp;
    unsigned shift = 8 - bpp - static_cast<unsigned>(bit % 8);
    // Only the bits of pixel x change; its neighbours in the same byte are kept, and excess bits
    // of v are dropped.
    unsigned mask = ((1u << bpp) - 1) << shift;
    row[bit / 8] = static_cast<uint8_t>((row[bit / 8] & ~mask) | ((v << shift) & mask));
}

}  // namespace

const Rgb *bmp_standard_palette(unsigned bpp) {
    switch (bpp) {
    case 1: return kPalette1.data();
    case 4: return kPalette4.data();
    case 8: return kPalette8.data();
    default: return nullptr;
    }
}

// On success out holds the whole file; on a refusal it is left empty, provided it was given.
BmpStatus bitmap_to_bmp(const gdi::Bitmap &bm, const uint8_t *bits, size_t bits_size, std::vector<uint8_t> *out) {
    if (!out) return BmpStatus::unsupported;
    out->clear();
    const unsigned bpp = bm.bits_pixel;
    if (bm.planes != 1 || !supported_depth(bpp) || bm.width < 1 || bm.height < 1) return BmpStatus::unsupported;
    const uint64_t src_row = row_bytes(static_cast<uint64_t>(bm.width), bpp);
    // The sign is tested first, since a negative count cast to unsigned would pass as a huge one.
    if (bm.width_bytes < 0 || static_cast<uint64_t>(bm.width_bytes) < src_row) return BmpStatus::unsupported;
    // With no bits at all the copy loop stops at its first row, and the file gets an image of
    // zeros.
    if (!bits) bits_size = 0;
    // File rows are rounded up to 4 bytes: 5 pixels of 24 bits need 15 bytes and take (120 + 31) /
    // 32 * 4 = 16.
    const uint64_t stride = (static_cast<uint64_t>(bm.width) * bpp + 31) / 32 * 4;
    const size_t colours = bpp <= 8 ? (size_t{1} << bpp) : 0;
    const uint64_t off = kBmpFileHeaderSize + kBmpInfoHeaderSize + colours * 4;
    const uint64_t image = stride * static_cast<uint64_t>(bm.height);
    const uint64_t total = off + image;   // at most about 128 MB: 16-bit width and height
    try {
        // The zero fill supplies everything not written below: the reserved header words, the
        // fourth byte of each palette entry, the row padding and rows missing from a short block.
        out->assign(static_cast<size_t>(total), 0);
    } catch (const std::bad_alloc &) {
        return BmpStatus::no_memory;
    }
    std::vector<uint8_t> &o = *out;
    o[0] = 'B';
    o[1] = 'M';
    put32(o, 2, static_cast<uint32_t>(total));
    put32(o, 10, static_cast<uint32_t>(off));
    put32(o, 14, kBmpInfoHeaderSize);
    put32(o, 18, static_cast<uint32_t>(bm.width));
    put32(o, 22, static_cast<uint32_t>(bm.height));
    put16(o, 26, 1);
    put16(o, 28, static_cast<uint16_t>(bpp));
    put32(o, 30, 0);   // BI_RGB
    put32(o, 34, static_cast<uint32_t>(image));
    put32(o, 38, kBmpPixelsPerMetre);
    put32(o, 42, kBmpPixelsPerMetre);
    put32(o, 46, static_cast<uint32_t>(colours));
    put32(o, 50, 0);
    if (const Rgb *pal = bmp_standard_palette(bpp)) {
        for (size_t i = 0; i < colours; ++i) {
            size_t at = kBmpFileHeaderSize + kBmpInfoHeaderSize + i * 4;
            o[at] = pal[i].b;
            o[at + 1] = pal[i].g;
            o[at + 2] = pal[i].r;
        }
    }
    const size_t wb = static_cast<size_t>(bm.width_bytes);
    for (size_t y = 0; y < static_cast<size_t>(bm.height); ++y) {
        // Source row y goes to file row height - 1 - y, so of 3 rows the first lands last. Only
        // src_row bytes are copied, which keeps the source's own padding out of the file; a block
        // that ends inside a row gives that row its remaining bytes.
        size_t src = y * wb;
        if (src >= bits_size) break;
        size_t n = static_cast<size_t>(src_row);
        if (bits_size - src < n) n = bits_size - src;
        size_t dst = static_cast<size_t>(off + (static_cast<size_t>(bm.height) - 1 - y) * stride);
        std::memcpy(&o[dst], bits + src, n);
    }
    return BmpStatus::ok;
}

// The picture fields are stored only on success, so a failed call leaves *bm_out as it was.
BmpStatus bmp_to_bitmap(const uint8_t *f, size_t size, gdi::Bitmap *bm_out, std::vector<uint8_t> *bits_out) {
    if (!f || !bm_out || !bits_out) return BmpStatus::malformed;
    bits_out->clear();
    // This length check must come first: the fixed header reads below reach up to byte 53.
    if (size < kBmpFileHeaderSize + kBmpInfoHeaderSize || f[0] != 'B' || f[1] != 'M') return BmpStatus::malformed;
    const uint64_t off = get32(f + 10);
    const uint64_t info = get32(f + 14);
    if (info == 12) return BmpStatus::unsupported;   // OS/2 core header
    if (info < kBmpInfoHeaderSize || kBmpFileHeaderSize + info > size) return BmpStatus::malformed;
    const int64_t width = static_cast<int32_t>(get32(f + 18));
    // The signed reading matters: a negative height marks rows stored top-down. In 64 bits even
    // the lowest 32-bit value can be negated, and the limit below then refuses it.
    const int64_t raw_height = static_cast<int32_t>(get32(f + 22));
    const unsigned planes = get16(f + 26);
    const unsigned bpp = get16(f + 28);
    const uint32_t compression = get32(f + 30);
    uint64_t colours = get32(f + 46);
    if (planes != 1 || !supported_depth(bpp) || width < 1 || raw_height == 0) return BmpStatus::malformed;
    if (compression != 0) return BmpStatus::unsupported;
    const bool top_down = raw_height < 0;
    const int64_t height = top_down ? -raw_height : raw_height;
    // Picture rows are rounded to 2 bytes, not 4: 9 pixels of 1 bit take (9 + 15) / 16 * 2 = 2
    // bytes, against 4 in the file.
    const uint64_t width_bytes = (static_cast<uint64_t>(width) * bpp + 15) / 16 * 2;
    if (width > 32767 || height > 32767 || width_bytes > 32767) return BmpStatus::unsupported;

    const uint64_t pal_at = kBmpFileHeaderSize + info;
    if (bpp <= 8) {
        // A count of zero stands for the full palette of the depth.
        if (colours == 0) colours = uint64_t{1} << bpp;
        if (colours > (uint64_t{1} << bpp)) return BmpStatus::malformed;
    } else {
        colours = 0;   // a colour table of a true-colour file is only a hint
    }
    // The colour table must end both within the file and before the pixels start.
    if (pal_at + colours * 4 > size || pal_at + colours * 4 > off) return BmpStatus::malformed;
    const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    // Testing off against size first keeps size - off from wrapping below zero.
    if (off > size || stride * static_cast<uint64_t>(height) > size - off) return BmpStatus::malformed;

    // Palette: keep indices when every entry is a standard colour.
    unsigned map[256] = {};
    // One colour outside the standard palette turns the whole picture into 24 bits, even if no
    // pixel uses that entry.
    bool to_rgb = false;
    Rgb file_pal[256] = {};
    if (bpp <= 8) {
        const Rgb *std_pal = bmp_standard_palette(bpp);
        const size_t std_n = size_t{1} << bpp;
        for (size_t i = 0; i < colours; ++i) {
            const uint8_t *q = f + pal_at + i * 4;
            file_pal[i] = {q[2], q[1], q[0]};
            // The same index first: the 256-colour palette holds black and
            // white twice, and the file may use either.
            size_t j = 0;
            if (i < std_n && std_pal[i].r == q[2] && std_pal[i].g == q[1] && std_pal[i].b == q[0]) j = i;
            else
                while (j < std_n && (std_pal[j].r != q[2] || std_pal[j].g != q[1] || std_pal[j].b != q[0])) ++j;
            // Otherwise map leads from the file's index to the standard one: a 1-bit file that
            // lists white first gets map[0] = 1 and map[1] = 0.
            if (j == std_n) to_rgb = true;
            else map[i] = static_cast<unsigned>(j);
        }
    }
    const unsigned out_bpp = to_rgb ? 24 : bpp;
    const uint64_t out_wb = (static_cast<uint64_t>(width) * out_bpp + 15) / 16 * 2;
    // Checked again because going to 24 bits widens the rows: 20000 pixels of 8 bits fit, but as
    // 24 bits they need 60000 bytes.
    if (out_wb > 32767) return BmpStatus::unsupported;
    try {
        bits_out->assign(static_cast<size_t>(out_wb * static_cast<uint64_t>(height)), 0);
    } catch (const std::bad_alloc &) {
        return BmpStatus::no_memory;
    }
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t src_row = static_cast<size_t>(row_bytes(w, bpp));
    for (size_t y = 0; y < h; ++y) {
        // Output rows run top-down, so a bottom-up file is read from its last stored row
        // backwards.
        const uint8_t *src = f + off + (top_down ? y : h - 1 - y) * stride;
        uint8_t *dst = bits_out->data() + y * out_wb;
        if (bpp > 8) {
            std::memcpy(dst, src, src_row);
        } else if (to_rgb) {
            for (size_t x = 0; x < w; ++x) {
                unsigned i = get_index(src, x, bpp);
                // A file may list fewer colours than its depth allows; a pixel index past the
                // table becomes black here, and index 0, also black, in the branch below.
                Rgb c = i < colours ? file_pal[i] : Rgb{0, 0, 0};
                dst[3 * x] = c.b;
                dst[3 * x + 1] = c.g;
                dst[3 * x + 2] = c.r;
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                unsigned i = get_index(src, x, bpp);
                set_index(dst, x, bpp, i < colours ? map[i] : 0);
            }
        }
    }
    gdi::Bitmap bm;
    bm.type = 0;
    // The limits checked above ensure that these narrowing casts lose nothing.
    bm.width = static_cast<int16_t>(width);
    bm.height = static_cast<int16_t>(height);
    bm.width_bytes = static_cast<int16_t>(out_wb);
    bm.planes = 1;
    bm.bits_pixel = static_cast<uint8_t>(out_bpp);
    *bm_out = bm;
    return BmpStatus::ok;
}

}  // namespace vdb::memo
