// Opening tables of other DBF forms: the view that shows them as ours, and
// the refusals of writes they cannot take (see forms.h).
#include "table/forms.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "engine/file.h"
#include "engine/file_layer.h"
#include "memo/area_state.h"
#include "veldadb/errors.h"

namespace vdb::table::forms {

using vdb::forms::Form;
using vdb::forms::Layout;

namespace {

// Records decoded or encoded per batch of a large read.
constexpr uint32_t kBatchRecords = 512;

// Shows a stored table as a table of our own form. Offsets and sizes are
// those of the shown file; every byte comes from the stored one.
class FormView final : public File {
public:
    // Both arguments are held by reference, so the open file and the layout must outlive the view;
    // FormState keeps the layout beside it for that reason.
    FormView(OpenFile &raw, const Layout &layout) : raw_(raw), l_(layout) {}

    bool writes = false;  // records and the count may be written back

    // Any origin other than 0 or 1 counts from the shown end. A negative target, or an unknown
    // size, returns -1 and leaves the position alone; a target past the end is accepted.
    int64_t seek(int64_t offset, int origin) override {
        int64_t base = origin == 0 ? 0 : origin == 1 ? position_ : shown_size();
        if (base < 0 || base + offset < 0) return -1;
        position_ = base + offset;
        return position_;
    }
    uint32_t read(void *buffer, uint32_t count) override {
        uint32_t n = read_at(position_, buffer, count);
        position_ += n;
        return n;
    }
    uint32_t write(const void *buffer, uint32_t count) override {
        uint32_t n = write_at(position_, buffer, count);
        position_ += n;
        return n;
    }
    uint32_t read_at(int64_t offset, void *buffer, uint32_t count) override;
    uint32_t write_at(int64_t offset, const void *buffer, uint32_t count) override;
    int flush() override { return disk() ? DiskFile(raw_.handle).flush() : -1; }
    int truncate(uint32_t size) override;
    int lock(int64_t first, int64_t last) override { return disk() ? DiskFile(raw_.handle).lock(first, last) : -2; }
    int unlock(int64_t first, int64_t last) override {
        return disk() ? DiskFile(raw_.handle).unlock(first, last) : -2;
    }

private:
    bool disk() const { return raw_.handle >= 0; }
    int64_t stored_size() const { return disk() ? DiskFile(raw_.handle).seek(0, 2) : -1; }
    // Whole stored records, and whether bytes follow them (a partial record
    // or the end mark).
    uint32_t stored_records(bool *tail) const {
        // The count comes from the file size, not from the header. With a header of 296, records
        // of 50 and a size of 447, the body is 151: 3 records and a tail.
        int64_t size = stored_size();
        *tail = false;
        // This also catches the -1 of a file that is not open, before the subtraction below could
        // turn it into a huge unsigned body.
        if (size < static_cast<int64_t>(l_.header_length)) return 0;
        uint64_t body = static_cast<uint64_t>(size) - l_.header_length;
        *tail = body % l_.record_length != 0;
        return static_cast<uint32_t>(std::min<uint64_t>(body / l_.record_length, UINT32_MAX));
    }
    int64_t shown_size() const {
        bool tail = false;
        uint32_t n = stored_records(&tail);
        if (stored_size() < 0) return -1;
        // A tail of whatever length is shown as a single byte, so a partial stored record never
        // looks like a record here.
        return int64_t{l_.shown_header_length} + int64_t{n} * l_.shown_record_length + (tail ? 1 : 0);
    }
    // The count is read from the file each time instead of from the layout, so the shown header
    // follows counts written through this view. dBase II keeps 16 bits at byte 1, the other forms
    // 32 bits at byte 4, low byte first.
    uint32_t stored_count() const {
        uint8_t b[4] = {};
        if (l_.form == Form::dbase2) {
            if (DiskFile(raw_.handle).read_at(1, b, 2) != 2) return 0;
            return uint32_t{b[0]} | (uint32_t{b[1]} << 8);
        }
        if (DiskFile(raw_.handle).read_at(4, b, 4) != 4) return 0;
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    }
    int64_t stored_offset(uint32_t record) const {
        // Widened to 64 bits before multiplying, since a record number times a record length can
        // pass 32 bits.
        return int64_t{l_.header_length} + int64_t{record} * l_.record_length;
    }
    bool write_record(uint32_t record, const uint8_t *shown, bool exists);
    bool number_new_record(const uint8_t *shown, uint8_t *stored);

