// Text export and import: one line per record, every field at a fixed
// position (memo-type fields left out), CR LF after each line, one 0x1A at
// the end. The export walks the navigation (filters, ranges, skip deleted);
// the import appends each line through the insert of a record.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "engine/file_layer.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "table/table_rewrite.h"
#include "table/table_struct.h"

namespace vdb::table {

namespace {

// Limits how many bytes of lines the export collects before a write; a single line longer than
// this still goes out whole.
constexpr uint32_t kBufferBytes = 60000;

// Restores `decimal comma` on scope exit.
class DecimalCommaOff {
public:
    // The initialisers run before the body, so saved_ takes the caller's value before the setting
    // is cleared.
    explicit DecimalCommaOff(Environment &env) : env_(env), saved_(env.decimal_comma) { env.decimal_comma = 0; }
    ~DecimalCommaOff() { env_.decimal_comma = saved_; }
    DecimalCommaOff(const DecimalCommaOff &) = delete;
    DecimalCommaOff &operator=(const DecimalCommaOff &) = delete;

private:
    Environment &env_;
    int16_t saved_;
};

// Bytes of one line without its CR LF. Byte 0 of a record, the deletion mark, is not counted: a
// record_length of 21 gives 20. With memo fields the other widths are summed, so 10, a memo of 10,
// and 5 give 15.
uint32_t line_data_length(const WorkArea &a) {
    if (!a.has_memo) return a.record_length - 1;
    uint32_t n = 0;
    for (const FieldDesc &f : a.fields)
        if (!is_memo_type(f.field_type)) n += f.width;
    return n;
}

// The data of buffer A's line, appended to out.
void append_line(const WorkArea &a, std::vector<uint8_t> &out) {
    // Without memo fields the record already has the line's layout and is copied in one piece. The
    // range starts at byte 1, so the text does not tell a deleted record from a live one.
    if (!a.has_memo) {
        out.insert(out.end(), a.record_buffer + 1, a.record_buffer + a.record_length);
    } else {
        for (const FieldDesc &f : a.fields)
            if (!is_memo_type(f.field_type) && f.field_offset + f.width <= a.record_length)
                out.insert(out.end(), a.record_buffer + f.field_offset, a.record_buffer + f.field_offset + f.width);
    }
    out.push_back(0x0D);
    out.push_back(0x0A);
}

int16_t export_lines(Environment &env, WorkArea &a, int fd, const std::string &name) {
    const uint32_t line = line_data_length(a) + 2;
    const uint32_t capacity = std::max<uint32_t>(line, kBufferBytes / line * line);
    std::vector<uint8_t> out;
    out.reserve(capacity + line);
    auto flush = [&]() -> bool {
        uint32_t n = static_cast<uint32_t>(out.size());
        bool ok = file::large_write(&fd, out.data(), n, nullptr) == n;
        out.clear();
        return ok;
    };
    if (int16_t rc = go_top(env, a)) return rc;
    while (!a.at_end) {
        append_line(a, out);
        if (out.size() + line > capacity && !flush()) return failure_in(name.c_str(), VDB_ERR_WRITE);
        if (int16_t rc = skip(env, a, 1)) return rc;
    }
    out.push_back(0x1A);
    if (!flush()) return failure_in(name.c_str(), VDB_ERR_WRITE);
    return 0;
}

}  // namespace

int16_t copy_to_text(Environment &env, WorkArea &a, const char *name) {
    if (int16_t rc = dbf_only(env, a)) return rc;
    const std::string target = name ? name : "";
    if (target.empty()) return failure_in("", VDB_ERR_CREATE);
    BufferPin pin(a);
    if (int16_t rc = write_back(env, a)) return rc;
    int16_t rc = 0;
    {
        DecimalCommaOff point_form(env);
        // The text is written beside its name and renamed over it when it is
        // complete: an export that fails leaves an older file of that name
        // as it was.
        const std::string path = rewrite::disk_name(target.c_str());
        const std::string partial = path + ".$$$";
        // What killed exports (and other operations) left in the directory
        // goes first: the partial texts and temporaries that no program
        // holds. The partial text is held under an exclusive lock while it
        // is written, so that the next export knows it for live.
        rewrite::remove_dead_temporaries(rewrite::directory_of(path));
        int fd = -1;
        char open_name[kPathSize];
        std::snprintf(open_name, sizeof open_name, "%s", partial.c_str());
        if (partial.size() + 1 > sizeof open_name) return failure_in(target.c_str(), VDB_ERR_CREATE);
        if (file::open(&fd, &env, open_name, kOpenCreate | kShareExclusive | kOpenWrite, 0, 0, nullptr,
                       sizeof open_name) != 0) {
            // The create may have made the file before the open failed: an
            // empty partial text must not stay beside the target.
            if (rewrite::exists(partial)) file::remove(partial.c_str());
            return failure_in(target.c_str(), VDB_ERR_CREATE);
        }
        rc = export_lines(env, a, fd, target);
        if (!rc && file::commit(fd, nullptr) != 0) rc = failure_in(target.c_str(), VDB_ERR_WRITE);
        file::close(fd, nullptr);
        if (!rc && file::rename(partial.c_str(), path.c_str()) != 0 &&
            file::rename(partial.c_str(), path.c_str()) != 0)
            rc = failure_in(target.c_str(), VDB_ERR_WRITE);
        if (rc && rewrite::exists(partial)) file::remove(partial.c_str());
    }
    // The records read during the export held "."; buffer A is read again in
    // the buffer form.
    int16_t top = go_top(env, a);
    if (rc) return rc;
    return top;
}

namespace {

class LineStore {
public:
    LineStore(Environment &env, WorkArea &a, bool convert_numbers)
        : env_(env), a_(a), convert_(convert_numbers), line_(a.record_length, ' ') {}

