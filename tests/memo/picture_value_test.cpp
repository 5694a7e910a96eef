// Picture and OLE values: the GDI stand-ins, the value exports (free,
// delete, duplicate, size, paste, the update list, the client callback),
// copies and releases through the parser environment, the COMPRESS rows,
// and picture records turned into values and back, damaged ones included.
// Every test checks that the GDI objects it made are gone at its end.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "engine/work_area.h"
#include "memo/implode.h"
#include "memo/object_memo.h"
#include "memo/picture_record.h"
#include "memo/pictures.h"
#include "platform/clipboard.h"
#include "platform/gdi.h"
#include "platform/ole.h"
#include "veldadb.h"

namespace {

using Bytes = std::vector<uint8_t>;

// With runs above 0, byte i is (i / runs) % 7 * 31, so the data compresses well and the seed has
// no effect: with runs of 8, byte 20 is 2 * 31 = 62. With runs 0 the bytes are seeded noise, the
// same on each run.
Bytes pattern(size_t n, uint32_t seed, int runs = 8) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(runs ? (i / runs) % 7 * 31 : rng());
    return b;
}

// An engine environment, a parser environment on it and a work area to name
// in messages; checks at the end that no GDI object outlived the test.
class PictureTest : public ::testing::Test {
protected:
    // The GDI count is taken before anything is made, so TearDown compares against this baseline
    // and not against zero. The asserts stop the setup early, because the later calls need the
    // earlier handles.
    void SetUp() override {
        gdi_before_ = vdb::gdi::live_objects();
        ASSERT_EQ(DBINITDLL(4, 0, 0, 0, 16, 0, 0, &env_), 0);
        ASSERT_NE(env_, 0u);
        penv_handle_ = DBPARSERALLOCENVDLL(env_, 16, 0, nullptr, nullptr);
        ASSERT_NE(penv_handle_, 0u);
        pe_ = DBPARSERLOCKENV(penv_handle_);
        ASSERT_NE(pe_, nullptr);
        std::strcpy(area_.table_file_name, "/data/PICTURES.DBF");
    }
    // Undoes SetUp in reverse: unlock, free the parser environment, then end the engine
    // environment it was built on. The count comes last, so objects still owned by parser
    // variables have had their chance to be released.
    void TearDown() override {
        DBPARSERUNLOCKENV(penv_handle_);
        DBPARSERFREEENV(penv_handle_);
        DBTHEENDDLL(&env_);
        EXPECT_EQ(vdb::gdi::live_objects(), gdi_before_) << "GDI objects leaked";
    }
    vdb::Environment &env() { return *vdb::environment_of(env_); }

    // Runs an expression; its result as text.
    std::string run(const std::string &text) {
        // The compiler is told the same 1024 bytes that are allocated here; the two numbers must
        // change together.
        std::vector<uint8_t> code(1024);
        const char *src = text.c_str();
        EXPECT_EQ(DBPARSERCOMPILE(pe_, &src, code.data(), 1024, "test"), 0) << text;
        char out[256] = {};
        DBPARSEREXECUTE(pe_, code.data(), nullptr, 0, out, sizeof out);
        return out;
    }

    VDBHANDLE env_ = 0;
    // Kept beside pe_ because unlocking and freeing take the handle, while the parser calls take
    // the locked pointer.
    VDBHANDLE penv_handle_ = 0;
    VDBPARSERENV *pe_ = nullptr;
    vdb::WorkArea area_;
    size_t gdi_before_ = 0;
};

// Makes a one-plane bitmap filled with noise; the caller owns the handle and must delete it as
// kind 2. Scan lines round up to whole 16-bit words: 10 pixels of 24 bits are 240 bits, 15 words,
// 30 bytes; 4 pixels of 1 bit still take 2 bytes.
uint16_t make_bitmap(int16_t width, int16_t height, uint8_t bpp, uint32_t seed) {
    int16_t width_bytes = static_cast<int16_t>(((width * bpp + 15) / 16) * 2);
    VDBBITMAP f{0, width, height, width_bytes, 1, bpp};
    Bytes bits = pattern(static_cast<size_t>(width_bytes) * height, seed, 0);
    return VDBCREATEBITMAP(&f, bits.data(), static_cast<uint32_t>(bits.size()));
}

