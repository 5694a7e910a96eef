// The shared steps of the table rewrites: the table held alone, new files
// beside the originals, index builds over the new table and the switch
// journal that makes the replacement of several files survive a crash.
//
// Journal (TABLE.$$J), one item a line:
//     VDBSWITCH
//     N <path>            a new file of the rewrite (removed unless renamed)
//     M <path>            a file made under its final name (removed unless
//                         the switch goes ahead)
//     R <from>\t<to>      a rename, in order
//     D <path>            a removal, in order
//     END                 the journal is complete: the switch goes ahead
// begin() writes the first two kinds and flushes them before any new file
// exists; commit() appends the steps and END, flushes, and only then renames.
// A journal without END is undone (its new files removed); one with END is
// finished (the renames whose source still exists, then the removals).
#include "table/table_rewrite.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "engine/file_layer.h"
#include "platform/byte_order.h"
#include "platform/posix_file.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table {

namespace rewrite {

std::string disk_name(const char *name) {
    if (!name) return std::string();
    return name[0] == '@' ? std::string(name + 1) : std::string(name);
}

bool exists(const std::string &path) { return !path.empty() && ::access(path.c_str(), F_OK) == 0; }

namespace {

// The record count of the reopened file: its whole records, as at open
// (records past the header's count are counted, never lost).
void reread_count(WorkArea &a) {
    int64_t size = a.table_file.seek(0, 2);
    if (size < 0 || !a.record_length) return;
    uint64_t present = size >= a.header_length ? static_cast<uint64_t>(size - a.header_length) / a.record_length : 0;
    a.record_count = present > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(present);
}

}  // namespace

int16_t take_alone(Environment &env, WorkArea &a) {
    if (int16_t code = ensure_open(env, a)) return code;
    // A count not yet in the header (records appended since the last
    // commit) is written first: the file is closed and opened again here and
    // by give_back, which takes the count from the header, so a rewrite
    // that is refused would otherwise lose those records.
    if (a.header_changed) {
        if (int16_t code = write_count(env, a)) return code;
    }
    const bool in_memory = a.table_file.in_memory();
    if (a.opened_exclusive && !in_memory) return 0;
    // An in-memory table goes to its disk file first; the rewrite works on disk.
    if (a.table_file.close() != 0) {
        a.table_file.handle = -1;
        give_back(env, a);
        return failure_in(a.table_file_name, VDB_ERR_WRITE);
    }
    a.table_file.handle = -1;
    drop_read_ahead(a);
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s", a.table_file_name);
    int fd = -1;
    if (file::open(&fd, &env, name, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof name) != 0) {
        give_back(env, a);
        return failure_in(a.table_file_name, VDB_ERR_NEEDS_EXCLUSIVE);
    }
    a.table_file.handle = fd;
    return 0;
}

int16_t begin(Environment &env, WorkArea &a, std::string *table) {
    if (int16_t rc = take_alone(env, a)) return rc;
    *table = disk_name(a.table_file_name);
    if (int16_t rc = settle_leftovers(env, *table)) {
        give_back(env, a);
        return rc;
    }
    // Temporaries that killed operations left beside the table go too.
    remove_dead_temporaries(directory_of(*table));
    if (env.shared) recount(env, a);
    return 0;
}

int16_t give_back(Environment &env, WorkArea &a) {
    if (a.table_file.is_open()) a.table_file.close();
    a.table_file.handle = -1;
    drop_read_ahead(a);
    char name[kPathSize];
    std::snprintf(name, sizeof name, "%s", a.table_file_name);
    if (file::open(a.table_file, &env, name, static_cast<uint16_t>(a.open_mode | kOpenReadWrite), 0, 0,
                   sizeof name) != 0) {
        a.table_file.handle = -1;
        return failure_in(a.table_file_name, VDB_ERR_OPEN);
    }
    file::stamp(env, a.table_file_stamp);
    reread_count(a);
    a.header_changed = 0;
    return 0;
}

int16_t create_new_file(Environment &env, const std::string &name, int *fd) {
    char path[kPathSize];
    if (name.size() + 1 > sizeof path) return failure_in(name.c_str(), VDB_ERR_CREATE);
    std::memcpy(path, name.c_str(), name.size() + 1);
    *fd = -1;
    if (file::open(fd, &env, path, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                   sizeof path) != 0) {
        *fd = -1;
        return failure_in(name.c_str(), VDB_ERR_CREATE);
    }
    return 0;
}

int16_t flush_and_close(Environment &, int fd, const std::string &name) {
    bool ok = file::commit(fd, nullptr) == 0;
    file::close(fd, nullptr);
    return ok ? 0 : failure_in(name.c_str(), VDB_ERR_WRITE);
}

int16_t flush_file(Environment &env, const std::string &name) {
    char path[kPathSize];
    if (name.size() + 1 > sizeof path) return failure_in(name.c_str(), VDB_ERR_WRITE);
    std::memcpy(path, name.c_str(), name.size() + 1);
    int fd = -1;
    if (file::open(&fd, &env, path, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof path) != 0)
        return failure_in(name.c_str(), VDB_ERR_WRITE);
    return flush_and_close(env, fd, name);
}

int hold_exclusive(const std::string &name) {
    char path[kPathSize];
    if (name.size() + 1 > sizeof path) return -1;
    std::memcpy(path, name.c_str(), name.size() + 1);
    int fd = -1;
    if (file::open(&fd, nullptr, path, kShareExclusive | kOpenRead, 0, 0, nullptr, sizeof path) != 0) return -1;
    return fd;
}

void release(int fd) {
    if (fd >= 0) file::close(fd, nullptr);
}

// ---- The switch -------------------------------------------------------------

namespace {

struct Journal {
    std::vector<std::string> new_files;
    std::vector<std::string> made;
    std::vector<std::pair<std::string, std::string>> steps;
    bool complete = false;
};

bool read_journal(const std::string &path, Journal &j) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a line cut off by the crash
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (line != "VDBSWITCH") return true;
            first = false;
            continue;
        }
        if (line == "END") {
            j.complete = true;
            break;
        }
        if (line.size() < 3 || line[1] != ' ') continue;
        std::string rest = line.substr(2);
        if (line[0] == 'N') {
            j.new_files.push_back(rest);
        } else if (line[0] == 'M') {
            j.made.push_back(rest);
        } else if (line[0] == 'R') {
            size_t tab = rest.find('\t');
            if (tab != std::string::npos) j.steps.emplace_back(rest.substr(0, tab), rest.substr(tab + 1));
        } else if (line[0] == 'D') {
            j.steps.emplace_back(std::string(), rest);
        }
    }
    return true;
}

