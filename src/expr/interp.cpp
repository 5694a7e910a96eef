// The run loop and the opcode handlers.
//
// Each handler reads its operands after the opcode at `ip`, pops its operand
// items, pushes one result item and leaves `ip` on the next instruction.
// Operands popped by a handler are held by Operand, which releases them when
// the handler leaves, also when an error unwinds it.
#include <algorithm>
#include <array>
#include <iterator>
#include <cmath>
#include <cstring>

#include "expr/builtin_table.h"
#include "veldadb/errors.h"
#include "engine/area_selection.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/bytecode.h"
#include "expr/machine.h"
#include "expr/penv.h"
#include "expr/run_links.h"
#include "expr/value.h"
#include "platform/charset.h"
#include "platform/memory.h"
#include "table/table_api.h"

namespace vdb::expr {

namespace {

// Stack items and value cells are packed: their fields are passed by value,
// never bound to references (std::min and std::max take references).
inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }
inline int max_int(int a, int b) { return a > b ? a : b; }

// A popped item released at the end of the handler unless it was handed on.
class Operand {
public:
    // Popping in the constructor fixes the order: the binary handlers declare r before l, because
    // the right operand is on top. Destruction runs in reverse, so l is released before r.
    Operand(Machine &m) : m_(m), item_(m.pop()) {}
    ~Operand() {
        if (live_) m_.release(item_);
    }
    Operand(const Operand &) = delete;
    Operand &operator=(const Operand &) = delete;
    Item &operator*() { return item_; }
    Item *operator->() { return &item_; }
    // Pushes the item back as the result; it keeps what it owns.
    void push_back() {
        // Ownership moves to the stack here. If the flag stayed set, the destructor would release
        // an item that is still in use.
        live_ = false;
        m_.push(item_);
    }
    // The caller takes over what the item owns.
    Item take() {
        live_ = false;
        return item_;
    }

private:
    Machine &m_;
    Item item_;
    bool live_ = true;
};

// The two number forms: R items hold a binary double, N items hold the number as text. Arithmetic
// and comparison accept them mixed.
bool is_number(char t) { return t == 'R' || t == 'N'; }
bool is_memo_type(char t) { return t == 'M' || t == 'P' || t == 'O'; }

// Item decimals are a signed byte. Multiplication adds the decimals of both operands, so the sum
// has to be limited instead of wrapping.
int8_t clamp_decimals(int d) { return static_cast<int8_t>(std::clamp(d, -128, 127)); }

const char *name_operand(const uint8_t *p) { return reinterpret_cast<const char *>(p); }
size_t name_size(const uint8_t *p) { return std::strlen(name_operand(p)) + 1; }


// Stores a value in the variable or element a reference item names; the item
// then describes the new value and pins its new block instead of the old one.
void store_variable(Machine &m, Item &t, char type, const void *data, uint32_t length,
                    int decimals) {
    // The old handle is kept because the item's field is overwritten below, while its pin has to
    // be dropped exactly once.
    VDBHANDLE old = t.handle;
    char *d = nullptr;
    VDBHANDLE h = 0;
    m.update_var(t.index, t.container, type, data, length, decimals, &d, &h);
    // The new block is pinned before the old pin goes, so the item ends with one pin on the block
    // it describes. A zero handle means there is no block to pin.
    if (h) mem::lock(h);
    if (old) m.unpin_block(old);
    t.type = type;
    t.data = d;
    t.handle = h;
    t.length = length;
    t.decimals = clamp_decimals(decimals);
}

// Marks a field written through an assignment as updated in an SQL area.
void mark_sql_update(Machine &m, int area, int field) {
    // Areas without a driver need no marking. The selection object lives until the end of the
    // block, so it spans the driver call.
    WorkArea *a = m.area(area);
    if (a && a->driver && m.environment()) {
        AreaSelection sel(m.environment(), area);
        a->driver->mark_updated(*m.environment(), *a, field);
    }
}

void push_date(Machine &m, const Item &date, int32_t days) {
    char stored[8];
    std::memset(stored, ' ', sizeof stored);
    if (date.data) std::memcpy(stored, date.data, min_u32(date.length, 8));
    // The day count is reduced to a signed 16-bit number: 1000 stays 1000, but 40000 becomes 40000
    // - 65536 = -25536 and moves the date backwards.
    int16_t n = static_cast<int16_t>(static_cast<uint32_t>(days) & 0xFFFFu);
    char out[8];
    link::days_to_date(link::date_to_days(stored) + n, out);
    m.push_temp('D', out, 8, 0);
}

// Gives the day number of a date item. Short or missing data is filled up with blanks first,
// because the conversion takes a full eight-character field.
int32_t days_of(const Item &date) {
    char stored[8];
    std::memset(stored, ' ', sizeof stored);
    if (date.data) std::memcpy(stored, date.data, min_u32(date.length, 8));
    return link::date_to_days(stored);
}

// Compares two texts of unequal length as the language does: the common part
// byte by byte, then the rest of the longer one counts only when it holds
// something other than blanks and NUL bytes.
int compare_text(const Item &l, const Item &r) {
    // Bytes are compared unsigned, so characters above 127 sort after the ASCII ones. An item
    // without data counts as empty whatever its length says.
    const unsigned char *a = reinterpret_cast<const unsigned char *>(l.data);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(r.data);
    uint32_t la = a ? l.length : 0, lb = b ? r.length : 0;
    uint32_t n = std::min(la, lb);
    if (n) {
        const int c = std::memcmp(a, b, n);
        if (c) return c < 0 ? -1 : 1;
    }
    // With equal lengths, end equals n, neither loop runs and the result is 0, so it does not
    // matter which text is picked here.
    const unsigned char *rest = la > lb ? a : b;
    const uint32_t end = std::max(la, lb);
    uint32_t i = n;
    // Eight blanks at a time, then byte by byte.
    constexpr uint64_t kBlanks = 0x2020202020202020ull;
    // memcpy reads the eight bytes without needing alignment. A block that is not all blanks only
    // ends this loop; the byte loop decides whether it holds NUL bytes or real text.
    for (uint64_t w; i + 8 <= end; i += 8) {
        std::memcpy(&w, rest + i, 8);
        if (w != kBlanks) break;
    }
    // Any other byte makes the longer text the greater one, whatever its value. "AB" equals "AB
    // ", and "AB" followed by byte 1 is greater than "AB", although 1 is below a blank.
    for (; i < end; ++i)
        if (rest[i] != ' ' && rest[i] != 0) return la > lb ? 1 : -1;
    return 0;
}

// ---- arithmetic -----------------------------------------------------------

void op_add(Machine &m) {
    Operand r(m), l(m);
    char lt = l->type, rt = r->type;
    if (lt == 'C' && rt == 'C') {
        uint32_t ll = l->data ? l->length : 0, rl = r->data ? r->length : 0;
        // The sum is formed in 64 bits because two 32-bit lengths could wrap and pass the test
        // with a small value. The raise unwinds through both operands, which releases them.
        if (static_cast<uint64_t>(ll) + rl > mem::kMemoryBudget) m.raise(VDB_ERR_NO_MEMORY);
        Item t = m.make_temp('C', ll + rl, 0);
        if (ll) std::memmove(t.data, l->data, ll);
        if (rl) std::memmove(t.data + ll, r->data, rl);
        m.push(t);
    } else if (lt == 'D' && is_number(rt)) {
        // A date and a number can be added in either order; the number counts days. Two dates
        // match no branch and raise the mismatch error.
        push_date(m, *l, m.integer(*r));
    } else if (is_number(lt) && rt == 'D') {
        push_date(m, *r, m.integer(*l));
    } else if (is_number(lt) && is_number(rt)) {
        // The result shows the larger number of decimals: 1.25 + 2.5 gets max(2, 1) = 2.
        m.push_number(m.number(*l) + m.number(*r), max_int(l->decimals, r->decimals));
    } else {
        m.raise(VDB_ERR_TYPE_MISMATCH);
    }
}

void op_sub(Machine &m) {
    Operand r(m), l(m);
    char lt = l->type, rt = r->type;
    if (lt == 'C' && rt == 'C') {
        // Trailing blanks of the left text are dropped before joining, not moved to the end: "AB
        // " minus "CD" gives the four bytes "ABCD".
        uint32_t ll = l->data ? l->length : 0, rl = r->data ? r->length : 0;
        while (ll > 0 && l->data[ll - 1] == ' ') --ll;
        if (static_cast<uint64_t>(ll) + rl > mem::kMemoryBudget) m.raise(VDB_ERR_NO_MEMORY);
        Item t = m.make_temp('C', ll + rl, 0);
        if (ll) std::memmove(t.data, l->data, ll);
        if (rl) std::memmove(t.data + ll, r->data, rl);
        m.push(t);
    } else if (lt == 'D' && rt == 'D') {
        // The difference of two dates is a plain number of days, formed in double and so not cut
        // to 16 bits as in push_date.
        m.push_number(static_cast<double>(days_of(*l)) - days_of(*r), 0);
    } else if (lt == 'D' && is_number(rt)) {
        // Only date minus number is accepted; a number minus a date falls through to the mismatch
        // error.
        push_date(m, *l, -m.integer(*r));
    } else if (is_number(lt) && is_number(rt)) {
        m.push_number(m.number(*l) - m.number(*r), max_int(l->decimals, r->decimals));
    } else {
        m.raise(VDB_ERR_TYPE_MISMATCH);
    }
}

void op_neg(Machine &m) {
    Operand v(m);
    m.push_number(-m.number(*v), v->decimals);
}

void op_mul(Machine &m) {
    Operand r(m), l(m);
    double a = m.number(*l), b = m.number(*r);
    // Decimals add up as in written multiplication: 1.25 * 0.5 = 0.625 needs 2 + 1 = 3.
    m.push_number(a * b, l->decimals + r->decimals);
}

void op_div(Machine &m) {
    Operand r(m), l(m);
    double a = m.number(*l), b = m.number(*r);
    // Dividing by zero gives 0 and raises no error. The decimals come from the left operand alone,
    // whatever the quotient needs.
    m.push_number(b == 0 ? 0.0 : a / b, l->decimals);
}

void op_mod(Machine &m) {
    Operand r(m), l(m);
    double a = m.number(*l), b = m.number(*r);
    // fmod keeps the sign of the left operand: -7 modulo 3 is -1, not 2. A zero divisor gives 0 as
    // in op_div.
    m.push_number(b == 0 ? 0.0 : std::fmod(a, b), l->decimals);
}

// A power without a real result (negative base, fractional exponent) or one
// that overflows gives 0.
void op_pow(Machine &m) {
    Operand r(m), l(m);
    double v = std::pow(m.number(*l), m.number(*r));
    // Zero raised to a negative power is infinite, so it ends as 0 here too.
    m.push_number(std::isfinite(v) ? v : 0.0, l->decimals);
}

// ---- logic and comparison ------------------------------------------------

void op_not(Machine &m) {
    Operand v(m);
    m.push_logical(!m.logical(*v));
}

// Replaces the two operands on top of the stack by a logical result, in the
// order the general path uses: the result takes the left operand's slot,
// then the left and the right operand are released.
// The same when an operand owns something or the scratch area is full.
[[gnu::noinline]] void replace_pair_releasing(Machine &m, bool flag) {
    const int n = m.stack_count;
    // The temporary is made while both operands are still on the stack. If making it raises, the
    // stack is unchanged and nothing is lost or released twice.
    Item result = m.make_temp('L', 1, 0);
    *result.data = flag ? 'T' : 'F';
    Item l = m.stack[n - 2];
    Item r = m.stack[n - 1];
    m.stack[n - 2] = result;
    // The count drops before the releases, so the stack no longer shows the right operand when its
    // resources go.
    m.stack_count = static_cast<uint16_t>(n - 1);
    m.release(l);
    m.release(r);
}

[[gnu::always_inline]] inline void replace_pair_with_logical(Machine &m, bool flag) {
    const int n = m.stack_count;
    // Needs at least two items on the stack; op_compare and op_and_or check that first. The flag
    // must be computed before the call, since the left operand's slot is overwritten here.
    Item &slot = m.stack[n - 2];
    if (m.scratch_fill < kScratchSize && Machine::owns_nothing(slot) &&
        Machine::owns_nothing(m.stack[n - 1])) [[likely]] {
        // Operands that own nothing need no release: the result (the
        // scratch byte a logical temporary takes) is written in place.
        char *p = reinterpret_cast<char *>(m.scratch) + m.scratch_fill;
        m.scratch_fill = static_cast<uint16_t>(m.scratch_fill + 1);
        *p = flag ? 'T' : 'F';
        // Clearing the whole item removes the handle, container and index of the old operand, so a
        // later release or assignment cannot act on them.
        slot = Item{};
        slot.type = 'L';
        slot.length = 1;
        slot.source = kSourceScratch;
        slot.data = p;
        m.stack_count = static_cast<uint16_t>(n - 1);
        return;
    }
    replace_pair_releasing(m, flag);
}

// The comparison of operands taken off the stack (a type mismatch raises
// 507 with both released).
[[gnu::noinline]] void op_compare_popped(Machine &m, uint8_t relation) {
    Operand r(m), l(m);
    char lt = l->type, rt = r->type;
    int c = 0;
    if (is_number(lt) && is_number(rt)) {
        double a = m.number(*l), b = m.number(*r);
        // A NaN is neither greater nor less than anything, so it leaves c at 0 and compares as
        // equal.
        c = a > b ? 1 : (a < b ? -1 : 0);
    } else if (lt == rt && (lt == 'C' || lt == 'D')) {
        c = compare_text(*l, *r);
    } else {
        m.raise(VDB_ERR_TYPE_MISMATCH);
    }
    // The relation is a set of bits and the outcome is one bit. Less|Equal, for example, is true
    // for c = -1 and c = 0 and false for c = 1.
    uint8_t bit = c > 0 ? rel::Greater : (c < 0 ? rel::Less : rel::Equal);
    m.push_logical((bit & relation) != 0);
}

void op_compare(Machine &m, uint8_t relation) {
    // Operands that cannot fail are compared where they stand on the stack.
    if (m.stack_count >= 2) {
        // These references point into the stack array, so nothing may be pushed or popped until
        // the comparison is done.
        const Item &rr = m.stack[m.stack_count - 1];
        const Item &ll = m.stack[m.stack_count - 2];
        const char lt = ll.type, rt = rr.type;
        int c = 0;
        bool known = true;
        if (is_number(lt) && is_number(rt)) {
            double a = m.number(ll), b = m.number(rr);
            c = a > b ? 1 : (a < b ? -1 : 0);
        } else if (lt == rt && (lt == 'C' || lt == 'D')) {
            c = compare_text(ll, rr);
        } else {
            known = false;
        }
        if (known) {
            uint8_t bit = c > 0 ? rel::Greater : (c < 0 ? rel::Less : rel::Equal);
            replace_pair_with_logical(m, (bit & relation) != 0);
            return;
        }
    }
    // Too few items or types that do not go together end up here, where popped operands are
    // released when the error unwinds.
    op_compare_popped(m, relation);
}

void op_contains(Machine &m) {
    Operand r(m), l(m);
    if (l->type != 'C') m.raise(VDB_ERR_TYPE_MISMATCH);
    // The left operand is the text looked for, the right one the text searched. A memo is loaded
    // first because the search needs its bytes, not the field reference.
    if (r->type == 'M') m.load_memo(*r);
    if (r->type != 'C' && r->type != 'M') m.raise(VDB_ERR_TYPE_MISMATCH);
    uint32_t ln = l->data ? l->length : 0, rn = r->data ? r->length : 0;
    // An empty text is contained in everything, even in another empty text. This also guarantees
    // that data[0] exists when the search loop reads it.
    bool found = ln == 0;
    if (!found && ln <= rn) {
        const char *hay = r->data;
        // The bound stops at the last position where the text still fits. Looking for "BC" in
        // "ABCD" fails at i = 0 and succeeds at i = 1.
        for (uint32_t i = 0; i + ln <= rn && !found; ++i)
            found = hay[i] == l->data[0] && std::memcmp(hay + i, l->data, ln) == 0;
    }
    m.push_logical(found);
}

[[gnu::noinline]] void op_and_or_popped(Machine &m, bool is_and) {
    Operand r(m), l(m);
    bool a = m.logical(*l);
    // False decides an AND and true decides an OR. The right operand is then released without
    // being converted, so its type is not checked.
    if (is_and ? !a : a) {
        m.push_logical(a);
        return;
    }
    m.push_logical(m.logical(*r));
}

void op_and_or(Machine &m, bool is_and) {
    if (m.stack_count >= 2) {
        const Item &rr = m.stack[m.stack_count - 1];
        const Item &ll = m.stack[m.stack_count - 2];
        // Only two real logicals are handled in place; other types take the popped path, where a
        // failing conversion can release its operands.
        if (ll.type == 'L' && rr.type == 'L') {
            bool a = m.logical(ll);
            replace_pair_with_logical(m, (is_and ? !a : a) ? a : m.logical(rr));
            return;
        }
    }
    op_and_or_popped(m, is_and);
}

// ---- integers ------------------------------------------------------------

void op_bits(Machine &m, uint8_t op) {
    if (op == op::BitNot) {
        Operand v(m);
        m.push_number(static_cast<double>(~m.integer(*v)), 0);
        return;
    }
    Operand r(m), l(m);
    // Both operands are cut to 32-bit integers first, so fractions play no part in the bit
    // operations.
    int32_t a = m.integer(*l), b = m.integer(*r);
    int32_t v = 0;
    switch (op) {
    case op::BitAnd: v = a & b; break;
    case op::BitOr: v = a | b; break;
    case op::BitXor: v = a ^ b; break;
    case op::Shl: {
        // Only the low byte of the count matters: 257 shifts by 1, and -1 becomes 255 and gives 0.
        // Shifting as unsigned avoids signed overflow, and the test avoids shifts of 32 or more,
        // which C++ leaves undefined.
        unsigned count = static_cast<uint8_t>(b);
        v = count >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(a) << count);
        break;
    }
    default: {  // Shr: arithmetic; 32 or more shifts by 31
        unsigned count = static_cast<uint8_t>(b);
        // Limiting the count to 31 leaves nothing but the sign: -8 shifted by 40 gives -1, and 8
        // shifted by 40 gives 0.
        if (count > 31) count = 31;
        v = a >> count;
        break;
    }
    }
    m.push_number(static_cast<double>(v), 0);
}