// The first call, without a buffer, returns the byte count; the second fills a buffer of that
// size.
Bytes bits_of(uint16_t bitmap) {
    Bytes b(VDBGETBITMAPBITS(bitmap, nullptr, 0));
    VDBGETBITMAPBITS(bitmap, b.data(), static_cast<uint32_t>(b.size()));
    return b;
}

// A 48-byte picture value for a GDI handle.
Bytes value_for(uint8_t kind, uint16_t handle, int32_t picture_size) {
    // Layout: kind in byte 0, picture size in 1 to 4, handle in 5 and 6 with the low byte first,
    // byte 7 left 0, the size again in 8 to 11. Bytes 12 to 47 hold their own index, so a test can
    // tell whether they survive a round trip.
    Bytes v(48, 0);
    v[0] = kind;
    std::memcpy(&v[1], &picture_size, 4);
    v[5] = static_cast<uint8_t>(handle);
    v[6] = static_cast<uint8_t>(handle >> 8);
    std::memcpy(&v[8], &picture_size, 4);
    for (int i = 12; i < 48; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Copies the bytes because the offset may be unaligned. The caller must make sure that at + 4 does
// not pass the end.
uint32_t le(const Bytes &b, size_t at) {
    uint32_t x;
    std::memcpy(&x, &b[at], 4);
    return x;
}

// Reverses the handle bytes of value_for: 0x34 in byte 5 and 0x12 in byte 6 give 0x1234.
uint16_t handle_in(const uint8_t *value) { return static_cast<uint16_t>(value[5] | value[6] << 8); }

// ---------------------------------------------------------------- GDI objects

TEST_F(PictureTest, HandlesOfOneKindNeverReachAnother) {
    uint16_t bitmap = make_bitmap(8, 8, 8, 1);
    uint16_t block = VDBCREATEMETAFILEPICT(8, 100, 200, "abc", 3);
    ASSERT_NE(bitmap, 0);
    ASSERT_NE(block, 0);
    // Each query gets a live handle of the other kind and must answer 0, which shows that the kind
    // is checked as well as the number.
    EXPECT_EQ(VDBGETMETAFILEPICT(bitmap, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VDBGETBITMAP(block, nullptr), 0);
    DBPARSERDELETEPICTURE(block, 2);   // not a bitmap: nothing happens
    EXPECT_EQ(VDBGETMETAFILEPICT(block, nullptr, nullptr, nullptr), 1);
    DBPARSERDELETEPICTURE(bitmap, 2);
    DBPARSERDELETEPICTURE(block, 3);
    // Stale handles are refused.
    EXPECT_EQ(VDBGETBITMAP(bitmap, nullptr), 0);
    EXPECT_EQ(VDBGETMETAFILEBITS(block, nullptr, 0), 0u);
    // Deleting a stale handle again, or handle 0, must do nothing; the live count in TearDown
    // would show a wrong release.
    DBPARSERDELETEPICTURE(bitmap, 2);
    DBPARSERDELETEPICTURE(0, 3);
    VDBBITMAP none{0, 0, 4, 4, 1, 8};
    EXPECT_EQ(VDBCREATEBITMAP(&none, nullptr, 0), 0);
    // 32767 * 32767 * 255 is about 2.7e11 bytes, more than 32 bits can count, so the request must
    // be refused and not wrap to a small size.
    VDBBITMAP huge{0, 32767, 32767, 32767, 255, 8};
    EXPECT_EQ(VDBCREATEBITMAP(&huge, nullptr, 0), 0);
}

// ------------------------------------------------------------ value exports

TEST_F(PictureTest, DuplicatedBitmapIsIndependent) {
    uint16_t first = make_bitmap(40, 30, 8, 7);   // a 256-colour bitmap
    ASSERT_NE(first, 0);
    Bytes bits = bits_of(first);
    uint16_t second = DBPARSERDUPLICATEBITMAP(first);
    ASSERT_NE(second, 0);
    ASSERT_NE(second, first);
    // The original goes before the copy is read, so a copy that merely shared its bits would fail
    // the checks below.
    DBPARSERDELETEPICTURE(first, 2);
    VDBBITMAP f{};
    ASSERT_EQ(VDBGETBITMAP(second, &f), 1);
    EXPECT_EQ(f.width, 40);
    EXPECT_EQ(f.height, 30);
    EXPECT_EQ(f.bits_pixel, 8);
    EXPECT_EQ(bits_of(second), bits);
    DBPARSERDELETEPICTURE(second, 2);
    EXPECT_EQ(DBPARSERDUPLICATEBITMAP(second), 0);
}

TEST_F(PictureTest, DuplicatedMetafileCopiesStructureAndBytes) {
    // The negative extent checks that the sign survives the copy.
    uint16_t block = VDBCREATEMETAFILEPICT(8, 1200, -900, "metafile bytes", 14);
    uint16_t copy = DBPARSERDUPLICATEMETAFILE(block);
    ASSERT_NE(copy, 0);
    DBPARSERDELETEPICTURE(block, 3);
    int16_t mm = 0, x = 0, y = 0;
    ASSERT_EQ(VDBGETMETAFILEPICT(copy, &mm, &x, &y), 1);
    EXPECT_EQ(mm, 8);
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, -900);
    // The zeroed buffer is longer than the 14 bytes stored, which carry no terminator, so the
    // string comparison finds its end.
    char bytes[32] = {};
    EXPECT_EQ(VDBGETMETAFILEBITS(copy, bytes, sizeof bytes), 14u);
    EXPECT_STREQ(bytes, "metafile bytes");
    EXPECT_EQ(DBPARSERDUPLICATEMETAFILE(0), 0);
    DBPARSERDELETEPICTURE(copy, 3);
}

TEST_F(PictureTest, PictureSizeByKind) {
    // The expected size is 30 * 5 * 24 + 62 = 3662, although the scan lines hold just 150 bytes.
    uint16_t bitmap = make_bitmap(10, 5, 24, 3);   // 30 bytes per scan line
    uint16_t block = VDBCREATEMETAFILEPICT(1, 0, 0, "0123456789", 10);
    // Bits per pixel counts once more than the bits hold.
    EXPECT_EQ(DBPARSERGETPICTURESIZE(2, bitmap), 30u * 5 * 24 + 62);
    EXPECT_EQ(DBPARSERGETPICTURESIZE(3, block), 10u + 56);
    // An unknown kind, a handle of the wrong kind and handle 0 give 0, not the bare 62 or 56 that
    // is added for a live object.
    EXPECT_EQ(DBPARSERGETPICTURESIZE(4, bitmap), 0u);
    EXPECT_EQ(DBPARSERGETPICTURESIZE(3, bitmap), 0u);
    EXPECT_EQ(DBPARSERGETPICTURESIZE(2, 0), 0u);
    DBPARSERDELETEPICTURE(bitmap, 2);
    DBPARSERDELETEPICTURE(block, 3);
}

TEST_F(PictureTest, FreePictureTakesTheRecordFromItsBlock) {
    uint16_t bitmap = make_bitmap(4, 4, 1, 1);
    VDBHANDLE block = VDBGLOBALALLOC(48);
    Bytes v = value_for(2, bitmap, 100);
    std::memcpy(VDBGLOBALLOCK(block), v.data(), 48);
    VDBGLOBALUNLOCK(block);
    // With no record pointer, the value is read from the memory block. The bitmap is released, but
    // the block stays the caller's and is freed below.
    DBPARSERFREEPICTURE(nullptr, nullptr, block);
    EXPECT_EQ(VDBGETBITMAP(bitmap, nullptr), 0);
    VDBGLOBALFREE(block);
    DBPARSERFREEPICTURE(nullptr, nullptr, 0);   // neither: nothing

    uint16_t mf = VDBCREATEMETAFILEPICT(1, 0, 0, "x", 1);
    Bytes m = value_for(3, mf, 57);
    DBPARSERFREEPICTURE(nullptr, m.data(), 0);
    EXPECT_EQ(VDBGETMETAFILEPICT(mf, nullptr, nullptr, nullptr), 0);
}

// Copies through the parser environment own their objects: releasing the
// copy and the original frees each once.
TEST_F(PictureTest, DupVarAndFreeMemoryOwnTheirObjects) {
    uint16_t bitmap = make_bitmap(16, 16, 8, 9);
    Bytes v = value_for(2, bitmap, 62 + 256);
    void *copy = nullptr;
    VDBHANDLE copy_handle = 0;
    // The copied record must carry a new handle in bytes 5 and 6. Were the old one copied, freeing
    // the copy would destroy the original's bitmap.
    DBPARSERDUPVAR(pe_, 'P', 48, v.data(), 0, &copy, &copy_handle);
    ASSERT_NE(copy, nullptr);
    uint16_t dup = handle_in(static_cast<uint8_t *>(copy));
    ASSERT_NE(dup, 0);
    EXPECT_NE(dup, bitmap);
    EXPECT_EQ(bits_of(dup), bits_of(bitmap));
    // Releases the bitmap named in the copy together with the copy's storage; the original must
    // stay alive.
    DBPARSERFREEMEMORY(pe_, 'P', copy, 48, copy_handle);
    EXPECT_EQ(VDBGETBITMAP(dup, nullptr), 0);
    EXPECT_EQ(VDBGETBITMAP(bitmap, nullptr), 1);

    // A record whose handle is 0 is copied as a plain record.
    Bytes plain = value_for(2, 0, 0);
    DBPARSERDUPVAR(pe_, 'P', 48, plain.data(), 0, &copy, &copy_handle);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, plain.data(), 48), 0);
    DBPARSERFREEMEMORY(pe_, 'P', copy, 48, copy_handle);

    // A picture variable holds its own copy; deleting the variable frees it.
    int16_t var = DBPARSERADDVAR(pe_, "PIC", 'P', v.data(), 48, 0);
    ASSERT_GE(var, 0);
    // The variable's own bitmap has no handle here to query, so a missed release shows up in the
    // live count of TearDown.
    DBPARSERDELETEVAR(pe_, var);
    DBPARSERDELETEPICTURE(bitmap, 2);
}

