// Opening and closing tables: the DBF header and field descriptors, the
// record buffers, the memo file, detaching (push) and reattaching (pop).
#include <cstdio>
#include <cstring>
#include <new>

#include "memo/dbt_file.h"
#include "veldadb/errors.h"
#include "platform/posix_file.h"
#include "memo/memo.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "table/forms.h"
#include "table/forms_layout.h"
#include "table/table_struct.h"
#include "table/dbf_driver.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table {

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kDescriptorSize = 32;

void make_alias(const char *name, char *alias) {
    const char *component = name;
    for (const char *q = name; *q; ++q)
        if (*q == '/' || *q == '\\') component = q + 1;
    if (*component == '@') ++component;
    const char *dot = std::strrchr(component, '.');
    size_t n = dot ? static_cast<size_t>(dot - component) : std::strlen(component);
    if (n > kAliasSize - 1) n = kAliasSize - 1;
    std::memcpy(alias, component, n);
    alias[n] = 0;
    ansi_upper(alias);
}

bool allocate_buffer(VDBHANDLE *handle, uint8_t **address, size_t size) {
    *handle = mem::alloc(size);
    if (!*handle) return false;
    *address = static_cast<uint8_t *>(mem::address(*handle));
    return *address != nullptr;
}

// Builds the field table from the descriptors; 60 when a field does not fit
// in the record.
int16_t build_fields(WorkArea &a, const uint8_t *descriptors, uint32_t count) {
    a.fields.resize(count);
    uint32_t offset = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *d = descriptors + i * kDescriptorSize;
        FieldDesc &f = a.fields[i];
        std::memcpy(f.field_name, d, 10);
        f.field_name[10] = 0;
        f.field_type = static_cast<char>(d[11]);
        f.field_length = d[16];
        f.field_decimals = d[17];
        f.field_offset = offset;
        f.width = d[16];
        offset += f.width;
        if (offset > a.record_length) return VDB_CORRUPT(VDB_ERR_STRUCTURE);
        if (is_memo_type(f.field_type)) a.has_memo = 1;
        if (f.field_type == 'O') a.has_ole = 1;
    }
    a.field_count = static_cast<uint16_t>(count);
    return 0;
}

// Error 62 for a version byte the open does not read: the message names the
// byte found (and its form, when it is one of the other DBF forms, which
// open when the host turns on VDB_SET_OTHER_FORMS) and the forms that are read.
int16_t refuse_version(const uint8_t *header) {
    const vdb::forms::Form form = vdb::forms::detect(header, kHeaderSize);
    const bool other = form != vdb::forms::Form::ours;
    char detail[256];
    std::snprintf(detail, sizeof detail,
                  "Its version byte is 0x%02X%s%s%s; tables are read whose version byte has 3 in its low four bits "
                  "(such as 0x03, 0x83 and 0xF3)%s",
                  header[0], other ? " (" : "", other ? vdb::forms::form_name(form) : "", other ? ")" : "",
                  other ? ", and this form when the host turns on VDB_SET_OTHER_FORMS" : "");
    set_error_detail(detail);
    return VDB_CORRUPT(VDB_ERR_NOT_A_TABLE);
}

// Reads header and descriptors of the open table file into the area.
int16_t read_structure(WorkArea &a, uint32_t &header_count) {
    uint8_t header[kHeaderSize];
    if (a.table_file.seek(0, 0) != 0 ||
        a.table_file.read(header, kHeaderSize) != kHeaderSize)
        return VDB_CORRUPT(VDB_ERR_STRUCTURE);
    if ((header[0] & 0x0F) != 3) return refuse_version(header);
    a.version = header[0];
    a.record_count = get32(header + 4);
    a.header_length = get16(header + 8);
    a.record_length = get16(header + 10);
    // A header too short for its own terminator, or records without even a
    // deletion flag, cannot be a table: refuse them before any arithmetic.
    if (a.header_length < kHeaderSize + 1 || a.record_length == 0) return VDB_CORRUPT(VDB_ERR_STRUCTURE);
    uint32_t descriptor_bytes = a.header_length - kHeaderSize - 1u;
    uint32_t count = descriptor_bytes / kDescriptorSize;
    std::vector<uint8_t> descriptors(descriptor_bytes);
    if (descriptor_bytes &&
        a.table_file.read(descriptors.data(), descriptor_bytes) !=
            descriptor_bytes)
        return VDB_CORRUPT(VDB_ERR_STRUCTURE);
    // The count follows the file: a count that claims more records than
    // the file holds (a damaged or cut-off file) is taken down to what is
    // there, and records past the header's count (another program's append
    // not yet counted, or one that ended before it counted its record) are
    // counted, so that no opener in any mode loses them and every opener
    // sees the same records. A partial record at the end and one end-of-file
    // mark are no records. The header keeps its count until the next count
    // is written: a writable open that is the only user of the file corrects
    // it then (see open_table).
    header_count = a.record_count;
    int64_t size = a.table_file.seek(0, 2);
    if (size >= a.header_length) {
        uint64_t present = static_cast<uint64_t>(size - a.header_length) / a.record_length;
        if (present > 0xFFFFFFFFull) present = 0xFFFFFFFFull;
        a.record_count = static_cast<uint32_t>(present);
    } else if (size >= 0) {
        a.record_count = 0;
    }
    return build_fields(a, descriptors.data(), count);
}

