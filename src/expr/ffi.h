// Calls into functions of other shared libraries, declared by scripts with
// #DECLARE (opcode 41). This module knows nothing of the interpreter: the
// caller describes the declared types and the argument values in the small
// structs below, and gets the result back in the same neutral form.
//
// Two parts:
//   LibraryTable  - loads libraries (dlopen) and finds procedures (dlsym).
//                   One per declare table; it owns every library it loaded
//                   and closes them in release_all() or its destructor.
//   call_foreign  - converts the arguments to the machine types of the
//                   declaration, calls the procedure through libffi, converts
//                   the result and reads array slots back.
//
// Machine types (type code & 0x0FFF; 0x8000 marks an array, 0x4000 the
// numeric types and is ignored here):
//
//   code          argument                              result
//   1 CHAR        int16: first data byte, sign-extended; low byte of the int16
//                 0 for an empty value                  result, unsigned
//   2 INT         int16: number truncated toward zero   int16, signed
//   4 LONG        int32: number truncated toward zero   int32, signed
//   8 FLOAT       float                                 float return value
//   16 DOUBLE     double                                double return value
//   32 STRING     pointer to a copy of the data bytes   int32, signed
//                 that has a zero byte after them
//   64 VOID       (only as "no parameters")             nothing; the value
//                                                       is the empty string
//   other codes   as INT                                as INT
//
// A number that does not fit its integer type wraps: it is truncated toward
// zero to a 32-bit integer (NaN and values beyond +-9.2e18 give 0) and INT
// keeps the low 16 bits. A FLOAT beyond the float range becomes +-infinity.
// Number arguments must be values of type R or N, otherwise 507.
//
// Arrays (code | 0x8000): the value must be an array (type 'V') exactly when
// the parameter is declared as one, otherwise 507. The procedure receives a
// pointer to a zero-filled buffer with one slot per element:
//
//   element type   slot                                   after the call
//   CHAR, STRING   pointer (8 bytes) to a copy of the     not converted back
//                  element's bytes with a zero byte after
//   LONG           int32                                  read back
//   FLOAT          float                                  read back
//   DOUBLE         double                                 read back
//   INT, others    int16                                  read back, signed
//
// Numeric slots take the element's number: R and N elements the `number`
// the caller filled in, C elements 0, any other element type raises 507.
// Pointer slots take any element except an array (507). Read-back values are
// reported for R and N elements only (Element::read_back); other elements
// keep their bytes. An array of 0 elements still gets a valid zero-filled
// buffer. Slots are read back whether or not a procedure was called.
//
// Array results (result code | 0x8000): the procedure returns a pointer;
// CHAR reads a signed byte, INT an int16, LONG an int32, FLOAT a float and
// DOUBLE a double at that address, any other type gives the pointer value
// itself. A null or unreadable address gives 0.
//
// Text bytes: STRING arguments and CHAR/STRING slots point to a copy of the
// value with one zero byte after its `length` bytes, so a callee that reads
// up to a terminator stops at the end of the value; it sees exactly the
// value's bytes before it. When Value::writable (Element::writable) is set,
// the first `length` bytes of the copy are stored back there after the call,
// so a procedure that fills a buffer it was given changes that value.
// With by_address set, `data` itself is passed (no copy): for values whose
// data is an object pointer rather than bytes (OLE objects).
//
// Adapter contract for opcode 41 (the interpreter side fills these structs):
//   1. Row outside the declare table, or no declare table: do nothing.
//      Take the entry's param_count; outside 0..32 (the entry has 32 type
//      slots) raise 507. The stack must hold that many items (506).
//   2. For parameter i (0 = first = deepest of the top param_count items):
//      copy the stack item without popping it, load a memo/picture/OLE field
//      reference (DBPARSERGETMEMO), and fill Value:
//        type   = the item's type letter;
//        data, length = its bytes (not used for 'V'); data may be null when
//               length is 0;
//        number = its number (the double for R, STRTOFLOATLP of the text for
//               N; anything for other types);
//        writable = the item's data when the value lives in storage that the
//               engine lets change in place (a variable, an own temporary),
//               null for constants in the code and field references;
//        by_address = true for 'O' (its data is the object pointer);
//        for 'V': elements/element_count from the array's value cells, each
//               with type, data, length, number (R: double, N: STRTOFLOATLP,
//               others: anything) and writable as above. Pin every element's
//               data block until step 5.
//   3. Call call_foreign(table, signature, entry.library, entry.procedure,
//      entry.ordinal, path_list_lookup, values, count, result). The library
//      is only loaded after every argument converted, so a 507 loads
//      nothing. A return value other than 0 is an error code: release what
//      step 2 made (memo temporaries, pins) and raise it; the items stay on
//      the stack for DBPARSERRESET. Keep the entry in a local copy: the
//      callee may call back into the host, which may free the declare table
//      (the libraries then close after the call) or raise (the exception
//      passes through the callee's frames; everything here is released).
//      Freeing the whole parser environment from inside the callee is not
//      supported (its LibraryTable would go while the call is running).
//   4. For every element with read_back set: R elements get `number` as their
//      double, N elements FLOATTOSTR(number, element length, element
//      decimals) into their bytes.
//   5. Release the pins and the copied items (DBPARSERFREETEMP), drop the
//      param_count items without releasing them (DBPARSERDECSTACK), then push
//      the empty string (a C item without data) when result.is_void, else
//      push_number(result.number, 0).
//   The declare entry's library_handle field is not used by this module (a
//   host may pass any value in it): the LibraryTable remembers what was
//   loaded. DBPARSERFREEDECLARES and DBPARSERFREEENV call release_all().
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "veldadb/errors.h"

