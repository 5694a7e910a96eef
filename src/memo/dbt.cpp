// The record layer of the DBT file (see dbt.h).
#include "engine/assert.h"
#include "memo/dbt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "platform/byte_order.h"
#include "platform/lock_wait.h"
#include "platform/ui.h"

namespace vdb::memo {

namespace {

// Attempts of the memo header lock before the wait may give up; the wait
// itself is paced and bounded by the platform's lock wait.
constexpr unsigned kLockAttempts = 10002;

// Reads go in pieces that start small (most memos are short) and grow.
constexpr uint32_t kFirstPiece = 4096;
constexpr uint32_t kLargestPiece = 256 * 1024;

uint64_t offset_of(uint32_t block) { return uint64_t{block} * kBlockSize; }

uint32_t read_at(AreaMemoState &m, uint64_t at, void *buffer, uint32_t count) {
    return m.memo_file.read_at(static_cast<int64_t>(at), buffer, count);
}

// Positioned writes (no seek first), in the same pieces as a large write.
bool write_at(AreaMemoState &m, uint64_t at, const void *buffer, uint32_t count) {
    constexpr uint32_t kWritePiece = 32767;
    auto *p = static_cast<const uint8_t *>(buffer);
    uint32_t done = 0;
    while (done < count) {
        uint32_t piece = std::min(kWritePiece, count - done);
        if (m.memo_file.write_at(static_cast<int64_t>(at + done), p + done, piece) != piece) return false;
        done += piece;
    }
    return true;
}

uint64_t file_size(AreaMemoState &m) {
    int64_t n = m.memo_file.seek(0, 2);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// The window a walk reads memos through, at its largest.
constexpr uint32_t kLargestWindow = 256 * 1024;

// True when the window may serve reads: a DBT file on disk that only this
// area writes, and only through store_record (which drops the window).
bool windowed(const WorkArea &a, const AreaMemoState &m) {
    return !a.memo_form && held_exclusively(a) && m.memo_file.handle >= 0 && !m.memo_file.in_memory() &&
           !m.memo_file.view;
}

// Reads the window at offset at: as large as it was when this read follows
// the last one (grown four times, up to the largest), else one first piece.
void fill_window(AreaMemoState &m, uint64_t at) {
    bool follows = m.window_span && at >= m.last_end && at - m.last_end <= kBlockSize;
    m.window_span = follows ? std::min(m.window_span * 4, kLargestWindow) : kFirstPiece;
    if (m.window.size() < m.window_span) m.window.resize(m.window_span);
    m.window_at = at;
    m.window_bytes = read_at(m, at, m.window.data(), m.window_span);
}

// The text scan: bytes before the first 0x1A from block on. Copies at most
// limit bytes into out (when given) and stops there unless the full length
// is wanted; keep (when given) receives every text byte seen. With window,
// the bytes come from the area's window as long as it holds them.
uint64_t scan_text(AreaMemoState &m, bool window, uint32_t block, uint8_t *out, uint64_t limit, bool full,
                   std::vector<uint8_t> *keep) {
    uint64_t at = offset_of(block);
    uint64_t length = 0;
    if (window) {
        auto inside = [&] { return at >= m.window_at && at < m.window_at + m.window_bytes; };
        if (!inside()) fill_window(m, at);
        if (!inside()) return 0;  // at or past the end of the file
        const uint8_t *p = m.window.data() + (at - m.window_at);
        auto avail = static_cast<uint32_t>(m.window_at + m.window_bytes - at);
        bool at_end = m.window_bytes < m.window_span;  // the read came short: the file ends there
        const auto *end = static_cast<const uint8_t *>(std::memchr(p, kTerminator, avail));
        if (!end && !at_end && m.window_at != at) {
            // The memo runs on past the window: read it again from here.
            fill_window(m, at);
            p = m.window.data();
            avail = m.window_bytes;
            at_end = m.window_bytes < m.window_span;
            end = static_cast<const uint8_t *>(std::memchr(p, kTerminator, avail));
        }
        uint32_t text = end ? static_cast<uint32_t>(end - p) : avail;
        if (keep) keep->insert(keep->end(), p, p + text);
        if (out && limit) std::memcpy(out, p, static_cast<size_t>(std::min<uint64_t>(limit, text)));
        length = text;
        m.last_end = at + text;
        if (end || at_end) return length;
        if (!full && out && length >= limit) return length;
        at += text;  // longer than the largest window: read on below
    }
    // Most memos end in the first piece; a longer one is read on in one
    // large piece (what the output can still take, or the largest).
    auto next_piece = [&] {
        uint64_t left = out && !full ? limit - length : kLargestPiece;
        return static_cast<uint32_t>(std::clamp<uint64_t>(left, kFirstPiece, kLargestPiece));
    };
    uint32_t piece = length ? next_piece() : kFirstPiece;
    std::vector<uint8_t> local;
    while (true) {
        uint8_t *dest;
        uint32_t want = piece;
        bool direct = out && length < limit && limit - length >= piece;
        if (direct) {
            dest = out + length;
        } else {
            local.resize(piece);
            dest = local.data();
        }
        uint32_t got = read_at(m, at, dest, want);
        if (got == 0) break;
        const auto *end = static_cast<const uint8_t *>(std::memchr(dest, kTerminator, got));
        uint32_t text = end ? static_cast<uint32_t>(end - dest) : got;
        if (keep) keep->insert(keep->end(), dest, dest + text);
        if (out && !direct && length < limit) {
            uint64_t room = limit - length;
            std::memcpy(out + length, dest, static_cast<size_t>(std::min<uint64_t>(room, text)));
        }
        length += text;
        if (end || got < want) break;
        if (!full && out && length >= limit) break;
        if (length >= kLargestLength && !keep) break;
        at += got;
        piece = next_piece();
    }
    if (window) m.last_end = offset_of(block) + length;
    return length;
}

}  // namespace

bool is_open(const AreaMemoState &m) { return m.memo_file.is_open(); }

bool held_exclusively(const WorkArea &a) {
    uint16_t share = a.open_mode & 0x70;
    return share == kShareExclusive || share == 0x20 || share == 0x30;
}

namespace {
bool wait_for_byte(AreaMemoState &m, int64_t offset) {
    return os::wait_for_lock(
        [&] {
            int r = m.memo_file.lock_range(offset, offset);
            // -2: the file takes no locks at all; waiting would never end.
            return r == 0 ? os::LockTry::locked : r == -2 ? os::LockTry::refused : os::LockTry::busy;
        },
        kLockAttempts);
}
}  // namespace

// Two bytes, always in this order: ours (kLockBase), then byte 0, which
// other xBase engines lock while they allocate memo blocks. Holding both
// keeps their allocations and ours apart; the fixed order means two of our
// programs never hold one each.
int16_t lock_header(Environment &env, WorkArea &a) {
    if (!env.shared) return 0;
    AreaMemoState &m = state(a);
    if (m.memo_file.in_memory()) return 0;
    bool locked = wait_for_byte(m, kLockBase);
    if (locked) {
        locked = wait_for_byte(m, kForeignLockByte);
        if (!locked) m.memo_file.unlock_range(kLockBase, kLockBase);
    }
    if (locked) return 0;
    show_lock_message(&env, a.table_file_name);
    return table_failure(a, VDB_ERR_MEMO_HEADER_LOCK);
}

void unlock_header(Environment &env, WorkArea &a) {
    if (!env.shared) return;
    AreaMemoState &m = state(a);
    if (m.memo_file.in_memory()) return;
    m.memo_file.unlock_range(kForeignLockByte, kForeignLockByte);
    m.memo_file.unlock_range(kLockBase, kLockBase);
}

int16_t memo_length(Environment &, WorkArea &a, uint32_t block, char type, uint64_t *length,
                    std::vector<uint8_t> *keep) {
    *length = 0;
    AreaMemoState &m = state(a);
    if (block == 0 || !is_open(m)) return 0;
    if (type == 'M') {
        *length = std::min<uint64_t>(scan_text(m, windowed(a, m), block, nullptr, 0, true, keep), kLargestLength);
        return 0;
    }
    if (type == 'P') {
        uint8_t h[kPictureHeaderBytes];
        if (read_at(m, offset_of(block), h, sizeof h) != sizeof h) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
        auto picture_size = static_cast<int32_t>(get32(h + 1));
        if (picture_size <= 0) return 0;
        auto stored = h[7] ? static_cast<int32_t>(get32(h + 8)) : picture_size;
        *length = stored > 0 ? static_cast<uint64_t>(stored) : 0;
        return 0;
    }
    uint8_t h[kOleHeaderBytes];
    if (read_at(m, offset_of(block), h, sizeof h) != sizeof h) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
    *length = get32(h);
    return 0;
}

uint32_t read_text(WorkArea &a, uint32_t block, char *out, uint32_t size) {
    if (!out || size == 0) return 0;
    AreaMemoState &m = state(a);
    uint64_t n = 0;
    if (block != 0 && is_open(m) && size > 1)
        n = std::min<uint64_t>(scan_text(m, windowed(a, m), block, reinterpret_cast<uint8_t *>(out), size - 1, false,
                                         nullptr),
                               size - 1);
    out[n] = 0;
    return static_cast<uint32_t>(n);
}

namespace {
// True when the bytes from offset `from` to the end of the file are what a
// file whose last memo ends before `from` may hold there: at most one block
// of terminators and zero padding (a new file's 0x1A at offset 512, the
// second 0x1A some programs write after a memo that fills its block).
bool tail_is_free(AreaMemoState &m, uint64_t from, uint64_t size) {
    if (size <= from) return true;
    if (size - from > kBlockSize) return false;
    uint8_t tail[kBlockSize];
    uint32_t want = static_cast<uint32_t>(size - from);
    if (read_at(m, from, tail, want) != want) return false;
    for (uint32_t i = 0; i < want; ++i)
        if (tail[i] != kTerminator && tail[i] != 0) return false;
    return true;
}
}  // namespace

uint32_t next_free_block(WorkArea &a, uint64_t *size, bool *damaged) {
    AreaMemoState &m = state(a);
    if (damaged) *damaged = false;
    *size = file_size(m);
    uint64_t end = (*size + kBlockSize - 1) / kBlockSize;  // first block after the last byte
    if (end < 1) end = 1;
    auto end_block = static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
    uint8_t h[4] = {};
    uint32_t next = read_at(m, 0, h, 4) == 4 ? get32(h) : 0;
    if (next > end) return end_block;  // a file cut short: its end is free
    // 0 names the header, and a block before the file's last data would
    // put the next memo over memos in use: the end of the file is free.
    if (next == 0 || (next < end && !tail_is_free(m, offset_of(next), *size))) {
        if (damaged) *damaged = true;
        return end_block;
    }
    return next;
}

void report_header_damage(Environment &env, WorkArea &a, uint32_t header_next, uint32_t used) {
    AreaMemoState &m = state(a);
    if (m.header_damage_reported) return;
    m.header_damage_reported = true;
    char *message = scratch_text();
    std::snprintf(message, kScratchSize,
                  "The header of the MEMO file\n[%.3000s]\nnames block %u as the next free one, but "
                  "memos fill the file up to block %u.\nNew memos are written at the end of the "
                  "file; check and pack it.",
                  m.memo_file_name, static_cast<unsigned>(header_next), static_cast<unsigned>(used));
    ui::message_box(env.owner_window, message, env.caption, VDB_MB_OK);
}

int16_t write_header(WorkArea &a) {
    if (!a.memo) return 0;
    AreaMemoState &m = state(a);
    if (!m.header_dirty || !is_open(m)) return 0;
    uint8_t h[4];
    put32(h, m.memo_next_block);
    if (!write_at(m, 0, h, 4)) {
        set_error_file(m.memo_file_name);
        return VDB_ERR_WRITE;
    }
    m.header_dirty = false;
    return 0;
}

int16_t store_record(Environment &env, WorkArea &a, char type, const uint8_t *bytes, uint32_t size,
                     uint64_t write_length, uint32_t old_block, uint32_t *new_block,
                     uint32_t largest_block) {
    *new_block = old_block;
    AreaMemoState &m = state(a);
    VDB_ASSERT(memo_state_ok(a));
    if (!is_open(m)) {
        set_error_file(m.memo_file_name[0] ? m.memo_file_name : a.table_file_name);
        return VDB_ERR_MEMO_OPEN;
    }
    if (int16_t code = lock_header(env, a)) return code;
    struct Unlock {
        Environment &env;
        WorkArea &a;
        ~Unlock() { unlock_header(env, a); }
    } unlock{env, a};

    // A file held exclusively has its header checked once; from then on
    // the next free block is the one kept here. Otherwise another program
    // may have written memos since: the header is read under the lock.
    const bool kept = held_exclusively(a);
    uint64_t file_bytes = 0;
    bool file_bytes_known = false;
    uint32_t next;
    if (kept && m.next_known) {
        next = m.memo_next_block;
    } else {
        bool damaged = false;
        next = next_free_block(a, &file_bytes, &damaged);
        file_bytes_known = true;
        if (damaged) {
            uint8_t h[4] = {};
            report_header_damage(env, a, read_at(m, 0, h, 4) == 4 ? get32(h) : 0, next);
        }
        if (kept) {
            m.memo_next_block = next;
            m.next_known = true;
        }
    }
    uint64_t needed = std::max(blocks_for(write_length), blocks_for(size));

    // In place when the old record counts at least as many blocks and lies
    // inside the allocated part of the file (a damaged pointer past the
    // next free block would be overwritten by the next memo at the end).
    bool in_place = false;
    std::vector<uint8_t> old_bytes;
    if (old_block != 0 && old_block < next) {
        uint64_t old_length = 0;
        if (int16_t code = memo_length(env, a, old_block, type, &old_length)) return code;
        uint64_t old_blocks = blocks_for(old_length);
        in_place = needed <= old_blocks && uint64_t{old_block} + old_blocks <= next;
    }
    uint32_t first = in_place ? old_block : next;
    if (!in_place && (uint64_t{next} + needed > UINT32_MAX || next > largest_block))
        return table_failure(a, VDB_ERR_MEMO_WRITE);

    uint64_t at = offset_of(first);
    if (in_place) {
        if (!file_bytes_known) file_bytes = file_size(m);
        // What the rewrite covers, to put back if it fails half way.
        uint64_t span = std::min<uint64_t>(offset_of(first) + needed * kBlockSize, file_bytes);
        if (span > at) {
            old_bytes.resize(static_cast<size_t>(span - at));
            old_bytes.resize(read_at(m, at, old_bytes.data(), static_cast<uint32_t>(old_bytes.size())));
        }
    }
    m.window_bytes = 0;  // what was read may change now

    // The record ends with its 0x1A. When the memo's last block has room,
    // a second 0x1A follows it, as dBase III writes them: readers that look
    // for two of them (python's dbf, Perl's XBase) then find the end too.
    // The byte lies inside the memo's own blocks, after the terminator.
    // Up to 64 KB the record goes in one write of its image.
    uint32_t ends = (uint64_t{size} + 1) % kBlockSize != 0 ? 2 : 1;
    static const uint8_t kEnds[2] = {kTerminator, kTerminator};
    bool ok;
    if (size <= 64 * 1024) {
        uint8_t local[4096];
        uint8_t *record = local;
        if (size + ends > sizeof local) {
            if (m.write_image.size() < size + ends) m.write_image.resize(size + ends);
            record = m.write_image.data();
        }
        if (size) std::memcpy(record, bytes, size);
        std::memcpy(record + size, kEnds, ends);
        ok = write_at(m, at, record, size + ends);
    } else {
        ok = write_at(m, at, bytes, size) && write_at(m, at + size, kEnds, ends);
    }
    if (!ok) {
        if (in_place) {
            if (!old_bytes.empty()) write_at(m, at, old_bytes.data(), static_cast<uint32_t>(old_bytes.size()));
            if (file_size(m) > file_bytes) m.memo_file.truncate(static_cast<uint32_t>(file_bytes));
        }
        return table_failure(a, VDB_ERR_MEMO_WRITE);
    }
    if (!in_place) {
        uint32_t after = static_cast<uint32_t>(first + needed);
        if (kept) {
            // Written at commit and close; until then a new open (after a
            // crash) finds memos past the header's block and puts new ones
            // after them (next_free_block).
            m.header_dirty = true;
        } else {
            uint8_t h[4];
            put32(h, after);
            if (!write_at(m, 0, h, 4)) return table_failure(a, VDB_ERR_MEMO_WRITE);
        }
        m.memo_next_block = after;
    }
    *new_block = first;
    return 0;
}

int16_t read_record(Environment &, WorkArea &a, uint32_t block, char type,
                    std::vector<uint8_t> *out) {
    out->clear();
    AreaMemoState &m = state(a);
    if (block == 0 || !is_open(m)) return 0;
    if (type == 'M') {
        scan_text(m, windowed(a, m), block, nullptr, 0, true, out);
        return 0;
    }
    uint32_t head = type == 'P' ? kPictureHeaderBytes : kOleHeaderBytes;
    uint8_t h[kPictureHeaderBytes];
    if (read_at(m, offset_of(block), h, head) != head) return VDB_CORRUPT(table_failure(a, VDB_ERR_MEMO_READ));
    uint64_t span;
    if (type == 'P') {
        auto picture_size = static_cast<int32_t>(get32(h + 1));
        auto stored = h[7] ? static_cast<int32_t>(get32(h + 8)) : picture_size;
        span = stored > static_cast<int32_t>(head) ? static_cast<uint64_t>(stored) : head;
    } else {
        span = uint64_t{head} + get32(h);
    }
    uint64_t available = file_size(m);
    uint64_t start = offset_of(block);
    span = std::min(span, available > start ? available - start : 0);
    if (span > kLargestLength) span = kLargestLength;
    out->resize(static_cast<size_t>(span));
    uint64_t done = 0;
    while (done < span) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(kLargestPiece, span - done));
        uint32_t n = read_at(m, start + done, out->data() + done, piece);
        done += n;
        if (n < piece) break;
    }
    out->resize(static_cast<size_t>(done));
    return 0;
}

}  // namespace vdb::memo
