// veldadb: the command-line host of the engine.
//
// Exit codes: 0 success, 1 the engine reported an error, bad data or a
// damaged file, 2 bad usage or input the table's code page cannot hold.
// Every error is one line on standard error.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "errors.h"
#include "terminal_ui.h"

#ifndef VDB_VERSION
#define VDB_VERSION "0.9.0"
#endif

namespace {

using namespace vdbtool;

struct CommandEntry {
    const char *name;
    Command run;
    const char *usage;
    const char *help;
};

const CommandEntry kCommands[] = {
    {"run", cmd_run, "run FILE [ARG...]",
     "Compiles and runs a script file as one block: several statements separated by ';',\n"
     "FUNCTION definitions first. The script's value is printed unless it is empty.\n"
     "Host functions: PRINT(...) and PRINTLN(...) write their arguments separated by\n"
     "blanks; ARGC() and ARGV(n) give the arguments after FILE."},
    {"eval", cmd_eval, "eval EXPR", "Evaluates one expression and prints its value."},
    {"info", cmd_info, "info TABLE [--index FILE]...",
     "Prints the structure of a table: version byte, code page, record and deleted counts,\n"
     "record and header length, memo file, the field table and, for each index given, its\n"
     "key expression and key size. Warns where the header disagrees with the file."},
    {"list", cmd_list,
     "list TABLE [--index FILE] [--seek KEY] [--filter EXPR] [--fields A,B,C]\n"
     "       [--total A,B] [--deleted] [--limit N] [--csv | --json[=array]] [--no-recno]\n"
     "       [--range LO,HI] [--relate CHILD[,INDEX]:EXPR]",
     "Prints the records as an aligned table, as CSV or as JSON (one object per line, or\n"
     "one array with --json=array), in natural order or in the order of the first --index.\n"
     "--seek lists the records under KEY, given in the form of the index's key: a text\n"
     "lists the keys that begin with it, a number or a date (YYYY-MM-DD or YYYYMMDD) the\n"
     "keys equal to it. --total sums numeric fields over the records listed. Deleted\n"
     "records are skipped unless --deleted is given (then they are shown and marked).\n"
     "The aligned view shows bytes that are no text as \\xNN; CSV keeps them exact.\n"
     "Empty dates and logicals are empty cells; a date that cannot be is shown as stored\n"
     "and counted in a warning. Records are streamed: memory stays small for any table.\n"
     "--filter is the engine's filter expression. --range limits the first --index to the\n"
     "keys from LO to HI (either may be empty: open at that end). --relate opens the table\n"
     "CHILD (with INDEX as its controlling index) and relates it: on each record the child\n"
     "goes to the first record whose key equals EXPR (or, without an index, to the record\n"
     "numbered EXPR); its fields are shown after the table's, as ALIAS->FIELD (also the\n"
     "names for --fields)."},
    {"create", cmd_create, "create TABLE 'NAME C 20 AGE N 3 0 ...'",
     "Creates a table (and its memo file when it has M, P or O fields) from a field list."},
    {"append", cmd_append, "append TABLE FILE.csv|-",
     "Appends the records of a CSV file (- for standard input) whose first line names the\n"
     "fields. Numbers are written with the field's decimals, dates as YYYY-MM-DD or\n"
     "YYYYMMDD, logicals T/F; a text must fit its field. The whole file is checked first:\n"
     "a bad value adds nothing (exit code 1)."},
    {"index", cmd_index, "index TABLE INDEXFILE EXPR",
     "Builds an index of the table on the key expression (progress bar on a terminal)."},
    {"reindex", cmd_reindex, "reindex TABLE INDEXFILE...", "Rebuilds the given indexes of the table."},
    {"check", cmd_check, "check TABLE [INDEXFILE]",
     "Without an index: checks the table file (header against the file and the fields,\n"
     "deletion flags, dates, numbers and logicals of every record). With an index:\n"
     "verifies that it holds every record exactly once, in key order, under the key its\n"
     "fields give. Reports the first discrepancy; exit code 1 when damaged."},
    {"repair", cmd_repair, "repair TABLE INDEXFILE [--expr EXPR]",
     "Rebuilds a damaged index from the key expression in its header, or from --expr when\n"
     "the header itself is unreadable. The new index is written beside the old one and\n"
     "then takes its place."},
    {"packmemo", cmd_packmemo, "packmemo TABLE",
     "Rewrites the memo file with only the memos the records point to, one after another,\n"
     "and renumbers the memo fields. The new file is written beside the old one; an\n"
     "interrupted pack is completed or undone when the table is next opened."},
    {"extract", cmd_extract, "extract TABLE FIELD RECNO FILE",
     "Writes the picture or OLE object of a record's field to FILE: a bitmap as a .bmp\n"
     "file, a metafile as its bytes (.wmf), an OLE object as the bytes it holds."},
    {"store", cmd_store, "store TABLE FIELD RECNO FILE.bmp [--compress]",
     "Stores a .bmp file as the bitmap picture of a record's field, compressed with\n"
     "--compress when that makes it smaller."},
#ifdef VDB_TOOL_SQL
    {"sql", cmd_sql,
     "sql list (--sqlite FILE | --pg [--server S] [--user U] [--database D]) QUERY\n"
     "       [--where W] [--after TEXT] [--csv | --json] [--limit N] [--cache N]\n"
     "       sql copy-to TARGET TABLE SQLTABLE [--key A,B | --append]\n"
     "       sql copy-from TARGET QUERY|SQLTABLE TABLE",
     "Works on an SQLite file or a PostgreSQL database through the shipped drivers.\n"
     "list prints a query's rows (aligned, CSV or JSON; NULL is an empty cell or null).\n"
     "copy-to creates the SQL table from the DBF table's fields (C as VARCHAR, N as\n"
     "NUMERIC, D as DATE, L as BOOLEAN, M as TEXT, R as DOUBLE PRECISION; --key gives its\n"
     "primary key) and inserts every record that is not deleted, in one transaction;\n"
     "with --append the SQL table exists and takes the fields of the same name and type.\n"
     "copy-from creates a DBF table from the query's columns (names cut to 10 characters)\n"
     "and appends every row. --server is a host or a socket directory; the password\n"
     "comes from PGPASSWORD or ~/.pgpass, never from the command line."},
#endif
    {"pack", cmd_pack, "pack TABLE [--index FILE]...",
     "Removes the deleted records. The table is rewritten beside itself and then takes\n"
     "its place; the indexes given are rebuilt with it (progress bar on a terminal)."},
    {"zap", cmd_zap, "zap TABLE [--index FILE]... [--yes]",
     "Removes every record (and empties the memo file); the indexes given are rebuilt.\n"
     "Asks first on a terminal; elsewhere --yes is needed."},
    {"modify", cmd_modify, "modify TABLE 'FIELD LIST' [--index FILE]... [--yes]",
     "Gives the table a new structure (a field list as for create). Fields of the same\n"
     "name keep their values, converted where the type changes; new fields are blank.\n"
     "Shows the old and the new structure and asks first on a terminal; elsewhere --yes\n"
     "is needed. The indexes given are rebuilt under their names."},
    {"export", cmd_export, "export TABLE FILE [--index FILE] [--csv]",
     "Writes the records (deleted ones left out, in the order of --index) as fixed-position\n"
     "text: one line per record, CR LF, a final 0x1A, memo fields left out. With --csv:\n"
     "CSV with a header line of field names, as append reads it."},
    {"import", cmd_import, "import TABLE FILE [--index FILE]...",
     "Appends one record per line of a fixed-position text file (as export writes it);\n"
     "the indexes given are kept up to date."},
};

void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: veldadb [--raw] [--encoding NAME] COMMAND [ARGS]\n\n"
                 "Commands:\n");
    for (const auto &c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out,
                 "\nOptions:\n"
                 "  --raw            print texts as stored instead of converting them to UTF-8\n"
                 "  --encoding NAME  the table's code page (an iconv name such as cp866)\n"
                 "  --version        the version\n"
                 "  --help           this text; 'veldadb COMMAND --help' describes a command\n\n"
                 "Texts of a table are shown in its code page: --encoding, else the .cpg file\n"
                 "beside the table, else the language-driver byte of its header, else\n"
                 "Windows-1252 (also the code page of scripts and expressions). Input that is\n"
                 "valid UTF-8 is converted to that code page (a character it cannot hold is an\n"
                 "error); anything else is taken as its bytes. File names are passed to the\n"
                 "system unchanged.\n"
                 "Exit codes: 0 success, 1 the engine reported an error, bad data or damage,\n"
                 "2 bad usage or input the code page cannot hold.\n");
}

