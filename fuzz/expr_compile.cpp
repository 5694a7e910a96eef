// libFuzzer target: compiles arbitrary expression sources with a parser
// environment bound to a small open table, and runs what compiled.
//
// Bounds that keep every input finite:
//   - the input is cut to 4095 bytes; the code buffer holds 4096 bytes;
//   - the compiler bounds its own nesting (200 rules), #INCLUDE depth (16)
//     and define expansion (64 nested, 10000 per compile), see
//     src/expr/compiler.h;
//   - code is run only when it cannot loop: sources that mention a loop or
//     FUNCTION word, #INCLUDE or #DECLARE are compiled but not run;
//   - built-ins that touch files, compile text at run time (which could loop)
//     or allocate without bound are answered by a host function that drops
//     its arguments and yields an empty string.
// Defines, declares and variables are cleared after every input, so inputs
// do not depend on each other.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "builtins/rows.h"
#include "veldadb.h"

namespace {

VDBHANDLE g_env = 0;
VDBHANDLE g_parser = 0;

const char *const kDenied[] = {
    "USE",          "INDEX",        "USEINDEX",     "PACK",          "PACKMEMO",
    "ZAP",          "REINDEX",      "COUNT",        "SUM",           "SUMFIELDS",
    "SETRELATION",  "RELATION",     "SETFILTER",    "FILTER",        "SETRANGE",
    "RANGE",        "CREATEDBF",    "GETTEMPFILENAME", "USESQL",     "COMMITFILE",
    "INSERTRECORD", "UPDATERECORD", "DELETERECORD", "RECALLRECORD",  "BLANKRECORD",
    "LOCK",         "UNLOCK",       "EXCLUSIVE",    "SETPASSWORD",   "COMPRESS",
    "ODOMETER",     "ERRORTRAP",    "RTF",          "REPLICATE",     "SPACE",
    "ARRAY",        "APPENDARRAY",  "PICK",         "MOVECORR",      "OLECREATEFROMCLIP",
    "OLECREATEFROMFILE", "OLECOPYTOCLIPBOARD", "OLEACTIVATE", "OLEGETDATA", "SEARCHKEY",
};

int16_t resolve(VDBPARSERENV *, const char *name, int16_t n) {
    vdb::builtins::BuiltinLookup found = vdb::builtins::find_builtin(name, n);
    if (found.row < 0) return -1;
    for (const char *d : kDenied)
        if (std::strcmp(vdb::builtins::kBuiltinRows[found.row].name, d) == 0) return n;
    return -1;
}

int16_t handle(VDBPARSERENV *env, int16_t n) {
    for (int i = 0; i < n; ++i) {
        VDBSTACKITEM item;
        DBPARSERPOP(env, &item);
        DBPARSERFREETEMP(env, &item);
    }
    DBPARSERPUSHTEMP(env, 'C', "", 0, 0);
    return 0;
}

void put16(unsigned char *p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// A two-record table: NAME C 10, AGE N 3, BORN D 8, OK L 1.
std::string write_table() {
    // One fixed place, rewritten by every run, so that runs leave no litter.
    std::string path = "/tmp/vdb_fuzz_expr_people.dbf";
    struct Field {
        const char *name;
        char type;
        unsigned char length;
    };
    const Field fields[] = {{"NAME", 'C', 10}, {"AGE", 'N', 3}, {"BORN", 'D', 8}, {"OK", 'L', 1}};
    const char *records[] = {" ALICE      3119990102T", " BOB        7220010304F"};
    unsigned char header[32] = {0x03, 126, 1, 1};
    header[4] = 2;
    put16(header + 8, 32 + 4 * 32 + 1);
    put16(header + 10, 23);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(header, 1, 32, f);
    for (const Field &fd : fields) {
        unsigned char d[32] = {};
        std::memcpy(d, fd.name, std::strlen(fd.name));
        d[11] = static_cast<unsigned char>(fd.type);
        d[16] = fd.length;
        std::fwrite(d, 1, 32, f);
    }
    std::fputc(0x0D, f);
    for (const char *r : records) std::fwrite(r, 1, 23, f);
    std::fputc(0x1A, f);
    std::fclose(f);
    return path;
}

bool may_loop(const std::string &text) {
    std::string up;
    for (char c : text) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    for (const char *w : {"WHIL", "FOR", "FUNC", "#INC", "#DECL"})
        if (up.find(w) != std::string::npos) return true;
    return false;
}

void setup() {
    if (DBINITDLL(4, 0, 0, 0, 8, 0, 0, &g_env) != 0 || !g_env) std::abort();
    static std::string table = write_table();
    DBUSEDLL(g_env, table.c_str());   // the compile side works without it too
    g_parser = DBPARSERALLOCENVDLL(g_env, 64, 0, resolve, handle);
    if (!g_parser) std::abort();
    std::atexit([] {
        DBPARSERFREEENV(g_parser);
        DBTHEENDDLL(&g_env);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!g_env) setup();
    if (size > 4095) size = 4095;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();   // up to the first NUL
    VDBPARSERENV *pe = DBPARSERLOCKENV(g_parser);
    if (!pe) return 0;
    uint8_t code[4096];
    const char *source = text.c_str();
    int16_t rc = DBPARSERCOMPILE(pe, &source, code, sizeof code, "fuzz");
    if (rc == 0 && !may_loop(text)) {
        char out[256];
        DBPARSEREXECUTE(pe, code, nullptr, 0, out, sizeof out);
    }
    DBPARSERFREEVARS(pe);
    DBPARSERFREEDEFINES(pe);
    DBPARSERFREEDECLARES(pe);
    DBPARSERUNLOCKENV(g_parser);
    DBPARSERRESET(g_parser);
    return 0;
}
