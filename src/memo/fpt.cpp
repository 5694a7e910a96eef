// FPT and dBase IV/7 DBT memo files (see fpt.h).
#include "memo/fpt.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "memo/area_state.h"
#include "memo/dbt.h"
#include "veldadb/errors.h"

namespace vdb::memo {

namespace {

// Reads, writes and creates memo files in two layouts chosen by memo_form: numbers are big-endian
// for kFpt and little-endian for kDbt4. open_form_file checks the header and puts the block size
// in the work area, where later reads and writes take it from. A read finds the memo's data
// through locate and parse_form_block, and read_memo then fetches it. A write holds the header
// lock while it judges the old memo, rereads the header, stores the memo and, for a memo at the
// end, moves the next free block on.
constexpr uint8_t kFpt = 1;   // WorkArea::memo_form values
constexpr uint8_t kDbt4 = 2;
constexpr uint32_t kHeaderBytes = 512;
constexpr uint32_t kFptDefaultBlock = 64;
constexpr uint32_t kDbtDefaultBlock = 512;
constexpr uint32_t kTextType = 1;

uint32_t be32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t le32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
void put_be32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The first block after the header.
uint32_t first_block(uint32_t block_size) { return (kHeaderBytes + block_size - 1) / block_size; }

// Gives the code only; callers add the file name, through set_error_file, failure_in or
// table_failure.
int16_t damaged() { return VDB_CORRUPT(VDB_ERR_MEMO_READ); }

// A failed seek gives 0 like an empty file, so locate then finds each block beyond the end and
// refuses it.
uint64_t file_size(AreaMemoState &m) {
    int64_t n = m.memo_file.seek(0, 2);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

// The data of the memo at block: offset and length, checked against the file.
int16_t locate(WorkArea &a, AreaMemoState &m, uint32_t block, uint64_t *data_at, uint64_t *length,
               bool *terminated) {
    const uint32_t bs = a.memo_block_size;
    // The zero test must come first, because first_block divides by the block size.
    if (bs == 0 || block < first_block(bs)) return damaged();
    // Widened before multiplying: block 0x800000 of 512 bytes lies at 4 GiB, which would wrap to 0
    // in 32 bits.
    const uint64_t at = uint64_t{block} * bs;
    const uint64_t size = file_size(m);
    uint8_t head[8] = {};
    if (at + 8 > size) {
        // A dBase III style memo at the very end (fewer than 8 bytes).
        if (a.memo_form != kDbt4 || at >= size) return damaged();
    } else if (m.memo_file.read_at(static_cast<int64_t>(at), head, 8) != 8) {
        return damaged();
    }
    return parse_form_block(a.memo_form, head, at, size, data_at, length, terminated);
}

// Fills out (when given) with the memo's bytes: all of them, or up to a
// 0x1A for an unmarked dBase block. Returns the length.
int16_t read_memo(WorkArea &a, AreaMemoState &m, uint32_t block, std::vector<uint8_t> *out, uint64_t *length) {
    uint64_t at = 0, n = 0;
    bool terminated = false;
    if (int16_t code = locate(a, m, block, &at, &n, &terminated)) return code;
    if (!terminated) {
        *length = n;
        if (!out) return 0;
        // Only a caller that wants the bytes is refused here; one that asks for the length gets it
        // uncut. The resize cannot exceed the file's size, since parse_form_block has checked n
        // against it.
        if (n > kLargestLength) return damaged();
        out->resize(static_cast<size_t>(n));
        if (n && m.memo_file.read_at(static_cast<int64_t>(at), out->data(), static_cast<uint32_t>(n)) != n)
            return damaged();
        return 0;
    }
    // Unmarked text: read in pieces up to the first 0x1A or the end.
    std::vector<uint8_t> piece(4096);
    std::vector<uint8_t> text;
    uint64_t pos = at, end = at + n;
    while (pos < end) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(piece.size(), end - pos));
        uint32_t got = m.memo_file.read_at(static_cast<int64_t>(pos), piece.data(), want);
        // pos moves on by got, so without this stop a read that gives nothing would repeat for
        // ever.
        if (got == 0) break;
        const auto *stop = static_cast<const uint8_t *>(std::memchr(piece.data(), 0x1A, got));
        uint32_t take = stop ? static_cast<uint32_t>(stop - piece.data()) : got;
        text.insert(text.end(), piece.data(), piece.data() + take);
        // The test follows the insert, so the text may pass kLargestLength by up to one piece;
        // read_form_field cuts the result down.
        if (stop || text.size() > kLargestLength) break;
        pos += got;
    }
    *length = text.size();
    if (out) *out = std::move(text);
    return 0;
}

}  // namespace