TEST_F(PictureTest, UpdateListHoldsSixteenWindows) {
    std::vector<uint16_t> repainted;
    VDBUI ui{};
    ui.context = &repainted;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through ui.context.
    ui.repaint = [](void *c, uint16_t w) { static_cast<std::vector<uint16_t> *>(c)->push_back(w); };
    VDBSETUI(&ui);
    for (uint16_t w = 1; w <= 16; ++w) EXPECT_EQ(DBPARSERENABLEOLEUPDATE(pe_, w, 1), 1);
    // The return value is 1 whether or not the list changed. That window 17 was left out is proved
    // by the repaint list below.
    EXPECT_EQ(DBPARSERENABLEOLEUPDATE(pe_, 17, 1), 1);   // full: unchanged
    EXPECT_EQ(DBPARSERENABLEOLEUPDATE(pe_, 99, 0), 1);   // not listed: unchanged
    EXPECT_EQ(DBPARSERENABLEOLEUPDATE(pe_, 5, 0), 1);
    EXPECT_EQ(DBPARSERENABLEOLEUPDATE(nullptr, 5, 1), 0);
    void *client = env().ole_client;
    ASSERT_NE(client, nullptr);
    // Code 0 repaints the listed windows in the order they were added. Removing 5 must leave 1 to
    // 4 and 6 to 16, fifteen windows, still in order.
    EXPECT_EQ(OLECALLBACK(client, 0, nullptr), 0);
    std::vector<uint16_t> expected;
    for (uint16_t w = 1; w <= 16; ++w)
        if (w != 5) expected.push_back(w);
    EXPECT_EQ(repainted, expected);
    repainted.clear();
    EXPECT_EQ(OLECALLBACK(client, 6, nullptr), 1);
    EXPECT_EQ(OLECALLBACK(client, 4, nullptr), 1);
    EXPECT_EQ(OLECALLBACK(client, 3, nullptr), 0);
    // Code 5 answers nonzero and leaves 5 in release_status. Like codes 6, 4 and 3, it must not
    // repaint.
    EXPECT_NE(OLECALLBACK(client, 5, nullptr), 0);
    EXPECT_EQ(static_cast<vdb::ole::Client *>(client)->release_status, 5);
    EXPECT_TRUE(repainted.empty());
    // The hook's context points at the local vector, so it is removed before the vector goes out
    // of scope.
    VDBSETUI(nullptr);
}

