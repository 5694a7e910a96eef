// veldadb: the command-line host of the engine.
//
// Exit codes: 0 success, 1 the engine reported an error (or check found a
// damaged index), 2 bad usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"

namespace {

using namespace vdbtool;

struct Command {
    const char *name;
    int (*run)(const std::vector<std::string> &, const Options &);
    const char *usage;
    const char *help;
};

const Command kCommands[] = {
    {"run", cmd_run, "run FILE [ARG...]",
     "Compiles and runs a script file as one block: several statements separated by ';',\n"
     "FUNCTION definitions first. The script's value is printed unless it is empty.\n"
     "Host functions: PRINT(...) and PRINTLN(...) write their arguments separated by\n"
     "blanks; ARGC() and ARGV(n) give the arguments after FILE."},
    {"eval", cmd_eval, "eval EXPR", "Evaluates one expression and prints its value."},
    {"info", cmd_info, "info TABLE [--index FILE]...",
     "Prints the structure of a table: field definitions, record count, record length,\n"
     "memo file and, for each index given, its key expression and key size."},
    {"list", cmd_list,
     "list TABLE [--index FILE] [--seek KEY] [--filter EXPR] [--fields A,B,C]\n"
     "       [--total A,B] [--deleted] [--limit N] [--csv]",
     "Prints the records as an aligned table or as CSV, in natural order or in the order\n"
     "of the first --index. --seek lists the records whose key begins with KEY. --total\n"
     "sums numeric fields over the records listed. Deleted records are skipped unless\n"
     "--deleted is given (then they are shown and marked with '*')."},
    {"create", cmd_create, "create TABLE 'NAME C 20 AGE N 3 0 ...'",
     "Creates a table (and its memo file when it has M, P or O fields) from a field list."},
    {"append", cmd_append, "append TABLE FILE.csv",
     "Appends the records of a CSV file whose first line names the fields. Numbers are\n"
     "written with the field's decimals, dates as YYYY-MM-DD or YYYYMMDD, logicals T/F;\n"
     "a text must fit its field. The whole file is checked first: a bad value adds nothing."},
    {"index", cmd_index, "index TABLE INDEXFILE EXPR",
     "Builds an index of the table on the key expression (progress bar on a terminal)."},
    {"reindex", cmd_reindex, "reindex TABLE INDEXFILE...", "Rebuilds the given indexes of the table."},
    {"check", cmd_check, "check TABLE INDEXFILE",
     "Verifies that the index holds every record exactly once, in key order, under the\n"
     "key its fields give. Reports the first discrepancy; exit code 1 when damaged."},
};

void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: veldadb [--raw] COMMAND [ARGS]\n\n"
                 "Commands:\n");
    for (const auto &c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out,
                 "\nOptions:\n"
                 "  --raw    print texts as stored (Windows-1252) instead of UTF-8\n"
                 "  --help   this text; 'veldadb COMMAND --help' describes a command\n\n"
                 "Texts in tables and scripts are Windows-1252. Input that is valid UTF-8 is\n"
                 "converted to Windows-1252; anything else is taken as Windows-1252 bytes.\n"
                 "File names are passed to the system unchanged.\n"
                 "Exit codes: 0 success, 1 the engine reported an error, 2 bad usage.\n");
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    size_t pos = 0;
    while (pos < args.size() && args[pos].size() > 1 && args[pos][0] == '-') {
        if (args[pos] == "--raw") {
            opt.raw = true;
        } else if (args[pos] == "--help" || args[pos] == "-h") {
            print_usage(stdout);
            return kExitOk;
        } else {
            std::fprintf(stderr, "veldadb: unknown option %s\n", args[pos].c_str());
            print_usage(stderr);
            return kExitUsage;
        }
        ++pos;
    }
    if (pos >= args.size()) {
        print_usage(stderr);
        return kExitUsage;
    }
    const Command *cmd = nullptr;
    for (const auto &c : kCommands)
        if (args[pos] == c.name) cmd = &c;
    if (!cmd) {
        std::fprintf(stderr, "veldadb: unknown command %s\n", args[pos].c_str());
        print_usage(stderr);
        return kExitUsage;
    }
    std::vector<std::string> rest;
    const bool script = cmd->run == cmd_run;
    for (size_t i = pos + 1; i < args.size(); ++i) {
        if (script && !rest.empty()) {
            // Everything after the script file belongs to the script (ARGV).
            rest.push_back(args[i]);
            continue;
        }
        if (args[i] == "--raw") {
            opt.raw = true;
            continue;
        }
        if (args[i] == "--help" && cmd->run != cmd_eval) {
            std::printf("usage: veldadb %s\n\n%s\n", cmd->usage, cmd->help);
            return kExitOk;
        }
        rest.push_back(args[i]);
    }
    if (cmd->run == cmd_eval && rest.size() == 1 && rest[0] == "--help") {
        std::printf("usage: veldadb %s\n\n%s\n", cmd->usage, cmd->help);
        return kExitOk;
    }

    install_terminal_ui();
    try {
        return cmd->run(rest, opt);
    } catch (const UsageError &e) {
        std::fprintf(stderr, "veldadb: %s\nusage: veldadb %s\n", e.message.c_str(), cmd->usage);
        return kExitUsage;
    } catch (const EngineFailure &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "veldadb: %s\n", e.what.c_str());
        return kExitEngine;
    }
}
