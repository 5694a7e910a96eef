// Pack and zap. Both write the new table beside the original (TABLE.$$$),
// flush it, build the area's indexes over it into new files beside the old
// ones, and then replace the originals through the switch journal; zap also
// writes an empty memo file beside the old one (TABLE.$$M). A failure before
// the switch leaves every original as it was.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cipher.h"
#include "engine/file_layer.h"
#include "memo/dbt_file.h"
#include "memo/memo.h"
#include "memo/pack.h"
#include "platform/byte_order.h"
#include "table/forms.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "table/table_rewrite.h"
#include "table/table_struct.h"

namespace vdb::table {

namespace {

using rewrite::Progress;
using rewrite::Switch;

// The header of the table as stored (header length bytes).
int16_t read_header(Environment &, WorkArea &a, std::vector<uint8_t> &header) {
    header.assign(a.header_length, 0);
    if (a.table_file.read_at(0, header.data(), a.header_length) != a.header_length)
        return failure_in(a.table_file_name, VDB_ERR_READ);
    return 0;
}

// Writes the live records of a into the new file name; *kept receives their
// number. The records are copied as stored: with a password only the
// deletion flag is deciphered to test it, so the kept records stay
// enciphered exactly as before.
int16_t write_packed(Environment &env, WorkArea &a, RewriteServices &services, const std::string &name,
                     uint32_t *kept) {
    *kept = 0;
    std::vector<uint8_t> header;
    if (int16_t rc = read_header(env, a, header)) return rc;
    int fd = -1;
    if (int16_t rc = rewrite::create_new_file(env, name, &fd)) return rc;
    auto fail = [&](int16_t code) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), code);
    };
    if (file::large_write(&fd, header.data(), a.header_length, nullptr) != a.header_length) return fail(37);

    const uint32_t length = a.record_length;
    const uint32_t per_chunk = std::max<uint32_t>(1, rewrite::kChunkBytes / length);
    std::vector<uint8_t> in(static_cast<size_t>(per_chunk) * length), out(in.size());
    Progress progress(services, env, a.record_count, a.table_file_name, name.c_str(), "Packing File...");
    const bool enciphered = a.table_password[0] != 0;
    uint32_t done = 0;
    while (done < a.record_count) {
        uint32_t want = std::min(per_chunk, a.record_count - done);
        int64_t offset = int64_t{a.header_length} + int64_t{done} * length;
        uint32_t got = a.table_file.read_at(offset, in.data(), want * length) / length;
        if (got == 0) break;
        uint32_t out_records = 0;
        for (uint32_t i = 0; i < got; ++i) {
            progress.go();
            const uint8_t *rec = &in[static_cast<size_t>(i) * length];
            uint8_t flag = rec[0];
            if (enciphered) cipher::decipher(a.table_password, &flag, 1, 0);
            if (flag == '*') continue;
            std::memcpy(&out[static_cast<size_t>(out_records) * length], rec, length);
            ++out_records;
        }
        uint32_t bytes = out_records * length;
        if (bytes && file::large_write(&fd, out.data(), bytes, nullptr) != bytes) return fail(37);
        *kept += out_records;
        done += got;
    }
    const uint8_t end_marker = 0x1A;
    uint8_t count[4];
    put32(count, *kept);
    if (file::write(&fd, &end_marker, 1, nullptr) != 1 || file::seek(fd, 4, 0, nullptr) != 4 ||
        file::write(&fd, count, 4, nullptr) != 4)
        return fail(37);
    return rewrite::flush_and_close(env, fd, name);
}

// The emptied table: the header as stored with a count of 0.
int16_t write_empty(Environment &env, WorkArea &a, const std::string &name) {
    std::vector<uint8_t> header;
    if (int16_t rc = read_header(env, a, header)) return rc;
    put32(&header[4], 0);
    int fd = -1;
    if (int16_t rc = rewrite::create_new_file(env, name, &fd)) return rc;
    if (file::large_write(&fd, header.data(), a.header_length, nullptr) != a.header_length) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), VDB_ERR_WRITE);
    }
    return rewrite::flush_and_close(env, fd, name);
}

std::string memo_path_of(const std::string &table) {
    char out[kPathSize];
    if (!memo::memo_name(table.c_str(), out, sizeof out)) return std::string();
    return out;
}

enum class Kind { pack, zap };