TEST_F(PictureTest, PasteFromAnEmptyClipboardGivesNothing) {
    ASSERT_TRUE(vdb::clipboard::open(0));
    vdb::clipboard::empty();
    vdb::clipboard::close();
    // A non-null marker: finding null afterwards proves that the call wrote the result. It is set
    // again for the call without an environment.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(DBPARSERPASTEOLE(pe_, &object), 0);
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void *>(1);
    EXPECT_EQ(DBPARSERPASTEOLE(nullptr, &object), 0);
    EXPECT_EQ(object, nullptr);
    // The clipboard is closed again.
    EXPECT_FALSE(vdb::clipboard::is_open());
}

TEST_F(PictureTest, CompressRowsSwapSetting18) {
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_COMPRESS_MEMOS), 0);
    EXPECT_EQ(run("COMPRESS()"), "F");
    // With an argument, the function answers the setting from before the call: here F while 0
    // becomes 1, and below T while 1 becomes 0.
    EXPECT_EQ(run("COMPRESS(.T.)"), "F");
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_COMPRESS_MEMOS), 1);
    EXPECT_EQ(run("COMPRESS()"), "T");
    EXPECT_EQ(run("COMPRESS(.F.)"), "T");
    EXPECT_EQ(DBGETDLL(env_, VDB_SET_COMPRESS_MEMOS), 0);
}