// Finishes (complete) or undoes (incomplete) what a journal names; removes
// the journal when everything is done. 0 or 37.
int16_t settle(Environment &, const std::string &journal, const Journal &j) {
    int16_t rc = 0;
    if (j.complete) {
        for (const auto &[from, to] : j.steps) {
            if (from.empty()) {
                if (exists(to) && file::remove(to.c_str()) != 0 && file::remove(to.c_str()) != 0 && exists(to))
                    rc = failure_in(to.c_str(), VDB_ERR_WRITE);
            } else if (exists(from)) {
                if (file::rename(from.c_str(), to.c_str()) != 0 && file::rename(from.c_str(), to.c_str()) != 0)
                    rc = failure_in(to.c_str(), VDB_ERR_WRITE);
            }
            if (rc) return rc;
        }
    }
    for (const std::string &f : j.new_files)
        if (exists(f) && file::remove(f.c_str()) != 0) file::remove(f.c_str());
    if (!j.complete)
        for (const std::string &f : j.made)
            if (exists(f) && file::remove(f.c_str()) != 0) file::remove(f.c_str());
    if (file::remove(journal.c_str()) != 0) file::remove(journal.c_str());
    return 0;
}

std::string journal_text(const std::vector<std::string> &new_files, const std::vector<std::string> &made) {
    std::string t = "VDBSWITCH\n";
    for (const std::string &f : new_files) t += "N " + f + "\n";
    for (const std::string &f : made) t += "M " + f + "\n";
    return t;
}

