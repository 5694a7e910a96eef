// Index files and leftover temporaries as stored, read by the tool itself.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "code_pages.h"
#include "files.h"
#include "index_files.h"
#include "little_endian.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// A bare name gives ".", which joined() relies on; a file in the root gives "/", where cutting at
// the slash would leave an empty path.
std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// With "." the name stays bare, so an index beside "orders.dbf" is reported as "bycust.ntx" and
// not as "./bycust.ntx".
std::string joined(const std::string &dir, const std::string &name) { return dir == "." ? name : dir + "/" + name; }

// The names of a directory's entries that are regular files, sorted.
std::vector<std::string> file_names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent *e = ::readdir(d)) {
        struct stat st;
        const std::string n = e->d_name;
        // stat follows symbolic links, so a link to a regular file counts; an entry that cannot be
        // examined is left out.
        if (::stat(joined(dir, n).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order; sorting here gives indexes_over and leftover_temporaries their
    // order by name.
    std::sort(names.begin(), names.end());
    return names;
}

bool ends_with_ignoring_case(const std::string &s, const std::string &end) {
    // The length is tested first because the subtraction would wrap for a name shorter than the
    // ending, and substr would throw.
    return s.size() >= end.size() && equal_ignoring_case(std::string_view(s).substr(s.size() - end.size()), end);
}

// The names an expression uses as fields: identifiers that are neither
// functions (followed by "("), aliases (followed by "->"), fields of an
// alias, dotted operators and constants (.AND., .T.), nor inside quotes.
std::vector<std::string> field_names_used(const std::string &e) {
    // In "UPPER(CUSTOMER)+C->CITY" UPPER is dropped for its "(", CUSTOMER is kept, C is dropped
    // for its "->" and sets after_alias, which drops CITY: the result is CUSTOMER alone. A name
    // used twice is listed twice.
    std::vector<std::string> names;
    bool after_alias = false;
    for (size_t i = 0; i < e.size();) {
        const char c = e[i];
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            const size_t end = e.find(close, i + 1);
            // A quote or bracket that is never closed ends the scan, as does an unclosed dotted
            // word below.
            i = end == std::string::npos ? e.size() : end + 1;
        } else if (c == '.' && i + 1 < e.size() && std::isalpha(static_cast<unsigned char>(e[i + 1]))) {
            const size_t end = e.find('.', i + 1);
            i = end == std::string::npos ? e.size() : end + 1;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t j = i;
            while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
            std::string name = e.substr(i, j - i);
            size_t k = j;
            while (k < e.size() && e[k] == ' ') ++k;
            const bool call = k < e.size() && e[k] == '(';
            const bool alias = e.compare(k, 2, "->") == 0;
            if (!call && !alias && !after_alias) names.push_back(name);
            after_alias = alias;
            i = alias ? k + 2 : j;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            while (i < e.size() && (std::isalnum(static_cast<unsigned char>(e[i])) || e[i] == '.')) ++i;
        } else {
            ++i;
        }
    }
    return names;
}

}  // namespace

// Only the first 278 bytes are read: the signature at 0, the key size at 14 and the expression
// from 22 up to a NUL. A shorter file, another signature or a key size out of range gives "",
// which makes indexes_over pass over files that merely carry the extension.
std::string stored_expression(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[278];
    if (!in || !in.read(reinterpret_cast<char *>(h), sizeof h)) return "";
    const int signature = le16(h);
    const int key_size = le16(h + 14);
    if (signature != 6 || key_size < 1 || key_size > VDB_MAX_KEY_SIZE) return "";
    std::string expr;
    for (size_t i = 22; i < sizeof h && h[i]; ++i) {
        // A control character means this is no expression; bytes from 0x80 up pass, since they can
        // be letters of a code page.
        if (h[i] < 0x20 || h[i] == 0x7F) return "";
        expr += static_cast<char>(h[i]);
    }
    // Bytes 22 to 277 are 256 bytes, so a text of 256 characters means that no NUL ended it.
    if (expr.size() >= 256 || expr.find_first_not_of(' ') == std::string::npos) return "";
    return expr;
}

