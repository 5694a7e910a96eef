// veldadb run FILE [ARG...] and veldadb eval EXPR.
//
// Scripts get a few host functions through the parser environment's resolver
// and handler: PRINT(...) and PRINTLN(...) write their arguments separated by
// blanks, ARGC() and ARGV(n) give the script's own arguments.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "code_pages.h"
#include "commands.h"
#include "dbf_header.h"
#include "errors.h"
#include "parser_environment.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// Host function numbers carry the argument count in their low byte, since
// the handler is told only the number the resolver returned.
enum HostFunction { kPrint = 1, kPrintln = 2, kArgc = 3, kArgv = 4 };

struct ScriptContext {
    std::vector<std::string> args;  // Windows-1252
    Options options;
    VDBHANDLE engine = 0;        // the script's engine environment
    std::string code_page_of;    // the table whose code page the output follows ("" none yet)
};
ScriptContext g_script;  // the tool runs one script at a time

// Numbers carry their decimals: they are shown with them when that text
// reads back as the same double ("150.00"), else as the shortest text that
// does ("2.5" for 10 / 4, "0.3333333333333333" for 1 / 3).
std::string format_number(double v, int decimals) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    return number_text(v, decimals);
}

// The output of a script follows the code page of the table in the current
// area, chosen as list chooses it (--encoding, a .cpg file, the header's
// language-driver byte, Windows-1252); without a table, Windows-1252 (the
// code page of the script's own text).
void follow_current_table() {
    if (!g_script.options.encoding.empty() || !g_script.engine) return;
    char name[VDB_NAME_BUFFER + 1] = {0};
    DBNAMEDLL(g_script.engine, name);
    const std::string table = name;
    if (table == g_script.code_page_of) return;
    try {
        if (table.empty()) {
            choose_text_codec("", 0, g_script.options);
        } else {
            const DbfHeader h = read_dbf_header(table);
            choose_text_codec(table, h.readable ? h.language_driver : 0, g_script.options);
        }
        g_script.code_page_of = table;
    } catch (...) {
        // A code page the system cannot convert: the output stays in the
        // one chosen before (never an exception through the engine).
    }
}

std::string format_date(const char *d, size_t n) {
    std::string s(d, n);
    if (s.find_first_not_of(' ') == std::string::npos) return "";
    if (s.size() == 8) return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2);
    return s;
}

// Text of a value given by type, bytes and decimals (Windows-1252).
std::string value_text(char type, const char *data, uint32_t length, int decimals) {
    switch (type) {
    case 'C':
    case 'M':
        return data ? std::string(data, length) : std::string();
    case 'N':
        return data ? trim(std::string(data, length)) : std::string();
    case 'R': {
        double v = 0;
        if (data && length >= sizeof v) std::memcpy(&v, data, sizeof v);
        return format_number(v, decimals);
    }
    case 'L':
        return (data && length > 0 && (data[0] == 'T' || data[0] == 't')) ? ".T." : ".F.";
    case 'D':
        return data ? format_date(data, length) : std::string();
    case 'P':
        return "<picture>";
    case 'O':
        return "<object>";
    default:
        return data ? std::string(data, length) : std::string();
    }
}

std::string cell_text(const VDBVALUECELL &cell, int depth);

std::string array_text(const VDBVALUECELL *cells, uint32_t count, int depth) {
    if (depth > 8) return "{...}";
    std::string out = "{";
    for (uint32_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += cell_text(cells[i], depth + 1);
    }
    return out + "}";
}

std::string cell_text(const VDBVALUECELL &cell, int depth) {
    if (cell.type == 'V')
        return cell.data ? array_text(reinterpret_cast<const VDBVALUECELL *>(cell.data),
                                      cell.length, depth)
                         : "{}";
    return value_text(cell.type, cell.data, cell.length, cell.decimals);
}

std::string item_text(VDBPARSERENV *env, VDBSTACKITEM &item) {
    if (item.type == 'M') DBPARSERGETMEMO(env, &item);
    if (item.type == 'V')
        return item.data ? array_text(reinterpret_cast<const VDBVALUECELL *>(item.data),
                                      item.length, 0)
                         : "{}";
    return value_text(item.type, item.data, item.length, item.decimals);
}

int16_t resolver(VDBPARSERENV *, const char *name, int16_t argc) {
    if (argc < 0 || argc > 255) return -1;
    int fn = 0;
    if (std::strcmp(name, "PRINT") == 0) fn = kPrint;
    else if (std::strcmp(name, "PRINTLN") == 0) fn = kPrintln;
    else if (std::strcmp(name, "ARGC") == 0 && argc == 0) fn = kArgc;
    else if (std::strcmp(name, "ARGV") == 0 && argc == 1) fn = kArgv;
    else return -1;
    return static_cast<int16_t>(fn << 8 | argc);
}