int16_t write_all(Environment &env, int fd, const std::string &text, const std::string &name) {
    if (file::large_write(&fd, text.data(), static_cast<uint32_t>(text.size()), nullptr) != text.size()) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), VDB_ERR_WRITE);
    }
    return flush_and_close(env, fd, name);
}

}  // namespace

std::string directory_of(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

int remove_dead_temporaries(const std::string &dir) {
    // A name a journal of the directory holds (an interrupted rewrite's new
    // files, to be finished or undone by the next open of its table) is left
    // for that open, whoever holds it.
    std::vector<std::string> journaled;
    auto ends_with = [](const std::string &n, const char *suffix) {
        const size_t k = std::strlen(suffix);
        return n.size() >= k && n.compare(n.size() - k, k, suffix) == 0;
    };
    auto name_of = [](const std::string &path) {
        const size_t slash = path.find_last_of('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    };
    os::remove_dead_temporaries(dir.c_str(), [&](const char *n) {
        const std::string name(n);
        if (ends_with(name, ".$$J")) {
            Journal j;
            if (read_journal(dir + "/" + name, j)) {
                for (const std::string &f : j.new_files) journaled.push_back(name_of(f));
                for (const std::string &f : j.made) journaled.push_back(name_of(f));
                for (const auto &[from, to] : j.steps) journaled.push_back(name_of(from.empty() ? to : from));
            }
        }
        return false;
    }, 0);
    return os::remove_dead_temporaries(dir.c_str(), [&](const char *n) {
        const std::string name(n);
        if (!(ends_with(name, ".$$$") || ends_with(name, ".$$M") || os::is_unique_temporary_name(n))) return false;
        for (const std::string &j : journaled)
            if (j == name) return false;
        return true;
    });
}

namespace {
// Switches under way in this process. The opens a rewrite makes of its own
// new files (the index builds over the new table) must not settle the
// journal the rewrite is still writing.
int switches_under_way = 0;
}  // namespace

Switch::Switch(Environment &env, const std::string &table_path)
    : env_(env), table_(table_path), journal_(rewrite_journal_name(table_path)) {
    ++switches_under_way;
}

Switch::~Switch() {
    --switches_under_way;
    if (committed_ || !begun_) return;
    for (const std::string &f : new_files_)
        if (exists(f)) file::remove(f.c_str());
    for (const std::string &f : made_)
        if (exists(f)) file::remove(f.c_str());
    if (exists(journal_)) file::remove(journal_.c_str());
}

int16_t Switch::begin(const std::vector<std::string> &new_files, const std::vector<std::string> &made_in_place) {
    new_files_ = new_files;
    made_ = made_in_place;
    std::vector<std::string> all = new_files;
    all.insert(all.end(), made_in_place.begin(), made_in_place.end());
    for (const std::string &f : all)
        if (f.find('\n') != std::string::npos || f.find('\t') != std::string::npos)
            return failure_in(f.c_str(), VDB_ERR_CREATE);
    int fd = -1;
    if (int16_t rc = create_new_file(env_, journal_, &fd)) return rc;
    begun_ = true;
    return write_all(env_, fd, journal_text(new_files, made_in_place), journal_);
}

void Switch::rename_later(const std::string &from, const std::string &to) { steps_.emplace_back(from, to); }

void Switch::remove_later(const std::string &path) { steps_.emplace_back(std::string(), path); }

int16_t Switch::commit() {
    std::string tail;
    for (const auto &[from, to] : steps_) tail += from.empty() ? "D " + to + "\n" : "R " + from + "\t" + to + "\n";
    tail += "END\n";
    char path[kPathSize];
    std::snprintf(path, sizeof path, "%s", journal_.c_str());
    int fd = -1;
    if (file::open(&fd, &env_, path, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof path) != 0)
        return failure_in(journal_.c_str(), VDB_ERR_WRITE);
    if (file::seek(fd, 0, 2, nullptr) < 0) {
        file::close(fd, nullptr);
        return failure_in(journal_.c_str(), VDB_ERR_WRITE);
    }
    if (int16_t rc = write_all(env_, fd, tail, journal_)) {
        // The journal may hold part of the tail: without its END it is undone.
        return rc;
    }
    // From here on the switch goes ahead, now or at the next open.
    committed_ = true;
    Journal j;
    j.new_files = new_files_;
    j.made = made_;
    j.steps = steps_;
    j.complete = true;
    return settle(env_, journal_, j);
}

// ---- Index builds over the new table ----------------------------------------

int16_t build_indexes(Environment &env, RewriteServices &services, const std::string &new_table,
                      const char *password, const std::vector<IndexSpec> &specs,
                      const std::vector<std::string> &index_files) {
    if (specs.empty()) return 0;
    int free_area = -1;
    for (int n = 0; n < env.area_count && static_cast<size_t>(n) < env.area_handles.size(); ++n)
        if (!env.area(n)) {
            free_area = n;
            break;
        }
    if (free_area < 0) return VDB_ERR_NO_FREE_AREA;
    int16_t rc = 0;
    {
        AreaSelection select(env, free_area);
        rc = open_table(env, new_table.c_str());
        if (rc) return rc;
        WorkArea *t = env.area(free_area);
        std::snprintf(t->table_password, sizeof t->table_password, "%s", password ? password : "");
        const int16_t saved_shared = env.shared;
        env.shared = 0;
        for (size_t i = 0; i < specs.size() && !rc; ++i)
            rc = services.build_index(env, *t, index_files[i].c_str(), specs[i].expression.c_str());
        env.shared = saved_shared;
        int16_t closed = close_area(env, free_area);
        if (!rc) rc = closed;
    }
    for (size_t i = 0; i < index_files.size() && !rc; ++i) rc = flush_file(env, index_files[i]);
    return rc ? rc : 0;
}

// Settles what an interrupted rewrite of table left behind, when there is
// anything (the caller holds the table alone or checked that no one does).
int16_t settle_leftovers(Environment &env, const std::string &table) {
    const std::string journal = rewrite_journal_name(table);
    if (!exists(journal)) return 0;
    Journal j;
    if (!read_journal(journal, j)) return 0;
    return settle(env, journal, j);
}

}  // namespace rewrite

std::string rewrite_table_name(const std::string &table_path) {
    char out[kPathSize];
    if (!file::pack_temp_name(table_path.c_str(), out, sizeof out)) return table_path + ".$$$";
    return out;
}

std::string rewrite_memo_name(const std::string &table_path) {
    char out[kPathSize];
    if (!file::replace_extension(table_path.c_str(), ".$$M", out, sizeof out)) return table_path + ".$$M";
    return out;
}

std::string rewrite_journal_name(const std::string &table_path) {
    char out[kPathSize];
    if (!file::replace_extension(table_path.c_str(), ".$$J", out, sizeof out)) return table_path + ".$$J";
    return out;
}

std::string rewrite_index_name(const std::string &index_path) { return index_path + ".$$$"; }

int16_t finish_switch(Environment &env, const char *table_path) {
    std::string table = rewrite::disk_name(table_path);
    // A read-only opener changes nothing on disk; the next writer settles.
    if (os::read_only() || table.empty() || rewrite::switches_under_way > 0 ||
        !rewrite::exists(rewrite_journal_name(table)))
        return 0;
    // A program that holds the table is in the middle of its own switch (or
    // works on the table): its journal is not ours to settle.
    if (rewrite::exists(table)) {
        int fd = rewrite::hold_exclusive(table);
        if (fd < 0) return 0;
        int16_t rc = rewrite::settle_leftovers(env, table);
        rewrite::release(fd);
        return rc;
    }
    return rewrite::settle_leftovers(env, table);
}

}  // namespace vdb::table
