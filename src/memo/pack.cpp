// Packing the memo file; the order of its steps and what an interrupted
// pack leaves are described in pack.h.
#include "memo/dir_sync.h"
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
        ok = a.table_file.seek(static_cast<int64_t>(c.offset), 0) ==
                 static_cast<int64_t>(c.offset) &&
             a.table_file.write(bytes.data(), static_cast<uint32_t>(bytes.size())) == bytes.size() &&
             ok;
        if (!ok && !undo) return false;
    }
    return a.table_file.commit() == 0 && ok;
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
        uint32_t got = m.memo_file.read_at(static_cast<int64_t>(from), h, head);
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
        uint32_t got = m.memo_file.read_at(static_cast<int64_t>(from + done * kBlockSize), buffer.data(), blocks * kBlockSize);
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

// Opens the memo file again with sharing mode (the area's or exclusive)
// and reloads the next free block.
int16_t reopen(Environment &env, WorkArea &a, uint16_t sharing) {
    AreaMemoState &m = state(a);
    if (is_open(m)) m.memo_file.close();
    m.memo_file.handle = -1;
    if (file::open(m.memo_file, &env, m.memo_file_name, static_cast<uint16_t>(sharing | kOpenReadWrite), 0, 0,
                   sizeof m.memo_file_name) != 0) {
        m.memo_file.handle = -1;
        return -1;
    }
    forget_contents(m);
    uint8_t h[4] = {};
    m.memo_next_block = m.memo_file.read_at(0, h, 4) == 4 ? get32(h) : 0;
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
        if (!apply(a, changes, false)) code = failure_in(a.table_file_name, VDB_ERR_MEMO_WRITE);
        else if (file::rename(temp, memo_name) != 0) code = failure_in(temp, VDB_ERR_RENAME);
        else sync_directory_of(memo_name);   // the new name is on the disk before the journal goes
    } else if (!complete) {
        file::remove(temp);
    }
    file::close(fd, nullptr);
    if (code == 0) file::remove(journal);
    return code;
}

namespace {

// A memo field of the record layout.
struct MemoField {
    char type;
    uint32_t offset, width;
};

// The current record's new bytes of one field, for buffer A and the
// previous record once the pack has succeeded.
struct Patch {
    uint32_t offset;
    std::vector<uint8_t> plain;
};

// One pack of the memo file of an area, step by step (the order is in
// pack.h). Every step returns 0 or the error code with %D set; finish() is
// the one way out once the memo file is held exclusively: it undoes what
// the steps left behind, opens the memo file again with the area's sharing
// and, on success, hands the current record its new numbers.
class Packer {
public:
    Packer(Environment &env, WorkArea &a)
        : env_(env), a_(a), m_(state(a)),
          in_memory_(m_.memo_file.in_memory() || a.table_file.in_memory()) {}

    int16_t run() {
        if (int16_t code = take_exclusive()) return code;
        if (int16_t code = make_journal_and_file()) return finish(code);
        Target target = in_memory_ ? Target(&image_) : Target(temp_fd_);
        if (int16_t code = copy_records(target)) return finish(code);
        if (int16_t code = write_header(target)) return finish(code);
        if (in_memory_) return finish(replace_image());
        if (int16_t code = commit_journal()) return finish(code);
        return finish(apply_and_rename());
    }

private:
    // Sets %D and gives the code back; the caller stores it as the
    // environment's error code.
    static int16_t fail(int16_t code, const char *name) {
        set_error_file(name);
        return code;
    }

    int16_t take_exclusive();
    int16_t make_journal_and_file();
    int16_t copy_records(Target &target);
    int16_t copy_batch(Target &target, const std::vector<uint8_t> &batch, uint64_t at, uint32_t records,
                       uint32_t *recno);
    int16_t copy_field(Target &target, const MemoField &f, const uint8_t *stored, uint64_t record_at,
                       uint32_t recno);
    int16_t write_header(Target &target);
    int16_t replace_image();
    int16_t commit_journal();
    int16_t apply_and_rename();
    int16_t finish(int16_t result);

