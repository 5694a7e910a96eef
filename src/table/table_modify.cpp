// The structure change: every record converted to a new field list in a new
// table beside the original (TABLE.$$$), the indexes rebuilt over it into
// new files beside the old ones, then the switch. The memo file:
//   - both structures have memo fields: the old memo file stays (the copied
//     block numbers point into it);
//   - only the new one has: an empty memo file is put in place before the
//     table is switched (the old table has no memo fields to mislead);
//   - only the old one has: the memo file is removed after the switch.
// So no moment of the switch leaves a table whose memo fields point into a
// memo file that is not theirs.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "convert/convert.h"
#include "engine/file_layer.h"
#include "memo/dbt_file.h"
#include "memo/memo.h"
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

constexpr size_t kDescriptorSize = 32;

// The kinds of work apply() does for one field. With none nothing is written, so the field keeps
// the spaces that write_converted() put into the new record.
enum class Conversion { none, copy, text_to_number, text_to_real, real_to_text };

struct MapEntry {
    uint32_t old_offset = 0;
    uint32_t new_offset = 0;
    uint32_t old_length = 0;
    uint32_t copy_length = 0;  // new length for the conversions
    uint16_t new_decimals = 0;
    char new_type = 'C';
    Conversion conversion = Conversion::none;
};

// A field of the new structure, decoded from its 32-byte descriptor. The name has one byte more
// than the ten that are copied, so it stays terminated.
struct NewField {
    char name[11] = {};
    char type = 'C';
    uint32_t length = 0;
    uint16_t decimals = 0;
    uint32_t offset = 0;
};

// Walks the descriptors made by parse_field_list() and adds up the lengths to get each field's
// place in the record. Fields of 10 and 8 bytes get the offsets 1 and 11, and the record is 19
// bytes long.
std::vector<NewField> new_fields_of(const std::vector<uint8_t> &descriptors) {
    std::vector<NewField> out;
    // Byte 0 of a record is the delete mark, so the first field starts at 1.
    uint32_t offset = 1;
    for (size_t i = 0; i + kDescriptorSize <= descriptors.size(); i += kDescriptorSize) {
        NewField f;
        std::memcpy(f.name, &descriptors[i], 10);
        f.type = static_cast<char>(descriptors[i + 11]);
        f.length = descriptors[i + 16];
        f.decimals = descriptors[i + 17];
        f.offset = offset;
        offset += f.length;
        out.push_back(f);
    }
    return out;
}

std::vector<MapEntry> field_map(const WorkArea &a, const std::vector<NewField> &fields) {
    std::vector<MapEntry> map;
    for (const NewField &n : fields) {
        MapEntry e;
        e.new_offset = n.offset;
        e.copy_length = n.length;
        e.new_decimals = n.decimals;
        e.new_type = n.type;
        const FieldDesc *old = nullptr;
        for (const FieldDesc &f : a.fields)
            if (field_names_equal(f.field_name, n.name)) {
                old = &f;
                break;
            }
        if (old) {
            e.old_offset = old->field_offset;
            e.old_length = old->width;
            const char ot = old->field_type, nt = n.type;
            if (ot == nt && old->field_length == n.length && old->field_decimals == n.decimals) {
                e.conversion = Conversion::copy;
            } else if ((nt == 'N' || nt == 'C') && ot == 'R') {
                e.conversion = Conversion::real_to_text;
            } else if (nt == 'N') {
                e.conversion = Conversion::text_to_number;
            } else if (nt == 'R') {
                e.conversion = Conversion::text_to_real;
            } else if (is_memo_type(nt)) {
                e.conversion = Conversion::none;
            } else {
                e.conversion = Conversion::copy;
                e.copy_length = std::min(old->width, n.length);
            }
            // A field that lies outside the stored record is left blank.
            if (e.old_offset + e.old_length > a.record_length) e.conversion = Conversion::none;
        }
        map.push_back(e);
    }
    return map;
}

