// Picture fields end to end: DBSETMEMFIELDDLL and DBGETFIELDDLL on a P
// field write and read the picture memo byte for byte, raw and compressed
// (setting 18), the stream expands through Debian's dynamite, damaged memos
// give 40 or an empty picture, and pictures copied through the interpreter
// own their objects (no GDI object outlives a test).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "memo/implode.h"
#include "platform/gdi.h"
#include "table/table_fixture.h"
#include "veldadb.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vdbtest::le32;
using vdbtest::read_bytes;
using vdbtest::write_file;

class PictureFieldTest : public vdbtest::TableTest {
protected:
    void SetUp() override {
        gdi_before_ = vdb::gdi::live_objects();
        vdbtest::TableTest::SetUp();
        create_and_use("pics", "ID C 4 PIC P");
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
    }
    void TearDown() override {
        if (pe_) DBPARSERUNLOCKENV(penv_);
        if (penv_) DBPARSERFREEENV(penv_);
        vdbtest::TableTest::TearDown();
        EXPECT_EQ(vdb::gdi::live_objects(), gdi_before_) << "GDI objects leaked";
    }
    std::string dbt() const { return path("pics.dbt"); }
    std::string dbt_path() const { return dbt(); }
    uint32_t block() {
        const char *p = static_cast<const char *>(DBADLL(env_, 1));
        return static_cast<uint32_t>(std::strtoul(std::string(p, 10).c_str(), nullptr, 10));
    }
    // A bitmap of flat bands (compressible) or noise.
    uint16_t bitmap(int16_t width, int16_t height, bool noise, Bytes *bits_out = nullptr) {
        VDBBITMAP f{0, width, height, static_cast<int16_t>(((width * 8 + 15) / 16) * 2), 1, 8};
        Bytes bits(static_cast<size_t>(f.width_bytes) * height);
        uint32_t x = 12345;
        for (size_t i = 0; i < bits.size(); ++i) {
            x = x * 1103515245u + 12345u;
            bits[i] = noise ? static_cast<uint8_t>(x >> 16) : static_cast<uint8_t>(i / 300 % 5);
        }
        if (bits_out) *bits_out = bits;
        return VDBCREATEBITMAP(&f, bits.data(), static_cast<uint32_t>(bits.size()));
    }
    // The picture value a host builds for a bitmap: its handle and the size
    // the size export gives.
    Bytes value_of(uint16_t bitmap) {
        Bytes v(48, 0);
        v[0] = 2;
        uint32_t size = static_cast<uint32_t>(VDBGETBITMAPBITS(bitmap, nullptr, 0) + 62);
        std::memcpy(&v[1], &size, 4);
        v[5] = static_cast<uint8_t>(bitmap);
        v[6] = static_cast<uint8_t>(bitmap >> 8);
        v[20] = 0x5A;   // a reserved byte, kept as it is
        return v;
    }
    static uint16_t handle_in(const Bytes &v) { return static_cast<uint16_t>(v[5] | v[6] << 8); }
    Bytes read_value(int32_t *length = nullptr) {
        Bytes v(48, 0xEE);
        int32_t n = DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(v.data()), 48);
        if (length) *length = n;
        return v;
    }
    Bytes bits_of(uint16_t h) {
        Bytes b(VDBGETBITMAPBITS(h, nullptr, 0));
        VDBGETBITMAPBITS(h, b.data(), static_cast<uint32_t>(b.size()));
        return b;
    }
    std::string run(const std::string &text) {
        if (!pe_) {
            penv_ = DBPARSERALLOCENVDLL(env_, 16, 0, nullptr, nullptr);
            pe_ = DBPARSERLOCKENV(penv_);
        }
        std::vector<uint8_t> code(1024);
        const char *src = text.c_str();
        EXPECT_EQ(DBPARSERCOMPILE(pe_, &src, code.data(), 1024, "pic"), 0) << text;
        char out[256] = {};
        EXPECT_EQ(DBPARSEREXECUTE(pe_, code.data(), nullptr, 0, out, sizeof out), 0) << text;
        return out;
    }

    size_t gdi_before_ = 0;
    VDBHANDLE penv_ = 0;
    VDBPARSERENV *pe_ = nullptr;
};

