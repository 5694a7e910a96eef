// Foreign calls (opcode 41) of functions declared by #DECLARE: the stack
// items of the arguments become the neutral values of expr/ffi.h,
// the call goes through the declare table's LibraryTable, array elements
// get their read-back numbers, and the result replaces the arguments.
//
// Needs CompileState::libraries (an ffi::LibraryTable) beside the declares.
#include <cstring>
#include <string>
#include <vector>

#include "engine/environment.h"
#include "expr/declare_table.h"
#include "expr/ffi.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/run_links.h"
#include "expr/value.h"
#include "platform/charset.h"
#include "platform/memory.h"

namespace vdb::expr {

namespace {

// What the call took from the stack: copies of the argument items (a memo
// field reference loaded into a temporary of its own) and the pins on array
// element blocks. On an error the stack keeps the items, so only what was
// made here is released; after the call the copies are released and the
// items dropped.
struct Taken {
    Machine &m;
    std::vector<Item> items;
    std::vector<bool> loaded;
    std::vector<VDBHANDLE> pins;
    bool called = false;

    explicit Taken(Machine &machine) : m(machine) {}
    Taken(const Taken &) = delete;
    Taken &operator=(const Taken &) = delete;
    ~Taken() { finish(); }
    void finish() {
        for (VDBHANDLE h : pins) m.unpin_block(h);
        pins.clear();
        for (size_t i = 0; i < items.size(); ++i)
            if (called || loaded[i]) m.release(items[i]);
        items.clear();
        loaded.clear();
    }
};

// The neutral values of the arguments, with the elements of array
// arguments and the cells those elements came from (for the read-back).
struct Arguments {
    explicit Arguments(size_t count) : values(count), elements(count), cells_of(count) {}
    std::vector<ffi::Value> values;
    std::vector<std::vector<ffi::Element>> elements;
    std::vector<std::vector<ValueCell *>> cells_of;
};

// The elements of the array item `it` as the neutral elements of v; each
// element's data block is pinned for the call.
void take_elements(Machine &m, Taken &taken, const Item &it, ffi::Value &v, std::vector<ffi::Element> &els,
                   std::vector<ValueCell *> &cs) {
    v.length = 0;
    auto *cells = static_cast<ValueCell *>(mem::address(it.handle));
    size_t n = cells ? mem::size(it.handle) / sizeof(ValueCell) : 0;
    if (n > it.length) n = it.length;
    els.resize(n);
    cs.resize(n);
    for (size_t k = 0; k < n; ++k) {
        ValueCell &c = cells[k];
        // (cells are packed: their fields are copied, never referenced)
        if (VDBHANDLE h = c.handle) {
            // Pin the element's data and take its current address.
            if (void *p = mem::lock(h)) {
                taken.pins.push_back(h);
                c.data = static_cast<char *>(p);
            }
        }
        ffi::Element &e = els[k];
        e.type = c.type;
        e.data = reinterpret_cast<const uint8_t *>(c.data);
        e.length = c.length;
        if (c.type == 'R' || c.type == 'N') {
            Item cell{};
            cell.type = c.type;
            cell.data = c.data;
            cell.length = c.length;
            e.number = m.number(cell);
        }
        if (c.type == 'O') {
            e.by_address = true;
            e.length = 0;
        } else if (c.type != 'V') {
            e.writable = reinterpret_cast<uint8_t *>(c.data);
        }
        cs[k] = &c;
    }
    v.elements = els.data();
    v.element_count = static_cast<uint32_t>(n);
}

// Argument i of count (the first parameter is the deepest stack item) as
// its neutral value; a memo field reference is loaded first.
void take_argument(Machine &m, Taken &taken, Arguments &args, int i, int count) {
    Item it = m.peek(count - i);
    Item before = it;
    m.load_memo(it);
    taken.items.push_back(it);
    taken.loaded.push_back(it.source != before.source || it.handle != before.handle || it.data != before.data);
    ffi::Value &v = args.values[static_cast<size_t>(i)];
    v.type = it.type;
    v.data = reinterpret_cast<const uint8_t *>(it.data);
    v.length = it.length;
    if (it.type == 'R' || it.type == 'N') v.number = m.number(it);
    if (it.type == 'O') {
        v.by_address = true;
        v.length = 0;
    }
    // Variables and own temporaries may be changed in place; constants
    // in the code and field references may not.
    if (it.source == kSourceVariable || it.source == kSourceScratch || it.source == kSourceBlock)
        if (it.type != 'O' && it.type != 'V') v.writable = reinterpret_cast<uint8_t *>(it.data);
    if (it.type == 'V')
        take_elements(m, taken, it, v, args.elements[static_cast<size_t>(i)], args.cells_of[static_cast<size_t>(i)]);
}

// Library names are looked up in the environment's path list first.
ffi::PathLookup path_lookup(Environment *env) {
    return [env](const std::string &name, std::string &out) {
        if (!env) return false;
        for (const PathNode &node : env->path_list) {
            char key[sizeof node.name];
            std::memset(key, 0, sizeof key);
            std::strncpy(key, name.c_str(), sizeof key - 1);
            if (text::equal_ignoring_case(node.name, key)) {
                out.assign(node.replacement, strnlen(node.replacement, sizeof node.replacement));
                return true;
            }
        }
        return false;
    };
}

// Read-back numbers into the R and N cells of array arguments.
void store_read_back(const Arguments &args) {
    for (size_t i = 0; i < args.elements.size(); ++i) {
        const auto &els = args.elements[i];
        const auto &cs = args.cells_of[i];
        for (size_t k = 0; k < els.size(); ++k) {
            if (!els[k].read_back) continue;
            ValueCell &c = *cs[k];
            if (c.type == 'R' && c.data && c.length >= sizeof(double))
                std::memcpy(c.data, &els[k].number, sizeof(double));
            else if (c.type == 'N' && c.data && c.length > 0)
                link::float_to_str(els[k].number, c.data, static_cast<int>(c.length), c.decimals);
        }
    }
}

}  // namespace

void foreign_call(Machine &m, int row) {
    ParserEnv &pe = m.penv();
    const std::vector<VDBDECLARE> &declares = pe.compile.declares;
    if (row < 0 || static_cast<size_t>(row) >= declares.size()) return;
    // A copy: the callee may call back into the host, which may free the
    // declare table.
    const VDBDECLARE entry = declares[static_cast<size_t>(row)];
    int count = entry.param_count;
    if (count < 0 || count > VDB_DECL_MAX_PARAMS) m.raise(VDB_ERR_TYPE_MISMATCH);
    if (count > m.stack_count) m.raise(VDB_ERR_STACK_EMPTY);

    uint16_t types[VDB_DECL_MAX_PARAMS];
    for (int i = 0; i < count; ++i) types[i] = static_cast<uint16_t>(entry.param_types[i]);
    ffi::Signature sig{static_cast<uint16_t>(entry.result_type), types, static_cast<size_t>(count)};

    Taken taken(m);
    Arguments args(static_cast<size_t>(count));
    taken.items.reserve(static_cast<size_t>(count));
    taken.loaded.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) take_argument(m, taken, args, i, count);

    ffi::Result result;
    int16_t code = ffi::call_foreign(pe.compile.libraries, sig, entry.library, entry.procedure, entry.ordinal,
                                     path_lookup(m.environment()), args.values.data(), args.values.size(), result);
    if (code != 0) m.raise(code);
    store_read_back(args);

    taken.called = true;
    taken.finish();
    m.drop(count);
    if (result.is_void)
        m.push_empty();
    else
        m.push_number(result.number, 0);
}

}  // namespace vdb::expr
