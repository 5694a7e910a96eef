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
#include "manual.h"
#include "terminal_ui.h"

#ifndef VDB_VERSION
// A build may define VDB_VERSION itself; this value is used only when it does not. It appears in
// --version and is handed to the manual page and the completion script.
#define VDB_VERSION "0.9.0"
#endif

namespace {

using namespace vdbtool;

// One command of the tool. `run` does more than start it: read_command_arguments compares it with
// cmd_run and cmd_eval to find the two commands whose arguments follow rules of their own. `usage`
// leaves out the program name, which print_command_help puts in front, while `example` includes
// it.
struct CommandEntry {
    const char *name;
    Command run;
    const char *usage;
    const char *help;
    const char *example;  // one command line that runs on the main job's files
};

// This one table serves the lookup in find_command, the usage text, the help of each command, the
// manual page and the completion script, so a new command needs its entry only here. The texts are
// shown in the order of the entries. A new option that takes no value must also be added to
// takes_no_value. Without VDB_TOOL_SQL the sql entry is absent, and "sql" is then an unknown
// command in every respect.
const CommandEntry kCommands[] = {
    {"run", cmd_run, "run FILE [ARG...]",
     "Compiles and runs a script file as one block: several statements separated by ';',\n"
     "FUNCTION definitions first. The script's value is printed unless it is empty.\n"
     "Host functions: PRINT(...) and PRINTLN(...) write their arguments separated by\n"
     "blanks; ARGC() and ARGV(n) give the arguments after FILE.",
     "veldadb run report.prg 8"},
    {"eval", cmd_eval, "eval EXPR", "Evaluates one expression and prints its value.",
     "veldadb eval \"STR(10 / 3, 6, 2)\""},
    {"info", cmd_info, "info TABLE [--index FILE]...",
     "Prints the structure of a table: version byte, code page, record and deleted counts,\n"
     "record and header length, memo file, the field table and, for each index given, its\n"
     "key expression and key size. Warns where the header disagrees with the file. For a\n"
     "table the engine cannot open: the header as stored (version, count, lengths, the\n"
     "fields as far as they parse), then the error.",
     "veldadb info orders.dbf --index bycust.ntx"},
    {"list", cmd_list,
     "list TABLE [--index FILE] [--seek KEY] [--filter EXPR] [--fields A,B,NAME=EXPR]\n"
     "       [--total A,B] [--deleted] [--limit N] [--csv | --json | --jsonl] [--no-recno]\n"
     "       [--range LO,HI] [--relate CHILD[,INDEX]:EXPR]",
     "Prints the records as an aligned table, as CSV, as one JSON array of objects (--json)\n"
     "or as one JSON object per line (--jsonl), in natural order or in the order of the\n"
     "first --index. --fields chooses the columns: field names, CHILD->FIELD of --relate,\n"
     "and computed columns NAME=EXPR (an expression of the engine's language over the\n"
     "record, such as VALUE=QTY*PRICE). --total sums numeric fields and computed columns\n"
     "over the records listed. Numbers of R fields are shown as the shortest text that\n"
     "reads back as the same double; computed numbers with their decimals when these keep\n"
     "the value, else the same way.\n"
     "--seek lists the records under KEY, given in the form of the index's key: a text\n"
     "lists the keys that begin with it, a number or a date (YYYY-MM-DD or YYYYMMDD) the\n"
     "keys equal to it. --range limits the first --index to the keys from LO to HI, typed\n"
     "as for --seek (either may be empty: open at that end). Deleted records are skipped\n"
     "unless --deleted is given (then they are shown and marked).\n"
     "The aligned view shows bytes that are no text as \\xNN; CSV keeps them exact.\n"
     "Empty dates and logicals are empty cells; a date that cannot be is shown as stored\n"
     "and counted in a warning. Records are streamed: memory stays small for any table.\n"
     "--filter is the engine's filter expression. --relate opens the table CHILD (with\n"
     "INDEX as its controlling index) and relates it: on each record the child goes to\n"
     "the first record whose key equals EXPR (or, without an index, to the record\n"
     "numbered EXPR); its fields are shown after the table's, as ALIAS->FIELD (also the\n"
     "names for --fields). Expressions of the command line and the keys of index files\n"
     "never load a library; one that declares a foreign function (#DECLARE) is refused.",
     "veldadb list orders.dbf --fields 'ORDERNO,CUSTOMER,VALUE=QTY*PRICE' --total VALUE"},
    {"create", cmd_create, "create TABLE 'NAME C 20 AGE N 3 0 ...' [--format dbase3|dbase4|foxpro|vfp]",
     "Creates a table (and its memo file when it has M, P or O fields) from a field list.\n"
     "--format writes another DBF form (dbase3, ours, is the default): dbase4 (memos in a\n"
     "DBT with its block size), foxpro (memos in an FPT; F and G fields) or vfp (also I, Y,\n"
     "T, B, V len, Q len, W and NULL after a field that may be null).",
     "veldadb create notes 'TITLE C 40 WRITTEN D BODY M'"},
    {"append", cmd_append, "append TABLE FILE.csv|- [--index FILE]...",
     "Appends the records of a CSV file (- for standard input) whose first line names the\n"
     "fields. Numbers are written with the field's decimals, R fields as the exact double\n"
     "of the text, dates as YYYY-MM-DD or YYYYMMDD, logicals T/F; a text must fit its\n"
     "field. The whole file is checked first: a bad value adds nothing (exit code 1). The\n"
     "indexes given are kept up to date; index files beside the table that were in step\n"
     "with it and are not given are named as out of date.",
     "veldadb append orders.dbf orders.csv"},
    {"index", cmd_index, "index TABLE INDEXFILE EXPR",
     "Builds an index of the table on the key expression (progress bar on a terminal).",
     "veldadb index orders.dbf bycust.ntx 'UPPER(CUSTOMER)'"},
    {"reindex", cmd_reindex, "reindex TABLE INDEXFILE...", "Rebuilds the given indexes of the table.",
     "veldadb reindex orders.dbf bycust.ntx bydate.ntx"},
    {"check", cmd_check, "check TABLE [INDEXFILE]",
     "Without an index: checks the table file (header against the file and the fields,\n"
     "deletion flags, dates, numbers and logicals of every record). With an index:\n"
     "verifies that it holds every record exactly once, in key order, under the key its\n"
     "fields give. Reports the first discrepancy; exit code 1 when damaged. The table\n"
     "check also reports records past the header's count and memos that share blocks,\n"
     "and notes (exit 0) a line end after the end-of-file mark, index files beside the\n"
     "table whose key count disagrees with it, and temporaries of interrupted operations.",
     "veldadb check orders.dbf bycust.ntx"},
    {"repair", cmd_repair, "repair TABLE INDEXFILE [--expr EXPR]",
     "Rebuilds a damaged index from the key expression in its header, or from --expr when\n"
     "the header itself is unreadable. The new index is written beside the old one and\n"
     "then takes its place.",
     "veldadb repair orders.dbf bycust.ntx"},
    {"packmemo", cmd_packmemo, "packmemo TABLE",
     "Rewrites the memo file with only the memos the records point to, one after another,\n"
     "and renumbers the memo fields. The new file is written beside the old one; an\n"
     "interrupted pack is completed or undone when the table is next opened.",
     "veldadb packmemo orders.dbf"},
    {"extract", cmd_extract, "extract TABLE FIELD RECNO FILE",
     "Writes the picture or OLE object of a record's field to FILE: a bitmap as a .bmp\n"
     "file, a metafile as its bytes (.wmf), an OLE object as the bytes it holds.",
     "veldadb extract staff.dbf PHOTO 1 photo.bmp"},
    {"store", cmd_store, "store TABLE FIELD RECNO FILE.bmp [--compress]",
     "Stores a .bmp file as the bitmap picture of a record's field, compressed with\n"
     "--compress when that makes it smaller.",
     "veldadb store staff.dbf PHOTO 1 photo.bmp --compress"},
#ifdef VDB_TOOL_SQL
    {"sql", cmd_sql,
     "sql list (--sqlite FILE | --pg [--server S] [--user U] [--database D]) QUERY\n"
     "       [--where W] [--after TEXT] [--csv | --json | --jsonl] [--limit N] [--cache N]\n"
     "       [--timeout SECONDS]\n"
     "       sql copy-to TARGET TABLE SQLTABLE [--key A,B | --append]\n"
     "       sql copy-from TARGET QUERY|SQLTABLE TABLE\n"
     "       sql --dbf QUERY [--dir DIR] [--table NAME=FILE.dbf[,INDEX.ntx...]]... [--csv | --json | --jsonl]",
     "Works on an SQLite file or a PostgreSQL database through the shipped drivers.\n"
     "list prints a query's rows (aligned, CSV, --json one array, --jsonl one object per\n"
     "line; NULL is an empty cell or null; doubles as the shortest text that reads back the\n"
     "same). copy-to creates and fills the SQL table in one transaction (nothing stays on\n"
     "failure): C as VARCHAR(n), N w,d as NUMERIC(w or w-1, d), D DATE, L BOOLEAN, R DOUBLE\n"
     "PRECISION, M TEXT (BLOB/BYTEA for binary memos), P/O BLOB/BYTEA; --key gives its\n"
     "primary key; with --append the SQL table exists and takes the fields of the same\n"
     "name and type. copy-from creates a DBF table from the query's columns (names cut to\n"
     "10 characters; TEXT and BLOB columns become memo fields) and appends every row,\n"
     "refusing a value that cannot be kept, naming the row and column. --timeout ends a\n"
     "PostgreSQL call that gets no answer (default 30 s). --server is a host or a socket\n"
     "directory; the password comes from PGPASSWORD or ~/.pgpass, never from the command\n"
     "line. --dbf runs the query over DBF tables in an in-memory SQLite (module dbf): every\n"
     ".dbf of the current directory (or --dir) under its lower-case base name, or those\n"
     "named with --table and their indexes.",
     "veldadb sql copy-to --sqlite shop.db orders.dbf orders --key ORDERNO"},
#endif
    {"pack", cmd_pack, "pack TABLE [--index FILE]...",
     "Removes the deleted records. The table is rewritten beside itself and then takes\n"
     "its place; the indexes given are rebuilt with it (progress bar on a terminal).\n"
     "Index files beside the table, over its fields, that are not given are named as out\n"
     "of date.",
     "veldadb pack orders.dbf --index bycust.ntx --index bydate.ntx"},
    {"zap", cmd_zap, "zap TABLE [--index FILE]... [--yes]",
     "Removes every record (and empties the memo file); the indexes given are rebuilt.\n"
     "Asks first on a terminal; elsewhere --yes is needed. Index files beside the table,\n"
     "over its fields, that are not given are named as out of date.",
     "veldadb zap orders.dbf --index bycust.ntx --yes"},
    {"modify", cmd_modify, "modify TABLE 'FIELD LIST' [--index FILE]... [--yes]",
     "Gives the table a new structure (a field list as for create). Fields of the same\n"
     "name keep their values, converted where the type changes; new fields are blank.\n"
     "Shows the old and the new structure and asks first on a terminal; elsewhere --yes\n"
     "is needed. The indexes given are rebuilt under their names. Before asking, shows how\n"
     "many values of each field the change loses or cuts, with the first records; with\n"
     "--yes says it again after the change. R fields converted from and to text keep the\n"
     "exact double; texts carried between C and M fields keep their value; a text that is\n"
     "not a number for a field that becomes R is refused.",
     "veldadb modify customers.dbf 'CUSTOMER C 30 CITY C 16 COUNTRY C 12 TERMS N 3 0' --yes"},
    {"export", cmd_export, "export TABLE FILE [--index FILE] [--csv]",
     "Writes the records (deleted ones left out, in the order of --index) as fixed-position\n"
     "text: one line per record, CR LF, a final 0x1A, memo fields left out. With --csv:\n"
     "CSV with a header line of field names, as append reads it; R values there are the\n"
     "shortest text that reads back as the same double.",
     "veldadb export orders.dbf orders.txt"},
    {"import", cmd_import, "import TABLE FILE [--csv] [--index FILE]...",
     "Appends one record per line of a fixed-position text file (as export writes it; R\n"
     "fields as their 8 bytes), or with --csv the records of a CSV file with a header\n"
     "line, as append reads it. Without --csv, a file whose first line is the table's\n"
     "field names joined by commas is refused. The indexes given are kept up to date;\n"
     "others beside the table are named as out of date.",
     "veldadb import orders.dbf orders.txt --index bycust.ntx"},
};

// Text only: the options are recognised in read_leading_options, and a change there has to be
// repeated here by hand. --raw and --encoding also work after the command; --version, --man and
// --bash-completion are acted on only before it.
const char kOptions[] =
    "  --raw            print texts as stored instead of converting them to UTF-8\n"
    "  --encoding NAME  the table's code page (an iconv name such as cp866)\n"
    "  --version        the version\n"
    "  --help           this text; 'veldadb COMMAND --help' describes a command\n"
    "  --man            this tool's manual page (roff), as installed\n"
    "  --bash-completion  the bash completion script, as installed\n";

// Shown below the options by print_usage and passed on by tool_help. The rules on '=' and on the
// exit codes describe what read_command_arguments and main do, so they have to change together.
const char kNotes[] =
    "Every option of every command takes its value as the next argument or after '='\n"
    "(--index bycust.ntx or --index=bycust.ntx).\n"
    "Texts of a table are shown in its code page: --encoding, else the .cpg file\n"
    "beside the table, else the language-driver byte of its header, else\n"
    "Windows-1252 (also the code page of scripts and expressions). A script's output\n"
    "follows the code page of the table in its current area. Input that is valid\n"
    "UTF-8 is converted to that code page (a character it cannot hold is an error);\n"
    "anything else is taken as its bytes. File names are passed to the system\n"
    "unchanged.\n"
    "Exit codes: 0 success, 1 the engine reported an error, bad data or damage,\n"
    "2 bad usage or input the code page cannot hold.\n";

// The caller chooses the stream: standard output when the usage was asked for with --help,
// standard error when it stands in for a missing command. Only the usage lines of the commands are
// shown; their longer help comes from print_command_help.
void print_usage(FILE *out) {
    std::fprintf(out,
                 "usage: veldadb [--raw] [--encoding NAME] COMMAND [ARGS]\n\n"
                 "Commands:\n");
    for (const auto &c : kCommands) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out, "\nOptions:\n%s\n%s", kOptions, kNotes);
}

