// Bulk index build: key generation into sorted runs, two-way merges through
// temporary files, and the bottom-up fill of the B-tree pages.
#include "engine/cipher.h"
#include "index/build.h"
#include "veldadb/errors.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "expr/bytecode.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "index/btree.h"
#include "index/index_record.h"
#include "index/keys.h"
#include "engine/area_selection.h"
#include "index/page_internal.h"
#include "memo/dir_sync.h"
#include "engine/progress.h"
#include "index/sort.h"
#include "index/use.h"
#include "index/use_list.h"
#include "platform/memory.h"
#include "platform/posix_file.h"
#include "table/table_api.h"

namespace vdb::index {

namespace {

constexpr uint32_t kReserve = 102400;  // memory kept free by the build
constexpr uint32_t kMaxChunk = 60000;  // bytes per run buffer at most
constexpr uint32_t kMinChunk = 1024;   // when the budget leaves nothing
// The table is read in blocks of about this size (whole records): small
// enough to stay in the processor's cache while its keys are taken.
constexpr uint32_t kReadBlock = 1u << 20;
// Finished pages are gathered into a window of this many consecutive pages
// of the file and written with one call.
constexpr uint32_t kWindowPages = 1024;
// Every temporary of a build ("$TXXXXXX", "$TXXXXXX.ntx") is held open
// with an exclusive file lock while it is in use: one that can be locked is
// held by no program and was left by one that ended. A file a few seconds
// old may still be between its creation and its open, so only older ones
// are removed.
constexpr int kStaleTemporarySeconds = 2;

// One source of sorted items: an in-memory run, or a block of the temporary
// file read back one chunk (a run buffer) at a time.
struct Run {
    std::vector<uint8_t> data;  // J items
    uint32_t count = 0;         // items held
    uint32_t current = 0;       // next item to take
    uint64_t next_offset = 0;   // file block: where the next chunk starts
    uint64_t unread = 0;        // file block: items not yet read
    bool from_file = false;
    bool exhausted = false;
};

struct Block {
    uint64_t offset;
    uint64_t items;
};

class Builder {
public:
    Builder(Environment &env, WorkArea &a, IndexRecord &ix) : env_(env), a_(a), ix_(ix) {}
    ~Builder() { discard_temp_files(); }

    int16_t run(progress::Record *bar);

private:
    int16_t setup_memory();
    int16_t generate(progress::Record *bar);
    int16_t flush_runs_to_temp();
    int16_t open_temp(char *name, int &fd);
    int16_t merge_passes(progress::Record *bar);
    int16_t fill(progress::Record *bar);
    int16_t write_out(int fd, const char *name);
    // Sources: point run r at a block of file fd.
    void point_at(Run &r, const Block &b);
    int16_t refill(Run &r, int fd, const char *name);
    // The source holding the smallest current item, or -1 when all are done.
    int smallest(std::vector<Run *> &runs);
    int16_t advance(Run &r, int fd, const char *name);
    int16_t merge_sources(std::vector<Run *> &sources, Block &b, int out_fd, const char *out_name,
                          int in_fd, const char *in_name, progress::Record *bar);
    void discard_temp_files();

    Environment &env_;
    WorkArea &a_;
    IndexRecord &ix_;
    uint16_t item_size_ = 0, key_size_ = 0;
    uint32_t per_run_ = 0;          // J
    std::vector<Run> runs_;         // one or two run buffers
    std::vector<uint8_t> output_;   // J items
    uint32_t output_count_ = 0;
    std::vector<uint8_t> read_buffer_;
    std::vector<uint8_t> record_;   // one record, record length + 1 bytes
    std::vector<Block> blocks_;
    int temp_fd_ = -1, merge_fd_ = -1;
    uint64_t temp_written_ = 0;
    // Runs sized by the build budget: the run file's blocks are merged all
    // at once by the fill, each read through its own smaller buffer.
    bool one_pass_ = false;
    std::vector<Run> block_runs_;
};

int compare_items(const uint8_t *x, const uint8_t *y, uint16_t key_size) {
    return compare_key(x + 8, get32(x + 4), y + 8, get32(y + 4), key_size);
}

// Entry of a run being sorted: the key's first eight bytes as one
// big-endian number and the item's place in the run.
struct SortEntry {
    uint64_t prefix;
    uint32_t index;
};

// Sorts entries by their prefix, a byte at a time from byte `byte` on
// (counted from the most significant), the full comparison less deciding
// within groups that are small or share every prefix byte. The result is
// left in a; tmp has room for n entries.
template <class Less>
void radix_sort(SortEntry *a, SortEntry *tmp, size_t n, int byte, const Less &less) {
    constexpr size_t kSmall = 96;
    while (n > kSmall && byte < 8) {
        const int shift = 56 - 8 * byte;
        size_t count[256] = {};
        for (size_t i = 0; i < n; ++i) ++count[(a[i].prefix >> shift) & 0xFF];
        if (count[(a[0].prefix >> shift) & 0xFF] == n) {
            ++byte;  // every entry has this byte: on to the next one
            continue;
        }
        size_t start[256];
        size_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            start[d] = sum;
            sum += count[d];
        }
        for (size_t i = 0; i < n; ++i) tmp[start[(a[i].prefix >> shift) & 0xFF]++] = a[i];
        std::memcpy(a, tmp, n * sizeof *a);
        size_t first = 0;
        for (int d = 0; d < 256; ++d) {
            if (count[d] > 1) radix_sort(a + first, tmp + first, count[d], byte + 1, less);
            first += count[d];
        }
        return;
    }
    std::sort(a, a + n, less);
}

// Sorts a run of items into the same order as sort_items (key bytes, then
// record number; the order is total, so any correct sort gives the same
// bytes): entries of the key's first eight bytes and the item's place are
// sorted by radix, the full comparison only deciding ties, and the items are
// then gathered once into their order in spare, which takes the run's place
// (spare and the run buffer hold the same number of items).
void sort_run(std::vector<uint8_t> &data, uint32_t count, uint16_t item_size, uint16_t key_size,
              std::vector<uint8_t> &spare) {
    if (count < 2) return;
    std::vector<SortEntry> entries(count), tmp(count);
    const uint8_t *base = data.data();
    const uint16_t head = key_size < 8 ? key_size : 8;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *key = base + static_cast<size_t>(i) * item_size + 8;
        uint64_t p = 0;
        if (head == 8 && std::endian::native == std::endian::little) {
            std::memcpy(&p, key, 8);
            p = __builtin_bswap64(p);
        } else {
            for (uint16_t k = 0; k < 8; ++k) p = (p << 8) | (k < head ? key[k] : 0);
        }
        entries[i] = SortEntry{p, i};
    }
    radix_sort(entries.data(), tmp.data(), count, 0, [&](const SortEntry &x, const SortEntry &y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        return compare_items(base + static_cast<size_t>(x.index) * item_size,
                             base + static_cast<size_t>(y.index) * item_size, key_size) < 0;
    });
    if (spare.size() < data.size()) spare.resize(data.size());
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(spare.data() + static_cast<size_t>(i) * item_size,
                    base + static_cast<size_t>(entries[i].index) * item_size, item_size);
    data.swap(spare);
}