namespace vdb::expr::ffi {

// Type codes of declarations.
inline constexpr uint16_t kTypeChar = 0x0001;
inline constexpr uint16_t kTypeInt = 0x0002;
inline constexpr uint16_t kTypeLong = 0x0004;
inline constexpr uint16_t kTypeFloat = 0x0008;
inline constexpr uint16_t kTypeDouble = 0x0010;
inline constexpr uint16_t kTypeString = 0x0020;
inline constexpr uint16_t kTypeVoid = 0x0040;
inline constexpr uint16_t kTypeNumeric = 0x4000;
inline constexpr uint16_t kTypeArray = 0x8000;
inline constexpr uint16_t kMachineMask = 0x0FFF;

// At most this many arguments per call (the value stack's size).
inline constexpr size_t kMaxArguments = 128;

// One element of an array argument.
struct Element {
    char type = 'C';                 // the element's type letter
    const uint8_t *data = nullptr;   // its bytes (pointer slots)
    uint32_t length = 0;
    double number = 0;               // in: number of an R or N element; out: value read back
    uint8_t *writable = nullptr;     // optional: where a pointer slot's bytes go back
    bool by_address = false;         // pointer slot gets `data` itself (an object pointer)
    bool read_back = false;          // out: number holds the slot's value for this R/N element
};

// One argument value.
struct Value {
    char type = 'C';                 // type letter: C N R L D M P O V
    const uint8_t *data = nullptr;   // the value's bytes (not for V)
    uint32_t length = 0;
    double number = 0;               // R or N: the value's number
    uint8_t *writable = nullptr;     // optional: where STRING bytes go back after the call
    bool by_address = false;         // STRING gets `data` itself (an object pointer)
    Element *elements = nullptr;     // V: the elements
    uint32_t element_count = 0;
};

struct Signature {
    uint16_t result_type = kTypeVoid;
    const uint16_t *param_types = nullptr;  // param_count codes
    size_t param_count = 0;
};

struct Result {
    bool called = false;   // a procedure was found and called
    bool is_void = false;  // push the empty string (called, result type VOID)
    double number = 0;     // otherwise: the number to push, 0 decimals
};

// Looks a name up in the path list: true and the replacement in `out` when a
// node matches (ignoring case), false to use the name as it is.
using PathLookup = std::function<bool(const std::string &name, std::string &out)>;

// The libraries of one declare table.
class LibraryTable {
public:
    LibraryTable() = default;
    LibraryTable(const LibraryTable &) = delete;
    LibraryTable &operator=(const LibraryTable &) = delete;
    ~LibraryTable();

    // The entry point of `procedure` in `library`, or null.
    //
    // The library is loaded on its first use and stays loaded; a library
    // name that cannot be loaded is remembered as such and not looked for
    // again, by any entry (until release_all). An empty library name loads nothing. Names are
    // tried in this order: as given, in lower case, and for a name ending in
    // ".DLL" (any case) as lib<name>.so and <name>.so in lower case; a name
    // with a backslash is then tried the same way with "/" in its place
    // (scripts cannot write "/" in a #DECLARE). Each candidate passes through
    // the path list first. A name with a "/" is a file path (relative ones
    // from the current directory); a component that does not exist under its
    // exact name is matched ignoring case in its directory; only a regular
    // file is loaded. A name without "/" goes to the system's library
    // search. A file that is not a loadable shared object is skipped like a
    // missing one.
    //
    // Procedures are looked up by name: as given, in lower case, then as a
    // function of that library whose name matches ignoring case (declared
    // names are upper case, C names may be mixed). A nonzero ordinal finds
    // nothing (there are no ordinals on this platform).
    void *resolve(const char *library, const char *procedure, int16_t ordinal,
                  const PathLookup &lookup = {});

    // Closes every library this table loaded and forgets the failures. While
    // a call is in progress (CallScope) the closing waits for its end, so a
    // callee that makes the host free the declare table returns into code
    // that is still mapped.
    void release_all();

    // Marks a call in progress for its lifetime.
    class CallScope {
    public:
        explicit CallScope(LibraryTable &table) : table_(table) { ++table_.calls_; }
        ~CallScope() { table_.end_call(); }
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

    private:
        LibraryTable &table_;
    };

    // When off, resolve() loads nothing and finds nothing (calls yield 0, as
    // for a missing library). For parser environments whose code may come
    // from files rather than from the host (index keys stored in NTX files).
    void set_loading_allowed(bool allowed) { loading_allowed_ = allowed; }
    bool loading_allowed() const { return loading_allowed_; }

    size_t loaded_count() const;     // libraries currently loaded
    size_t failed_count() const;     // names remembered as not loadable

private:
    struct Library {
        std::string name;    // as declared
        void *handle;        // null: could not be loaded
    };
    void end_call();

    std::vector<Library> libraries_;
    std::vector<void *> deferred_;   // released during a call, closed after it
    int calls_ = 0;
    bool loading_allowed_ = true;
};

// Converts the arguments, asks `resolve` for the entry point (null: no call,
// the result is 0), calls it, converts the result and reads array slots back.
// Returns 0, 507 (a value that does not fit its parameter, more arguments than
// kMaxArguments) or 47 (out of memory). `values` holds sig.param_count
// values; array elements get their read-back numbers.
int16_t call_foreign(const Signature &sig, Value *values, size_t count,
                     const std::function<void *()> &resolve, Result &result);

// The same with the entry point from `table` (library, procedure and ordinal
// as LibraryTable::resolve takes them), the call marked in progress.
int16_t call_foreign(LibraryTable &table, const Signature &sig, const char *library,
                     const char *procedure, int16_t ordinal, const PathLookup &lookup,
                     Value *values, size_t count, Result &result);

}  // namespace vdb::expr::ffi