// Puts the stored little-endian bytes together by shifting, so the result does not depend on the
// byte order of the machine. The loop runs from the highest byte down.
double read_real(const uint8_t *p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// The reverse of read_real(): the lowest byte is stored first.
void write_real(double v, uint8_t *p) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void apply(const MapEntry &e, const uint8_t *old_rec, uint8_t *new_rec) {
    const uint8_t *from = old_rec + e.old_offset;
    uint8_t *to = new_rec + e.new_offset;
    char text[256 + 1];
    switch (e.conversion) {
    case Conversion::none:
        break;
    case Conversion::copy:
        std::memcpy(to, from, e.copy_length);
        break;
    case Conversion::real_to_text: {
        if (e.old_length < 8) break;
        const double v = read_real(from);
        // A character field gets the shortest text that reads back as the
        // same double, left-aligned, or when that is too long the most
        // decimals that fit; a numeric field the fixed form of its decimals.
        if (e.new_type == 'C') {
            size_t n = convert::shortest_text(v, text, sizeof text);
            for (int p = static_cast<int>(e.copy_length); (n == 0 || n > e.copy_length) && p >= 0; --p) {
                auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, p);
                n = r.ec == std::errc() ? static_cast<size_t>(r.ptr - text) : 0;
            }
            if (n && n <= e.copy_length) {
                std::memcpy(to, text, n);
                std::memset(to + n, ' ', e.copy_length - n);
                break;
            }
        }
        convert::float_point_to_str(v, text, static_cast<int>(e.copy_length), e.new_decimals);
        std::memcpy(to, text, e.copy_length);
        break;
    }
    case Conversion::text_to_number: {
        double v = convert::str_to_float_point(reinterpret_cast<const char *>(from), static_cast<int>(e.old_length));
        convert::float_point_to_str(v, text, static_cast<int>(e.copy_length), e.new_decimals);
        std::memcpy(to, text, e.copy_length);
        break;
    }
    case Conversion::text_to_real: {
        if (e.copy_length < 8) break;
        // A number text becomes its exact double; anything else what the
        // number reading of the old text gives (0 for blanks).
        double v = 0;
        const char *t = reinterpret_cast<const char *>(from);
        if (!convert::exact_double(t, e.old_length, false, v))
            v = convert::str_to_float_point(t, static_cast<int>(e.old_length));
        write_real(v, to);
        break;
    }
    }
}

// A character that is not a digit counts as 0, so a malformed date still gives a number.
int two_digits(const char *p) {
    int v = 0;
    for (int i = 0; i < 2; ++i) v = v * 10 + ((p[i] >= '0' && p[i] <= '9') ? p[i] - '0' : 0);
    return v;
}

// Header and descriptors of the new table, as a new table gets them.
std::vector<uint8_t> new_header(const std::vector<uint8_t> &descriptors, uint32_t record_length, bool has_memo,
                                uint32_t count) {
    // 32 bytes of fixed header, the descriptors and the 0x0D that ends them. Two fields give 32 +
    // 64 + 1 = 97, which is also the header length stored at offset 8. The end marker 0x1A is not
    // part of it: write_converted() adds that after the records.
    std::vector<uint8_t> image(32 + descriptors.size() + 1, 0);
    image[0] = has_memo ? 0x83 : 0x03;
    char stored[8];
    convert::current_date(stored);
    int year = two_digits(stored) * 100 + two_digits(stored + 2);
    image[1] = static_cast<uint8_t>(std::clamp(year - 1900, 0, 255));
    image[2] = static_cast<uint8_t>(two_digits(stored + 4));
    image[3] = static_cast<uint8_t>(two_digits(stored + 6));
    // A provisional count: write_converted() overwrites it with the number of records it has
    // really written.
    put32(&image[4], count);
    put16(&image[8], static_cast<uint16_t>(image.size()));
    put16(&image[10], static_cast<uint16_t>(record_length));
    std::memcpy(&image[32], descriptors.data(), descriptors.size());
    image[32 + descriptors.size()] = 0x0D;
    return image;
}

