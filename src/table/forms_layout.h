// The DBF forms of other programs: dBase II, dBase IV, dBase 7, FoxPro 2 /
// FoxBASE and Visual FoxPro. Their headers and field descriptors are parsed
// into a Layout, and each of their records is shown to the rest of the
// engine as a record of our own form (C, N, D, L, M fields of text), so that
// field access, the expression language, indexes, filters and relations
// work on them unchanged. This unit is pure: bytes in, bytes out, no files.
//
// How each stored type is shown (the "text form" of DBGETFIELDDLL):
//   C, V (varchar), Q (varbinary), binary C   C of the same width; a V/Q
//                                             value shorter than its field is
//                                             blank-padded
//   N, F                                      N, the stored digits
//   D                                         D, YYYYMMDD
//   L                                         L
//   I, + (autoincrement)                      N(11,0), decimal integer
//   Y (currency)                              N(21,4), exactly 4 decimals
//   B (VFP double), O (dBase 7 double)        N(24,d), the shortest text that
//                                             reads back as the same double
//   T (VFP datetime), @ (dBase 7 timestamp)   C(23), 'YYYY-MM-DD HH:MM:SS',
//                                             with '.mmm' only when the
//                                             milliseconds are not 0
//   M, G, P, W, dBase B (binary memo)         M(10), the block number as
//                                             digits (memo read as bytes)
//   any other letter                          C of the stored bytes
// A null value (VFP _NullFlags) and an empty T/@ are shown as blanks: an
// empty text, 0, an empty date or .F. in expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdb::forms {

enum class Form : uint8_t { ours = 0, dbase2, dbase4, dbase7, foxpro, vfp };
// Memo file kinds (WorkArea::memo_form): 0 is the DBT of our own form.
inline constexpr uint8_t kMemoOurs = 0;
inline constexpr uint8_t kMemoFpt = 1;   // FoxPro .fpt: big-endian, typed blocks
inline constexpr uint8_t kMemoDbt4 = 2;  // dBase IV / 7 .dbt: block size, length prefix

// The name of a form for messages ("Visual FoxPro", ...).
const char *form_name(Form f);

// VFP field flags.
inline constexpr uint8_t kFlagSystem = 0x01;
inline constexpr uint8_t kFlagNullable = 0x02;
inline constexpr uint8_t kFlagBinary = 0x04;
inline constexpr uint8_t kFlagAutoinc = 0x08;

struct FieldLayout {
    char name[33] = {};
    char stored = 'C';          // the letter in the file
    uint32_t offset = 0;        // in the stored record (deletion flag at 0)
    uint32_t length = 0;        // stored bytes
    uint8_t decimals = 0;
    uint8_t flags = 0;
    int null_bit = -1;          // bit in _NullFlags, -1 none
    int var_bit = -1;           // varying-length bit (V, Q), -1 none
    bool binary_block = false;  // memo block as a 4-byte little-endian number
    uint32_t descriptor_at = 0; // offset of its descriptor in the stored header
    uint32_t autoinc_next = 0;
    uint8_t autoinc_step = 0;
    // How it is shown.
    char type = 'C';
    uint32_t width = 0;
    uint8_t shown_decimals = 0;
    uint32_t shown_offset = 0;  // in the shown record
};

struct Layout {
    Form form = Form::ours;
    uint8_t version = 0;
    uint32_t header_length = 0;  // where the stored records start
    uint32_t record_length = 0;  // stored record length
    uint32_t record_count = 0;
    uint8_t date[3] = {};        // YY MM DD as in our header
    uint8_t language_driver = 0; // header byte 29 (0 for dBase II)
    char language_name[33] = {}; // dBase 7 language driver name
    bool production_index = false;
    uint8_t memo_form = kMemoOurs;
    bool has_memo = false;
    std::vector<FieldLayout> fields;  // without _NullFlags
    int nullflags_offset = -1;
    uint32_t nullflags_length = 0;
    // The shown form.
    uint32_t shown_header_length = 0;
    uint32_t shown_record_length = 0;
};

// The form a header's first bytes (at least 32) belong to; ours for the
// version bytes our own reading takes (low four bits 3), ours too for what
// no form knows (the caller then refuses it as before).
Form detect(const uint8_t *header, size_t size);

// Bytes of header the parse needs (from the first 32): the stored header
// length, 521 for dBase II. 0 when the header cannot be one.
uint32_t header_bytes(Form f, const uint8_t *first32);

// Parses header and descriptors (size bytes from offset 0). 0, or 60
// (VDB_ERR_STRUCTURE) for a damaged or unsupported structure.
int16_t parse(Form f, const uint8_t *header, size_t size, Layout &out);

// The shown header (our own form) of a layout: shown_header_length bytes.
std::vector<uint8_t> shown_header(const Layout &l, uint32_t record_count);

// A stored record into the shown one (shown_record_length bytes).
void decode(const Layout &l, const uint8_t *stored, uint8_t *shown);

// A shown record into the stored one (record_length bytes; `stored`
// holds the record as it was, or blanks for a new one). false, with
// *bad the field number, when a value does not fit its stored type.
bool encode(const Layout &l, const uint8_t *shown, uint8_t *stored, int *bad);

// Text forms of single values (also used by the tests).
std::string double_text(double v);
std::string currency_text(int64_t v);
std::string datetime_text(int64_t julian_day, int64_t milliseconds);
bool parse_datetime(const char *text, size_t n, int64_t *julian_day, int64_t *milliseconds);

}  // namespace vdb::forms