// ---- references ------------------------------------------------------------

bool same_text(const char *a, const char *b) {
    // Testing one text for its end is enough: once the folded characters are equal, a zero in one
    // means a zero in the other.
    for (;; ++a, ++b) {
        if (ansi_upper(*a) != ansi_upper(*b)) return false;
        if (!*a) return true;
    }
}

// Returns the lowest area number whose alias matches regardless of case, or -1 when there is no
// environment or no match. Empty area slots are passed over.
int search_alias(Machine &m, const char *alias) {
    Environment *env = m.environment();
    if (!env) return -1;
    for (size_t i = 0; i < env->area_handles.size(); ++i) {
        WorkArea *a = env->area(static_cast<int>(i));
        if (a && same_text(a->alias, alias)) return static_cast<int>(i);
    }
    return -1;
}

void push_named_field(Machine &m, int area, const char *name) {
    WorkArea *a = m.area(area);
    int f = a ? table::field_index(*a, name) : -1;
    if (f < 0) {
        // The error details are set before the raise, because nothing after it runs. The file name
        // is empty when the area itself does not exist.
        set_error_field(name);
        set_error_file(a ? a->table_file_name : "");
        m.raise(VDB_ERR_NO_SUCH_FIELD);
    }
    m.push_field(area, f);
}