TEST_F(PictureFieldTest, RawBitmapMemoIsLaidOutByteForByte) {
    Bytes bits;
    uint16_t h = bitmap(100, 20, false, &bits);
    Bytes v = value_of(h);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
    ASSERT_EQ(block(), 1u);
    ASSERT_EQ(DBRESETDLL(env_), 0);  // the header is written at commit
    Bytes file = read_bytes(dbt());
    const size_t at = 512;
    ASSERT_GE(file.size(), at + 62 + bits.size() + 1);
    EXPECT_EQ(file[at], 2);
    EXPECT_EQ(le32(file, at + 1), 62 + bits.size());
    EXPECT_EQ(file[at + 7], 0);
    EXPECT_EQ(le32(file, at + 8), 62 + bits.size());
    EXPECT_EQ(file[at + 20], 0x5A);
    // BITMAP: type, width, height, bytes per scan line, planes, bits per pixel, 0 pointer.
    EXPECT_EQ(file[at + 50], 100);
    EXPECT_EQ(file[at + 52], 20);
    EXPECT_EQ(file[at + 54], 100);
    EXPECT_EQ(file[at + 56], 1);
    EXPECT_EQ(file[at + 57], 8);
    EXPECT_EQ(le32(file, at + 58), 0u);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), file.begin() + at + 62));
    EXPECT_EQ(file[at + 62 + bits.size()], 0x1A);
    EXPECT_EQ(le32(file, 0), 1 + (62 + bits.size() + 1 + 511) / 512);

    int32_t length = 0;
    Bytes back = read_value(&length);
    EXPECT_EQ(length, static_cast<int32_t>(62 + bits.size()));
    ASSERT_NE(handle_in(back), 0);
    EXPECT_NE(handle_in(back), h);
    EXPECT_EQ(bits_of(handle_in(back)), bits);
    DBPARSERDELETEPICTURE(handle_in(back), 2);
    DBPARSERDELETEPICTURE(h, 2);
}

const char *dynamite_path() {
    for (const char *p : {"/usr/bin/dynamite", "/usr/local/bin/dynamite"})
        if (access(p, X_OK) == 0) return p;
    return nullptr;
}

TEST_F(PictureFieldTest, CompressedMemoReadsBackWithTheSettingOff) {
    Bytes bits;
    uint16_t h = bitmap(300, 200, false, &bits);
    Bytes v = value_of(h);
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 1), 0);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);  // the header is written at commit
    Bytes file = read_bytes(dbt());
    const size_t at = 512;
    ASSERT_EQ(file[at + 7], 1);
    const uint32_t stored = le32(file, at + 8);
    ASSERT_LT(stored, 62 + bits.size());
    Bytes stream(file.begin() + at + 62, file.begin() + at + stored);
    EXPECT_EQ(file[at + stored], 0x1A);
    EXPECT_EQ(le32(file, 0), 1 + (stored + 1 + 511) / 512);

    // Our explode and dynamite both give the bits back.
    Bytes out(bits.size());
    size_t produced = 0;
    ASSERT_EQ(vdb::memo::explode(stream.data(), stream.size(), out.data(), out.size(), &produced),
              vdb::memo::ImplodeStatus::ok);
    EXPECT_EQ(out, bits);
    if (const char *tool = dynamite_path()) {
        // Straight from the memo file, at the stream's offset.
        std::string cmd = std::string(tool) + " " + dbt() + " " + path("stream.out") + " " +
                          std::to_string(at + 62) + " > /dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        EXPECT_EQ(read_bytes(path("stream.out")), bits);
    }

    // Without a buffer the length is the stored size.
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, nullptr, 0), static_cast<int32_t>(stored));
    EXPECT_EQ(DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 0), 1);
    int32_t length = 0;
    Bytes back = read_value(&length);
    EXPECT_EQ(length, static_cast<int32_t>(62 + bits.size()));
    EXPECT_EQ(back[7], 1);
    EXPECT_EQ(bits_of(handle_in(back)), bits);
    DBPARSERDELETEPICTURE(handle_in(back), 2);

    // Noise does not compress: stored raw even with the setting on.
    DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 1);
    uint16_t noisy = bitmap(64, 64, true);
    Bytes nv = value_of(noisy);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, nv.data(), 48), 0);
    file = read_bytes(dbt());
    const size_t nat = size_t{block()} * 512;
    EXPECT_EQ(file[nat + 7], 0);
    EXPECT_EQ(le32(file, nat + 8), le32(file, nat + 1));
    DBPARSERDELETEPICTURE(noisy, 2);
    DBPARSERDELETEPICTURE(h, 2);
}

