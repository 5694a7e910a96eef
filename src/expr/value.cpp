// Field references and memo loading.
#include <cstring>

#include "engine/area_selection.h"
#include "veldadb/errors.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/value.h"
#include "expr/run_links.h"
#include "platform/memory.h"

namespace vdb::expr {

namespace {

bool is_memo_type(char t) { return t == 'M' || t == 'P' || t == 'O'; }


}  // namespace

// Fills `it` (zeroed by the caller) as a reference to the field; 66 and 522
// are raised before anything else is touched.
void Machine::fill_field_item(Item &it, int area_number, int field) {
    const Environment *env = bound_environment;
    WorkArea *a = env ? remembered_area(*env, area_number) : nullptr;
    if (!a) a = area(area_number);
    if (!a) {
        set_error_count(static_cast<uint16_t>(area_number));
        raise(VDB_ERR_NO_TABLE);
    }
    if (field < 0 || field >= static_cast<int>(a->fields.size()) || !a->record_buffer) {
        set_error_field("");
        set_error_file(a->table_file_name);
        raise(VDB_ERR_NO_SUCH_FIELD);
    }
    const FieldDesc &f = a->fields[static_cast<size_t>(field)];
    const char type = f.field_type;
    it.source = static_cast<int16_t>(area_number);
    it.index = static_cast<uint16_t>(field);
    it.type = type;
    uint8_t *base = (area_number == user_record_area && user_record) ? user_record : a->record_buffer;
    it.data = reinterpret_cast<char *>(base + f.field_offset);
    it.length = f.width;
    it.decimals = type == 'N' ? static_cast<int8_t>(f.field_decimals) : 0;
    if (type == 'C' || type == 'N') return;
    if (is_memo_type(type)) {
        AreaSelection sel(environment(), area_number);
        it.length = link::get_field(environment_handle, field, nullptr, 0);
    } else if (type == 'L' && f.width > 0 && *it.data != 'T') {
        *it.data = 'F';
    }
}

Item Machine::field_item(int area_number, int field) {
    Item it{};
    fill_field_item(it, area_number, field);
    return it;
}

void Machine::push_field(int area_number, int field) {
    // The item is made in the free slot above the top and counted once it is
    // whole; a full stack is found after the field's own checks, as a push
    // of the finished item would find it.
    if (stack_count >= kStackSize) [[unlikely]] {
        push(field_item(area_number, field));
        return;
    }
    Item &it = stack[stack_count];
    it = Item{};
    fill_field_item(it, area_number, field);
    ++stack_count;
}

void Machine::load_memo(Item &item) {
    if (item.source < 0 || !is_memo_type(item.type)) return;
    int area_number = item.source;
    AreaSelection sel(environment(), area_number);
    if (item.type == 'M') {
        uint32_t want = item.length;
        if (want >= mem::kMemoryBudget) raise(VDB_ERR_NO_MEMORY);
        Item t = make_temp('M', want + 1, 0);
        uint32_t got = link::get_field(environment_handle, item.index, t.data, want + 1);
        if (got > want) got = want;
        item.data = t.data;
        item.length = got;
        item.source = t.source;
        item.handle = t.handle;
    } else if (item.type == 'P') {
        Item t = make_temp('P', 48, 0);
        std::memset(t.data, 0, 48);
        link::get_field(environment_handle, item.index, t.data, 48);
        item.data = t.data;
        item.length = 48;
        item.source = t.source;
        item.handle = t.handle;
    } else {
        void *object = nullptr;
        link::get_field(environment_handle, item.index, &object, sizeof object);
        item.data = static_cast<char *>(object);
        item.source = kSourceBlock;
        item.handle = 0;
    }
}

}  // namespace vdb::expr