int16_t write_converted(Environment &env, WorkArea &a, RewriteServices &services, const std::string &name,
                        const std::vector<uint8_t> &header, uint32_t new_length,
                        const std::vector<MapEntry> &map) {
    int fd = -1;
    if (int16_t rc = rewrite::create_new_file(env, name, &fd)) return rc;
    auto fail = [&](int16_t code) {
        file::close(fd, nullptr);
        return failure_in(name.c_str(), code);
    };
    if (file::large_write(&fd, header.data(), static_cast<uint32_t>(header.size()), nullptr) != header.size())
        return fail(37);
    const uint32_t old_length = a.record_length;
    const uint32_t per_chunk = std::max<uint32_t>(1, rewrite::kChunkBytes / std::max(old_length, new_length));
    std::vector<uint8_t> in(static_cast<size_t>(per_chunk) * old_length);
    std::vector<uint8_t> out(static_cast<size_t>(per_chunk) * new_length);
    Progress progress(services, env, a.record_count, a.table_file_name, name.c_str(), "Modifying Structure...");
    const char *password = a.table_password;
    uint32_t done = 0;
    while (done < a.record_count) {
        uint32_t want = std::min(per_chunk, a.record_count - done);
        int64_t offset = int64_t{a.header_length} + int64_t{done} * old_length;
        uint32_t got = a.table_file.read_at(offset, in.data(), want * old_length) / old_length;
        if (got == 0) break;
        std::memset(out.data(), ' ', static_cast<size_t>(got) * new_length);
        for (uint32_t i = 0; i < got; ++i) {
            progress.go();
            uint8_t *old_rec = &in[static_cast<size_t>(i) * old_length];
            uint8_t *new_rec = &out[static_cast<size_t>(i) * new_length];
            if (password[0]) cipher::decipher(password, old_rec, old_length, 0);
            new_rec[0] = old_rec[0];
            for (const MapEntry &e : map) apply(e, old_rec, new_rec);
            if (password[0]) cipher::encipher(password, new_rec, new_length, 0);
        }
        uint32_t bytes = got * new_length;
        if (file::large_write(&fd, out.data(), bytes, nullptr) != bytes) return fail(37);
        done += got;
    }
    const uint8_t end_marker = 0x1A;
    uint8_t count[4];
    put32(count, done);
    if (file::write(&fd, &end_marker, 1, nullptr) != 1 || file::seek(fd, 4, 0, nullptr) != 4 ||
        file::write(&fd, count, 4, nullptr) != 4)
        return fail(37);
    return rewrite::flush_and_close(env, fd, name);
}

// Gives the name of the memo file that goes with the table, or an empty string when none can be
// formed.
std::string memo_path_of(const std::string &table) {
    char out[kPathSize];
    if (!memo::memo_name(table.c_str(), out, sizeof out)) return std::string();
    return out;
}

}  // namespace