void op_name(Machine &m, bool target, const char *alias, const char *name) {
    ParserEnv &pe = m.penv();
    if (*alias) {
        // The host's callback gets the first chance at a qualified name. When it returns nonzero
        // the name counts as handled, and nothing more is pushed here.
        if (pe.user_reference &&
            pe.user_reference(to_c(&pe), alias, name, static_cast<int16_t>(target ? 1 : 0)))
            return;
        int area = search_alias(m, alias);
        if (area < 0) {
            set_error_field(alias);
            set_error_index(name);
            m.raise(VDB_ERR_ALIAS);
        }
        push_named_field(m, area, name);
        return;
    }
    WorkArea *cur = m.current_area();
    // Without an alias, a field of the current area hides a variable of the same name. A qualified
    // name never reaches this part.
    if (cur) {
        int f = table::field_index(*cur, name);
        if (f >= 0) {
            m.push_field(m.current_area_number(), f);
            return;
        }
    }
    int index = m.seek_var(name);
    if (index < 0) {
        // Reading an unknown name is an error, but an assignment target is created as an empty
        // character variable, so that assigning to it can bring it into being.
        if (!target) {
            set_error_field(name);
            m.raise(VDB_ERR_NO_SUCH_VARIABLE);
        }
        index = m.add_var(name, 'C', nullptr, 0, 0);
    }
    m.push(m.variable_item(index));
}

