// veldadb info, create and append.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "code_pages.h"
#include "commands.h"
#include "dbf_header.h"
#include "errors.h"
#include "fields.h"
#include "files.h"
#include "index_files.h"
#include "memo_file.h"
#include "record_input.h"
#include "session.h"
#include "terminal_ui.h"
#include "text_codec.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// The memo file's name as info shows it: beside the name typed.
std::string memo_name(const std::string &table) { return without_extension(table, "/\\") + ".dbt"; }

// Measures by display width, not bytes, so names with multi-byte characters still line up. Text as
// wide as w or wider is returned uncut; the test also keeps the unsigned w - n from wrapping
// round.
std::string pad_right(const std::string &s, size_t w) {
    size_t n = display_width(s);
    return n < w ? s + std::string(w - n, ' ') : s;
}

// The right-aligned counterpart, used for numbers: 7 in a width of 3 gets two blanks in front.
std::string pad_left(const std::string &s, size_t w) {
    size_t n = display_width(s);
    return n < w ? std::string(w - n, ' ') + s : s;
}

// The header of a table file as stored, for a file the engine cannot open:
// version, count, lengths and the fields as far as they parse.
void print_stored_header(const std::string &table, const Options &opt) {
    const DbfHeader h = read_dbf_header(table_path(table));
    // Prints nothing when not even the header can be read; the caller's error then stands alone.
    if (!h.readable) return;
    std::printf("Table:         %s (as stored; the engine cannot open it)\n", table.c_str());
    // The top bit of the version byte marks a memo file: 0x83 has it set, 0x03 does not.
    std::printf("Version:       0x%02X%s\n", h.version, (h.version & 0x80) ? " (with memo file)" : "");
    // The stored year counts from 1900, so 95 prints as 1995. Month and day are printed as stored,
    // without a range check.
    std::printf("Last update:   %04d-%02d-%02d\n", 1900 + h.year, h.month, h.day);
    std::printf("Records:       %lu (in the header)\n", static_cast<unsigned long>(h.records));
    std::printf("Record length: %u\n", static_cast<unsigned>(h.record_length));
    std::printf("Header length: %u\n", static_cast<unsigned>(h.header_length));
    std::printf("File size:     %llu\n", static_cast<unsigned long long>(h.file_size));
    for (const auto &w : header_warnings(h)) std::printf("Warning:       %s\n", w.c_str());
    std::printf("Fields:        %d%s\n", static_cast<int>(h.fields.size()), h.terminator ? "" : " (as far as they parse)");
    for (size_t f = 0; f < h.fields.size(); ++f) {
        const DbfField &d = h.fields[f];
        std::string name;
        // Control bytes in a damaged name would act on the terminal, so they become question
        // marks. The cast keeps bytes from 128 up, which as signed chars could be negative and be
        // replaced as well.
        for (char c : d.name) name += (static_cast<unsigned char>(c) >= 32 && c != 127) ? c : '?';
        const std::string type = std::isprint(static_cast<unsigned char>(d.type)) ? std::string(1, d.type) : "?";
        std::printf("  %2d  %-10s  %s  %6d  %d\n", static_cast<int>(f + 1), to_terminal(name, opt).c_str(), type.c_str(),
                    d.length, d.decimals);
    }
    // cmd_info rethrows the engine's refusal right after this, so the header is pushed out first
    // to appear before the error.
    std::fflush(stdout);
}

}  // namespace

