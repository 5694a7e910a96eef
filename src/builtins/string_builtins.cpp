// String built-ins: lengths, pieces, case, search and the number and date
// texts.
#include <cstring>

#include "builtins/common.h"
#include "veldadb/errors.h"
#include "builtins/handlers.h"
#include "convert/convert.h"
#include "platform/charset.h"

namespace vdb::builtins::handlers {

void len(Machine &m, int) {
    Held x = pop_held(m);
    switch (x->type) {
        case 'C': case 'M': case 'O': case 'P': case 'V':
            break;
        default:
            m.raise(VDB_ERR_TYPE_MISMATCH);
    }
    m.push_number(static_cast<double>(static_cast<int32_t>(x->length) > 0 ? x->length : 0), 0);
}

void dtos(Machine &m, int) {
    Held dt = pop_held(m, 'D');
    dt->type = 'C';
    dt.push();
}

void dtoc(Machine &m, int) {
    Held dt = pop_held(m, 'D');
    if (length_of(*dt) == 0) {
        m.push_empty();
        return;
    }
    char stored[8];
    stored_date_of(*dt, stored);
    char text[16] = {};
    convert::date_to_str(stored, text);
    m.push_temp('C', text, static_cast<uint32_t>(strnlen(text, sizeof text - 1)), 0);
}

void dtoc_raw(Machine &m, int) {
    Held ignored = pop_held(m);
    dtos(m, 1);
}

namespace {

using Formatter = void (*)(double, char *, int, int);

// NTOS, NTOC and STR: one rule for width and decimals, three conversions.
void number_text(Machine &m, int nargs, Formatter format) {
    int width = 0;
    int decimals = 0;
    bool have_width = false;
    bool have_decimals = false;
    if (nargs >= 3) {
        decimals = pop_small(m);
        have_decimals = true;
    }
    if (nargs >= 2) {
        width = pop_small(m);
        have_width = true;
    }
    Held n = pop_held(m);
    double value = m.number(*n);
    if (!have_decimals) decimals = n->decimals;
    if (!have_width) {
        NumberShape shape = shape_of_number(n->source >= 0, static_cast<int32_t>(n->length), decimals);
        width = shape.width;
    }
    if (decimals < 0) decimals = 0;
    if (width <= 0) {
        m.push_empty();
        return;
    }
    Item out = m.make_temp('C', static_cast<uint32_t>(width), 0);
    format(value, out.data, width, decimals);
    m.push(out);
}

}  // namespace

void ntos(Machine &m, int nargs) { number_text(m, nargs, convert::float_to_sorted_str); }
void ntoc(Machine &m, int nargs) { number_text(m, nargs, convert::float_to_str); }
void str(Machine &m, int nargs) { number_text(m, nargs, convert::float_point_to_str); }

void cton(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0) {
        m.push_number(0, 0);
        return;
    }
    int digits = 0;
    double v = convert::str_to_float(s->data, parse_count(*s), &digits);
    m.push_number(v, digits);
}

void val(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0) {
        m.push_number(0, 0);
        return;
    }
    int digits = 0;
    double v = convert::str_to_float_point(s->data, parse_count(*s), &digits);
    m.push_number(v, digits);
}

void hexa(Machine &m, int) {
    int32_t v = to_int32(pop_num(m));
    char text[9];
    size_t n = format_hex(v, text);
    m.push_temp('C', text, static_cast<uint32_t>(n), 0);
}

void substr(Machine &m, int nargs) {
    int count = 0;
    if (nargs >= 3) count = pop_small(m);
    int start = pop_small(m);
    Held s = pop_held(m, 'C');
    int32_t len = length_of(*s);
    Slice slice = nargs >= 3 ? substr_count(len, start, count) : substr_from(len, start);
    if (slice.error) m.raise(slice.error);
    if (s->data) s->data += slice.offset;
    s->length = static_cast<uint32_t>(slice.length);
    s.push();
}

void descend(Machine &m, int) {
    Held x = pop_held(m);
    if (static_cast<int32_t>(x->length) <= 0) {
        x.push();
        return;
    }
    switch (x->type) {
        case 'C': {
            Item out = m.make_temp('C', x->length, 0);
            descend_bytes(x->data, out.data, x->length);
            m.push(out);
            return;
        }
        case 'L':
            m.push_logical(!m.logical(*x));
            return;
        case 'N': case 'R':
            m.push_number(-m.number(*x), x->decimals);
            return;
        default:
            m.raise(VDB_ERR_TYPE_MISMATCH);
    }
}

void chr(Machine &m, int) {
    char c = static_cast<char>(static_cast<uint16_t>(pop_small(m)) & 0xFFu);
    m.push_temp('C', &c, 1, 0);
}

void trim(Machine &m, int) {
    Held s = pop_held(m, 'C');
    s->length = static_cast<uint32_t>(trimmed_length(s->data, length_of(*s)));
    s.push();
}

void ltrim(Machine &m, int) {
    Held s = pop_held(m, 'C');
    int32_t len = length_of(*s);
    int32_t lead = leading_spaces(s->data, len);
    if (s->data) s->data += lead;
    s->length = static_cast<uint32_t>(len - lead);
    s.push();
}