// The options before the command; pos ends on the command. An exit code
// when the tool is done before any command (--version, --help, a bad
// option).
std::optional<int> read_leading_options(const std::vector<std::string> &args, size_t &pos, Options &opt) {
    for (; pos < args.size() && args[pos].size() > 1 && args[pos][0] == '-'; ++pos) {
        const std::string &a = args[pos];
        if (a == "--raw") {
            opt.raw = true;
        } else if (a.rfind("--encoding=", 0) == 0) {
            opt.encoding = a.substr(11);
        } else if (a == "--encoding") {
            if (pos + 1 >= args.size()) {
                std::fprintf(stderr, "veldadb: --encoding needs a value\n");
                return kExitUsage;
            }
            opt.encoding = args[++pos];
        } else if (a == "--version") {
            std::printf("veldadb %s\n", VDB_VERSION);
            return kExitOk;
        } else if (a == "--help" || a == "-h") {
            print_usage(stdout);
            return kExitOk;
        } else {
            std::fprintf(stderr, "veldadb: unknown option %s (see veldadb --help)\n", a.c_str());
            return kExitUsage;
        }
    }
    return std::nullopt;
}

const CommandEntry *find_command(const std::string &name) {
    const CommandEntry *cmd = nullptr;
    for (const auto &c : kCommands)
        if (name == c.name) cmd = &c;
    return cmd;
}