    OpenFile &raw_;
    const Layout &l_;
    int64_t position_ = 0;
    // Scratch buffers of read_at, kept between calls to save allocations. Code that calls read_at
    // must not keep its own data in them, which is why write_at uses a local record.
    std::vector<uint8_t> stored_, shown_;
};

// Each pass of the loop serves one region: the built header, a batch of decoded records, or the
// tail byte. The result is shorter than count at the end of the table or when a stored read fails.
uint32_t FormView::read_at(int64_t offset, void *buffer, uint32_t count) {
    if (!disk() || offset < 0) return 0;
    auto *out = static_cast<uint8_t *>(buffer);
    bool tail = false;
    const uint32_t records = stored_records(&tail);
    const int64_t body_end = int64_t{l_.shown_header_length} + int64_t{records} * l_.shown_record_length;
    const int64_t end = body_end + (tail ? 1 : 0);
    uint32_t done = 0;
    while (done < count && offset < end) {
        if (offset < l_.shown_header_length) {
            std::vector<uint8_t> h = vdb::forms::shown_header(l_, stored_count());
            uint32_t n = static_cast<uint32_t>(std::min<int64_t>(l_.shown_header_length - offset, count - done));
            std::memcpy(out + done, h.data() + offset, n);
            done += n;
            offset += n;
            continue;
        }
        if (offset >= body_end) {
            uint8_t b = 0x1A;
            // The byte passed on is the one really stored after the last whole record, which need
            // not be an end mark.
            if (DiskFile(raw_.handle).read_at(stored_offset(records), &b, 1) != 1) break;
            out[done++] = b;
            ++offset;
            continue;
        }
        const uint32_t rl = l_.shown_record_length;
        const uint32_t first = static_cast<uint32_t>((offset - l_.shown_header_length) / rl);
        const uint32_t within = static_cast<uint32_t>((offset - l_.shown_header_length) % rl);
        // Rounds up to the records touched: starting 10 bytes into a record of 60 and reading 100
        // gives (10 + 100 + 59) / 60 = 2. The 64-bit sum keeps a very large count from wrapping.
        const uint64_t wanted = (uint64_t{within} + (count - done) + rl - 1) / rl;
        // Offset is below body_end here, so records - first is at least 1 and the batch is never
        // empty.
        const uint32_t batch = static_cast<uint32_t>(std::min<uint64_t>({wanted, kBatchRecords, records - first}));
        stored_.resize(size_t{batch} * l_.record_length);
        const uint32_t want = static_cast<uint32_t>(stored_.size());
        const uint32_t got = DiskFile(raw_.handle).read_at(stored_offset(first), stored_.data(), want);
        // After a short read only complete stored records are decoded; the bytes of a cut one are
        // dropped.
        const uint32_t whole = got / l_.record_length;
        if (whole == 0) break;
        shown_.resize(rl);
        for (uint32_t i = 0; i < whole && done < count; ++i) {
            vdb::forms::decode(l_, stored_.data() + size_t{i} * l_.record_length, shown_.data());
            // Only the first record of a batch can start in the middle; the later ones follow on
            // from their first byte.
            const uint32_t from = i == 0 ? within : 0;
            const uint32_t n = std::min<uint32_t>(rl - from, count - done);
            std::memcpy(out + done, shown_.data() + from, n);
            done += n;
            offset += n;
        }
        if (whole < batch) break;
    }
    return done;
}

// A new record's autoincrement fields (VFP) that were left blank take the
// next value of their descriptor, which moves on by the step.
bool FormView::number_new_record(const uint8_t *shown, uint8_t *stored) {
    if (l_.form != Form::vfp) return true;
    for (const vdb::forms::FieldLayout &fl : l_.fields) {
        if (!(fl.flags & vdb::forms::kFlagAutoinc) || fl.stored != 'I' || fl.length != 4) continue;
        bool blank = true;
        // Blankness is judged on the shown text, so a number supplied by the caller is kept and
        // does not move the counter.
        for (uint32_t i = 0; i < fl.width; ++i) blank = blank && shown[fl.shown_offset + i] == ' ';
        if (!blank) continue;
        uint8_t d[5];
        // Bytes 19 to 22 of the descriptor hold the next value and byte 23 the step. They are read
        // from the file, because the copy in the layout is not updated as records are added.
        if (DiskFile(raw_.handle).read_at(fl.descriptor_at + 19, d, 5) != 5) return false;
        const uint32_t next = uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 24);
        // The counter and the field are both 4 bytes, low byte first, so they copy unchanged. With
        // next 41 and step 1 the record gets 41 and the descriptor 42.
        std::memcpy(stored + fl.offset, d, 4);
        const uint32_t after = next + d[4];
        const uint8_t n[4] = {static_cast<uint8_t>(after), static_cast<uint8_t>(after >> 8),
                              static_cast<uint8_t>(after >> 16), static_cast<uint8_t>(after >> 24)};
        // The counter is moved before the record itself is written, so a failed record write skips
        // a number instead of giving it out twice.
        if (DiskFile(raw_.handle).write_at(fl.descriptor_at + 19, n, 4) != 4) return false;
    }
    return true;
}

bool FormView::write_record(uint32_t record, const uint8_t *shown, bool exists) {
    std::vector<uint8_t> stored(l_.record_length, ' ');
    // The null flags of a new record must start at zero: a blank is 0x20, which would leave bit 5
    // set and mark a field by accident.
    if (l_.nullflags_offset >= 0) std::memset(&stored[static_cast<size_t>(l_.nullflags_offset)], 0, l_.nullflags_length);
    // An existing record is loaded first, so that encode works over its old bytes and whatever it
    // does not touch survives.
    if (exists && DiskFile(raw_.handle).read_at(stored_offset(record), stored.data(), l_.record_length) != l_.record_length)
        return false;
    int bad = -1;
    const bool encoded = vdb::forms::encode(l_, shown, stored.data(), &bad);
    // Numbering comes after encode, as it must overwrite what encode stored for the blank field,
    // and a record refused by encode uses up no number.
    if (encoded && !exists && !number_new_record(shown, stored.data())) return false;
    if (!encoded) {
        char detail[96];
        // bad is an index into the layout's fields; if it is still -1 the message shows "?"
        // instead of a name.
        std::snprintf(detail, sizeof detail, "field %s: the value does not fit its stored type",
                      bad >= 0 ? l_.fields[static_cast<size_t>(bad)].name : "?");
        set_error_detail(detail);
        return false;
    }
    return DiskFile(raw_.handle).write_at(stored_offset(record), stored.data(), l_.record_length) == l_.record_length;
}

// Returns the bytes accepted, header bytes included even though they are mostly not stored. A
// short result means a refused or failed step, and records written before it stay written.
uint32_t FormView::write_at(int64_t offset, const void *buffer, uint32_t count) {
    if (!disk() || !writes || offset < 0) return 0;
    const auto *in = static_cast<const uint8_t *>(buffer);
    const uint32_t rl = l_.shown_record_length;
    uint32_t done = 0;
    while (done < count) {
        bool tail = false;
        // Counted again on each pass, because a record appended by the previous pass has made the
        // file longer.
        const uint32_t records = stored_records(&tail);
        if (offset < l_.shown_header_length) {
            // Only the record count is taken from a shown header write.
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(l_.shown_header_length - offset, count - done));
            // The count is taken only if this piece covers bytes 4 to 7 completely. A write of 32
            // bytes at offset 0 takes it from in + 4, one of 4 bytes at offset 4 from in + 0.
            if (offset <= 4 && offset + n >= 8 && l_.form != Form::dbase2) {
                if (DiskFile(raw_.handle).write_at(4, in + done + (4 - offset), 4) != 4) break;
            }
            done += n;
            offset += n;
            continue;
        }
        const int64_t body_end = int64_t{l_.shown_header_length} + int64_t{records} * rl;
        const uint32_t record = static_cast<uint32_t>((offset - l_.shown_header_length) / rl);
        const uint32_t within = static_cast<uint32_t>((offset - l_.shown_header_length) % rl);
        // Fewer bytes than a record at the end are stored as they are, without encoding, so a new
        // record must arrive whole. Writing 61 bytes at the end with records of 60 appends the
        // record in one pass and its end mark in the next.
        if (offset >= body_end && within == 0 && count - done < rl) {
            // The end mark (or other bytes) after the last record.
            const uint32_t n = count - done;
            if (DiskFile(raw_.handle).write_at(stored_offset(records), in + done, n) != n) break;
            done += n;
            offset += n;
            continue;
        }
        if (record > records) break;  // no gaps in the stored file
        const bool exists = record < records;
        std::vector<uint8_t> shown(rl, ' ');
        // A write may cover only part of a record, but encode needs all of it, so the current
        // shown record is read and the new bytes are laid over it.
        if (exists && read_at(int64_t{l_.shown_header_length} + int64_t{record} * rl, shown.data(), rl) != rl) break;
        const uint32_t n = std::min<uint32_t>(rl - within, count - done);
        std::memcpy(shown.data() + within, in + done, n);
        if (!write_record(record, shown.data(), exists)) break;
        done += n;
        offset += n;
    }
    return done;
}