int16_t modify_structure(Environment &env, const char *field_list, RewriteServices &services) {
    const int area_number = env.current_area;
    WorkArea *ap = env.area(area_number);
    if (!ap) return VDB_ERR_NO_TABLE;
    if (int16_t refused = forms::rewritable(env, *ap)) return refused;  // tables of other forms (table/forms.h)
    WorkArea &a = *ap;
    if (int16_t rc = dbf_only(env, a)) return rc;

    std::vector<uint8_t> descriptors;
    uint32_t new_length = 0;
    bool new_has_memo = false;
    {
        BufferPin pin(a);
        if (int16_t rc = write_back(env, a)) return rc;
    }
    if (int16_t rc = parse_field_list(env, field_list, descriptors, &new_length, &new_has_memo))
        return failure_in(a.table_file_name, rc);
    std::string table;
    if (int16_t rc = rewrite::begin(env, a, &table)) return rc;

    const std::vector<NewField> fields = new_fields_of(descriptors);
    const std::vector<MapEntry> map = field_map(a, fields);
    const std::vector<uint8_t> header = new_header(descriptors, new_length, new_has_memo, a.record_count);

    const std::vector<IndexSpec> specs = services.open_indexes(env, a);
    std::string index_names;
    for (const IndexSpec &s : specs) index_names += (index_names.empty() ? "" : " ") + s.file_name;
    const std::string new_table = rewrite_table_name(table);
    const std::string memo = memo_path_of(table);
    const bool old_has_memo = a.has_memo != 0;
    // Only the new structure has memo fields: an empty memo file. When none
    // lies beside the table yet it is made under its own name at once (no
    // file is replaced); otherwise it replaces the stray one in the switch.
    const bool memo_needed = new_has_memo && !old_has_memo;
    const bool memo_replaces = memo_needed && rewrite::exists(memo);
    const std::string new_memo = memo_replaces ? rewrite_memo_name(table) : std::string();
    std::vector<std::string> new_files{new_table};
    if (memo_replaces) new_files.push_back(new_memo);
    std::vector<std::string> new_indexes;
    for (const IndexSpec &s : specs) new_indexes.push_back(rewrite_index_name(s.file_name));
    new_files.insert(new_files.end(), new_indexes.begin(), new_indexes.end());

    char saved_name[kPathSize];
    std::snprintf(saved_name, sizeof saved_name, "%s", a.table_file_name);
    char saved_password[kPasswordSize];
    std::snprintf(saved_password, sizeof saved_password, "%s", a.table_password);

    int16_t rc = 0;
    bool memo_closed = false, area_closed = false;
    int guard_new = -1, guard_old = -1;
    {
        Switch sw(env, table);
        rc = sw.begin(new_files, memo_needed && !memo_replaces ? std::vector<std::string>{memo}
                                                               : std::vector<std::string>{});
        if (!rc) {
            BufferPin pin(a);
            rc = write_converted(env, a, services, new_table, header, new_length, map);
        }
        if (!rc && old_has_memo) {
            rc = memo::close_file(a);
            memo_closed = true;
        }
        if (!rc && memo_needed) {
            const std::string &made = memo_replaces ? new_memo : memo;
            rc = memo::create_file(env, made.c_str());
            if (!rc) rc = rewrite::flush_file(env, made);
        }
        if (!rc) rc = rewrite::build_indexes(env, services, new_table, saved_password, specs, new_indexes);
        if (!rc) {
            guard_new = rewrite::hold_exclusive(new_table);
            if (guard_new < 0) rc = failure_in(new_table.c_str(), VDB_ERR_WRITE);
        }
        if (!rc) {
            // The area goes; its file descriptor is kept so that the old
            // table stays held until the switch is done.
            if (!a.table_file.in_memory()) {
                guard_old = a.table_file.handle;
                a.table_file.handle = -1;
            }
            a.header_changed = 0;
            rc = close_area(env, area_number);
            area_closed = true;
        }
        if (!rc) {
            for (size_t i = 0; i < specs.size(); ++i) sw.rename_later(new_indexes[i], specs[i].file_name);
            if (memo_replaces) sw.rename_later(new_memo, memo);
            sw.rename_later(new_table, table);
            if (old_has_memo && !new_has_memo) sw.remove_later(memo);
            rc = sw.commit();
        }
        rewrite::release(guard_new);
        rewrite::release(guard_old);
    }
    if (!area_closed) {
        // Nothing was switched: the table goes back to its sharing mode.
        rewrite::give_back(env, a);
        if (memo_closed) memo::open_file(env, a);
        return rc;
    }
    // The table opens again under its name in its area, with its indexes.
    int16_t opened = open_table(env, saved_name);
    if (!rc) rc = opened;
    WorkArea *reopened = env.area(area_number);
    if (reopened) {
        std::memcpy(reopened->table_password, saved_password, sizeof reopened->table_password);
        int16_t r = specs.empty() ? go_top(env, *reopened)
                                  : services.use_indexes(env, *reopened, index_names.c_str());
        if (!rc) rc = r;
    }
    return rc;
}

}  // namespace vdb::table