void op_subscript(Machine &m) {
    Operand i(m), b(m);
    int32_t n = m.integer(*i);
    if (b->type == 'V' && b->source < 0) {
        // Subscripts count from 1: subscript 3 gives k = 2, and 0 gives -1, which the range test
        // below rejects.
        int16_t k = static_cast<int16_t>(n - 1);
        ValueCell *cells = b->handle ? static_cast<ValueCell *>(mem::address(b->handle)) : nullptr;
        // For an array, length is the element count. The count is also held against what the block
        // can really contain, so a wrong length cannot lead to a read past its end.
        size_t capacity = cells ? mem::size(b->handle) / sizeof(ValueCell) : 0;
        if (!cells || k < 0 || static_cast<uint32_t>(k) >= b->length ||
            static_cast<size_t>(k) >= capacity)
            m.raise(VDB_ERR_RANGE);
        const ValueCell &c = cells[k];
        Item e{};
        // The element becomes a reference: container and index tell store_variable which cell to
        // change, so an assignment through it reaches the array and not a copy.
        e.source = kSourceVariable;
        e.index = static_cast<uint16_t>(k);
        e.container = b->handle;
        e.type = c.type;
        e.data = c.data;
        e.length = c.length;
        e.decimals = c.decimals;
        e.handle = c.handle;
        // The element's own block gets a pin of its own, because the array operand is released as
        // soon as this handler returns.
        if (e.handle) mem::lock(e.handle);
        m.push(e);
        return;
    }
    if (b->source >= 0) {
        WorkArea *a = m.area(b->source);
        // A subscript on a field counts on from that field: index 4 with subscript 3 gives field 4
        // + 3 - 1 = 6, and subscript 1 is the field itself. The 64-bit sum cannot overflow for
        // large subscripts.
        int64_t f = static_cast<int64_t>(b->index) + n - 1;
        if (!a || f < 0 || f >= static_cast<int64_t>(a->fields.size())) m.raise(VDB_ERR_RANGE);
        m.push_field(b->source, static_cast<int>(f));
        return;
    }
    m.raise(VDB_ERR_INDIRECTION);
}