int16_t handler(VDBPARSERENV *env, int16_t number) {
    int fn = (number >> 8) & 0x7f, argc = number & 0xff;
    switch (fn) {
    case kPrint:
    case kPrintln: {
        // Arguments come off the stack last first.
        std::vector<std::string> parts(static_cast<size_t>(argc));
        for (int i = argc - 1; i >= 0; --i) {
            VDBSTACKITEM item;
            std::memset(&item, 0, sizeof item);
            DBPARSERPOP(env, &item);
            parts[static_cast<size_t>(i)] = item_text(env, item);
            DBPARSERFREETEMP(env, &item);
        }
        std::string line;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i) line += ' ';
            line += parts[i];
        }
        if (fn == kPrintln) line += '\n';
        follow_current_table();
        std::string out = to_terminal(line, g_script.options);
        std::fwrite(out.data(), 1, out.size(), stdout);
        DBPARSERPUSHTEMP(env, 'C', "", 0, 0);
        return 0;
    }
    case kArgc:
        DBPARSERPUSHNUMBER(env, static_cast<double>(g_script.args.size()), 0);
        return 0;
    case kArgv: {
        VDBSTACKITEM item;
        std::memset(&item, 0, sizeof item);
        DBPARSERPOP(env, &item);
        double n = DBPARSERGETNUMBER(env, &item);
        DBPARSERFREETEMP(env, &item);
        std::string v;
        if (n >= 1 && n <= static_cast<double>(g_script.args.size()))
            v = g_script.args[static_cast<size_t>(n) - 1];
        DBPARSERPUSHTEMP(env, 'C', v.data(), static_cast<uint32_t>(v.size()), 0);
        return 0;
    }
    default:
        return VDB_ERR_UNKNOWN_FUNCTION;
    }
}

// A parser environment with the tool's host functions.
class Parser {
public:
    explicit Parser(VDBHANDLE engine) : engine_(engine), parser_(engine, 256, resolver, handler) {
        // While the script runs this is the environment's parser environment,
        // so that a compile error is shown with the script's source line.
        previous_ = DBSETPARSERENVDLL(engine_, parser_.handle());
    }
    ~Parser() { DBSETPARSERENVDLL(engine_, previous_); }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    // Compiles the text; returns false after the engine has shown the error.
    bool compile(const std::string &text, const char *name, std::vector<uint8_t> &code,
                 std::string &rest) {
        code.assign(32767, 0);
        return parser_.compile(text, name, code, rest) == 0;
    }

    // Runs compiled code and returns the printable value of its result;
    // false when the engine reported an error.
    bool execute(const std::vector<uint8_t> &code, std::string &value) {
        char out[4096];
        VDBHANDLE block = 0;
        void *where = nullptr;
        VDBPARSERENV *env = parser_.env();
        int16_t rc = DBPARSEREXECUTE2(env, code.data(), nullptr, 0, out, sizeof out, &block, &where);
        if (rc != 0) {
            DBPARSERRESET(parser_.handle());
            if (block) VDBGLOBALFREE(block);
            return false;
        }
        char type = DBPARSERRESULTTYPE(env);
        uint32_t length = DBPARSERRESULTLENGTH(env);
        int decimals = DBPARSERRESULTDECIMALS(env);
        const char *data = block ? static_cast<const char *>(where) : out;
        if (!block && length > sizeof out) length = sizeof out;
        if (type == 'V') value = "VECTOR";
        else value = value_text(type, data, length, decimals);
        if (block) VDBGLOBALFREE(block);
        return true;
    }

private:
    VDBHANDLE engine_ = 0;
    ParserEnvironment parser_;
    VDBHANDLE previous_ = 0;
};

bool only_blanks(const std::string &s) {
    return s.find_first_not_of(" \t\r\n") == std::string::npos;
}

int run_text(const std::string &text, const char *name, bool wrap, const Options &opt) {
    Session session;
    // Scripts and expressions given to run and eval are the user's own
    // program: they may declare and call foreign functions.
    session.allow_foreign_calls(true);
    g_script.engine = session.env();
    g_script.code_page_of.clear();
    struct Forget {
        ~Forget() { g_script.engine = 0; }
    } forget;
    Parser parser(session.env());
    std::vector<uint8_t> code;
    std::string rest;
    // A script is compiled as one block, so it may hold several statements
    // and FUNCTION definitions; the brace goes on the first line so that
    // line numbers in messages match the file.
    std::string source = wrap ? "{" + text + "\n}" : text;
    set_source_prefix(wrap ? 1 : 0);
    const std::string label = name ? std::string(name) : std::string("expression");
    if (!parser.compile(source, name, code, rest)) throw EngineFailure{label};
    if (!only_blanks(rest))
        throw DataError{label + ": text left after the " + (wrap ? "script" : "expression") + ": " +
                        to_terminal(rest.substr(0, 40), opt)};
    std::string value;
    if (!parser.execute(code, value)) throw EngineFailure{label};
    std::fflush(stdout);
    if (!value.empty()) {
        follow_current_table();
        std::string out = to_terminal(value, opt);
        std::printf("%s\n", out.c_str());
    }
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace

int cmd_run(const std::vector<std::string> &args, const Options &opt) {
    if (args.empty()) throw UsageError{"run: a script file is needed"};
    std::error_code ec;
    std::ifstream in(args[0], std::ios::binary);
    if (!in || std::filesystem::is_directory(args[0], ec))
        throw DataError{args[0] + ": cannot read: " + (in ? "a directory" : std::strerror(errno))};
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string content = ss.str();
    if (!opt.encoding.empty()) choose_text_codec("", 0, opt);
    std::string text = from_terminal(std::string(without_bom(content)), args[0].c_str());
    g_script.args.clear();
    for (size_t i = 1; i < args.size(); ++i) g_script.args.push_back(from_terminal(args[i], "argument"));
    g_script.options = opt;
    std::string name = from_terminal(args[0], "file name");
    return run_text(text, name.c_str(), true, opt);
}

int cmd_eval(const std::vector<std::string> &args, const Options &opt) {
    if (args.size() != 1) throw UsageError{"eval: exactly one expression is needed"};
    g_script.args.clear();
    g_script.options = opt;
    if (!opt.encoding.empty()) choose_text_codec("", 0, opt);
    std::string text = from_terminal(args[0], "expression");
    return run_text(text, nullptr, false, opt);
}

}  // namespace vdbtool
