#include "expr/ffi.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ffi.h>
#include <limits>
#include <memory>
#include <new>

namespace vdb::expr::ffi {

namespace {

// ---- names ---------------------------------------------------------------

std::string lower_ascii(const std::string &s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equal_ignoring_case(const char *a, const char *b) {
    for (;; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == 0) return true;
    }
}

bool ends_with_dll(const std::string &s) {
    return s.size() > 4 && equal_ignoring_case(s.c_str() + s.size() - 4, ".dll");
}

// The file names to try for a declared library name, in order, without
// repeats. Backslashes, which scripts may use between directories, also
// count as "/".
std::vector<std::string> library_candidates(const std::string &name) {
    std::vector<std::string> out;
    auto add = [&](std::string s) {
        for (const std::string &have : out)
            if (have == s) return;
        out.push_back(std::move(s));
    };
    std::vector<std::string> forms{name};
    if (name.find('\\') != std::string::npos) {
        std::string slashed = name;
        for (char &c : slashed)
            if (c == '\\') c = '/';
        forms.push_back(slashed);
    }
    for (const std::string &form : forms) {
        add(form);
        add(lower_ascii(form));
        if (ends_with_dll(form)) {
            std::string path = form.substr(0, form.size() - 4);
            size_t slash = path.rfind('/');
            std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
            std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
            if (!base.empty()) {
                add(lower_ascii(dir + "lib" + base + ".so"));
                add(lower_ascii(dir + base + ".so"));
            }
        }
    }
    return out;
}

bool exists(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The first entry of directory dir whose name matches part ignoring case,
// or empty.
std::string entry_ignoring_case(const std::string &dir, const std::string &part) {
    std::string found;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent *e = ::readdir(d)) {
        if (equal_ignoring_case(e->d_name, part.c_str())) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The path with every component that does not exist under its exact name
// replaced by an entry of its directory that matches ignoring case. Returns
// the path unchanged when nothing better is found.
std::string match_case(const std::string &path) {
    if (exists(path)) return path;
    std::string done = path[0] == '/' ? "/" : "";
    size_t pos = path[0] == '/' ? 1 : 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty()) continue;
        std::string dir = done.empty() ? "." : done;
        std::string joined = done + part;
        if (!exists(joined) && part != "." && part != "..") {
            std::string entry = entry_ignoring_case(dir, part);
            if (!entry.empty()) joined = done + entry;
        }
        done = joined;
        if (next < path.size()) done += '/';
    }
    return done;
}

void *open_library(const std::string &name) {
    if (name.empty()) return nullptr;
    if (name.find('/') == std::string::npos)
        return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    std::string path = match_case(name);
    // Only regular files: opening a FIFO or a device could block or read
    // without end.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// A defined function of the loaded library whose name matches ignoring case,
// found in its dynamic symbol table; the name as the library spells it, or
// empty.
std::string symbol_ignoring_case(void *handle, const char *wanted) {
    link_map *map = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld) return {};
    const ElfW(Sym) *symbols = nullptr;
    const char *strings = nullptr;
    size_t string_size = 0;
    const uint32_t *hash = nullptr, *gnu_hash = nullptr;
    // The loader may have relocated the entries or not.
    auto address = [&](ElfW(Addr) p) { return p < map->l_addr ? p + map->l_addr : p; };
    for (const ElfW(Dyn) *d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        switch (d->d_tag) {
        case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym) *>(address(d->d_un.d_ptr)); break;
        case DT_STRTAB: strings = reinterpret_cast<const char *>(address(d->d_un.d_ptr)); break;
        case DT_STRSZ: string_size = d->d_un.d_val; break;
        case DT_HASH: hash = reinterpret_cast<const uint32_t *>(address(d->d_un.d_ptr)); break;
        case DT_GNU_HASH: gnu_hash = reinterpret_cast<const uint32_t *>(address(d->d_un.d_ptr)); break;
        default: break;
        }
    }
    if (!symbols || !strings) return {};
    size_t count = 0;
    if (hash) {
        count = hash[1];
    } else if (gnu_hash) {
        uint32_t buckets = gnu_hash[0], offset = gnu_hash[1], bloom = gnu_hash[2];
        const uint32_t *bucket = gnu_hash + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
        const uint32_t *chain = bucket + buckets;
        uint32_t last = 0;
        for (uint32_t b = 0; b < buckets; ++b)
            if (bucket[b] > last) last = bucket[b];
        if (last >= offset) {
            while (!(chain[last - offset] & 1)) ++last;
            count = last + 1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const ElfW(Sym) &sym = symbols[i];
        unsigned type = ELF64_ST_TYPE(sym.st_info);
        if (sym.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
        if (sym.st_name >= string_size) continue;
        const char *name = strings + sym.st_name;
        if (equal_ignoring_case(name, wanted)) return name;
    }
    return {};
}

// ---- numbers -------------------------------------------------------------

int32_t to_int32(double d) {
    d = std::trunc(d);
    if (!(std::fabs(d) < 9.2e18)) return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d))));
}