namespace {

// Visits every entry of the index's tree (page by page: an index can be
// large, and only its tree is read, through a window of the file that
// moves in large steps, as the pages of a tree mostly follow one another):
// `each(record, key)`. False when the file is no tree.
template <typename Each>
bool walk_index(const std::string &path, Each &&each) {
    constexpr size_t kPage = 1024, kWindow = 256 * kPage;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // Closes the file on every return below, and also when `each` throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < kPage) return false;
    std::vector<unsigned char> window(kWindow);
    uint64_t window_at = 0, window_size = 0;
    const unsigned char *page = nullptr;
    auto read_page = [&](uint64_t off) {
        if (off < window_at || off + kPage > window_at + window_size) {
            // The window starts at a multiple of its own size, so an aligned page never straddles
            // two windows. Page 300, at 307200, loads the window at 262144 and lies 45056 bytes
            // into it.
            window_at = off - off % kWindow;
            window_size = 0;
            while (window_size < kWindow) {
                const ssize_t n = ::pread(fd, window.data() + window_size, kWindow - window_size,
                                          static_cast<off_t>(window_at + window_size));
                // pread may deliver less than asked, so the loop goes on until the window is full.
                // An interrupted call is repeated; the end of the file or an error stops the loop,
                // and the test after it decides whether the page is there in full.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                window_size += static_cast<uint64_t>(n);
            }
            if (off + kPage > window_at + window_size) return false;
        }
        page = window.data() + (off - window_at);
        return true;
    };
    if (!read_page(0)) return false;
    // The header's values are copied out now because `page` points into the window, which a later
    // read_page may overwrite.
    const uint32_t root = le32(page + 4);
    const uint32_t key_size = le16(page + 14);
    const uint32_t max_keys = le16(page + 18);
    const uint64_t pages = size / kPage;
    // Page 0 is the header, so a root of 0 is no tree. The range test also keeps the index into
    // `seen` within bounds.
    if (!root || root % kPage || root / kPage >= pages || key_size < 1 || key_size > VDB_MAX_KEY_SIZE) return false;
    // One flag for each whole page of the file; with it the walk ends even when child pointers
    // form a loop.
    std::vector<char> seen(pages, 0);
    std::vector<uint32_t> todo{root};
    while (!todo.empty()) {
        const uint32_t off = todo.back();
        todo.pop_back();
        if (seen[off / kPage]) return false;  // a page reached twice: no tree
        seen[off / kPage] = 1;
        if (!read_page(off)) return false;
        const uint32_t n = le16(page);
        // A page with n keys has n + 1 two-byte slots after its count, so at most 510 keys can
        // pass: 2 + 2 * 511 = 1024.
        if (n > max_keys || 2 + 2 * (n + 1) > kPage) return false;
        for (uint32_t i = 0; i <= n; ++i) {
            const uint32_t slot = le16(page + 2 + 2 * i);
            // The last slot leads to a child pointer only (4 bytes); the others also need a record
            // number and a key.
            if (slot + 4 > kPage || (i < n && slot + 8 + key_size > kPage)) return false;
            // An entry holds the child page at 0, the record number at 4 and the key at 8. The key
            // handed to `each` is a view into the window, so a visitor must copy what it keeps.
            const uint32_t child = le32(page + slot);
            if (i < n)
                each(le32(page + slot + 4), std::string_view(reinterpret_cast<const char *>(page + slot + 8), key_size));
            if (!child) continue;
            if (child % kPage || child / kPage >= pages) return false;
            todo.push_back(child);
        }
    }
    return true;
}

}  // namespace

// Keys counted before a damaged page was met are discarded: the result is the count of the whole
// tree or -1.
long index_key_count(const std::string &path) {
    long keys = 0;
    return walk_index(path, [&](uint32_t, std::string_view) { ++keys; }) ? keys : -1;
}

