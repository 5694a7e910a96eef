// The platform layer: handles, the Windows-1252 case rules, the string
// table, the default user interface, the clipboard and the OLE client layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset.h"
#include "platform/clipboard.h"
#include "platform/memory.h"
#include "platform/ole.h"
#include "platform/profile.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "support/scratch_dir.h"
#include "veldadb.h"

using namespace vdb;

// Follows one block from allocation to free, then offers handles that must be refused, and ends
// with engine records and resizing. The host calls (VDBGLOBAL...) and the mem functions work on
// the same handle table, so their results can be checked against each other.
TEST(Memory, HandlesOfTheWrongKindOrAgeDoNotLock) {
    VDBHANDLE h = VDBGLOBALALLOC(10);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(VDBGLOBALSIZE(h), 10u);
    EXPECT_NE(VDBGLOBALLOCK(h), nullptr);
    EXPECT_EQ(mem::lock_count(h), 1);
    EXPECT_EQ(VDBGLOBALUNLOCK(h), 0);
    EXPECT_EQ(VDBGLOBALFREE(h), 0u);
    // By now h is freed, so it stands for a stale handle. The last value flips bit 20, which lies
    // just above the slot index, so it names the same slot under another generation.
    for (VDBHANDLE bad : {h, VDBHANDLE{0}, VDBHANDLE{0xFFFFFFFFu}, h ^ 0x00100000u}) {
        EXPECT_EQ(VDBGLOBALLOCK(bad), nullptr);
        EXPECT_EQ(VDBGLOBALSIZE(bad), 0u);
        // A refused free hands the handle back, while success returns 0. For the zero handle the
        // two results look the same.
        EXPECT_EQ(VDBGLOBALFREE(bad), bad);
    }
    // However often its slot is reused, a freed handle never becomes valid again.
    VDBHANDLE old = VDBGLOBALALLOC(1);
    VDBGLOBALFREE(old);
    // A 32-bit handle with a 20-bit slot index has 12 bits left, or 4096 values. With 5000 rounds,
    // a generation that simply wrapped round in one slot would meet the old handle again.
    for (int i = 0; i < 5000; ++i) {
        VDBHANDLE again = VDBGLOBALALLOC(1);
        ASSERT_NE(again, old);
        VDBGLOBALFREE(again);
    }
    EXPECT_EQ(VDBGLOBALLOCK(old), nullptr);
    // Engine records are not host blocks.
    int *object = nullptr;
    VDBHANDLE rec = mem::make_object<int>(mem::Kind::Other, &object, 5);
    EXPECT_EQ(VDBGLOBALLOCK(rec), nullptr);
    EXPECT_EQ(VDBGLOBALFREE(rec), rec);
    EXPECT_EQ(mem::object<int>(rec, mem::Kind::WorkArea), nullptr);
    EXPECT_EQ(*mem::object<int>(rec, mem::Kind::Other), 5);
    // The host call above handed rec back without freeing it, so the record has to be released
    // through mem::free.
    mem::free(rec);
    // Growth is zero-filled; a block above the budget is refused.
    VDBHANDLE g = mem::alloc(4);
    std::memset(mem::address(g), 0x55, 4);
    ASSERT_TRUE(mem::realloc(g, 64));
    // The address is fetched again because growing may move the block. Byte 63 is the last of the
    // 60 added bytes.
    EXPECT_EQ(static_cast<unsigned char *>(mem::address(g))[63], 0);
    EXPECT_FALSE(mem::realloc(g, mem::kMemoryBudget + 1));
    mem::free(g);
    EXPECT_EQ(VDBGLOBALALLOC(mem::kMemoryBudget + 1), 0u);
}