int16_t to_int16(double d) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(to_int32(d))));
}

float to_float(double d) {
    if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
    if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Reads n bytes at an address the callee handed back, without faulting on
// an address that is not mapped. False when it cannot be read.
bool read_foreign(uintptr_t address, void *out, size_t n) {
    if (address == 0) return false;
    iovec local{out, n};
    iovec remote{reinterpret_cast<void *>(address), n};
    ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (got == static_cast<ssize_t>(n)) return true;
    if (got < 0 && errno == EFAULT) return false;
    // Not permitted here: a pipe does the same check (write fails with EFAULT).
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    bool ok = ::write(p[1], reinterpret_cast<const void *>(address), n) == static_cast<ssize_t>(n) &&
              ::read(p[0], out, n) == static_cast<ssize_t>(n);
    ::close(p[0]);
    ::close(p[1]);
    return ok;
}

// ---- argument storage ----------------------------------------------------

enum class Slot { Pointer, Int16, Int32, Float, Double };

Slot slot_of(uint16_t code) {
    switch (code & kMachineMask) {
    case kTypeChar:
    case kTypeString: return Slot::Pointer;
    case kTypeLong: return Slot::Int32;
    case kTypeFloat: return Slot::Float;
    case kTypeDouble: return Slot::Double;
    default: return Slot::Int16;
    }
}

size_t slot_size(Slot s) {
    switch (s) {
    case Slot::Pointer: return sizeof(void *);
    case Slot::Int32: return 4;
    case Slot::Float: return 4;
    case Slot::Double: return 8;
    case Slot::Int16: return 2;
    }
    return 2;
}

bool is_number(char type) { return type == 'R' || type == 'N'; }

// A copy of a value's bytes followed by one zero byte.
struct TextCopy {
    std::unique_ptr<uint8_t[]> bytes;
    uint32_t length = 0;
    uint8_t *writable = nullptr;
};

uint8_t *make_copy(std::vector<TextCopy> &copies, const uint8_t *data, uint32_t length,
                   uint8_t *writable) {
    if (!data) length = 0;
    TextCopy c;
    c.bytes.reset(new uint8_t[static_cast<size_t>(length) + 1]);
    if (length) std::memcpy(c.bytes.get(), data, length);
    c.bytes[length] = 0;
    c.length = length;
    c.writable = writable;
    uint8_t *p = c.bytes.get();
    copies.push_back(std::move(c));
    return p;
}

union Scalar {
    int16_t i16;
    int32_t i32;
    float f;
    double d;
    void *p;
};

struct ArrayBuffer {
    size_t param = 0;
    Slot slot = Slot::Int16;
    std::unique_ptr<uint8_t[]> bytes;
};

// What one call passes: the libffi type and the storage of each argument,
// the copies of texts passed by copy and the buffers of arrays.
struct CallFrame {
    explicit CallFrame(size_t count) : types(count), scalars(count), args(count) {}
    std::vector<ffi_type *> types;
    std::vector<Scalar> scalars;
    std::vector<void *> args;
    std::vector<TextCopy> copies;
    std::vector<ArrayBuffer> arrays;
};

// One element of an array argument into its slot: a text's address (the
// element's own bytes or a copy), or a number converted to the slot's type
// (a text counts as 0).
int16_t fill_slot(const Element &e, Slot kind, uint8_t *slot, std::vector<TextCopy> &copies) {
    if (kind == Slot::Pointer) {
        if (e.type == 'V') return VDB_ERR_TYPE_MISMATCH;
        const uint8_t *p = e.by_address ? e.data : make_copy(copies, e.data, e.length, e.writable);
        std::memcpy(slot, &p, sizeof p);
        return 0;
    }
    double n;
    if (is_number(e.type))
        n = e.number;
    else if (e.type == 'C')
        n = 0;
    else
        return VDB_ERR_TYPE_MISMATCH;
    switch (kind) {
    case Slot::Int16: { int16_t x = to_int16(n); std::memcpy(slot, &x, 2); break; }
    case Slot::Int32: { int32_t x = to_int32(n); std::memcpy(slot, &x, 4); break; }
    case Slot::Float: { float x = to_float(n); std::memcpy(slot, &x, 4); break; }
    case Slot::Double: std::memcpy(slot, &n, 8); break;
    case Slot::Pointer: break;
    }
    return 0;
}

// An array argument: a buffer of slots (at least a double's size, so that
// an empty array still passes a valid address) passed by its address.
int16_t convert_array(const Value &v, size_t i, uint16_t code, CallFrame &f) {
    if (v.element_count && !v.elements) return VDB_ERR_TYPE_MISMATCH;
    ArrayBuffer buf;
    buf.param = i;
    buf.slot = slot_of(code);
    size_t size = slot_size(buf.slot);
    size_t total = static_cast<size_t>(v.element_count) * size;
    if (total < sizeof(double)) total = sizeof(double);
    buf.bytes.reset(new uint8_t[total]());
    uint8_t *base = buf.bytes.get();
    for (uint32_t k = 0; k < v.element_count; ++k)
        if (int16_t rc = fill_slot(v.elements[k], buf.slot, base + k * size, f.copies)) return rc;
    f.scalars[i].p = base;
    f.types[i] = &ffi_type_pointer;
    f.arrays.push_back(std::move(buf));
    return 0;
}

// A scalar argument: a CHAR passes the first byte (sign-extended), a
// STRING an address, a number the declared integer or floating type.
int16_t convert_scalar(const Value &v, size_t i, uint16_t code, CallFrame &f) {
    Scalar &s = f.scalars[i];
    ffi_type *&type = f.types[i];
    switch (code & kMachineMask) {
    case kTypeChar: {
        const uint8_t *d = v.data;
        s.i16 = (d && v.length > 0) ? static_cast<int16_t>(static_cast<int8_t>(d[0])) : 0;
        type = &ffi_type_sint16;
        return 0;
    }
    case kTypeString:
        s.p = v.by_address ? const_cast<uint8_t *>(v.data) : make_copy(f.copies, v.data, v.length, v.writable);
        type = &ffi_type_pointer;
        return 0;
    default:
        if (!is_number(v.type)) return VDB_ERR_TYPE_MISMATCH;
        switch (slot_of(code)) {
        case Slot::Int32: s.i32 = to_int32(v.number); type = &ffi_type_sint32; break;
        case Slot::Float: s.f = to_float(v.number); type = &ffi_type_float; break;
        case Slot::Double: s.d = v.number; type = &ffi_type_double; break;
        default: s.i16 = to_int16(v.number); type = &ffi_type_sint16; break;
        }
        return 0;
    }
}

// Every argument into the frame; an array goes only to an array parameter.
int16_t convert_arguments(const Signature &sig, const Value *values, size_t count, CallFrame &f) {
    for (size_t i = 0; i < count; ++i) {
        uint16_t code = sig.param_types[i];
        const Value &v = values[i];
        bool array = (code & kTypeArray) != 0;
        if (array != (v.type == 'V')) return VDB_ERR_TYPE_MISMATCH;
        f.args[i] = &f.scalars[i];
        int16_t rc = array ? convert_array(v, i, code, f) : convert_scalar(v, i, code, f);
        if (rc) return rc;
    }
    return 0;
}

// Where libffi leaves the result: large enough for any of the result types.
union ReturnSlot {
    ffi_sarg i;
    float f;
    double d;
    void *p;
    uint8_t pad[16];
};

ffi_type *result_type_of(uint16_t rcode) {
    uint16_t rtype = rcode & kMachineMask;
    if (rcode & kTypeArray) return &ffi_type_pointer;
    if (rtype == kTypeVoid) return &ffi_type_void;
    if (rtype == kTypeFloat) return &ffi_type_float;
    if (rtype == kTypeDouble) return &ffi_type_double;
    if (rtype == kTypeLong || rtype == kTypeString) return &ffi_type_sint32;
    return &ffi_type_sint16;
}

// The number an array result points to, read without trusting the address
// (0 when it cannot be read); a STRING array result gives the address.
double read_pointed_number(uint16_t rtype, void *p) {
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    double n = 0;
    switch (rtype) {
    case kTypeChar: { int8_t x; if (read_foreign(a, &x, 1)) n = x; break; }
    case kTypeInt: { int16_t x; if (read_foreign(a, &x, 2)) n = x; break; }
    case kTypeLong: { int32_t x; if (read_foreign(a, &x, 4)) n = x; break; }
    case kTypeFloat: { float x; if (read_foreign(a, &x, 4)) n = x; break; }
    case kTypeDouble: { double x; if (read_foreign(a, &x, 8)) n = x; break; }
    default: n = static_cast<double>(a); break;
    }
    return n;
}

void convert_result(uint16_t rcode, const ReturnSlot &rv, Result &result) {
    uint16_t rtype = rcode & kMachineMask;
    if (rcode & kTypeArray) {
        result.number = read_pointed_number(rtype, rv.p);
    } else if (rtype == kTypeVoid) {
        result.is_void = true;
    } else if (rtype == kTypeFloat) {
        result.number = rv.f;
    } else if (rtype == kTypeDouble) {
        result.number = rv.d;
    } else if (rtype == kTypeChar) {
        result.number = static_cast<uint8_t>(static_cast<uint64_t>(rv.i) & 0xFF);
    } else if (rtype == kTypeLong || rtype == kTypeString) {
        result.number = static_cast<int32_t>(rv.i);
    } else {
        result.number = static_cast<int16_t>(rv.i);
    }
}

// The call itself; nothing happens when libffi cannot describe it.
void make_call(void *entry, uint16_t rcode, size_t count, CallFrame &f, Result &result) {
    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count), result_type_of(rcode),
                     count ? f.types.data() : nullptr) != FFI_OK)
        return;
    ReturnSlot rv;
    std::memset(&rv, 0, sizeof rv);
    ffi_call(&cif, FFI_FN(entry), &rv, count ? f.args.data() : nullptr);
    result.called = true;
    convert_result(rcode, rv, result);
}