// Real images (the PNG pictures shipped on this system, turned into .bmp
// files by ImageMagick) stored as compressed pictures: the stream in the
// memo file expands to the bitmap's bits through dynamite, read straight
// from the memo file, and through our own read.
TEST_F(PictureFieldTest, RealImagesExpandThroughDynamite) {
    const char *tool = dynamite_path();
    if (!tool || std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dynamite or ImageMagick is not installed";
    std::string list = path("images.txt");
    std::system(("find /usr/share/icons /usr/share/doc /usr/share/pixmaps -name '*.png' -size +4k 2>/dev/null"
                 " | sort | head -6 > " + list).c_str());
    std::vector<uint8_t> names = read_bytes(list);
    std::string all(names.begin(), names.end());
    if (all.empty()) GTEST_SKIP() << "no images on this system";
    DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 1);
    int done = 0, compressed = 0;
    for (size_t start = 0, end; start < all.size(); start = end + 1) {
        end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        std::string png = all.substr(start, end - start);
        if (png.empty()) continue;
        SCOPED_TRACE(png);
        std::string bmp = path("image.bmp");
        if (std::system(("convert '" + png + "' -background white -flatten -type TrueColor BMP3:" + bmp +
                         " 2>/dev/null").c_str()) != 0)
            continue;
        Bytes file = read_bytes(bmp);
        uint16_t h = VDBBITMAPFROMBMP(file.data(), static_cast<uint32_t>(file.size()));
        if (!h) continue;   // larger than a bitmap's 16-bit fields
        Bytes bits = bits_of(h);
        Bytes v = value_of(h);
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
        DBPARSERDELETEPICTURE(h, 2);
        const size_t at = size_t{block()} * 512;
        Bytes dbt = read_bytes(dbt_path());
        if (dbt[at + 7] == 1) {
            ++compressed;
            std::string cmd = std::string(tool) + " " + dbt_path() + " " + path("image.out") + " " +
                              std::to_string(at + 62) + " > /dev/null";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            EXPECT_EQ(read_bytes(path("image.out")), bits);
        }
        Bytes back = read_value();
        EXPECT_EQ(bits_of(handle_in(back)), bits);
        DBPARSERDELETEPICTURE(handle_in(back), 2);
        ++done;
    }
    if (done == 0) GTEST_SKIP() << "no image could be converted";
    EXPECT_GT(compressed, 0);
}

TEST_F(PictureFieldTest, MetafileMemoRoundTrips) {
    std::string bytes(5000, 'm');
    uint16_t block_handle = VDBCREATEMETAFILEPICT(8, 1200, -900, bytes.data(), static_cast<uint32_t>(bytes.size()));
    Bytes v(48, 0);
    v[0] = 3;
    uint32_t size = DBPARSERGETPICTURESIZE(3, block_handle);
    EXPECT_EQ(size, 56 + bytes.size());
    std::memcpy(&v[1], &size, 4);
    v[5] = static_cast<uint8_t>(block_handle);
    v[6] = static_cast<uint8_t>(block_handle >> 8);
    DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 1);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
    ASSERT_EQ(DBRESETDLL(env_), 0);  // the header is written at commit
    Bytes file = read_bytes(dbt());
    EXPECT_EQ(file[512], 3);
    EXPECT_EQ(file[512 + 7], 1);
    EXPECT_EQ(file[512 + 48], 8);   // mapping mode
    Bytes back = read_value();
    int16_t mm = 0, x = 0, y = 0;
    ASSERT_EQ(VDBGETMETAFILEPICT(handle_in(back), &mm, &x, &y), 1);
    EXPECT_EQ(mm, 8);
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, -900);
    std::string got(bytes.size(), 0);
    EXPECT_EQ(VDBGETMETAFILEBITS(handle_in(back), got.data(), static_cast<uint32_t>(got.size())), bytes.size());
    EXPECT_EQ(got, bytes);
    DBPARSERDELETEPICTURE(handle_in(back), 3);
    DBPARSERDELETEPICTURE(block_handle, 3);
}