// Each pair is checked in both directions. The distance between cases varies: 0xE0 to 0xC0 is
// 0x20, 0x9A to 0x8A is 0x10, and 0xFF goes to 0x9F, because subtracting 0x20 would give 0xDF, a
// letter with no partner here.
TEST(Charset, Windows1252CaseRules) {
    struct Case {
        // Unsigned, because where char is signed a value such as 0xE9 would turn negative and fail
        // the comparison with the converted result.
        unsigned char lower, upper;
    } pairs[] = {{'a', 'A'}, {'z', 'Z'}, {0xE0, 0xC0}, {0xE9, 0xC9}, {0xFE, 0xDE},
                 {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xFF, 0x9F}};
    for (const Case &c : pairs) {
        EXPECT_EQ(static_cast<unsigned char>(ansi_upper(static_cast<char>(c.lower))), c.upper) << int(c.lower);
        EXPECT_EQ(static_cast<unsigned char>(ansi_lower(static_cast<char>(c.upper))), c.lower) << int(c.upper);
        EXPECT_TRUE(is_alnum(static_cast<char>(c.lower)));
    }
    // No case partner: unchanged.
    for (int u : {0xD7, 0xF7, 0xDF, 0xB5, int{'1'}, int{'_'}, 0x80})
        EXPECT_EQ(static_cast<unsigned char>(ansi_upper(static_cast<char>(u))), u) << int(u);
    EXPECT_FALSE(is_alnum('_'));
    EXPECT_FALSE(is_alnum(static_cast<char>(0xD7)));
    EXPECT_TRUE(is_alnum('7'));
    // The literal is split after \xDF because a hex escape takes in all hex digits that follow,
    // and the next letter, e, is one. The t after \xE9 is not, so no split is needed there.
    char text[] = "stra\xDF" "e \xE9t\xE9";
    EXPECT_STREQ(ansi_upper(text), "STRA\xDF" "E \xC9T\xC9");
}