// Reads the numeric slots of the arrays back into their elements and
// stores changed text bytes back where the caller asked.
void read_back(CallFrame &f, Value *values) {
    for (ArrayBuffer &buf : f.arrays) {
        if (buf.slot == Slot::Pointer) continue;
        Value &v = values[buf.param];
        size_t size = slot_size(buf.slot);
        for (uint32_t k = 0; k < v.element_count; ++k) {
            Element &e = v.elements[k];
            if (!is_number(e.type)) continue;
            const uint8_t *slot = buf.bytes.get() + k * size;
            switch (buf.slot) {
            case Slot::Int16: { int16_t x; std::memcpy(&x, slot, 2); e.number = x; break; }
            case Slot::Int32: { int32_t x; std::memcpy(&x, slot, 4); e.number = x; break; }
            case Slot::Float: { float x; std::memcpy(&x, slot, 4); e.number = x; break; }
            case Slot::Double: std::memcpy(&e.number, slot, 8); break;
            case Slot::Pointer: break;
            }
            e.read_back = true;
        }
    }
    for (TextCopy &c : f.copies)
        if (c.writable && c.length) std::memcpy(c.writable, c.bytes.get(), c.length);
}

}  // namespace

// ---- LibraryTable --------------------------------------------------------

LibraryTable::~LibraryTable() {
    release_all();
    for (void *h : deferred_) ::dlclose(h);
}

