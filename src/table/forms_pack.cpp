// Pack and zap of tables of other DBF forms: the new table is their own
// form, written from the stored bytes (the header as stored, the live
// records as stored), beside the original like every rewrite
// (table_pack.cpp does the rest: indexes, the switch journal).
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/file_layer.h"
#include "table/forms.h"
#include "table/internal.h"
#include "table/table_rewrite.h"

namespace vdb::table::forms {

namespace {

// Reads the first header_length bytes of the table file into header unchanged, so both writers
// start from the bytes on disk. A short read counts as a failure and is reported under the table's
// own name.
int16_t stored_header(WorkArea &a, const vdb::forms::Layout &l, std::vector<uint8_t> &header) {
    header.assign(l.header_length, 0);
    if (file::read_at(a.table_file.handle, 0, header.data(), l.header_length, nullptr) != l.header_length)
        return failure_in(a.table_file_name, VDB_ERR_READ);
    return 0;
}

}  // namespace

// Copies the header and then the live records in file order, a chunk at a time. The number of
// survivors is known only at the end, so the header goes out with its old count and is patched
// last. *kept grows with each chunk written.
int16_t write_packed(Environment &env, WorkArea &a, RewriteServices &services, const std::string &name,
                     uint32_t *kept) {
    *kept = 0;
    const vdb::forms::Layout *l = layout_of(a);
    if (!l) return failure_in(a.table_file_name, VDB_ERR_WRITE);
    std::vector<uint8_t> header;
    if (int16_t rc = stored_header(a, *l, header)) return rc;
    int fd = -1;
    if (int16_t rc = rewrite::create_new_file(env, name, &fd)) return rc;
    // From here on the new file is open, so a failure has to close it and is reported under the
    // new name, not the table's.
    auto fail = [&](int16_t code) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), code);
    };
    if (file::large_write(&fd, header.data(), l->header_length, nullptr) != l->header_length)
        return fail(VDB_ERR_WRITE);
    const uint32_t length = l->record_length;
    // At least one record per chunk, so a record longer than kChunkBytes still fits the buffers.
    const uint32_t per_chunk = std::max<uint32_t>(1, rewrite::kChunkBytes / length);
    std::vector<uint8_t> in(size_t{per_chunk} * length), out(in.size());
    rewrite::Progress progress(services, env, a.record_count, a.table_file_name, name.c_str(), "Packing File...");
    uint32_t done = 0;
    while (done < a.record_count) {
        const uint32_t want = std::min(per_chunk, a.record_count - done);
        // Computed in 64 bits so that large files don't overflow: with a 512-byte header and
        // 100-byte records, done = 30 gives 3512.
        const int64_t offset = int64_t{l->header_length} + int64_t{done} * length;
        // Only whole records count: 250 bytes read at length 100 give got = 2, and the next pass
        // starts again at the third record.
        const uint32_t got = file::read_at(a.table_file.handle, offset, in.data(), want * length, nullptr) / length;
        if (got == 0) break;
        uint32_t out_records = 0;
        for (uint32_t i = 0; i < got; ++i) {
            progress.go();
            const uint8_t *rec = &in[size_t{i} * length];
            // The first byte of a record is its deletion mark; marked records are left out and the
            // live ones close up in out.
            if (rec[0] == '*') continue;
            std::memcpy(&out[size_t{out_records} * length], rec, length);
            ++out_records;
        }
        const uint32_t bytes = out_records * length;
        // A chunk with only deleted records writes nothing.
        if (bytes && file::large_write(&fd, out.data(), bytes, nullptr) != bytes) return fail(VDB_ERR_WRITE);
        *kept += out_records;
        done += got;
    }
    const uint8_t end_marker = 0x1A;
    uint8_t count[4];
    put32(count, *kept);
    // The end marker follows the last record; only then does the position move back to the count
    // at offset 4.
    if (file::write(&fd, &end_marker, 1, nullptr) != 1 || file::seek(fd, 4, 0, nullptr) != 4 ||
        file::write(&fd, count, 4, nullptr) != 4)
        return fail(VDB_ERR_WRITE);
    return rewrite::flush_and_close(env, fd, name);
}

// The whole file is built in memory, with the count already zero, so one write is enough and
// nothing is patched afterwards.
int16_t write_empty(Environment &env, WorkArea &a, const std::string &name) {
    const vdb::forms::Layout *l = layout_of(a);
    if (!l) return failure_in(a.table_file_name, VDB_ERR_WRITE);
    std::vector<uint8_t> header;
    if (int16_t rc = stored_header(a, *l, header)) return rc;
    put32(&header[4], 0);
    header.push_back(0x1A);
    int fd = -1;
    if (int16_t rc = rewrite::create_new_file(env, name, &fd)) return rc;
    const uint32_t n = static_cast<uint32_t>(header.size());
    if (file::large_write(&fd, header.data(), n, nullptr) != n) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), VDB_ERR_WRITE);
    }
    return rewrite::flush_and_close(env, fd, name);
}

}  // namespace vdb::table::forms