TEST(Strings, FixedTextsAndMonths) {
    struct Case {
        int id;
        const char *text;
    } cases[] = {
        {2000, "Infinity lock on file\n"}, {2001, "Error in function\n"},
        {2002, "\nError #"},               {2003, "\nContinue running the program"},
        {2004, "Velda DB"},                {10001, "Error # %d"},
        {7000, "Invalid"},                 {7001, "January"},
        {7009, "September"},               {7012, "December"},
        {1000, "DBA"},                     {1108, "DBSqlChannel"},
        {1043, "DBrelpack"},               {999, "Infinite lock in the header of the file\n[%D]"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(load_string(c.id), nullptr) << c.id;
        EXPECT_STREQ(load_string(c.id), c.text);
    }
    // 1109, 7013 and 2005 each come directly after the highest id tested in their group, so they
    // catch a range that runs one too far.
    for (int missing : {0, 1, 3, 1109, 7013, 2005}) EXPECT_EQ(load_string(missing), nullptr) << missing;
    char small[4];
    // Four bytes hold three characters and the terminator, so "January" is cut to "Jan". The
    // result counts the characters stored, without the terminator.
    EXPECT_EQ(load_string(7001, small, sizeof small), 3u);
    EXPECT_STREQ(small, "Jan");
    EXPECT_EQ(load_string(1, small, sizeof small), 0u);
}

TEST(Ui, DefaultAnswersWithoutAsking) {
    // Passing null selects the built-in interface, so the answers below do not depend on a hook
    // set earlier.
    VDBSETUI(nullptr);
    EXPECT_EQ(ui::message_box(0, "text", "caption", VDB_MB_YESNO | VDB_MB_ICONQUESTION), VDB_IDYES);
    EXPECT_EQ(ui::message_box(0, "text", "caption", VDB_MB_OK), VDB_IDOK);
    EXPECT_EQ(ui::compile_error_dialog(0, "c", "m", "s", 1, "e", 5), VDB_DIALOG_CONTINUE);
    void *token = ui::progress_create(0, "c", "a", "b", "m", 10, 1);
    EXPECT_NE(token, nullptr);
    EXPECT_FALSE(ui::progress_poll(token));
    ui::progress_destroy(token);
}

TEST(Clipboard, FormatsAndData) {
    EXPECT_EQ(clipboard::rich_text_format(), clipboard::kFirstRegistered);
    uint16_t native = clipboard::register_format("Native");
    // Names are matched without regard to case, and registering one again returns the id it
    // already has.
    EXPECT_EQ(clipboard::register_format("NATIVE"), native);
    EXPECT_EQ(clipboard::register_format(""), 0);
    EXPECT_FALSE(clipboard::set_data(clipboard::kText, "x", 1));  // not open
    ASSERT_TRUE(clipboard::open(0));
    EXPECT_FALSE(clipboard::open(0));
    EXPECT_TRUE(clipboard::empty());
    // The size 6 counts the terminator of "hello", and get_data reports the same size after the
    // clipboard is closed.
    EXPECT_TRUE(clipboard::set_data(clipboard::kText, "hello", 6));
    EXPECT_TRUE(clipboard::close());
    size_t size = 0;
    EXPECT_STREQ(static_cast<const char *>(clipboard::get_data(clipboard::kText, &size)), "hello");
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(clipboard::get_data(clipboard::kBitmap, &size), nullptr);
}

namespace {

// A stream over a byte vector, as the memo file's callbacks provide it.
struct VectorStream {
    // Must stay the first member: put and get receive a pointer to this stream and cast it back to
    // the whole VectorStream.
    ole::Stream stream;
    std::vector<uint8_t> bytes;
    size_t position = 0;
    // A read that would end beyond this offset fails. The default is the largest size_t, which
    // sets no limit.
    size_t fail_after = static_cast<size_t>(-1);
};

// Appends at the end and leaves position alone, so a stream just saved can be loaded from its
// start without rewinding.
int32_t put(void *s, const void *buffer, uint32_t count) {
    auto *v = reinterpret_cast<VectorStream *>(s);
    const auto *p = static_cast<const uint8_t *>(buffer);
    v->bytes.insert(v->bytes.end(), p, p + count);
    return static_cast<int32_t>(count);
}

// All or nothing: a read that does not fit returns -1, copies no bytes and leaves position where
// it was.
int32_t get(void *s, void *buffer, uint32_t count) {
    auto *v = reinterpret_cast<VectorStream *>(s);
    if (v->position + count > v->bytes.size() || v->position + count > v->fail_after) return -1;
    std::memcpy(buffer, v->bytes.data() + v->position, count);
    v->position += count;
    return static_cast<int32_t>(count);
}

const ole::StreamTable kTable = {get, put};

std::string content(const ole::Object *o) {
    uint32_t n = 0;
    const uint8_t *p = ole::data(o, &n);
    return std::string(reinterpret_cast<const char *>(p), n);
}

// Uses EXPECT because ASSERT cannot return from a function with a result, so the caller may get
// null. The caller must destroy the object, whose content has to outlive the scratch directory.
ole::Object *make_object(const char *protocol, const std::string &content) {
    vdb::test::ScratchDir dir("vdb_ole");
    EXPECT_TRUE(dir.ok());
    const std::string name = dir / "object";
    EXPECT_TRUE(vdb::test::write_file(name, content));
    ole::Object *o = nullptr;
    EXPECT_EQ(ole::create_from_file(protocol, nullptr, nullptr, name.c_str(), 1, "12345678", &o, 1, 0), ole::kOk);
    return o;
}

}  // namespace

TEST(Ole, SaveLoadAndProtocols) {
    uint32_t doc = 0;
    EXPECT_EQ(ole::register_document("Corvane", "12345678", &doc), ole::kOk);
    EXPECT_NE(doc, 0u);
    ole::Object *o = make_object(ole::kStdFileEditing, "payload");
    ASSERT_NE(o, nullptr);
    EXPECT_STREQ(ole::class_name(o), "Package");

    VectorStream vs{{&kTable, nullptr, nullptr}, {}, 0};
    ASSERT_EQ(ole::save(o, &vs.stream), ole::kOk);
    uint32_t size = 0;
    EXPECT_EQ(ole::query_size(o, &size), ole::kOk);
    EXPECT_EQ(size, vs.bytes.size());
    ole::Object *back = nullptr;
    ASSERT_EQ(ole::load(&vs.stream, ole::kStdFileEditing, nullptr, doc, "x", &back), ole::kOk);
    EXPECT_EQ(content(back), "payload");

    // A static object refuses "StdFileEditing" and loads as "Static".
    ole::Object *fixed = make_object(ole::kStatic, "pic");
    VectorStream vs2{{&kTable, nullptr, nullptr}, {}, 0};
    ole::save(fixed, &vs2.stream);
    ole::Object *loaded = nullptr;
    EXPECT_EQ(ole::load(&vs2.stream, ole::kStdFileEditing, nullptr, doc, "x", &loaded), ole::kErrorProtocol);
    EXPECT_EQ(loaded, nullptr);
    // The refused load may already have read part of the stream, so it is rewound before the next
    // try.
    vs2.position = 0;
    EXPECT_EQ(ole::load(&vs2.stream, ole::kStatic, nullptr, doc, "x", &loaded), ole::kOk);
    EXPECT_TRUE(ole::is_static(loaded));

    // A short stream fails without an object.
    vs.position = 0;
    // The bytes are all still in vs, but any read ending past offset 10 now fails, as in a
    // truncated file.
    vs.fail_after = 10;
    ole::Object *none = nullptr;
    EXPECT_EQ(ole::load(&vs.stream, ole::kStdFileEditing, nullptr, doc, "x", &none), ole::kErrorStream);
    EXPECT_EQ(none, nullptr);
    // Damaged bytes fail too.
    VectorStream junk{{&kTable, nullptr, nullptr}, std::vector<uint8_t>(64, 0xEE), 0};
    // Here the 64 bytes can be read but make no sense, which gives kError instead of the
    // kErrorStream of the short stream.
    EXPECT_EQ(ole::load(&junk.stream, ole::kStatic, nullptr, doc, "x", &none), ole::kError);

    for (ole::Object *p : {o, back, fixed, loaded}) ole::destroy(p);
    EXPECT_EQ(ole::revoke_document(doc), ole::kOk);
}

TEST(Ole, CloneClipboardDataAndActivation) {
    ole::Object *o = make_object(ole::kStdFileEditing, "text body");
    ole::Object *copy = nullptr;
    ASSERT_EQ(ole::clone(o, nullptr, 1, "n", &copy), ole::kOk);
    // Destroying the original first shows that the clone holds its own copy of the data.
    ole::destroy(o);
    EXPECT_EQ(content(copy), "text body");

    VDBHANDLE block = 0;
    // This code is a success that also tells the caller to free the returned block.
    EXPECT_EQ(ole::get_data(copy, clipboard::kText, &block), ole::kWarnDeleteData);
    EXPECT_STREQ(static_cast<const char *>(VDBGLOBALLOCK(block)), "text body");
    VDBGLOBALFREE(block);

    EXPECT_EQ(ole::copy_to_clipboard(copy), ole::kError);  // clipboard not open
    ASSERT_TRUE(clipboard::open(0));
    EXPECT_EQ(ole::copy_to_clipboard(copy), ole::kOk);
    clipboard::close();
    ole::Object *pasted = nullptr;
    ASSERT_EQ(ole::create_from_clipboard(ole::kStdFileEditing, nullptr, 1, "p", &pasted, 1, 0), ole::kOk);
    EXPECT_EQ(content(pasted), "text body");

    EXPECT_EQ(ole::activate(pasted, 0, 1, 1, 0, nullptr), ole::kError);  // no hook
    // The hook accepts nine bytes, the length of "text body", with verb 3. A nonzero result
    // becomes kOk and zero becomes kError, so verb 0 fails below.
    VDBSETOLEACTIVATE([](const char *, const void *, uint32_t size, uint16_t verb, uint16_t) -> int16_t {
        return size == 9 && verb == 3;
    });
    EXPECT_EQ(ole::activate(pasted, 3, 1, 1, 0, nullptr), ole::kOk);
    EXPECT_EQ(ole::activate(pasted, 0, 1, 1, 0, nullptr), ole::kError);
    // The hook is shared by the whole process, so it is removed before other tests run.
    VDBSETOLEACTIVATE(nullptr);
    ole::destroy(copy);
    ole::destroy(pasted);
}

TEST(Profile, SetProfileNamesTheFileRead) {
    vdb::test::ScratchDir dir("vdb_profile");
    ASSERT_TRUE(dir.ok());
    const std::string name = dir / "win.ini";
    ASSERT_TRUE(vdb::test::write_file(name, "[intl]\nsDecimal=,\n"));
    VDBSETPROFILE(name.c_str());
    char value[8];
    // The fallback "." differs from the "," in the file, so a lookup that missed the file would
    // show.
    platform::get_profile_string("intl", "sDecimal", ".", value, sizeof value);
    EXPECT_STREQ(value, ",");
    // Reset while name and the scratch directory still exist, so that later lookups do not use
    // this file.
    VDBSETPROFILE(nullptr);
}