int FormView::truncate(uint32_t size) {
    if (!disk() || !writes) return -1;
    // A cut inside the shown header has no counterpart in the stored file and would destroy
    // descriptors, so it is refused.
    if (size < l_.shown_header_length) return -1;
    const uint64_t body = size - l_.shown_header_length;
    const uint64_t whole = body / l_.shown_record_length;
    // Bytes beyond the last whole record carry over one for one, up to a stored record. With shown
    // records of 60 and stored ones of 40, a body of 121 becomes 2 * 40 + 1 = 81.
    const uint64_t rest = std::min<uint64_t>(body % l_.shown_record_length, l_.record_length);
    const uint64_t stored = l_.header_length + whole * l_.record_length + rest;
    if (stored > UINT32_MAX) return -1;
    return DiskFile(raw_.handle).truncate(static_cast<uint32_t>(stored));
}

// Owned by the work area through its form member. The layout is declared before the view that
// refers to it, so it is destroyed after it.
struct FormState final : AreaPart {
    Layout layout;
    std::unique_ptr<FormView> view;
    std::string read_only;  // why writes are refused ("" = they are not)
    std::string warning;
};

// Null means a table of our own form, which the functions below test for. The cast relies on
// a.form holding nothing but a FormState.
FormState *state_of(const WorkArea &a) { return static_cast<FormState *>(a.form.get()); }

