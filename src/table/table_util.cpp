// Names, field lookup, buffer pins and number forms of the table subsystem.
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "veldadb.h"

namespace vdb::table {

namespace {

// Start of the last path component (after the last "/" or "\\").
const char *last_component(const char *name) {
    // A name that ends in a separator gives an empty component, since p then points at the
    // terminating null.
    const char *p = name;
    for (const char *q = name; *q; ++q)
        if (*q == '/' || *q == '\\') p = q + 1;
    return p;
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (ansi_upper(*a) != ansi_upper(*b)) return false;
        if (!*a) return true;
    }
}

}  // namespace

// Folds just a to z, so bytes outside ASCII must match exactly, unlike equal_ignoring_case, which
// goes through ansi_upper.
bool field_names_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
        if (!x) return true;
    }
}

// A dot in a directory does not count as an extension: with ".dbf", "data.v1/cust" becomes
// "data.v1/cust.dbf". On false, out may already hold the extended name, when it was the
// replacement that did not fit.
bool resolve_name(const Environment &env, const char *name, const char *extension, char *out,
                  size_t out_size) {
    if (!name || !out || out_size == 0) return false;
    size_t length = std::strlen(name);
    const char *component = last_component(name);
    bool needs_extension = std::strchr(component, '.') == nullptr;
    size_t total = length + (needs_extension ? std::strlen(extension) : 0);
    // Checked before the first write, with one byte for the terminating null, so the unbounded
    // strcat below stays inside out.
    if (total + 1 > out_size) return false;
    std::memcpy(out, name, length);
    out[length] = 0;
    if (needs_extension) std::strcat(out, extension);
    // The list is matched against the name with its extension. The first match wins, and its
    // replacement is not looked up again.
    for (const PathNode &node : env.path_list) {
        if (equal_ignoring_case(node.name, out)) {
            size_t r = strnlen(node.replacement, sizeof node.replacement);
            if (r + 1 > out_size) return false;
            std::memcpy(out, node.replacement, r);
            out[r] = 0;
            break;
        }
    }
    return true;
}

WorkArea *checked_area(Environment &env, int n, int16_t *code) {
    // The sign is tested first, because a negative n cast to size_t would become a huge index.
    if (n < 0 || n >= env.area_count || static_cast<size_t>(n) >= env.area_handles.size()) {
        set_error_number(static_cast<int16_t>(n));
        *code = VDB_ERR_AREA_RANGE;
        return nullptr;
    }
    WorkArea *a = env.area(n);
    if (!a) {
        set_error_count(static_cast<uint16_t>(n));
        *code = VDB_ERR_NO_TABLE;
        return nullptr;
    }
    *code = 0;
    return a;
}

bool active_record(const WorkArea &a) {
    return !a.at_beginning && !a.at_end && a.record_number >= 1 &&
           a.record_number <= a.record_count;
}

int field_index(const WorkArea &a, const char *name) {
    if (!name) return -1;
    for (size_t i = 0; i < a.fields.size(); ++i)
        if (field_names_equal(a.fields[i].field_name, name)) return static_cast<int>(i);
    return -1;
}

// The pointer leads into a.fields, so it dangles once that vector is cleared or reallocated, as
// free_area_resources does.
const FieldDesc *field_at(const WorkArea &a, int f) {
    if (f < 0 || f >= a.field_count || static_cast<size_t>(f) >= a.fields.size()) return nullptr;
    return &a.fields[static_cast<size_t>(f)];
}

// Works in place at a fixed width. With decimal "," and grouping ".", the ten bytes "  1.234,50"
// become "   1234.50": the separator stays in its column and the digits close up from the left.
void field_to_point_form(char *text, uint32_t width) {
    if (!text || width == 0) return;
    const char decimal = convert::decimal_char(), grouping = convert::thousands_char();
    // Without a separator the run ends at the field's end, so a grouped whole number is closed up
    // too.
    uint32_t pos = width;
    for (uint32_t i = 0; i < width; ++i)
        if (text[i] == decimal) {
            pos = i;
            break;
        }
    if (pos < width) text[pos] = '.';
    if (!grouping) return;
    // The digits run left from the separator up to a blank; grouping
    // characters in that run close up toward the separator. What lies
    // left of the run is what the reading left there.
    int start = static_cast<int>(pos);
    while (start > 0 && text[start - 1] != ' ') --start;
    // w never falls below r, so each byte is read before it can be overwritten.
    int w = static_cast<int>(pos) - 1;
    for (int r = static_cast<int>(pos) - 1; r >= start; --r)
        if (text[r] != grouping) text[w--] = text[r];
    while (w >= start) text[w--] = ' ';
}

void to_point_form(Environment &env, WorkArea &a, uint8_t *rec) {
    if (!env.decimal_comma || !rec) return;
    // Not POINTVALUE: that blanks a field whose text has no digits right
    // before the separator (a trailing blank, as other programs write it),
    // so a record written back would lose the number.
    for (const FieldDesc &f : a.fields)
        if (f.field_type == 'N' && f.width > 0)
            field_to_point_form(reinterpret_cast<char *>(rec + f.field_offset), f.width);
}

void to_comma_form(Environment &env, WorkArea &a, uint8_t *rec) {
    if (!env.decimal_comma || !rec) return;
    for (const FieldDesc &f : a.fields)
        if (f.field_type == 'N' && f.width > 0)
            convert::comma_value(reinterpret_cast<char *>(rec + f.field_offset), static_cast<int>(f.width));
}

// Each call needs one unpin, since the locks are counted.
void pin(WorkArea &a) {
    mem::lock(a.record_buffer_handle);
    mem::lock(a.previous_record_handle);
    mem::lock(a.work_buffer_handle);
}

void unpin(WorkArea &a) {
    mem::unlock(a.record_buffer_handle);
    mem::unlock(a.previous_record_handle);
    mem::unlock(a.work_buffer_handle);
}

// The record buffer's count stands for all three buffers, which pin and unpin lock and unlock
// together.
int pin_count(const WorkArea &a) {
    int n = mem::lock_count(a.record_buffer_handle);
    return n < 0 ? 0 : n;
}


// Right-aligned without a terminating null: 42 in width 5 gives "   42", and 0 leaves blanks. A
// value too long loses its leading digits, so 12345 in width 4 gives "2345".
void format_block(uint32_t value, uint8_t *field, uint32_t width) {
    std::memset(field, ' ', width);
    if (value == 0) return;
    for (uint32_t i = width; i > 0 && value; --i) {
        field[i - 1] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    }
}

// Handles are zeroed after release, so a second call releases nothing twice.
void free_area_resources(WorkArea &a) {
    for (VDBHANDLE *h : {&a.record_buffer_handle, &a.previous_record_handle, &a.work_buffer_handle}) {
        if (*h) mem::release(*h, 0);
        *h = 0;
    }
    a.record_buffer = a.previous_record = a.work_buffer = nullptr;
    a.fields.clear();
    a.fields.shrink_to_fit();
    a.field_count = 0;
    a.io_buffer.clear();
    a.io_buffer.shrink_to_fit();
}

}  // namespace vdb::table