int16_t Builder::setup_memory() {
    EnvIndexState &st = env_state(env_);
    const uint64_t largest = st.memory_budget_override ? st.memory_budget_override : mem::kMemoryBudget;
    uint32_t chunk;
    one_pass_ = !st.memory_budget_override && st.build_memory_budget >= 4u * kMaxChunk;
    if (one_pass_) {
        // The read buffer takes its block (at most a quarter of the budget);
        // two run buffers, the output and the two arrays of sort entries
        // of one run (sixteen bytes an item each) share the rest. A small
        // table takes no more than its keys need.
        const uint64_t budget = st.build_memory_budget;
        const uint64_t reading = std::min<uint64_t>(kReadBlock, budget / 4);
        chunk = static_cast<uint32_t>((budget - reading) * item_size_ /
                                      (3u * item_size_ + 2u * sizeof(SortEntry)));
        const uint64_t need = (static_cast<uint64_t>(a_.record_count) + 1) * item_size_;
        if (need < chunk) chunk = need < kMaxChunk ? kMaxChunk : static_cast<uint32_t>(need);
    } else if (largest <= kReserve || (largest - kReserve) / 4 <= 22) {
        chunk = kMinChunk;
    } else {
        const uint64_t quarter = (largest - kReserve) / 4;
        chunk = quarter > kMaxChunk + 21 ? kMaxChunk : static_cast<uint32_t>(quarter - 22);
        if (chunk < item_size_) chunk = kMinChunk;
    }
    per_run_ = chunk / item_size_;
    st.block_items = per_run_;
    st.block_bytes = per_run_ * item_size_;
    const uint32_t read_bytes = a_.record_length ? chunk / a_.record_length * a_.record_length : 0;
    if (!per_run_ || !read_bytes) return VDB_ERR_NO_MEMORY;
    try {
        runs_.resize(1);
        runs_[0].data.resize(static_cast<size_t>(per_run_) * item_size_);
        output_.resize(static_cast<size_t>(per_run_) * item_size_);
        const uint32_t rl = a_.record_length;
        const uint32_t block = std::max(kReadBlock / rl, 1u) * rl;
        read_buffer_.resize(std::min(read_bytes, block));
        record_.assign(a_.record_length + 1u, ' ');
    } catch (const std::bad_alloc &) {
        return VDB_ERR_NO_MEMORY;
    }
    return 0;
}

int16_t Builder::open_temp(char *name, int &fd) {
    if (file::make_temp_name(ix_.index_file_name, name, kPathSize) != 0) {
        set_error_index("$TXXXXXX");
        return VDB_ERR_INDEX_CREATE;
    }
    if (file::open(&fd, &env_, name, kOpenCreate | kShareExclusive | kOpenReadWrite, 1, 0, nullptr,
                   kPathSize) != 0) {
        fd = -1;
        file::remove(name);
        set_error_index(name);
        return VDB_ERR_INDEX_CREATE;
    }
    return 0;
}

int16_t Builder::write_out(int fd, const char *name) {
    const uint32_t bytes = output_count_ * item_size_;
    if (bytes && file::write(&fd, output_.data(), bytes, nullptr) != bytes) {
        set_error_index(name);
        return VDB_ERR_INDEX_WRITE;
    }
    output_count_ = 0;
    return 0;
}