void version_detail(uint8_t version, Form f) {
    char text[96];
    if (f == Form::ours)
        std::snprintf(text, sizeof text, "version byte 0x%02X", version);
    else
        std::snprintf(text, sizeof text, "version byte 0x%02X (%s)", version, vdb::forms::form_name(f));
    set_error_detail(text);
}

}  // namespace

int16_t attach(Environment &env, WorkArea &a) {
    uint8_t first[32] = {};
    if (a.table_file.read_at(0, first, sizeof first) != sizeof first) return 0;  // the structure read says 60
    const Form f = vdb::forms::detect(first, sizeof first);
    // The detail is set before the setting is checked, so a refusal with other_forms off can still
    // name the form found.
    if ((first[0] & 0x0F) != 3) version_detail(first[0], f);
    if (f == Form::ours || !env.other_forms) return 0;
    if (a.table_file.in_memory()) return 0;  // refused by the structure read (62)
    const uint32_t need = vdb::forms::header_bytes(f, first);
    if (need < 32) return VDB_CORRUPT(VDB_ERR_STRUCTURE);
    std::vector<uint8_t> header(need);
    if (a.table_file.read_at(0, header.data(), need) != need) return VDB_CORRUPT(VDB_ERR_STRUCTURE);
    auto s = std::make_unique<FormState>();
    if (int16_t code = vdb::forms::parse(f, header.data(), header.size(), s->layout)) return code;
    // The layout lives in the heap object, so its address stays valid when the pointer s is moved
    // into the area below.
    s->view = std::make_unique<FormView>(a.table_file, s->layout);
    const Layout &l = s->layout;
    // The index reason is tested first and therefore wins for a dBase 7 table that has one. A
    // table that is read only by its form alone gets no warning.
    if (l.production_index)
        s->read_only = std::string("it has a production index (") +
                       (l.form == Form::dbase4 || l.form == Form::dbase7 ? "MDX" : "CDX") +
                       ") that writes here would leave behind";
    else if (l.form == Form::dbase2 || l.form == Form::dbase7)
        s->read_only = std::string("tables of the ") + vdb::forms::form_name(l.form) + " form are read only";
    if (l.production_index)
        s->warning = std::string(a.table_file_name) + ": its production index (" +
                     (l.form == Form::dbase4 || l.form == Form::dbase7 ? "MDX" : "CDX") +
                     ") is not used; the table is read only";
    // The flag and the reason must agree: writable reports from read_only, while the view itself
    // obeys writes.
    s->view->writes = s->read_only.empty();
    if (!s->warning.empty()) std::fprintf(stderr, "veldadb: warning: %s\n", s->warning.c_str());
    // The file gets a plain pointer while a.form keeps ownership. Both are set only after parsing
    // has succeeded, so a failed open leaves the area without a view.
    a.table_file.view = s->view.get();
    a.form = std::move(s);
    return 0;
}

