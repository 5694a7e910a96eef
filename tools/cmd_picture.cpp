// extract and store: picture (P) and OLE (O) memos to and from files, and
// the short description `list` shows for such fields.
//
// extract writes a bitmap picture as a standard .bmp file, a metafile
// picture as its bytes (a .wmf file) and an OLE object as the bytes it
// holds. store reads a .bmp file into a picture field. Files are written
// beside their final name, flushed and renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "code_pages.h"
#include "commands.h"
#include "errors.h"
#include "fields.h"
#include "little_endian.h"
#include "session.h"

namespace vdbtool {

namespace {

// The raw record the engine exchanges for a picture field, read byte by byte: kind at 0, picture
// size at 1-4, handle at 5-6, compression flag at 7, stored size at 8-11, numbers little-endian.
// It has no destructor, and a copy carries the same handle number, so exactly one holder must
// delete the handle.
struct PictureValue {
    uint8_t bytes[VDB_PICTURE_RECORD_SIZE] = {};
    uint8_t kind() const { return bytes[0]; }
    int32_t picture_size() const { return static_cast<int32_t>(le32(bytes + 1)); }
    // Used only when compressed() is true; for a raw picture, picture_size() is the figure that
    // counts.
    int32_t stored_size() const { return static_cast<int32_t>(le32(bytes + 8)); }
    bool compressed() const { return bytes[7] != 0; }
    uint16_t handle() const { return le16(bytes + 5); }
};

// The picture of the current record's field; the caller deletes its handle.
PictureValue read_picture(VDBHANDLE env, int field) {
    PictureValue p;
    // The outcome is left in the environment, where callers look it up with DBGETRESULTDLL. The
    // buffer starts zeroed, so a read that fills in nothing yields handle 0.
    DBGETFIELDDLL(env, static_cast<int16_t>(field), reinterpret_cast<char *>(p.bytes), sizeof p.bytes);
    return p;
}

// Works from the right so that earlier insertions don't shift later positions: 1234567 becomes
// "1234,567" at i = 4, then "1,234,567" at i = 1. Stopping before 0 keeps "567" free of a leading
// comma.
std::string with_commas(long long n) {
    std::string s = std::to_string(n);
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
    return s;
}

int field_number(VDBHANDLE env, const std::string &name, const std::string &table) {
    int f = field_index(current_fields(env), name);
    if (f >= 0) return f;
    throw UsageError{"no field " + name + " in " + table};
}

// Accepts 1 to INT32_MAX, which makes the final cast lossless. errno is cleared first because
// strtoll sets it on overflow but never resets it, and a non-zero *end rejects trailing text such
// as "12x".
int32_t record_number(const std::string &text) {
    char *end = nullptr;
    errno = 0;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || n < 1 || n > INT32_MAX) throw UsageError{"not a record number: " + text};
    return static_cast<int32_t>(n);
}

// Covers only the upper bound; record_number has already refused anything below 1. Testing the
// count first gives a message that names the table's size.
void go_to(Session &s, int32_t recno, const std::string &table) {
    if (recno > DBRECCOUNTDLL(s.env()))
        throw DataError{table + ": no record " + std::to_string(recno) + " (the table has " +
                        std::to_string(DBRECCOUNTDLL(s.env())) + ")"};
    s.check(DBGOTODLL(s.env(), recno), table + ": cannot read record " + std::to_string(recno));
}

// Writes bytes to path through a file beside it that is flushed and then
// renamed over path, so that an existing file is never left half written.
void write_whole_file(const std::string &path, const void *data, size_t size) {
    // The temporary file shares the target's directory, so the rename stays within one file system
    // and can replace the target in a single step.
    std::string temp = path + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, zero-terminated copy of the
    // name.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) throw DataError{path + ": cannot write: " + std::strerror(errno)};
    const char *p = static_cast<const char *>(data);
    size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        // A signal that interrupts the write before any byte is taken is no failure; the same
        // range is tried again. A short write merely advances done, and the loop sends the
        // remainder.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    int saved = errno;
    // mkstemp creates the file readable by its owner alone, hence the fchmod. The fsync has to
    // precede the rename, or a crash could leave the final name on contents that never reached the
    // disk.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    if (!ok) saved = errno;
    // close stands first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(name.data(), path.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(name.data());
        throw DataError{path + ": cannot write: " + std::strerror(saved ? saved : EIO)};
    }
}