// ---- assignment ------------------------------------------------------------

// Writes a value into a field of the record buffer (or user record).
void assign_field(Machine &m, Item &t, Item &v) {
    WorkArea *a = m.area(t.source);
    const FieldDesc *fd = a ? table::field_at(*a, t.index) : nullptr;
    if (!fd) m.raise(VDB_ERR_NO_SUCH_FIELD);
    switch (t.type) {
    case 'C':
    case 'D':
    case 'L': {
        // Values longer than the field are cut, shorter ones filled with blanks: "AB" in a field
        // of width 5 is stored as "AB   ". A value without data blanks the field.
        uint32_t n = min_u32(v.data ? v.length : 0, t.length);
        // Value and target may be the same record bytes, as when a field is assigned to itself, so
        // the copy has to allow overlap.
        if (n) std::memmove(t.data, v.data, n);
        if (t.length > n) std::memset(t.data + n, ' ', t.length - n);
        break;
    }
    case 'M':
    case 'O':
    case 'P': {
        // The memo write names only the field number, so the target's area is selected around it.
        AreaSelection sel(m.environment(), t.source);
        uint32_t n = v.data ? v.length : 0;
        link::set_mem_field(m.environment_handle, t.index, v.data, n);
        t.length = n;
        break;
    }
    case 'N':
        // The text takes the width and decimals of the field, not those of the value, which keeps
        // the record layout intact.
        link::float_to_str(m.number(v), t.data, static_cast<int>(t.length), fd->field_decimals);
        break;
    case 'R': {
        double d = m.number(v);
        std::memcpy(t.data, &d, min_u32(sizeof d, t.length));
        break;
    }
    default:
        m.raise(VDB_ERR_TYPE_MISMATCH);
    }
    mark_sql_update(m, t.source, t.index);
}

void op_assign(Machine &m) {
    ParserEnv &pe = m.penv();
    // Plain items are used instead of Operand because both may be handed to the host's callback,
    // which then owns them.
    Item v_item = m.pop();
    // The second pop is checked by hand: nothing guards the value yet, so it has to be released
    // before the error leaves the handler.
    if (m.stack_count == 0) {
        m.release(v_item);
        m.raise(VDB_ERR_STACK_EMPTY);
    }
    Item t_item = m.pop();
    // Targets made by the host are not stored here, and this path pushes no result of its own.
    if (t_item.user_flag) {
        // Both items belong to the host's callback now.
        if (pe.user_assign) {
            pe.user_assign(to_c(&pe), &t_item, &v_item, t_item.user_reference);
        } else {
            m.release(v_item);
            m.release(t_item);
        }
        return;
    }
    // From here on every exit releases the value, and the target too unless it was pushed as the
    // result. The struct holds references, so it sees changes made to the items later.
    struct Held {
        Machine &m;
        Item &v, &t;
        bool t_live = true;
        ~Held() {
            m.release(v);
            if (t_live) m.release(t);
        }
    } held{m, v_item, t_item};
    Item &t = t_item;
    Item &v = v_item;
    // An empty text may be assigned to an object field although the types differ; this passes the
    // type check below.
    bool empty_to_object = t.type == 'O' && v.type == 'C' && v.length == 0;
    // A variable takes on whatever type it is given. Other targets need the same type or one of
    // the same group: C with M, or N with R.
    if (t.source != kSourceVariable && !empty_to_object) {
        bool same = t.type == v.type || ((t.type == 'C' || t.type == 'M') && (v.type == 'C' || v.type == 'M')) ||
                    (is_number(t.type) && is_number(v.type));
        if (!same) m.raise(VDB_ERR_TYPE_MISMATCH);
    }
    if (is_memo_type(v.type)) m.load_memo(v);
    if (t.source == kSourceVariable) {
        // A variable stores memo text as ordinary characters, so M turns into C, while P and O
        // keep their letter.
        store_variable(m, t, v.type == 'M' ? 'C' : v.type, v.data, v.data ? v.length : 0, v.decimals);
    } else if (t.source >= 0) {
        assign_field(m, t, v);
    } else {
        // Not a place to store into: the value itself is the result.
        m.push(v);
        // The pushed copy now owns what the value held. Clearing the source and handle here makes
        // the release in Held a no-op for it.
        v.source = kSourceCode;
        v.handle = 0;
        return;
    }
    // The target becomes the result, so an assignment can itself be assigned or used in a larger
    // expression.
    held.t_live = false;
    m.push(t);
}