// A table of our own form whose memo file is an FPT (FoxPro and others
// write 0x03 and 0x83 tables with one): with the setting on and no DBT
// beside it, the FPT is read and written instead.
void fpt_of_our_form(Environment &env, WorkArea &a) {
    if (!env.other_forms || !a.has_memo || a.has_ole || a.table_file.in_memory()) return;
    for (const FieldDesc &f : a.fields)
        if (f.field_type == 'P') return;  // pictures are records of our DBT
    char dbt[kPathSize], fpt[kPathSize];
    auto exists = [](const char *n) {
        std::error_code ec;
        return std::filesystem::exists(n, ec);
    };
    // Both spellings of the extension are tried for file systems that tell case apart. A DBT that
    // exists wins over an FPT.
    for (const char *ext : {".dbt", ".DBT"})
        if (file::replace_extension(a.table_file_name, ext, dbt, sizeof dbt) && exists(dbt)) return;
    for (const char *ext : {".fpt", ".FPT"})
        if (file::replace_extension(a.table_file_name, ext, fpt, sizeof fpt) && exists(fpt)) {
            a.memo_form = vdb::forms::kMemoFpt;
            return;
        }
}

// Puts back what the shown header replaced, such as the stored type letters and the version byte,
// so it has to run once a.fields is filled.
void finish_open(Environment &env, WorkArea &a) {
    FormState *s = state_of(a);
    if (!s) return fpt_of_our_form(env, a);
    const Layout &l = s->layout;
    // Fields are paired by position, which works because the layout leaves _NullFlags out.
    for (size_t i = 0; i < a.fields.size() && i < l.fields.size(); ++i) {
        FieldDesc &fd = a.fields[i];
        const vdb::forms::FieldLayout &fl = l.fields[i];
        // The copy takes the size of the destination, which must not exceed the 33 bytes of the
        // layout's name; the next line ends a name that was cut.
        std::memcpy(fd.field_name, fl.name, sizeof fd.field_name);
        fd.field_name[sizeof fd.field_name - 1] = 0;
        fd.stored_type = fl.stored;
    }
    a.version = l.version;
    a.memo_form = l.memo_form;
    // Other forms have no record cipher: a password would only garble them.
    std::memset(a.table_password, 0, sizeof a.table_password);
}