    Environment &env_;
    WorkArea &a_;
    AreaMemoState &m_;
    const bool in_memory_;
    char temp_[kPathSize] = {}, journal_[kPathSize] = {};
    int journal_fd_ = -1, temp_fd_ = -1;
    std::vector<uint8_t> image_;   // the new memo file of an in-memory pack
    bool journal_made_ = false, temp_made_ = false, committed_ = false, renamed_ = false;
    std::vector<Change> changes_;
    std::vector<Patch> current_;   // the current record's new field bytes
    std::vector<MemoField> memo_fields_;
    std::vector<uint8_t> copy_buffer_, plain_;
    uint64_t memo_size_ = 0;
    uint32_t next_ = 1;            // the next free block of the new file
    progress::Window bar_;         // destroyed when the pack returns
};

// Exclusive use of the memo file for the whole operation. Returns without
// finish(): nothing has been made yet and the memo file is opened again
// here with the area's sharing.
int16_t Packer::take_exclusive() {
    if (in_memory_ || (a_.opened_exclusive && is_open(m_))) return 0;
    if (reopen(env_, a_, kShareExclusive) == 0) return 0;
    int16_t code = fail(VDB_ERR_NEEDS_EXCLUSIVE, m_.memo_file_name);
    if (reopen(env_, a_, a_.open_mode & 0x70) != 0) set_error_file(m_.memo_file_name);
    return code;
}

// The journal and the new memo file beside the old one (steps 1 and 2), or
// the empty memory image of an in-memory pack.
int16_t Packer::make_journal_and_file() {
    if (in_memory_) {
        image_.assign(kBlockSize + 1, 0);
        image_[kBlockSize] = kTerminator;
        return 0;
    }
    if (!pack_temp_name(m_.memo_file_name, temp_, sizeof temp_) ||
        !pack_journal_name(m_.memo_file_name, journal_, sizeof journal_))
        return fail(VDB_ERR_MEMO_CREATE, m_.memo_file_name);
    // 1. The journal first: it marks the pack in progress.
    if (file::open(&journal_fd_, &env_, journal_, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                   sizeof journal_) != 0) {
        journal_fd_ = -1;
        return fail(VDB_ERR_MEMO_CREATE, journal_);
    }
    journal_made_ = true;
    // 2. The new memo file.
    temp_made_ = true;
    if (create_file(env_, temp_) != 0) return fail(VDB_ERR_MEMO_CREATE, temp_);
    if (file::open(&temp_fd_, &env_, temp_, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof temp_) != 0) {
        temp_fd_ = -1;
        return fail(VDB_ERR_MEMO_CREATE, temp_);
    }
    return 0;
}

// Reads the table in batches of records and copies the memos each record
// points to into the target, one after another from block 1.
int16_t Packer::copy_records(Target &target) {
    for (const FieldDesc &f : a_.fields)
        if (f.field_type == 'M' || f.field_type == 'P' || f.field_type == 'O')
            memo_fields_.push_back({f.field_type, f.field_offset, f.width});

    const uint32_t length = a_.record_length;
    const uint32_t total = a_.record_count;
    // Sizes tell a short read at the end of a file from a failed one.
    int64_t memo_end = m_.memo_file.seek(0, 2);
    int64_t table_end = a_.table_file.seek(0, 2);
    memo_size_ = memo_end > 0 ? static_cast<uint64_t>(memo_end) : 0;
    const uint64_t table_size = table_end > 0 ? static_cast<uint64_t>(table_end) : 0;
    if (total == 0 || length == 0) return 0;
    bar_.record = progress::create(env_.environment_handle, env_.owner_window, static_cast<int32_t>(total),
                                   env_.progress_step, env_.caption[0] ? env_.caption : nullptr,
                                   a_.table_file_name, temp_[0] ? temp_ : m_.memo_file_name,
                                   "Packing Memo File...", 0);
    uint32_t per_batch = std::max<uint32_t>(1, kBatchBytes / length);
    std::vector<uint8_t> batch;
    plain_.resize(length);
    uint32_t recno = 1;
    while (recno <= total) {
        uint32_t count = std::min(per_batch, total - recno + 1);
        batch.resize(size_t{count} * length);
        uint64_t at = a_.header_length + uint64_t{recno - 1} * length;
        uint32_t got = a_.table_file.read_at(static_cast<int64_t>(at), batch.data(), static_cast<uint32_t>(batch.size()));
        if (got < batch.size() && at + got < table_size) return fail(VDB_ERR_READ, a_.table_file_name);
        uint32_t records = got / length;
        if (int16_t code = copy_batch(target, batch, at, records, &recno)) return code;
        if (records < count) break;  // the table file ends early
    }
    return 0;
}

// The memos of the records of one batch read at table offset at; *recno
// follows the records.
int16_t Packer::copy_batch(Target &target, const std::vector<uint8_t> &batch, uint64_t at, uint32_t records,
                           uint32_t *recno) {
    const uint32_t length = a_.record_length;
    for (uint32_t r = 0; r < records; ++r, ++*recno) {
        if (bar_.record) progress::go(bar_.record);
        const uint8_t *stored = batch.data() + size_t{r} * length;
        std::memcpy(plain_.data(), stored, length);
        if (a_.table_password[0]) cipher::decipher(a_.table_password, plain_.data(), length, 0);
        for (const MemoField &f : memo_fields_)
            if (int16_t code = copy_field(target, f, stored, at + uint64_t{r} * length, *recno)) return code;
    }
    return 0;
}

// Copies the memo of one field of the record in plain_ (stored: the record
// as in the file, at table offset record_at) and notes the field's change.
int16_t Packer::copy_field(Target &target, const MemoField &f, const uint8_t *stored, uint64_t record_at,
                           uint32_t recno) {
    uint32_t b = field_block(plain_.data() + f.offset, f.width);
    if (b == 0) return 0;
    uint32_t copied = 0;
    bool read_failed = false;
    if (!copy_memo(m_, f.type, b, target, next_, &copied, copy_buffer_, memo_size_, &read_failed))
        return fail(read_failed ? VDB_ERR_MEMO_READ : VDB_ERR_MEMO_WRITE, a_.table_file_name);
    // A pointer with nothing behind it (past the end of the file) becomes an
    // empty memo instead of naming the next memo's blocks.
    std::vector<uint8_t> fresh(f.width, ' ');
    if (copied) {
        uint32_t v = next_;
        for (uint32_t i = f.width; i > 0 && v; --i, v /= 10) fresh[i - 1] = static_cast<uint8_t>('0' + v % 10);
        if (v != 0 || uint64_t{next_} + copied > UINT32_MAX) return fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
        next_ += copied;
    }
    if (std::memcmp(fresh.data(), plain_.data() + f.offset, f.width) == 0) return 0;
    if (recno == a_.record_number) current_.push_back({f.offset, fresh});
    Change c;
    c.offset = record_at + f.offset;
    c.old.assign(stored + f.offset, stored + f.offset + f.width);
    c.fresh = fresh;
    if (a_.table_password[0]) cipher::encipher(a_.table_password, c.fresh.data(), f.width, f.offset);
    changes_.push_back(std::move(c));
    return 0;
}

// The new file's header, then it is made durable.
int16_t Packer::write_header(Target &target) {
    uint8_t h[4];
    put32(h, next_);
    if (!target.write_at(0, h, 4) || !target.flush()) return fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
    return 0;
}

// Memory files reach the disk only when closed: the new image simply
// replaces the old one.
int16_t Packer::replace_image() {
    bool applied = apply(a_, changes_, false);
    a_.forget_read_ahead();
    if (!applied) {
        apply(a_, changes_, true);
        return fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
    }
    if (m_.memo_file.truncate(0) != 0 ||
        m_.memo_file.seek(0, 0) != 0 ||
        m_.memo_file.large_write(image_.data(), static_cast<uint32_t>(image_.size())) != image_.size()) {
        apply(a_, changes_, true);
        return fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
    }
    return 0;
}

// 3. The journal: from here on the new pair is decided.
int16_t Packer::commit_journal() {
    std::vector<uint8_t> j = encode_journal(changes_, next_);
    if (file::large_write(&journal_fd_, j.data(), static_cast<uint32_t>(j.size()), nullptr) != j.size() ||
        file::commit(journal_fd_, nullptr) != 0)
        return fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
    committed_ = true;
    return 0;
}

// Steps 4 and 5; a failure writes the old field bytes back first.
int16_t Packer::apply_and_rename() {
    // 4. The table's new numbers.
    bool applied = apply(a_, changes_, false);
    a_.forget_read_ahead();
    if (!applied) {
        int16_t code = fail(VDB_ERR_MEMO_WRITE, a_.table_file_name);
        if (apply(a_, changes_, true)) committed_ = false;  // undone: discard the journal and the new file
        return code;
    }
    // 5. The new memo file takes the old one's name.
    file::close(temp_fd_, nullptr);
    temp_fd_ = -1;
    if (file::rename(temp_, m_.memo_file_name) != 0) {
        int16_t code = fail(VDB_ERR_RENAME, temp_);
        if (apply(a_, changes_, true)) committed_ = false;
        return code;
    }
    renamed_ = true;
    // The new name reaches the disk before the journal goes.
    sync_directory_of(m_.memo_file_name);
    // 6. The journal goes (finish deletes it).
    return 0;
}

// Ends the window, removes what a failed pack made (a decided pack keeps
// its journal for the next open), opens the memo file again with the
// area's sharing and, on success, gives buffer A and the previous record
// the current record's new numbers.
int16_t Packer::finish(int16_t result) {
    if (bar_.record) progress::end(bar_.record);
    if (temp_fd_ >= 0) file::close(temp_fd_, nullptr);
    if (!renamed_ && temp_made_ && !committed_) file::remove(temp_);
    if (journal_fd_ >= 0) file::close(journal_fd_, nullptr);
    if (journal_made_ && (!committed_ || renamed_ || result == 0)) file::remove(journal_);
    if (!in_memory_ && reopen(env_, a_, a_.open_mode & 0x70) != 0 && result == 0)
        result = fail(VDB_ERR_OPEN, m_.memo_file_name);
    if (result != 0) return result;
    for (const Patch &p : current_) {
        std::memcpy(a_.record_buffer + p.offset, p.plain.data(), p.plain.size());
        std::memcpy(a_.previous_record + p.offset, p.plain.data(), p.plain.size());
    }
    m_.memo_next_block = next_;
    return 0;
}

}  // namespace

int16_t pack(Environment &env, WorkArea &a) {
    // The header kept in memory goes first: the file may be opened again.
    if (int16_t code = write_header(a)) return code;
    Packer packer(env, a);
    return packer.run();
}

}  // namespace vdb::memo
