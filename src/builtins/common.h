// Helpers shared by the built-in handlers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "builtins/text_ops.h"
#include "veldadb/errors.h"
#include "expr/machine.h"

namespace vdb::builtins {

using vdb::expr::Item;
using vdb::expr::Machine;

// The engine environment of the parser environment. Without one the
// `pending` arguments still on the stack are popped and released before the
// error is raised, as every handler leaves the stack.
inline Environment &engine(Machine &m, int pending) {
    Environment *env = m.environment();
    if (!env) {
        for (int i = 0; i < pending && m.stack_count > 0; ++i) {
            Item it = m.pop();
            m.release(it);
        }
        m.raise(VDB_ERR_NO_TABLE);
    }
    return *env;
}

// A popped item that is released when the handler leaves, also when an error
// unwinds it, unless it was pushed back with push().
class Held {
public:
    Held(Machine &m, const Item &item) : m_(m), item_(item) {}
    ~Held() {
        if (live_) m_.release(item_);
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;

    Item &operator*() { return item_; }
    Item *operator->() { return &item_; }
    // Pushes the item (possibly relabelled) back as the result.
    void push() {
        live_ = false;
        m_.push(item_);
    }

private:
    Machine &m_;
    Item item_;
    bool live_ = true;
};

inline Held pop_held(Machine &m) { return Held(m, m.pop()); }
// Pops and checks the type; a mismatch is 507, and the popped item is released.
inline Held pop_held(Machine &m, char type) {
    Item it = m.pop();
    if (it.type != type) {
        m.release(it);
        m.raise(VDB_ERR_TYPE_MISMATCH);
    }
    return Held(m, it);
}

// The length of an item with a length of zero or less counted as empty.
inline int32_t length_of(const Item &item) {
    int32_t n = static_cast<int32_t>(item.length);
    return n > 0 && item.data ? n : 0;
}

// Pops a numeric argument (N or R; 507 otherwise, the item released).
inline double pop_num(Machine &m, int8_t *decimals = nullptr) {
    Held h(m, m.pop());
    double v = m.number(*h);
    if (decimals) *decimals = h->decimals;
    return v;
}

// A numeric argument used as a count, position, width or code.
inline int16_t pop_small(Machine &m) { return to_int16(pop_num(m)); }

// Copies at most size - 1 bytes of a text item and a NUL; returns the count.
inline size_t copy_text(const Item &item, char *out, size_t size) {
    size_t n = static_cast<size_t>(length_of(item));
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(out, item.data, n);
    out[n] = 0;
    return n;
}

// An 8-character stored date from a D item, blank-padded when the item is
// shorter, so that a short item is never read past its end.
inline void stored_date_of(const Item &item, char out[8]) {
    std::memset(out, ' ', 8);
    size_t n = static_cast<size_t>(length_of(item));
    if (n > 8) n = 8;
    if (n) std::memcpy(out, item.data, n);
}

// The count a text parser is given: texts longer than 16 bits can count are
// read over their first 32767 bytes.
inline int16_t parse_count(const Item &item) {
    int32_t n = length_of(item);
    return static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n);
}

}  // namespace vdb::builtins