void Builder::point_at(Run &r, const Block &b) {
    r.from_file = true;
    r.next_offset = b.offset;
    r.unread = b.items;
    r.count = r.current = 0;
    r.exhausted = false;
}

int16_t Builder::refill(Run &r, int fd, const char *name) {
    r.count = r.current = 0;
    if (!r.unread) {
        r.exhausted = true;
        return 0;
    }
    const uint32_t capacity = static_cast<uint32_t>(r.data.size() / item_size_);
    const uint32_t n = static_cast<uint32_t>(r.unread < capacity ? r.unread : capacity);
    const uint32_t bytes = n * item_size_;
    if (file::read_at(fd, static_cast<int64_t>(r.next_offset), r.data.data(), bytes, nullptr) != bytes) {
        set_error_file(name);
        return VDB_ERR_READ;
    }
    r.next_offset += bytes;
    r.unread -= n;
    r.count = n;
    return 0;
}

int Builder::smallest(std::vector<Run *> &runs) {
    int best = -1;
    const uint8_t *best_item = nullptr;
    for (size_t i = 0; i < runs.size(); ++i) {
        Run &r = *runs[i];
        if (r.exhausted) continue;
        const uint8_t *item = r.data.data() + static_cast<size_t>(r.current) * item_size_;
        // The later run wins a tie.
        if (!best_item || compare_items(item, best_item, key_size_) <= 0) {
            best = static_cast<int>(i);
            best_item = item;
        }
    }
    return best;
}

int16_t Builder::advance(Run &r, int fd, const char *name) {
    if (++r.current < r.count) return 0;
    if (r.from_file) return refill(r, fd, name);
    r.exhausted = true;
    return 0;
}

// Merges the current items of sources, smallest first, into block b of the
// file out_fd (through the output buffer, flushed at the end). Runs read
// from a file refill from in_fd; bar, when given, advances per item.
int16_t Builder::merge_sources(std::vector<Run *> &sources, Block &b, int out_fd, const char *out_name,
                               int in_fd, const char *in_name, progress::Record *bar) {
    output_count_ = 0;
    for (int i; (i = smallest(sources)) >= 0;) {
        Run &r = *sources[static_cast<size_t>(i)];
        std::memcpy(output_.data() + static_cast<size_t>(output_count_) * item_size_,
                    r.data.data() + static_cast<size_t>(r.current) * item_size_, item_size_);
        ++b.items;
        if (bar) progress::go(bar);
        if (++output_count_ == per_run_)
            if (int16_t rc = write_out(out_fd, out_name)) return rc;
        if (int16_t rc = advance(r, in_fd, in_name)) return rc;
    }
    return write_out(out_fd, out_name);
}

// Merges every run buffer that holds items into the temporary file as one
// new block, then empties them.
int16_t Builder::flush_runs_to_temp() {
    EnvIndexState &st = env_state(env_);
    if (!st.temp_file_created) {
        if (int16_t rc = open_temp(st.temp_file_name, temp_fd_)) return rc;
        st.temp_file_created = 1;
        st.temp_file = temp_fd_;
    }
    std::vector<Run *> sources;
    for (Run &r : runs_) {
        r.current = 0;
        r.from_file = false;
        r.exhausted = r.count == 0;
        if (!r.exhausted) sources.push_back(&r);
    }
    if (sources.empty()) return 0;
    ++st.block_count;
    Block b{temp_written_, 0};
    if (int16_t rc = merge_sources(sources, b, temp_fd_, st.temp_file_name, -1, nullptr, nullptr))
        return rc;
    temp_written_ += b.items * item_size_;
    blocks_.push_back(b);
    for (Run &r : runs_) r.count = r.current = 0;
    return 0;
}

// A key that is one character field of the indexed area itself, compiled
// as that field alone: the key is the field's bytes as they stand in the
// record (cut or padded with blanks to the key size), which is exactly what
// running the expression delivers. Anything else runs the expression.
struct PlainField {
    bool on = false;
    uint32_t offset = 0, width = 0;
};

PlainField plain_field_key(Environment &env, WorkArea &a, const IndexRecord &ix) {
    PlainField p;
    const uint8_t *code = ix.compiled_key;
    if (code[0] != expr::op::Field || code[5] != expr::op::End || ix.key_type != 'C') return p;
    const int16_t area = expr::read_i16(code + 1), field = expr::read_i16(code + 3);
    {
        // The field is read from the record being indexed only when its
        // area is the current one while the key is computed.
        AreaSelection select(env, &a);
        if (env.current() != &a || env.current_area != area) return p;
    }
    if (field < 0 || static_cast<size_t>(field) >= a.fields.size() || !a.record_buffer) return p;
    const FieldDesc &f = a.fields[static_cast<size_t>(field)];
    if (f.field_type != 'C' || f.field_offset + static_cast<uint64_t>(f.width) > a.record_length) return p;
    p.on = true;
    p.offset = f.field_offset;
    p.width = f.width;
    return p;
}

