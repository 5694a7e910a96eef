// Environment lifetime, table opening, code pages and field reading for the
// commands.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli.h"
#include "text_codec.h"

namespace vdbtool {
namespace {

// One codec for the whole process, null until text_codec or choose_text_codec first needs it.
// Choosing again destroys the old object, so a reference obtained from text_codec() must not be
// kept across choose_text_codec().
std::unique_ptr<Codec> g_codec;
// Names where the current code page came from. It is set after the codec has been built, so a
// failed choice leaves both variables as they were.
std::string g_codec_source = "default";

// Dots in directory names do not count: "data.d/items" has no extension. Neither does a final dot,
// as in "items.", since nothing follows it.
bool has_extension(const std::string &name) {
    size_t slash = name.find_last_of('/');
    size_t dot = name.find_last_of('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           dot + 1 < name.size();
}

// True for directories as well. Any failure of stat gives false, including a directory on the way
// that may not be searched.
bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The file of that name in its directory, compared without regard to case;
// the name itself when there is none or it exists as given.
std::string find_ignoring_case(const std::string &path) {
    if (exists(path)) return path;
    size_t slash = path.find_last_of('/');
    // Gives "." for "T.DBF", "/" for "/T.DBF" and "data" for "data/T.DBF". Only the last component
    // is matched without case; the directories must be spelled exactly.
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR *d = ::opendir(dir.c_str());
    if (!d) return path;
    std::string found = path;
    while (dirent *e = ::readdir(d)) {
        std::string n = e->d_name;
        // The sizes are compared first because std::equal reads as many characters from base as n
        // has. The casts are needed since tolower is undefined for negative char values, which
        // bytes above 0x7F can be.
        if (n.size() == base.size() &&
            std::equal(n.begin(), n.end(), base.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            // Keeps the directory part as typed, slash included. The first match ends the search,
            // so among names differing only in case the directory's order decides.
            found = slash == std::string::npos ? n : path.substr(0, slash + 1) + n;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 0x41
// 0x01 gives 0x0141, which is 321.
uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Text made only of pad characters returns "" before substr could be given npos. For "  42 " b is
// 2 and e is 3, so two characters are kept.
std::string trim(const std::string &s, const char *pad = " ") {
    size_t b = s.find_first_not_of(pad);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(pad);
    return s.substr(b, e - b + 1);
}

// The cause of a failed open in words, from what the system says about the
// file: the engine's own code cannot tell a permission failure from a file
// that another program holds. Reading commands open read-only, so only a
// writing command needs write access.
std::string open_failure(const std::string &path, int16_t code, bool writing) {
    errno = 0;
    // A missing file fails here too, but with ENOENT, so it passes on to the "no such file" test
    // below.
    if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
        return "permission denied: no read access to " + path;
    errno = 0;
    if (writing && ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return std::string("permission denied: ") +
               (errno == EROFS ? "the file system is read-only" : "no write access to " + path) +
               " (the engine opens tables for reading and writing)";
    if (code == 57) return "the table is in use by another program";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "a directory, not a table file";
    if (!exists(path)) return "no such file";
    // Empty means that no cause was found; Session::use then lets the engine's own messages
    // explain the failure.
    return "";
}

}  // namespace

// Usable before any table is open, as for scripts and expressions: the first call builds the
// cp1252 codec.
const Codec &text_codec() {
    if (!g_codec) g_codec = std::make_unique<Codec>("cp1252");
    return *g_codec;
}

const std::string &text_codec_source() { return g_codec_source; }

// Each source is tried only while name is still empty, so a .cpg file from which no code page is
// recognised falls through to the header byte and then to cp1252. Every step that sets name also
// sets source, which the error text needs.
void choose_text_codec(const std::string &table, int language_driver, const Options &opt) {
    std::string name, source;
    if (!opt.encoding.empty()) {
        name = opt.encoding;
        source = "--encoding";
    }
    if (name.empty()) {
        size_t slash = table.find_last_of('/');
        size_t dot = table.find_last_of('.');
        // Cuts the extension only when the dot lies in the last component, so "items.dbf" leads to
        // "items.cpg" and "data.d/items" to "data.d/items.cpg".
        std::string base = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                               ? table.substr(0, dot)
                               : table;
        std::string cpg = find_ignoring_case(base + ".cpg");
        std::ifstream in(cpg, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            name = codepage_of_cpg(ss.str());
            size_t s2 = cpg.find_last_of('/');
            source = s2 == std::string::npos ? cpg : cpg.substr(s2 + 1);
        }
    }
    // Zero stands for no language driver; Session::use also passes it when the header could not be
    // read.
    if (name.empty() && language_driver > 0) {
        name = codepage_of_language_driver(static_cast<uint8_t>(language_driver));
        char buf[32];
        std::snprintf(buf, sizeof buf, "language driver 0x%02X", language_driver);
        source = buf;
    }
    if (name.empty()) {
        name = "cp1252";
        source = "default";
    }
    try {
        // If the constructor throws, the assignment does not happen and the previous codec stays
        // in place.
        g_codec = std::make_unique<Codec>(name);
    } catch (const std::runtime_error &) {
        // A wrong name on the command line is bad usage, exit code 2; one that comes from the
        // table or its .cpg file is bad data, exit code 1.
        if (source == "--encoding") throw UsageError{"--encoding: unknown code page " + name};
        throw DataError{table + ": unknown code page " + name + " (from " + source + "); use --encoding NAME"};
    }
    g_codec_source = source;
}

std::string to_terminal(const std::string &engine_text, const Options &opt) {
    if (opt.raw) return engine_text;
    std::string out;
    text_codec().decode(engine_text, out, Codec::Mode::kReplace);
    return out;
}

// Takes no Options, so --raw does not affect input. The parameter what names the offending input
// in the message, and the InputError ends the program with exit code 2.
std::string from_terminal(const std::string &text, const char *what) {
    std::string out, error;
    if (!text_codec().encode(text, out, error)) throw InputError{std::string(what) + ": " + error};
    return out;
}

// Empty parts are dropped and blanks are kept: "A,,B," gives A and B, while "A, B" gives "A" and "
// B".
std::vector<std::string> split_list(const std::string &text) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == ',') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Advances the caller's index onto the value, so the caller's loop steps past it. The result
// refers into args, which must outlive it unchanged.
const std::string &option_value(const std::vector<std::string> &args, size_t &i) {
    if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
    return args[++i];
}

std::string table_path(const std::string &name) {
    return find_ignoring_case(has_extension(name) ? name : name + ".dbf");
}

// Reads the file directly, without the engine, and reports trouble through the result instead of
// throwing. A file shorter than 32 bytes has file_size set but readable false.
DbfHeader read_dbf_header(const std::string &path) {
    DbfHeader h;
    h.path = path;
    std::ifstream in(path, std::ios::binary);
    if (!in) return h;
    in.seekg(0, std::ios::end);
    h.file_size = static_cast<uint64_t>(in.tellg());
    in.seekg(0);
    unsigned char b[32];
    if (!in.read(reinterpret_cast<char *>(b), 32)) return h;
    h.readable = true;
    h.version = b[0];
    h.year = b[1];
    h.month = b[2];
    h.day = b[3];
    h.records = le32(b + 4);
    h.header_length = le16(b + 8);
    h.record_length = le16(b + 10);
    h.language_driver = b[29];
    // Descriptors up to the 0x0D or the header length, whichever comes first.
    size_t room = h.header_length > 33 ? (h.header_length - 33u) / 32u : 0;
    // A header length of 129 gives (129 - 33) / 32 = 3 descriptors, 33 being the 32-byte head plus
    // the 0x0D. Lengths up to 33 give none, which also avoids wrapping the unsigned subtraction.
    for (size_t i = 0; i < room; ++i) {
        unsigned char d[32];
        // One byte is read first because the terminator is a single byte and the file may end
        // right after it. A descriptor cut short by the end of the file is not added.
        if (!in.read(reinterpret_cast<char *>(d), 1)) break;
        if (d[0] == 0x0D) {
            h.terminator = true;
            break;
        }
        if (!in.read(reinterpret_cast<char *>(d) + 1, 31)) break;
        DbfField f;
        // A name that fills all 11 bytes has no NUL, so the count is bounded.
        size_t n = 0;
        while (n < 11 && d[n]) ++n;
        f.name.assign(reinterpret_cast<char *>(d), n);
        f.type = static_cast<char>(d[11]);
        f.length = d[16];
        f.decimals = d[17];
        h.fields.push_back(f);
    }
    // When the loop has read all the descriptors there is room for, the terminator is the next
    // byte. After a failed read the stream stays failed, so this read fails too and terminator
    // remains false.
    if (!h.terminator) {
        char c = 0;
        if (in.read(&c, 1) && c == 0x0D) h.terminator = true;
    }
    return h;
}

Session::Session(Mode mode, int16_t areas) : mode_(mode) {
    VDBHANDLE h = 0;
    const int16_t shared = mode == Mode::kShared ? 1 : 0;
    // areas, skip deleted, decimal comma, exclusive, page cache, shared, show errors
    int16_t rc = DBINITDLL(areas, 0, 0, shared ? 0 : 1, 32, shared, 1, &h);
    // The destructor does not run when a constructor throws, so env_ is stored only once the
    // handle is known to be good.
    if (rc != 0 || h == 0) throw EngineFailure{"cannot create an engine environment"};
    env_ = h;
}

// The read-only switch is set without an environment handle, so it is reset separately, after the
// environment has ended. Otherwise a later writing session in the process could inherit it.
Session::~Session() {
    if (env_) DBTHEENDDLL(&env_);
    if (mode_ == Mode::kShared) VDBSETREADONLY(0);
}

// The code itself is not shown; main adds the engine's pending messages to what.
void Session::check(int16_t code, const std::string &what) const {
    if (code != 0) throw EngineFailure{what};
}

// File names are handed to the system as they were typed: they name files
// on this system's file system, not texts of a table.
void Session::use(const std::string &table, const Options &opt) {
    // The resolved path serves the diagnosis and the header; the engine is given the name as
    // typed.
    std::string path = table_path(table);
    // Reading commands change nothing: tables, indexes and memos open
    // read-only, so files without write permission can be read.
    if (mode_ == Mode::kShared) VDBSETREADONLY(1);
    int16_t rc = DBUSEDLL(env_, table.c_str());
    if (rc != 0) {
        std::string cause = open_failure(path, rc, mode_ != Mode::kShared);
        if (!cause.empty()) {
            // The cause is already known, so the engine's messages are discarded; otherwise main
            // would append them to the line.
            take_engine_messages();
            throw EngineFailure{table + ": cannot open the table: " + cause};
        }
        throw EngineFailure{table + ": cannot open the table"};
    }
    header_ = read_dbf_header(path);
    choose_text_codec(path, header_.readable ? header_.language_driver : 0, opt);
}

void Session::use_indexes(const std::vector<std::string> &indexes) {
    if (indexes.empty()) return;
    std::string names;
    for (const auto &i : indexes) {
        // The engine takes one blank-separated list of names.
        if (i.find_first_of(" \t") != std::string::npos)
            throw UsageError{"index file names cannot contain blanks: " + i};
        if (!names.empty()) names += ' ';
        names += i;
    }
    // One call opens the whole list, so the error names all the files: {"a.idx", "b.idx"} is
    // passed, and reported, as "a.idx b.idx".
    check(DBUSEINDEXDLL(env_, names.c_str()), names + ": cannot open the index");
}

std::vector<FieldInfo> current_fields(VDBHANDLE env) {
    std::vector<FieldInfo> fields;
    int count = static_cast<uint16_t>(DBFIELDCOUNTDLL(env));
    for (int i = 0; i < count; ++i) {
        FieldInfo f;
        char name[VDB_FIELD_NAME_BUFFER + 5] = {0};
        DBFIELDNAMEDLL(env, static_cast<int16_t>(i), name);
        // Forces an end to the name whatever the engine wrote, so building the string cannot run
        // past the buffer.
        name[VDB_FIELD_NAME_BUFFER - 1] = 0;
        f.name = name;
        f.type = static_cast<char>(DBTYPEDLL(env, static_cast<int16_t>(i)));
        f.length = static_cast<uint16_t>(DBLDLL(env, static_cast<int16_t>(i)));
        f.decimals = DBDECDLL(env, static_cast<int16_t>(i));
        fields.push_back(f);
    }
    return fields;
}

// Quotes inside are doubled: say "hi" becomes "say ""hi""". Text without a comma, quote, CR or LF
// is returned as it is.
std::string csv_quote(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string field_bytes(VDBHANDLE env, int field, const FieldInfo &info) {
    if (info.type == 'M') {
        // A memo text can be long: read it into a buffer that grows.
        std::vector<char> buf(4096);
        for (;;) {
            int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(),
                                      static_cast<uint32_t>(buf.size()));
            if (n < 0) return "";
            // A result that leaves spare room is complete. Otherwise the text may have been cut,
            // and it is read again into a buffer four times as large, from 4096 up to 1 << 24
            // bytes, where whatever fits is returned.
            if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (1u << 24))
                return std::string(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
            buf.resize(buf.size() * 4);
        }
    }
    // The field's bytes straight from the record: the copying export stops
    // at nothing, but the record is the one exact source.
    const char *a = DBADLL(env, static_cast<int16_t>(field));
    // The explicit length keeps NULs and trailing blanks, which field_cell needs to copy the 8
    // bytes of an R field.
    if (a) return std::string(a, static_cast<size_t>(info.length));
    std::vector<char> buf(static_cast<size_t>(info.length) + 1);
    int32_t n = DBGETFIELDDLL(env, static_cast<int16_t>(field), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n < 0) n = 0;
    return std::string(buf.data(), std::min<size_t>(static_cast<size_t>(n), buf.size()));
}

namespace {

bool possible_date(int y, int m, int d) {
    // The engine's calendar: leap years every fourth.
    static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes kDays. February allows 29 and the last test takes it
    // back: 2023 % 4 is 3, so 2023-02-29 is refused.
    return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= kDays[m - 1] && !(m == 2 && d == 29 && y % 4 != 0);
}

}  // namespace

// Turns stored bytes into display text plus a kind. Branches that do not set kind leave the
// default of Cell, so a blank C field is not marked kEmpty, unlike a blank D, L or N field.
Cell field_cell(VDBHANDLE env, int field, const FieldInfo &info) {
    Cell c;
    if (info.type == 'P' || info.type == 'O') {
        c.bytes = describe_object(env, field, info.type);
        c.kind = c.bytes.empty() ? Cell::kEmpty : Cell::kOther;
        return c;
    }
    std::string v = field_bytes(env, field, info);
    switch (info.type) {
    case 'M':
        c.bytes = v;
        return c;
    case 'D': {
        std::string d = trim(v, std::string(" \0", 2).c_str());
        // Blanks, zeros and NULs in any mix count as no date, so "00000000" is an empty cell and
        // not a bad date.
        if (v.find_first_not_of(std::string(" 0\0", 3)) == std::string::npos) {
            c.kind = Cell::kEmpty;
            return c;
        }
        // The digit test must come before stoi, which throws on text without digits. "20240229"
        // passes and becomes "2024-02-29"; "20230229" goes on to be marked bad_date.
        if (d.size() == 8 && d.find_first_not_of("0123456789") == std::string::npos &&
            possible_date(std::stoi(d.substr(0, 4)), std::stoi(d.substr(4, 2)), std::stoi(d.substr(6, 2)))) {
            c.bytes = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
            return c;
        }
        // Shown as stored, so that nothing is hidden.
        c.bytes = v;
        c.bad_date = true;
        return c;
    }
    case 'L': {
        // field_bytes returns an empty string when reading fails; the blank used in its place
        // makes that an empty cell.
        char l = v.empty() ? ' ' : v[0];
        if (l == 'T' || l == 't' || l == 'Y' || l == 'y') {
            c.kind = Cell::kLogical;
            c.bytes = "T";
        } else if (l == 'F' || l == 'f' || l == 'N' || l == 'n') {
            c.kind = Cell::kLogical;
            c.bytes = "F";
        } else if (l == '?' || l == ' ' || l == '\0') {
            c.kind = Cell::kEmpty;
        } else {
            c.bytes = v;
        }
        return c;
    }
    case 'N':
    case 'F': {
        std::string t = trim(v, std::string(" \0", 2).c_str());
        if (t.empty()) {
            c.kind = Cell::kEmpty;
            return c;
        }
        c.bytes = t;
        // Other characters, such as a field filled with asterisks, make the value text.
        c.kind = t.find_first_not_of("0123456789+-.eE") == std::string::npos ? Cell::kNumber : Cell::kText;
        return c;
    }
    case 'R': {
        double d = 0;
        // Too few bytes for a double are shown as stored, so the memcpy below cannot read past the
        // end of v.
        if (v.size() < sizeof d) {
            c.bytes = v;
            return c;
        }
        std::memcpy(&d, v.data(), sizeof d);
        char buf[400];
        // The buffer holds the widest case: a sign, 309 digits, a point, 15 decimals and the NUL
        // make 327 characters. Infinities and NaN print as words and are therefore marked as text.
        std::snprintf(buf, sizeof buf, "%.*f", std::clamp(info.decimals, 0, 15), d);
        c.kind = std::isfinite(d) ? Cell::kNumber : Cell::kText;
        c.bytes = buf;
        return c;
    }
    case 'C': {
        // Texts keep leading blanks; trailing blanks and NULs are padding.
        size_t e = v.find_last_not_of(std::string(" \0", 2));
        c.bytes = e == std::string::npos ? "" : v.substr(0, e + 1);
        return c;
    }
    default:
        // A type the engine does not know: its bytes as stored.
        c.bytes = v;
        return c;
    }
}

}  // namespace vdbtool