int16_t parse_form_header(uint8_t form, const uint8_t *h, size_t size, uint64_t file_size, uint32_t *block_size,
                          uint32_t *next_free) {
    // The last header bytes used are 20 and 21, the block size of the kDbt4 layout, hence 22.
    if (size < 22 || file_size < 22) return damaged();
    uint32_t bs, next;
    if (form == kFpt) {
        next = be32(h);
        bs = (uint32_t{h[6]} << 8) | h[7];
        if (bs == 0) return damaged();
    } else {
        next = le32(h);
        bs = uint32_t{h[20]} | (uint32_t{h[21]} << 8);
        // Zero stands for 512 in this layout, while the kFpt branch refuses it.
        if (bs == 0) bs = kDbtDefaultBlock;
    }
    // A next free block inside the header, or beyond what the file can
    // reach, is a damaged header (rounded up: the last block may be short).
    const uint64_t blocks = (file_size + bs - 1) / bs;
    // With 64-byte blocks the first block is 8; a file of 600 bytes counts as 10 blocks, so 8 to
    // 10 are accepted. The max keeps the first block valid when the file is shorter than the
    // header block count. The outputs are set only once this has passed.
    if (next < first_block(bs) || next > std::max<uint64_t>(blocks, first_block(bs))) return damaged();
    *block_size = bs;
    *next_free = next;
    return 0;
}

// When *terminated comes back true, *length is only an upper bound: the text starts at the block
// itself, without a head, and the caller must look for the 0x1A, as read_memo does.
int16_t parse_form_block(uint8_t form, const uint8_t *head, uint64_t at, uint64_t size, uint64_t *data_at,
                         uint64_t *length, bool *terminated) {
    *terminated = false;
    if (at >= size) return damaged();
    if (form == kFpt) {
        if (at + 8 > size) return damaged();
        uint64_t n = be32(head + 4);
        // n is held in 64 bits, so a huge stored length cannot wrap the sum and slip past the
        // test.
        if (at + 8 + n > size) return damaged();
        *data_at = at + 8;
        *length = n;
        return 0;
    }
    if (at + 8 <= size && head[0] == 0xFF && head[1] == 0xFF && head[2] == 0x08 && head[3] == 0x00) {
        uint64_t n = le32(head + 4);
        // This length counts its own 8-byte head: 13 means 5 bytes of data and 8 an empty memo.
        // Less than 8 would wrap in the subtraction below.
        if (n < 8 || at + n > size) return damaged();
        *data_at = at + 8;
        *length = n - 8;
        return 0;
    }
    *terminated = true;
    *data_at = at;
    *length = size - at;
    return 0;
}