void op_compound(Machine &m, uint8_t sub) {
    Operand v(m), t(m);
    // Both numbers are read before anything is stored, since storing replaces the data the target
    // item points to.
    double a = m.number(*t), b = m.number(*v);
    double r = a;
    int d = 0;
    switch (sub) {
    case compound::Add: r = a + b; d = max_int(t->decimals, v->decimals); break;
    case compound::Sub: r = a - b; d = max_int(t->decimals, v->decimals); break;
    case compound::Mul: r = a * b; d = t->decimals + v->decimals; break;
    case compound::Div: r = b == 0 ? 0.0 : a / b; d = t->decimals; break;
    default: break;
    }
    if (t->source == kSourceVariable) {
        // The variable becomes an R value even if it held its number as text before.
        store_variable(m, *t, 'R', &r, sizeof r, d);
    } else if (t->source >= 0) {
        WorkArea *wa = m.area(t->source);
        const FieldDesc *fd = wa ? table::field_at(*wa, t->index) : nullptr;
        // A numeric field is rewritten as text in its own width and decimals, so the calculated
        // decimals d do not matter here.
        if (t->type == 'N' && fd) {
            link::float_to_str(r, t->data, static_cast<int>(t->length), fd->field_decimals);
        } else if (t->type == 'R') {
            std::memcpy(t->data, &r, min_u32(sizeof r, t->length));
        }
        mark_sql_update(m, t->source, t->index);
    } else {
        // A target that is neither variable nor field gives a plain new number, and the popped
        // item is released.
        m.push_number(r, d);
        return;
    }
    // Pushing the target instead of r means later code reads what was stored, including any
    // rounding to the field's decimals.
    t.push_back();
}

void op_step(Machine &m, int delta) {
    Operand t(m);
    // A double in storage that may change is updated where it stands, without allocating.
    // Constants are excluded because their data lies inside the code; memcpy is used because the
    // address need not be aligned.
    if (t->type == 'R' && t->source != kSourceCode && t->data && t->length >= sizeof(double)) {
        double d;
        std::memcpy(&d, t->data, sizeof d);
        d += delta;
        std::memcpy(t->data, &d, sizeof d);
        t.push_back();
        return;
    }
    double r = m.number(*t) + delta;
    if (t->source == kSourceVariable) {
        store_variable(m, *t, 'R', &r, sizeof r, t->decimals);
    } else if (t->source >= 0) {
        WorkArea *wa = m.area(t->source);
        const FieldDesc *fd = wa ? table::field_at(*wa, t->index) : nullptr;
        link::float_to_str(r, t->data, static_cast<int>(t->length), fd ? fd->field_decimals : 0);
    } else if (t->source == kSourceCode) {
        // A constant inside the code is never changed: the result is a new
        // number and the code stays as compiled.
        m.push_number(r, t->decimals);
        return;
    }
    t.push_back();
}

// ---- variables ---------------------------------------------------------------

void op_param(Machine &m, const char *name) {
    // The argument is popped, stored under the parameter's name, and replaced on the stack by a
    // reference to that variable. The argument's own storage is released when the handler ends.
    Operand v(m);
    if (is_memo_type(v->type)) m.load_memo(*v);
    char type = v->type == 'M' ? 'C' : v->type;
    int index = m.add_var(name, type, v->data, v->data ? v->length : 0, v->decimals);
    m.push(m.variable_item(index));
}

void op_copy(Machine &m) {
    Item it = m.pop();
    // Only variable references are duplicated, so that later changes to the variable do not show
    // in the value. All other items go back unchanged.
    if (it.source != kSourceVariable) {
        m.push(it);
        return;
    }
    Item copy = it;
    char *d = nullptr;
    VDBHANDLE h = 0;
    try {
        m.dup_value(it.type, it.data ? it.length : 0, it.data, &d, &h);
    } catch (...) {
        // This item is not held by an Operand, so a failing duplication has to release it by hand
        // before passing the error on.
        m.release(it);
        throw;
    }
    // The release comes after the duplication because the bytes being copied belong to this item.
    m.release(it);
    // The copy must stop naming the variable: with the old index and container left in place, it
    // could still be taken for a reference.
    copy.source = kSourceBlock;
    copy.index = 0;
    copy.container = 0;
    copy.data = d;
    copy.handle = h;
    if (!d) copy.length = 0;
    m.push(copy);
}

// Opcode 20: the scratch fill goes back to the mark, but never below a
// scratch temporary that is still on the stack, so that values computed
// before a block inside a larger expression stay intact.
void op_statement(Machine &m) {
    // The value of the last statement stays on the stack as the result of the run. This looks at
    // the byte after the opcode, so ip must still stand on the opcode.
    if (m.ip[1] == op::End || m.stack_count == 0) return;
    Item it = m.pop();
    m.release(it);
    uint32_t fill = m.scratch_mark;
    const char *base = reinterpret_cast<const char *>(m.scratch);
    // Example: with the mark at 0 and a scratch item of 4 bytes at offset 10 still on the stack,
    // the fill goes back to 14 and not to 0.
    for (int i = 0; i < m.stack_count; ++i) {
        const Item &s = m.stack[i];
        if (s.source != kSourceScratch || !s.data) continue;
        if (s.data < base || s.data > base + kScratchSize) continue;
        // The length of an array item counts elements, not bytes, so it must not be added to a
        // byte offset.
        uint32_t end = static_cast<uint32_t>(s.data - base) + (s.type == 'V' ? 0 : s.length);
        if (end > fill) fill = min_u32(end, kScratchSize);
    }
    // The fill is only ever lowered; raising it would claim bytes nobody took.
    if (fill < m.scratch_fill) m.scratch_fill = static_cast<uint16_t>(fill);
}

