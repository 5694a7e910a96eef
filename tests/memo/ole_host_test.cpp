// OLE objects as a host uses them, through the exports only: objects made
// from a file and from the clipboard by the OLE built-ins, stored in an O
// field and read back, activated through the host's VDBSETOLEACTIVATE hook,
// copied to the clipboard and pasted with DBPARSERPASTEOLE, their data
// asked with OLEGETDATA; the O memo's bytes on disk; the Static retry of a
// stored static object; and the stream callbacks OLECLIENTGET/OLECLIENTPUT.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/current_table.h"
#include "engine/environment.h"
#include "memo/area_state.h"
#include "memo/ole_record.h"
#include "engine/file_layer.h"
#include "platform/clipboard.h"
#include "platform/ole.h"
#include "table/table_fixture.h"
#include "veldadb.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vdbtest::le32;
using vdbtest::read_bytes;
using vdbtest::write_file;

struct Activation {
    std::string class_name;
    std::string data;
    uint16_t verb = 0;
    uint16_t window = 0;
};
std::vector<Activation> activations;

int16_t record_activation(const char *class_name, const void *data, uint32_t size, uint16_t verb, uint16_t window) {
    activations.push_back({class_name, std::string(static_cast<const char *>(data), size), verb, window});
    return 1;
}

class OleHostTest : public vdbtest::TableTest {
protected:
    void SetUp() override {
        vdbtest::TableTest::SetUp();
        create_and_use("objs", "ID C 4 OBJ O");
        ASSERT_EQ(DBAPPENDDLL(env_), 0);
        penv_ = DBPARSERALLOCENVDLL(env_, 16, 0, nullptr, nullptr);
        pe_ = DBPARSERLOCKENV(penv_);
        DBSETDLL(env_, VDB_SET_OWNER_WINDOW, 77);   // the owner window
        activations.clear();
        file_ = path("sheet.xls");
        write_file(file_, Bytes(content_.begin(), content_.end()));
    }
    void TearDown() override {
        VDBSETOLEACTIVATE(nullptr);
        DBPARSERUNLOCKENV(penv_);
        DBPARSERFREEENV(penv_);
        vdbtest::TableTest::TearDown();
    }
    std::string run(const std::string &text, int16_t *rc = nullptr) {
        std::vector<uint8_t> code(2048);
        const char *src = text.c_str();
        EXPECT_EQ(DBPARSERCOMPILE(pe_, &src, code.data(), 2048, "ole"), 0) << text;
        char out[512] = {};
        int16_t r = DBPARSEREXECUTE(pe_, code.data(), nullptr, 0, out, sizeof out);
        if (rc) *rc = r;
        char type = DBPARSERRESULTTYPE(pe_);
        if (type == 'N' || type == 'R') {
            // Numbers come as the double.
            double d = 0;
            std::memcpy(&d, out, sizeof d);
            char text[64];
            std::snprintf(text, sizeof text, "%.0f", d);
            return text;
        }
        return out;
    }
    std::string data_of(void *object) {
        std::string d(VDBOLEOBJECTDATA(object, nullptr, 0, nullptr, 0), '\0');
        VDBOLEOBJECTDATA(object, nullptr, 0, d.data(), static_cast<uint32_t>(d.size()));
        return d;
    }
    uint32_t block() {
        const char *p = static_cast<const char *>(DBADLL(env_, 1));
        return static_cast<uint32_t>(std::strtoul(std::string(p, 10).c_str(), nullptr, 10));
    }

    VDBHANDLE penv_ = 0;
    VDBPARSERENV *pe_ = nullptr;
    std::string file_;
    std::string content_ = std::string("spreadsheet cells\0\x01\x02 and more", 29);
};