int16_t Builder::generate(progress::Record *bar) {
    EnvIndexState &st = env_state(env_);
    const uint32_t total = a_.record_count;
    const uint32_t rl = a_.record_length;
    const bool numeric = ix_.key_flags != 0;
    const bool relations = a_.relations && a_.relations->relates();
    const bool ciphered = a_.table_password[0] != 0;
    const PlainField plain = plain_field_key(env_, a_, ix_);
    const uint32_t plain_bytes = plain.width < key_size_ ? plain.width : key_size_;
    uint32_t current = 0;  // the run buffer being filled
    uint32_t recno = 1;
    uint64_t offset = a_.header_length;
    int64_t position = -1;  // where a read left the table file
    while (recno <= total) {
        const uint32_t got = a_.table_file.read_at(static_cast<int64_t>(offset), read_buffer_.data(),
                                           static_cast<uint32_t>(read_buffer_.size()));
        position = static_cast<int64_t>(offset + got);
        const uint32_t records = got / rl;
        if (!records) break;
        offset += static_cast<uint64_t>(records) * rl;
        for (uint32_t i = 0; i < records && recno <= total; ++i, ++recno) {
            uint8_t *rec = read_buffer_.data() + static_cast<size_t>(i) * rl;
            if (!plain.on || ciphered || numeric || relations) {
                std::memcpy(record_.data(), rec, rl);
                rec = record_.data();
                if (ciphered) cipher::decipher(a_.table_password, rec, rl);
                if (numeric) table::to_comma_form(env_, a_, rec);
                if (relations) {
                    std::memcpy(a_.record_buffer, rec, rl);
                    a_.relations->position_children(env_, a_);
                    rec = a_.record_buffer;
                }
            }
            Run &run = runs_[current];
            uint8_t *item = run.data.data() + static_cast<size_t>(run.count) * item_size_;
            put32(item, 0);
            put32(item + 4, recno);
            if (plain.on) {
                std::memcpy(item + 8, rec + plain.offset, plain_bytes);
                if (plain_bytes < key_size_) std::memset(item + 8 + plain_bytes, ' ', key_size_ - plain_bytes);
            } else if (!compute_key(env_, a_, ix_, rec, item + 8)) {
                return ix_.fault ? ix_.fault : VDB_ERR_KEY_INSERT;
            }
            progress::go(bar);
            if (++run.count < per_run_) continue;
            sort_run(run.data, run.count, item_size_, key_size_, output_);
            if (!st.temp_file_created && runs_.size() == 1) {
                try {
                    runs_.emplace_back();
                    runs_.back().data.resize(static_cast<size_t>(per_run_) * item_size_);
                } catch (const std::bad_alloc &) {
                    return VDB_ERR_NO_MEMORY;
                }
                st.run_buffers = 2;
                current = 1;
            } else if (current + 1 < runs_.size()) {
                ++current;
            } else {
                if (int16_t rc = flush_runs_to_temp()) return rc;
                current = 0;
            }
        }
    }
    // The table file is left where reading it in one piece after another
    // would leave it, and the expression's last result as its run would.
    if (position >= 0) a_.table_file.seek(position, 0);
    if (plain.on && total)
        if (expr::ParserEnv *pe = expr::engine_parser_env(env_)) {
            pe->result_type = 'C';
            pe->result_length = plain.width;
            pe->result_decimals = 0;
        }
    Run &last = runs_[current];
    sort_run(last.data, last.count, item_size_, key_size_, output_);
    if (st.temp_file_created)
        if (int16_t rc = flush_runs_to_temp()) return rc;
    progress::end(bar);
    return 0;
}

int16_t Builder::merge_passes(progress::Record *bar) {
    EnvIndexState &st = env_state(env_);
    const uint16_t group = st.run_buffers ? st.run_buffers : 1;
    if (one_pass_) return 0;  // the fill merges every block in one pass
    if (group < 2 || blocks_.size() <= group) return 0;
    // Number of passes shown: log(blocks) / log(group), less one when whole.
    const double x = std::log(static_cast<double>(blocks_.size())) / std::log(static_cast<double>(group));
    long passes = static_cast<long>(std::floor(x + 1e-9));
    if (std::fabs(x - std::round(x)) < 1e-9) passes = static_cast<long>(std::round(x)) - 1;
    int pass = 0;
    while (blocks_.size() > group) {
        ++pass;
        char message[64];
        std::snprintf(message, sizeof message, "Merging Blocks, step %d of %ld", pass, passes);
        progress::reset(bar, static_cast<int32_t>(a_.record_count), message);
        if (int16_t rc = open_temp(st.merge_file_name, merge_fd_)) return rc;
        std::vector<Block> merged;
        uint64_t written = 0;
        for (size_t first = 0; first < blocks_.size(); first += group) {
            std::vector<Run *> sources;
            for (size_t k = 0; k < group && first + k < blocks_.size(); ++k) {
                Run &r = runs_[k];
                point_at(r, blocks_[first + k]);
                if (int16_t rc = refill(r, temp_fd_, st.temp_file_name)) return rc;
                sources.push_back(&r);
            }
            Block b{written, 0};
            if (int16_t rc = merge_sources(sources, b, merge_fd_, st.merge_file_name, temp_fd_,
                                           st.temp_file_name, bar))
                return rc;
            written += b.items * item_size_;
            merged.push_back(b);
        }
        // The new file takes the old one's place.
        file::close(temp_fd_, nullptr);
        file::remove(st.temp_file_name);
        std::memcpy(st.temp_file_name, st.merge_file_name, sizeof st.temp_file_name);
        st.merge_file_name[0] = 0;
        temp_fd_ = merge_fd_;
        st.temp_file = temp_fd_;
        merge_fd_ = -1;
        blocks_ = std::move(merged);
        temp_written_ = written;
        st.block_count = static_cast<uint16_t>(blocks_.size());
        st.block_items *= group;
    }
    return 0;
}