int cmd_info(const std::vector<std::string> &args, const Options &opt) {
    std::string table;
    std::vector<std::string> indexes;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--index") indexes.push_back(option_value(args, i));
        else if (!args[i].empty() && args[i][0] == '-') throw UsageError{"info: unknown option " + args[i]};
        else if (table.empty()) table = args[i];
        else throw UsageError{"info: one table only"};
    }
    if (table.empty()) throw UsageError{"info: a table is needed"};
    Session s(Session::Mode::kShared);
    VDBHANDLE env = s.env();
    // Deleted records must stay visible to the walk below, or the count of them would come out as
    // 0.
    DBSETDLL(env, VDB_SET_SKIP_DELETED, 0);
    try {
        s.use(table, opt);
    } catch (const EngineFailure &) {
        // The engine refuses the file: what its header says, as far as it
        // parses, then the refusal.
        print_stored_header(table, opt);
        // A bare throw passes on the original exception, so its type and message reach the caller
        // unchanged.
        throw;
    }
    s.use_indexes(indexes);
    const DbfHeader &h = s.header();
    auto fields = current_fields(env);
    bool memo = std::any_of(fields.begin(), fields.end(), in_memo_file);
    // The deleted records, counted in natural order.
    long deleted = 0;
    // Comes after use_indexes, so natural order is the last one set before the walk and each
    // record is met once.
    DBSETORDERDLL(env, -1);
    s.check(DBTOPDLL(env), table + ": cannot read the first record");
    // The end is tested before the first record is looked at, so an empty table counts none.
    while (!DBEOFDLL(env)) {
        if (DBDELETEDDLL(env)) ++deleted;
        // A failed move has to stop the walk: the position might not advance, and the loop could
        // then run without end.
        if (DBSKIPDLL(env, 1) != 0) throw EngineFailure{table + ": cannot move to the next record"};
    }
    // Names are the file system's bytes and are printed as typed.
    std::printf("Table:         %s\n", table.c_str());
    std::printf("Version:       0x%02X%s\n", h.version, (h.version & 0x80) ? " (with memo file)" : "");
    std::printf("Code page:     %s (%s)\n", text_codec().name().c_str(), text_codec_source().c_str());
    std::printf("Records:       %ld\n", static_cast<long>(DBRECCOUNTDLL(env)));
    std::printf("Deleted:       %ld\n", deleted);
    std::printf("Record length: %ld\n", static_cast<long>(DBRECSIZEDLL(env)));
    std::printf("Header length: %ld\n", static_cast<long>(DBFIRSTRECDLL(env)));
    std::printf("Memo file:     %s\n", memo ? memo_name(table).c_str() : "none");
    if (memo) {
        // The file is looked up beside the path stored in the header data, while the line above
        // shows the name as typed. If the memo file is absent, the block line is left out and the
        // command goes on.
        MemoFileInfo mi = memo_file_info(memo_path(h.path));
        if (mi.present)
            std::printf("Memo blocks:   %llu (next free block %lu)\n", static_cast<unsigned long long>(mi.blocks),
                        static_cast<unsigned long>(mi.next_free));
    }
    for (const auto &w : header_warnings(h)) std::printf("Warning:       %s\n", w.c_str());
    for (const auto &n : header_notes(h)) std::printf("Note:          %s\n", n.c_str());
    std::printf("Fields:        %d\n", static_cast<int>(fields.size()));
    // The field table in columns.
    std::vector<std::string> names;
    // Starts at the length of the heading Name, so short field names do not make the column
    // narrower than its title.
    size_t name_width = 4;
    for (const auto &f : fields) {
        // Names are converted once and kept, so the text that is measured here is the same text
        // that is printed below.
        names.push_back(to_terminal(f.name, opt));
        name_width = std::max(name_width, display_width(names.back()));
    }
    // The width of the largest field number: 9 fields need one column, 12 need two.
    size_t num_width = std::max<size_t>(1, std::to_string(fields.size()).size());
    const std::string head =
        "  " + pad_left("#", num_width) + "  " + pad_right("Name", name_width) + "  Type  Length  Decimals";
    std::printf("%s\n", without_trailing_blanks(head).c_str());
    for (size_t f = 0; f < fields.size(); ++f) {
        const FieldInfo &fi = fields[f];
        std::string type = std::isprint(static_cast<unsigned char>(fi.type)) ? std::string(1, fi.type) : "?";
        // Other types leave the decimals cell empty, and without_trailing_blanks then trims the
        // end of the row.
        bool numeric = fi.type == 'N' || fi.type == 'F';
        // The fixed widths 4, 6 and 8 are the lengths of the headings Type, Length and Decimals. A
        // change to the heading line needs the same change here.
        std::string row = "  " + pad_left(std::to_string(f + 1), num_width) + "  " + pad_right(names[f], name_width) +
                          "  " + pad_right(type, 4) + "  " + pad_left(std::to_string(fi.length), 6) + "  " +
                          (numeric ? pad_left(std::to_string(fi.decimals), 8) : "");
        std::printf("%s\n", without_trailing_blanks(row).c_str());
    }
    int count = DBINDEXCOUNTDLL(env);
    for (int i = 0; i < count; ++i) {
        // Starts as an empty string, so a call that writes nothing prints an empty key instead of
        // stray memory.
        char expr[VDB_INDEX_EXPR_BUFFER] = {0};
        DBINDEXEXPRDLL(env, static_cast<int16_t>(i), expr);
        // Numbered from 1 for the reader, while the engine counts from 0. The bounds check covers
        // a table with more indexes open than were named with --index; those print without a name.
        std::printf("Index %d:       %s\n", i + 1,
                    static_cast<size_t>(i) < indexes.size() ? indexes[static_cast<size_t>(i)].c_str() : "");
        std::printf("  key:         %s\n", to_terminal(expr, opt).c_str());
        std::printf("  key size:    %d\n", static_cast<int>(DBKEYSIZEDLL(env, static_cast<int16_t>(i))));
    }
    // Messages the engine left behind turn the exit status into kExitEngine, even though the
    // report was printed in full.
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

