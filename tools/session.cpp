// The engine environment of a command: its lifetime and the opening of
// tables and indexes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "code_pages.h"
#include "errors.h"
#include "files.h"
#include "session.h"
#include "terminal_ui.h"

namespace vdbtool {
namespace {

// The cause of a failed open in words, from what the system says about the
// file: the engine's own code cannot tell a permission failure from a file
// that another program holds. Reading commands open read-only, so only a
// writing command needs write access.
std::string open_failure(const std::string &path, int16_t code, bool writing) {
    errno = 0;
    if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM))
        return "permission denied: no read access to " + path;
    errno = 0;
    if (writing && ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        return std::string("permission denied: ") +
               (errno == EROFS ? "the file system is read-only" : "no write access to " + path) +
               " (the engine opens tables for reading and writing)";
    if (code == VDB_ERR_OPEN_DENIED) return "the table is in use by another program";
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "a directory, not a table file";
    if (!file_exists(path)) return "no such file";
    return "";
}

}  // namespace

Session::Session(Mode mode, int16_t areas) : mode_(mode) {
    VDBHANDLE h = 0;
    const int16_t shared = mode == Mode::kShared ? 1 : 0;
    // areas, skip deleted, decimal comma, exclusive, page cache, shared, show errors
    int16_t rc = DBINITDLL(areas, 0, 0, shared ? 0 : 1, 32, shared, 1, &h);
    if (rc != 0 || h == 0) throw EngineFailure{"cannot create an engine environment"};
    env_ = h;
    allow_foreign_calls(false);
    // Tables of the other DBF forms (FoxPro, Visual FoxPro, dBase II/IV/7)
    // open as well: the tool is a host that chooses them.
    DBSETDLL(h, VDB_SET_OTHER_FORMS, 1);
}

void Session::allow_foreign_calls(bool on) const { DBSETDLL(env_, VDB_SET_FOREIGN_CALLS, on ? 1 : 0); }

// The read-only switch is set without an environment handle, so it is reset separately, after the
// environment has ended. Otherwise a later writing session in the process could inherit it.
Session::~Session() {
    if (env_) DBTHEENDDLL(&env_);
    if (mode_ == Mode::kShared) VDBSETREADONLY(0);
}

// The code itself is not shown; main adds the engine's pending messages to what.
void Session::check(int16_t code, const std::string &what) const {
    if (code != 0) throw EngineFailure{what};
}

// File names are handed to the system as they were typed: they name files
// on this system's file system, not texts of a table.
void Session::use(const std::string &table, const Options &opt) {
    // The resolved path serves the diagnosis and the header; the engine is given the name as
    // typed.
    std::string path = table_path(table);
    // Reading commands change nothing: tables, indexes and memos open
    // read-only, so files without write permission can be read.
    if (mode_ == Mode::kShared) VDBSETREADONLY(1);
    int16_t rc = DBUSEDLL(env_, table.c_str());
    if (rc != 0) {
        std::string cause = open_failure(path, rc, mode_ != Mode::kShared);
        if (!cause.empty()) {
            // The cause is already known, so the engine's messages are discarded; otherwise main
            // would append them to the line.
            take_engine_messages();
            throw EngineFailure{table + ": cannot open the table: " + cause};
        }
        throw EngineFailure{table + ": cannot open the table"};
    }
    header_ = read_dbf_header(path);
    choose_text_codec(path, header_.readable ? header_.language_driver : 0, opt);
}

void Session::use_indexes(const std::vector<std::string> &indexes) {
    if (indexes.empty()) return;
    std::string names;
    for (const auto &i : indexes) {
        // The engine takes one blank-separated list of names.
        if (i.find_first_of(" \t") != std::string::npos)
            throw UsageError{"index file names cannot contain blanks: " + i};
        if (!names.empty()) names += ' ';
        names += i;
    }
    // One call opens the whole list, so the error names all the files: {"a.idx", "b.idx"} is
    // passed, and reported, as "a.idx b.idx".
    check(DBUSEINDEXDLL(env_, names.c_str()), names + ": cannot open the index");
}

}  // namespace vdbtool