// Where the fill's pages go. A new index file (no free pages, not shared)
// gets its pages appended at its end, one after another; the finished ones
// are gathered in a window of consecutive pages of the file and written with
// one call when the next page no longer fits it. A page still being filled
// when its window is written leaves a gap there that it fills on its own
// when it is finished. Any other file takes its pages through the page cache.
class PageWriter {
public:
    PageWriter(Environment &env, IndexRecord &ix) : env_(env), ix_(ix) {}

    int16_t start() {
        direct_ = !env_.shared && ix_.header.free_list == 0 && ix_.end_offset >= kPageSize &&
                  ix_.end_offset % kPageSize == 0;
        if (!direct_) return 0;
        try {
            window_.resize(static_cast<size_t>(kWindowPages) * kPageSize);
        } catch (const std::bad_alloc &) {
            return VDB_ERR_NO_MEMORY;
        }
        // The empty root page the file was made with heads the window when
        // it is the file's last page.
        base_ = end_ = ix_.end_offset;
        if (ix_.header.root_page + kPageSize == ix_.end_offset) base_ = ix_.header.root_page;
        return 0;
    }
    // The offset of a fresh page of the index, or 0 with the failure in the
    // index's fault.
    uint32_t allocate() {
        if (!direct_) {
            PageSlot *fresh = btree::new_page(env_, ix_);
            if (!fresh && !ix_.fault) ix_.fault = VDB_ERR_NO_MEMORY;
            return fresh ? fresh->page_offset : 0;
        }
        const uint32_t offset = ix_.end_offset;
        // Offsets are 32-bit: a file that cannot take another page is full.
        if (offset > 0xFFFFFFFFu - 2 * kPageSize) {
            fail_write(env_, ix_);
            return 0;
        }
        if (offset - base_ >= window_.size()) {
            if (int16_t rc = flush()) {
                ix_.fault = rc;
                return 0;
            }
            base_ = end_ = offset;
        }
        ix_.end_offset = offset + kPageSize;
        ix_.header_changed = 255;
        end_ = ix_.end_offset;
        return offset;
    }
    // A finished page.
    int16_t put(uint32_t offset, const uint8_t *page) {
        if (!direct_) return btree::store_page(env_, ix_, offset, page);
        if (offset >= base_ && offset < end_) {
            std::memcpy(window_.data() + (offset - base_), page, kPageSize);
            return 0;
        }
        return write(offset, page, kPageSize);
    }
    // Writes the window's pages.
    int16_t flush() {
        if (!direct_ || end_ == base_) return 0;
        if (int16_t rc = write(base_, window_.data(), end_ - base_)) return rc;
        base_ = end_;
        return 0;
    }

private:
    int16_t write(uint32_t offset, const uint8_t *bytes, uint32_t count) {
        // The file layer may have closed the file to make room for others.
        if (int16_t rc = btree::ensure_open(env_, ix_)) return rc;
        if (!write_at(ix_, offset, bytes, count)) return fail_write(env_, ix_);
        return 0;
    }

    Environment &env_;
    IndexRecord &ix_;
    bool direct_ = false;
    std::vector<uint8_t> window_;
    uint32_t base_ = 0, end_ = 0;  // file offsets of the window's first page and its end
};

// Bottom-up fill. Level 0 is the leaf being filled, the last level the
// root; each level keeps its right-most page in a local buffer until it is
// finished.
class Filler {
public:
    Filler(Environment &env, IndexRecord &ix) : env_(env), ix_(ix), writer_(env, ix) {}

    int16_t start() {
        offsets_[0] = ix_.header.root_page;
        init_page(pages_[0], ix_.header.max_keys, ix_.header.item_size);
        depth_ = 1;
        return writer_.start();
    }
    // Appends a leaf item (its child field 0).
    int16_t add(const uint8_t *item, bool half) { return place(0, item, 0, half); }
    int16_t finish() {
        for (int lv = 0; lv < depth_; ++lv)
            if (int16_t rc = writer_.put(offsets_[lv], pages_[lv])) return rc;
        return writer_.flush();
    }

private:
    PageView view(int lv) { return PageView{pages_[lv], ix_.header.max_keys, ix_.header.item_size}; }
    static void append(PageView &v, const uint8_t *item, uint32_t rightmost) {
        const int n = v.count();
        std::memcpy(v.item(n), item, v.item_size);
        v.set_count(static_cast<uint16_t>(n + 1));
        v.set_child(n + 1, rightmost);
    }
    int16_t place(int lv, const uint8_t *item, uint32_t rightmost, bool half) {
        const uint16_t m = ix_.header.max_keys, h = ix_.header.half_page, s = ix_.header.item_size;
        PageView p = view(lv);
        if (p.count() < m) {
            append(p, item, rightmost);
            return 0;
        }
        const uint32_t new_off = writer_.allocate();
        if (!new_off) return ix_.fault;
        uint8_t next[kPageSize];
        init_page(next, m, s);
        PageView n{next, m, s};
        uint8_t separator[kMaxKeySize + 8];
        if (half) {
            for (int i = h + 1; i < m; ++i) append(n, p.item(i), p.child(i + 1));
            std::memcpy(separator, p.item(h), s);
            p.set_count(h);
        } else {
            std::memcpy(separator, p.item(m - 1), s);
            p.set_count(static_cast<uint16_t>(m - 1));
        }
        put32(separator, offsets_[lv]);
        append(n, item, rightmost);
        if (lv == depth_ - 1) {
            // The root splits: a new root above it.
            if (depth_ == kPathLevels) return fail_read(env_, ix_);
            const uint32_t root = writer_.allocate();
            if (!root) return ix_.fault;
            offsets_[depth_] = root;
            init_page(pages_[depth_], m, s);
            ++depth_;
            ix_.header.root_page = offsets_[depth_ - 1];
            ix_.header_changed = 255;
        }
        if (int16_t rc = writer_.put(offsets_[lv], pages_[lv])) return rc;
        std::memcpy(pages_[lv], next, kPageSize);
        offsets_[lv] = new_off;
        return place(lv + 1, separator, new_off, true);
    }

