// Context, errors, the value stack and temporaries of the interpreter.
#include "engine/assert.h"
#include "expr/machine.h"
#include "veldadb/errors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "convert/convert.h"
#include "engine/environment.h"
#include "engine/work_area.h"
#include "expr/penv.h"
#include "expr/run_links.h"
#include "expr/value.h"
#include "platform/memory.h"

namespace vdb::expr {

// Keeps the interpreter's value stack and the storage behind its items. Small temporaries are cut
// from a fixed scratch buffer and larger ones get a block of their own; an item's source field
// records which, and release_owned reads it to decide what to give back. The pop helpers take an
// item off the stack before checking it, so on a wrong type they release it and then raise, which
// throws. Value blocks shared by variables and stack items stay alive through lock counts, with a
// list of orphans for blocks whose owner has gone first.
ParserEnv &Machine::penv() { return static_cast<ParserEnv &>(*this); }

Environment *Machine::find_environment() const { return environment_of(environment_handle); }

void *Machine::find_address(VDBHANDLE h) { return mem::address(h); }

// Only a successful lookup replaces the remembered pair, so handle and pointer always belong
// together. An empty slot or a failed lookup leaves the former pair in place for the slot that
// still holds its handle.
WorkArea *Machine::area_in(const Environment &env, int n) const {
    if (WorkArea *remembered = remembered_area(env, n)) return remembered;
    if (n < 0 || static_cast<size_t>(n) >= env.area_handles.size()) return nullptr;
    const VDBHANDLE h = env.area_handles[static_cast<size_t>(n)];
    if (!h) return nullptr;
    WorkArea *a = work_area_of(h);
    if (a) {
        cached_area_handle = h;
        cached_area = a;
    }
    return a;
}

// The remembered area is used only while an environment is bound; otherwise the environment is
// looked up from its handle on each call.
WorkArea *Machine::area(int n) const {
    if (bound_environment) return area_in(*bound_environment, n);
    Environment *env = find_environment();
    return env ? env->area(n) : nullptr;
}

WorkArea *Machine::current_area() const {
    Environment *env = environment();
    return env ? env->current() : nullptr;
}

int Machine::current_area_number() const {
    Environment *env = environment();
    return env ? env->current_area : -1;
}

void Machine::raise(int16_t code) { throw EngineError{code}; }

// ---- stack -------------------------------------------------------------

void Machine::stack_full() {
    // The error context must be set first, because raise throws and does not return.
    set_error_count(kStackSize);
    raise(VDB_ERR_STACK_FULL);
}

Item Machine::pop_type(char type) {
    Item it = pop();
    if (it.type != type) {
        // The item is already off the stack, so nothing else would free its block or pin once
        // raise unwinds.
        release(it);
        raise(VDB_ERR_TYPE_MISMATCH);
    }
    return it;
}

Item &Machine::peek(int n) {
    if (n < 1 || n > stack_count) raise(VDB_ERR_STACK_EMPTY);
    VDB_ASSERT(stack_count <= kStackSize);
    // The reference points into the stack itself, so changes made through it alter the item in
    // place. It stays meaningful only until the slot is popped and pushed over.
    return stack[stack_count - n];
}

void Machine::drop(int n) {
    if (n <= 0) return;
    // A count beyond the stack empties it: drop(5) on three items leaves 0. Blocks and pins of the
    // dropped items must already have been released or taken over.
    stack_count = static_cast<uint16_t>(n >= stack_count ? 0 : stack_count - n);
}

// ---- typed access ------------------------------------------------------

namespace {

// The table ends at 1e22 because that is the largest power of ten a double holds exactly.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The value of numeric text as the number conversion gives it, for the
// common shape of a numeric field or constant: blanks, a sign, digits (group
// characters skipped), the decimal character and fraction digits. When the
// digits make an integer below 2^53 and there are at most 22 fraction
// digits, the value is that integer divided by a power of ten, both exact
// as doubles, so the one division is correctly rounded; the conversion
// rounds correctly too, so both give the same double. Anything else returns
// false and goes to the conversion.
bool quick_number(const char *text, uint32_t count, double *out) {
    if (!text || count == 0 || count > 0x7fff) return false;
    const char *p = text, *const end = text + count;
    // Leading blanks, eight at a time while eight bytes remain.
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kBlanks = 0x2020202020202020ull;
        while (end - p >= 8) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            // The XOR turns blanks into zero bytes, and on a little-endian machine the lowest set
            // bit lies in the first other character. For two blanks and then '1', 0x31 ^ 0x20 is
            // 0x11, so 16 zero bits shifted by 3 advance p by 2.
            if (const uint64_t other = w ^ kBlanks) {
                p += std::countr_zero(other) >> 3;
                break;
            }
            p += 8;
        }
    }
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    uint64_t digits = 0;
    int taken = 0;  // digits read, leading zeros included; 19 cannot overflow
    const char decimal = convert::decimal_char();
    for (;;) {
        const char *const run = p;
        // The unsigned subtraction wraps for characters below '0', so one comparison rejects both
        // sides of the digit range. Long runs may wrap digits too, but the count test below then
        // refuses the result.
        for (unsigned d; p < end && (d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0') <= 9; ++p)
            digits = digits * 10 + d;
        taken += static_cast<int>(p - run);
        if (p == end) break;
        // Group characters between the digits are skipped (before the
        // decimal character is looked for, as the conversion does).
        const char grouping = convert::thousands_char();
        if (!grouping || *p != grouping) break;
        ++p;
    }
    int fraction = 0;
    if (p < end && *p == decimal) {
        for (++p; p < end; ++p) {
            const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (d > 9) break;
            digits = digits * 10 + d;
            ++fraction;
        }
    }
    // With '.' as decimal character, "12.50" gives digits 1250 and fraction 2, hence 1250 / 100 =
    // 12.5. Blanks alone give 0.
    if (taken + fraction > 19 || fraction > 22 || digits > (uint64_t{1} << 53)) return false;
    const double value = static_cast<double>(digits) / kPow10[fraction];
    *out = negative ? -value : value;
    return true;
}

}  // namespace

double Machine::number_slow(const Item &item) {
    if (item.type == 'R') {
        double d = 0;
        // An R item without data, or with fewer than eight bytes, counts as 0.
        if (item.data && item.length >= sizeof d) std::memcpy(&d, item.data, sizeof d);
        return d;
    }
    if (item.type == 'N') {
        double d;
        if (quick_number(item.data, item.length, &d)) return d;
        return link::str_to_float(item.data, item.length, nullptr);
    }
    raise(VDB_ERR_TYPE_MISMATCH);
}

int32_t Machine::integer(const Item &item) {
    double d = std::trunc(number(item));
    // The negated test also catches NaN, which fails every comparison. The limit lies just under
    // 2^63, so the cast to int64_t below is defined. The narrowing then keeps the low 32 bits:
    // 4294967297 becomes 1.
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

double Machine::pop_number(int8_t *decimals) {
    Item it = pop();
    // The type is checked here although number() checks it as well, because a raise from there
    // would leave the popped item unreleased.
    if (it.type != 'R' && it.type != 'N') {
        release(it);
        raise(VDB_ERR_TYPE_MISMATCH);
    }
    double d = number(it);
    if (decimals) *decimals = it.decimals;
    release(it);
    return d;
}

int32_t Machine::pop_integer() {
    Item it = pop();
    if (it.type != 'R' && it.type != 'N') {
        release(it);
        raise(VDB_ERR_TYPE_MISMATCH);
    }
    int32_t v = integer(it);
    release(it);
    return v;
}

bool Machine::pop_logical() {
    Item it = pop();
    if (it.type != 'L') {
        release(it);
        raise(VDB_ERR_TYPE_MISMATCH);
    }
    bool b = logical(it);
    release(it);
    return b;
}

Item Machine::pop_text() {
    Item it = pop();
    // The type is tested after loading, since load_memo changes the item in place. The caller owns
    // the returned item and must release it or push it back.
    if (it.type == 'M') load_memo(it);
    if (it.type != 'C' && it.type != 'M') {
        release(it);
        raise(VDB_ERR_TYPE_MISMATCH);
    }
    return it;
}

// ---- results -----------------------------------------------------------

namespace {
int8_t clamp_decimals(int d) { return static_cast<int8_t>(std::clamp(d, -128, 127)); }
}  // namespace

char *Machine::add_temp(uint32_t bytes, int16_t *source, VDBHANDLE *handle) {
    // Nothing is reserved for zero bytes. The pointer is not null but may be one past the scratch
    // area, so it must not be written through.
    if (bytes == 0) {
        *source = kSourceScratch;
        *handle = 0;
        return reinterpret_cast<char *>(scratch) + scratch_fill;
    }
    // With 250 bytes in use, a request for 6 still fits, while one for 8 gets its own block.
    // Pieces are not aligned, so numbers in them are read and written with memcpy.
    if (static_cast<uint32_t>(scratch_fill) + bytes <= kScratchSize) {
        char *p = reinterpret_cast<char *>(scratch) + scratch_fill;
        scratch_fill = static_cast<uint16_t>(scratch_fill + bytes);
        *source = kSourceScratch;
        *handle = 0;
        return p;
    }
    VDBHANDLE h = bytes <= mem::kMemoryBudget ? mem::alloc(bytes) : 0;
    if (!h) raise(VDB_ERR_NO_MEMORY);
    *source = kSourceBlock;
    *handle = h;
    // The block stays locked while the item uses its address; release_owned frees it through the
    // handle.
    return static_cast<char *>(mem::lock(h));
}

Item Machine::make_temp_slow(char type, uint32_t length, int decimals) {
    Item it{};
    it.type = type;
    it.length = length;
    it.decimals = clamp_decimals(decimals);
    int16_t source = 0;
    VDBHANDLE handle = 0;
    it.data = add_temp(length, &source, &handle);
    it.source = source;
    it.handle = handle;
    return it;
}

void Machine::push_temp(char type, const void *data, uint32_t length, int decimals) {
    Item it = make_temp(type, length, decimals);
    // memmove permits a source that overlaps the new storage. With null data the item is pushed
    // with its bytes unset.
    if (length && data) std::memmove(it.data, data, length);
    push_owned(it);
}

void Machine::push_empty() {
    Item it{};
    it.source = kSourceCode;
    it.type = 'C';
    it.data = reinterpret_cast<char *>(scratch);
    push(it);
}

void Machine::release_owned(Item &item) {
    switch (item.source) {
    case kSourceBlock:
        // An OLE item without a handle is known only by its data pointer, so the object is
        // released through that.
        if (item.type == 'O' && !item.handle) {
            if (item.data) release_ole_object(item.data);
        } else if (item.handle) {
            if (item.type == 'V') {
                ValueCell *cells = static_cast<ValueCell *>(mem::address(item.handle));
                // Both the block size and the item's length bound the walk, so a length larger
                // than the block cannot lead past its end. The elements go first, as their cells
                // lie in the block freed below.
                size_t n = mem::size(item.handle) / sizeof(ValueCell);
                if (cells)
                    for (size_t i = 0; i < n && i < item.length; ++i) {
                        ValueCell c = cells[i];
                        free_value(c.type, c.data, c.length, c.handle);
                    }
            } else if (item.type == 'P') {
                release_picture_object(item.data);
            }
            mem::free(item.handle);
        }
        break;
    case kSourceScratch:
        if (item.type == 'P') release_picture_object(item.data);
        break;
    case kSourceVariable:
        if (item.handle) unpin_block(item.handle);
        break;
    default:
        break;
    }
    // Marked this way the item owns nothing, so releasing it a second time has no effect.
    item.handle = 0;
    item.source = kSourceCode;
}

// ---- value blocks --------------------------------------------------------

void Machine::unpin_block(VDBHANDLE h) {
    mem::unlock(h);
    // Without orphans every block still has its owner, so losing a stack pin never frees one.
    if (orphan_blocks.empty()) return;
    auto it = std::find(orphan_blocks.begin(), orphan_blocks.end(), h);
    if (it != orphan_blocks.end() && mem::lock_count(h) <= 0) {
        mem::free(h);
        orphan_blocks.erase(it);
    }
}

void Machine::drop_block(VDBHANDLE h) {
    if (!h) return;
    // This gives up the owner's own lock. With one stack item still pinning the block the count
    // falls from 2 to 1 and the block becomes an orphan; unpin_block later brings it to 0 and
    // frees it.
    mem::unlock(h);
    if (mem::lock_count(h) > 0) {
        orphan_blocks.push_back(h);
        return;
    }
    mem::free(h);
}

void Machine::free_orphans() {
    // Lock counts are not consulted here, so no item that is still in use may refer to these
    // blocks.
    for (VDBHANDLE h : orphan_blocks) mem::free(h);
    orphan_blocks.clear();
}

}  // namespace vdb::expr