int16_t allocate_buffers(WorkArea &a) {
    size_t n = a.record_length;
    if (!allocate_buffer(&a.record_buffer_handle, &a.record_buffer, n + 1) ||
        !allocate_buffer(&a.previous_record_handle, &a.previous_record, n) ||
        !allocate_buffer(&a.work_buffer_handle, &a.work_buffer, n + 1))
        return VDB_ERR_NO_MEMORY;
    a.io_buffer.assign(n, 0);
    return 0;
}

void close_files(WorkArea &a, int16_t *result) {
    if (a.table_file.is_open()) {
        if (a.table_file.close() != 0 && !*result) *result = VDB_ERR_WRITE;
    }
    a.table_file.handle = -1;
    drop_read_ahead(a);
    int16_t r = memo::close_file(a);
    if (r && !*result) *result = r;
}

void destroy_area(VDBHANDLE h) { mem::release(h, 0); }

// The closing steps shared by close and detach, on the selected area.
int16_t close_selected(Environment &env, WorkArea &a, bool free_all) {
    int16_t result = 0;
    if (a.relations) a.relations->clear_relations(env, a);
    result = write_back(env, a);
    if (a.relations) {
        int16_t r = a.relations->detach_from_parent(env, a);
        if (!result) result = r;
    }
    if (a.indexes) {
        int16_t r = a.indexes->close(env, a, free_all);
        if (!result) result = r;
    }
    {
        int16_t r = a.driver->close(env, a, free_all);
        if (!result) result = r;
    }
    if (free_all) {
        if (a.relations) a.relations->free_filter(env, a);
        free_area_resources(a);
    }
    return result;
}

}  // namespace

int16_t DbfDriver::close(Environment &env, WorkArea &a, bool) {
    int16_t result = 0;
    if (a.header_changed &&
        (a.table_file.is_open() || file::ensure_open_table(env, a) == 0)) {
        result = write_count(env, a);
    }
    close_files(a, &result);
    return result;
}

int16_t ensure_open(Environment &env, WorkArea &a) { return a.driver->ensure_open(env, a); }

int16_t DbfDriver::ensure_open(Environment &env, WorkArea &a) {
    return file::ensure_open_table(env, a);
}

