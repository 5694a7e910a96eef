/*
 * Stands in for GDI objects with an in-process table of slots, each holding a bitmap, a metafile
 * or a METAFILEPICT block. Creating calls check their input, take a slot and fill it; every later
 * call goes through find, which turns a 16-bit handle back into its slot or refuses it. Deleting
 * gives the slot back under a new generation, so old handles stop matching. The table is shared by
 * the whole process and has no locking.
 */
#include "platform/gdi.h"

#include <cstring>
#include <new>
#include <vector>

namespace vdb::gdi {

namespace {

enum class Kind : uint8_t { none = 0, bitmap, metafile, pict };

struct Slot {
    Kind kind = Kind::none;
    uint8_t generation = 0;
    Bitmap bitmap;
    MetafilePict pict;
    std::vector<uint8_t> bytes;   // bitmap bits or metafile bytes
};

constexpr unsigned kSlotBits = 12;
// 4096 slots, of which 4095 are usable. Leaving out slot 0 keeps 0 free to mean no handle.
constexpr unsigned kSlots = 1u << kSlotBits;   // slot 0 is never used

struct Table {
    std::vector<Slot> slots = std::vector<Slot>(kSlots);
    size_t live = 0;
    unsigned next = 1;   // where the search for a free slot starts
};

Table &table() {
    static Table t;
    return t;
}

// The low 12 bits are the slot and the high 4 the generation: slot 5 in generation 3 gives 0x3005.
uint16_t handle_of(unsigned slot, uint8_t generation) {
    return static_cast<uint16_t>((generation & 0x0F) << kSlotBits | slot);
}

Slot *find(uint16_t handle, Kind kind) {
    unsigned slot = handle & (kSlots - 1);
    if (slot == 0) return nullptr;
    Slot &s = table().slots[slot];
    // Both kind and generation must match, so a bitmap handle is refused as a metafile, and a
    // stale handle is refused until its slot has been given back 16 times and the generation
    // repeats.
    if (s.kind != kind || (s.generation & 0x0F) != handle >> kSlotBits) return nullptr;
    return &s;
}

// A free slot of the kind, or 0 when the table is full.
uint16_t take(Kind kind, Slot **out) {
    Table &t = table();
    for (unsigned i = 0; i < kSlots - 1; ++i) {
        // Walks slots 1 to 4095 in a ring from next: after 4095 comes 4095 % 4095 + 1 = 1.
        unsigned slot = (t.next + i - 1) % (kSlots - 1) + 1;
        Slot &s = t.slots[slot];
        if (s.kind != Kind::none) continue;
        s.kind = kind;
        ++t.live;
        // Starting after the slot just taken puts off the reuse of freed slots, and so the repeat
        // of their generations.
        t.next = slot % (kSlots - 1) + 1;
        *out = &s;
        return handle_of(slot, s.generation);
    }
    return 0;
}

void give_back(Slot &s) {
    s.kind = Kind::none;
    s.generation = static_cast<uint8_t>((s.generation + 1) & 0x0F);
    // Swapping with an empty vector releases the memory; clear() would keep the capacity in the
    // slot.
    std::vector<uint8_t>().swap(s.bytes);
    s.bitmap = Bitmap{};
    s.pict = MetafilePict{};
    --table().live;
}

// Fills a new slot's bytes; false (and the slot freed) when memory is short.
bool fill(Slot &s, const void *bytes, size_t copy, size_t size) {
    try {
        // Zeroing the full size first means that bytes beyond the copied part read as 0.
        s.bytes.assign(size, 0);
    } catch (const std::bad_alloc &) {
        give_back(s);
        return false;
    }
    if (copy) std::memcpy(s.bytes.data(), bytes, copy);
    return true;
}

}  // namespace

size_t bitmap_bits_size(const Bitmap &b) {
    // A result of 0 marks unusable fields. Bits per pixel plays no part, as bytes per line already
    // covers it: 4 bytes x 3 lines x 1 plane = 12.
    if (b.width_bytes < 1 || b.height < 1 || b.planes < 1) return 0;
    return static_cast<size_t>(b.width_bytes) * static_cast<size_t>(b.height) * b.planes;
}

uint16_t create_bitmap(const Bitmap &bitmap, const void *bits, size_t bits_size) {
    size_t size = bitmap_bits_size(bitmap);
    if (size == 0 || size > kMaxObjectBytes || bitmap.width < 1 || bitmap.bits_pixel < 1) return 0;
    Slot *s = nullptr;
    uint16_t h = take(Kind::bitmap, &s);
    if (!h) return 0;
    // Missing bits are left zero and surplus ones ignored; null bits give an all-zero bitmap. On
    // failure fill has already freed the slot, so it must not be given back again here.
    if (!fill(*s, bits, bits ? (bits_size < size ? bits_size : size) : 0, size)) return 0;
    s->bitmap = bitmap;
    return h;
}

bool get_bitmap(uint16_t handle, Bitmap *out) {
    Slot *s = find(handle, Kind::bitmap);
    if (!s) return false;
    if (out) *out = s->bitmap;
    return true;
}

size_t get_bitmap_bits(uint16_t handle, void *out, size_t count) {
    Slot *s = find(handle, Kind::bitmap);
    if (!s || !out) return 0;
    size_t n = count < s->bytes.size() ? count : s->bytes.size();
    if (n) std::memcpy(out, s->bytes.data(), n);
    return n;
}

const uint8_t *bitmap_bits(uint16_t handle, size_t *size) {
    Slot *s = find(handle, Kind::bitmap);
    if (size) *size = s ? s->bytes.size() : 0;
    // The pointer leads into the slot and is good only until the bitmap is deleted.
    return s ? s->bytes.data() : nullptr;
}

uint16_t create_metafile(const void *bytes, size_t size) {
    if (size > kMaxObjectBytes || (size && !bytes)) return 0;
    Slot *s = nullptr;
    uint16_t h = take(Kind::metafile, &s);
    if (!h) return 0;
    return fill(*s, bytes, size, size) ? h : 0;
}

uint16_t copy_metafile(uint16_t handle) {
    Slot *from = find(handle, Kind::metafile);
    if (!from) return 0;
    Slot *s = nullptr;
    uint16_t h = take(Kind::metafile, &s);
    if (!h) return 0;
    // The table's vector never reallocates, so `from` stays valid.
    return fill(*s, from->bytes.data(), from->bytes.size(), from->bytes.size()) ? h : 0;
}

const uint8_t *metafile_bits(uint16_t handle, size_t *size) {
    Slot *s = find(handle, Kind::metafile);
    if (size) *size = s ? s->bytes.size() : 0;
    return s ? s->bytes.data() : nullptr;
}

bool delete_metafile(uint16_t handle) {
    Slot *s = find(handle, Kind::metafile);
    if (!s) return false;
    give_back(*s);
    return true;
}

uint16_t create_metafile_pict(const MetafilePict &pict) {
    Slot *s = nullptr;
    uint16_t h = take(Kind::pict, &s);
    // Only the metafile's handle is stored; the metafile itself is neither checked nor copied.
    if (h) s->pict = pict;
    return h;
}

bool get_metafile_pict(uint16_t handle, MetafilePict *out) {
    Slot *s = find(handle, Kind::pict);
    if (!s) return false;
    if (out) *out = s->pict;
    return true;
}

bool free_metafile_pict(uint16_t handle) {
    Slot *s = find(handle, Kind::pict);
    if (!s) return false;
    // The metafile named by the block lives on, so a caller that owns it must delete it
    // separately.
    give_back(*s);
    return true;
}

bool delete_object(uint16_t handle) {
    // Only bitmaps are found here; metafiles and blocks have their own deleting calls.
    Slot *s = find(handle, Kind::bitmap);
    if (!s) return false;
    give_back(*s);
    return true;
}

// Counts taken slots of all three kinds, so a metafile picture with its block counts as two.
size_t live_objects() { return table().live; }

}  // namespace vdb::gdi
