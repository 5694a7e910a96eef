// The other built-ins: field names, files, variables, runs of record bytes,
// the rich text clipboard format and temporary file names.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "builtins/common.h"
#include "veldadb/errors.h"
#include "builtins/handlers.h"
#include "platform/clipboard.h"
#include "engine/file_layer.h"
#include "engine/limits.h"
#include "engine/work_area.h"
#include "platform/posix_file.h"

namespace vdb::builtins::handlers {

namespace {

// The field a field reference item names, or null for any other item.
const FieldDesc *field_of(Machine &m, const Item &item, WorkArea **area_out) {
    if (item.source < 0) return nullptr;
    WorkArea *a = m.area(item.source);
    if (!a || item.index >= a->fields.size()) return nullptr;
    if (area_out) *area_out = a;
    return &a->fields[item.index];
}

}  // namespace

void cfield(Machine &m, int) {
    Held x = pop_held(m);
    const FieldDesc *f = field_of(m, *x, nullptr);
    if (!f) {
        m.push_empty();
        return;
    }
    m.push_temp('C', f->field_name, static_cast<uint32_t>(strnlen(f->field_name, sizeof f->field_name)), 0);
}

void file(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0) {
        m.push_logical(false);
        return;
    }
    // The name is used as written: the file layer already finds the last
    // component without regard to case, and upper-casing the directories of a
    // path would miss files on a case-sensitive file system.
    char name[kScratchSize];
    copy_text(*s, name, sizeof name);
    bool found = false;
    if (name[0]) {
        int fd = -1;
        if (file::open(&fd, m.environment(), name, kOpenRead | kShareDenyNone, 0, 0, nullptr,
                       sizeof name) == 0 &&
            fd >= 0) {
            struct stat st{};
            found = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            file::close(fd, nullptr);
        }
    }
    m.push_logical(found);
}

void createvar(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) > 0) {
        char name[32];
        copy_text(*s, name, sizeof name);
        m.add_var(name, 'C', nullptr, 0, 0);
    }
    m.push_empty();
}

void deletevar(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0) {
        m.push_logical(true);
        return;
    }
    char name[vdb::expr::kVarNameSize];
    copy_text(*s, name, sizeof name);
    int index = m.seek_var(name);
    if (index >= 0) m.delete_var(index);
    m.push_logical(index >= 0);
}

void group(Machine &m, int) {
    int16_t n = pop_small(m);
    Held f = pop_held(m);
    WorkArea *a = nullptr;
    const FieldDesc *field = field_of(m, *f, &a);
    if (!field || n <= 0 || !f->data || field->field_offset >= a->record_length) {
        m.push_empty();
        return;
    }
    uint32_t room = a->record_length - field->field_offset;
    uint32_t count = static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
    m.push_temp('C', f->data, count, 0);
}

void rtf(Machine &m, int) { m.push_number(rich_text_clipboard_format(), 0); }

void gettempfilename(Machine &m, int) {
    Held s = pop_held(m, 'C');
    char prefix[32];
    copy_text(*s, prefix, sizeof prefix);
    // The prefix names the file, never a directory: separators become "_",
    // so the file always lands in the temporary directory.
    for (char *p = prefix; *p; ++p)
        if (*p == '/' || *p == '\\') *p = '_';
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    char pattern[kPathSize];
    size_t dl = std::strlen(dir);
    bool slash = dir[dl - 1] == '/';
    int len = std::snprintf(pattern, sizeof pattern, "%s%s%sXXXXXX.TMP", dir, slash ? "" : "/", prefix);
    if (len < 0 || static_cast<size_t>(len) >= sizeof pattern) {
        m.push_empty();
        return;
    }
    int fd = ::mkstemps(pattern, 4);
    if (fd < 0) {
        m.push_empty();
        return;
    }
    ::close(fd);
    char full[kPathSize];
    const char *result = os::full_path(pattern, full, sizeof full) ? full : pattern;
    m.push_temp('C', result, static_cast<uint32_t>(std::strlen(result)), 0);
}

void not_available(Machine &m, int nargs) {
    int count = nargs;
    if (count < 0) count = pop_small(m);
    for (int i = 0; i < count; ++i) Held ignored = pop_held(m);
    m.raise(VDB_ERR_EXPRESSION);
}

}  // namespace vdb::builtins::handlers
