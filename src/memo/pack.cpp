// Packing the memo file; the order of its steps and what an interrupted
// pack leaves are described in pack.h.
#include "memo/pack.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "engine/cipher.h"
#include "engine/file_layer.h"
#include "engine/progress.h"
#include "memo/area_state.h"
#include "memo/dbt.h"
#include "memo/memo.h"
#include "platform/byte_order.h"
#include "platform/posix_file.h"

namespace vdb::memo {

namespace {

constexpr char kJournalMagic[12] = {'V', 'D', 'B', 'M', 'E', 'M', 'O', 'P', 'A', 'C', 'K', '1'};
constexpr char kJournalEnd[4] = {'E', 'N', 'D', '!'};
constexpr uint32_t kCopyBlocks = 64;         // blocks copied per read
constexpr uint32_t kBatchBytes = 65535;      // records read per batch, at most

uint32_t fnv1a(const uint8_t *p, size_t n, uint32_t h = 2166136261u) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

bool exists(const char *path) { return path[0] && ::access(path[0] == '@' ? path + 1 : path, F_OK) == 0; }

// One changed memo field: where it is in the table file and its bytes as
// stored, before and after.
struct Change {
    uint64_t offset;
    std::vector<uint8_t> fresh, old;
};

std::vector<uint8_t> encode_journal(const std::vector<Change> &changes, uint32_t next) {
    std::vector<uint8_t> j(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) j.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(changes.size(), 4);
    put(next, 4);
    for (const Change &c : changes) {
        put(c.offset, 8);
        put(c.fresh.size(), 2);
        j.insert(j.end(), c.fresh.begin(), c.fresh.end());
        j.insert(j.end(), c.old.begin(), c.old.end());
    }
    put(fnv1a(j.data(), j.size()), 4);
    j.insert(j.end(), kJournalEnd, kJournalEnd + sizeof kJournalEnd);
    return j;
}

// False for a journal that is short, damaged or not complete.
bool decode_journal(const std::vector<uint8_t> &j, std::vector<Change> *changes) {
    size_t head = sizeof kJournalMagic + 8, tail = 4 + sizeof kJournalEnd;
    if (j.size() < head + tail || std::memcmp(j.data(), kJournalMagic, sizeof kJournalMagic) != 0 ||
        std::memcmp(j.data() + j.size() - sizeof kJournalEnd, kJournalEnd, sizeof kJournalEnd) != 0)
        return false;
    size_t body = j.size() - tail;
    if (fnv1a(j.data(), body) != get32(j.data() + body)) return false;
    uint32_t count = get32(j.data() + sizeof kJournalMagic);
    size_t at = head;
    for (uint32_t i = 0; i < count; ++i) {
        if (body - at < 10) return false;
        Change c;
        c.offset = get32(j.data() + at) | (uint64_t{get32(j.data() + at + 4)} << 32);
        size_t n = get16(j.data() + at + 8);
        at += 10;
        if (body - at < 2 * n) return false;
        c.fresh.assign(j.begin() + static_cast<long>(at), j.begin() + static_cast<long>(at + n));
        c.old.assign(j.begin() + static_cast<long>(at + n), j.begin() + static_cast<long>(at + 2 * n));
        at += 2 * n;
        changes->push_back(std::move(c));
    }
    return at == body;
}

// Writes the new (or, with undo, the old) bytes of every change into the
// table file and flushes it.
bool apply(WorkArea &a, const std::vector<Change> &changes, bool undo) {
    bool ok = true;
    for (const Change &c : changes) {
        const std::vector<uint8_t> &bytes = undo ? c.old : c.fresh;
        ok = file::seek(a.table_file, static_cast<int64_t>(c.offset), 0, &a.table_memory_file) ==
                 static_cast<int64_t>(c.offset) &&
             file::write(&a.table_file, bytes.data(), static_cast<uint32_t>(bytes.size()),
                         &a.table_memory_file) == bytes.size() &&
             ok;
        if (!ok && !undo) return false;
    }
    return file::commit(a.table_file, &a.table_memory_file) == 0 && ok;
}

// Where the new memo file goes: a disk file beside the old one, or (for an
// in-memory memo file) a memory image that replaces the old content.
class Target {
public:
    explicit Target(std::vector<uint8_t> *image) : image_(image) {}
    explicit Target(int fd) : fd_(fd) {}
    bool write_at(uint64_t at, const uint8_t *p, uint32_t n) {
        if (image_) {
            if (image_->size() < at + n) image_->resize(static_cast<size_t>(at + n));
            std::memcpy(image_->data() + at, p, n);
            return true;
        }
        return file::seek(fd_, static_cast<int64_t>(at), 0, nullptr) == static_cast<int64_t>(at) &&
               file::large_write(&fd_, p, n, nullptr) == n;
    }
    bool flush() { return image_ || file::commit(fd_, nullptr) == 0; }

private:
    std::vector<uint8_t> *image_ = nullptr;
    int fd_ = -1;
};

// Copies the memo at block b (of the field's type) to block at of the
// target: a text up to the block that holds its first 0x1A, a picture or
// OLE object by the blocks its header names, never past the end of the
// old file. *copied receives the blocks copied (0: nothing to read there).
// A read that comes short before the end of the file (source_size) is a
// failed read: *read_failed is set and nothing is claimed copied.
bool copy_memo(AreaMemoState &m, char type, uint32_t b, Target &t, uint32_t at, uint32_t *copied,
               std::vector<uint8_t> &buffer, uint64_t source_size, bool *read_failed) {
    *copied = 0;
    *read_failed = false;
    uint64_t limit = UINT64_MAX;  // blocks
    uint64_t from = uint64_t{b} * kBlockSize;
    if (type != 'M') {
        uint8_t h[kPictureHeaderBytes] = {};
        uint32_t head = type == 'P' ? kPictureHeaderBytes : kOleHeaderBytes;
        uint32_t got = file::read_at(m.memo_file, static_cast<int64_t>(from), h, head, &m.memo_memory_file);
        if (got < head && from + got < source_size) {
            *read_failed = true;
            return false;
        }
        if (got < head) {
            limit = 1;
        } else if (type == 'P') {
            auto picture = static_cast<int32_t>(get32(h + 1));
            auto stored = h[7] ? static_cast<int32_t>(get32(h + 8)) : picture;
            limit = blocks_for(stored > 0 ? static_cast<uint64_t>(stored) : 0);
        } else {
            limit = blocks_for(kOleHeaderBytes + uint64_t{get32(h)});
        }
    }
    buffer.resize(kCopyBlocks * kBlockSize);
    uint64_t done = 0;
    while (done < limit) {
        auto blocks = static_cast<uint32_t>(std::min<uint64_t>(kCopyBlocks, limit - done));
        uint32_t got = file::read_at(m.memo_file, static_cast<int64_t>(from + done * kBlockSize), buffer.data(),
                                     blocks * kBlockSize, &m.memo_memory_file);
        uint64_t end = from + done * kBlockSize + got;
        if (got < blocks * kBlockSize && end < source_size) {
            *read_failed = true;
            return false;
        }
        if (got == 0) break;
        uint32_t take = got;
        bool last = got < blocks * kBlockSize;
        if (type == 'M') {
            if (const void *end = std::memchr(buffer.data(), kTerminator, got)) {
                auto pos = static_cast<uint32_t>(static_cast<const uint8_t *>(end) - buffer.data());
                take = std::min(got, (pos / kBlockSize + 1) * kBlockSize);
                last = true;
            }
        }
        if (!t.write_at(uint64_t{at + done} * kBlockSize, buffer.data(), take)) return false;
        done += (take + kBlockSize - 1) / kBlockSize;
        if (last) break;
    }
    *copied = static_cast<uint32_t>(done);
    return true;
}

int16_t set_code(Environment &env, int16_t code, const char *name) {
    set_error_file(name);
    env.error_code = code;
    return code;
}

// Opens the memo file again with sharing mode (the area's or exclusive)
// and reloads the next free block.
int16_t reopen(Environment &env, WorkArea &a, uint16_t sharing) {
    AreaMemoState &m = state(a);
    if (is_open(m)) file::close(m.memo_file, &m.memo_memory_file);
    m.memo_file = -1;
    int fd = -1;
    if (file::open(&fd, &env, m.memo_file_name, static_cast<uint16_t>(sharing | kOpenReadWrite), 0, 0,
                   &m.memo_memory_file, sizeof m.memo_file_name) != 0)
        return -1;
    m.memo_file = fd;
    uint8_t h[4] = {};
    m.memo_next_block = file::read_at(fd, 0, h, 4, &m.memo_memory_file) == 4 ? get32(h) : 0;
    return 0;
}

}  // namespace

bool pack_temp_name(const char *memo_name, char *out, size_t size) {
    return file::replace_extension(memo_name, ".$$$", out, size);
}

bool pack_journal_name(const char *memo_name, char *out, size_t size) {
    return file::replace_extension(memo_name, ".$mj", out, size);
}

int16_t recover_pack(Environment &env, WorkArea &a, const char *memo_name) {
    if (memo_name[0] == '@') return 0;  // in-memory files are packed in memory
    // A reader that may not write leaves the journal for the next open
    // that may.
    if (os::read_only()) return 0;
    char journal[kPathSize], temp[kPathSize];
    if (!pack_journal_name(memo_name, journal, sizeof journal) || !pack_temp_name(memo_name, temp, sizeof temp) ||
        !exists(journal))
        return 0;
    int fd = -1;
    // A journal held by another program is a pack that is still running.
    if (file::open(&fd, &env, journal, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof journal) != 0)
        return 0;
    std::vector<uint8_t> bytes;
    uint8_t piece[8192];
    for (uint32_t n; (n = file::read(fd, piece, sizeof piece, nullptr)) > 0;) bytes.insert(bytes.end(), piece, piece + n);
    std::vector<Change> changes;
    bool complete = decode_journal(bytes, &changes);
    int16_t code = 0;
    if (complete && exists(temp)) {
        if (!apply(a, changes, false)) code = set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name);
        else if (file::rename(temp, memo_name) != 0) code = set_code(env, VDB_ERR_RENAME, temp);
    } else if (!complete) {
        file::remove(temp);
    }
    file::close(fd, nullptr);
    if (code == 0) file::remove(journal);
    return code;
}

