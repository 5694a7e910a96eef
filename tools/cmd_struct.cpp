// veldadb pack, zap, modify, export and import: the commands that rewrite a
// table or move its records to and from text. The indexes named by --index
// are opened first, so that they are rebuilt (or updated) with the table.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "errors.h"
#include "fields.h"
#include "index_files.h"
#include "record_input.h"
#include "session.h"
#include "structure_change.h"
#include "terminal_ui.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// What parse finds on the command line, shared by the five commands here. Positional arguments and
// index names keep the order in which they were typed; each command checks the number of
// positionals itself.
struct StructArgs {
    std::vector<std::string> positional;
    std::vector<std::string> indexes;
    bool yes = false;
    bool csv = false;
};

// Sorts arguments into options and positionals. With allow_csv false, --csv falls through to the
// unknown option error, so pack, zap and modify refuse it. A lone - is kept as a positional, while
// longer words starting with - that match no option are errors.
StructArgs parse(const std::vector<std::string> &args, bool allow_csv) {
    StructArgs out;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--index") out.indexes.push_back(option_value(args, i));
        else if (a.rfind("--index=", 0) == 0) out.indexes.push_back(a.substr(8));
        else if (a == "--yes" || a == "-y") out.yes = true;
        else if (allow_csv && a == "--csv") out.csv = true;
        else if (a.size() > 1 && a[0] == '-' && a != "-") throw UsageError{"unknown option " + a};
        else out.positional.push_back(a);
    }
    return out;
}