// For our own form a missing memo file stays an error. For the others 0 lets the table open read
// only, and the reason and warning set here replace those from attach.
int16_t memo_missing(Environment &, WorkArea &a) {
    FormState *s = state_of(a);
    if (!s) return VDB_ERR_MEMO_OPEN;
    const char *memo_name = memo::state(a).memo_file_name;
    s->read_only = std::string("its memo file ") + memo_name + " is missing";
    s->view->writes = false;
    s->warning = std::string(a.table_file_name) + ": memo file " + memo_name +
                 " is missing; memo fields read as empty and the table is read only";
    std::fprintf(stderr, "veldadb: warning: %s\n", s->warning.c_str());
    return 0;
}

// Only a table of our own form without a foreign memo file passes. Other forms are refused in each
// case, with the reason from writable first if it has one.
int16_t rewritable(Environment &env, const WorkArea &a) {
    const FormState *s = state_of(a);
    char text[kPathSize + 160];
    if (!s && a.memo_form) {
        std::snprintf(text, sizeof text, "%s\n(its memo file is an FPT: pack, zap and structure changes write DBT files)",
                      a.table_file_name);
        set_error_file(text);
        return VDB_ERR_WRITE;
    }
    if (!s) return 0;
    if (int16_t refused = writable(env, a)) return refused;
    std::snprintf(text, sizeof text, "%s\n(a %s table: pack, zap and structure changes would rewrite it in the dBase III form)",
                  a.table_file_name, vdb::forms::form_name(s->layout.form));
    set_error_file(text);
    return VDB_ERR_WRITE;
}

// The read only reason is checked before sharing, so such a table gives VDB_ERR_WRITE even in
// shared mode, where exclusive use would not help.
int16_t writable(Environment &env, const WorkArea &a) {
    const FormState *s = state_of(a);
    if (!s) return 0;
    char text[kPathSize + 160];
    if (!s->read_only.empty()) {
        std::snprintf(text, sizeof text, "%s\n(a %s table: read only, %s)", a.table_file_name,
                      vdb::forms::form_name(s->layout.form), s->read_only.c_str());
        set_error_file(text);
        return VDB_ERR_WRITE;
    }
    if (env.shared) {
        std::snprintf(text, sizeof text, "%s\n(a %s table: shared writes are not supported)", a.table_file_name,
                      vdb::forms::form_name(s->layout.form));
        set_error_file(text);
        return VDB_ERR_NEEDS_EXCLUSIVE;
    }
    return 0;
}

// Pack passes for our own form, even with an FPT, and for other forms that are writable. Zap is
// also refused when a foreign memo file would be involved, but passes for a writable table without
// memos.
int16_t packable(Environment &env, const WorkArea &a, bool zap) {
    const FormState *s = state_of(a);
    if (!zap && !s) return 0;
    if (s) {
        if (int16_t refused = writable(env, a)) return refused;
        if (!zap || !a.has_memo) return 0;
    } else if (!a.memo_form) {
        return 0;
    }
    char text[kPathSize + 160];
    std::snprintf(text, sizeof text, "%s\n(zap of a table with an FPT or dBase IV memo file is not supported)",
                  a.table_file_name);
    set_error_file(text);
    return VDB_ERR_WRITE;
}

// Null for our own form. The pointer refers into the area's FormState and is good only as long as
// that is held.
const Layout *layout_of(const WorkArea &a) {
    const FormState *s = state_of(a);
    return s ? &s->layout : nullptr;
}

Form form_of(const WorkArea &a) {
    const FormState *s = state_of(a);
    return s ? s->layout.form : Form::ours;
}

// An empty text stands both for our own form and for a table without a warning. The pointer is
// invalid once the warning is replaced or the form state released.
const char *warning_of(const WorkArea &a) {
    const FormState *s = state_of(a);
    return s ? s->warning.c_str() : "";
}

}  // namespace vdb::table::forms
