// The variable table: creation, lookup, update and release of owned values.
#include <cstring>

#include "engine/environment.h"
#include "veldadb/errors.h"
#include "engine/work_area.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/value.h"
#include "platform/memory.h"

namespace vdb::expr {


namespace {

// Windows-1252 upper case of a byte (ASCII and the Latin-1 letters).
unsigned char upper(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    // For example 0xE9 becomes 0xC9. The division sign 0xF7 has no upper case, and 0xFF stays out
    // because subtracting 32 would give a different letter.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    return c;
}

// Compares no more bytes than add_var stores, so a name that was cut when added is still found by
// its full spelling.
bool same_name(const char *a, const char *b) {
    for (size_t i = 0; i < kVarNameSize - 1; ++i) {
        unsigned char x = upper(static_cast<unsigned char>(a[i]));
        unsigned char y = upper(static_cast<unsigned char>(b[i]));
        if (x != y) return false;
        // Both bytes are equal here, so a zero ends both names at once.
        if (!x) return true;
    }
    return true;
}

// Values of these types hold a handle, an object pointer or nested cells, so update_var must not
// overwrite them as plain bytes.
bool owns_object(char type) { return type == 'P' || type == 'O' || type == 'V'; }

}  // namespace

int Machine::seek_var(const char *name) const {
    if (!name) return -1;
    // Searching from the end makes the newest variable win, since add_var does not refuse a name
    // already present.
    for (size_t i = variables.size(); i-- > 0;)
        if (same_name(variables[i].name, name)) return static_cast<int>(i);
    return -1;
}

int Machine::add_var(const char *name, char type, const void *data, uint32_t length,
                     int decimals) {
    const char *n = name ? name : "";
    // A table with no capacity has no variables at all, so the name is reported as an unknown
    // field of the current table.
    if (variable_capacity == 0) {
        set_error_field(n);
        WorkArea *a = current_area();
        set_error_file(a ? a->table_file_name : "");
        raise(VDB_ERR_NO_SUCH_FIELD);
    }
    if (variables.size() >= variable_capacity) {
        set_error_count(static_cast<uint16_t>(variables.size()));
        raise(VDB_ERR_VARIABLES_FULL);
    }
    Variable v;
    size_t len = strnlen(n, kVarNameSize - 1);
    std::memcpy(v.name, n, len);
    v.name[len] = 0;
    v.value.type = type;
    v.value.length = length;
    v.value.decimals = static_cast<int8_t>(decimals);
    char *copy = nullptr;
    VDBHANDLE handle = 0;
    // The value is copied before the variable joins the table, so a raise in here leaves the table
    // as it was.
    dup_value(type, length, data, &copy, &handle);
    v.value.data = copy;
    v.value.handle = handle;
    variables.push_back(v);
    return static_cast<int>(variables.size() - 1);
}

// An index out of range is ignored. Later variables move down by one: after deleting index 2 of
// five, the old 3 and 4 are 2 and 3.
void Machine::delete_var(int index) {
    if (index < 0 || static_cast<size_t>(index) >= variables.size()) return;
    ValueCell c = variables[index].value;
    // The entry leaves the table before its value is freed, so no variable refers to a released
    // block.
    variables.erase(variables.begin() + index);
    free_value(c.type, c.data, c.length, c.handle);
}

void Machine::free_vars() {
    while (!variables.empty()) delete_var(static_cast<int>(variables.size() - 1));
}

// Makes an independent copy. An OLE object comes back as a pointer with handle 0, other types as a
// locked block with its handle, and length 0 as null and 0.
void Machine::dup_value(char type, uint32_t length, const void *data, char **data_out,
                        VDBHANDLE *handle_out) {
    *data_out = nullptr;
    *handle_out = 0;
    if (length == 0) return;
    if (type == 'O') {
        *data_out = static_cast<char *>(clone_ole_object(const_cast<void *>(data)));
        return;
    }
    if (type == 'V') {
        // Dividing the budget keeps the multiplication below from overflowing.
        if (length > mem::kMemoryBudget / sizeof(ValueCell)) raise(VDB_ERR_NO_MEMORY);
        VDBHANDLE h = mem::alloc(length * sizeof(ValueCell));
        if (!h) raise(VDB_ERR_NO_MEMORY);
        ValueCell *cells = static_cast<ValueCell *>(mem::lock(h));
        const ValueCell *src = static_cast<const ValueCell *>(data);
        try {
            for (uint32_t i = 0; i < length && src; ++i) {
                ValueCell c = src[i];
                cells[i].type = c.type;
                cells[i].length = c.length;
                cells[i].decimals = c.decimals;
                char *d = nullptr;
                VDBHANDLE eh = 0;
                // Elements are copied by the same rules, so nested arrays, pictures and objects
                // inside an array get copies of their own.
                dup_value(c.type, c.length, c.data, &d, &eh);
                cells[i].data = d;
                cells[i].handle = eh;
            }
        } catch (...) {
            // A raise halfway releases the elements already copied along with the block, then
            // passes on to the caller.
            free_value('V', cells, length, h);
            throw;
        }
        *data_out = reinterpret_cast<char *>(cells);
        *handle_out = h;
        return;
    }
    if (length > mem::kMemoryBudget) raise(VDB_ERR_NO_MEMORY);
    VDBHANDLE h = mem::alloc(length);
    if (!h) raise(VDB_ERR_NO_MEMORY);
    char *p = static_cast<char *>(mem::lock(h));
    if (data) std::memmove(p, data, length);
    // A P value shorter than a full picture record is copied as plain bytes only.
    if (type == 'P' && data && length >= kPictureRecordSize) {
        // The copy gets its own GDI object; a kind that cannot be duplicated
        // moves its handle to the copy.
        uint16_t g = picture_handle(data);
        if (g) {
            uint8_t k = picture_kind(data);
            if (k == kPictureBitmap || k == kPictureMetafile) {
                set_picture_handle(p, duplicate_picture_handle(k, g));
            } else {
                uint8_t *src = static_cast<uint8_t *>(const_cast<void *>(data));
                // Clears the picture size in bytes 1 to 4, then the handle at offset 5. This
                // writes to the source despite its const, so the caller's record must be writable.
                std::memset(src + 1, 0, 4);
                set_picture_handle(src, 0);
            }
        }
    }
    *data_out = p;
    *handle_out = h;
}

void Machine::free_value(char type, void *data, uint32_t length, VDBHANDLE handle) {
    if (!handle && !data) return;
    if (type == 'O') {
        if (data) release_ole_object(data);
    } else if (type == 'P') {
        if (data) release_picture_object(data);
    } else if (type == 'V' && handle) {
        ValueCell *cells = static_cast<ValueCell *>(mem::address(handle));
        // The walk is bounded by the block's real size as well as by length, so a length that is
        // too large cannot run past the cells.
        size_t n = mem::size(handle) / sizeof(ValueCell);
        if (cells)
            for (size_t i = 0; i < n && i < length; ++i) {
                ValueCell c = cells[i];
                // The cell is emptied before its value is freed, so the array no longer refers to
                // it during the recursive call.
                cells[i] = ValueCell{};
                free_value(c.type, c.data, c.length, c.handle);
            }
    }
    // The block goes last because the picture record or the array's cells read above lie inside
    // it.
    if (handle) drop_block(handle);
}

namespace {

// Searches an array, then its elements depth first, for a handle whose low 16 bits equal high:
// 0x00051234 matches 0x1234. Nesting is followed down to depth 32.
VDBHANDLE find_array(const ValueCell &c, uint16_t high, int depth) {
    if (c.type != 'V' || !c.handle || depth > 32) return 0;
    if ((c.handle & 0xffffu) == high) return c.handle;
    const ValueCell *cells = static_cast<const ValueCell *>(mem::address(c.handle));
    size_t n = cells ? mem::size(c.handle) / sizeof(ValueCell) : 0;
    for (size_t i = 0; i < n && i < c.length; ++i)
        if (VDBHANDLE h = find_array(cells[i], high, depth + 1)) return h;
    return 0;
}

}  // namespace

VDBHANDLE Machine::array_of_reference(uint16_t high) const {
    if (!high) return 0;
    // Newest variables are searched first, and the first match is taken if several handles share
    // the low 16 bits.
    for (size_t i = variables.size(); i-- > 0;)
        if (VDBHANDLE h = find_array(variables[i].value, high, 0)) return h;
    return 0;
}

void Machine::update_var(uint16_t index, VDBHANDLE array, char type, const void *data,
                         uint32_t length, int decimals, char **data_out, VDBHANDLE *handle_out) {
    ValueCell *cell = nullptr;
    if (array) {
        // A handle of any other block kind yields no cells, so n is 0 and every index raises the
        // range error.
        ValueCell *cells = mem::kind(array) == mem::Kind::Bytes
                               ? static_cast<ValueCell *>(mem::address(array))
                               : nullptr;
        size_t n = cells ? mem::size(array) / sizeof(ValueCell) : 0;
        if (index >= n) raise(VDB_ERR_RANGE);
        cell = &cells[index];
    } else {
        if (index >= variables.size()) raise(VDB_ERR_NO_SUCH_VARIABLE);
        cell = &variables[index].value;
    }
    // Plain values of equal length are overwritten in place, even when the type changes, so the
    // cell keeps its block and address.
    if (!owns_object(cell->type) && !owns_object(type) && cell->length == length) {
        if (length && data && cell->data != data) std::memmove(cell->data, data, length);
    } else {
        char *d = nullptr;
        VDBHANDLE h = 0;
        // The new value is copied before the old one is freed: data may point into the old value,
        // and a raise leaves the cell unchanged.
        dup_value(type, length, data, &d, &h);
        ValueCell old = *cell;
        cell->data = d;
        cell->handle = h;
        cell->length = length;
        free_value(old.type, old.data, old.length, old.handle);
    }
    cell->type = type;
    cell->decimals = static_cast<int8_t>(decimals);
    // The caller receives the cell's own address and handle, not a copy; a later update of the
    // cell may replace them.
    if (data_out) *data_out = cell->data;
    if (handle_out) *handle_out = cell->handle;
}

// The index is not checked, so it must name an existing variable. The item shares the variable's
// data instead of copying it.
Item Machine::variable_item(int index) {
    const ValueCell &c = variables[index].value;
    Item it{};
    it.source = kSourceVariable;
    it.index = static_cast<uint16_t>(index);
    it.type = c.type;
    it.data = c.data;
    it.length = c.length;
    it.decimals = c.decimals;
    it.handle = c.handle;
    // The item takes a lock of its own on the shared block.
    if (it.handle) mem::lock(it.handle);
    return it;
}

}  // namespace vdb::expr