int cmd_append(const std::vector<std::string> &args, const Options &opt) {
    std::vector<std::string> positional, indexes;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--index") indexes.push_back(option_value(args, i));
        else if (args[i].rfind("--index=", 0) == 0) indexes.push_back(args[i].substr(8));
        else if (args[i].size() > 1 && args[i][0] == '-') throw UsageError{"append: unknown option " + args[i]};
        else positional.push_back(args[i]);
    }
    if (positional.size() != 2) throw UsageError{"append: a table and a CSV file (or -) are needed"};
    const std::string &table = positional[0];
    // Text for messages; the stream itself is opened from the argument as typed.
    const std::string source = positional[1] == "-" ? "standard input" : positional[1];
    // Opened before the session, so that an input which cannot be read fails before the table is
    // touched.
    std::unique_ptr<std::istream> in = open_csv_input(positional[1]);
    Session s;
    s.use(table, opt);
    s.use_indexes(indexes);
    // Taken before the append, because the new records are what may put other index files out of
    // step.
    const std::vector<IndexFile> in_step = indexes_in_step(s, indexes);
    long added = append_csv(s, table, source, *in);
    std::printf("%s appended to %s\n", count_text(added, "record").c_str(), table.c_str());
    if (added > 0) say_stale_indexes(table, in_step, "updated", opt);
    return engine_messages_shown() ? kExitEngine : kExitOk;
}

// The number of a table form for VDB_SET_CREATE_FORM, from --format's name.
int16_t create_form_number(const std::string &name) {
    // The position in this list is the number given to the engine: dbase3 is 0, vfp is 3.
    // Reordering the names would change the form of the tables created.
    static const char *const kForms[] = {"dbase3", "dbase4", "foxpro", "vfp"};
    for (int16_t i = 0; i < 4; ++i)
        if (name == kForms[i]) return i;
    throw UsageError{"create: --format takes dbase3, dbase4, foxpro or vfp, not " + name};
}

int cmd_create(const std::vector<std::string> &args_in, const Options &opt) {
    std::vector<std::string> args;
    // Without --format the form is 0, the same as --format dbase3.
    int16_t form = 0;
    for (size_t i = 0; i < args_in.size(); ++i) {
        if (args_in[i] == "--format") form = create_form_number(option_value(args_in, i));
        else args.push_back(args_in[i]);
    }
    if (args.size() != 2) throw UsageError{"create: a table and a field list are needed"};
    // An encoding given by the user is put in force before the field list is converted on the next
    // line. There is no table yet to take a code page from, hence the 0.
    if (!opt.encoding.empty()) choose_text_codec(args[0], 0, opt);
    std::string fields = from_terminal(args[1], "field list");
    Session s;
    // Has to come before DBCREATEDLL, which is the call that uses the form.
    DBSETDLL(s.env(), VDB_SET_CREATE_FORM, form);
    if (DBCREATEDLL(s.env(), args[0].c_str(), fields.c_str()) != 0) {
        // The field list's fault in words that name the field, when the
        // tool can tell; else the engine's message.
        const std::string problem = field_list_problem(fields);
        if (problem.empty()) throw EngineFailure{args[0] + ": cannot create the table"};
        // The worded problem is thrown in place of the engine's messages, so these are taken out
        // first. In the case above they are left for the caller to show.
        take_engine_messages();
        throw EngineFailure{args[0] + ": cannot create the table: " + to_terminal(problem, opt)};
    }
    return kExitOk;
}

}  // namespace vdbtool