// Keeps a heap with the largest record number in front, so memory stays at about n entries for any
// index. With n = 2 and records 5, 9, 3, the 3 goes in, 9 is taken out, and the result is 3, 5.
std::vector<IndexEntry> index_sample(const std::string &path, size_t n) {
    std::vector<IndexEntry> out;
    auto later = [](const IndexEntry &a, const IndexEntry &b) { return a.record < b.record; };
    bool ok = walk_index(path, [&](uint32_t record, std::string_view key) {
        if (out.size() == n && record >= out.front().record) return;
        out.push_back({record, std::string(key)});
        std::push_heap(out.begin(), out.end(), later);
        if (out.size() > n) {
            std::pop_heap(out.begin(), out.end(), later);
            out.pop_back();
        }
    });
    // The walk can fail after entries were collected; a partial sample is not returned.
    if (!ok) return {};
    std::sort(out.begin(), out.end(), later);
    return out;
}

std::vector<IndexFile> indexes_over(const std::string &table_file, const std::vector<FieldInfo> &fields,
                                    const std::vector<std::string> &except) {
    std::vector<IndexFile> out;
    const std::string dir = directory_of(table_file);
    // Compares device and inode, so another spelling of the path or a link to the same file still
    // matches.
    auto same_file = [](const std::string &a, const std::string &b) {
        struct stat x, y;
        return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
    };
    for (const std::string &name : file_names(dir)) {
        if (!ends_with_ignoring_case(name, ".ntx")) continue;
        const std::string path = joined(dir, name);
        if (std::any_of(except.begin(), except.end(),
                        [&](const std::string &e) { return same_file(index_path(e), path); }))
            continue;
        const std::string expr = stored_expression(path);
        if (expr.empty()) continue;
        const std::vector<std::string> used = field_names_used(expr);
        // An expression without field names, such as RECNO(), gives no sign of belonging to this
        // table and is left out.
        if (used.empty() ||
            !std::all_of(used.begin(), used.end(), [&](const std::string &u) { return field_index(fields, u) >= 0; }))
            continue;
        // The count is -1 when the tree cannot be read; the index is listed all the same.
        out.push_back({path, expr, index_key_count(path)});
    }
    return out;
}

// Call this before the operation changes the records: it compares with the present record count,
// and afterwards an index that was in step would no longer match. An unreadable tree, counted as
// -1, drops out here too.
std::vector<IndexFile> indexes_in_step(const Session &s, const std::vector<std::string> &given) {
    std::vector<IndexFile> out = indexes_over(s.header().path, current_fields(s.env()), given);
    const long records = static_cast<long>(DBRECCOUNTDLL(s.env()));
    out.erase(std::remove_if(out.begin(), out.end(), [&](const IndexFile &ix) { return ix.keys != records; }),
              out.end());
    return out;
}

// Each name carries a leading blank, so the same text serves the list of files and the arguments
// of the suggested reindex command.
void say_stale_indexes(const std::string &table, const std::vector<IndexFile> &stale, const char *done,
                       const Options &opt) {
    if (stale.empty()) return;
    std::string names;
    for (const IndexFile &ix : stale) names += " " + ix.path;
    names = to_terminal(names, opt);
    std::printf("%s: not %s, now out of date:%s (keys over this table's fields; rebuild with: veldadb reindex %s%s, "
                "or give them with --index)\n",
                table.c_str(), done, names.c_str(), table.c_str(), names.c_str());
}

std::vector<LeftoverFile> leftover_temporaries(const std::string &table_file) {
    std::vector<LeftoverFile> out;
    const std::string dir = directory_of(table_file);
    for (const std::string &name : file_names(dir)) {
        const std::string stem = name.substr(0, name.find('.'));
        // "$T" and six characters make 8; the stem ends at the first dot, or is the whole name
        // without one.
        const bool sort_file = stem.size() == 8 && stem.compare(0, 2, "$T") == 0;
        const bool rewrite = name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0;
        const bool repair = name.compare(0, 7, ".repair") == 0 && ends_with_ignoring_case(name, ".ntx");
        if (sort_file || rewrite || repair) out.push_back({name, file_size(joined(dir, name))});
    }
    return out;
}

}  // namespace vdbtool
