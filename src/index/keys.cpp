// Key expressions: compiling them in key expression mode and computing the
// key bytes of a record.
#include "index/keys.h"

#include <cstring>
#include <vector>

#include "convert/convert.h"
#include "engine/error.h"
#include "expr/penv.h"
#include "expr/run_api.h"
#include "engine/area_selection.h"
#include "table/table_api.h"
#include "veldadb.h"

namespace vdb::index {
namespace {

// Switches the parser environment's key expression mode on for a scope.
class KeyModeScope {
public:
    explicit KeyModeScope(expr::ParserEnv &pe) : pe_(pe), saved_(pe.key_expression_mode) {
        pe_.key_expression_mode = 1;
    }
    ~KeyModeScope() { pe_.key_expression_mode = saved_; }
    KeyModeScope(const KeyModeScope &) = delete;
    KeyModeScope &operator=(const KeyModeScope &) = delete;
private:
    expr::ParserEnv &pe_;
    int16_t saved_;
};

uint16_t key_size_of(const expr::RunResult &r) {
    if (r.type == 'R') return r.decimals > 0 ? static_cast<uint16_t>(11 + r.decimals) : 10;
    return r.length > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(r.length);
}

}  // namespace

void numeric_text_to_sorted(char *text, uint16_t width) {
    if (!text || width == 0) return;
    // The file form has "." for the decimal point and no grouping, so every
    // character keeps its place: nothing is inserted, moved or dropped.
    bool negative = false;
    for (uint16_t i = 0; i < width; ++i) {
        if (text[i] == ' ') {
            text[i] = '0';
        } else if (text[i] == '-') {
            text[i] = '0';
            negative = true;
        }
    }
    if (negative) {
        for (uint16_t i = 0; i < width; ++i)
            if (text[i] != '.') text[i] = static_cast<char>(92 - text[i]);
    }
}

void number_to_sorted(double value, char *out, uint16_t width, uint16_t decimals) {
    // The formatter fills width characters; a terminator, if it writes one,
    // lands in the spare byte.
    char buffer[kMaxKeySize + 2];
    if (width > kMaxKeySize) width = kMaxKeySize;
    std::memset(buffer, ' ', sizeof buffer);
    convert::float_to_sorted_str(value, buffer, static_cast<int16_t>(width), static_cast<int16_t>(decimals));
    std::memcpy(out, buffer, width);
}

int16_t compile_key(Environment &env, IndexRecord &ix, uint32_t record_length) {
    expr::ParserEnv *pe = expr::engine_parser_env(env);
    if (!pe) return VDB_ERR_NO_MEMORY;
    KeyModeScope mode(*pe);
    set_error_index(ix.index_file_name);

    uint32_t code_length = 0;
    int16_t rc = expr::compile_expression(*pe, ix.header.key_expression, ix.compiled_key,
                                          static_cast<uint16_t>(kCompiledKeySize), &code_length);
    if (rc) return rc;
    ix.key_flags = pe->compile.numeric_field_flag;

    std::vector<uint8_t> blank(record_length + 1u, ' ');
    uint8_t sink[kMaxKeySize + 1];
    expr::RunResult result;
    rc = expr::run_into_buffer(*pe, ix.compiled_key, blank.data(), sink, sizeof sink, &result);
    if (rc) return rc;

    const uint16_t size = key_size_of(result);
    if (size == 0 || size > kMaxKeySize) {
        set_error_index(ix.index_file_name);
        return VDB_ERR_KEY_SIZE;
    }
    ix.key_type = result.type;
    ix.header.key_size = size;
    ix.header.key_decimals = result.decimals > 0 ? static_cast<uint16_t>(result.decimals) : 0;
    return 0;
}

uint16_t compute_key(Environment &env, WorkArea &a, IndexRecord &ix, const uint8_t *record,
                     uint8_t *out) {
    AreaSelection select(env, &a);
    return compute_key(env, ix, record, out);
}

uint16_t compute_key(Environment &env, IndexRecord &ix, const uint8_t *record, uint8_t *out) {
    const uint16_t size = ix.header.key_size;
    ix.fault = 0;
    if (size == 0 || size > kMaxKeySize) return 0;
    expr::ParserEnv *pe = expr::engine_parser_env(env);
    if (!pe) {
        ix.fault = VDB_ERR_NO_MEMORY;
        return 0;
    }
    // Room for a key-size value and for the eight bytes of a double.
    uint8_t value[kMaxKeySize + 8];
    std::memset(value, ' ', sizeof value);
    expr::RunResult result;
    int16_t rc = expr::run_into_buffer(*pe, ix.compiled_key, record, value, sizeof value, &result);
    if (rc) {
        ix.fault = rc;
        return 0;
    }
    if (ix.key_type == 'R' || result.type == 'R') {
        double d = 0;
        if (result.type == 'R' && result.length >= sizeof d) std::memcpy(&d, value, sizeof d);
        number_to_sorted(d, reinterpret_cast<char *>(out), size, ix.header.key_decimals);
        return size;
    }
    if (ix.key_type == 'N') {
        // A numeric field: its text in the file's form (the buffer may hold
        // the regional form), transformed in place.
        char text[kMaxKeySize + 8];
        const size_t n = result.length < sizeof text ? result.length : sizeof text;
        std::memcpy(text, value, n);
        if (env.decimal_comma) table::field_to_point_form(text, static_cast<uint32_t>(n));
        if (n == size) {
            std::memcpy(out, text, size);
            numeric_text_to_sorted(reinterpret_cast<char *>(out), size);
        } else {
            // An existing file sized the key otherwise: the number is
            // formatted to the file's key size and decimals.
            const double d = convert::str_to_float_point(text, static_cast<int>(n));
            number_to_sorted(d, reinterpret_cast<char *>(out), size, ix.header.key_decimals);
        }
        return size;
    }
    // A value shorter than the key is padded with blanks, a longer one cut.
    const size_t have = result.length < size ? result.length : size;
    std::memcpy(out, value, have);
    if (have < size) std::memset(out + have, ' ', size - have);
    return size;
}

}  // namespace vdb::index
