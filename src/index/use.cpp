// Opening and closing index files and DBUSEINDEXDLL's work.
#include "index/use.h"
#include "veldadb/errors.h"

#include <cstring>

#include "engine/error.h"
#include "engine/file_layer.h"
#include "index/btree.h"
#include "index/build.h"
#include "index/keys.h"
#include "engine/area_selection.h"
#include "index/use_list.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb::index {
namespace {

// Exclusive wins when both settings are on; with neither, the compatibility mode is used.
uint16_t sharing_bits(const Environment &env) {
    if (env.exclusive) return kShareExclusive;
    if (env.shared) return kShareDenyNone;
    return kShareCompat;
}

// Only space and tab separate names; any other character belongs to the name.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Entry and record come back either both set or both null: an entry whose record is gone counts as
// no controlling index, so callers need a single test.
Controlling controlling(WorkArea &a) {
    Controlling c;
    c.entry = state(a).controlling();
    if (c.entry) c.ix = record_of(*c.entry);
    if (!c.ix) c.entry = nullptr;
    return c;
}

VDBHANDLE open_index(Environment &env, WorkArea &a, const char *name, int16_t *code) {
    int16_t ignored = 0;
    int16_t &result = code ? *code : ignored;
    result = 0;
    IndexRecord *ix = nullptr;
    VDBHANDLE h = new_index_record(&ix);
    if (!h || !ix) {
        result = VDB_ERR_NO_MEMORY;
        return 0;
    }
    if (!table::resolve_name(env, name, ".ntx", ix->index_file_name,
                             sizeof ix->index_file_name)) {
        set_error_index(name);
        free_index_record(h);
        result = VDB_ERR_INDEX_OPEN;
        return 0;
    }
    ix->exclusive = env.exclusive;
    ix->index_open_mode = static_cast<uint16_t>(sharing_bits(env) | kOpenReadWrite);
    if (ix->index_file_name[0] != '@') remove_dead_temporaries(env, ix->index_file_name);

    int16_t rc = btree::open_file(env, *ix);
    if (!rc) {
        AreaSelection select(env, &a);
        const uint16_t item_size = ix->header.item_size;
        const uint16_t file_key_size = ix->header.key_size;
        const uint16_t file_decimals = ix->header.key_decimals;
        rc = compile_key(env, *ix, a.record_length);
        // Other programs size numeric keys their own way: the keys of an
        // existing file are formatted to its header's size and decimals.
        if (!rc && (ix->key_type == 'R' || ix->key_type == 'N')) {
            ix->header.key_size = file_key_size;
            ix->header.key_decimals = file_decimals;
        }
        // The pages were laid out for the file's item size: a key that does
        // not fit in an item would overwrite its neighbours.
        if (!rc && ix->header.key_size + 8u > item_size) {
            set_error_index(ix->index_file_name);
            rc = VDB_ERR_KEY_SIZE;
        }
        // A "being changed" mark whose program is gone: the index may hold
        // keys of records the table does not count, or lack keys of
        // records it does. The list's open rebuilds it or refuses it.
        if (!rc && btree::mark_abandoned(env, *ix)) ix->abandoned = 1;
    }
    if (rc) {
        if (ix->index_file.is_open()) btree::close_file(env, *ix);
        free_index_record(h);
        result = rc;
        return 0;
    }
    return h;
}

int16_t create_index_file(Environment &env, WorkArea &a, const char *name,
                          const char *expression) {
    IndexRecord *ix = nullptr;
    VDBHANDLE h = new_index_record(&ix);
    if (!h || !ix) return VDB_ERR_NO_MEMORY;
    if (!table::resolve_name(env, name ? name : "", ".ntx", ix->index_file_name,
                             sizeof ix->index_file_name)) {
        set_error_index(name ? name : "");
        free_index_record(h);
        return VDB_ERR_INDEX_CREATE;
    }
    init_header(ix->header, 0, 0, expression ? expression : "");
    int16_t rc = 0;
    {
        AreaSelection select(env, &a);
        rc = compile_key(env, *ix, a.record_length);
    }
    if (!rc) {
        char text[kKeyExpressionSize + 1];
        std::memcpy(text, ix->header.key_expression, sizeof text);
        init_header(ix->header, ix->header.key_size, ix->header.key_decimals, text);
        ix->exclusive = env.exclusive;
        ix->index_open_mode =
            static_cast<uint16_t>((env.exclusive || env.shared) ? kShareExclusive : kShareDenyNone);
        rc = btree::create_file(env, *ix);
    }
    free_index_record(h);
    return rc;
}

// A handle without a record counts as closed and gives 0. The record is freed even when closing
// the file fails, so the handle must not be used afterwards.
int16_t close_index(Environment &env, VDBHANDLE handle) {
    IndexRecord *ix = index_record_of(handle);
    if (!ix) return 0;
    int16_t rc = btree::close_file(env, *ix);
    free_index_record(handle);
    return rc;
}

namespace {
// An index that carries this program's "being changed" mark: the table's
// count first (the table's own close writes it only after the indexes),
// then every page and the header, then the mark goes.
int16_t settle_mark(Environment &env, WorkArea &a, IndexRecord &ix) {
    if (!ix.changing_held) return 0;
    if (a.header_changed && !a.is_sql()) {
        if (int16_t rc = table::write_count(env, a)) return rc;
    }
    if (int16_t rc = btree::release(env, ix)) return rc;
    if (ix.index_file.handle >= 0 && ix.index_file.commit() != 0) {
        set_error_file(ix.index_file_name);
        return VDB_ERR_INDEX_WRITE;
    }
    return btree::clear_changing(env, ix);
}
}  // namespace

int16_t close_list(Environment &env, WorkArea &a, bool free_list) {
    int16_t first = table::write_back(env, a);
    if (a.relations) {
        int16_t rc = a.relations->detach_from_parent(env, a);
        if (!first) first = rc;
    }
    for (IndexEntry &e : state(a).index_list) {
        if (IndexRecord *ix = record_of(e)) {
            // A mark that cannot be cleared stays: the next open rebuilds.
            int16_t rc = settle_mark(env, a, *ix);
            if (!first) first = rc;
        }
        if (e.index_handle && free_list) {
            int16_t rc = close_index(env, e.index_handle);
            if (!first) first = rc;
            e.index_handle = 0;
        } else if (IndexRecord *ix = record_of(e)) {
            // A kept list (DBPUSHDLL) closes the files but keeps the records
            // with their compiled keys: the area is in no slot when it is
            // reopened, so its keys could not be compiled again then.
            int16_t rc = btree::close_file(env, *ix);
            if (!first) first = rc;
        }
        e.path_recno = 0;
        if (free_list) {
            if (e.range_low_key) mem::release(e.range_low_key, 0);
            if (e.range_high_key) mem::release(e.range_high_key, 0);
            e.range_low_key = e.range_high_key = 0;
            e.range_key_length = 0;
        }
    }
    if (free_list) {
        state(a).index_list.clear();
        state(a).index_list.shrink_to_fit();
        state(a).index_count = 0;
        state(a).indexes_open = 0;
        state(a).order_active = 0;
        state(a).current_order = 0;
    }
    return first;
}

namespace {

// Reopens the file of a kept index record. The compiled key stays valid
// while the file holds the same key expression; otherwise it is compiled
// again.
int16_t reopen_record(Environment &env, WorkArea &a, IndexRecord &ix) {
    // open_file reads the file's header over the one in the record, so the expression and sizes
    // that belong to the compiled key are saved first.
    char expression[sizeof ix.header.key_expression];
    std::memcpy(expression, ix.header.key_expression, sizeof expression);
    const uint16_t key_size = ix.header.key_size;
    const uint16_t key_decimals = ix.header.key_decimals;
    int16_t rc = btree::open_file(env, ix);
    if (rc) return rc;
    // The whole field is compared, including bytes after the NUL; a difference there merely costs
    // a new compile.
    if (std::memcmp(expression, ix.header.key_expression, sizeof expression) == 0) {
        ix.header.key_size = key_size;
        ix.header.key_decimals = key_decimals;
    } else {
        AreaSelection select(env, &a);
        const uint16_t item_size = ix.header.item_size;
        const uint16_t file_key_size = ix.header.key_size;
        const uint16_t file_decimals = ix.header.key_decimals;
        rc = compile_key(env, ix, a.record_length);
        if (!rc && (ix.key_type == 'R' || ix.key_type == 'N')) {
            ix.header.key_size = file_key_size;
            ix.header.key_decimals = file_decimals;
        }
        if (!rc && ix.header.key_size + 8u > item_size) {
            set_error_index(ix.index_file_name);
            rc = VDB_ERR_KEY_SIZE;
        }
    }
    // Also covers the branch that kept the compiled key: its size is checked against the item size
    // just read, as the file may have been rebuilt with another layout. An error already found
    // keeps its code.
    if (!ix.header.key_size || ix.header.key_size + 8u > ix.header.item_size) {
        set_error_index(ix.index_file_name);
        rc = rc ? rc : VDB_ERR_KEY_SIZE;
    }
    // Only the file is closed here; the record stays with its entry, and the close_list call in
    // reopen_list frees it.
    if (rc) {
        int16_t keep = rc;
        btree::close_file(env, ix);
        rc = keep;
    }
    return rc;
}

}  // namespace

int16_t reopen_list(Environment &env, WorkArea &a) {
    for (IndexEntry &e : state(a).index_list) {
        int16_t rc = 0;
        if (IndexRecord *ix = record_of(e)) {
            rc = reopen_record(env, a, *ix);
        } else {
            int16_t code = 0;
            VDBHANDLE h = open_index(env, a, e.index_name, &code);
            if (h) e.index_handle = h;
            else rc = code ? code : VDB_ERR_INDEX_OPEN;
        }
        e.path_recno = 0;
        if (rc) {
            close_list(env, a, true);
            return rc;
        }
    }
    return 0;
}

int16_t commit_list(Environment &env, WorkArea &a) {
    for (IndexEntry &e : state(a).index_list) {
        IndexRecord *ix = record_of(e);
        if (!ix) continue;
        int16_t rc = btree::release(env, *ix);
        if (rc) return rc;
        if (ix->index_file.handle >= 0) ix->index_file.commit();
        // The table's count was written and committed before this.
        if (int16_t c = btree::clear_changing(env, *ix)) return c;
    }
    return 0;
}

int16_t use_indexes(Environment &env, WorkArea &a, const char *names) {
    if (a.is_sql()) {
        set_error_file(a.alias);
        return VDB_ERR_SQL_AREA;
    }
    int16_t rc = close_list(env, a, true);
    if (rc) return rc;

    // Split the blank-separated names; each is cut to a name field's length.
    std::vector<IndexEntry> list;
    const char *p = names ? names : "";
    while (*p) {
        while (is_blank(*p)) ++p;
        if (!*p) break;
        const char *start = p;
        while (*p && !is_blank(*p)) ++p;
        IndexEntry e;
        size_t n = static_cast<size_t>(p - start);
        if (n > sizeof e.index_name - 1) n = sizeof e.index_name - 1;
        std::memcpy(e.index_name, start, n);
        e.index_name[n] = 0;
        list.push_back(e);
    }
    if (!list.empty()) {
        if (list.size() > 0xFFFF) list.resize(0xFFFF);
        state(a).index_list = std::move(list);
        state(a).index_count = static_cast<uint16_t>(state(a).index_list.size());
        state(a).current_order = 0;
        state(a).order_active = 1;
        state(a).indexes_open = 1;
        for (IndexEntry &e : state(a).index_list) {
            char given[sizeof e.index_name];
            std::memcpy(given, e.index_name, sizeof given);
            int16_t code = 0;
            VDBHANDLE h = open_index(env, a, given, &code);
            if (!h) {
                rc = code ? code : VDB_ERR_INDEX_OPEN;
                close_list(env, a, true);
                return rc;
            }
            e.index_handle = h;
            IndexRecord *ix = index_record_of(h);
            size_t n = strnlen(ix->index_file_name, sizeof e.index_name - 1);
            std::memcpy(e.index_name, ix->index_file_name, n);
            e.index_name[n] = 0;
        }
        // Indexes a program left half changed: rebuilt from the table when
        // no other program may use them; in shared mode the open is refused
        // (an exclusive open or a reindex rebuilds them).
        for (IndexEntry &e : state(a).index_list) {
            IndexRecord *ix = record_of(e);
            if (!ix || !ix->abandoned) continue;
            if (env.shared) {
                set_error_index(ix->index_file_name);
                set_error_file(ix->index_file_name);
                close_list(env, a, true);
                return VDB_CORRUPT(VDB_ERR_INDEX_OPEN);
            }
            return reindex_area(env, a);
        }
    }
    return table::go_top(env, a);
}

// The count is valid only while indexes_open is set; otherwise the area reports 0.
int16_t open_count(const WorkArea &a) {
    const AreaIndexState &s = state(a);
    return static_cast<int16_t>(s.indexes_open ? s.index_count : 0);
}

}  // namespace vdb::index