int16_t pack(Environment &env, WorkArea &a) {
    AreaMemoState &m = state(a);
    const bool in_memory = m.memo_memory_file.in_memory() || a.table_memory_file.in_memory();
    int16_t code = 0;

    // Exclusive use of the memo file for the whole operation.
    if (!in_memory && (!a.opened_exclusive || !is_open(m))) {
        if (reopen(env, a, kShareExclusive) != 0) {
            code = set_code(env, VDB_ERR_NEEDS_EXCLUSIVE, m.memo_file_name);
            if (reopen(env, a, a.open_mode & 0x70) != 0) set_error_file(m.memo_file_name);
            return code;
        }
    }

    char temp[kPathSize] = {}, journal[kPathSize] = {};
    int journal_fd = -1, temp_fd = -1;
    std::vector<uint8_t> image;
    bool journal_made = false, temp_made = false, committed = false, renamed = false;
    std::vector<Change> changes;
    struct Patch {
        uint32_t offset;
        std::vector<uint8_t> plain;
    };
    std::vector<Patch> current;  // the current record's new field bytes
    uint32_t next = 1;
    progress::Window bar;  // destroyed when pack returns

    auto finish = [&](int16_t result) -> int16_t {
        if (bar.record) progress::end(bar.record);
        if (temp_fd >= 0) file::close(temp_fd, nullptr);
        if (!renamed && temp_made && !committed) file::remove(temp);
        if (journal_fd >= 0) file::close(journal_fd, nullptr);
        if (journal_made && (!committed || renamed || result == 0)) file::remove(journal);
        if (!in_memory && reopen(env, a, a.open_mode & 0x70) != 0 && result == 0)
            result = set_code(env, VDB_ERR_OPEN, m.memo_file_name);
        if (result == 0) {
            for (const Patch &p : current) {
                std::memcpy(a.record_buffer + p.offset, p.plain.data(), p.plain.size());
                std::memcpy(a.previous_record + p.offset, p.plain.data(), p.plain.size());
            }
            m.memo_next_block = next;
            env.error_code = 0;
        } else {
            env.error_code = result;
        }
        return result;
    };

    if (!in_memory) {
        if (!pack_temp_name(m.memo_file_name, temp, sizeof temp) ||
            !pack_journal_name(m.memo_file_name, journal, sizeof journal))
            return finish(set_code(env, VDB_ERR_MEMO_CREATE, m.memo_file_name));
        // 1. The journal first: it marks the pack in progress.
        if (file::open(&journal_fd, &env, journal, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                       sizeof journal) != 0) {
            journal_fd = -1;
            return finish(set_code(env, VDB_ERR_MEMO_CREATE, journal));
        }
        journal_made = true;
        // 2. The new memo file.
        temp_made = true;
        if (create_file(env, temp) != 0) return finish(set_code(env, VDB_ERR_MEMO_CREATE, temp));
        if (file::open(&temp_fd, &env, temp, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof temp) != 0) {
            temp_fd = -1;
            return finish(set_code(env, VDB_ERR_MEMO_CREATE, temp));
        }
    } else {
        image.assign(kBlockSize + 1, 0);
        image[kBlockSize] = kTerminator;
    }
    Target target = in_memory ? Target(&image) : Target(temp_fd);

    struct MemoField {
        char type;
        uint32_t offset, width;
    };
    std::vector<MemoField> memo_fields;
    for (const FieldDesc &f : a.fields)
        if (f.field_type == 'M' || f.field_type == 'P' || f.field_type == 'O')
            memo_fields.push_back({f.field_type, f.field_offset, f.width});

    const uint32_t length = a.record_length;
    const uint32_t total = a.record_count;
    // Sizes tell a short read at the end of a file from a failed one.
    int64_t memo_end = file::seek(m.memo_file, 0, 2, &m.memo_memory_file);
    int64_t table_end = file::seek(a.table_file, 0, 2, &a.table_memory_file);
    const uint64_t memo_size = memo_end > 0 ? static_cast<uint64_t>(memo_end) : 0;
    const uint64_t table_size = table_end > 0 ? static_cast<uint64_t>(table_end) : 0;
    if (total > 0 && length > 0) {
        bar.record = progress::create(env.environment_handle, env.owner_window, static_cast<int32_t>(total),
                               env.progress_step, env.caption[0] ? env.caption : nullptr, a.table_file_name,
                               temp[0] ? temp : m.memo_file_name, "Packing Memo File...", 0);
        uint32_t per_batch = std::max<uint32_t>(1, kBatchBytes / length);
        std::vector<uint8_t> batch, buffer, plain(length);
        uint32_t recno = 1;
        while (recno <= total) {
            uint32_t count = std::min(per_batch, total - recno + 1);
            batch.resize(size_t{count} * length);
            uint64_t at = a.header_length + uint64_t{recno - 1} * length;
            uint32_t got = file::read_at(a.table_file, static_cast<int64_t>(at), batch.data(),
                                         static_cast<uint32_t>(batch.size()), &a.table_memory_file);
            if (got < batch.size() && at + got < table_size)
                return finish(set_code(env, VDB_ERR_READ, a.table_file_name));
            uint32_t records = got / length;
            for (uint32_t r = 0; r < records; ++r, ++recno) {
                if (bar.record) progress::go(bar.record);
                const uint8_t *stored = batch.data() + size_t{r} * length;
                std::memcpy(plain.data(), stored, length);
                if (a.table_password[0]) cipher::decipher(a.table_password, plain.data(), length, 0);
                for (const MemoField &f : memo_fields) {
                    uint32_t b = field_block(plain.data() + f.offset, f.width);
                    if (b == 0) continue;
                    uint32_t copied = 0;
                    bool read_failed = false;
                    if (!copy_memo(m, f.type, b, target, next, &copied, buffer, memo_size, &read_failed))
                        return finish(set_code(env, read_failed ? VDB_ERR_MEMO_READ : VDB_ERR_MEMO_WRITE,
                                               a.table_file_name));
                    // A pointer with nothing behind it (past the end of the
                    // file) becomes an empty memo instead of naming the
                    // next memo's blocks.
                    std::vector<uint8_t> fresh(f.width, ' ');
                    if (copied) {
                        uint32_t v = next;
                        for (uint32_t i = f.width; i > 0 && v; --i, v /= 10)
                            fresh[i - 1] = static_cast<uint8_t>('0' + v % 10);
                        if (v != 0 || uint64_t{next} + copied > UINT32_MAX)
                            return finish(set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name));
                        next += copied;
                    }
                    if (std::memcmp(fresh.data(), plain.data() + f.offset, f.width) == 0) continue;
                    if (recno == a.record_number) current.push_back({f.offset, fresh});
                    Change c;
                    c.offset = at + uint64_t{r} * length + f.offset;
                    c.old.assign(stored + f.offset, stored + f.offset + f.width);
                    c.fresh = fresh;
                    if (a.table_password[0]) cipher::encipher(a.table_password, c.fresh.data(), f.width, f.offset);
                    changes.push_back(std::move(c));
                }
            }
            if (records < count) break;  // the table file ends early
        }
    }

    // The new file's header, then it is made durable.
    uint8_t h[4];
    put32(h, next);
    if (!target.write_at(0, h, 4) || !target.flush())
        return finish(set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name));

    if (in_memory) {
        // Memory files reach the disk only when closed: the new image simply
        // replaces the old one.
        bool applied = apply(a, changes, false);
        a.forget_read_ahead();
        if (!applied) {
            apply(a, changes, true);
            return finish(set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name));
        }
        if (file::truncate(m.memo_file, 0, &m.memo_memory_file) != 0 ||
            file::seek(m.memo_file, 0, 0, &m.memo_memory_file) != 0 ||
            file::large_write(&m.memo_file, image.data(), static_cast<uint32_t>(image.size()),
                              &m.memo_memory_file) != image.size()) {
            apply(a, changes, true);
            return finish(set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name));
        }
        return finish(0);
    }

    // 3. The journal: from here on the new pair is decided.
    std::vector<uint8_t> j = encode_journal(changes, next);
    if (file::large_write(&journal_fd, j.data(), static_cast<uint32_t>(j.size()), nullptr) != j.size() ||
        file::commit(journal_fd, nullptr) != 0)
        return finish(set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name));
    committed = true;
    // 4. The table's new numbers.
    bool applied = apply(a, changes, false);
    a.forget_read_ahead();
    if (!applied) {
        code = set_code(env, VDB_ERR_MEMO_WRITE, a.table_file_name);
        if (apply(a, changes, true)) committed = false;  // undone: discard the journal and the new file
        return finish(code);
    }
    // 5. The new memo file takes the old one's name.
    file::close(temp_fd, nullptr);
    temp_fd = -1;
    if (file::rename(temp, m.memo_file_name) != 0) {
        code = set_code(env, VDB_ERR_RENAME, temp);
        if (apply(a, changes, true)) committed = false;
        return finish(code);
    }
    renamed = true;
    // 6. The journal goes (finish deletes it).
    return finish(0);
}

}  // namespace vdb::memo