std::vector<uint8_t> read_whole_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError{path + ": cannot read the file"};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine's error for a field read, as a failure.
void check_read(Session &s, const std::string &what) {
    // DBGETFIELDDLL returns a size, so failure has to be read from the environment's result. Call
    // this straight after the read, before another engine call can change that result.
    int16_t rc = DBGETRESULTDLL(s.env());
    if (rc) s.check(rc, what);
}

}  // namespace

int cmd_extract(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 4) throw UsageError{"extract: TABLE FIELD RECNO FILE are needed"};
    const std::string &table = args[0];
    Session s(Session::Mode::kShared);
    s.use(table, opt);
    int field = field_number(s.env(), from_terminal(args[1], "field name"), table);
    char type = static_cast<char>(DBTYPEDLL(s.env(), static_cast<int16_t>(field)));
    if (type != 'P' && type != 'O') throw UsageError{args[1] + " is not a picture or OLE field"};
    go_to(s, record_number(args[2]), table);
    const std::string what = table + ": cannot read " + args[1] + " of record " + args[2];
    const std::string &out = args[3];

    if (type == 'O') {
        void *object = nullptr;
        // For an OLE field the engine stores a pointer to an object in the buffer, so the address
        // of the pointer is passed, with the pointer's own size.
        DBGETFIELDDLL(s.env(), static_cast<int16_t>(field), reinterpret_cast<char *>(&object), sizeof object);
        check_read(s, what);
        if (!object) throw DataError{table + ": " + args[1] + " of record " + args[2] + " holds no object"};
        // The first call has no buffer and only returns the length; the second fills a vector of
        // that length. The object is deleted before the file is written, so a failed write cannot
        // leak it.
        std::vector<uint8_t> data(VDBOLEOBJECTDATA(object, nullptr, 0, nullptr, 0));
        VDBOLEOBJECTDATA(object, nullptr, 0, data.data(), static_cast<uint32_t>(data.size()));
        VDBOLEDELETE(object);
        write_whole_file(out, data.data(), data.size());
        std::printf("%s: OLE object, %s bytes\n", out.c_str(), with_commas(static_cast<long long>(data.size())).c_str());
        return kExitOk;
    }

    PictureValue p = read_picture(s.env(), field);
    check_read(s, what);
    // Deletes the picture handle on every way out, including the throws below. Being declared
    // after the session, it is destroyed first, while the engine environment still exists.
    struct Owned {
        uint16_t handle;
        uint8_t kind;
        ~Owned() { DBPARSERDELETEPICTURE(handle, kind); }
    } owned{p.handle(), p.kind()};
    if (!p.handle()) throw DataError{table + ": " + args[1] + " of record " + args[2] + " holds no picture"};
    std::vector<uint8_t> file;
    const char *kind = "";
    if (p.kind() == VDB_PICTURE_BITMAP) {
        file.resize(VDBBITMAPTOBMP(p.handle(), nullptr, 0));
        if (file.empty()) throw DataError{table + ": the bitmap of record " + args[2] + " cannot be written as .bmp"};
        VDBBITMAPTOBMP(p.handle(), file.data(), static_cast<uint32_t>(file.size()));
        kind = "bitmap (.bmp)";
    } else {
        file.resize(VDBGETMETAFILEBITS(p.handle(), nullptr, 0));
        VDBGETMETAFILEBITS(p.handle(), file.data(), static_cast<uint32_t>(file.size()));
        kind = "metafile (.wmf)";
    }
    write_whole_file(out, file.data(), file.size());
    std::printf("%s: %s, %s bytes\n", out.c_str(), kind, with_commas(static_cast<long long>(file.size())).c_str());
    return kExitOk;
}