    Environment &env_;
    IndexRecord &ix_;
    uint8_t pages_[kPathLevels][kPageSize];
    uint32_t offsets_[kPathLevels] = {};
    int depth_ = 0;
    PageWriter writer_;
};

int16_t Builder::fill(progress::Record *bar) {
    EnvIndexState &st = env_state(env_);
    const int64_t total = a_.record_count;
    const int64_t half = ix_.header.half_page;
    int64_t e = 1;
    if (half > 1 && total > 0) {
        int64_t h = static_cast<int64_t>(std::ceil(std::log(static_cast<double>(total)) /
                                                   std::log(static_cast<double>(half)) - 1e-9)) - 1;
        if (h < 0) h = 0;
        e = total - h * half;
    }
    std::vector<Run *> sources;
    if (st.temp_file_created && one_pass_ && blocks_.size() > runs_.size()) {
        // Every block of the run file at once, each through a buffer of an
        // equal share of the budget (at least one chunk of the old size).
        size_t share = runs_[0].data.size() * runs_.size() / blocks_.size();
        if (share < kMaxChunk) share = kMaxChunk;
        share = share / item_size_ * item_size_;
        runs_.clear();
        runs_.shrink_to_fit();
        try {
            block_runs_.resize(blocks_.size());
            for (Run &r : block_runs_) r.data.resize(share);
        } catch (const std::bad_alloc &) {
            return VDB_ERR_NO_MEMORY;
        }
        for (size_t k = 0; k < blocks_.size(); ++k) {
            point_at(block_runs_[k], blocks_[k]);
            if (int16_t rc = refill(block_runs_[k], temp_fd_, st.temp_file_name)) return rc;
            sources.push_back(&block_runs_[k]);
        }
    } else if (st.temp_file_created) {
        for (size_t k = 0; k < blocks_.size() && k < runs_.size(); ++k) {
            point_at(runs_[k], blocks_[k]);
            if (int16_t rc = refill(runs_[k], temp_fd_, st.temp_file_name)) return rc;
            sources.push_back(&runs_[k]);
        }
    } else {
        for (Run &r : runs_) {
            r.current = 0;
            r.from_file = false;
            r.exhausted = r.count == 0;
            sources.push_back(&r);
        }
    }
    Filler filler(env_, ix_);
    if (int16_t rc = filler.start()) return rc;
    progress::reset(bar, static_cast<int32_t>(a_.record_count), "Building Index...");
    for (int64_t number = 1; number <= total; ++number) {
        progress::go(bar);
        int i = smallest(sources);
        if (i < 0) break;
        Run &r = *sources[static_cast<size_t>(i)];
        const uint8_t *item = r.data.data() + static_cast<size_t>(r.current) * item_size_;
        if (int16_t rc = filler.add(item, number >= e)) return rc;
        if (int16_t rc = advance(r, temp_fd_, st.temp_file_name)) return rc;
    }
    progress::end(bar);
    return filler.finish();
}

void Builder::discard_temp_files() {
    EnvIndexState &st = env_state(env_);
    if (merge_fd_ >= 0) {
        file::close(merge_fd_, nullptr);
        file::remove(st.merge_file_name);
        merge_fd_ = -1;
    }
    if (temp_fd_ >= 0) {
        file::close(temp_fd_, nullptr);
        file::remove(st.temp_file_name);
        temp_fd_ = -1;
    }
    st.temp_file = -1;
    st.temp_file_created = 0;
    st.temp_file_name[0] = 0;
    st.merge_file_name[0] = 0;
}

int16_t Builder::run(progress::Record *bar) {
    item_size_ = ix_.header.item_size;
    key_size_ = ix_.header.key_size;
    env_state(env_).build_key_size = key_size_;
    if (int16_t rc = setup_memory()) return rc;
    if (int16_t rc = generate(bar)) return rc;
    if (int16_t rc = merge_passes(bar)) return rc;
    return fill(bar);
}

// Key expression mode on for a scope (the build's keys and relations).
class KeyMode {
public:
    explicit KeyMode(Environment &env) : pe_(expr::engine_parser_env(env)) {
        if (pe_) {
            saved_ = pe_->key_expression_mode;
            pe_->key_expression_mode = 1;
        }
    }
    ~KeyMode() {
        if (pe_) pe_->key_expression_mode = saved_;
    }
    KeyMode(const KeyMode &) = delete;
    KeyMode &operator=(const KeyMode &) = delete;

private:
    expr::ParserEnv *pe_;
    int16_t saved_ = 0;
};

}  // namespace

