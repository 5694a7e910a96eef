// Creating tables: the field-list parser, the DBF header of a new file and
// the empty copy of a table's structure.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "convert/convert.h"
#include "memo/dbt_file.h"
#include "memo/memo.h"
#include "platform/posix_file.h"
#include "veldadb.h"
#include "table/forms.h"
#include "table/internal.h"
#include "table/table_api.h"
#include "table/table_rewrite.h"

namespace vdb::table {

namespace {

constexpr size_t kDescriptorSize = 32;
constexpr uint32_t kMaxHeaderFields = (0xFFFFu - 33u) / 32u;

bool separator(char c) { return c == ' ' || c == '\n'; }

const char *skip_separators(const char *p) {
    while (*p && separator(*p)) ++p;
    return p;
}

// Reads decimal digits; saturates instead of overflowing.
uint32_t read_number(const char *&p) {
    uint32_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000) v = v * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return v;
}

int16_t length_error(Environment &, uint32_t value) {
    set_error_number(static_cast<int16_t>(value > 0x7FFF ? 0x7FFF : value));
    return VDB_ERR_FIELD_SIZE;
}

int two_digits(const char *p) {
    int v = 0;
    for (int i = 0; i < 2; ++i) v = v * 10 + ((p[i] >= '0' && p[i] <= '9') ? p[i] - '0' : 0);
    return v;
}

// Creation date of the header: years since 1900, month, day. Every reader
// of the format adds 1900 to the first byte, so a year past 1999 is stored
// as 100 and more (2026 is 126), not as its last two digits.
void header_date(uint8_t *date) {
    char stored[32] = {};
    convert::current_date(stored);  // YYYYMMDD
    int year = two_digits(stored) * 100 + two_digits(stored + 2);
    date[0] = static_cast<uint8_t>(std::clamp(year - 1900, 0, 255));
    date[1] = static_cast<uint8_t>(two_digits(stored + 4));
    date[2] = static_cast<uint8_t>(two_digits(stored + 6));
}

const char *without_at(const char *name) { return name[0] == '@' ? name + 1 : name; }

// Whether two names lead to the same existing file.
bool same_file(const char *a, const char *b) {
    std::error_code ec;
    bool same = std::filesystem::equivalent(without_at(a), without_at(b), ec);
    return !ec && same;
}

}  // namespace

int16_t parse_field_list(Environment &env, const char *list, std::vector<uint8_t> &descriptors,
                         uint32_t *record_length, bool *has_memo) {
    // The length and decimals of a field of type `type`: read from the list
    // for C and N (p moves past them), fixed for the others; 50 for an
    // unknown type, 52 for a size out of range.
    auto field_size = [](Environment &env, char type, const char *&p, uint32_t *length,
                         uint32_t *decimals) -> int16_t {
        switch (type) {
        case 'C':
        case 'N':
            p = skip_separators(p);
            *length = read_number(p);
            if (*length == 0 || *length > 255) return length_error(env, *length);
            if (type == 'N') {
                const char *q = skip_separators(p);
                if (*q >= '0' && *q <= '9') {
                    p = q;
                    *decimals = read_number(p);
                }
                if (*decimals != 0 && *decimals > static_cast<uint16_t>(*length - 2))
                    return length_error(env, *decimals);
            }
            return 0;
        case 'D': case 'R': *length = 8; return 0;
        case 'M': case 'P': case 'O': *length = 10; return 0;
        case 'L': *length = 1; return 0;
        default:
            set_error_type(type);
            return VDB_ERR_FIELD_TYPE;
        }
    };
    descriptors.clear();
    *record_length = 1;
    *has_memo = false;
    const char *p = list ? list : "";
    for (;;) {
        p = skip_separators(p);
        if (!*p) break;
        uint8_t d[kDescriptorSize] = {};
        char name[11] = {};
        size_t n = 0;
        while (*p && !separator(*p) && n < 10) {
            char c = *p++;
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            name[n++] = c;
        }
        std::memcpy(d, name, n);
        p = skip_separators(p);
        if (!*p) {
            set_error_field(name);
            return VDB_ERR_FIELD_NAME;
        }
        char type = *p++;
        if (type >= 'a' && type <= 'z') type = static_cast<char>(type - 32);
        uint32_t length = 0, decimals = 0;
        if (int16_t rc = field_size(env, type, p, &length, &decimals)) return rc;
        if (type == 'M' || type == 'P' || type == 'O') *has_memo = true;
        d[11] = static_cast<uint8_t>(type);
        d[16] = static_cast<uint8_t>(length);
        d[17] = static_cast<uint8_t>(decimals);
        *record_length += length;
        // A header or record too large for its 16-bit length field could not
        // be read back: refuse it instead of writing a damaged file.
        if (*record_length > 0xFFFF || descriptors.size() / kDescriptorSize >= kMaxHeaderFields)
            return length_error(env, *record_length);
        descriptors.insert(descriptors.end(), d, d + kDescriptorSize);
    }
    if (descriptors.empty()) return VDB_ERR_NO_FIELDS;
    return 0;
}