// ---- the opcode table ----------------------------------------------------------

using OpHandler = void (*)(Machine &m);

// Operand positions relative to the opcode at ip.
inline int16_t operand16(const Machine &m) { return read_i16(m.ip + 1); }

void h_add(Machine &m) { m.ip += 1; op_add(m); }
void h_sub(Machine &m) { m.ip += 1; op_sub(m); }
void h_neg(Machine &m) { m.ip += 1; op_neg(m); }
void h_mul(Machine &m) { m.ip += 1; op_mul(m); }
void h_div(Machine &m) { m.ip += 1; op_div(m); }
void h_mod(Machine &m) { m.ip += 1; op_mod(m); }
void h_pow(Machine &m) { m.ip += 1; op_pow(m); }
void h_assign(Machine &m) { m.ip += 1; op_assign(m); }
void h_not(Machine &m) { m.ip += 1; op_not(m); }
void h_compare(Machine &m) {
    uint8_t relation = m.ip[1];
    m.ip += 2;
    op_compare(m, relation);
}
void h_contains(Machine &m) { m.ip += 1; op_contains(m); }
void h_and(Machine &m) { m.ip += 1; op_and_or(m, true); }
void h_or(Machine &m) { m.ip += 1; op_and_or(m, false); }
void h_field(Machine &m) {
    int16_t area = read_i16(m.ip + 1), field = read_i16(m.ip + 3);
    m.ip += 5;
    // The common case made here: a character or numeric field of the area
    // remembered for the bound environment, with room on the stack. The
    // item is the one push_field makes; anything else goes there.
    const Environment *env = m.bound_environment;
    const WorkArea *a = env && m.stack_count < kStackSize ? m.remembered_area(*env, area) : nullptr;
    if (a) {
        if (field >= 0 && static_cast<size_t>(field) < a->fields.size() && a->record_buffer) {
            const FieldDesc &f = a->fields[static_cast<size_t>(field)];
            const char type = f.field_type;
            if (type == 'C' || type == 'N') {
                Item &it = m.stack[m.stack_count];
                it = Item{};
                it.source = area;
                it.index = static_cast<uint16_t>(field);
                it.type = type;
                uint8_t *base = (area == m.user_record_area && m.user_record) ? m.user_record : a->record_buffer;
                it.data = reinterpret_cast<char *>(base + f.field_offset);
                it.length = f.width;
                it.decimals = type == 'N' ? static_cast<int8_t>(f.field_decimals) : 0;
                ++m.stack_count;
                return;
            }
        }
    }
    m.push_field(area, field);
}
void h_const(Machine &m) {
    const uint8_t *p = m.ip;
    m.ip += 4 + p[2];
    if (m.stack_count >= kStackSize) [[unlikely]] m.push(Item{});  // 514
    Item &it = m.stack[m.stack_count];
    it = Item{};
    it.source = kSourceCode;
    it.type = static_cast<char>(p[1]);
    it.length = p[2];
    it.decimals = static_cast<int8_t>(p[3]);
    it.data = const_cast<char *>(reinterpret_cast<const char *>(p + 4));
    ++m.stack_count;
}
void h_varref(Machine &m) {
    const char *name = name_operand(m.ip + 1);
    m.ip += 1 + name_size(m.ip + 1);
    int index = m.seek_var(name);
    if (index < 0) index = m.add_var(name, 'C', nullptr, 0, 0);
    m.push(m.variable_item(index));
}
void h_builtin(Machine &m) {
    int16_t row = operand16(m);
    m.ip += 3;
    const BuiltinRow *r = builtin_row(row);
    if (!r || !r->handler) m.raise(VDB_ERR_CODE_CORRUPTED);
    r->handler(m, r->args);
}
void h_hostfn(Machine &m) {
    int16_t number = operand16(m);
    m.ip += 3;
    ParserEnv &pe = m.penv();
    if (!pe.function_handler) return;
    int16_t rc = pe.function_handler(to_c(&pe), number);
    if (rc) m.raise(rc);
}
void h_callfn(Machine &m) {
    const uint8_t *body = m.ip + operand16(m);
    m.ip += 3;
    m.run(body);
}
void h_statement(Machine &m) {
    op_statement(m);
    m.ip += 1;
}
void h_index(Machine &m) { m.ip += 1; op_subscript(m); }
void h_memvar(Machine &m) {
    const char *name = name_operand(m.ip + 1);
    m.ip += 1 + name_size(m.ip + 1);
    int index = m.seek_var(name);
    if (index < 0) {
        set_error_field(name);
        m.raise(VDB_ERR_NO_SUCH_VARIABLE);
    }
    m.push(m.variable_item(index));
}
void h_jump_false(Machine &m) {
    const uint8_t *field = m.ip + 1;
    bool flag = m.pop_logical();
    m.ip = flag ? field + 2 : field + read_i16(field);
}
void h_jump(Machine &m) { m.ip = m.ip + 1 + read_i16(m.ip + 1); }
void h_loop(Machine &m) {
    const uint8_t *field = m.ip + 1;
    if (m.pop_logical()) {
        Item previous = m.pop();
        m.release(previous);
        m.ip = field + 2;
    } else {
        m.ip = field + read_i16(field);
    }
}
void h_inc(Machine &m) { m.ip += 1; op_step(m, 1); }
void h_dec(Machine &m) { m.ip += 1; op_step(m, -1); }
void h_local(Machine &m) {
    const char *name = name_operand(m.ip + 3);
    m.ip += 3 + name_size(m.ip + 3);
    m.add_var(name, 'C', nullptr, 0, 0);
    m.push_temp('C', nullptr, 0, 0);
}
void h_param(Machine &m) {
    const char *name = name_operand(m.ip + 3);
    m.ip += 3 + name_size(m.ip + 3);
    op_param(m, name);
}
void h_delete(Machine &m) {
    const char *name = name_operand(m.ip + 1);
    m.ip += 1 + name_size(m.ip + 1);
    int index = m.seek_var(name);
    if (index >= 0) m.delete_var(index);
}
void h_copy(Machine &m) { m.ip += 1; op_copy(m); }
void h_name(Machine &m) {
    bool target = m.ip[0] == op::NameRef;
    const char *alias = name_operand(m.ip + 1);
    size_t alias_size = name_size(m.ip + 1);
    const char *name = name_operand(m.ip + 1 + alias_size);
    m.ip += 1 + alias_size + name_size(m.ip + 1 + alias_size);
    op_name(m, target, alias, name);
}
void h_bits(Machine &m) {
    uint8_t op = m.ip[0];
    m.ip += 1;
    op_bits(m, op);
}
void h_compound(Machine &m) {
    uint8_t sub = m.ip[1];
    m.ip += 2;
    op_compound(m, sub);
}
void h_declared(Machine &m) {
    int16_t row = operand16(m);
    m.ip += 3;
    const auto &declares = m.penv().compile.declares;
    if (row < 0 || static_cast<size_t>(row) >= declares.size()) return;
    foreign_call(m, row);
}