void sort_items(uint8_t *base, uint32_t count, uint16_t item_size, uint16_t key_size,
                uint8_t *pivot, uint8_t *swap) {
    if (count < 2) return;
    auto at = [&](int32_t i) { return base + static_cast<size_t>(i) * item_size; };
    struct Range {
        int32_t low, high;
    } stack[20];
    int depth = 0;
    int32_t low = 0, high = static_cast<int32_t>(count) - 1;
    // One partition step of [low, high] around its middle item: on return
    // the items up to j are at most the pivot, those from i at least.
    auto partition = [&](int32_t low, int32_t high, int32_t &i, int32_t &j) {
        std::memcpy(pivot, at(low + (high - low) / 2), item_size);
        i = low;
        j = high;
        while (i <= j) {
            while (compare_items(at(i), pivot, key_size) < 0) ++i;
            while (compare_items(at(j), pivot, key_size) > 0) --j;
            if (i > j) break;
            if (i != j) {
                std::memcpy(swap, at(i), item_size);
                std::memcpy(at(i), at(j), item_size);
                std::memcpy(at(j), swap, item_size);
            }
            ++i;
            --j;
        }
    };
    for (;;) {
        while (low < high) {
            int32_t i, j;
            partition(low, high, i, j);
            // The larger part waits on the stack, the smaller one goes next;
            // so the stack never holds more than log2(count) ranges.
            if (j - low < high - i) {
                if (i < high) stack[depth++] = Range{i, high};
                high = j;
            } else {
                if (low < j) stack[depth++] = Range{low, j};
                low = i;
            }
        }
        if (depth == 0) break;
        --depth;
        low = stack[depth].low;
        high = stack[depth].high;
    }
}

namespace {

// Builds the index for `name` into that file itself (an in-memory file, or
// the temporary file of a build to disk).
int16_t build_into(Environment &env, WorkArea &a, const char *name, const char *expression) {
    const int16_t saved_exclusive = env.exclusive;
    if (int16_t rc = create_index_file(env, a, name, expression)) return rc;
    if (a.record_count == 0) return 0;

    env.exclusive = 1;
    int16_t open_rc = 0;
    VDBHANDLE h = open_index(env, a, name, &open_rc);
    env.exclusive = saved_exclusive;
    if (!h) return open_rc ? open_rc : VDB_ERR_INDEX_OPEN;
    IndexRecord *ix = index_record_of(h);

    progress::Record *bar = progress::create(
        env.environment_handle, env.owner_window, static_cast<int32_t>(a.record_count),
        env.progress_step, env.caption[0] ? env.caption : nullptr, a.table_file_name,
        ix->index_file_name, "Generating Keys...", 0);
    int16_t rc = 0;
    {
        Builder builder(env, a, *ix);
        try {
            rc = builder.run(bar);
        } catch (const std::bad_alloc &) {
            rc = VDB_ERR_NO_MEMORY;
        }
    }
    // Every page and the header reach the disk before the file may take
    // the index's name.
    if (!rc) rc = btree::release(env, *ix);
    if (!rc && ix->index_file.handle >= 0 && ix->index_file.commit() != 0)
        rc = fail_write(env, *ix);
    int16_t close_rc = close_index(env, h);
    if (!rc) rc = close_rc;
    progress::destroy(bar);
    return rc;
}

// Flushes a closed file to the disk (open, commit, close).
bool flush_closed(Environment &env, const char *name) {
    int fd = -1;
    char copy[kPathSize];
    std::snprintf(copy, sizeof copy, "%s", name);
    if (file::open(&fd, &env, copy, kShareExclusive | kOpenReadWrite, 1, 0, nullptr, sizeof copy) != 0)
        return false;
    const bool ok = file::commit(fd, nullptr) == 0;
    file::close(fd, nullptr);
    return ok;
}

// The directory part of a path, with its separator ("" for none).
void directory_of(const char *path, char *out, size_t size) {
    const char *slash = std::strrchr(path, '/');
    size_t n = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (n >= size) n = 0;
    std::memcpy(out, path, n);
    out[n] = 0;
}

}  // namespace