// Asks on a terminal; elsewhere the answer is --yes.
bool confirmed(const std::string &question, bool yes, const char *command) {
    // Tested before the terminal check, so that scripts can pass --yes. Without it a command run
    // from a pipe stops with a usage error instead of reading its answer from the data on standard
    // input.
    if (yes) return true;
    if (!isatty(STDIN_FILENO))
        throw UsageError{std::string(command) + ": --yes is needed when standard input is not a terminal"};
    // The question goes to stderr, so it stays visible when stdout is redirected to a file.
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[64];
    // End of input counts as no. Otherwise the first character decides: y, Y and yes agree, while
    // an empty line or a leading blank declines.
    if (!std::fgets(line, sizeof line, stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

// The caller must have checked that there is a first positional. The table opens before its
// indexes, which belong to the table in use.
void open_table(Session &s, const StructArgs &a, const Options &opt) {
    s.use(a.positional[0], opt);
    if (!a.indexes.empty()) s.use_indexes(a.indexes);
}

// One line for each field, with decimals for type N alone: length 10 and 2 decimals end the line
// in "N  10 2", while a C field of length 20 ends in "C  20".
std::string structure_text(const std::vector<FieldInfo> &fields, const Options &opt) {
    std::string out;
    for (const FieldInfo &f : fields) {
        char line[128];
        std::snprintf(line, sizeof line, "  %-10s %c %3d", to_terminal(f.name, opt).c_str(), f.type, f.length);
        out += line;
        if (f.type == 'N') out += " " + std::to_string(f.decimals);
        out += "\n";
    }
    return out;
}

// The structure a field list gives, made by the engine in a scratch
// directory (so that its rules and errors are the engine's own).
std::vector<FieldInfo> structure_of(const std::string &list) {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    // It also creates the directory, under a name not in use before.
    char tmpl[] = "/tmp/veldadb_modify_XXXXXX";
    if (!mkdtemp(tmpl)) throw DataError{std::string("cannot make a scratch directory: ") + std::strerror(errno)};
    const std::string dir = tmpl;
    std::vector<FieldInfo> fields;
    {
        // Lives in its own block so that, on success, the session ends before its directory is
        // removed below.
        Session scratch;
        const std::string t = dir + "/new.dbf";
        int16_t rc = DBCREATEDLL(scratch.env(), t.c_str(), list.c_str());
        // Each step runs if the one before returned 0, so rc holds the first failure and the
        // fields are read from a table that did open.
        if (rc == 0) rc = DBUSEDLL(scratch.env(), t.c_str());
        if (rc == 0) fields = current_fields(scratch.env());
        std::error_code ec;
        if (rc != 0) {
            // The directory is removed here because the exceptions below skip the removal at the
            // end of the function. Passing ec keeps a failed removal from throwing in place of the
            // real error.
            std::filesystem::remove_all(dir, ec);
            const std::string problem = field_list_problem(list);
            if (!problem.empty()) {
                // The worded problem takes the place of the engine's own messages, so those are
                // taken out first. When no words are found they stay, and check gets the engine's
                // code.
                take_engine_messages();
                throw EngineFailure{"the field list: " + problem};
            }
            scratch.check(rc, "the field list");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return fields;
}

// The records as CSV with a header line of field names, in the form the
// append command reads; written beside the name and renamed over it.
long export_csv(VDBHANDLE env, const std::string &file, const Options &opt) {
    // Being in the same directory, the partial file is on the same file system as the target,
    // which rename needs. An existing file of the target name stays untouched until the new one is
    // complete.
    const std::string partial = file + ".part";
    FILE *out = std::fopen(partial.c_str(), "wb");
    if (!out) throw DataError{file + ": cannot write: " + std::strerror(errno)};
    auto fields = current_fields(env);
    std::string line;
    for (size_t k = 0; k < fields.size(); ++k) {
        std::string name;
        text_codec().decode(fields[k].name, name, Codec::Mode::kExact);
        line += (k ? "," : "") + csv_quote(opt.raw ? fields[k].name : name);
    }
    line += "\n";
    long n = 0;
    bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    // A failed write clears ok and ends the walk, since the file will be discarded anyway.
    for (int16_t rc = DBTOPDLL(env); ok && rc == 0 && !DBEOFDLL(env); rc = DBSKIPDLL(env, 1)) {
        line.clear();
        for (size_t k = 0; k < fields.size(); ++k) {
            Cell c = field_cell(env, static_cast<int>(k), fields[k]);
            std::string text;
            // Numbers and logicals are written as their stored bytes; other kinds pass through the
            // code page unless the raw option asks for the bytes as they are.
            if (opt.raw || c.kind == Cell::kNumber || c.kind == Cell::kLogical) text = c.bytes;
            else text_codec().decode(c.bytes, text, Codec::Mode::kExact);
            line += (k ? "," : "") + csv_quote(text);
        }
        line += "\n";
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
        ++n;
    }
    // The data is forced to disk before the rename, so a crash cannot leave the new name on a file
    // whose contents were not yet written. The earlier result stands last in the condition, so a
    // failed write does not skip the flush.
    ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    // fclose stands first for the same reason: it must run even after a failure, or the stream
    // would leak.
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(partial.c_str(), file.c_str()) != 0) {
        // The reason is copied before remove is called, because remove may change errno.
        std::string why = std::strerror(errno);
        std::remove(partial.c_str());
        throw DataError{file + ": cannot write: " + why};
    }
    return n;
}

}  // namespace

// Counts the records on both sides of the engine call and reports the difference: 100 before and
// 97 after print as 97 kept, 3 removed. With no difference no record has moved, and the message
// about stale indexes is skipped.
int cmd_pack(const std::vector<std::string> &args, const Options &opt) {
    StructArgs a = parse(args, false);
    if (a.positional.size() != 1) throw UsageError{"pack: one table is needed"};
    Session s;
    open_table(s, a, opt);
    const long before = static_cast<long>(DBRECCOUNTDLL(s.env()));
    // Taken before the pack changes the table, because say_stale_indexes afterwards needs the list
    // as it stood before.
    const std::vector<IndexFile> in_step = indexes_in_step(s, a.indexes);
    s.check(DBPACKDLL(s.env()), a.positional[0] + ": cannot pack");
    const long after = static_cast<long>(DBRECCOUNTDLL(s.env()));
    std::printf("%s: packed, %s kept, %ld removed\n", a.positional[0].c_str(), count_text(after, "record").c_str(),
                before - after);
    if (before != after) say_stale_indexes(a.positional[0], in_step, "rebuilt", opt);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

// Shows the record count in the question before anything is changed. A refusal is a normal outcome
// and returns kExitOk.
int cmd_zap(const std::vector<std::string> &args, const Options &opt) {
    StructArgs a = parse(args, false);
    if (a.positional.size() != 1) throw UsageError{"zap: one table is needed"};
    Session s;
    open_table(s, a, opt);
    // Read before the zap, since the emptied table could no longer tell how many records were
    // removed.
    const long count = static_cast<long>(DBRECCOUNTDLL(s.env()));
    if (!confirmed("Remove all " + count_text(count, "record") + " of " + a.positional[0] + "?", a.yes, "zap")) {
        std::printf("%s: left as it was\n", a.positional[0].c_str());
        return kExitOk;
    }
    const std::vector<IndexFile> in_step = indexes_in_step(s, a.indexes);
    s.check(DBZAPDLL(s.env()), a.positional[0] + ": cannot empty the table");
    std::printf("%s: emptied, %ld removed\n", a.positional[0].c_str(), count);
    if (count > 0) say_stale_indexes(a.positional[0], in_step, "rebuilt", opt);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_modify(const std::vector<std::string> &args, const Options &opt) {
    StructArgs a = parse(args, false);
    if (a.positional.size() != 2) throw UsageError{"modify: a table and a field list are needed"};
    const std::string &table = a.positional[0];
    const std::string list = from_terminal(a.positional[1], "field list");
    // Done before the user's table is opened, so a faulty field list ends the command without
    // touching it.
    const std::vector<FieldInfo> wanted = structure_of(list);
    Session s;
    // The values are read in natural order before the indexes open.
    s.use(table, opt);
    // The plan is made from the old structure and used twice: its losses are shown before the
    // question, and its fixes are applied after the engine's change. It has to be made before that
    // change, while the old values can still be read.
    const StructurePlan plan = plan_structure_change(s.env(), wanted);
    if (!a.indexes.empty()) s.use_indexes(a.indexes);
    std::printf("%s now:\n%s", table.c_str(), structure_text(current_fields(s.env()), opt).c_str());
    std::printf("%s after the change:\n%s", table.c_str(), structure_text(wanted, opt).c_str());
    const std::string lost = losses_text(plan.losses);
    if (!lost.empty()) std::printf("Values the change loses or cuts:\n%s", to_terminal(lost, opt).c_str());
    // The question goes to stderr. Without this flush the structures and losses could still be in
    // the stdout buffer when the user is asked to decide on them.
    std::fflush(stdout);
    if (!confirmed("Change the structure of " + table + "?", a.yes, "modify")) {
        std::printf("%s: left as it was\n", table.c_str());
        return kExitOk;
    }
    s.check(DBMODIFYSTRUCTDLL(s.env(), list.c_str()), table + ": cannot change the structure");
    // What the engine's change does not carry exactly (R values from and to
    // text, texts into and out of memos) is stored now.
    apply_structure_fixes(s.env(), plan, table);
    std::printf("%s: structure changed, %s\n", table.c_str(),
                count_text(static_cast<long>(DBRECCOUNTDLL(s.env())), "record").c_str());
    // With --yes nobody was asked, so the losses are repeated as a record of what was done.
    if (!lost.empty() && a.yes) std::printf("Values lost or cut:\n%s", to_terminal(lost, opt).c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_export(const std::vector<std::string> &args, const Options &opt) {
    StructArgs a = parse(args, true);
    if (a.positional.size() != 2) throw UsageError{"export: a table and a file are needed"};
    // The table is only read (opened read-only and shared, so that it can be
    // exported while another program uses it); the text file is written.
    Session s(Session::Mode::kShared);
    // Set before the table opens, so that the walk in export_csv passes over deleted records.
    DBSETDLL(s.env(), VDB_SET_SKIP_DELETED, 1);
    open_table(s, a, opt);
    // Comes after open_table, so the table itself is opened while read-only still holds, and
    // before either branch writes its file.
    VDBSETREADONLY(0);
    long n = 0;
    if (a.csv) {
        n = export_csv(s.env(), a.positional[1], opt);
    } else {
        s.check(DBCOPYTOTEXTDLL(s.env(), a.positional[1].c_str()), a.positional[1] + ": cannot export");
        FILE *f = std::fopen(a.positional[1].c_str(), "rb");
        if (f) {
            // The engine call returns a status and no count, so records are counted from the CR LF
            // pairs in the file. A lone LF inside a value is not counted. c is an int so that EOF
            // differs from byte 0xFF.
            int c, previous = 0;
            while ((c = std::fgetc(f)) != EOF) {
                if (c == '\n' && previous == '\r') ++n;
                previous = c;
            }
            std::fclose(f);
        }
    }
    std::printf("%s: %s written to %s\n", a.positional[0].c_str(), count_text(n, "record").c_str(),
                a.positional[1].c_str());
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_import(const std::vector<std::string> &args, const Options &opt) {
    StructArgs a = parse(args, true);
    if (a.positional.size() != 2) throw UsageError{"import: a table and a text file are needed"};
    const std::string &table = a.positional[0], &file = a.positional[1];
    // Checked before the session starts, so a wrong file name fails before the table is opened for
    // writing.
    if (access(file.c_str(), R_OK) != 0) throw DataError{file + ": cannot read: " + std::strerror(errno)};
    Session s;
    open_table(s, a, opt);
    const std::vector<IndexFile> in_step = indexes_in_step(s, a.indexes);
    long added = 0;
    if (a.csv) {
        std::unique_ptr<std::istream> in = open_csv_input(file);
        // The CSV path reads from a stream that must outlive this call; the fixed-width path below
        // takes the file name instead. Both return the number of records added.
        added = append_csv(s, table, file, *in);
    } else {
        added = append_fixed_text(s, table, file);
    }
    std::printf("%s: %s added from %s\n", table.c_str(), count_text(added, "record").c_str(), file.c_str());
    if (added > 0) say_stale_indexes(table, in_step, "updated", opt);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

}  // namespace vdbtool
