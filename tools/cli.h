// The veldadb command-line host: shared pieces of the commands.
//
// The tool is an ordinary host of the engine: it links libveldadb.so and
// uses nothing but the exports declared in veldadb.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text_codec.h"
#include "veldadb.h"

namespace vdbtool {

// Exit codes of the tool.
constexpr int kExitOk = 0;
constexpr int kExitEngine = 1;  // the engine reported an error, bad data, or check found damage
constexpr int kExitUsage = 2;   // bad usage, or input the table's code page cannot hold

// Options common to every command.
struct Options {
    bool raw = false;      // print table bytes as stored instead of converting to UTF-8
    std::string encoding;  // --encoding NAME: the table's code page, overriding what the files say
};

// Bad usage; main prints the message and where to find the usage.
struct UsageError {
    std::string message;
};

// Input that the table's code page cannot hold (exit 2, no usage hint).
struct InputError {
    std::string message;
};

// Bad data in a file the tool reads, or a file it cannot read (exit 1).
struct DataError {
    std::string message;
};

// The engine reported an error; `what` names the file and the step, main
// adds the engine's own messages, all on one line.
struct EngineFailure {
    std::string what;
};

// The code page in which the tool shows and takes the texts of the current
// table (Windows-1252 until a table is opened).
const Codec &text_codec();
// Where the current code page came from, for info ("--encoding", "t.cpg",
// "language driver 0x26", "default").
const std::string &text_codec_source();
// Chooses the code page for a table: --encoding, else a .cpg file beside
// it, else the language-driver byte of its header, else Windows-1252.
void choose_text_codec(const std::string &table_path, int language_driver, const Options &opt);

// Engine text (in the table's code page) for the terminal.
std::string to_terminal(const std::string &engine_text, const Options &opt);
// Input from the command line or a file, converted to the table's code
// page; a character it cannot hold is an InputError.
std::string from_terminal(const std::string &text, const char *what);

// The terminal user interface installed with VDBSETUI. Engine messages are
// kept, one line each, until a failure takes them or the command ends.
void install_terminal_ui();
int engine_messages_shown();
std::string take_engine_messages();
void flush_engine_messages();
// The tool put `length` bytes of its own before the source it compiles;
// compile errors show the source line without them.
void set_source_prefix(size_t length);

// The DBF header as stored, read by the tool itself.
struct DbfField {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
};
struct DbfHeader {
    std::string path;         // the file found for the name typed
    bool readable = false;    // 32 bytes could be read
    uint8_t version = 0;
    int year = 0, month = 0, day = 0;  // last update as stored (year since 1900)
    uint32_t records = 0;
    uint16_t header_length = 0;
    uint16_t record_length = 0;
    uint8_t language_driver = 0;
    std::vector<DbfField> fields;
    bool terminator = false;  // 0x0D after the descriptors
    uint64_t file_size = 0;
};
// The file the engine opens for a table name: ".dbf" added when the name has
// no extension, the directory searched without regard to case.
std::string table_path(const std::string &name);
DbfHeader read_dbf_header(const std::string &path);
// Where the header disagrees with the file (record count against the file
// size, record length against the fields ...), one text each.
std::vector<std::string> header_warnings(const DbfHeader &h);

// One engine environment for the duration of a command. Reading commands
// open tables in shared mode and read-only (VDBSETREADONLY), so that they
// work while another program uses the table and on files without write
// permission; commands that write open them exclusively.
class Session {
public:
    enum class Mode { kShared, kExclusive };
    explicit Session(Mode mode = Mode::kExclusive, int16_t areas = 8);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    VDBHANDLE env() const { return env_; }
    // Opens a table into the current area and chooses its code page;
    // throws EngineFailure with the cause in words.
    void use(const std::string &table, const Options &opt);
    // Opens the given indexes on the current area (first controls).
    void use_indexes(const std::vector<std::string> &indexes);
    // Throws EngineFailure when code is not 0.
    void check(int16_t code, const std::string &what) const;
    const DbfHeader &header() const { return header_; }

private:
    VDBHANDLE env_ = 0;
    Mode mode_;
    DbfHeader header_;
};

// Field description of the current area.
struct FieldInfo {
    std::string name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
};
std::vector<FieldInfo> current_fields(VDBHANDLE env);

// The bytes of a field of the current record (memo fields: the memo).
std::string field_bytes(VDBHANDLE env, int field, const FieldInfo &info);

// A CSV cell: the text as it is, or quoted (quotes doubled) when it holds a
// comma, a quote or a line break.
std::string csv_quote(const std::string &text);

// A field value as the tool shows it.
struct Cell {
    enum Kind { kText, kNumber, kLogical, kEmpty, kOther } kind = kText;
    std::string bytes;   // text in the table's code page (kText, kOther) or ASCII
    bool bad_date = false;  // a date field that holds no possible date
};
Cell field_cell(VDBHANDLE env, int field, const FieldInfo &info);

// Commands. Each returns the exit code.
int cmd_run(const std::vector<std::string> &args, const Options &opt);
int cmd_eval(const std::vector<std::string> &args, const Options &opt);
int cmd_info(const std::vector<std::string> &args, const Options &opt);
int cmd_list(const std::vector<std::string> &args, const Options &opt);
int cmd_create(const std::vector<std::string> &args, const Options &opt);
int cmd_append(const std::vector<std::string> &args, const Options &opt);
int cmd_index(const std::vector<std::string> &args, const Options &opt);
int cmd_reindex(const std::vector<std::string> &args, const Options &opt);
int cmd_check(const std::vector<std::string> &args, const Options &opt);
int cmd_repair(const std::vector<std::string> &args, const Options &opt);
int cmd_packmemo(const std::vector<std::string> &args, const Options &opt);
int cmd_extract(const std::vector<std::string> &args, const Options &opt);
int cmd_store(const std::vector<std::string> &args, const Options &opt);

// A short description of the picture (P) or OLE object (O) in a field of the
// current record: kind, size, compressed or not, the object's class; "" when
// the field is empty.
std::string describe_object(VDBHANDLE env, int field, char type);
// Built when the tool links libveldadb_sql (VDB_TOOL_SQL).
int cmd_sql(const std::vector<std::string> &args, const Options &opt);

// The memo file beside a table file (".dbt", found without regard to case).
std::string memo_path(const std::string &table);
// cmd_struct.cpp: rewrites and text transfer.
int cmd_pack(const std::vector<std::string> &args, const Options &opt);
int cmd_zap(const std::vector<std::string> &args, const Options &opt);
int cmd_modify(const std::vector<std::string> &args, const Options &opt);
int cmd_export(const std::vector<std::string> &args, const Options &opt);
int cmd_import(const std::vector<std::string> &args, const Options &opt);

// A memo file's figures as stored: its size, blocks (the last one may be
// partial) and the header's next free block.
struct MemoFileInfo {
    bool present = false;
    uint64_t size = 0;
    uint64_t blocks = 0;
    uint32_t next_free = 0;
};
MemoFileInfo memo_file_info(const std::string &dbt);

// Walks every memo pointer of the current table (all records, natural
// order): the header's next free block, each pointer inside the file and
// below the next free block, each text terminated, each picture or OLE
// record inside the file. The first problem found, or "".
std::string check_memo_pointers(VDBHANDLE env, const std::string &dbt);

// Splits "A,B,C" at commas, dropping empty parts.
std::vector<std::string> split_list(const std::string &text);
// The value after option args[i] (i advances); a usage error when missing.
const std::string &option_value(const std::vector<std::string> &args, size_t &i);

}  // namespace vdbtool