int16_t build_index(Environment &env, WorkArea &a, const char *name, const char *expression) {
    EnvIndexState &st = env_state(env);
    KeyMode key_mode(env);
    st.temp_file_created = 0;
    st.block_count = 0;
    st.run_buffers = 1;
    if (int16_t rc = table::ensure_open(env, a)) return rc;
    table::BufferPin pin(a);
    struct Reset {
        EnvIndexState &st;
        ~Reset() {
            st.run_buffers = 0;
            st.block_count = 0;
        }
    } reset{st};

    char final_name[kPathSize] = {};
    if (!name || !*name || !table::resolve_name(env, name, ".ntx", final_name, sizeof final_name)) {
        set_error_index(name ? name : "");
        return VDB_ERR_INDEX_CREATE;
    }
    if (final_name[0] == '@') {
        // An in-memory file is nothing a crash could leave half made.
        int16_t rc = build_into(env, a, name, expression);
        if (rc) file::remove(final_name);
        return rc;
    }
    {
        // The index to replace must not be in use by another program.
        char copy[kPathSize];
        std::memcpy(copy, final_name, sizeof copy);
        int fd = -1;
        if (file::open(&fd, &env, copy, kShareExclusive | kOpenReadWrite, 1, 0, nullptr, sizeof copy) == 0) {
            file::close(fd, nullptr);
        } else if (fd == file::kOpenDenied) {
            set_error_index(final_name);
            return VDB_ERR_INDEX_IN_USE;
        }
    }
    // The new index is built beside the old one and takes its name in one
    // step once it is complete on the disk: the name only ever holds a whole
    // index (the old one until then). What interrupted builds left in the
    // directory goes first.
    char dir[kPathSize];
    directory_of(final_name, dir, sizeof dir);
    os::remove_stale_temporaries(dir, kStaleTemporarySeconds);
    // The unique name "$TXXXXXX" is reserved by its (empty) file; the index
    // is built as that name with the extension, so the name rule keeps it.
    char reserved[kPathSize] = {}, temp[kPathSize];
    if (file::make_temp_name(final_name, reserved, sizeof reserved) != 0 ||
        std::snprintf(temp, sizeof temp, "%s.ntx", reserved) >= static_cast<int>(sizeof temp)) {
        if (reserved[0]) file::remove(reserved);
        set_error_index(final_name);
        return VDB_ERR_INDEX_CREATE;
    }
    // The reserved name is held (locked) while the build runs, so that a
    // build or an open elsewhere knows it alive.
    int reserved_fd = -1;
    {
        char copy[kPathSize];
        std::snprintf(copy, sizeof copy, "%s", reserved);
        if (file::open(&reserved_fd, &env, copy, kOpenCreate | kShareExclusive | kOpenReadWrite, 1, 0, nullptr,
                       sizeof copy) != 0)
            reserved_fd = -1;
    }
    struct Unreserve {
        const char *name;
        int fd;
        ~Unreserve() {
            file::remove(name);
            if (fd >= 0) file::close(fd, nullptr);
        }
    } unreserve{reserved, reserved_fd};
    int16_t rc = build_into(env, a, temp, expression);
    if (!rc && !flush_closed(env, temp)) {
        set_error_index(temp);
        rc = VDB_ERR_INDEX_WRITE;
    }
    if (!rc && file::rename(temp, final_name) != 0) {
        set_error_index(final_name);
        rc = VDB_ERR_INDEX_CREATE;
    }
    if (rc) {
        file::remove(temp);
        return rc;
    }
    // The new name reaches the disk with the directory.
    memo::sync_directory_of(final_name);
    return 0;
}

void remove_dead_temporaries(Environment &env, const char *index_name) {
    const char *slash = std::strrchr(index_name, '/');
    const char *base = slash ? slash + 1 : index_name;
    if (base[0] == '$' && base[1] == 'T') return;   // a build's own file
    char dir[kPathSize];
    directory_of(index_name, dir, sizeof dir);
    EnvIndexState &st = env_state(env);
    if (st.temporaries_checked_in == dir) return;
    os::remove_stale_temporaries(dir, kStaleTemporarySeconds);
    st.temporaries_checked_in = dir;
}

int16_t index_area(Environment &env, WorkArea &a, const char *name, const char *expression) {
    if (a.is_sql()) {
        set_error_file(a.alias);
        return VDB_ERR_SQL_AREA;
    }
    if (int16_t rc = close_list(env, a, true)) return rc;
    if (env.shared) table::recount(env, a);
    if (int16_t rc = btree::ensure_cache(env)) return rc;
    env.shared = 0;
    int16_t rc = build_index(env, a, name, expression);
    env.shared = env.shared_setting;
    if (rc) return rc;
    return use_indexes(env, a, name);
}

int16_t reindex_area(Environment &env, WorkArea &a) {
    if (a.is_sql()) {
        set_error_file(a.alias);
        return VDB_ERR_SQL_AREA;
    }
    table::BufferPin pin(a);
    if (int16_t rc = table::write_back(env, a)) return rc;
    if (!state(a).indexes_open) return table::go_top(env, a);
    if (env.shared) table::recount(env, a);
    if (int16_t rc = btree::ensure_cache(env)) return rc;
    int16_t rc = 0;
    for (IndexEntry &e : state(a).index_list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        char expression[kKeyExpressionSize + 1];
        std::memcpy(expression, ix->header.key_expression, sizeof expression);
        char name[sizeof e.index_name];
        std::memcpy(name, e.index_name, sizeof name);
        rc = close_index(env, e.index_handle);
        e.index_handle = 0;
        e.path_recno = 0;
        if (rc) break;
        env.shared = 0;
        rc = build_index(env, a, name, expression);
        env.shared = env.shared_setting;
        int16_t open_rc = 0;
        VDBHANDLE h = open_index(env, a, name, &open_rc);
        e.index_handle = h;
        if (!rc && !h) rc = open_rc ? open_rc : VDB_ERR_INDEX_OPEN;
        if (rc) break;
    }
    if (rc) {
        // An entry without its index must not stay in use.
        close_list(env, a, true);
        return rc;
    }
    return table::go_top(env, a);
}

}  // namespace vdb::index