int print_command_help(const CommandEntry &cmd) {
    std::printf("usage: veldadb %s\n\n%s\n", cmd.usage, cmd.help);
    return kExitOk;
}

// The command's own arguments (those after args[pos]) into rest; --raw and
// --encoding are taken wherever they stand, but among a script's own
// arguments. An exit code when --help has described the command (eval
// takes --help as its expression unless it stands alone).
std::optional<int> read_command_arguments(const CommandEntry &cmd, const std::vector<std::string> &args, size_t pos,
                                          Options &opt, std::vector<std::string> &rest) {
    const bool script = cmd.run == cmd_run;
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
        if (args[i].rfind("--encoding=", 0) == 0) {
            opt.encoding = args[i].substr(11);
            continue;
        }
        if (args[i] == "--encoding" && i + 1 < args.size()) {
            opt.encoding = args[++i];
            continue;
        }
        if (args[i] == "--help" && cmd.run != cmd_eval) return print_command_help(cmd);
        rest.push_back(args[i]);
    }
    if (cmd.run == cmd_eval && rest.size() == 1 && rest[0] == "--help") return print_command_help(cmd);
    return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    size_t pos = 0;
    if (std::optional<int> done = read_leading_options(args, pos, opt)) return *done;
    if (pos >= args.size()) {
        std::fprintf(stderr, "veldadb: a command is needed (see veldadb --help)\n");
        return kExitUsage;
    }
    const CommandEntry *cmd = find_command(args[pos]);
    if (!cmd) {
        std::fprintf(stderr, "veldadb: unknown command %s (see veldadb --help)\n", args[pos].c_str());
        return kExitUsage;
    }
    std::vector<std::string> rest;
    if (std::optional<int> done = read_command_arguments(*cmd, args, pos, opt, rest)) return *done;

    install_terminal_ui();
    return run_reporting_failures(cmd->run, cmd->name, rest, opt);
}
