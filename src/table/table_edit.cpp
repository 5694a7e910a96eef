// Changing records: append and insert, replace and the buffer updates,
// delete and recall, reading and setting field values, buffer copies.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "convert/convert.h"
#include "memo/memo.h"
#include "veldadb/errors.h"
#include "table/forms.h"
#include "table/dbf_driver.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table {

namespace {

// A record change that must reach the file at once: every change in shared
// mode (another program may read the record without locking it), with
// commit after write, and in areas whose driver writes at once. A host that
// sets several fields of a locked record and wants one write sets them
// through the buffer address (DBADLL) and writes back once (DBUNLOCKDLL, a
// move, DBUPDATEBUFFERDLL).
bool write_through(const Environment &env, const WorkArea &a) {
    return env.shared || a.commit_after_write || a.driver->writes_at_once();
}

int16_t no_active_record(Environment &, WorkArea &a) {
    return failure_in(a.table_file_name, VDB_ERR_NO_RECORD);
}

int16_t bad_field(Environment &, WorkArea &a, int f) {
    set_error_count(static_cast<uint16_t>(f));
    return failure_in(a.table_file_name, VDB_ERR_FIELD_NUMBER);
}

// A shared append's lock on its new record, from before the record is
// written until its keys are in: the record is visible to other programs at
// once, and one that locked it and changed its keys meanwhile would find no
// key to replace. Taken only when free (no other program can hold a record
// that did not exist: a refusal is the file's or the system's, and the
// append is given up).
class NewRecordLock {
public:
    NewRecordLock(Environment &env, WorkArea &a) : env_(env), a_(a) {}
    // 0 or the lock's error (42).
    int16_t take(uint32_t n) {
        n_ = n;
        const int16_t rc = lock_item(env_, a_, n);
        held_ = rc == 0 && env_.shared;
        return rc;
    }
    ~NewRecordLock() {
        if (held_) unlock_item(env_, a_, n_);
    }
    NewRecordLock(const NewRecordLock &) = delete;
    NewRecordLock &operator=(const NewRecordLock &) = delete;

private:
    Environment &env_;
    WorkArea &a_;
    uint32_t n_ = 0;
    bool held_ = false;
};

// The common start of append and insert: write back, header lock and
// recount in shared mode, the new record number.
int16_t begin_new_record(Environment &env, WorkArea &a) {
    // The record before, when it is new too, may join the records gathered
    // for one write (exclusive use, table_record.cpp).
    a.append_gather = 1;
    int16_t code = write_back(env, a);
    a.append_gather = 0;
    if (code) return code;
    if (env.shared) {
        // Without the header lock another program could take the same
        // record number: a file that refuses locks refuses the append.
        if (int16_t rc = lock_item(env, a, 0)) return rc;
        recount(env, a);
    }
    a.record_number = a.record_count + 1;
    a.at_end = 0;
    a.at_beginning = 0;
    return 0;
}

// The 8 bytes of an R field from a number text (see replace_field).
int16_t set_real_from_text(Environment &env, WorkArea &a, const FieldDesc &fd, const char *text, uint8_t *field) {
    const size_t length = std::strlen(text);
    if (text[std::strspn(text, " ")] == 0) {
        std::memset(field, ' ', 8);
        return 0;
    }
    double v = 0;
    if (!convert::exact_double(text, length, env.decimal_comma != 0, v)) {
        set_error_detail(text);
        set_error_field(fd.field_name);
        return failure_in(a.table_file_name, VDB_ERR_NOT_A_NUMBER);
    }
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) field[i] = static_cast<uint8_t>(bits >> (8 * i));
    return 0;
}

}  // namespace

