// Creating tables in other DBF forms (dBase IV, FoxPro 2, Visual FoxPro).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "engine/error.h"
#include "memo/fpt.h"
#include "platform/posix_file.h"
#include "table/forms.h"
#include "table/internal.h"
#include "table/table_api.h"

namespace vdb::table::forms {

using vdb::forms::Form;

namespace {

// Counted in the header length of a Visual FoxPro table, because the records start where that
// length says. image_of leaves these bytes zero.
constexpr uint32_t kBacklink = 263;  // VFP: the database back-link after the descriptors

// One parsed entry of the field list. parse_list cuts names to 10 characters, so name keeps its
// closing NUL and image_of can measure it with strlen. The length is the stored width in bytes,
// whether the list gave it or the letter fixes it.
struct NewField {
    char name[11] = {};
    char type = 'C';
    uint32_t length = 0;
    uint32_t decimals = 0;
    bool nullable = false;
};

bool separator(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// Takes the next word and moves p behind it; an empty result means the list has ended. Because p
// moves, parse_list saves it before a word that may be absent and puts it back when the word
// belongs to the next field.
std::string word(const char *&p) {
    while (*p && separator(*p)) ++p;
    std::string w;
    while (*p && !separator(*p)) w += *p++;
    return w;
}

// At most five digits reach stoul, so it cannot overflow and throw. The caller checks the range;
// on false, v is unchanged.
bool number(const std::string &w, uint32_t *v) {
    if (w.empty() || w.size() > 5 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *v = static_cast<uint32_t>(std::stoul(w));
    return true;
}

// Changes only the ASCII letters a to z, so the result does not depend on the locale and code page
// bytes above 127 stay as they are.
std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// The letters each form takes and whether their size is given.
bool form_takes(Form f, char t) {
    switch (t) {
    case 'C': case 'N': case 'D': case 'L': case 'M': case 'F': return true;
    case 'G': case 'P': return f == Form::foxpro || f == Form::vfp;
    case 'I': case 'Y': case 'T': case 'B': case 'V': case 'Q': case 'W': return f == Form::vfp;
    default: return false;
    }
}

// The error detail is a signed 16-bit number: a size of 40000 is reported as 32767 instead of
// turning negative.
int16_t size_error(uint32_t v) {
    set_error_number(static_cast<int16_t>(std::min<uint32_t>(v, 0x7FFF)));
    return VDB_ERR_FIELD_SIZE;
}

// Reads one field per round: name, letter, the sizes that letter takes and, for Visual FoxPro, an
// optional NULL. "AMT N 8 2" gives length 8 and decimals 2. The first bad entry ends the parse
// with its error, at a point where create_table has not touched the disk. A null list counts as an
// empty one.
int16_t parse_list(Form form, const char *list, std::vector<NewField> &out) {
    const char *p = list ? list : "";
    for (;;) {
        std::string name = word(p);
        if (name.empty()) break;
        NewField nf;
        std::string n = upper(name).substr(0, 10);
        std::memcpy(nf.name, n.data(), n.size());
        std::string t = upper(word(p));
        if (t.size() != 1) {
            set_error_field(nf.name);
            return VDB_ERR_FIELD_NAME;
        }
        nf.type = t[0];
        if (!form_takes(form, nf.type)) {
            set_error_type(nf.type);
            return VDB_ERR_FIELD_TYPE;
        }
        const bool memo_form4 = form == Form::vfp;
        switch (nf.type) {
        case 'C': case 'V': case 'Q': case 'N': case 'F': {
            if (!number(word(p), &nf.length)) return size_error(0);
            const uint32_t most = form == Form::vfp ? 254 : 255;
            if (nf.length == 0 || nf.length > most) return size_error(nf.length);
            if (nf.type == 'N' || nf.type == 'F') {
                // The decimals may be left out. In "QTY N 5 NAME C 10" the word NAME is not a
                // number, so p goes back, QTY gets 0 decimals and NAME is read again as the next
                // field.
                const char *save = p;
                std::string d = word(p);
                if (!number(d, &nf.decimals)) p = save, nf.decimals = 0;
                // The point and one digit before it need two places: N 8 6 just fits, N 8 7 is
                // refused.
                if (nf.decimals && nf.decimals + 2 > nf.length) return size_error(nf.decimals);
            }
            break;
        }
        case 'B': {
            // The size of a double is fixed, so a number after B means its decimals and not a
            // length.
            nf.length = 8;
            const char *save = p;
            if (!number(word(p), &nf.decimals)) p = save, nf.decimals = 0;
            if (nf.decimals > 18) return size_error(nf.decimals);
            break;
        }
        case 'D': case 'Y': case 'T': nf.length = 8; break;
        case 'I': nf.length = 4; break;
        case 'L': nf.length = 1; break;
        // Visual FoxPro keeps a memo block number as 4 binary bytes, the other forms as 10
        // characters. show_as recognises a memo by these lengths.
        default: nf.length = memo_form4 ? 4 : 10; break;  // M G P W
        }
        const char *save = p;
        if (form == Form::vfp && upper(word(p)) == "NULL") nf.nullable = true;
        else p = save;
        out.push_back(nf);
    }
    if (out.empty()) return VDB_ERR_NO_FIELDS;
    return 0;
}

bool is_memo(char t) { return t == 'M' || t == 'G' || t == 'P' || t == 'W'; }

// The year is kept as a count from 1900: 2024 gives 20 * 100 + 24 - 1900 = 124. The clamp keeps it
// within one byte.
void header_date(uint8_t *date) {
    char stored[32] = {};
    convert::current_date(stored);  // YYYYMMDD
    auto two = [&](int at) { return (stored[at] - '0') * 10 + (stored[at + 1] - '0'); };
    date[0] = static_cast<uint8_t>(std::clamp(two(0) * 100 + two(2) - 1900, 0, 255));
    date[1] = static_cast<uint8_t>(two(4));
    date[2] = static_cast<uint8_t>(two(6));
}

// Builds the complete file of an empty table in memory. The fields come by value because the
// hidden _NullFlags field is appended to this copy. The record count at bytes 4 to 7 stays 0.
std::vector<uint8_t> image_of(Form form, std::vector<NewField> fields, bool *has_memo) {
    *has_memo = std::any_of(fields.begin(), fields.end(), [](const NewField &f) { return is_memo(f.type); });
    const bool vfp = form == Form::vfp;
    int bits = 0;
    bool varying = false;
    for (const NewField &f : fields) {
        // One bit for a nullable field and one more for V or Q. Nine bits need (9 + 7) / 8 = 2
        // bytes. finish counts the bits the same way and refuses a table whose hidden field is too
        // small.
        bits += f.nullable ? 1 : 0;
        if (f.type == 'V' || f.type == 'Q') ++bits, varying = true;
    }
    if (bits) {
        NewField nf;
        std::memcpy(nf.name, "_NullFlags", 10);
        nf.type = '0';
        nf.length = static_cast<uint32_t>((bits + 7) / 8);
        fields.push_back(nf);
    }
    // Two dBase IV fields give 32 + 64 + 1 = 97; with the back-link the same sum is 360. The image
    // is one byte longer, for the end mark behind the header.
    const uint32_t header_length = 32 + 32 * static_cast<uint32_t>(fields.size()) + 1 + (vfp ? kBacklink : 0);
    uint32_t record_length = 1;
    for (const NewField &f : fields) record_length += f.length;
    std::vector<uint8_t> image(header_length + 1, 0);
    // detect picks the form from this byte. 0x03 is also a byte of our own form, so a dBase IV or
    // FoxPro table without memos is later taken as one of ours.
    switch (form) {
    case Form::dbase4: image[0] = *has_memo ? 0x8B : 0x03; break;
    case Form::foxpro: image[0] = *has_memo ? 0xF5 : 0x03; break;
    default: image[0] = varying ? 0x32 : 0x30; break;
    }
    header_date(&image[1]);
    put16(&image[8], static_cast<uint16_t>(header_length));
    put16(&image[10], static_cast<uint16_t>(record_length));
    if (vfp && *has_memo) image[28] = 0x02;
    uint32_t offset = 1;
    for (size_t i = 0; i < fields.size(); ++i) {
        const NewField &f = fields[i];
        uint8_t *d = &image[32 + 32 * i];
        std::memcpy(d, f.name, std::strlen(f.name));
        d[11] = static_cast<uint8_t>(f.type);
        if (vfp) put32(d + 12, offset);
        d[16] = static_cast<uint8_t>(f.length);
        d[17] = static_cast<uint8_t>(f.decimals);
        if (vfp) {
            uint8_t flags = 0;
            if (f.type == '0') flags = vdb::forms::kFlagSystem | vdb::forms::kFlagBinary;
            if (f.nullable) flags |= vdb::forms::kFlagNullable;
            if (f.type == 'Q' || f.type == 'W' || f.type == 'G') flags |= vdb::forms::kFlagBinary;
            d[18] = flags;
        }
        offset += f.length;
    }
    image[32 + 32 * fields.size()] = 0x0D;
    image[header_length] = 0x1A;
    return image;
}

}  // namespace

Form create_form_of(const Environment &env) {
    switch (env.create_form) {
    case 1: return Form::dbase4;
    case 2: return Form::foxpro;
    case 3: return Form::vfp;
    default: return Form::dbase2;  // refused below
    }
}

int16_t create_table(Environment &env, const char *name, const char *field_list, Form form) {
    if (form == Form::ours) {
        // The setting is 0 while our own create runs and gets its old value back whether that
        // create succeeds or fails.
        const int16_t keep = env.create_form;
        env.create_form = 0;
        const int16_t code = table::create_table(env, name, field_list);
        env.create_form = keep;
        return code;
    }
    const char *given = name ? name : "";
    if (form != Form::dbase4 && form != Form::foxpro && form != Form::vfp) return failure_in(given, VDB_ERR_CREATE);
    std::vector<NewField> fields;
    if (int16_t code = parse_list(form, field_list, fields)) return failure_in(given, code);
    bool has_memo = false;
    std::vector<uint8_t> image = image_of(form, fields, &has_memo);
    if (get16(&image[10]) == 0 || image.size() > 0xFFFF) return failure_in(given, size_error(static_cast<uint32_t>(image.size())));
    char path[kPathSize];
    if (!*given || !resolve_name(env, given, ".dbf", path, sizeof path) || path[0] == '@')
        return failure_in(given, VDB_ERR_CREATE);
    // Written beside the name, flushed and renamed over it: a failed create
    // leaves no file and an old table of that name as it was.
    char temp[kPathSize];
    if (file::make_temp_name(path, temp, sizeof temp) != 0) return failure_in(given, VDB_ERR_CREATE);
    int fd = -1;
    bool ok = file::open(&fd, &env, temp, kShareExclusive | kOpenReadWrite, 0, 0, nullptr, sizeof temp) == 0;
    if (ok) {
        // A short write counts as a failure. The commit comes before the rename, so that the final
        // name does not point at data still waiting to be written.
        ok = file::write(&fd, image.data(), static_cast<uint32_t>(image.size()), nullptr) == image.size() &&
             file::commit(fd, nullptr) == 0;
        file::close(fd, nullptr);
    }
    if (ok) ok = os::set_new_file_permissions(temp) && file::rename(temp, path) == 0;
    if (!ok) {
        file::remove(temp);
        return failure_in(given, VDB_ERR_CREATE);
    }
    if (has_memo) {
        // The same pairing that finish uses on opening: DBT for dBase IV, FPT for both FoxPro
        // forms.
        const uint8_t kind = form == Form::dbase4 ? vdb::forms::kMemoDbt4 : vdb::forms::kMemoFpt;
        char memo_path[kPathSize];
        int16_t code = file::replace_extension(path, kind == vdb::forms::kMemoFpt ? ".fpt" : ".dbt", memo_path,
                                               sizeof memo_path)
                           ? memo::create_form_file(env, memo_path, kind)
                           : VDB_ERR_MEMO_CREATE;
        if (code) {
            file::remove(path);
            return code;
        }
    }
    return 0;
}

}  // namespace vdb::table::forms