int16_t open_form_file(Environment &env, WorkArea &wa) {
    AreaMemoState &m = state(wa);
    const bool fpt = wa.memo_form == kFpt;
    const char *lower = fpt ? ".fpt" : ".dbt";
    const char *upper = fpt ? ".FPT" : ".DBT";
    int16_t code = VDB_ERR_MEMO_OPEN;
    // The upper-case name is tried after any failure of the lower-case one, and the code of the
    // last attempt is the one kept.
    for (const char *ext : {lower, upper}) {
        if (!file::replace_extension(wa.table_file_name, ext, m.memo_file_name, sizeof m.memo_file_name)) break;
        code = file::open(m.memo_file, &env, m.memo_file_name, static_cast<uint16_t>(wa.open_mode | kOpenReadWrite),
                          0, 0, sizeof m.memo_file_name);
        if (code == 0) break;
        m.memo_file.handle = -1;
    }
    if (code) {
        // The loop may have left the upper-case name in the buffer; the error names the lower-case
        // one.
        file::replace_extension(wa.table_file_name, lower, m.memo_file_name, sizeof m.memo_file_name);
        set_error_file(m.memo_file_name);
        return code == VDB_ERR_NO_MEMORY ? VDB_ERR_NO_MEMORY : VDB_ERR_MEMO_OPEN;
    }
    uint8_t header[32] = {};
    const uint64_t size = file_size(m);
    uint32_t bs = 0, next = 0;
    if (m.memo_file.read_at(0, header, sizeof header) != sizeof header ||
        parse_form_header(wa.memo_form, header, sizeof header, size, &bs, &next) != 0) {
        // Closed again so that the area is not left with an open file whose block size was never
        // accepted.
        m.memo_file.close();
        m.memo_file.handle = -1;
        return failure_in(m.memo_file_name, VDB_CORRUPT(VDB_ERR_MEMO_READ));
    }
    wa.memo_block_size = bs;
    m.memo_next_block = next;
    return 0;
}

// Returns 0 for an empty memo and for a failure alike; code tells them apart. A buffer with room
// is made an empty string first, so it is terminated on each way out.
uint32_t read_form_field(Environment &, WorkArea &a, uint32_t block, char *buffer, uint32_t size, int16_t &code) {
    code = 0;
    if (buffer && size) buffer[0] = 0;
    AreaMemoState &m = state(a);
    if (block == 0 || !m.memo_file.is_open()) return 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
    code = read_memo(a, m, block, buffer ? &bytes : nullptr, &length);
    if (code) {
        set_error_file(m.memo_file_name);
        return 0;
    }
    if (!buffer) return static_cast<uint32_t>(std::min<uint64_t>(length, kLargestLength));
    // Must precede the next line, where size - 1 would wrap. A size of 10 takes 9 bytes of a
    // longer memo and the zero byte.
    if (size == 0) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes.size(), size - 1));
    if (n) std::memcpy(buffer, bytes.data(), n);
    buffer[n] = 0;
    return n;
}

