// veldadb index, reindex, check and repair.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "dbf_header.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "index_files.h"
#include "little_endian.h"
#include "memo_file.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// How many records with an equal key check follows to find one record's
// own entry; beyond that the stored key of such a record is not verified.
constexpr long kMaxDuplicateScan = 100000;

// Bytes below 32 and byte 127 become `\xHH`, so byte 7 prints as `\x07`. Bytes from 128 up pass
// through unchanged, because `cmd_check` hands the finished message to `to_terminal`, which still
// needs them in the table's code page.
std::string printable_key(const std::string &key) {
    std::string out;
    // The loop variable is unsigned so that bytes from 128 up compare as greater than 32 where
    // plain char is signed.
    for (unsigned char c : key) {
        if (c >= 32 && c != 127) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

int cmd_index(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 3) throw UsageError{"index: a table, an index file and a key expression are needed"};
    Session s;
    s.use(args[0], opt);
    // `use` must come first: it chooses the code page into which the expression is converted here.
    std::string expr = from_terminal(args[2], "key expression");
    s.check(DBINDEXDLL(s.env(), args[1].c_str(), expr.c_str()), args[1] + ": cannot build the index");
    // The build can return 0 and still have produced engine messages; the exit code then reports
    // an error all the same.
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_reindex(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() < 2) throw UsageError{"reindex: a table and at least one index file are needed"};
    Session s;
    s.use(args[0], opt);
    // Every argument after the table is opened as an index, so one call rebuilds them all.
    s.use_indexes(std::vector<std::string>(args.begin() + 1, args.end()));
    s.check(DBREINDEXDLL(s.env()), args[0] + ": cannot rebuild the indexes");
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

namespace {

// What is wrong with a stored field value, or "".
std::string field_problem(const FieldInfo &f, const std::string &v) {
    switch (f.type) {
    case 'N':
    case 'F': {
        std::string t = trim(v, std::string_view(" \0", 2));
        if (t.empty()) return "";
        double d = 0;
        // Doubles of other forms (B, O) are shown as their shortest text,
        // which may hold an exponent.
        const char *digits = f.stored_type == f.type ? "0123456789+-." : "0123456789+-.eE";
        if (!read_number(t, d) || t.find_first_not_of(digits) != std::string::npos) return "not a number";
        return "";
    }
    case 'D':
        if (v.find_first_not_of(std::string(" 0\0", 3)) == std::string::npos) return "";
        return possible_date(v) ? "" : "not a date";
    case 'L':
        return (v.size() == 1 && std::strchr("TtFfYyNn? ", v[0]) && v[0] != '\0') ? "" : "not a logical";
    default:
        return "";
    }
}

// Whether an index file beside the table is one of this table's: the
// stored keys of its entries with the smallest record numbers (those a
// pack renumbers last) against the keys those records give now. 1 when
// all agree, 0 when none does (another table's index), -1 when it cannot
// be told.
int keys_of_this_table(const std::string &table, const std::string &index, long records, const Options &opt) {
    std::vector<IndexEntry> sample = index_sample(index, 16);
    sample.erase(std::remove_if(sample.begin(), sample.end(),
                                [&](const IndexEntry &e) { return e.record < 1 || e.record > records; }),
                 sample.end());
    if (sample.empty()) return -1;
    size_t agree = 0;
    try {
        Session probe(Session::Mode::kShared);
        VDBHANDLE env = probe.env();
        DBSETDLL(env, VDB_SET_SHOW_ERRORS, 0);
        DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
        probe.use(table, opt);
        probe.use_indexes({index});
        const int key_size = DBKEYSIZEDLL(env, 0);
        for (const IndexEntry &e : sample) {
            DBSETORDERSTOPDLL(env, -1);
            if (DBGOTODLL(env, static_cast<int32_t>(e.record)) != 0) continue;
            DBSETORDERSTOPDLL(env, 0);
            if (key_size > 0 && index_key(env, key_size) == e.key.substr(0, static_cast<size_t>(key_size))) ++agree;
        }
    } catch (const EngineFailure &) {
        // The engine does not open it over this table (a key of a record
        // it does not have comes first, ...): it cannot be told.
        take_engine_messages();
        VDBSETREADONLY(1);
        return -1;
    }
    take_engine_messages();
    // The probe's end leaves read-only mode; the check goes on reading.
    VDBSETREADONLY(1);
    return agree == sample.size() ? 1 : agree == 0 ? 0 : -1;
}

// The table file alone: header against the file and the fields, then each
// record's deletion flag and the values of its typed fields.
int check_table(const std::string &table, const Options &opt) {
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    s.use(table, opt);
    std::vector<std::string> problems = header_warnings(s.header());
    auto fields = current_fields(env);
    constexpr size_t kMaxShown = 20;
    long records = 0;
    size_t bad_records = 0;
    s.check(DBTOPDLL(env), table + ": cannot read the first record");
    while (!DBEOFDLL(env)) {
        ++records;
        const long recno = static_cast<long>(DBRECNODLL(env));
        const char *rec = DBBUFFERADLL(env);
        std::string problem;
        if (rec && rec[0] != ' ' && rec[0] != '*') {
            char b[64];
            std::snprintf(b, sizeof b, "deletion flag 0x%02X", static_cast<unsigned char>(rec[0]));
            problem = b;
        }
        for (size_t f = 0; f < fields.size() && problem.empty(); ++f) {
            const char *a = DBADLL(env, static_cast<int16_t>(f));
            if (!a) continue;
            std::string v(a, static_cast<size_t>(fields[f].length));
            std::string p = field_problem(fields[f], v);
            if (!p.empty()) {
                std::string shown;
                text_codec().decode(v, shown, Codec::Mode::kEscape);
                problem = "field " + to_terminal(fields[f].name, opt) + ": " + p + ": \"" + shown + "\"";
            }
        }
        if (!problem.empty()) {
            if (++bad_records <= kMaxShown) problems.push_back("record " + std::to_string(recno) + ": " + problem);
        }
        if (DBSKIPDLL(env, 1) != 0) {
            problems.push_back("cannot read the record after " + std::to_string(recno));
            break;
        }
    }
    if (bad_records > kMaxShown)
        problems.push_back(std::to_string(bad_records - kMaxShown) + " more records with bad values");
    // Every memo pointer: inside the memo file and terminated.
    std::string memo_problem = check_memo_pointers(env, memo_path(s.header().path), s.header().version);
    if (!memo_problem.empty()) problems.push_back(to_terminal(memo_problem, opt));
    // What is sound but worth knowing: how the file ends, the index files
    // beside the table that no longer match its record count, temporaries
    // that interrupted operations left.
    std::vector<std::string> notes = header_notes(s.header());
    for (const IndexFile &ix : indexes_over(s.header().path, fields)) {
        if (ix.keys < 0 || ix.keys == records) continue;
        const int ours = keys_of_this_table(table, ix.path, records, opt);
        if (ours == 0) continue;  // an index of another table with fields of the same names
        notes.push_back("the index " + ix.path + " (key " + to_terminal(ix.expression, opt) + ") holds " +
                        count_text(ix.keys, "key") + ", the table " + count_text(records, "record") + ": " +
                        (ours > 0 ? "it is" : "if it is an index of this table, it is") +
                        " out of date (veldadb reindex " + table + " " + ix.path + ")");
    }
    const std::vector<LeftoverFile> leftovers = leftover_temporaries(s.header().path);
    if (!leftovers.empty()) {
        std::string list;
        for (const auto &l : leftovers) list += (list.empty() ? "" : ", ") + l.name + " (" + count_text(static_cast<long>(l.size), "byte") + ")";
        notes.push_back("temporary files left by interrupted operations: " + list +
                        "; remove them when no program uses these files");
    }
    for (const auto &n : notes) std::printf("%s: note: %s\n", table.c_str(), n.c_str());
    for (const auto &p : problems) std::printf("%s: damaged: %s\n", table.c_str(), p.c_str());
    if (!problems.empty()) return kExitEngine;
    std::printf("%s: ok, %ld record%s\n", table.c_str(), records, records == 1 ? "" : "s");
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace

namespace {

// A file read whole into memory; no bytes when it cannot be read (or is
// empty). The tree of an index is then read in its own order, page by page.
// Read, not mapped: in shared mode another program may shorten the file
// (a rebuild), which would fault a mapping's reader.
class WholeFile {
public:
    explicit WholeFile(const std::string &path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return;
        struct stat st;
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            data_.resize(static_cast<size_t>(st.st_size));
            size_t got = 0;
            while (got < data_.size()) {
                const ssize_t r = ::pread(fd, data_.data() + got, data_.size() - got, static_cast<off_t>(got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            data_.resize(got);
        }
        ::close(fd);
    }
    std::span<const unsigned char> bytes() const { return {data_.data(), data_.size()}; }

private:
    std::vector<unsigned char> data_;
};

constexpr size_t kPage = 1024;

// The index file as stored: a free list that reaches a page of the tree
// (the engine would hand that page out again and lose its keys), or one
// that leaves the file or runs in a circle. "" when the free list is sound
// or the file cannot be read this far (the engine reports that).
std::string free_list_problem(std::span<const unsigned char> f) {
    if (f.size() < 2 * kPage) return "";
    const uint32_t root = le32(&f[4]), free_head = le32(&f[8]);
    const uint32_t item = le16(&f[12]), max_keys = le16(&f[18]);
    if (!free_head || item < 9 || max_keys < 2 || 2 * max_keys + 4 + item * (max_keys + 1) > kPage) return "";
    const size_t pages = f.size() / kPage;
    std::vector<char> live(pages, 0);
    // The pages of the tree, from the root down.
    std::vector<uint32_t> todo;
    if (root && root % kPage == 0 && root / kPage < pages) todo.push_back(root);
    while (!todo.empty()) {
        const uint32_t off = todo.back();
        todo.pop_back();
        if (live[off / kPage]) continue;
        live[off / kPage] = 1;
        const uint32_t n = le16(&f[off]);
        if (n > max_keys) continue;
        for (uint32_t i = 0; i <= n; ++i) {
            const uint32_t slot = le16(&f[off + 2 + 2 * i]);
            if (slot + 4 > kPage) continue;
            const uint32_t child = le32(&f[off + slot]);
            if (child && child % kPage == 0 && child / kPage < pages && !live[child / kPage]) todo.push_back(child);
        }
    }
    std::vector<char> seen(pages, 0);
    for (uint32_t off = free_head; off;) {
        if (off % kPage || off / kPage >= pages) return "the free list leaves the file at offset " + std::to_string(off);
        if (live[off / kPage])
            return "the free list reaches page " + std::to_string(off / kPage) + (off == root ? ", the root" : "") +
                   ", which is in the tree";
        if (seen[off / kPage]) return "the free list runs in a circle at page " + std::to_string(off / kPage);
        seen[off / kPage] = 1;
        const uint32_t slot = le16(&f[off + 2]);
        if (slot + 4 > kPage) return "free page " + std::to_string(off / kPage) + " is damaged";
        off = le32(&f[off + slot]);
    }
    return "";
}

// Where each record's entry is in the stored index `f` (the offset of its
// key, by record number), read from the tree in key order: empty unless
// the tree is plainly whole (every page reached once, all leaves at one
// depth, no empty page but an empty root) and its entries hold each of the
// `count` records once, with keys never falling.
std::vector<uint32_t> entries_in_key_order(std::span<const unsigned char> f, long count, int key_size) {
    std::vector<uint32_t> key_at;
    if (f.size() < kPage) return key_at;
    const uint32_t root = le32(&f[4]), max_keys = le16(&f[18]);
    const size_t ks = static_cast<size_t>(key_size);
    const size_t pages = f.size() / kPage;
    if (le16(&f[14]) != key_size || !root || root % kPage || root / kPage >= pages) return key_at;
    // Every entry takes its key and 8 bytes: a file too small for one entry
    // per record cannot hold them (and no table is allocated for them).
    if (static_cast<uint64_t>(count) * (ks + 8) > f.size()) return key_at;
    key_at.assign(static_cast<size_t>(count) + 1, 0);
    std::vector<char> reached(pages, 0);
    struct Frame {
        uint32_t off, n, i;
        bool below;  // the subtree left of entry i is done or under way
    };
    std::vector<Frame> stack;
    size_t leaf_depth = 0;
    long visited = 0;
    const unsigned char *previous = nullptr;
    // Takes in the page at `off`: false when it is not a sound page.
    auto enter = [&](uint32_t off) {
        if (!off || off % kPage || off / kPage >= pages || reached[off / kPage]) return false;
        reached[off / kPage] = 1;
        const unsigned char *p = &f[off];
        const uint32_t n = le16(p);
        if (n > max_keys || 2 + 2 * (n + 1) > kPage || (n == 0 && (off != root || count != 0))) return false;
        bool leaf = false;
        for (uint32_t i = 0; i <= n; ++i) {
            const uint32_t slot = le16(p + 2 + 2 * i);
            if (slot + 4 > kPage || (i < n && slot + 8 + ks > kPage)) return false;
            const bool no_child = le32(p + slot) == 0;
            if (i == 0) leaf = no_child;
            else if (no_child != leaf) return false;
        }
        if (leaf) {
            if (!leaf_depth) leaf_depth = stack.size() + 1;
            else if (leaf_depth != stack.size() + 1) return false;
        }
        stack.push_back({off, n, 0, leaf});
        return true;
    };
    if (!enter(root)) return {};
    while (!stack.empty()) {
        Frame &t = stack.back();
        if (t.i > t.n) {
            stack.pop_back();
            continue;
        }
        const uint32_t slot = le16(&f[t.off + 2 + 2 * t.i]);
        if (!t.below) {
            // The subtree left of entry i first (none on a leaf page).
            t.below = true;
            const uint32_t child = le32(&f[t.off + slot]);
            if (child && !enter(child)) return {};
            continue;
        }
        if (t.i < t.n) {
            const uint32_t recno = le32(&f[t.off + slot + 4]);
            const unsigned char *key = &f[t.off + slot + 8];
            if (++visited > count || recno < 1 || recno > count || key_at[recno]) return {};
            if (previous && std::memcmp(previous, key, ks) > 0) return {};
            previous = key;
            key_at[recno] = t.off + slot + 8;
        }
        ++t.i;
        t.below = false;
    }
    if (visited != count) return {};
    return key_at;
}

// One pass over the stored index `f` and the table's records read in
// blocks: true when every check of the walk through the engine in
// cmd_check would pass (each record's entry found once in key order, the
// keys never falling, each the key the engine computes from the record
// now). False when anything differs or cannot be told this way: the walk
// through the engine then finds what is wrong and says it.
bool sound_in_one_pass(VDBHANDLE env, const DbfHeader &h, std::span<const unsigned char> f, long count,
                       int key_size) {
    const std::vector<uint32_t> key_at = entries_in_key_order(f, count, key_size);
    if (key_at.empty()) return false;
    const size_t reclen = h.record_length;
    if (!reclen || DBRECSIZEDLL(env) != static_cast<int32_t>(reclen)) return false;
    // Only our own form stores records as the engine shows them (another
    // DBF form is read through the engine's view).
    if ((h.version & 0x0F) != 3 || static_cast<int32_t>(h.header_length) != static_cast<int32_t>(DBFIRSTRECDLL(env)))
        return false;
    // The records as stored are the records the engine reads unless it
    // deciphers them or turns their decimal points into commas.
    char password[VDB_PASSWORD_BUFFER] = {};
    DBGETCURPASSWORDDLL(env, password);
    if (password[0] || DBGETDLL(env, VDB_SET_DECIMAL_COMMA) != 0) return false;
    const int fd = ::open(h.path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    const size_t per_block = std::max<size_t>(1, (size_t{1} << 20) / reclen);
    std::vector<char> block(per_block * reclen);
    std::vector<char> key(static_cast<size_t>(key_size) + 1);
    const int16_t show = DBSETDLL(env, VDB_SET_SHOW_ERRORS, 0);
    bool sound = true;
    for (long first = 1; sound && first <= count; first += static_cast<long>(per_block)) {
        const size_t n = std::min<size_t>(per_block, static_cast<size_t>(count - first + 1));
        const off_t at = static_cast<off_t>(h.header_length) + static_cast<off_t>(first - 1) * static_cast<off_t>(reclen);
        size_t got = 0;
        while (got < n * reclen) {
            const ssize_t r = ::pread(fd, block.data() + got, n * reclen - got, at + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        if (got != n * reclen) {
            sound = false;
            break;
        }
        for (size_t i = 0; i < n; ++i) {
            if (DBBUILDKEYDLL(env, block.data() + i * reclen, 0, key.data()) != key_size ||
                std::memcmp(key.data(), &f[key_at[static_cast<size_t>(first) + i]], key.size() - 1) != 0) {
                sound = false;
                break;
            }
        }
    }
    DBSETDLL(env, VDB_SET_SHOW_ERRORS, show);
    ::close(fd);
    return sound;
}

}  // namespace

int cmd_check(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() == 1) return check_table(args[0], opt);
    if (args.size() != 2) throw UsageError{"check: a table and at most one index file are needed"};
    const WholeFile index_file(index_path(args[1]));
    const std::span<const unsigned char> stored = index_file.bytes();
    if (std::string p = free_list_problem(stored); !p.empty()) {
        std::printf("%s: damaged: %s\n", args[1].c_str(), p.c_str());
        return kExitEngine;
    }
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    s.use(args[0], opt);
    s.use_indexes({args[1]});
    const long count = static_cast<long>(DBRECCOUNTDLL(env));
    const int key_size = DBKEYSIZEDLL(env, 0);
    if (key_size <= 0 || key_size > VDB_MAX_KEY_SIZE) {
        std::printf("%s: damaged: key size %d\n", args[1].c_str(), key_size);
        return kExitEngine;
    }
    auto damaged = [&](const std::string &what) {
        std::printf("%s: damaged: %s\n", args[1].c_str(), to_terminal(what, opt).c_str());
        return kExitEngine;
    };
    if (sound_in_one_pass(env, s.header(), stored, count, key_size)) {
        std::printf("%s: ok, %ld keys in order\n", args[1].c_str(), count);
        return engine_messages_shown() ? kExitEngine : kExitOk;
    }

    // Pass 1: the index order visits every record once, keys never falling.
    std::vector<char> seen(static_cast<size_t>(count) + 1, 0);
    std::string previous;
    bool first = true;
    long visited = 0;
    if (DBTOPDLL(env) != 0) return damaged("cannot go to the first key");
    while (!DBEOFDLL(env)) {
        long recno = static_cast<long>(DBRECNODLL(env));
        if (++visited > count) return damaged("more keys than the table's " + std::to_string(count) + " records");
        if (recno < 1 || recno > count) return damaged("a key points at record " + std::to_string(recno) + ", outside the table");
        if (seen[static_cast<size_t>(recno)]) return damaged("record " + std::to_string(recno) + " appears twice");
        seen[static_cast<size_t>(recno)] = 1;
        std::string key = index_key(env, key_size);
        if (!first && key < previous)
            return damaged("keys out of order at record " + std::to_string(recno) + " (\"" +
                           printable_key(key) + "\" after \"" + printable_key(previous) + "\")");
        // Equal keys may stand in any record-number order (other programs
        // put a changed key after the equal ones): no damage.
        previous = key;
        first = false;
        if (DBSKIPDLL(env, 1) != 0) return damaged("cannot move to the key after record " + std::to_string(recno));
    }
    for (long r = 1; r <= count; ++r)
        if (!seen[static_cast<size_t>(r)]) return damaged("record " + std::to_string(r) + " is missing");

    // Pass 2: each record is found under the key its fields give now.
    for (long r = 1; r <= count; ++r) {
        DBSETORDERSTOPDLL(env, -1);
        if (DBGOTODLL(env, static_cast<int32_t>(r)) != 0) return damaged("cannot read record " + std::to_string(r));
        DBSETORDERSTOPDLL(env, 0);
        std::string key = index_key(env, key_size);
        if (DBMEMSEEKDLL(env, key.data(), static_cast<int16_t>(key.size())) != 0)
            return damaged("seek failed for record " + std::to_string(r));
        bool found = false;
        for (long scanned = 0; !DBEOFDLL(env) && scanned < kMaxDuplicateScan; ++scanned) {
            if (static_cast<long>(DBRECNODLL(env)) == r) {
                found = true;
                break;
            }
            if (index_key(env, key_size) != key) break;
            if (DBSKIPDLL(env, 1) != 0) break;
        }
        if (!found && !DBEOFDLL(env) && index_key(env, key_size) == key) continue;  // too many duplicates to tell
        if (!found)
            return damaged("record " + std::to_string(r) + " is not stored under its key \"" +
                           printable_key(key) + "\"");
    }
    std::printf("%s: ok, %ld keys in order\n", args[1].c_str(), count);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

namespace {

// Read-only access is enough for `fsync` and lets the same function flush a directory.
bool sync_file(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int cmd_repair(const std::vector<std::string> &args, const Options &opt) {
    std::string table, index, given;
    bool have_expr = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--expr") given = option_value(args, i), have_expr = true;
        else if (!args[i].empty() && args[i][0] == '-') throw UsageError{"repair: unknown option " + args[i]};
        else if (table.empty()) table = args[i];
        else if (index.empty()) index = args[i];
        else throw UsageError{"repair: a table and one index file are needed"};
    }
    if (index.empty()) throw UsageError{"repair: a table and one index file are needed"};
    // The file the engine would open for the index name.
    const std::string path = index_path(index);
    Session s;
    VDBHANDLE env = s.env();
    s.use(table, opt);
    std::string expr;
    if (have_expr) {
        expr = from_terminal(given, "--expr");
    } else {
        expr = stored_expression(path);
        if (expr.empty())
            throw DataError{index + ": the header is unreadable, no key expression in it; give one with --expr EXPR"};
    }
    // The new index is written beside the old one, flushed, and renamed over
    // it in one step: the old file stays whole until the new one is.
    std::string dir = path.find_last_of('/') == std::string::npos ? "." : path.substr(0, path.find_last_of('/'));
    std::string tmp = dir + "/.repair" + std::to_string(::getpid()) + ".ntx";
    if (DBINDEXDLL(env, tmp.c_str(), expr.c_str()) != 0) {
        std::string what =
            with_engine_messages(index + ": cannot rebuild the index from the key " + to_terminal(expr, opt));
        DBUSEDLL(env, "");
        std::remove(tmp.c_str());
        throw EngineFailure{what};
    }
    const long keys = static_cast<long>(DBRECCOUNTDLL(env));
    s.check(DBUSEDLL(env, ""), table + ": cannot close the table");
    if (!sync_file(tmp) || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::remove(tmp.c_str());
        throw DataError{index + ": cannot replace the file: " + std::strerror(err)};
    }
    sync_file(dir);
    std::printf("%s: rebuilt, %ld key%s of %s\n", index.c_str(), keys, keys == 1 ? "" : "s",
                to_terminal(expr, opt).c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace vdbtool
