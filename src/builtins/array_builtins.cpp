// Arrays and choice among arguments: ARRAY, CELLS, APPENDARRAY, PICK, IIF.
#include <cstring>

#include "builtins/common.h"
#include "veldadb/errors.h"
#include "builtins/handlers.h"
#include "platform/memory.h"

namespace vdb::builtins::handlers {

using vdb::expr::ValueCell;

namespace {

// The arguments of a variable-count row, popped from the stack: items[0] is
// the first argument (the deepest). Arguments still owned here are released
// when the handler leaves, also when an error unwinds it.
class ArgList {
public:
    ArgList(Machine &m, int count) : m_(m) {
        if (count > stack_room()) m.raise(VDB_ERR_STACK_EMPTY);
        for (int i = count - 1; i >= 0; --i) {
            items_[i] = m.pop();
            live_[i] = true;
            ++count_;
        }
    }
    ~ArgList() {
        for (int i = 0; i < count_; ++i)
            if (live_[i]) m_.release(items_[i]);
    }
    ArgList(const ArgList &) = delete;
    ArgList &operator=(const ArgList &) = delete;

    Item &operator[](int i) { return items_[i]; }
    // The argument leaves the list's care (pushed back or released by the caller).
    void take(int i) { live_[i] = false; }

private:
    int stack_room() const { return m_.stack_count; }
    Machine &m_;
    Item items_[vdb::expr::kStackSize] = {};
    bool live_[vdb::expr::kStackSize] = {};
    int count_ = 0;
};

// An own block of n value cells, zero-filled and locked once for its owner.
ValueCell *alloc_cells(Machine &m, uint32_t n, VDBHANDLE *handle) {
    if (n > mem::kMemoryBudget / sizeof(ValueCell)) m.raise(VDB_ERR_NO_MEMORY);
    VDBHANDLE h = mem::alloc(n * sizeof(ValueCell));
    if (!h) m.raise(VDB_ERR_NO_MEMORY);
    *handle = h;
    return static_cast<ValueCell *>(mem::lock(h));
}

Item array_item(ValueCell *cells, uint32_t count, VDBHANDLE handle) {
    Item it{};
    it.source = vdb::expr::kSourceBlock;
    it.type = 'V';
    it.data = reinterpret_cast<char *>(cells);
    it.length = count;
    it.handle = handle;
    return it;
}

// Fills a cell with an owned copy of a value; memo field references are
// loaded as text first. The copy item is released afterwards, which frees
// what the argument owned.
void copy_into(Machine &m, Item value, ValueCell &cell) {
    m.load_memo(value);
    try {
        char *data = nullptr;
        VDBHANDLE handle = 0;
        m.dup_value(value.type, value.length, value.data, &data, &handle);
        cell.type = value.type;
        cell.length = value.length;
        cell.decimals = value.decimals;
        cell.data = data;
        cell.handle = handle;
    } catch (...) {
        m.release(value);
        throw;
    }
    m.release(value);
}

}  // namespace

void array(Machine &m, int) {
    int16_t count = pop_small(m);
    if (count <= 0) {
        m.push(array_item(nullptr, 0, 0));
        return;
    }
    ArgList args(m, count);
    VDBHANDLE handle = 0;
    ValueCell *cells = alloc_cells(m, static_cast<uint32_t>(count), &handle);
    try {
        for (int i = 0; i < count; ++i) {
            args.take(i);
            copy_into(m, args[i], cells[i]);
        }
    } catch (...) {
        m.free_value('V', cells, static_cast<uint32_t>(count), handle);
        throw;
    }
    m.push(array_item(cells, static_cast<uint32_t>(count), handle));
}

void cells(Machine &m, int) {
    int16_t n = pop_small(m);
    if (n <= 0) {
        m.push(array_item(nullptr, 0, 0));
        return;
    }
    VDBHANDLE handle = 0;
    ValueCell *cells = alloc_cells(m, static_cast<uint32_t>(n), &handle);
    for (int i = 0; i < n; ++i) cells[i].type = 'C';
    m.push(array_item(cells, static_cast<uint32_t>(n), handle));
}

void appendarray(Machine &m, int) {
    Held x = pop_held(m);
    Held a = pop_held(m);
    if (a->type != 'V' || a->source != vdb::expr::kSourceVariable) m.raise(VDB_ERR_TYPE_MISMATCH);

    // The cell that holds the array: a variable, or an element of the array
    // that contains it.
    ValueCell *holder = nullptr;
    if (a->container == 0) {
        if (a->index >= m.variables.size()) m.raise(VDB_ERR_TYPE_MISMATCH);
        holder = &m.variables[a->index].value;
    } else {
        ValueCell *outer = mem::kind(a->container) == mem::Kind::Bytes
                               ? static_cast<ValueCell *>(mem::address(a->container))
                               : nullptr;
        size_t n = outer ? mem::size(a->container) / sizeof(ValueCell) : 0;
        if (a->index >= n) m.raise(VDB_ERR_TYPE_MISMATCH);
        holder = &outer[a->index];
    }
    if (holder->type != 'V') m.raise(VDB_ERR_TYPE_MISMATCH);

    uint32_t count = holder->handle ? holder->length : 0;
    if (count >= mem::kMemoryBudget / sizeof(ValueCell)) m.raise(VDB_ERR_NO_MEMORY);
    size_t bytes = (static_cast<size_t>(count) + 1) * sizeof(ValueCell);
    VDBHANDLE block = holder->handle;
    if (block) {
        const char *old_address = holder->data;
        if (!mem::realloc(block, bytes)) m.raise(VDB_ERR_NO_MEMORY);
        // Items that refer to this very array (x may be the array itself, and
        // references to it may lie deeper on the stack) follow the block to
        // its new place.
        char *moved = static_cast<char *>(mem::address(block));
        auto follow = [&](Item &it) {
            if (it.type == 'V' && it.handle == block && it.data == old_address) it.data = moved;
        };
        follow(*x);
        for (uint16_t i = 0; i < m.stack_count; ++i) follow(m.stack[i]);
        holder->data = moved;
    } else {
        block = mem::alloc(bytes);
        if (!block) m.raise(VDB_ERR_NO_MEMORY);
        holder->data = static_cast<char *>(mem::lock(block));  // the holder's own pin
        holder->handle = block;
        holder->length = 0;
    }

    ValueCell *cells = reinterpret_cast<ValueCell *>(holder->data);
    Item value = *x;
    m.load_memo(value);
    char *data = nullptr;
    VDBHANDLE handle = 0;
    try {
        m.dup_value(value.type, value.length, value.data, &data, &handle);
    } catch (...) {
        if (value.source != x->source || value.handle != x->handle) m.release(value);
        throw;
    }
    // A memo loaded for the copy is a temporary of its own.
    if (value.source != x->source || value.handle != x->handle) m.release(value);
    ValueCell &last = cells[count];
    last.type = value.type;
    last.length = value.length;
    last.decimals = value.decimals;
    last.data = data;
    last.handle = handle;
    holder->length = count + 1;

    // The item keeps a pin on the block it refers to.
    if (a->handle != block) {
        if (a->handle) m.unpin_block(a->handle);
        mem::lock(block);
        a->handle = block;
    }
    a->data = holder->data;
    a->length = holder->length;
    a.push();
}

void pick(Machine &m, int) {
    int16_t count = pop_small(m);
    if (count <= 0) {
        m.push_empty();
        return;
    }
    ArgList args(m, count);
    args.take(0);
    int16_t k = 0;
    {
        Held first(m, args[0]);
        k = to_int16(m.number(*first));
    }
    if (k >= 1 && k <= count - 1) {
        args.take(k);
        Item chosen = args[k];
        m.push(chosen);
        return;
    }
    m.push_empty();
}

void iif(Machine &m, int) {
    Held b = pop_held(m);
    Held a = pop_held(m);
    Held c = pop_held(m);
    if (m.logical(*c))
        a.push();
    else
        b.push();
}

}  // namespace vdb::builtins::handlers