// Gathers the same texts that --help prints, so that the manual page and the completion script
// cannot drift away from them. The entries keep the order of kCommands.
ToolHelp tool_help() {
    ToolHelp h{VDB_VERSION, kOptions, kNotes, {}};
    for (const auto &c : kCommands) h.commands.push_back({c.name, c.usage, c.help, c.example});
    return h;
}

// Writes the text by its length and not through a format, so a '%' in a generated page or script
// comes out as it is.
void put(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The options before the command; pos ends on the command. An exit code
// when the tool is done before any command (--version, --help, a bad
// option).
std::optional<int> read_leading_options(const std::vector<std::string> &args, size_t &pos, Options &opt) {
    // The loop stops at the first argument that does not begin with '-', and a lone "-" stops it
    // too. In "--raw --encoding cp866 list orders.dbf" it reads positions 0 to 2 and leaves pos at
    // 3, on "list".
    for (; pos < args.size() && args[pos].size() > 1 && args[pos][0] == '-'; ++pos) {
        const std::string &a = args[pos];
        if (a == "--raw") {
            opt.raw = true;
        } else if (a.rfind("--encoding=", 0) == 0) {
            // 11 is the length of "--encoding=", so what remains is the value.
            opt.encoding = a.substr(11);
        } else if (a == "--encoding") {
            // Tested before the value is read, as the option may be the last argument and there is
            // then nothing at pos + 1.
            if (pos + 1 >= args.size()) {
                std::fprintf(stderr, "veldadb: --encoding needs a value\n");
                return kExitUsage;
            }
            // This steps onto the value, and the loop's own step then passes it; without it the
            // value would be taken for the command.
            opt.encoding = args[++pos];
        } else if (a == "--version") {
            // Like the help and the generated texts below, this ends the tool at once: arguments
            // after it are not looked at, so a mistake further on goes unreported.
            std::printf("veldadb %s\n", VDB_VERSION);
            return kExitOk;
        } else if (a == "--help" || a == "-h") {
            print_usage(stdout);
            return kExitOk;
        } else if (a == "--man") {
            put(man_page(tool_help()));
            return kExitOk;
        } else if (a == "--bash-completion") {
            put(bash_completion(tool_help()));
            return kExitOk;
        } else {
            // An option that belongs to a command, such as --csv, is refused here when it stands
            // before the command.
            std::fprintf(stderr, "veldadb: unknown option %s (see veldadb --help)\n", a.c_str());
            return kExitUsage;
        }
    }
    // No exit code means that the caller goes on. pos may then equal args.size(), when there were
    // only options or no arguments at all, so it has to be checked before use.
    return std::nullopt;
}

// The name must match exactly, case included; null when no entry has it. The pointer leads into
// kCommands and stays valid for the whole run. The search does not stop at a match, so of two
// entries with one name the later would be taken.
const CommandEntry *find_command(const std::string &name) {
    const CommandEntry *cmd = nullptr;
    for (const auto &c : kCommands)
        if (name == c.name) cmd = &c;
    return cmd;
}

// Returns the success code so that read_command_arguments can hand it straight on as its result,
// which ends the tool without running the command.
int print_command_help(const CommandEntry &cmd) {
    std::printf("usage: veldadb %s\n\n%s\n\nExample:\n  %s\n", cmd.usage, cmd.help, cmd.example);
    return kExitOk;
}

// The options of every command that take no value; "--csv=x" is refused
// rather than read as "--csv" and an argument "x".
bool takes_no_value(const std::string &name) {
    // Names are compared whole, after the "=value" part was cut off. A flag missing from this list
    // would let "--flag=x" through as the flag followed by a stray argument "x". The list is
    // shared by all commands and does not tell which of them knows a flag.
    static const char *const kFlags[] = {"--raw", "--csv", "--json", "--jsonl", "--deleted", "--no-recno",
                                         "--yes", "--compress", "--append", "--pg", "--help"};
    for (const char *f : kFlags)
        if (name == f) return true;
    return false;
}

// The command's own arguments (those after args[pos]) into rest; --raw and
// --encoding are taken wherever they stand, but among a script's own
// arguments. "--name=value" becomes "--name" and "value" for every command
// (eval's expression and a script's own arguments are left as they are).
// An exit code when --help has described the command (eval takes --help as
// its expression unless it stands alone) or an option is misused.
std::optional<int> read_command_arguments(const CommandEntry &cmd, const std::vector<std::string> &args, size_t pos,
                                          Options &opt, std::vector<std::string> &rest) {
    // The commands are told apart by their functions, so these two tests hold even if a name in
    // the table changes.
    const bool script = cmd.run == cmd_run;
    const bool eval = cmd.run == cmd_eval;
    for (size_t i = pos + 1; i < args.size(); ++i) {
        // `rest` is empty until the script file has been taken, so options before it are the
        // tool's and everything after it is the script's. In "run --raw report.prg --raw 8" the
        // first --raw sets the option, while the second is an argument of the script, together
        // with 8.
        if (script && !rest.empty()) {
            // Everything after the script file belongs to the script (ARGV).
            rest.push_back(args[i]);
            continue;
        }
        // A copy, because the text may be cut at the '=' or replaced by another spelling below.
        std::string a = args[i];
        std::optional<std::string> attached;
        // Only the first '=' divides name and value: "--fields=VALUE=QTY*PRICE" becomes "--fields"
        // and "VALUE=QTY*PRICE". Requiring eq > 2 leaves "--=x", which has no name, as it is, and
        // an argument without the leading "--" is not divided either.
        const size_t eq = a.find('=');
        if (!eval && a.size() > 2 && a.compare(0, 2, "--") == 0 && eq != std::string::npos && eq > 2) {
            // Spellings of earlier versions.
            if (a == "--json=array") a = "--json";
            else if (a == "--json=lines") a = "--jsonl";
            else {
                // The value has to be copied before the next line cuts it off. For
                // "--index=bycust.ntx" eq is 7, which leaves "--index" and "bycust.ntx".
                attached = a.substr(eq + 1);
                a.resize(eq);
                // Runs on the name alone, after the cut. The two --json spellings above never get
                // here, though --json is in the list of flags; any other "--json=..." is refused.
                if (takes_no_value(a)) {
                    std::fprintf(stderr, "veldadb: %s: %s takes no value (see veldadb %s --help)\n", cmd.name,
                                 a.c_str(), cmd.name);
                    return kExitUsage;
                }
            }
        }
        // Taken out of the arguments here, so the commands find the setting in `opt` and do not
        // see --raw themselves.
        if (a == "--raw") {
            opt.raw = true;
            continue;
        }
        // Arguments of eval are not divided at '=', since an expression may contain one, so this
        // form of the option reaches this point whole and needs a test of its own.
        if (eval && a.rfind("--encoding=", 0) == 0) {
            opt.encoding = a.substr(11);
            continue;
        }
        // Without a value, as the last argument, --encoding fails this test and goes into `rest`
        // like any other argument, so it is left to the command to deal with.
        if (a == "--encoding" && (attached || i + 1 < args.size())) {
            // An attached value was part of this same argument, so i moves on only when the value
            // is the next one.
            opt.encoding = attached ? *attached : args[++i];
            continue;
        }
        // Acts as soon as it is met, whatever follows, and the command is not run. For `run` this
        // holds only before the script file; a later --help belongs to the script.
        if (a == "--help" && !eval) return print_command_help(cmd);
        // An attached value follows its option as a separate element, so the commands have only
        // the form "--name value" to parse.
        rest.push_back(a);
        if (attached) rest.push_back(*attached);
    }
    // Decided after the loop because only then is it known that --help stands alone. "eval --raw
    // --help" still counts as alone, since --raw was taken out; with any other argument beside it,
    // --help stays in `rest` and goes to eval.
    if (eval && rest.size() == 1 && rest[0] == "--help") return print_command_help(cmd);
    return std::nullopt;
}

}  // namespace