// Damaged picture memos: the read gives 40 (or an empty picture for a size
// of zero or less) and a value without an object; nothing runs past the
// file or the data block.
TEST_F(PictureFieldTest, DamagedMemosGive40OrEmpty) {
    uint16_t h = bitmap(200, 50, false);
    Bytes v = value_of(h);
    DBSETDLL(env_, VDB_SET_COMPRESS_MEMOS, 1);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
    DBPARSERDELETEPICTURE(h, 2);
    const Bytes good = read_bytes(dbt());
    ASSERT_EQ(good[512 + 7], 1);
    auto put32 = [](Bytes &b, size_t at, uint32_t x) { std::memcpy(&b[at], &x, 4); };
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        int16_t code;
    } cases[] = {
        {"picture size 0", [&](Bytes &b) { put32(b, 513, 0); }, 0},
        {"negative picture size", [&](Bytes &b) { put32(b, 513, 0xFFFFFF00u); }, 0},
        {"stored size past the file", [&](Bytes &b) { put32(b, 520, 100000); }, VDB_ERR_MEMO_READ},
        {"random bytes under the compressed flag",
         [&](Bytes &b) {
             uint32_t x = 7;
             for (size_t i = 512 + 62; i + 1 < b.size(); ++i) b[i] = static_cast<uint8_t>((x = x * 69069 + 1) >> 24);
         },
         VDB_ERR_MEMO_READ},
        {"file cut inside the header", [&](Bytes &b) { b.resize(512 + 30); }, VDB_ERR_MEMO_READ},
        {"raw data claimed past the file",
         [&](Bytes &b) {
             b[512 + 7] = 0;
             put32(b, 520, le32(b, 513));
         },
         VDB_ERR_MEMO_READ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DBCLOSEDLL(env_);
        Bytes b = good;
        c.damage(b);
        write_file(dbt(), b);
        ASSERT_EQ(DBUSEDLL(env_, path("pics.dbf").c_str()), 0);
        int32_t length = -1;
        Bytes back = read_value(&length);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(handle_in(back), 0);
        EXPECT_EQ(DBGETRESULTDLL(env_), c.code);
    }
}

// Through the interpreter: reading a picture field into a variable copies
// it (its own bitmap), and assigning a variable to the field stores it.
TEST_F(PictureFieldTest, InterpreterCopiesOwnTheirBitmaps) {
    Bytes bits;
    uint16_t h = bitmap(64, 16, false, &bits);
    Bytes v = value_of(h);
    ASSERT_EQ(DBSETMEMFIELDDLL(env_, 1, v.data(), 48), 0);
    DBPARSERDELETEPICTURE(h, 2);
    run("X := PIC");
    int16_t var = DBPARSERSEEKVAR(pe_, "X");
    ASSERT_GE(var, 0);
    EXPECT_EQ(DBPARSERGETVARTYPE(pe_, var), 'P');
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    run("PIC := X");
    Bytes back = read_value();
    EXPECT_EQ(bits_of(handle_in(back)), bits);
    DBPARSERDELETEPICTURE(handle_in(back), 2);
    EXPECT_EQ(run("PIC"), "PICTURE");
    DBPARSERDELETEVAR(pe_, var);

    // DBPARSEREXECUTE2 hands the host a duplicate, which the host deletes.
    std::vector<uint8_t> code(256);
    const char *src = "PIC";
    ASSERT_EQ(DBPARSERCOMPILE(pe_, &src, code.data(), 256, "pic"), 0);
    char out[64] = {};
    VDBHANDLE block_out = 0;
    void *pointer_out = nullptr;
    ASSERT_EQ(DBPARSEREXECUTE2(pe_, code.data(), nullptr, 0, out, sizeof out, &block_out, &pointer_out), 0);
    uint16_t dup = 0;
    std::memcpy(&dup, out, 2);
    ASSERT_NE(dup, 0);
    EXPECT_EQ(bits_of(dup), bits);
    DBPARSERDELETEPICTURE(dup, 2);
}

}  // namespace