TEST_F(OleHostTest, ObjectFromAFileIsStoredReadAndActivated) {
    int16_t rc = -1;
    run("OBJ := OLECREATEFROMFILE('" + file_ + "')", &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(block(), 0u);

    // The memo: object size, 37 zero bytes, the object stream, 0x1A.
    Bytes dbt = read_bytes(path("objs.dbt"));
    const size_t at = size_t{block()} * 512;
    const uint32_t size = le32(dbt, at);
    ASSERT_GE(dbt.size(), at + 41 + size + 1);
    EXPECT_TRUE(std::all_of(dbt.begin() + at + 4, dbt.begin() + at + 41, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(dbt[at + 41 + size], 0x1A);
    vdb::memo::OleObjectStream s;
    ASSERT_EQ(vdb::memo::decode_ole_stream(dbt.data() + at + 41, size, &s), vdb::memo::OleStatus::ok);
    EXPECT_EQ(s.class_name, "Package");
    EXPECT_EQ(s.file_name, file_);
    EXPECT_EQ(std::string(s.data.begin(), s.data.end()), content_);

    // DBGETFIELDDLL gives the host its own loaded object and the size.
    void *object = nullptr;
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(&object), sizeof object), static_cast<int32_t>(size));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(data_of(object), content_);
    char class_name[32];
    VDBOLEOBJECTDATA(object, class_name, sizeof class_name, nullptr, 0);
    EXPECT_STREQ(class_name, "Package");
    VDBOLEDELETE(object);

    // DBPARSEREXECUTE2 hands the host a clone of its own.
    std::vector<uint8_t> code(256);
    const char *src = "OBJ";
    ASSERT_EQ(DBPARSERCOMPILE(pe_, &src, code.data(), 256, "ole"), 0);
    char out[64] = {};
    VDBHANDLE block_out = 0;
    void *clone = nullptr;
    ASSERT_EQ(DBPARSEREXECUTE2(pe_, code.data(), nullptr, 0, out, sizeof out, &block_out, &clone), 0);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(data_of(clone), content_);
    VDBOLEDELETE(clone);

    // Activation goes through the host's hook, with the verb and the owner.
    EXPECT_EQ(run("OLEACTIVATE(OBJ)"), "F");   // no hook: fails
    VDBSETOLEACTIVATE(record_activation);
    EXPECT_EQ(run("OLEACTIVATE(OBJ)"), "T");
    EXPECT_EQ(run("OLEACTIVATE(OBJ, 2)"), "T");
    EXPECT_EQ(run("OLEACTIVATE('not an object')"), "F");
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_EQ(activations[0].class_name, "Package");
    EXPECT_EQ(activations[0].data, content_);
    EXPECT_EQ(activations[0].verb, 0);
    EXPECT_EQ(activations[0].window, 77);
    EXPECT_EQ(activations[1].verb, 2);

    // A file that cannot be read makes no object.
    EXPECT_EQ(run("OLECREATEFROMFILE('" + path("missing.bin") + "')"), "");
}

TEST_F(OleHostTest, ClipboardCarriesObjectsBetweenRecordsAndToTheHost) {
    run("OBJ := OLECREATEFROMFILE('" + file_ + "')");
    EXPECT_EQ(run("OLECOPYTOCLIPBOARD(OBJ)"), "T");
    EXPECT_EQ(run("OLECOPYTOCLIPBOARD('text')"), "F");

    // The host pastes its own object.
    void *pasted = nullptr;
    EXPECT_NE(DBPARSERPASTEOLE(pe_, &pasted), 0);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(data_of(pasted), content_);
    VDBOLEDELETE(pasted);

    // A second record gets the clipboard's object through the built-in.
    ASSERT_EQ(DBAPPENDDLL(env_), 0);
    int16_t rc = -1;
    run("OBJ := OLECREATEFROMCLIP()", &rc);
    ASSERT_EQ(rc, 0);
    void *object = nullptr;
    DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(&object), sizeof object);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(data_of(object), content_);
    VDBOLEDELETE(object);

    // Data of the object: text formats give the text, others a handle.
    int16_t grc = -1;
    EXPECT_EQ(run("OLEGETDATA(OBJ, 1)", &grc), "spreadsheet cells");
    EXPECT_EQ(grc, 0);
    EXPECT_EQ(run("LEN(OLEGETDATA(OBJ, 1))", &grc), "17");
    EXPECT_EQ(grc, 0);
    EXPECT_EQ(run("OLEGETDATA('x', 1)"), "0");
    std::string handle = run("OLEGETDATA(OBJ, 2)");
    VDBHANDLE h = static_cast<VDBHANDLE>(std::strtoul(handle.c_str(), nullptr, 10));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(VDBGLOBALSIZE(h), content_.size());
    VDBGLOBALFREE(h);

    // An emptied clipboard gives nothing.
    ASSERT_TRUE(vdb::clipboard::open(0));
    vdb::clipboard::empty();
    vdb::clipboard::close();
    EXPECT_EQ(run("OLECREATEFROMCLIP()"), "");
    void *none = reinterpret_cast<void *>(1);
    EXPECT_EQ(DBPARSERPASTEOLE(pe_, &none), 0);
    EXPECT_EQ(none, nullptr);
}