// ------------------------------------------------- records to values and back

TEST_F(PictureTest, RecordsRoundTripWithAndWithoutCompression) {
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "raw");
        env().compress_memos = compress;
        uint16_t bitmap = make_bitmap(64, 48, 8, 0);   // flat runs: compressible
        VDBBITMAP f{};
        // Only the format is kept from this first bitmap. Its noise bits are replaced by 3072
        // bytes in runs of 100, with values 0 to 30, so that compression has something to gain.
        VDBGETBITMAP(bitmap, &f);
        Bytes flat(static_cast<size_t>(f.width_bytes) * f.height);
        for (size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<uint8_t>(i / 100);
        DBPARSERDELETEPICTURE(bitmap, 2);
        bitmap = VDBCREATEBITMAP(&f, flat.data(), static_cast<uint32_t>(flat.size()));
        Bytes v = value_for(2, bitmap, static_cast<int32_t>(62 + flat.size()));

        Bytes record;
        uint64_t write_length = 0;
        ASSERT_EQ(vdb::memo::picture_to_record(env(), area_, v.data(), &record, &write_length), 0);
        EXPECT_EQ(record[7], compress ? 1 : 0);
        // Offset 8 of a compressed record holds its whole stored length, header included. A raw
        // record is 62 + 3072 = 3134 bytes.
        EXPECT_EQ(write_length, compress ? le(record, 8) : 62 + flat.size());
        EXPECT_EQ(record.size(), write_length);

        // Read back with the setting off: the flag decides.
        env().compress_memos = 0;
        uint8_t back[48];
        uint32_t length = 0;
        ASSERT_EQ(vdb::memo::picture_from_record(env(), area_, record.data(), record.size(), back, &length), 0);
        // The length reported is that of the unpacked picture, 3134 in both passes, and not the
        // stored one.
        EXPECT_EQ(length, 62 + flat.size());
        uint16_t h = handle_in(back);
        ASSERT_NE(h, 0);
        EXPECT_NE(h, bitmap);
        EXPECT_EQ(bits_of(h), flat);
        EXPECT_EQ(std::memcmp(back + 12, v.data() + 12, 36), 0);   // reserved bytes kept
        DBPARSERDELETEPICTURE(h, 2);
        DBPARSERDELETEPICTURE(bitmap, 2);
    }

    env().compress_memos = 1;
    std::string text(3000, 'w');
    uint16_t block = VDBCREATEMETAFILEPICT(8, 10, 20, text.data(), static_cast<uint32_t>(text.size()));
    // A metafile adds 56 bytes where a bitmap adds 62: 56 + 3000 = 3056.
    Bytes v = value_for(3, block, static_cast<int32_t>(56 + text.size()));
    Bytes record;
    uint64_t write_length = 0;
    ASSERT_EQ(vdb::memo::picture_to_record(env(), area_, v.data(), &record, &write_length), 0);
    EXPECT_EQ(record[7], 1);
    uint8_t back[48];
    uint32_t length = 0;
    ASSERT_EQ(vdb::memo::picture_from_record(env(), area_, record.data(), record.size(), back, &length), 0);
    std::string got(text.size(), 0);
    EXPECT_EQ(VDBGETMETAFILEBITS(handle_in(back), got.data(), static_cast<uint32_t>(got.size())), text.size());
    EXPECT_EQ(got, text);
    DBPARSERDELETEPICTURE(handle_in(back), 3);
    DBPARSERDELETEPICTURE(block, 3);
}