// Control passes through the leading options, the lookup of the command and the command's own
// arguments, and each of these steps may end the tool with an exit code. Only when all have passed
// does the command run.
int main(int argc, char **argv) {
    Options opt;
    std::vector<std::string> args;
    // The program's own name, argv[0], is left out, so position 0 is the first argument typed.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    size_t pos = 0;
    // The condition asks whether an exit code is present, not whether it is zero: success after
    // --help or --version also ends the tool here.
    if (std::optional<int> done = read_leading_options(args, pos, opt)) return *done;
    // Must come before args[pos] is used: with no arguments, or with options alone as in "veldadb
    // --raw", pos is past the end.
    if (pos >= args.size()) {
        // No command: the usage, on standard error since nothing was done.
        print_usage(stderr);
        return kExitUsage;
    }
    const CommandEntry *cmd = find_command(args[pos]);
    if (!cmd) {
        std::fprintf(stderr, "veldadb: unknown command %s (see veldadb --help)\n", args[pos].c_str());
        return kExitUsage;
    }
    std::vector<std::string> rest;
    // Reads on from the command's position and adds to the same `opt`, so an --encoding after the
    // command replaces one given before it.
    if (std::optional<int> done = read_command_arguments(*cmd, args, pos, opt, rest)) return *done;

    // Reached only when a command is about to run; help, version and usage errors have returned by
    // now.
    install_terminal_ui();
    // The command receives only `rest` and `opt`, without its own name among the arguments, and
    // what this call returns is the exit code of the process.
    return run_reporting_failures(cmd->run, cmd->name, rest, opt);
}