// *new_block stays 0 unless the write succeeds, and 0 is also the answer for an empty memo, so the
// returned code must be checked first.
int16_t write_form_field(Environment &env, WorkArea &a, const void *data, uint32_t length, uint32_t old_block,
                         uint32_t *new_block) {
    *new_block = 0;
    if (!data || length == 0) return 0;
    AreaMemoState &m = state(a);
    const uint32_t bs = a.memo_block_size;
    if (!m.memo_file.is_open() || bs == 0) return table_failure(a, VDB_ERR_MEMO_WRITE);
    if (int16_t code = lock_header(env, a)) return code;
    // Once the lock is held, returns go through done, which releases it.
    auto done = [&](int16_t code) {
        unlock_header(env, a);
        return code;
    };
    // The 8 bytes are the memo's head. With 64-byte blocks, 100 bytes of data need 108 bytes, or 2
    // blocks. An old memo of 57 bytes also fills 2 blocks and is overwritten; one of 56 fills 1,
    // and the new memo goes to the end. So does one whose old block is damaged or unmarked text.
    const uint64_t need = uint64_t{length} + 8;
    const uint64_t blocks = (need + bs - 1) / bs;
    // In place when the old memo's blocks can hold the new bytes.
    uint32_t block = 0;
    if (old_block) {
        uint64_t at = 0, n = 0;
        bool terminated = false;
        if (locate(a, m, old_block, &at, &n, &terminated) == 0 && !terminated &&
            (n + 8 + bs - 1) / bs >= blocks)
            block = old_block;
    }
    uint8_t header[32] = {};
    const uint64_t size = file_size(m);
    uint32_t next = 0, header_bs = 0;
    // The header is read afresh under the lock, since another user of a shared file may have moved
    // the next free block. A block size other than the area's would put the memo at a wrong
    // offset.
    if (m.memo_file.read_at(0, header, sizeof header) != sizeof header ||
        parse_form_header(a.memo_form, header, sizeof header, size, &header_bs, &next) != 0 || header_bs != bs)
        return done(table_failure(a, VDB_CORRUPT(VDB_ERR_MEMO_WRITE)));
    const bool at_end = block == 0;
    if (at_end) {
        // The next free block must lie past every byte written so far:
        // anything else would overwrite other memos.
        if (uint64_t{next} * bs < size) return done(table_failure(a, VDB_CORRUPT(VDB_ERR_MEMO_WRITE)));
        // The block after this memo must still fit the header's 32-bit number.
        if (uint64_t{next} + blocks > UINT32_MAX) return done(table_failure(a, VDB_ERR_MEMO_WRITE));
        block = next;
    }
    std::vector<uint8_t> image(static_cast<size_t>(blocks * bs), 0);
    if (a.memo_form == kFpt) {
        put_be32(&image[0], kTextType);
        put_be32(&image[4], length);
    } else {
        image[0] = 0xFF;
        image[1] = 0xFF;
        image[2] = 0x08;
        image[3] = 0x00;
        put_le32(&image[4], length + 8);
    }
    std::memcpy(&image[8], data, length);
    // In place only the memo's own bytes are written; at the end the whole
    // last block, so that the file ends on a block boundary.
    const uint32_t write = at_end ? static_cast<uint32_t>(image.size()) : static_cast<uint32_t>(need);
    // The memo goes in before the header moves. If this write fails at the end of the file, the
    // header still gives the old next free block.
    if (m.memo_file.write_at(static_cast<int64_t>(uint64_t{block} * bs), image.data(), write) != write)
        return done(table_failure(a, VDB_ERR_MEMO_WRITE));
    if (at_end) {
        uint8_t next_bytes[4];
        const uint32_t after = static_cast<uint32_t>(block + blocks);
        if (a.memo_form == kFpt) put_be32(next_bytes, after);
        else put_le32(next_bytes, after);
        if (m.memo_file.write_at(0, next_bytes, 4) != 4) return done(table_failure(a, VDB_ERR_MEMO_WRITE));
        m.memo_next_block = after;
    }
    *new_block = block;
    return done(0);
}

int16_t create_form_file(Environment &env, const char *path, uint8_t memo_form) {
    char name[kPathSize];
    if (!path || std::strlen(path) + 1 > sizeof name) {
        set_error_file(path ? path : "");
        return VDB_ERR_MEMO_CREATE;
    }
    std::strcpy(name, path);
    int fd = -1;
    if (file::open(&fd, &env, name, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof name) != 0) {
        set_error_file(path);
        return VDB_ERR_MEMO_CREATE;
    }
    // The file is this one header block, without a terminator. Its next free block equals both the
    // first block and the block count, as parse_form_header demands.
    std::vector<uint8_t> image(kHeaderBytes, 0);
    if (memo_form == kFpt) {
        // 512 / 64 gives 8, the first block past the header.
        put_be32(&image[0], kHeaderBytes / kFptDefaultBlock);
        image[6] = static_cast<uint8_t>(kFptDefaultBlock >> 8);
        image[7] = static_cast<uint8_t>(kFptDefaultBlock);
    } else {
        put_le32(&image[0], 1);
        image[20] = static_cast<uint8_t>(kDbtDefaultBlock);
        image[21] = static_cast<uint8_t>(kDbtDefaultBlock >> 8);
    }
    // The file counts as created only when the commit has succeeded too.
    bool ok = file::write(&fd, image.data(), static_cast<uint32_t>(image.size()), nullptr) == image.size() &&
              file::commit(fd, nullptr) == 0;
    file::close(fd, nullptr);
    if (!ok) {
        set_error_file(path);
        return VDB_ERR_WRITE;
    }
    return 0;
}

}  // namespace vdb::memo
