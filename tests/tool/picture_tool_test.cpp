// veldadb store, extract and list on picture and OLE fields: a .bmp stored
// and extracted again is read by ImageMagick with the same pixels; an OLE
// object (made through the library) is extracted as its bytes; list
// describes both kinds.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "tool_run.h"
#include "veldadb.h"

namespace {

using vdb::test::read_file;
using vdb::test::write_file;

using Output = vdb::test::ToolOutput;

// Fixture for driving the tool on picture and OLE fields. GoogleTest builds a new fixture object
// for each test, so the tables of one test are not seen by the other.
class PictureToolTest : public ::testing::Test {
protected:
    Output tool(const std::string &args) { return vdb::test::run_tool(dir_, args); }
    // The shell's "command -v" exits with 0 only when it finds the program, so a check that needs
    // an outside program can be left out where that is not installed.
    static bool have(const char *program) {
        return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
    }
    // A 24-bit .bmp of w x h pixels in flat bands (so that it compresses).
    static std::string bmp(int w, int h) {
        // A .bmp row is padded to a multiple of 4 bytes: w = 120 gives 360 and needs no padding, w
        // = 121 gives 363 and is rounded up to 364.
        int row = (w * 3 + 3) / 4 * 4;
        std::string data;
        for (int y = 0; y < h; ++y) {
            std::string r;
            for (int x = 0; x < w; ++x) {
                // Pixels are stored blue, green, red. The cast keeps the low byte, so rows 56 to
                // 63 get 7 * 40 = 280, stored as 24, which is still a band of its own.
                r += static_cast<char>(y / 8 * 40);
                r += static_cast<char>(x / 16 * 30);
                r += static_cast<char>(200);
            }
            r.resize(static_cast<size_t>(row), '\0');
            data += r;
        }
        // These copy the integer's bytes as they lie in memory, which matches the little-endian
        // .bmp format on a little-endian host only.
        auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
        // The pixels start at byte 54, after the 14-byte file header and the 40-byte info header.
        std::string file = "BM" + u32(static_cast<uint32_t>(54 + data.size())) + u32(0) + u32(54);
        file += u32(40) + u32(static_cast<uint32_t>(w)) + u32(static_cast<uint32_t>(h)) + u16(1) + u16(24) + u32(0) +
                u32(static_cast<uint32_t>(data.size())) + u32(2835) + u32(2835) + u32(0) + u32(0);
        return file + data;
    }
    vdb::test::ScratchDir dir_{"picture_tool"};
};

TEST_F(PictureToolTest, StoreExtractAndListPictures) {
    ASSERT_EQ(tool("create t.dbf 'ID C 4 PIC P'").code, 0);
    // Three records are added but only 1 and 2 get a picture; record 3 stays empty for the refusal
    // below.
    write_file(dir_ / "ids.csv", "ID\n1\n2\n3\n");
    ASSERT_EQ(tool("append t.dbf ids.csv").code, 0);
    write_file(dir_ / "in.bmp", bmp(120, 64));
    Output o = tool("store t.dbf PIC 1 in.bmp");
    ASSERT_EQ(o.code, 0) << o.out;
    o = tool("store t.dbf pic 2 in.bmp --compress");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("compressed to"), std::string::npos) << o.out;

    o = tool("list t.dbf");
    ASSERT_EQ(o.code, 0) << o.out;
    // 23,102 is 8 more than the 23,094 bytes of in.bmp (54 + 360 * 64), so the listed size is not
    // the file's size.
    EXPECT_NE(o.out.find("bitmap 120x64x24, 23,102 bytes, raw"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("bitmap 120x64x24, 23,102 bytes, compressed to"), std::string::npos) << o.out;

    // Record 1 was stored raw and record 2 compressed; both must give back the same file, byte for
    // byte.
    for (const char *recno : {"1", "2"}) {
        SCOPED_TRACE(recno);
        std::string out = std::string("out") + recno + ".bmp";
        o = tool(std::string("extract t.dbf PIC ") + recno + " " + out);
        ASSERT_EQ(o.code, 0) << o.out;
        EXPECT_EQ(read_file(dir_ / out), read_file(dir_ / "in.bmp"));
        if (have("identify")) {
            std::string cmd = "identify -format '%w %h %m' '" + (dir_ / out) + "' > '" + (dir_ / ".id") + "'";
            ASSERT_EQ(std::system(cmd.c_str()), 0);
            EXPECT_EQ(read_file(dir_ / ".id"), "120 64 BMP3");
        }
    }
    // Record 3 holds no picture; bad arguments are refused.
    EXPECT_EQ(tool("extract t.dbf PIC 3 none.bmp").code, 1);
    // Exit code 1 answers a missing record or unusable data, 2 a field that is no picture or does
    // not exist.
    EXPECT_EQ(tool("extract t.dbf PIC 9 none.bmp").code, 1);
    EXPECT_EQ(tool("extract t.dbf ID 1 none.bmp").code, 2);
    EXPECT_EQ(tool("extract t.dbf NOPE 1 none.bmp").code, 2);
    write_file(dir_ / "bad.bmp", "BM not a bitmap");
    EXPECT_EQ(tool("store t.dbf PIC 3 bad.bmp").code, 1);
}

TEST_F(PictureToolTest, ExtractAndListOleObjects) {
    // The explicit length 16 keeps the NUL and the 0xFF after the 14 letters; without it the
    // string would end at the NUL.
    write_file(dir_ / "doc.bin", std::string("document bytes\0\xff", 16));
    {
        VDBHANDLE env = 0;
        ASSERT_EQ(DBINITDLL(4, 0, 0, 1, 8, 0, 0, &env), 0);
        ASSERT_EQ(DBCREATEDLL(env, (dir_ / "o.dbf").c_str(), "ID C 4 OBJ O"), 0);
        ASSERT_EQ(DBUSEDLL(env, (dir_ / "o.dbf").c_str()), 0);
        // The assignment run below fills OBJ in the current record, so a record has to be appended
        // first.
        ASSERT_EQ(DBAPPENDDLL(env), 0);
        VDBHANDLE ph = DBPARSERALLOCENVDLL(env, 8, 0, nullptr, nullptr);
        VDBPARSERENV *pe = DBPARSERLOCKENV(ph);
        std::string text = "OBJ := OLECREATEFROMFILE('" + (dir_ / "doc.bin") + "')";
        const char *src = text.c_str();
        std::vector<uint8_t> code(1024);
        ASSERT_EQ(DBPARSERCOMPILE(pe, &src, code.data(), 1024, "t"), 0);
        char out[64];
        ASSERT_EQ(DBPARSEREXECUTE(pe, code.data(), nullptr, 0, out, sizeof out), 0);
        DBPARSERUNLOCKENV(ph);
        DBPARSERFREEENV(ph);
        // The library's environment is ended before the tool opens the same table from another
        // process.
        DBTHEENDDLL(&env);
    }
    Output o = tool("list o.dbf");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_NE(o.out.find("OLE Package,"), std::string::npos) << o.out;
    o = tool("extract o.dbf OBJ 1 doc.out");
    ASSERT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(read_file(dir_ / "doc.out"), read_file(dir_ / "doc.bin"));
}

}  // namespace