void space(Machine &m, int) {
    int16_t n = pop_small(m);
    if (n <= 0) {
        m.push_empty();
        return;
    }
    Item out = m.make_temp('C', static_cast<uint32_t>(n), 0);
    std::memset(out.data, ' ', static_cast<size_t>(n));
    m.push(out);
}

namespace {

// LEFT and RIGHT narrow the string in place; a negative count gives the
// empty string, as REPLICATE does.
void edge(Machine &m, bool from_right) {
    int16_t n = pop_small(m);
    Held s = pop_held(m, 'C');
    int32_t len = length_of(*s);
    if (n < len) {
        int32_t keep = n < 0 ? 0 : n;
        if (from_right && s->data) s->data += len - keep;
        s->length = static_cast<uint32_t>(keep);
    }
    s.push();
}

// Case change of n bytes into out. Eight bytes at a time while they are all
// ASCII: a letter of the one case is told by two byte-wise additions (no
// carry can cross a byte below 0x80) and flipped to the other through bit
// 0x20; a block with any byte of 0x80 or more goes through the case table,
// as every byte after the last whole block does.
template <bool Upper>
void convert_case(const char *in, char *out, size_t n) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    constexpr uint64_t kFirst = Upper ? 'a' : 'A';
    constexpr uint64_t kLast = Upper ? 'z' : 'Z';
    auto block = [&](size_t i) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if (w & kHigh) {
            if (Upper) ansi_upper_copy(in + i, out + i, 8);
            else ansi_lower_copy(in + i, out + i, 8);
            return;
        }
        const uint64_t from_first = w + (0x80 - kFirst) * kOnes;    // high bit: byte >= first
        const uint64_t past_last = w + (0x80 - kLast - 1) * kOnes;  // high bit: byte > last
        const uint64_t letters = from_first & ~past_last & kHigh;
        w ^= letters >> 2;
        std::memcpy(out + i, &w, 8);
    };
    if (n < 8) {
        for (size_t i = 0; i < n; ++i) out[i] = Upper ? ansi_upper(in[i]) : ansi_lower(in[i]);
        return;
    }
    size_t i = 0;
    for (; i + 8 <= n; i += 8) block(i);
    // The rest as the last eight bytes: those already done come out the
    // same again (in and out never overlap).
    if (i < n) block(n - 8);
}

// The result is written straight from the argument, one pass over the
// bytes, into the argument's place on the stack when the result fits in the
// scratch area (the argument, released afterwards, as when popped).
template <bool Upper>
void change_case(Machine &m) {
    if (m.stack_count > 0) {
        Item &top = m.stack[m.stack_count - 1];
        const int32_t len = length_of(top);
        if (top.type == 'C' && len > 0 &&
            static_cast<uint32_t>(m.scratch_fill) + static_cast<uint32_t>(len) <= kScratchSize) [[likely]] {
            Item out = m.make_temp('C', static_cast<uint32_t>(len), 0);
            convert_case<Upper>(top.data, out.data, static_cast<size_t>(len));
            if (Machine::owns_nothing(top)) {
                top = out;  // releasing the argument would change nothing
                return;
            }
            Item argument = top;
            top = out;
            m.release(argument);
            return;
        }
    }
    Held s = pop_held(m, 'C');
    int32_t len = length_of(*s);
    if (len == 0) {
        s.push();
        return;
    }
    Item out = m.make_temp('C', static_cast<uint32_t>(len), 0);
    convert_case<Upper>(s->data, out.data, static_cast<size_t>(len));
    m.push(out);
}

}  // namespace

void left(Machine &m, int) { edge(m, false); }
void right(Machine &m, int) { edge(m, true); }
void lower(Machine &m, int) { change_case<false>(m); }
void upper(Machine &m, int) { change_case<true>(m); }

void at(Machine &m, int) {
    Held s = pop_held(m, 'C');
    Held t = pop_held(m, 'C');
    m.push_number(find_bytes(t->data, length_of(*t), s->data, length_of(*s)), 0);
}

void replicate(Machine &m, int) {
    int16_t n = pop_small(m);
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0 || n <= 0) {
        m.push_empty();
        return;
    }
    Item out = m.make_temp('C', static_cast<uint32_t>(n), 0);
    std::memset(out.data, s->data[0], static_cast<size_t>(n));
    m.push(out);
}

// Pops a string and pushes a copy of the same length made by transform.
void transform_text(Machine &m, void (*transform)(const char *, char *, size_t)) {
    Held s = pop_held(m, 'C');
    int32_t len = length_of(*s);
    if (len == 0) {
        m.push_empty();
        return;
    }
    Item out = m.make_temp('C', static_cast<uint32_t>(len), 0);
    transform(s->data, out.data, static_cast<size_t>(len));
    m.push(out);
}

void firstup(Machine &m, int) { transform_text(m, first_up); }

void stripforeign(Machine &m, int) { transform_text(m, strip_foreign); }

void isnumeric(Machine &m, int) {
    Held s = pop_held(m, 'C');
    char text[32];
    copy_text(*s, text, sizeof text);
    m.push_logical(convert::is_numeric(text));
}

void asc(Machine &m, int) {
    Held s = pop_held(m, 'C');
    int code = length_of(*s) ? static_cast<unsigned char>(s->data[0]) : 0;
    m.push_number(code, 0);
}

}  // namespace vdb::builtins::handlers