int16_t rewrite_table(Environment &env, WorkArea &a, RewriteServices &services, Kind kind) {
    if (int16_t rc = dbf_only(env, a)) return rc;
    BufferPin pin(a);
    if (int16_t rc = write_back(env, a)) return rc;
    std::string table;
    if (int16_t rc = rewrite::begin(env, a, &table)) return rc;

    const std::vector<IndexSpec> specs = services.open_indexes(env, a);
    const std::string new_table = rewrite_table_name(table);
    const bool new_memo = kind == Kind::zap && a.has_memo;
    const std::string memo = memo_path_of(table);
    const std::string new_memo_name = new_memo ? rewrite_memo_name(table) : std::string();
    std::vector<std::string> new_files{new_table};
    if (new_memo) new_files.push_back(new_memo_name);
    std::vector<std::string> new_indexes;
    for (const IndexSpec &s : specs) new_indexes.push_back(rewrite_index_name(s.file_name));
    new_files.insert(new_files.end(), new_indexes.begin(), new_indexes.end());

    int16_t rc = 0;
    uint32_t kept = 0;
    bool memo_closed = false, indexes_closed = false;
    int guard = -1;
    {
        Switch sw(env, table);
        rc = sw.begin(new_files);
        if (!rc && a.form)  // a table of another form keeps it (table/forms.h)
            rc = kind == Kind::pack ? forms::write_packed(env, a, services, new_table, &kept)
                                    : forms::write_empty(env, a, new_table);
        else if (!rc) rc = kind == Kind::pack ? write_packed(env, a, services, new_table, &kept)
                                              : write_empty(env, a, new_table);
        if (!rc && new_memo) {
            rc = memo::create_file(env, new_memo_name.c_str());
            if (!rc) rc = rewrite::flush_file(env, new_memo_name);
        }
        // The index builds open the new table with the memo file beside the
        // old name: the area lets it go meanwhile.
        if (!rc && a.has_memo && (new_memo || !specs.empty())) {
            rc = memo::close_file(a);
            memo_closed = true;
        }
        if (!rc) rc = rewrite::build_indexes(env, services, new_table, a.table_password, specs, new_indexes);
        if (!rc) {
            guard = rewrite::hold_exclusive(new_table);
            if (guard < 0) rc = failure_in(new_table.c_str(), VDB_ERR_WRITE);
        }
        if (!rc && a.indexes && !specs.empty()) {
            rc = a.indexes->close(env, a, false);
            indexes_closed = true;
        }
        if (!rc) {
            // Indexes first, then the table, then (zap) the memo file: the
            // table never points into a memo file that is not its own.
            for (size_t i = 0; i < specs.size(); ++i) sw.rename_later(new_indexes[i], specs[i].file_name);
            sw.rename_later(new_table, table);
            if (new_memo) sw.rename_later(new_memo_name, memo);
            rc = sw.commit();
        }
        rewrite::release(guard);
    }
    int16_t back = rewrite::give_back(env, a);
    if (!rc) rc = back;
    if (memo_closed) {
        int16_t m = memo::open_file(env, a);
        if (!rc) rc = m;
    }
    if (indexes_closed) {
        int16_t r = a.indexes->reopen(env, a);
        if (!rc) rc = r;
    }
    if (rc) return rc;
    return go_top(env, a);
}

// The rewrite services that do nothing (no indexes, no window): for callers
// below the index subsystem.
struct NoServices final : RewriteServices {
    std::vector<IndexSpec> open_indexes(Environment &, WorkArea &) override { return {}; }
    int16_t build_index(Environment &, WorkArea &, const char *, const char *) override { return 0; }
    int16_t use_indexes(Environment &, WorkArea &, const char *) override { return 0; }
    void *progress_create(Environment &, uint32_t, const char *, const char *, const char *) override {
        return nullptr;
    }
    void progress_go(void *) override {}
    void progress_destroy(void *) override {}
};

}  // namespace

int16_t pack_table(Environment &env, WorkArea &a, RewriteServices &services) {
    if (int16_t refused = forms::packable(env, a, false)) return refused;  // tables of other forms (table/forms.h)  // tables of other forms (table/forms.h)
    return rewrite_table(env, a, services, Kind::pack);
}

int16_t zap_table(Environment &env, WorkArea &a, RewriteServices &services) {
    if (int16_t refused = forms::packable(env, a, true)) return refused;  // tables of other forms (table/forms.h)  // tables of other forms (table/forms.h)
    return rewrite_table(env, a, services, Kind::zap);
}

RewriteServices &no_rewrite_services() {
    static NoServices none;
    return none;
}

int16_t pack_memo(Environment &env, WorkArea &a) {
    if (a.is_sql()) return VDB_ERR_SQL_AREA;
    if (int16_t refused = forms::rewritable(env, a)) return refused;  // tables of other forms (table/forms.h)
    if (int16_t code = write_back(env, a)) return code;
    if (!a.has_memo) return 0;
    if (int16_t code = ensure_open(env, a)) return code;
    if (env.shared) recount(env, a);
    return memo::pack(env, a);
}

}  // namespace vdb::table