TEST_F(PictureTest, ValueWithoutALiveObjectIsStoredAsItsHeader) {
    uint16_t bitmap = make_bitmap(4, 4, 8, 2);
    DBPARSERDELETEPICTURE(bitmap, 2);   // stale now
    // Four ways to have no object: a deleted handle, handle 0, a metafile handle that names
    // nothing, and an unknown kind. Each still succeeds, but stores just the 48 bytes of the value
    // and no picture data.
    for (Bytes v : {value_for(2, bitmap, 62 + 16), value_for(2, 0, 62 + 16), value_for(3, 77, 100),
                    value_for(9, 5, 100)}) {
        Bytes record;
        uint64_t write_length = 0;
        ASSERT_EQ(vdb::memo::picture_to_record(env(), area_, v.data(), &record, &write_length), 0);
        EXPECT_EQ(record.size(), 48u);
    }
}

// Damaged records give 40 or an empty value, and never a handle of a live
// object that the read did not make.
TEST_F(PictureTest, DamagedRecordsGiveErrorOrEmpty) {
    VDBBITMAP f{0, 16, 16, 16, 1, 8};
    // Runs of 8 equal bytes make the record compress; the cases below rely on the flag in byte 7
    // being set.
    Bytes bands = pattern(256, 4);
    uint16_t bitmap = VDBCREATEBITMAP(&f, bands.data(), 256);
    Bytes v = value_for(2, bitmap, 62 + 256);
    Bytes good;
    uint64_t wl = 0;
    env().compress_memos = 1;
    ASSERT_EQ(vdb::memo::picture_to_record(env(), area_, v.data(), &good, &wl), 0);
    ASSERT_EQ(good[7], 1);
    DBPARSERDELETEPICTURE(bitmap, 2);
    uint16_t live = make_bitmap(2, 2, 8, 1);   // a live handle a damaged header might name

    auto put32 = [](Bytes &b, size_t at, int32_t x) { std::memcpy(&b[at], &x, 4); };
    struct Case {
        const char *what;
        Bytes bytes;
        int16_t code;
    };
    std::vector<Case> cases;
    {
        Bytes b = good;
        // A picture size of zero or less is not an error: the read succeeds with an empty value.
        put32(b, 1, 0);
        cases.push_back({"picture size 0", b, 0});
    }
    {
        Bytes b = good;
        put32(b, 1, -5);
        cases.push_back({"negative picture size", b, 0});
    }
    {
        Bytes b = good;
        // The header claims 1000 bytes more than the buffer has, which is reported as a memo read
        // error and not as 40.
        put32(b, 8, static_cast<int32_t>(good.size() + 1000));
        cases.push_back({"stored size past the memo", b, VDB_ERR_MEMO_READ});
    }
    {
        Bytes b = good;
        std::mt19937 rng(3);
        // The first 62 bytes, the value and the bitmap's format, stay intact, so the failure comes
        // from unpacking.
        for (size_t i = 62; i < b.size(); ++i) b[i] = static_cast<uint8_t>(rng());
        cases.push_back({"compressed flag over random bytes", b, 40});
    }
    {
        Bytes b = good;
        // Clearing the flag makes the reader expect 318 raw bytes, while the buffer holds the
        // shorter compressed stream.
        b[7] = 0;
        put32(b, 8, 62 + 256);
        cases.push_back({"raw data cut short", b, 40});
    }
    {
        Bytes b = good;
        b[50] = 0;   // width 0
        b[51] = 0;
        cases.push_back({"bitmap without width", b, 40});
    }
    {
        Bytes b(good.begin(), good.begin() + 30);
        cases.push_back({"header cut short", b, 40});
    }
    {
        Bytes b = good;
        put32(b, 1, 0x7FFFFFFF);
        cases.push_back({"picture size far beyond the stream", b, 40});
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bytes.size() >= 7) {
            // The live handle is planted in the header so that a reader passing stored handle
            // bytes through would be caught by the check for 0.
            c.bytes[5] = static_cast<uint8_t>(live);
            c.bytes[6] = static_cast<uint8_t>(live >> 8);
        }
        env().error_code = 0;
        uint8_t back[48];
        // Starts at 99 so that the 0 expected below must have been written by the failed read.
        uint32_t length = 99;
        EXPECT_EQ(vdb::memo::picture_from_record(env(), area_, c.bytes.data(), c.bytes.size(), back, &length),
                  c.code);
        EXPECT_EQ(handle_in(back), 0);
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(env().error_code, 0);  // returned, never stored: the export frame stores it
    }
    // The planted object must also survive: a failing read may not release a handle it found in
    // the record.
    EXPECT_EQ(VDBGETBITMAP(live, nullptr), 1);
    DBPARSERDELETEPICTURE(live, 2);
}

}  // namespace