int cmd_store(const std::vector<std::string> &args, const Options &opt) {
    std::vector<std::string> rest;
    bool compress = false;
    for (const auto &a : args) {
        // The switch may stand anywhere among the arguments; the others keep their order and must
        // then number four.
        if (a == "--compress")
            compress = true;
        else
            rest.push_back(a);
    }
    if (rest.size() != 4) throw UsageError{"store: TABLE FIELD RECNO FILE.bmp are needed"};
    const std::string &table = rest[0];
    std::vector<uint8_t> bmp = read_whole_file(rest[3]);
    Session s;
    s.use(table, opt);
    int field = field_number(s.env(), from_terminal(rest[1], "field name"), table);
    if (DBTYPEDLL(s.env(), static_cast<int16_t>(field)) != 'P') throw UsageError{rest[1] + " is not a picture field"};
    go_to(s, record_number(rest[2]), table);
    uint16_t bitmap = VDBBITMAPFROMBMP(bmp.data(), static_cast<uint32_t>(bmp.size()));
    if (!bitmap) throw DataError{rest[3] + ": not a .bmp file this tool can read"};
    struct Owned {
        uint16_t h;
        ~Owned() { DBPARSERDELETEPICTURE(h, VDB_PICTURE_BITMAP); }
    } owned{bitmap};
    // The picture holds exactly the bitmap's bits (header and structure
    // included in the size).
    uint32_t size = VDBGETBITMAPBITS(bitmap, nullptr, 0) + 62;
    // Built in the layout PictureValue reads. Bytes 7 and up stay zero, so the record is handed
    // over as uncompressed whatever --compress says.
    uint8_t value[VDB_PICTURE_RECORD_SIZE] = {};
    value[0] = VDB_PICTURE_BITMAP;
    // Lowest byte first, as le32 expects: a size of 1062 (0x426) is stored as 26 04 00 00.
    for (int i = 0; i < 4; ++i) value[1 + i] = static_cast<uint8_t>(size >> (8 * i));
    value[5] = static_cast<uint8_t>(bitmap);
    value[6] = static_cast<uint8_t>(bitmap >> 8);
    // Set explicitly both ways, and before the field is assigned, so the result doesn't depend on
    // an earlier setting.
    DBSETDLL(s.env(), VDB_SET_COMPRESS_MEMOS, compress ? 1 : 0);
    s.check(DBSETMEMFIELDDLL(s.env(), static_cast<int16_t>(field), value, sizeof value),
            table + ": cannot store the picture");
    s.check(DBRESETDLL(s.env()), table + ": cannot write the record");
    PictureValue back = read_picture(s.env(), field);
    DBPARSERDELETEPICTURE(back.handle(), back.kind());
    std::printf("%s: record %s %s: %s\n", table.c_str(), rest[2].c_str(), rest[1].c_str(),
                describe_object(s.env(), field, 'P').c_str());
    return kExitOk;
}

// Reports damage as text instead of throwing, so a caller can carry on with other fields. An empty
// field gives "".
std::string describe_object(VDBHANDLE env, int field, char type) {
    if (type == 'O') {
        void *object = nullptr;
        int32_t size = DBGETFIELDDLL(env, static_cast<int16_t>(field), reinterpret_cast<char *>(&object), sizeof object);
        if (DBGETRESULTDLL(env)) {
            // Clears the error so that a later DBGETRESULTDLL doesn't blame another field for this
            // one.
            DBSETRESULTDLL(env, VDB_OK);
            return "<damaged OLE object>";
        }
        if (!object) return "";
        char class_name[64];
        VDBOLEOBJECTDATA(object, class_name, sizeof class_name, nullptr, 0);
        VDBOLEDELETE(object);
        return std::string("OLE ") + (class_name[0] ? class_name : "object") + ", " +
               with_commas(size) + " bytes";
    }
    PictureValue p = read_picture(env, field);
    if (DBGETRESULTDLL(env)) {
        DBSETRESULTDLL(env, VDB_OK);
        DBPARSERDELETEPICTURE(p.handle(), p.kind());
        return "<damaged picture>";
    }
    if (p.picture_size() <= 0) return "";
    std::string d;
    if (p.kind() == VDB_PICTURE_BITMAP) {
        VDBBITMAP b{};
        if (VDBGETBITMAP(p.handle(), &b))
            d = "bitmap " + std::to_string(b.width) + "x" + std::to_string(b.height) + "x" +
                std::to_string(b.bits_pixel);
        else
            d = "bitmap";
    } else if (p.kind() == VDB_PICTURE_METAFILE) {
        d = "metafile";
    } else {
        d = "picture of kind " + std::to_string(p.kind());
    }
    // A finished description reads, for example, "bitmap 640x480x8, 308,278 bytes, compressed to
    // 12,345".
    d += ", " + with_commas(p.picture_size()) + " bytes";
    d += p.compressed() ? ", compressed to " + with_commas(p.stored_size()) : ", raw";
    // The handle must outlive the VDBGETBITMAP call above, so it is deleted only once the text is
    // complete.
    DBPARSERDELETEPICTURE(p.handle(), p.kind());
    return d;
}

}  // namespace vdbtool