int16_t create_table(Environment &env, const char *name, const char *field_list) {
    if (env.create_form) return forms::create_table(env, name, field_list, forms::create_form_of(env));  // (table/forms.h)
    const char *given = name ? name : "";
    std::vector<uint8_t> descriptors;
    uint32_t record_length = 0;
    bool has_memo = false;
    int16_t code = parse_field_list(env, field_list, descriptors, &record_length, &has_memo);
    if (code) return failure_in(given, code);
    uint32_t count = static_cast<uint32_t>(descriptors.size() / kDescriptorSize);

    std::vector<uint8_t> image(32 + descriptors.size() + 2, 0);
    image[0] = has_memo ? 0x83 : 0x03;
    header_date(&image[1]);
    put16(&image[8], static_cast<uint16_t>(32 * count + 33));
    put16(&image[10], static_cast<uint16_t>(record_length));
    std::memcpy(&image[32], descriptors.data(), descriptors.size());
    image[32 + descriptors.size()] = 0x0D;
    image[32 + descriptors.size() + 1] = 0x1A;

    // An empty name would only make a file called ".dbf".
    char path[kPathSize];
    if (!*given || !resolve_name(env, given, ".dbf", path, sizeof path))
        return failure_in(given, VDB_ERR_CREATE);
    if (path[0] == '@') {
        // The file layer refuses to create (truncate) a file another open
        // holds: that is the sharing violation 57, and the holder's records stay.
        int fd = -1;
        if (file::open(&fd, &env, path, kOpenCreate | kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                       sizeof path) != 0)
            return failure_in(given, fd == file::kOpenDenied ? VDB_ERR_OPEN_DENIED : VDB_ERR_CREATE);
        bool ok = file::write(&fd, image.data(), static_cast<uint32_t>(image.size()), nullptr) ==
                  image.size();
        file::close(fd, nullptr);
        if (!ok) return failure_in(given, VDB_ERR_CREATE);
    } else {
        // A table that another open holds is not replaced (sharing violation
        // 57). The new file is written beside the name, flushed and renamed
        // over it, so a failed create (a full disk) leaves no file behind and
        // an old table of that name as it was.
        {
            char probe[kPathSize];
            std::memcpy(probe, path, sizeof probe);
            int fd = -1;
            if (file::open(&fd, &env, probe, kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                           sizeof probe) == 0)
                file::close(fd, nullptr);
            else if (fd == file::kOpenDenied)
                return failure_in(given, VDB_ERR_OPEN_DENIED);
        }
        // What killed creates and other operations left beside it goes
        // first (temporaries no program holds).
        rewrite::remove_dead_temporaries(rewrite::directory_of(path));
        char temp[kPathSize];
        if (file::make_temp_name(path, temp, sizeof temp) != 0) return failure_in(given, VDB_ERR_CREATE);
        int fd = -1;
        bool ok = file::open(&fd, &env, temp, kShareExclusive | kOpenReadWrite, 0, 0, nullptr,
                             sizeof temp) == 0;
        if (ok) {
            ok = file::write(&fd, image.data(), static_cast<uint32_t>(image.size()), nullptr) ==
                     image.size() &&
                 file::commit(fd, nullptr) == 0;
            file::close(fd, nullptr);
        }
        if (ok) ok = os::set_new_file_permissions(temp) && file::rename(temp, path) == 0;
        if (!ok) {
            file::remove(temp);
            return failure_in(given, VDB_ERR_CREATE);
        }
    }
    if (has_memo) {
        code = memo::create_beside(env, path, given);
        if (code) {
            // A table whose memo file could not be made is not left behind.
            if (path[0] != '@') file::remove(path);
            return code;
        }
    }
    return 0;
}

int16_t copy_structure(Environment &env, WorkArea &a, const char *name) {
    const char *given = name ? name : "";
    int16_t code = ensure_open(env, a);
    if (code) return code;
    char path[kPathSize];
    if (!*given || !resolve_name(env, given, ".dbf", path, sizeof path))
        return failure_in(given, VDB_ERR_CREATE);
    // Creating the copy truncates its file: when that is the table's own
    // file, its records would be lost.
    if (same_file(path, a.table_file_name)) return failure_in(path, VDB_ERR_CREATE);

    std::vector<uint8_t> header;
    try {
        header.resize(a.header_length);
    } catch (const std::bad_alloc &) {
        return VDB_ERR_NO_MEMORY;
    }
    if (a.table_file.seek(0, 0) != 0 ||
        a.table_file.read(header.data(), a.header_length) !=
            a.header_length)
        return failure_in(a.table_file_name, VDB_ERR_READ);

    int fd = -1;
    if (file::open(&fd, &env, path, kOpenCreate | kShareDenyNone | kOpenReadWrite, 0, 0, nullptr,
                   sizeof path) != 0)
        return failure_in(path, VDB_ERR_CREATE);
    const uint8_t end_marker = 0x1A;
    uint8_t zero_count[4] = {};
    bool ok = file::write(&fd, header.data(), a.header_length, nullptr) == a.header_length &&
              file::write(&fd, &end_marker, 1, nullptr) == 1 && file::seek(fd, 4, 0, nullptr) == 4 &&
              file::write(&fd, zero_count, 4, nullptr) == 4;
    file::close(fd, nullptr);
    if (!ok) return failure_in(path, VDB_ERR_WRITE);
    if (a.has_memo) {
        code = memo::create_beside(env, path, path);
        if (code) return code;
    }
    return 0;
}

}  // namespace vdb::table