// The dispatch: each opcode with its handler (End has none: the run ends).
struct OpcodeRow {
    uint8_t opcode;
    OpHandler handler;
};
constexpr OpcodeRow kOpcodeRows[] = {
    {op::Add, h_add},
    {op::Sub, h_sub},
    {op::Neg, h_neg},
    {op::Mul, h_mul},
    {op::Div, h_div},
    {op::Mod, h_mod},
    {op::Pow, h_pow},
    {op::Assign, h_assign},
    {op::Not, h_not},
    {op::Compare, h_compare},
    {op::Contains, h_contains},
    {op::And, h_and},
    {op::Or, h_or},
    {op::Field, h_field},
    {op::Const, h_const},
    {op::VarRef, h_varref},
    {op::Builtin, h_builtin},
    {op::HostFn, h_hostfn},
    {op::CallFn, h_callfn},
    {op::Stmt, h_statement},
    {op::Index, h_index},
    {op::MemVar, h_memvar},
    {op::JumpF, h_jump_false},
    {op::Jump, h_jump},
    {op::Loop, h_loop},
    {op::Inc, h_inc},
    {op::Dec, h_dec},
    {op::Local, h_local},
    {op::Param, h_param},
    {op::Delete, h_delete},
    {op::Copy, h_copy},
    {op::NameRef, h_name},
    {op::NameVal, h_name},
    {op::BitAnd, h_bits},
    {op::BitOr, h_bits},
    {op::BitXor, h_bits},
    {op::Shl, h_bits},
    {op::Shr, h_bits},
    {op::BitNot, h_bits},
    {op::Compound, h_compound},
    {op::Declared, h_declared},
};

// Turns the list into an array indexed by opcode at compile time, so the run loop needs one lookup
// and no search. Codes without a row stay null.
constexpr std::array<OpHandler, op::Last + 1> make_opcode_table() {
    std::array<OpHandler, op::Last + 1> table{};
    for (const OpcodeRow &r : kOpcodeRows) table[r.opcode] = r.handler;
    return table;
}
constexpr std::array<OpHandler, op::Last + 1> kOpcodeTable = make_opcode_table();
constexpr bool every_opcode_handled() {
    for (int code = op::End + 1; code <= op::Last; ++code)
        if (!kOpcodeTable[code]) return false;
    // The count catches a second row for the same opcode, which the array would hide because the
    // later row overwrites the earlier one.
    return std::size(kOpcodeRows) == op::Last;
}
static_assert(every_opcode_handled(), "every opcode but End has exactly one handler");

// Restores the instruction pointer and the scratch mark of the caller.
class RunFrame {
public:
    explicit RunFrame(Machine &m) : m_(m), ip_(m.ip), mark_(m.scratch_mark) {
        // The mark moves up to the current fill, so statements of a nested run cannot give back
        // scratch bytes the caller's values still use.
        m.scratch_mark = m.scratch_fill;
        ++m.run_depth;
    }
    // Also runs when an error unwinds the run, so depth, ip and mark are right again for whoever
    // catches it.
    ~RunFrame() {
        --m_.run_depth;
        m_.ip = ip_;
        m_.scratch_mark = mark_;
    }
    RunFrame(const RunFrame &) = delete;
    RunFrame &operator=(const RunFrame &) = delete;

private:
    Machine &m_;
    const uint8_t *ip_;
    uint16_t mark_;
};

}  // namespace

void Machine::run(const uint8_t *code) {
    if (!code) return;
    // Each nested call also uses the native stack, so endless recursion in a script is stopped
    // here and reported as a full stack.
    if (run_depth >= kRunDepthLimit) {
        set_error_count(kStackSize);
        raise(VDB_ERR_STACK_FULL);
    }
    // Created after the depth check, so a refused call leaves depth, ip and mark as they were.
    RunFrame frame(*this);
    ip = code;
    while (*ip != op::End) {
        uint8_t op = *ip;
        // The code is checked before it indexes the table. End stops the loop earlier, and the
        // static_assert guarantees a handler for all the rest, so no null pointer is called.
        if (op > op::Last) raise(VDB_ERR_CODE_CORRUPTED);
        kOpcodeTable[op](*this);
    }
}

}  // namespace vdb::expr