int16_t append_blank(Environment &env, WorkArea &a) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    int16_t code = begin_new_record(env, a);
    if (code) return code;
    std::memset(a.record_buffer, ' ', a.record_length);
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    ++a.record_count;
    a.header_changed = 1;
    int16_t result = 0;
    a.record_appended = 1;
    if (env.shared) {
        // The blank record reserves its number in the file and is counted in
        // the header before another program may take the header lock. Its
        // keys go in once, at its write back, with what the host put into
        // buffer A by then (DBADLL, DBREPLACEDLL): until then the record
        // stays pending and its record lock stays held, so that no program
        // that locks it (as a writer must) changes it before its keys are
        // in. A reader walking an index meanwhile does not see it yet. Each
        // index carries the "being changed" mark from before the blank is
        // written, so that a program that ends before the write back leaves
        // indexes the next open knows to rebuild. Whatever fails here takes
        // the record back.
        const uint32_t n = a.record_number;
        a.record_changed = 0;
        result = lock_item(env, a, n);
        if (!result) a.new_record_lock = n;
        // An append's reservation (record appended, nothing pending yet):
        // the indexes only set their mark, no index lock is taken.
        if (!result && a.indexes && a.indexes->in_use()) result = a.indexes->lock_for_update(env, a);
        if (!result) result = write_record(env, a, n);
        if (!result) result = write_header_count(env, a);
        if (result) {
            --a.record_count;
            int16_t keep = result;
            write_header_count(env, a);
            cut_back_record(env, a, n);
            if (a.new_record_lock == n) unlock_item(env, a, n);
            a.new_record_lock = 0;
            a.record_number = a.record_count + 1;
            a.record_appended = 0;
            a.record_changed = 0;
            a.at_end = 1;
            unlock_item(env, a, 0);
            return keep;
        }
        unlock_item(env, a, 0);
        a.new_record_reserved = 1;
        a.record_appended = 1;
        a.record_changed = 1;
        if (a.relations) a.relations->position_children(env, a);
        return 0;
    }
    a.record_changed = 1;
    if (a.relations) a.relations->position_children(env, a);
    return result;
}

int16_t insert_record(Environment &env, WorkArea &a, bool from_work_buffer) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    return a.driver->insert(env, a, from_work_buffer);
}

int16_t DbfDriver::insert(Environment &env, WorkArea &a, bool from_work_buffer) {
    int16_t code = begin_new_record(env, a);
    if (code) return code;
    if (from_work_buffer) std::memcpy(a.record_buffer, a.work_buffer, a.record_length);
    std::memcpy(a.previous_record, a.record_buffer, a.record_length);
    a.record_appended = 1;
    a.record_changed = 1;
    a.header_changed = 1;
    ++a.record_count;
    int16_t result = 0;
    if (env.shared) {
        NewRecordLock record_lock(env, a);
        result = record_lock.take(a.record_number);
        if (result) {
            // Nothing was written: the append is given up, as when its
            // record write fails.
            --a.record_count;
            a.record_appended = 0;
            a.record_changed = 0;
            unlock_item(env, a, 0);
        } else {
            result = table::write_back(env, a, true);
        }
    }
    else if (a.commit_after_write)
        result = table::write_back(env, a);
    if (a.relations) a.relations->position_children(env, a);
    return result;
}

int16_t replace_field(Environment &env, WorkArea &a, int f, const char *text) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    if (!active_record(a)) return no_active_record(env, a);
    const FieldDesc *fd = field_at(a, f);
    if (!fd) return bad_field(env, a, f);
    if (!text) text = "";
    uint8_t *p = a.record_buffer + fd->field_offset;
    if (fd->field_type == 'R' && fd->width == 8) {
        // An R field holds the double itself: the text is read as a number,
        // exactly (the nearest double); a blank text blanks the field, and
        // a text that is no number changes nothing.
        if (int16_t rc = set_real_from_text(env, a, *fd, text, p)) return rc;
    } else {
        // Only the field's width is read: the text need not end within it.
        size_t n = strnlen(text, fd->width);
        std::memcpy(p, text, n);
        std::memset(p + n, ' ', fd->width - n);
    }
    a.record_changed = 1;
    a.driver->mark_updated(env, a, f);
    int16_t result = write_through(env, a) ? write_back(env, a) : 0;
    if (a.relations) a.relations->position_children(env, a);
    return result;
}

int16_t update_buffer(Environment &env, WorkArea &a, bool from_work_buffer) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    if (!active_record(a)) return no_active_record(env, a);
    if (from_work_buffer) {
        std::memcpy(a.record_buffer, a.work_buffer, a.record_length);
        a.at_end = 0;
        a.at_beginning = 0;
    }
    a.record_changed = 1;
    int16_t result = write_through(env, a) ? write_back(env, a) : 0;
    if ((from_work_buffer || result == 0) && a.relations) a.relations->position_children(env, a);
    return result;
}

bool buffer_updated(const WorkArea &a) {
    return a.record_buffer && a.previous_record &&
           std::memcmp(a.record_buffer, a.previous_record, a.record_length) != 0;
}

int16_t mark_records(Environment &env, WorkArea &a, int16_t count, bool deleted) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    if (env.shared) recount(env, a);
    if (!active_record(a)) return no_active_record(env, a);
    return a.driver->mark_deleted(env, a, count, deleted);
}