int16_t open_table(Environment &env, const char *name) {
    int16_t code = close_area(env, env.current_area);
    if (code) return code;
    if (!name || !*name) return 0;
    if (env.current_area < 0 || static_cast<size_t>(env.current_area) >= env.area_handles.size())
        return VDB_ERR_AREA_RANGE;

    WorkArea *a = nullptr;
    VDBHANDLE h = mem::make_object<WorkArea>(mem::Kind::WorkArea, &a);
    if (!h) return VDB_ERR_NO_MEMORY;
    a->driver = std::make_unique<DbfDriver>();

    auto fail_open = [&](int16_t c, const char *file) {
        // The context is set while the name still exists: the record goes next.
        if (c && file) set_error_file(file);
        int16_t ignored = 0;
        close_files(*a, &ignored);
        free_area_resources(*a);
        destroy_area(h);
        return c;
    };

    if (!resolve_name(env, name, ".dbf", a->table_file_name, sizeof a->table_file_name))
        return fail_open(VDB_ERR_OPEN, name);
    make_alias(a->table_file_name, a->alias);
    // A pack, zap or structure change that was interrupted is settled
    // first: its journal decides between the old files and the new ones.
    // A switch that still cannot finish is tried again at the next open.
    finish_switch(env, a->table_file_name);
    a->opened_exclusive = static_cast<uint8_t>(env.exclusive & 0xFF);
    a->open_mode = env.exclusive ? kShareExclusive : env.shared ? kShareDenyNone : kShareCompat;

    char given[kPathSize];
    std::memcpy(given, a->table_file_name, sizeof given);
    code = file::open(a->table_file, &env, a->table_file_name, static_cast<uint16_t>(a->open_mode | 2), 0, 1,
                      sizeof a->table_file_name);
    if (code) {
        bool denied = code == VDB_ERR_OPEN && a->table_file.handle == file::kOpenDenied;
        a->table_file.handle = -1;
        return fail_open(denied ? VDB_ERR_OPEN_DENIED : code, given);
    }

    uint32_t header_count = 0;
    code = forms::attach(env, *a);  // a table of another DBF form is shown as ours (table/forms.h)
    if (!code) code = read_structure(*a, header_count);
    if (code) return fail_open(code, a->table_file_name);
    code = allocate_buffers(*a);
    if (code) return fail_open(code, nullptr);
    // An exclusive open that counted records the header did not (a crashed
    // append) writes the true count at its next header write (close or
    // commit): the header then agrees with the file again. A shared open
    // leaves the header to the programs that append.
    if (a->record_count != header_count && a->open_mode == kShareExclusive && !os::read_only())
        a->header_changed = 1;

    a->commit_after_write = env.commit_after_write_default;
    a->owner_environment = env.environment_handle;
    std::memcpy(a->table_password, env.password, sizeof a->table_password);
    a->table_password[sizeof a->table_password - 1] = 0;
    forms::finish_open(env, *a);  // stored letters, memo form (table/forms.h)

    if (a->has_memo) {
        code = memo::open_file(env, *a);
        if (code == VDB_ERR_MEMO_OPEN && a->form) code = forms::memo_missing(env, *a);  // read only, warned
        if (code) return fail_open(code, nullptr);
    }

    env.area_handles[static_cast<size_t>(env.current_area)] = h;
    env.current_area_handle = h;
    return go_top(env, *a);
}

int16_t close_area(Environment &env, int n) {
    WorkArea *a = env.area(n);
    if (!a) {
        if (n == env.current_area) env.current_area_handle = 0;
        return 0;
    }
    VDBHANDLE h = env.area_handles[static_cast<size_t>(n)];
    int16_t result;
    {
        AreaSelection select(env, n);
        result = close_selected(env, *a, true);
        env.area_handles[static_cast<size_t>(n)] = 0;
    }
    destroy_area(h);
    return result;
}

int16_t detach_area(Environment &env, int n) {
    WorkArea *a = env.area(n);
    if (!a) return 0;
    int16_t result;
    {
        AreaSelection select(env, n);
        result = close_selected(env, *a, false);
        env.area_handles[static_cast<size_t>(n)] = 0;
    }
    return result;
}

int16_t close_all(Environment &env) {
    int16_t result = 0;
    {
        AreaSelection keep(env);
        for (int n = 0; n < env.area_count && static_cast<size_t>(n) < env.area_handles.size(); ++n) {
            select_slot(env, n);
            // A failed close (data that did not reach the file) stays the
            // result even when later areas close cleanly or are free.
            int16_t code = close_area(env, n);
            if (!result) result = code;
        }
    }
    return result;
}

// Reopens a detached area's files (DBPOPDLL); the area is not yet placed.
int16_t reattach_files(Environment &env, WorkArea &a) { return a.driver->reattach(env, a); }

int16_t DbfDriver::reattach(Environment &env, WorkArea &a) {
    char name[kPathSize];
    std::memcpy(name, a.table_file_name, sizeof name);
    if (file::open(a.table_file, &env, name, static_cast<uint16_t>(a.open_mode | 2), 0, 0, sizeof name) != 0) {
        a.table_file.handle = -1;
        return failure_in(a.table_file_name, VDB_ERR_OPEN);
    }
    if (env.shared) table::recount(env, a);
    if (a.has_memo) {
        int16_t code = memo::open_file(env, a);
        if (code) return code;
    }
    return a.indexes ? a.indexes->reopen(env, a) : 0;
}

VDBHANDLE push_area(Environment &env) {
    int n = env.current_area;
    WorkArea *a = env.area(n);
    if (!a) return 0;
    VDBHANDLE h = env.area_handles[static_cast<size_t>(n)];
    detach_area(env, n);
    env.current_area_handle = 0;
    return h;
}

int16_t pop_area(Environment &env, VDBHANDLE h) {
    int16_t code = close_area(env, env.current_area);
    WorkArea *a = h ? work_area_of(h) : nullptr;
    if (!a || env.current_area < 0 ||
        static_cast<size_t>(env.current_area) >= env.area_handles.size())
        return code;
    if (!code) code = reattach_files(env, *a);
    env.area_handles[static_cast<size_t>(env.current_area)] = h;
    env.current_area_handle = h;
    return code;
}

}  // namespace vdb::table