    // Takes one byte of the text; false when a store failed (import ends).
    bool take(uint8_t c) {
        if (skipping_) {
            if (c == 0x0A || c == 0x1A) skipping_ = false;
            return true;
        }
        if (c == 0x0D || c == 0x0A || c == 0x1A) {
            // A CR ends the line; the LF after it is skipped.
            bool ok = end_line();
            skipping_ = c == 0x0D;
            return ok;
        }
        line_[1 + held_++] = c;
        if (held_ >= a_.record_length - 1) {
            bool ok = end_line();
            skipping_ = true;
            return ok;
        }
        return true;
    }
    // The end of the text: a last line without line end.
    bool finish() { return skipping_ ? true : end_line(); }
    // The code of the store that failed, 0 while none did.
    int16_t code() const { return code_; }

private:
    bool end_line() {
        bool ok = true;
        if (held_ > 0) ok = store();
        std::fill(line_.begin(), line_.end(), ' ');
        held_ = 0;
        return ok;
    }
    bool store() {
        uint8_t *w = a_.work_buffer;
        w[0] = ' ';
        if (!a_.has_memo) {
            std::memcpy(w + 1, line_.data() + 1, a_.record_length - 1);
        } else {
            uint32_t pos = 1;
            for (const FieldDesc &f : a_.fields) {
                if (f.field_offset + f.width > a_.record_length) continue;
                if (is_memo_type(f.field_type)) {
                    std::memset(w + f.field_offset, ' ', f.width);
                } else {
                    uint32_t n = pos < a_.record_length ? std::min(f.width, a_.record_length - pos) : 0;
                    std::memcpy(w + f.field_offset, line_.data() + pos, n);
                    std::memset(w + f.field_offset + n, ' ', f.width - n);
                    pos += f.width;
                }
            }
        }
        if (convert_)
            for (const FieldDesc &f : a_.fields)
                if (f.field_type == 'N' && f.field_offset + f.width <= a_.record_length)
                    convert::comma_value(reinterpret_cast<char *>(w + f.field_offset), static_cast<int>(f.width));
        code_ = insert_record(env_, a_, true);
        return code_ == 0;
    }

    Environment &env_;
    WorkArea &a_;
    bool convert_;
    std::vector<uint8_t> line_;
    uint32_t held_ = 0;
    bool skipping_ = false;
    int16_t code_ = 0;
};

}  // namespace

int16_t append_from_text(Environment &env, WorkArea &a, const char *name) {
    if (int16_t rc = dbf_only(env, a)) return rc;
    bool has_number = false;
    for (const FieldDesc &f : a.fields) has_number |= f.field_type == 'N';
    const bool convert_numbers = env.decimal_comma && has_number;
    const std::string source = name ? name : "";
    char path[kPathSize];
    int fd = -1;
    if (source.empty() || source.size() + 1 > sizeof path) return failure_in(source.c_str(), VDB_ERR_TEXT_FILE);
    std::memcpy(path, source.c_str(), source.size() + 1);
    if (file::open(&fd, &env, path, kShareDenyNone | kOpenRead, 0, 0, nullptr, sizeof path) != 0)
        return failure_in(source.c_str(), VDB_ERR_TEXT_FILE);
    if (a.record_length < 2) {
        file::close(fd, nullptr);
        return VDB_ERR_NO_MEMORY;
    }
    BufferPin pin(a);
    std::vector<uint8_t> buffer(kBufferBytes - 1);
    LineStore lines(env, a, convert_numbers);
    int16_t rc = 0;
    bool going = true;
    while (going) {
        uint32_t n = file::read(fd, buffer.data(), static_cast<uint32_t>(buffer.size()), nullptr);
        if (n == 0) break;
        for (uint32_t i = 0; i < n && going; ++i) going = lines.take(buffer[i]);
    }
    if (going) going = lines.finish();
    if (!going) rc = lines.code() ? lines.code() : VDB_ERR_WRITE;
    file::close(fd, nullptr);
    return rc;
}

}  // namespace vdb::table