// A stored object that "StdFileEditing" refuses (its stream says static)
// loads under "Static"; one that loads under neither is error 40.
TEST_F(OleHostTest, StaticObjectLoadsOnTheRetryAndGarbageGives40) {
    run("OBJ := OLECREATEFROMFILE('" + file_ + "')");
    const size_t at = size_t{block()} * 512;
    DBCLOSEDLL(env_);
    Bytes dbt = read_bytes(path("objs.dbt"));
    Bytes good = dbt;
    dbt[at + 41 + 4] = 5;   // format: static
    write_file(path("objs.dbt"), dbt);
    ASSERT_EQ(DBUSEDLL(env_, path("objs.dbf").c_str()), 0);
    void *object = nullptr;
    EXPECT_GT(DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(&object), sizeof object), 0);
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(vdb::ole::is_static(static_cast<vdb::ole::Object *>(object)));
    EXPECT_EQ(data_of(object), content_);
    VDBOLEDELETE(object);

    DBCLOSEDLL(env_);
    dbt = good;
    dbt[at + 41] = 0x99;   // not a stream version the layer knows
    write_file(path("objs.dbt"), dbt);
    ASSERT_EQ(DBUSEDLL(env_, path("objs.dbf").c_str()), 0);
    object = reinterpret_cast<void *>(1);
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(&object), sizeof object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_MEMO_READ);

    // A size that runs past the file.
    DBCLOSEDLL(env_);
    dbt = good;
    uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&dbt[at], &huge, 4);
    write_file(path("objs.dbt"), dbt);
    ASSERT_EQ(DBUSEDLL(env_, path("objs.dbf").c_str()), 0);
    object = nullptr;
    EXPECT_EQ(DBGETFIELDDLL(env_, 1, reinterpret_cast<char *>(&object), sizeof object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DBGETRESULTDLL(env_), VDB_ERR_MEMO_READ);
}

// The stream callbacks read and write the memo file of the stream record's
// work area at its position; a short read is -1 with error 40.
TEST_F(OleHostTest, StreamCallbacksWorkOnTheMemoFile) {
    vdb::Environment &env = *vdb::environment_of(env_);
    vdb::WorkArea *area = vdb::current_table(env);
    ASSERT_NE(area, nullptr);
    auto *stream = static_cast<vdb::ole::Stream *>(env.ole_stream);
    ASSERT_NE(stream, nullptr);
    stream->area = area;
    stream->environment = &env;
    vdb::memo::AreaMemoState &m = vdb::memo::state(*area);

    ASSERT_EQ(m.memo_file.seek(512, 0), 512);
    EXPECT_EQ(OLECLIENTPUT(stream, "abcdef", 6), 6);
    ASSERT_EQ(m.memo_file.seek(512, 0), 512);
    char back[6] = {};
    EXPECT_EQ(OLECLIENTGET(stream, back, 6), 6);
    EXPECT_EQ(std::memcmp(back, "abcdef", 6), 0);
    std::vector<char> big(100000);
    env.error_code = 0;
    EXPECT_EQ(OLECLIENTGET(stream, big.data(), static_cast<uint32_t>(big.size())), -1);
    EXPECT_EQ(env.error_code, VDB_ERR_MEMO_READ);
}

}  // namespace