int16_t DbfDriver::mark_deleted(Environment &env, WorkArea &a, int16_t count, bool deleted) {
    uint16_t left = static_cast<uint16_t>(count);
    while (left != 0 && !a.at_end) {
        a.record_buffer[0] = deleted ? '*' : ' ';
        a.record_changed = 1;
        if (--left == 0) break;
        int16_t code = table::skip(env, a, 1);
        if (code) return code;
    }
    int16_t result = 0;
    if (env.shared || a.commit_after_write) result = table::write_back(env, a);
    return result;
}

uint32_t record_count(Environment &env, WorkArea &a, int16_t *code) {
    BufferPin pin(a);
    const int16_t rc = write_back(env, a);
    if (code) *code = rc;
    if (env.shared) recount(env, a);
    return a.record_count;
}

int32_t get_field(Environment &env, WorkArea &a, int f, char *buffer, uint32_t size, int16_t *code) {
    int16_t ignored = 0;
    int16_t &result = code ? *code : ignored;
    result = 0;
    const FieldDesc *fd = field_at(a, f);
    if (!fd) {
        result = bad_field(env, a, f);
        return 0;
    }
    BufferPin pin(a);
    const uint8_t *p = a.record_buffer + fd->field_offset;
    if (is_memo_type(fd->field_type)) {
        // Without a buffer the memo's full length comes back.
        uint32_t block = memo::field_block(p, fd->width);
        return static_cast<int32_t>(memo::read_field(env, a, f, block, buffer, size, &result));
    }
    if (!buffer || size == 0) return 0;
    uint32_t n = std::min<uint32_t>(fd->width, size - 1);
    std::memcpy(buffer, p, n);
    buffer[n] = 0;
    return static_cast<int32_t>(n);
}

int16_t set_field(Environment &env, WorkArea &a, int f, const void *data, uint32_t length) {
    if (int16_t refused = forms::writable(env, a)) return refused;  // tables of other forms (table/forms.h)
    BufferPin pin(a);
    if (!active_record(a)) return no_active_record(env, a);
    const FieldDesc *fd = field_at(a, f);
    if (!fd) return bad_field(env, a, f);
    if (!is_memo_type(fd->field_type))
        return replace_field(env, a, f, static_cast<const char *>(data));
    uint32_t old_block = memo::field_block(a.record_buffer + fd->field_offset, fd->width);
    uint32_t new_block = 0;
    int16_t code = memo::write_field(env, a, f, data, length, old_block, &new_block);
    if (code) return code;
    char text[256];
    uint32_t width = std::min<uint32_t>(fd->width, sizeof text - 1);
    format_block(new_block, reinterpret_cast<uint8_t *>(text), width);
    text[width] = 0;
    return replace_field(env, a, f, text);
}

void blank_buffer(Environment &env, WorkArea &a) {
    BufferPin pin(a);
    a.driver->blank(env, a, false);
    if (a.relations) a.relations->position_children(env, a);
}

void blank_work_buffer(Environment &env, WorkArea &a) { a.driver->blank(env, a, true); }

void DbfDriver::blank(Environment &, WorkArea &a, bool work_buffer) {
    std::memset(work_buffer ? a.work_buffer : a.record_buffer, ' ', a.record_length);
}

void move_corresponding(Environment &env, WorkArea &destination, const WorkArea &source) {
    BufferPin pin(destination);
    for (const FieldDesc &d : destination.fields) {
        if (is_memo_type(d.field_type)) continue;
        for (const FieldDesc &s : source.fields) {
            if (s.field_type != d.field_type) continue;
            if (field_names_equal(s.field_name, d.field_name)) {
                uint8_t *to = destination.record_buffer + d.field_offset;
                std::memset(to, ' ', d.width);
                std::memmove(to, source.record_buffer + s.field_offset, std::min(d.width, s.width));
                break;
            }
        }
    }
    if (destination.relations) destination.relations->position_children(env, destination);
}

void field_definition(const FieldDesc &f, char *out, size_t size) {
    switch (f.field_type) {
    case 'N':
        std::snprintf(out, size, "%s %c %3u %3u ", f.field_name, f.field_type,
                      static_cast<unsigned>(f.field_length % 1000),
                      static_cast<unsigned>(f.field_decimals % 1000));
        break;
    case 'D': case 'L': case 'M': case 'O': case 'P': case 'R':
        std::snprintf(out, size, "%s %c ", f.field_name, f.field_type);
        break;
    default:
        std::snprintf(out, size, "%s %c %3u ", f.field_name, f.field_type,
                      static_cast<unsigned>(f.field_length % 1000));
        break;
    }
}

}  // namespace vdb::table