void LibraryTable::release_all() {
    for (Library &l : libraries_) {
        if (!l.handle) continue;
        if (calls_ > 0) {
            try {
                deferred_.push_back(l.handle);
                continue;
            } catch (const std::bad_alloc &) {
                continue;  // stays loaded rather than unmapped under a caller
            }
        }
        ::dlclose(l.handle);
    }
    libraries_.clear();
}

void LibraryTable::end_call() {
    if (--calls_ > 0) return;
    for (void *h : deferred_) ::dlclose(h);
    deferred_.clear();
}

size_t LibraryTable::loaded_count() const {
    size_t n = 0;
    for (const Library &l : libraries_) n += l.handle != nullptr;
    return n;
}

size_t LibraryTable::failed_count() const { return libraries_.size() - loaded_count(); }

void *LibraryTable::resolve(const char *library, const char *procedure, int16_t ordinal,
                            const PathLookup &lookup) {
    if (!library || !*library || !loading_allowed_) return nullptr;
    void *handle = nullptr;
    bool known = false;
    for (const Library &l : libraries_) {
        if (l.name == library) {
            handle = l.handle;
            known = true;
            break;
        }
    }
    if (!known) {
        for (const std::string &candidate : library_candidates(library)) {
            std::string name = candidate, replacement;
            if (lookup && lookup(candidate, replacement)) name = replacement;
            handle = open_library(name);
            if (handle) break;
        }
        try {
            libraries_.push_back(Library{library, handle});
        } catch (const std::bad_alloc &) {
            if (handle) ::dlclose(handle);
            return nullptr;
        }
    }
    if (!handle || ordinal != 0 || !procedure || !*procedure) return nullptr;
    ::dlerror();
    void *entry = ::dlsym(handle, procedure);
    if (!entry) {
        std::string lower = lower_ascii(procedure);
        if (lower != procedure) entry = ::dlsym(handle, lower.c_str());
    }
    if (!entry) {
        // Mixed-case names (SDL_Init) cannot be written in either case.
        std::string spelled = symbol_ignoring_case(handle, procedure);
        if (!spelled.empty()) entry = ::dlsym(handle, spelled.c_str());
    }
    return entry;
}

// ---- the call ------------------------------------------------------------

int16_t call_foreign(const Signature &sig, Value *values, size_t count,
                     const std::function<void *()> &resolve, Result &result) {
    result = Result{};
    if (count != sig.param_count || count > kMaxArguments || (count && (!values || !sig.param_types)))
        return VDB_ERR_TYPE_MISMATCH;
    try {
        CallFrame frame(count);
        if (int16_t rc = convert_arguments(sig, values, count, frame)) return rc;
        void *entry = resolve ? resolve() : nullptr;
        if (entry) make_call(entry, sig.result_type, count, frame, result);
        read_back(frame, values);
        return 0;
    } catch (const std::bad_alloc &) {
        return VDB_ERR_NO_MEMORY;
    }
}

int16_t call_foreign(LibraryTable &table, const Signature &sig, const char *library,
                     const char *procedure, int16_t ordinal, const PathLookup &lookup,
                     Value *values, size_t count, Result &result) {
    LibraryTable::CallScope scope(table);
    return call_foreign(sig, values, count,
                        [&] { return table.resolve(library, procedure, ordinal, lookup); }, result);
}

}  // namespace vdb::expr::ffi
