/*
 * veldadb_fdw: PostgreSQL reads and writes live DBF tables through the
 * VELDADB engine, with their NTX indexes and DBT memos, while xBase programs
 * keep using the same files.
 *
 * The wrapper is a host of the engine like any other: it calls the exports
 * of libveldadb.so (veldadb.h) and nothing else of the library. Every
 * backend has one engine environment in shared mode (byte-range locks,
 * record counts taken from the file size); every scan and every modifying
 * statement works in a work area of its own, opened when it starts and
 * closed when it ends (also when the transaction aborts).
 *
 * Row identity is the record number, carried in ctid as (record, 1).
 * Writes go to the files at once, record and index keys together, under
 * the engine's header lock (appends) and record locks (updates, deletes);
 * they cannot be rolled back, so by default they are refused inside a
 * transaction block (veldadb_fdw.writes_in_transactions).
 */
#include "postgres.h"

#include <limits.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/htup_details.h"
#include "access/reloptions.h"
#include "access/sysattr.h"
#include "access/table.h"
#include "access/xact.h"
#include "catalog/namespace.h"
#include "commands/vacuum.h"
#include "common/pg_prng.h"
#include "catalog/pg_am.h"
#include "catalog/pg_attribute.h"
#include "catalog/pg_authid.h"
#include "catalog/pg_collation.h"
#include "catalog/pg_foreign_data_wrapper.h"
#include "catalog/pg_foreign_server.h"
#include "catalog/pg_foreign_table.h"
#include "catalog/pg_namespace.h"
#include "catalog/pg_operator.h"
#include "catalog/pg_opfamily.h"
#include "catalog/pg_type.h"
#include "catalog/pg_user_mapping.h"
#include "commands/defrem.h"
#include "commands/explain.h"
#include "executor/executor.h"
#include "foreign/fdwapi.h"
#include "foreign/foreign.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "nodes/makefuncs.h"
#include "nodes/nodeFuncs.h"
#include "optimizer/appendinfo.h"
#include "optimizer/clauses.h"
#include "optimizer/cost.h"
#include "optimizer/inherit.h"
#include "optimizer/optimizer.h"
#include "optimizer/pathnode.h"
#include "optimizer/paths.h"
#include "optimizer/planmain.h"
#include "optimizer/restrictinfo.h"
#include "parser/parsetree.h"
#include "storage/fd.h"
#include "utils/acl.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/datetime.h"
#include "utils/float.h"
#include "utils/guc.h"
#include "utils/lsyscache.h"
#include "utils/memutils.h"
#include "utils/numeric.h"
#include "utils/rel.h"
#include "utils/syscache.h"

#include "veldadb.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(veldadb_fdw_handler);
PG_FUNCTION_INFO_V1(veldadb_fdw_validator);

void _PG_init(void);

/* ------------------------------------------------------------------------
 * Settings
 * ------------------------------------------------------------------------ */

static bool writes_in_transactions = false;
/* Read when a transaction ends, by xact_callback, so a change of the setting decides about the
   areas parked at that moment. Switching it off closes the kept files at the next transaction end,
   not at once. */
static bool keep_files_open = false;
/* In milliseconds. lock_row makes its first attempt before it looks at the clock, so 0 means one
   try and then the error rather than no try. */
static int lock_timeout_ms = 5000;

/* Run by the server when it loads the library. It defines the settings and leaves the engine
   alone: the environment is made by ensure_env at the first work area, so a backend that merely
   loads the library opens nothing. */
void _PG_init(void) {
    DefineCustomBoolVariable(
        "veldadb_fdw.writes_in_transactions",
        "Allows INSERT, UPDATE and DELETE on DBF tables inside a transaction block.",
        "DBF files cannot be rolled back: every row is written at once. When on, a ROLLBACK "
        "leaves every row written before it in the files.",
        &writes_in_transactions, false, PGC_USERSET, 0, NULL, NULL, NULL);
    DefineCustomBoolVariable(
        "veldadb_fdw.keep_files_open",
        "Keeps the DBF files a scan opened open after the transaction, for the next scans.",
        "Lookups then skip opening the table and its index. While a backend holds a file open, "
        "other programs cannot pack it or change its structure (they need it alone).",
        &keep_files_open, false, PGC_USERSET, 0, NULL, NULL, NULL);
    DefineCustomIntVariable(
        "veldadb_fdw.lock_timeout",
        "How long an UPDATE or DELETE waits for a record locked by another program.",
        NULL, &lock_timeout_ms, 5000, 0, 3600 * 1000, PGC_USERSET, GUC_UNIT_MS, NULL, NULL, NULL);
    /* Comes after the definitions. Values given earlier under the prefix are by then taken over by
       their variables, and a name still unknown, such as a misspelt setting, is rejected instead
       of being kept as a placeholder. */
    MarkGUCPrefixReserved("veldadb_fdw");
}

/* ------------------------------------------------------------------------
 * The engine environment of this backend and its messages
 * ------------------------------------------------------------------------ */

#define VDB_FDW_AREAS 200
#define VDB_PATH_MAX 63 /* the engine keeps file names of at most 63 characters */

/* Zero until ensure_env has succeeded once. The handle is then kept for the life of the backend,
   and the nonzero value also tells that the transaction callbacks are registered. */
static VDBHANDLE g_env = 0;
/* Filled by the two user interface callbacks, cleared by use_area and before memo calls, and read
   by engine_message. An engine call whose error is to be reported must therefore have no use_area
   between it and engine_error, or the text is lost and the bare code is shown. */
static char g_message[1024]; /* the last message the engine reported */

/* The index of a slot is the engine's number of the work area. A slot is free (used false), in use
   (used true, parked false) or idle but open (both true). Key and stamp are set together or are
   both null, and area_park parks a slot only when it has them, so a parked slot can be compared
   without null checks. */
typedef struct AreaSlot {
    bool used;
    bool parked;         /* open, idle, kept for the next scan of the same files */
    SubTransactionId subid;
    char *key;           /* table and index names it was opened with */
    char *stamp;         /* their device and inode numbers then */
} AreaSlot;
static AreaSlot g_areas[VDB_FDW_AREAS];

/* The engine reports through its user interface; the text is kept for the
 * PostgreSQL error that follows. No callback ever leaves through a
 * PostgreSQL error: the engine's frames must run to their end. */
static int16_t ui_message_box(void *context, uint16_t owner, const char *text, const char *caption,
                              uint16_t style) {
    /* Runs inside an engine call, so it copies the text and returns. A later message overwrites an
       earlier one, and the error that follows shows the last of them. */
    strlcpy(g_message, text ? text : "", sizeof g_message);
    /* Nobody sits at a server process to answer: a yes/no question gets Yes and other boxes get
       OK, so the engine call goes on without waiting. */
    return (style & 0x000F) == VDB_MB_YESNO ? VDB_IDYES : VDB_IDOK;
}

static int16_t ui_compile_error(void *context, uint16_t owner, const char *caption, const char *message,
                                const char *source, int32_t line, const char *name, int16_t code) {
    /* Source, line and name of the expression are dropped; the message alone is kept for the
       error, and the engine is told to continue. */
    strlcpy(g_message, message ? message : "", sizeof g_message);
    return VDB_DIALOG_CONTINUE;
}

static void xact_callback(XactEvent event, void *arg);
static void subxact_callback(SubXactEvent event, SubTransactionId mySubid, SubTransactionId parentSubid,
                             void *arg);

/* Makes the environment on first use and returns at once afterwards. Code that reaches the engine
   comes through area_take or open_table, which both call this, so the functions below may use
   g_env without testing it once they hold an area. */
static void ensure_env(void) {
    VDBUI ui;
    VDBHANDLE h = 0;
    int16_t rc;

    if (g_env) return;
    memset(&ui, 0, sizeof ui);
    ui.message_box = ui_message_box;
    ui.compile_error_dialog = ui_compile_error;
    /* The interface is installed before the environment is created, so that a message given during
       DBINITDLL already lands in g_message. The callbacks not set here stay null from the memset. */
    VDBSETUI(&ui);
    /* areas, skip deleted, decimal comma, exclusive, page cache, shared, show errors */
    rc = DBINITDLL(VDB_FDW_AREAS, 1, 0, 0, 64, 1, 1, &h);
    if (rc != 0 || h == 0)
        ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("veldadb: cannot create an engine environment (error %d)", rc)));
    g_env = h;
    /* Registered after success and once per backend, guarded by g_env. The callbacks close what an
       error leaves behind, which is why the functions below may raise an error while they hold an
       area. */
    RegisterXactCallback(xact_callback, NULL);
    RegisterSubXactCallback(subxact_callback, NULL);
}

/* The SQLSTATE of an engine error code. */
static int sqlstate_of(int code) {
    /* Groups the engine's codes by what a client can do about them: lock codes can be retried,
       open codes point at a path or at another program, and read or key codes at damaged files.
       Codes without a group become the general wrapper error, with the engine's number still in
       the message text. */
    switch (code) {
    case VDB_ERR_NO_MEMORY:
        return ERRCODE_OUT_OF_MEMORY;
    case VDB_ERR_RECORD_LOCKED:
    case VDB_ERR_MEMO_HEADER_LOCK:
    case VDB_ERR_HEADER_LOCK:
        return ERRCODE_LOCK_NOT_AVAILABLE;
    case VDB_ERR_OPEN:
    case VDB_ERR_MEMO_OPEN:
    case VDB_ERR_INDEX_OPEN:
        return ERRCODE_UNDEFINED_FILE;
    case VDB_ERR_OPEN_DENIED:
    case VDB_ERR_NEEDS_EXCLUSIVE:
    case VDB_ERR_INDEX_IN_USE:
        return ERRCODE_OBJECT_IN_USE;
    case VDB_ERR_WRITE:
    case VDB_ERR_INDEX_WRITE:
    case VDB_ERR_MEMO_WRITE:
        return ERRCODE_IO_ERROR;
    case VDB_ERR_READ:
    case VDB_ERR_MEMO_READ:
    case VDB_ERR_STRUCTURE:
    case VDB_ERR_NOT_A_TABLE:
    case VDB_ERR_KEY_NOT_FOUND:
    case VDB_ERR_KEY_EXISTS:
    case VDB_ERR_OLD_KEY_NOT_FOUND:
    case VDB_ERR_KEY_INSERT:
        return ERRCODE_DATA_CORRUPTED;
    default:
        return ERRCODE_FDW_ERROR;
    }
}

/* The engine's message as one line in the server's encoding. */
static char *engine_message(int code) {
    char buf[sizeof g_message];
    char *p;
    char *out;
    int len;

    /* Works on a copy, so that g_message is untouched. Line ends become blanks and trailing blanks
       go, which turns a dialog text of several lines into one error line. */
    strlcpy(buf, g_message, sizeof buf);
    for (p = buf; *p; ++p)
        if (*p == '\n' || *p == '\r') *p = ' ';
    len = strlen(buf);
    while (len > 0 && buf[len - 1] == ' ') buf[--len] = 0;
    /* Without a reported text there is still a message: a locked record gets a wording of its own
       because lock_row meets that case in normal use, and other codes are shown as a number. */
    if (len == 0) {
        if (code == VDB_ERR_RECORD_LOCKED) return pstrdup("Tried to block a record already blocked by another user");
        return psprintf("engine error %d", code);
    }
    /* File names are the system's bytes; the templates are Windows-1252. */
    if (pg_verifymbstr(buf, len, true)) return pstrdup(buf);
    out = (char *) pg_do_encoding_conversion((unsigned char *) buf, len, PG_WIN1252, GetDatabaseEncoding());
    return out == buf ? pstrdup(buf) : out;
}

/* Does not return. The message is built before ereport starts, and doing, when given, becomes the
   context line that names the file or the step at work. */
static void pg_attribute_noreturn() engine_error(int code, const char *doing) {
    char *msg = engine_message(code);
    ereport(ERROR, (errcode(sqlstate_of(code)), errmsg("veldadb error %d: %s", code, msg),
                    doing ? errcontext("%s", doing) : 0));
    pg_unreachable();
}

/* ------------------------------------------------------------------------
 * Work areas: one per scan or modifying statement
 * ------------------------------------------------------------------------ */

static void area_close(int16 area) {
    AreaSlot *slot;
    /* Harmless for a number out of range or a slot already free, so the transaction callback can
       run it over the whole table of slots and cleanup code may call it twice. */
    if (area < 0 || area >= VDB_FDW_AREAS || !g_areas[area].used) return;
    slot = &g_areas[area];
    /* Selects directly instead of through use_area, which would clear g_message. Callers close the
       area first and raise engine_error afterwards, and this keeps the clearing by use_area out of
       that path. */
    DBSELECTDLL(g_env, area);
    /* An empty name closes the table of the selected area. An area whose open failed has no table,
       so the call is made just for an active one. */
    if (DBAREAACTIVEDLL(g_env, area)) DBUSEDLL(g_env, "");
    slot->used = slot->parked = false;
    /* The two strings live in TopMemoryContext and outlast the transaction, so they have to be
       freed by hand when the slot becomes free. */
    if (slot->key) pfree(slot->key);
    if (slot->stamp) pfree(slot->stamp);
    slot->key = slot->stamp = NULL;
}

/* A scan's area at its end: kept open for the next scan of the same files
 * until the transaction ends (with veldadb_fdw.keep_files_open, longer). */
static void area_park(int16 area) {
    if (area < 0 || area >= VDB_FDW_AREAS || !g_areas[area].used) return;
    /* A slot without a key cannot be found again by open_table, so parking it would only block it.
       It is closed instead. */
    if (!g_areas[area].key) {
        area_close(area);
        return;
    }
    g_areas[area].parked = true;
}

static int16 area_take(void) {
    /* Gives a free slot or, when the table is full, closes one parked area and takes its place;
       areas in use are not touched. The new area is selected but has no table yet, and its key and
       stamp are null until open_table sets them. */
    int i;
    ensure_env();
    for (i = 0; i < VDB_FDW_AREAS; ++i)
        if (!g_areas[i].used) break;
    if (i == VDB_FDW_AREAS)
        for (i = 0; i < VDB_FDW_AREAS; ++i)
            if (g_areas[i].parked) {
                area_close((int16) i);
                break;
            }
    if (i == VDB_FDW_AREAS)
        ereport(ERROR, (errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
                        errmsg("veldadb: more than %d DBF tables open in one backend", VDB_FDW_AREAS)));
    g_areas[i].used = true;
    g_areas[i].parked = false;
    /* Remembers the subtransaction that took the area, so that a rollback to a savepoint closes
       exactly the areas opened under it. */
    g_areas[i].subid = GetCurrentSubTransactionId();
    DBSELECTDLL(g_env, (int16_t) i);
    return (int16) i;
}

/* Closes the work areas when a transaction commits, aborts or is prepared. Closing by this route
   serves statements that ended in an error, since their end functions do not run then. */
static void xact_callback(XactEvent event, void *arg) {
    int i;
    if (event != XACT_EVENT_ABORT && event != XACT_EVENT_PARALLEL_ABORT && event != XACT_EVENT_COMMIT &&
        event != XACT_EVENT_PARALLEL_COMMIT && event != XACT_EVENT_PREPARE)
        return;
    for (i = 0; i < VDB_FDW_AREAS; ++i)
        if (!g_areas[i].parked || !keep_files_open) area_close((int16) i);
}

static void subxact_callback(SubXactEvent event, SubTransactionId mySubid, SubTransactionId parentSubid,
                             void *arg) {
    int i;
    /* Parked areas are skipped because no scan is using them; they stay available to the outer
       transaction. Committing a subtransaction needs no work here. */
    if (event != SUBXACT_EVENT_ABORT_SUB) return;
    for (i = 0; i < VDB_FDW_AREAS; ++i)
        if (g_areas[i].used && !g_areas[i].parked && g_areas[i].subid == mySubid) area_close((int16) i);
}

/* Selects the area for the calls that follow and clears the last message. */
static inline void use_area(int16 area) {
    /* The engine has one current area for the whole backend, while several scans and writes can be
       interleaved in one plan. A function must therefore select its own area again after any point
       where other code may have run, such as evaluating an expression or returning a row. */
    DBSELECTDLL(g_env, area);
    g_message[0] = 0;
}

/* ------------------------------------------------------------------------
 * Options
 * ------------------------------------------------------------------------ */

typedef struct OptionRule {
    /* One row per option and place. The same name may appear for several catalogs, as encoding
       does for server and table, and the lookup compares both. */
    const char *name;
    Oid catalog;
    bool is_path; /* names files: superusers only */
} OptionRule;

static const OptionRule option_rules[] = {
    {"directory", ForeignServerRelationId, true},
    {"encoding", ForeignServerRelationId, false},
    {"table", ForeignTableRelationId, true},
    {"indexes", ForeignTableRelationId, true},
    {"encoding", ForeignTableRelationId, false},
    {"field", AttributeRelationId, false},
    {NULL, InvalidOid, false},
};

/* Options that name files decide what the server process opens and
 * writes: only superusers and members of both pg_read_server_files and
 * pg_write_server_files may set them. */
static void check_path_privilege(const char *option) {
    /* Being a member of one of the two roles is not enough, because the same option lets the
       server both read and write the named files. */
    if (superuser()) return;
    if (has_privs_of_role(GetUserId(), ROLE_PG_READ_SERVER_FILES) &&
        has_privs_of_role(GetUserId(), ROLE_PG_WRITE_SERVER_FILES))
        return;
    ereport(ERROR, (errcode(ERRCODE_INSUFFICIENT_PRIVILEGE),
                    errmsg("only superusers or members of pg_read_server_files and pg_write_server_files may set the option \"%s\" of veldadb_fdw", option)));
}

/* A PostgreSQL encoding of the table's texts: any encoding PostgreSQL can
 * convert from (client encodings such as WIN866 or WIN1251 included). */
static int table_encoding_of(const char *name) {
    int enc = pg_char_to_encoding(name);
    if (enc < 0 || !PG_VALID_ENCODING(enc))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("veldadb: unknown encoding \"%s\"", name),
                        errhint("Use a PostgreSQL encoding name such as WIN1252, WIN866, LATIN1 or UTF8.")));
    return enc;
}

/* Splits a list of file names separated by blanks or commas. */
static List *split_names(const char *text) {
    /* Returns copies, so the source text may be freed. Runs of separators count as one: "a.ntx,
       b.ntx" gives two names, and a text of blanks alone gives an empty list. A name therefore
       cannot hold a blank, comma or tab. */
    List *out = NIL;
    const char *p = text;
    while (*p) {
        const char *start;
        while (*p == ' ' || *p == ',' || *p == '\t') ++p;
        if (!*p) break;
        start = p;
        while (*p && *p != ' ' && *p != ',' && *p != '\t') ++p;
        out = lappend(out, pnstrdup(start, p - start));
    }
    return out;
}

/* Called by the server with the options of one object and the catalog it belongs to. It checks the
   spelling, the right to set path options and the form of the values; whether the files exist is
   found when the table is first planned or opened. */
Datum veldadb_fdw_validator(PG_FUNCTION_ARGS) {
    List *options = untransformRelOptions(PG_GETARG_DATUM(0));
    Oid catalog = PG_GETARG_OID(1);
    ListCell *cell;
    bool has_table = false;

    foreach (cell, options) {
        DefElem *def = (DefElem *) lfirst(cell);
        const OptionRule *r;
        const char *value;
        bool known = false;

        /* The loop stops on the matching row and r keeps pointing at it, because the privilege
           check below needs its is_path flag. After an unknown name r stands on the end row, but
           that branch raises an error. */
        for (r = option_rules; r->name; ++r)
            if (r->catalog == catalog && strcmp(r->name, def->defname) == 0) {
                known = true;
                break;
            }
        if (!known) {
            StringInfoData valid;
            initStringInfo(&valid);
            for (r = option_rules; r->name; ++r)
                if (r->catalog == catalog) appendStringInfo(&valid, "%s%s", valid.len ? ", " : "", r->name);
            ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
                            errmsg("veldadb: invalid option \"%s\"", def->defname),
                            valid.len ? errhint("Valid options here are: %s.", valid.data)
                                      : errhint("There are no valid options in this context.")));
        }
        value = defGetString(def);
        if (r->is_path) check_path_privilege(def->defname);
        if (strcmp(def->defname, "encoding") == 0) (void) table_encoding_of(value);
        if (strcmp(def->defname, "table") == 0) {
            has_table = true;
            if (!*value) ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_OPTION_NAME), errmsg("veldadb: the option \"table\" is empty")));
        }
        if (strcmp(def->defname, "directory") == 0 && value[0] != '/')
            ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                            errmsg("veldadb: the directory \"%s\" is not an absolute path", value)));
        if (strcmp(def->defname, "field") == 0 && (strlen(value) == 0 || strlen(value) > 10))
            ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                            errmsg("veldadb: \"%s\" is not a DBF field name (1 to 10 characters)", value)));
    }
    /* Checked after the loop, as a missing option cannot be noticed while walking through those
       that are there. */
    if (catalog == ForeignTableRelationId && !has_table)
        ereport(ERROR, (errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND),
                        errmsg("veldadb: a foreign table needs the option \"table\" (the DBF file)")));
    PG_RETURN_VOID();
}

/* Null when the option is absent, which callers use to fall back: table to server for the
   encoding, and column option to column name for the field. */
static const char *option_value(List *options, const char *name) {
    ListCell *cell;
    foreach (cell, options) {
        DefElem *def = (DefElem *) lfirst(cell);
        if (strcmp(def->defname, name) == 0) return defGetString(def);
    }
    return NULL;
}

/* dir/name with a default extension when the last component has none. */
static char *file_in(const char *dir, const char *name, const char *ext) {
    /* With the directory "/data" the name "orders" and the extension ".dbf" give
       "/data/orders.dbf"; "sub/orders.DBF" keeps its own extension. An absolute name ignores the
       directory. The dot is looked for after the last slash, so a dot in a directory name does not
       count as an extension. */
    const char *base = strrchr(name, '/');
    char *path;
    base = base ? base + 1 : name;
    if (name[0] == '/' || !dir)
        path = pstrdup(name);
    else
        path = psprintf("%s%s%s", dir, dir[strlen(dir) - 1] == '/' ? "" : "/", name);
    if (!strchr(base, '.')) path = psprintf("%s%s", path, ext);
    return path;
}

/* Checks a file name the engine is to open: absolute once resolved and
 * short enough for the engine's name fields. */
static void check_engine_path(const char *path, const char *what, bool check_length) {
    char resolved[PATH_MAX];
    if (path[0] != '/')
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("veldadb: the %s \"%s\" is not an absolute path", what, path),
                        errhint("Give an absolute path, or a directory on the server.")));
    /* Index names are handed to the engine as one blank-separated list, so a blank inside a path
       would split it into two names. */
    if (strchr(path, ' '))
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                        errmsg("veldadb: the %s \"%s\" contains a blank", what, path)));
    /* resolve_table passes false to skip the length test, and open_table passes true once an open
       has failed. The length is thus an explanation for a failure and not a condition for trying. */
    if (!check_length) return;
    /* realpath fails for a missing file. No length error is raised then, and the caller goes on to
       report the engine's own error. */
    if (realpath(path, resolved) && strlen(resolved) > VDB_PATH_MAX)
        ereport(ERROR, (errcode(ERRCODE_NAME_TOO_LONG),
                        errmsg("veldadb: the %s \"%s\" is longer than %d characters", what, resolved, VDB_PATH_MAX),
                        errhint("The engine keeps file names of at most %d characters (the path with symbolic links resolved); move the files to a shorter directory.", VDB_PATH_MAX)));
}

/* ------------------------------------------------------------------------
 * A table's description: fields, indexes, column mapping
 * ------------------------------------------------------------------------ */

typedef struct FieldDesc {
    char name[VDB_FIELD_NAME_BUFFER];
    char type;
    int len;
    int dec;
    int offset; /* in the record buffer, deletion flag at 0 */
} FieldDesc;

/* The position in the array is the position in the table's "indexes" option, and plans refer to an
   index by it. With field at -1 the planner makes no range for the index, but writes still keep
   its keys. */
typedef struct IndexDesc {
    char *path;
    char *expr;
    int key_size;
    int field; /* the field the key is made of alone, or -1 */
} IndexDesc;

/* What planning and scans need to know of a table without having it open. The record count is a
   double because it feeds cost and row estimates; a running scan takes its own limit from the
   engine instead. */
typedef struct TableDesc {
    char *path;
    List *index_paths; /* char *, in the order given */
    int encoding;      /* of the texts; -1: one PostgreSQL cannot convert */
    char *encoding_name;
    int nfields;
    FieldDesc *fields;
    int nindexes;
    IndexDesc *indexes;
    uint32 header_len;
    uint32 record_len;
    double records;
} TableDesc;

/* The options of a foreign table resolved to file names. */
static void resolve_table(Oid relid, char **path, List **index_paths, int *encoding) {
    /* Turns catalog options into absolute paths without touching the files. The encoding result is
       -1 when neither the table nor its server names one, and table_desc then uses what it found
       in the files. */
    ForeignTable *ft = GetForeignTable(relid);
    ForeignServer *server = GetForeignServer(ft->serverid);
    const char *table = option_value(ft->options, "table");
    const char *dir = option_value(server->options, "directory");
    const char *indexes = option_value(ft->options, "indexes");
    const char *enc = option_value(ft->options, "encoding");
    char *table_dir;
    char *slash;
    ListCell *cell;

    if (!enc) enc = option_value(server->options, "encoding");
    *encoding = enc ? table_encoding_of(enc) : -1; /* -1: found from the files */
    if (!table)
        ereport(ERROR, (errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND), errmsg("veldadb: the foreign table has no option \"table\"")));
    *path = file_in(dir, table, ".dbf");
    check_engine_path(*path, "table", false);
    /* Index names are resolved against the directory of the table file and not against the
       server's directory. A table given as "/data/shop/orders.dbf" with the index "byname" thus
       looks for "/data/shop/byname.ntx". */
    table_dir = pstrdup(*path);
    slash = strrchr(table_dir, '/');
    if (slash) *slash = 0;
    *index_paths = NIL;
    if (indexes) {
        List *names = split_names(indexes);
        foreach (cell, names) {
            char *p = file_in(table_dir, (char *) lfirst(cell), ".ntx");
            check_engine_path(p, "index", false);
            *index_paths = lappend(*index_paths, p);
        }
    }
}

/* The counterpart of split_names: the blank-separated form that DBUSEINDEXDLL gets and that also
   forms part of the cache keys. Order matters, because the first index controls the order of the
   area. */
static char *joined_names(List *paths) {
    StringInfoData s;
    ListCell *cell;
    initStringInfo(&s);
    foreach (cell, paths) appendStringInfo(&s, "%s%s", s.len ? " " : "", (char *) lfirst(cell));
    return s.data;
}

/* Opens the table (and the given indexes, blank separated, or none) into a
 * new area; the first index controls the order. */
/* The device and inode numbers of the files: a parked area serves a scan
 * only while its files are still the files of those names (a pack, a
 * structure change or a reindex writes new files and renames them over). */
static char *files_stamp(const char *path, const char *indexes) {
    /* The result is text such as "2049:131,2049:140", the table first and then the indexes in
       their order. Null means that some file could not be examined; such an area is not reused. */
    StringInfoData s;
    struct stat st;
    ListCell *cell;
    List *names = indexes ? split_names(indexes) : NIL;
    initStringInfo(&s);
    if (stat(path, &st) != 0) return NULL;
    appendStringInfo(&s, "%lu:%lu", (unsigned long) st.st_dev, (unsigned long) st.st_ino);
    foreach (cell, names) {
        if (stat((char *) lfirst(cell), &st) != 0) return NULL;
        appendStringInfo(&s, ",%lu:%lu", (unsigned long) st.st_dev, (unsigned long) st.st_ino);
    }
    return s.data;
}

static int16 open_table(const char *path, const char *indexes) {
    int16 area;
    int16_t rc;
    char *doing;
    /* The key holds the table and the index list together, so an area opened with all indexes for
       writing and one opened with a single index for a scan are different entries. */
    char *key = psprintf("%s|%s", path, indexes ? indexes : "");
    /* Taken before the files are opened. Should a file be replaced in between, the area carries
       the older numbers and the next comparison rejects it, which costs a reopen but does not
       serve a stale file. */
    char *stamp = files_stamp(path, indexes);
    int i;

    ensure_env();
    for (i = 0; i < VDB_FDW_AREAS; ++i) {
        AreaSlot *slot = &g_areas[i];
        /* Areas in use are passed over even when they have the same files open. Two scans of one
           table need separate record positions, buffers and ranges, so they get an area each. */
        if (!slot->parked || strcmp(slot->key, key) != 0) continue;
        if (stamp && strcmp(slot->stamp, stamp) == 0) {
            /* A reused area now belongs to the present subtransaction, whatever the one that
               opened it. Ranges set by the earlier scan may still be in force; start_scan clears
               them before an indexed scan. */
            slot->parked = false;
            slot->subid = GetCurrentSubTransactionId();
            use_area((int16) i);
            return (int16) i;
        }
        /* Same names but other files: the parked area still holds the replaced ones open. It is
           closed, and the loop goes on to look for another match. */
        area_close((int16) i);
    }
    area = area_take();
    use_area(area);
    rc = DBUSEDLL(g_env, path);
    if (rc != 0) {
        doing = psprintf("opening the DBF table %s", path);
        /* The area is given back before the error is raised. The path check then gets the first
           word, since it can say more than the engine's code; when it finds nothing wrong, the
           engine's error follows. */
        area_close(area);
        check_engine_path(path, "table", true); /* a name too long for the engine, said so */
        engine_error(rc, doing);
    }
    if (indexes && *indexes) {
        use_area(area);
        rc = DBUSEINDEXDLL(g_env, indexes);
        if (rc != 0) {
            ListCell *cell;
            List *names = split_names(indexes);
            doing = psprintf("opening the indexes %s of the table %s", indexes, path);
            area_close(area);
            foreach (cell, names) check_engine_path((char *) lfirst(cell), "index", true);
            engine_error(rc, doing);
        }
    }
    /* Only an area with a stamp gets a key. Without one it cannot be verified later, and area_park
       will close it at the end of the scan. */
    if (stamp) {
        g_areas[area].key = MemoryContextStrdup(TopMemoryContext, key);
        g_areas[area].stamp = MemoryContextStrdup(TopMemoryContext, stamp);
    }
    return area;
}

/* Ignores case, so a lower-case column name finds an upper-case DBF field. Returns the first
   match, or -1. */
static int find_field(const TableDesc *t, const char *name) {
    int i;
    for (i = 0; i < t->nfields; ++i)
        if (pg_strcasecmp(t->fields[i].name, name) == 0) return i;
    return -1;
}

/* Reads the description of the table in an open area. */
static void describe_area(int16 area, TableDesc *t) {
    char *base;
    int i;

    /* Reads from the engine, so the area must be open. Results are allocated in the caller's
       memory context, and table_desc switches to a lasting one before the call for that reason. */
    use_area(area);
    t->nfields = DBFIELDCOUNTDLL(g_env);
    t->fields = palloc0(sizeof(FieldDesc) * Max(t->nfields, 1));
    base = DBBUFFERADLL(g_env);
    for (i = 0; i < t->nfields; ++i) {
        FieldDesc *f = &t->fields[i];
        DBFIELDNAMEDLL(g_env, (int16_t) i, f->name);
        f->type = (char) DBTYPEDLL(g_env, (int16_t) i);
        /* The cast takes the width as an unsigned byte, 0 to 255, so that a wide character field
           does not come out negative. */
        f->len = (uint8) DBLDLL(g_env, (int16_t) i);
        f->dec = DBDECDLL(g_env, (int16_t) i);
        /* The engine gives the address of each field in the record buffer; the difference to the
           start of the buffer is kept, because it holds for the work buffer too and for other
           areas on the same file. */
        f->offset = (int) (DBADLL(g_env, (int16_t) i) - base);
    }
    t->record_len = (uint32) DBRECSIZEDLL(g_env);
    t->header_len = DBFIRSTRECDLL(g_env);
    t->records = (double) DBRECCOUNTDLL(g_env);
    t->nindexes = DBINDEXCOUNTDLL(g_env);
    if (t->nindexes < 0) t->nindexes = 0;
    t->indexes = palloc0(sizeof(IndexDesc) * Max(t->nindexes, 1));
    for (i = 0; i < t->nindexes; ++i) {
        IndexDesc *x = &t->indexes[i];
        char expr[VDB_INDEX_EXPR_BUFFER];
        char *p, *e;
        DBINDEXEXPRDLL(g_env, (int16_t) i, expr);
        x->expr = pstrdup(expr);
        x->key_size = DBKEYSIZEDLL(g_env, (int16_t) i);
        /* The paths come from the option list, which has the same order as the opened indexes.
           When the list is empty, as during an import, the path is an empty text. */
        x->path = list_length(t->index_paths) > i ? (char *) list_nth(t->index_paths, i) : "";
        /* A key of one field alone, written as its name (blanks around). */
        p = expr;
        while (*p == ' ') ++p;
        e = p + strlen(p);
        while (e > p && e[-1] == ' ') *--e = 0;
        /* Compares the trimmed expression with the field names. "NAME" finds its field, while an
           expression such as "UPPER(NAME)" finds none and leaves -1. */
        x->field = find_field(t, p);
        /* A key of another width than its field cannot be built by value_key, which pads or
           formats to the field's own form. Such an index is left out of planning. */
        if (x->field >= 0 && t->fields[x->field].len != x->key_size) x->field = -1;
    }
}

/* The code page of a table's texts when no option names it, as the
 * project's tool finds it: the .cpg file beside the table, else the
 * language-driver byte of the header (offset 29), else Windows-1252. The
 * PostgreSQL encoding, or -1 when PostgreSQL cannot convert it (ASCII texts
 * still read; others fail and ask for the option); *name tells which. */
static const char *codepage_of_driver(int id) {
    switch (id) {
    case 0x01: case 0x09: case 0x0B: case 0x0D: case 0x0F: case 0x11: case 0x15: case 0x18: case 0x19: case 0x1B:
        return "cp437";
    case 0x02: case 0x0A: case 0x0E: case 0x10: case 0x12: case 0x14: case 0x16: case 0x1A: case 0x1D: case 0x25: case 0x37:
        return "cp850";
    case 0x03: case 0x57: case 0x58: case 0x59: return "cp1252";
    case 0x08: case 0x17: case 0x66: return "cp865";
    case 0x13: case 0x7B: return "cp932";
    case 0x1F: case 0x22: case 0x23: case 0x40: case 0x64: return "cp852";
    case 0x26: case 0x65: return "cp866";
    case 0x4D: case 0x7A: return "cp936";
    case 0x4E: case 0x79: return "cp949";
    case 0x4F: case 0x78: return "cp950";
    case 0x50: case 0x7C: return "cp874";
    case 0x7D: return "cp1255";
    case 0x7E: return "cp1256";
    case 0xC8: return "cp1250";
    case 0xC9: return "cp1251";
    case 0xCA: return "cp1254";
    case 0xCB: return "cp1253";
    /* No entry for the byte: file_encoding then falls through to its default. */
    default: return NULL;
    }
}

static int encoding_of_codepage(const char *cp) {
    static const struct {
        const char *name;
        int enc;
    } known[] = {
        {"cp1250", PG_WIN1250}, {"cp1251", PG_WIN1251}, {"cp1252", PG_WIN1252}, {"cp1253", PG_WIN1253},
        {"cp1254", PG_WIN1254}, {"cp1255", PG_WIN1255}, {"cp1256", PG_WIN1256}, {"cp1257", PG_WIN1257},
        {"cp1258", PG_WIN1258}, {"cp866", PG_WIN866},   {"cp874", PG_WIN874},   {"cp932", PG_SJIS},
        {"cp936", PG_GBK},      {"cp949", PG_UHC},      {"cp950", PG_BIG5},     {"utf-8", PG_UTF8},
        {"iso-8859-1", PG_LATIN1}, {"iso-8859-2", PG_LATIN2}, {"iso-8859-5", PG_ISO_8859_5},
        {"iso-8859-7", PG_ISO_8859_7}, {"iso-8859-9", PG_LATIN5}, {"iso-8859-15", PG_LATIN9},
    };
    /* The fixed names come first because the code page names used here differ from PostgreSQL's. A
       name not found there is tried as a PostgreSQL encoding name, and -1 is the answer when that
       fails too. */
    size_t i;
    int enc;
    for (i = 0; i < lengthof(known); ++i)
        if (pg_strcasecmp(known[i].name, cp) == 0) return known[i].enc;
    enc = pg_char_to_encoding(cp);
    return enc >= 0 && PG_VALID_ENCODING(enc) ? enc : -1;
}

static int file_encoding(const char *path, char **name) {
    /* Tries the sources in order and stops at the first that names something. A name that
       PostgreSQL does not know ends the search as well, with -1: the texts are then refused later
       with that name in the message, rather than being read with a guessed code page. */
    char *cpg = pstrdup(path);
    char *dot = strrchr(cpg, '.');
    FILE *f;
    char buf[64];
    size_t n;
    int fd;
    unsigned char header[32];

    /* Cuts the extension, unless the last dot belongs to a directory name. "/data/orders.dbf"
       leads to "/data/orders.cpg" and, when that cannot be opened, to "/data/orders.CPG". */
    if (dot && !strchr(dot, '/')) *dot = 0;
    cpg = psprintf("%s.cpg", cpg);
    f = AllocateFile(cpg, "rb");
    if (!f) {
        cpg[strlen(cpg) - 4] = 0;
        cpg = psprintf("%s.CPG", cpg);
        f = AllocateFile(cpg, "rb");
    }
    if (f) {
        StringInfoData t;
        n = fread(buf, 1, sizeof buf - 1, f);
        FreeFile(f);
        buf[n] = 0;
        initStringInfo(&t);
        /* Keeps the ASCII characters that are not white space, in lower case, so "ANSI 1252"
           followed by a line end becomes "ansi1252" and the next step makes "cp1252" of it. */
        for (size_t i = 0; i < n; ++i)
            if (!isspace((unsigned char) buf[i]) && (unsigned char) buf[i] < 0x80) appendStringInfoChar(&t, pg_tolower((unsigned char) buf[i]));
        if (strncmp(t.data, "ansi", 4) == 0 && isdigit((unsigned char) t.data[4])) t.data = psprintf("cp%s", t.data + 4);
        else if (strncmp(t.data, "oem", 3) == 0 && isdigit((unsigned char) t.data[3])) t.data = psprintf("cp%s", t.data + 3);
        /* A bare number is a code page number: "65001" means UTF-8, "28592" becomes "iso-8859-2",
           and "1251" becomes "cp1251". */
        if (t.data[0] && strspn(t.data, "0123456789") == strlen(t.data)) {
            if (strcmp(t.data, "65001") == 0) t.data = "utf-8";
            else if (strlen(t.data) == 5 && strncmp(t.data, "2859", 4) == 0) t.data = psprintf("iso-8859-%s", t.data + 4);
            else if (strlen(t.data) == 6 && strncmp(t.data, "2860", 4) == 0) t.data = psprintf("iso-8859-%s", t.data + 4);
            else t.data = psprintf("cp%s", t.data);
        }
        if (t.data[0]) {
            *name = psprintf("%s (from %s)", t.data, cpg);
            return encoding_of_codepage(t.data);
        }
    }
    fd = OpenTransientFile(path, O_RDONLY | PG_BINARY);
    if (fd >= 0) {
        ssize_t got = pread(fd, header, sizeof header, 0);
        const char *cp;
        CloseTransientFile(fd);
        /* A file shorter than 32 bytes has no complete header and is not consulted. A driver byte
           without an entry also falls through to the default. */
        if (got == (ssize_t) sizeof header && (cp = codepage_of_driver(header[29])) != NULL) {
            *name = psprintf("%s (from the language driver 0x%02X of %s)", cp, header[29], path);
            return encoding_of_codepage(cp);
        }
    }
    *name = "cp1252 (the default)";
    return PG_WIN1252;
}

/* Cache of table descriptions for planning, per backend: valid while the
 * table and index files are the same files (a structure change, pack or
 * reindex writes new ones and renames them over the old). The record count
 * is taken from the file size at every planning. */
typedef struct CachedDesc {
    /* Lives in TopMemoryContext and is shared by the plans of the backend. The key is the table
       path and the index list, so two foreign tables on the same files share an entry even when
       their encoding options differ; the encoding is filled in per call. */
    char *key;
    dev_t dev;
    ino_t ino;
    int64 *inos;        /* of the index files, in order */
    int file_enc;       /* the code page found from the files */
    char *file_enc_name;
    TableDesc desc;
} CachedDesc;
static List *g_desc_cache = NIL;

static bool same_files(CachedDesc *c, struct stat *table_st) {
    struct stat st;
    int i;
    ListCell *cell;
    /* Fills table_st for the caller as well, which takes the file size from it and so needs no
       second stat. A missing file counts as changed. */
    if (stat(c->desc.path, table_st) != 0 || table_st->st_dev != c->dev || table_st->st_ino != c->ino) return false;
    i = 0;
    foreach (cell, c->desc.index_paths) {
        if (stat((char *) lfirst(cell), &st) != 0 || (int64) st.st_ino != c->inos[i]) return false;
        ++i;
    }
    return true;
}

static TableDesc *table_desc(Oid relid) {
    char *path;
    List *index_paths;
    int encoding;
    char *names;
    char *key;
    ListCell *cell;
    CachedDesc *c;
    MemoryContext old;
    int16 area;
    struct stat st;
    int i;

    /* Looks for a cached entry whose files are unchanged; otherwise opens the table, reads its
       structure and caches that. The options are read from the catalog on each call, so an ALTER
       that names other files gives another key and needs no invalidation. */
    resolve_table(relid, &path, &index_paths, &encoding);
    names = joined_names(index_paths);
    key = psprintf("%s|%s", path, names);
    foreach (cell, g_desc_cache) {
        c = (CachedDesc *) lfirst(cell);
        if (strcmp(c->key, key) == 0) {
            if (same_files(c, &st)) {
                TableDesc *t = palloc(sizeof(TableDesc));
                *t = c->desc;
                t->encoding = encoding != -1 ? encoding : c->file_enc;
                t->encoding_name = encoding != -1 ? (char *) pg_encoding_to_char(encoding) : c->file_enc_name;
                /* The count follows the file size, so records appended by other programs are seen.
                   With a header of 97 bytes and records of 50, a file of 50098 bytes gives 50001 /
                   50, rounded down to 1000; the odd byte at the end does not count. */
                if (c->desc.record_len > 0 && st.st_size >= c->desc.header_len)
                    t->records = floor((double) (st.st_size - c->desc.header_len) / c->desc.record_len);
                return t;
            }
            /* The files were replaced, so the entry is taken out of the list and a new one is
               built below. Leaving the loop at once is right, since a key occurs once in the list. */
            g_desc_cache = foreach_delete_current(g_desc_cache, cell);
            break;
        }
    }
    /* What the entry keeps must be allocated here and not in the planner's context, which ends
       with the statement. The context is switched back before the table is opened, so working
       strings of the open do not pile up in lasting memory. */
    old = MemoryContextSwitchTo(TopMemoryContext);
    c = palloc0(sizeof(CachedDesc));
    c->key = pstrdup(key);
    c->desc.path = pstrdup(path);
    c->desc.index_paths = NIL;
    foreach (cell, index_paths) c->desc.index_paths = lappend(c->desc.index_paths, pstrdup((char *) lfirst(cell)));
    c->inos = palloc0(sizeof(int64) * Max(list_length(index_paths), 1));
    MemoryContextSwitchTo(old);

    /* An error leaves the area to the end of the transaction, which closes it. */
    area = open_table(path, names);
    old = MemoryContextSwitchTo(TopMemoryContext);
    describe_area(area, &c->desc);
    MemoryContextSwitchTo(old);
    /* Planning needs the files for a moment only. The area is closed and not parked, since a scan
       opens its own with other indexes. */
    area_close(area);
    if (stat(path, &st) == 0) {
        c->dev = st.st_dev;
        c->ino = st.st_ino;
    }
    i = 0;
    foreach (cell, c->desc.index_paths) {
        if (stat((char *) lfirst(cell), &st) == 0) c->inos[i] = (int64) st.st_ino;
        ++i;
    }
    old = MemoryContextSwitchTo(TopMemoryContext);
    c->file_enc = file_encoding(path, &c->file_enc_name);
    /* Linked into the list as the last step. An error in the open or in the reading above leaves
       no half-filled entry for later calls to find. */
    g_desc_cache = lappend(g_desc_cache, c);
    MemoryContextSwitchTo(old);
    {
        TableDesc *t = palloc(sizeof(TableDesc));
        *t = c->desc;
        t->encoding = encoding != -1 ? encoding : c->file_enc;
        t->encoding_name = encoding != -1 ? (char *) pg_encoding_to_char(encoding) : c->file_enc_name;
        return t;
    }
}

/* The DBF field of every attribute (-1 for dropped ones). */
static int *column_fields(Relation rel, const TableDesc *t) {
    /* Builds one entry per attribute, in attribute order. A missing field is an error at this
       point, for the whole table, even when the query does not read that column. */
    TupleDesc tupdesc = RelationGetDescr(rel);
    int *map = palloc(sizeof(int) * Max(tupdesc->natts, 1));
    int i;
    for (i = 0; i < tupdesc->natts; ++i) {
        Form_pg_attribute att = TupleDescAttr(tupdesc, i);
        List *opts;
        const char *field;
        map[i] = -1;
        if (att->attisdropped) continue;
        opts = GetForeignColumnOptions(RelationGetRelid(rel), att->attnum);
        field = option_value(opts, "field");
        /* Without the column option the column's name is the field name; find_field ignores case. */
        if (!field) field = NameStr(att->attname);
        map[i] = find_field(t, field);
        if (map[i] < 0)
            ereport(ERROR, (errcode(ERRCODE_FDW_COLUMN_NAME_NOT_FOUND),
                            errmsg("veldadb: the table %s has no field %s for the column \"%s\"", t->path, field,
                                   NameStr(att->attname)),
                            errhint("Name the field with the column option \"field\".")));
    }
    return map;
}

/* ------------------------------------------------------------------------
 * Texts between the table's encoding and the server's
 * ------------------------------------------------------------------------ */

typedef struct Codec {
    /* Set up once per statement by codec_init and then used for each text. With same set, the
       bytes pass without conversion and the two function entries are not filled. */
    int table_enc;      /* -1: no conversion known; only ASCII texts pass */
    const char *name;
    int server_enc;
    bool same;
    bool have_to_server, have_to_table;
    FmgrInfo to_server;
    FmgrInfo to_table;
} Codec;

static void codec_init(Codec *c, int table_enc, const char *name) {
    Oid proc;
    c->table_enc = table_enc;
    c->name = name;
    c->server_enc = GetDatabaseEncoding();
    /* Not an error yet. A table whose texts are pure ASCII works with an unknown code page, and
       the first other byte raises the error in no_conversion. */
    if (table_enc < 0) {
        c->same = false;
        c->have_to_server = c->have_to_table = false;
        return;
    }
    /* A server encoding of SQL_ASCII means that the database does not interpret bytes, so there is
       nothing to convert to. */
    c->same = table_enc == c->server_enc || c->server_enc == PG_SQL_ASCII;
    c->have_to_server = c->have_to_table = false;
    if (c->same) return;
    if (table_enc == PG_SQL_ASCII) {
        c->same = true; /* bytes taken as they are, verified below */
        return;
    }
    proc = FindDefaultConversionProc(table_enc, c->server_enc);
    if (OidIsValid(proc)) {
        fmgr_info_cxt(proc, &c->to_server, CurrentMemoryContext);
        c->have_to_server = true;
    }
    proc = FindDefaultConversionProc(c->server_enc, table_enc);
    if (OidIsValid(proc)) {
        fmgr_info_cxt(proc, &c->to_table, CurrentMemoryContext);
        c->have_to_table = true;
    }
    /* Both directions are required even for a statement that only reads, because conditions on
       character keys are turned into table bytes too. */
    if (!c->have_to_server || !c->have_to_table)
        ereport(ERROR, (errcode(ERRCODE_UNDEFINED_FUNCTION),
                        errmsg("veldadb: no conversion between %s and %s", pg_encoding_to_char(table_enc),
                               pg_encoding_to_char(c->server_enc))));
}

static bool all_ascii(const char *s, int len) {
    int i;
    for (i = 0; i < len; ++i)
        if ((unsigned char) s[i] & 0x80) return false;
    return true;
}

/* Table bytes as a text datum in the server's encoding. */
static void pg_attribute_noreturn() no_conversion(Codec *c) {
    ereport(ERROR, (errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
                    errmsg("veldadb: the table's code page %s has no conversion in PostgreSQL", c->name),
                    errhint("Name the encoding with the option \"encoding\" of the foreign table.")));
    pg_unreachable();
}

static Datum text_from_table(Codec *c, const char *s, int len) {
    /* Copies the bytes, so the result does not depend on the engine's buffer, which the next
       record overwrites. */
    if (len == 0 || all_ascii(s, len)) return PointerGetDatum(cstring_to_text_with_len(s, len));
    if (c->table_enc < 0) no_conversion(c);
    if (c->same) {
        /* The bytes come from a file that other programs write. Without the check a malformed
           sequence would enter the server as a valid text. */
        pg_verify_mbstr(c->server_enc, s, len, false);
        return PointerGetDatum(cstring_to_text_with_len(s, len));
    }
    {
        /* Conversion may lengthen a text, for instance when one byte becomes several in UTF-8. The
           buffer takes the largest growth PostgreSQL allows for, plus the ending zero byte. */
        unsigned char *out = palloc((Size) len * MAX_CONVERSION_GROWTH + 1);
        text *t;
        FunctionCall6(&c->to_server, Int32GetDatum(c->table_enc), Int32GetDatum(c->server_enc),
                      CStringGetDatum(s), CStringGetDatum((char *) out), Int32GetDatum(len), BoolGetDatum(false));
        t = cstring_to_text((char *) out);
        pfree(out);
        return PointerGetDatum(t);
    }
}

/* A text of the server in the table's encoding; false (with *out unset)
 * when a character has no form there and error is false. */
static bool text_into_table(Codec *c, const char *s, int len, char **out, int *out_len, bool error) {
    /* In this case the result points at the input itself and is not a copy, so callers must keep
       the input until the bytes are used and must not free the result as a separate block. */
    if (len == 0 || all_ascii(s, len) || c->same) {
        *out = (char *) s;
        *out_len = len;
        return true;
    }
    if (c->table_enc < 0) no_conversion(c);
    {
        unsigned char *buf = palloc((Size) len * MAX_CONVERSION_GROWTH + 1);
        int done = DatumGetInt32(FunctionCall6(&c->to_table, Int32GetDatum(c->server_enc), Int32GetDatum(c->table_enc),
                                               CStringGetDatum(s), CStringGetDatum((char *) buf), Int32GetDatum(len),
                                               BoolGetDatum(!error)));
        /* The conversion function returns how many input bytes it took. In the mode without errors
           it stops at the first character that has no form in the target, so fewer than len means
           that the text cannot be stored. */
        if (done < len) {
            pfree(buf);
            return false;
        }
        *out = (char *) buf;
        *out_len = strlen((char *) buf);
        return true;
    }
}

/* ------------------------------------------------------------------------
 * Field values to and from datums
 * ------------------------------------------------------------------------ */

typedef struct RowContext {
    /* What one statement needs to turn records into datums and back. The arrays are indexed by
       attribute number minus 1; entries of dropped columns hold no functions and have the field
       -1, which callers test first. */
    TableDesc *t;
    Codec codec;
    int natts;
    int *fields;  /* per attribute */
    Oid *types;   /* per attribute */
    int32 *typmods;
    FmgrInfo *in_funcs;
    Oid *in_params;
    FmgrInfo *out_funcs;
    char *memo;   /* buffer for memo texts */
    uint32 memo_size;
    MemoryContext cxt; /* of the statement: the memo buffer lives there */
} RowContext;

static void row_context_init(RowContext *rc, Relation rel, TableDesc *t) {
    TupleDesc tupdesc = RelationGetDescr(rel);
    int i;
    rc->t = t;
    codec_init(&rc->codec, t->encoding, t->encoding_name);
    rc->natts = tupdesc->natts;
    rc->fields = column_fields(rel, t);
    rc->types = palloc(sizeof(Oid) * Max(rc->natts, 1));
    rc->typmods = palloc(sizeof(int32) * Max(rc->natts, 1));
    rc->in_funcs = palloc0(sizeof(FmgrInfo) * Max(rc->natts, 1));
    rc->in_params = palloc0(sizeof(Oid) * Max(rc->natts, 1));
    rc->out_funcs = palloc0(sizeof(FmgrInfo) * Max(rc->natts, 1));
    for (i = 0; i < rc->natts; ++i) {
        Form_pg_attribute att = TupleDescAttr(tupdesc, i);
        Oid fn;
        bool varlena;
        rc->types[i] = att->atttypid;
        rc->typmods[i] = att->atttypmod;
        /* The type of a dropped column no longer exists, so no functions can be looked up for it. */
        if (att->attisdropped) continue;
        getTypeInputInfo(att->atttypid, &fn, &rc->in_params[i]);
        fmgr_info(fn, &rc->in_funcs[i]);
        getTypeOutputInfo(att->atttypid, &fn, &varlena);
        fmgr_info(fn, &rc->out_funcs[i]);
    }
    rc->memo = NULL;
    rc->memo_size = 0;
    /* The caller's context at setup is that of the statement. read_memo is called in a context
       that is reset per row, so it needs this pointer to keep its buffer. */
    rc->cxt = CurrentMemoryContext;
}

/* The record number is the one shown as the block part of ctid, so the damaged record can be found
   with the message. The bytes are printed as they are in the file. */
static void pg_attribute_noreturn() bad_value(RowContext *rc, int field, uint32 recno, const char *what,
                                              const char *bytes, int len) {
    ereport(ERROR, (errcode(ERRCODE_DATA_CORRUPTED),
                    errmsg("veldadb: record %u of %s: the field %s holds %s: \"%.*s\"", recno, rc->t->path,
                           rc->t->fields[field].name, what, len, bytes)));
    pg_unreachable();
}

/* Through the column type's input function, for types the wrapper does not
 * convert itself. */
static Datum via_input(RowContext *rc, int att, const char *s, int len) {
    /* Field bytes have no ending zero, which the input function needs, hence the copy. The type
       modifier is passed on, so that varchar(n) or numeric(p,s) are applied as in an ordinary
       table. */
    char *cstr = pnstrdup(s, len);
    return InputFunctionCall(&rc->in_funcs[att], cstr, rc->in_params[att], rc->typmods[att]);
}

/* A memo field's bytes (text memos), read through the engine. */
static const char *read_memo(RowContext *rc, int field, int32 *len) {
    /* Starts with 64 KB and grows by four when the memo may have been cut. The returned bytes lie
       in the shared buffer: the next memo read overwrites them, so the caller has to convert them
       first. */
    int32 n;
    if (!rc->memo) {
        rc->memo_size = 64 * 1024;
        rc->memo = MemoryContextAlloc(rc->cxt, rc->memo_size);
    }
    for (;;) {
        g_message[0] = 0;
        n = DBGETFIELDDLL(g_env, (int16_t) field, rc->memo, rc->memo_size);
        if (n < 0) n = 0;
        /* The engine copies at most size - 1 bytes. A length of exactly size - 1 can be a cut
           memo, so it is read again with more room: 64 KB, 256 KB, 1 MB and so on up to 256 MB,
           where the growth ends. */
        if ((uint32) n < rc->memo_size - 1 || rc->memo_size >= MaxAllocSize / 4) break;
        rc->memo_size *= 4;
        rc->memo = repalloc(rc->memo, rc->memo_size);
    }
    /* A negative length was taken as 0 above; the stored result code is what tells an empty memo
       from a failed read. */
    if (DBGETRESULTDLL(g_env) != 0) engine_error(DBGETRESULTDLL(g_env), "reading a memo");
    *len = n;
    return rc->memo;
}

/* A picture (P) as a .bmp file or metafile bytes, an OLE object (O) as its
 * data bytes. */
static Datum read_binary_memo(RowContext *rc, int field, bool *isnull) {
    const FieldDesc *f = &rc->t->fields[field];
    bytea *out = NULL;
    if (f->type == 'P') {
        uint8 rec[VDB_PICTURE_RECORD_SIZE];
        /* A picture is not delivered as bytes but as a small record: the kind in byte 0 and a
           16-bit handle in bytes 5 and 6, low byte first. A handle of 0 means there is no picture,
           and the column is null. */
        uint16 handle;
        int16 kind;
        uint32 size;
        memset(rec, 0, sizeof rec);
        g_message[0] = 0;
        DBGETFIELDDLL(g_env, (int16_t) field, (char *) rec, sizeof rec);
        if (DBGETRESULTDLL(g_env) != 0) engine_error(DBGETRESULTDLL(g_env), "reading a picture");
        kind = rec[0];
        handle = (uint16) (rec[5] | (rec[6] << 8));
        if (handle == 0) {
            *isnull = true;
            return (Datum) 0;
        }
        if (kind == VDB_PICTURE_BITMAP) {
            /* Asked first without a buffer for the size and then again to fill the result. The
               same pattern serves metafiles here and OLE objects below. */
            size = VDBBITMAPTOBMP(handle, NULL, 0);
            out = palloc(VARHDRSZ + size);
            VDBBITMAPTOBMP(handle, VARDATA(out), size);
        } else {
            size = VDBGETMETAFILEBITS(handle, NULL, 0);
            out = palloc(VARHDRSZ + size);
            VDBGETMETAFILEBITS(handle, VARDATA(out), size);
        }
        /* The handle was created for this read and belongs to the wrapper, so it is given up once
           its bytes are copied. Otherwise each row read would leave a picture in memory. */
        DBPARSERDELETEPICTURE(handle, kind);
        SET_VARSIZE(out, VARHDRSZ + size);
    } else if (f->type == 'O') {
        void *object = NULL;
        uint32 size;
        g_message[0] = 0;
        /* For this field type the engine stores a pointer to an object into the buffer, so the
           buffer is the pointer variable itself. The object is deleted after its data is copied. */
        DBGETFIELDDLL(g_env, (int16_t) field, (char *) &object, sizeof object);
        if (!object) {
            if (DBGETRESULTDLL(g_env) != 0) engine_error(DBGETRESULTDLL(g_env), "reading an OLE object");
            *isnull = true;
            return (Datum) 0;
        }
        size = VDBOLEOBJECTDATA(object, NULL, 0, NULL, 0);
        out = palloc(VARHDRSZ + size);
        VDBOLEOBJECTDATA(object, NULL, 0, VARDATA(out), size);
        VDBOLEDELETE(object);
        SET_VARSIZE(out, VARHDRSZ + size);
    } else {
        int32 len;
        /* A text memo read into a bytea column: the bytes are taken as stored, without conversion
           of the code page. */
        const char *m = read_memo(rc, field, &len);
        out = palloc(VARHDRSZ + len);
        memcpy(VARDATA(out), m, len);
        SET_VARSIZE(out, VARHDRSZ + len);
    }
    *isnull = false;
    return PointerGetDatum(out);
}

static bool blank(const char *s, int len) {
    int i;
    for (i = 0; i < len; ++i)
        if (s[i] != ' ' && s[i] != 0) return false;
    return true;
}

/* One field of the record in buffer A as the datum of attribute att. */
static Datum field_datum(RowContext *rc, int att, const char *record, uint32 recno, bool *isnull) {
    /* The record pointer is the engine's buffer of the current area, holding the record recno.
       Values that need more than the buffer, the memos, are read through the engine, so the right
       area must be selected when this runs. */
    int field = rc->fields[att];
    const FieldDesc *f = &rc->t->fields[field];
    const char *s = record + f->offset;
    int len = f->len;
    Oid typ = rc->types[att];

    *isnull = false;
    switch (f->type) {
    case 'M':
    case 'P':
    case 'O': {
        int32 n;
        const char *m;
        /* The field in the record refers to the memo. A blank one means that no memo was stored,
           which gives null and saves a read of the memo file. */
        if (blank(s, len)) {
            *isnull = true;
            return (Datum) 0;
        }
        if (typ == BYTEAOID) return read_binary_memo(rc, field, isnull);
        m = read_memo(rc, field, &n);
        if (typ == TEXTOID || typ == VARCHAROID) return text_from_table(&rc->codec, m, n);
        return via_input(rc, att, m, n);
    }
    case 'R': {
        double d;
        /* The stored width is not the eight bytes of a double, so copying would read into the next
           field or leave part of the value unset. */
        if (len != 8) bad_value(rc, field, recno, "a double of a length other than 8", s, len);
        memcpy(&d, s, 8); /* little-endian IEEE 754, as the host */
        if (typ == FLOAT8OID) return Float8GetDatum(d);
        if (typ == FLOAT4OID) return Float4GetDatum((float4) d);
        {
            char *txt = float8out_internal(d);
            return InputFunctionCall(&rc->in_funcs[att], txt, rc->in_params[att], rc->typmods[att]);
        }
    }
    default:
        break;
    }

    /* Fixed-width text fields: C, N, D, L. */
    {
        /* A zero byte ends the value early, and blanks at the end are padding. Leading blanks are
           dropped except in character fields, where they are part of the text: "  12" in a numeric
           field reads as 12. */
        int start = 0, end = len;
        const char *nul = memchr(s, 0, len);
        if (nul) end = (int) (nul - s);
        while (end > 0 && s[end - 1] == ' ') --end;
        if (f->type != 'C')
            while (start < end && s[start] == ' ') ++start;
        if (f->type == 'C') {
            if (typ == TEXTOID || typ == VARCHAROID || typ == BPCHAROID) {
                /* Blanks alone give an empty text here and not null, because the file cannot tell
                   the two apart for character fields. Types other than text go through their input
                   function to get their length rule or padding. */
                Datum d = text_from_table(&rc->codec, s, end);
                if (typ == TEXTOID) return d;
                return via_input(rc, att, VARDATA_ANY(DatumGetPointer(d)), VARSIZE_ANY_EXHDR(DatumGetPointer(d)));
            }
            /* A column of some other type over a character field, such as an integer, cannot take
               an empty text, so a blank field is null. */
            if (end == 0) {
                *isnull = true;
                return (Datum) 0;
            }
            return via_input(rc, att, s, end);
        }
        /* A blank number, date or logical value is how xBase files express that nothing was
           entered. */
        if (start == end) {
            *isnull = true;
            return (Datum) 0;
        }
        s += start;
        len = end - start;
        if (f->type == 'N' || f->type == 'F') {
            /* Integers are parsed by hand because this runs for each row. A sign, digits and a
               tail of ".000" are accepted. */
            if (typ == INT4OID || typ == INT8OID || typ == INT2OID) {
                int64 v = 0;
                int i = 0;
                bool neg = false;
                if (s[0] == '-' || s[0] == '+') {
                    neg = s[0] == '-';
                    ++i;
                }
                if (i == len) bad_value(rc, field, recno, "no number", s, len);
                for (; i < len; ++i) {
                    if (s[i] < '0' || s[i] > '9') break;
                    /* Tested before multiplying, so that v * 10 + 9 still fits in 64 bits and the
                       sum below cannot overflow. */
                    if (v > (PG_INT64_MAX - 9) / 10) bad_value(rc, field, recno, "a number out of range", s, len);
                    v = v * 10 + (s[i] - '0');
                }
                if (i < len) {
                    /* Decimals: only zeros may follow in an integer column. */
                    int j = i;
                    /* "12.00" passes as 12. "12.50" is a proper number that an integer column
                       cannot hold and gets a message of its own, while "12,5" or "12x" are
                       reported as no number. */
                    if (s[j] != '.') bad_value(rc, field, recno, "no number", s, len);
                    for (++j; j < len; ++j)
                        if (s[j] != '0') {
                            if (s[j] >= '1' && s[j] <= '9')
                                ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                                                errmsg("veldadb: record %u of %s: the field %s holds %.*s, not an integer", recno,
                                                       rc->t->path, f->name, len, s)));
                            bad_value(rc, field, recno, "no number", s, len);
                        }
                }
                if (neg) v = -v;
                if (typ == INT8OID) return Int64GetDatum(v);
                /* The value is collected in 64 bits and the range of the narrower type is checked
                   at the end, so a field wider than the column works as long as its values fit. */
                if (typ == INT4OID) {
                    if (v < PG_INT32_MIN || v > PG_INT32_MAX) bad_value(rc, field, recno, "a number out of range", s, len);
                    return Int32GetDatum((int32) v);
                }
                if (v < PG_INT16_MIN || v > PG_INT16_MAX) bad_value(rc, field, recno, "a number out of range", s, len);
                return Int16GetDatum((int16) v);
            }
            if (typ == FLOAT8OID) {
                char *cstr = pnstrdup(s, len);
                char *endp;
                double d = strtod(cstr, &endp);
                /* strtod stops at the first character it cannot use. Anything left over, as in a
                   field of asterisks, means that the field is not a number. */
                if (*endp) bad_value(rc, field, recno, "no number", s, len);
                return Float8GetDatum(d);
            }
            {
                /* numeric and every other type through its input; a field of
                 * asterisks (a number that did not fit) is no number. */
                int i;
                /* The input function would accept words such as NaN, which a DBF number field has
                   no way to mean; only digits, point and signs are let through. */
                for (i = 0; i < len; ++i)
                    if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == '-' || s[i] == '+'))
                        bad_value(rc, field, recno, "no number", s, len);
                return via_input(rc, att, s, len);
            }
        }
        if (f->type == 'D') {
            int y, m, d, i;
            if (typ != DATEOID) return via_input(rc, att, s, len);
            /* A date of eight zeros is read like a blank one, as null. */
            if (len == 8 && strncmp(s, "00000000", 8) == 0) {
                *isnull = true;
                return (Datum) 0;
            }
            if (len != 8) bad_value(rc, field, recno, "no date", s, len);
            for (i = 0; i < 8; ++i)
                if (s[i] < '0' || s[i] > '9') bad_value(rc, field, recno, "no date", s, len);
            y = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
            m = (s[4] - '0') * 10 + (s[5] - '0');
            d = (s[6] - '0') * 10 + (s[7] - '0');
            /* The month is tested before it is used as an index into day_tab. A date such as
               20230229 is reported rather than moved to the next month. */
            if (m < 1 || m > 12 || d < 1 || d > day_tab[isleap(y)][m - 1] || y < 1)
                bad_value(rc, field, recno, "no date", s, len);
            /* PostgreSQL counts days from 2000-01-01: the text "20000102" gives 1. */
            return DateADTGetDatum(date2j(y, m, d) - POSTGRES_EPOCH_JDATE);
        }
        if (f->type == 'L') {
            char c = s[0];
            if (typ != BOOLOID) return via_input(rc, att, s, len);
            if (c == 'T' || c == 't' || c == 'Y' || c == 'y') return BoolGetDatum(true);
            if (c == 'F' || c == 'f' || c == 'N' || c == 'n') return BoolGetDatum(false);
            *isnull = true; /* '?' and other marks: unknown */
            return (Datum) 0;
        }
        return via_input(rc, att, s, len);
    }
}

/* ------------------------------------------------------------------------
 * Datums to field bytes (writes)
 * ------------------------------------------------------------------------ */

static void pg_attribute_noreturn() does_not_fit(const FieldDesc *f, const char *value, int code) {
    /* The value, the field and its definition appear together, for example "(N 6,2)", so the
       reader can see which limit was passed. */
    ereport(ERROR, (errcode(code), errmsg("veldadb: the value %s does not fit the field %s (%c %d%s%s)", value,
                                          f->name, f->type, f->len, f->dec ? "," : "",
                                          f->dec ? psprintf("%d", f->dec) : "")));
    pg_unreachable();
}

/* The text of a datum (server encoding). */
static char *datum_text(RowContext *rc, int att, Datum value) {
    Oid typ = rc->types[att];
    /* The three text types can be read directly; the rest is formed by the type's output function.
       The result is in the server's encoding. */
    if (typ == TEXTOID || typ == VARCHAROID || typ == BPCHAROID) return TextDatumGetCString(value);
    return OutputFunctionCall(&rc->out_funcs[att], value);
}

/* Writes the field of attribute att into a record buffer. */
static void put_field(RowContext *rc, int att, Datum value, bool isnull, char *record) {
    /* Writes exactly f->len bytes at the field's offset, padding included, so nothing of the
       previous value is left. It does not touch the engine: the buffer reaches the file when the
       caller inserts or updates. */
    int field = rc->fields[att];
    const FieldDesc *f = &rc->t->fields[field];
    char *dst = record + f->offset;
    Oid typ = rc->types[att];

    if (isnull) {
        /* DBF files have no null flag. Blanks stand for null, and field_datum reads them back as
           null except for character columns of a text type, where they come back as an empty text. */
        memset(dst, ' ', f->len);
        return;
    }
    switch (f->type) {
    case 'C': {
        char *s = datum_text(rc, att, value);
        char *enc;
        int len;
        if (!text_into_table(&rc->codec, s, strlen(s), &enc, &len, false))
            ereport(ERROR, (errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
                            errmsg("veldadb: the value \"%s\" has characters that %s cannot hold (field %s)", s,
                                   rc->codec.name, f->name)));
        while (len > 0 && enc[len - 1] == ' ') --len; /* stored blank-padded anyway */
        /* Measured after conversion and without trailing blanks, because the field width is in
           bytes of the table's encoding. A text too long is refused and not cut. */
        if (len > f->len)
            ereport(ERROR, (errcode(ERRCODE_STRING_DATA_RIGHT_TRUNCATION),
                            errmsg("veldadb: the value \"%s\" is longer than the field %s (%d bytes)", s, f->name, f->len)));
        memcpy(dst, enc, len);
        memset(dst + len, ' ', f->len - len);
        return;
    }
    case 'N':
    case 'F': {
        char *txt;
        int len;
        if (typ == INT2OID || typ == INT4OID || typ == INT8OID) {
            int64 v = typ == INT8OID ? DatumGetInt64(value) : typ == INT4OID ? DatumGetInt32(value) : DatumGetInt16(value);
            /* Integers keep the field's decimals: 5 in a field with two decimals becomes "5.00".
               Formatting them directly avoids the way through numeric. */
            txt = f->dec > 0 ? psprintf(INT64_FORMAT ".%0*d", v, f->dec, 0) : psprintf(INT64_FORMAT, v);
        } else {
            Datum num;
            if (typ == NUMERICOID)
                num = value;
            else if (typ == FLOAT8OID) {
                /* Turned away before the conversion to numeric, as the field can hold digits only. */
                if (isnan(DatumGetFloat8(value)) || isinf(DatumGetFloat8(value)))
                    does_not_fit(f, OutputFunctionCall(&rc->out_funcs[att], value), ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE);
                num = DirectFunctionCall1(float8_numeric, value);
            } else
                num = DirectFunctionCall3(numeric_in, CStringGetDatum(datum_text(rc, att, value)),
                                          ObjectIdGetDatum(InvalidOid), Int32GetDatum(-1));
            if (numeric_is_nan(DatumGetNumeric(num)) || numeric_is_inf(DatumGetNumeric(num)))
                does_not_fit(f, "NaN or infinity", ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE);
            /* Rounding comes before the length test, so 3.14159 fits a field N 6,2 as "  3.14",
               while 99999.5 becomes "99999.50", eight characters, and is refused. */
            num = DirectFunctionCall2(numeric_round, num, Int32GetDatum(f->dec));
            txt = DatumGetCString(DirectFunctionCall1(numeric_out, num));
            if (strncmp(txt, "-0", 2) == 0 && strspn(txt + 1, "0.") == strlen(txt + 1)) txt = txt + 1; /* -0.00 */
        }
        /* Leading "0." is kept; the field holds the digits right-aligned. */
        len = strlen(txt);
        if (len > f->len) does_not_fit(f, txt, ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE);
        memset(dst, ' ', f->len - len);
        memcpy(dst + f->len - len, txt, len);
        return;
    }
    case 'D': {
        int y, m, d;
        DateADT date;
        char buf[16];
        if (typ == DATEOID)
            date = DatumGetDateADT(value);
        else
            date = DatumGetDateADT(DirectFunctionCall1(date_in, CStringGetDatum(datum_text(rc, att, value))));
        if (DATE_NOT_FINITE(date)) does_not_fit(f, "infinity", ERRCODE_DATETIME_VALUE_OUT_OF_RANGE);
        j2date(date + POSTGRES_EPOCH_JDATE, &y, &m, &d);
        /* The field has four digits for the year. The test keeps years before 1 and after 9999
           from shifting the digits of month and day. */
        if (y < 1 || y > 9999)
            does_not_fit(f, DatumGetCString(DirectFunctionCall1(date_out, DateADTGetDatum(date))),
                         ERRCODE_DATETIME_VALUE_OUT_OF_RANGE);
        snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        /* A date field narrower than eight bytes would make the copy below run into the next
           field. */
        if (f->len < 8) does_not_fit(f, buf, ERRCODE_DATETIME_VALUE_OUT_OF_RANGE);
        memcpy(dst, buf, 8);
        memset(dst + 8, ' ', f->len - 8);
        return;
    }
    case 'L': {
        bool b;
        if (typ == BOOLOID)
            b = DatumGetBool(value);
        else
            b = DatumGetBool(DirectFunctionCall1(boolin, CStringGetDatum(datum_text(rc, att, value))));
        dst[0] = b ? 'T' : 'F';
        if (f->len > 1) memset(dst + 1, ' ', f->len - 1);
        return;
    }
    case 'R': {
        double d;
        if (f->len != 8) does_not_fit(f, "a double", ERRCODE_FDW_INVALID_DATA_TYPE);
        if (typ == FLOAT8OID)
            d = DatumGetFloat8(value);
        else if (typ == FLOAT4OID)
            d = DatumGetFloat4(value);
        else
            d = DatumGetFloat8(DirectFunctionCall1(float8in, CStringGetDatum(datum_text(rc, att, value))));
        /* Stored as the eight raw bytes in the host's order, as field_datum reads them back. */
        memcpy(dst, &d, 8);
        return;
    }
    default:
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                        errmsg("veldadb: fields of type %c (field %s) cannot be written", f->type, f->name)));
    }
}

/* These fields hold a reference in the record and their content elsewhere, so put_field does not
   serve them. The insert and update functions leave them out of the record pass and write them
   through put_memo afterwards. */
static bool is_memo(const FieldDesc *f) { return f->type == 'M' || f->type == 'P' || f->type == 'O'; }

/* A picture field from bytea: a .bmp file becomes a bitmap, a Windows
 * metafile (standard or placeable header) a metafile; NULL removes it. */
static void put_picture(RowContext *rc, int att, Datum value, bool isnull) {
    int field = rc->fields[att];
    const FieldDesc *f = &rc->t->fields[field];
    uint8 rec[VDB_PICTURE_RECORD_SIZE];
    uint16 handle = 0;
    int16 kind = 0;
    uint32 size = 0;
    int16_t code;

    /* Builds the same small record that read_binary_memo takes apart: kind in byte 0, size in
       bytes 1 to 4 and handle in bytes 5 and 6, low bytes first. The engine takes the picture
       through the handle. */
    memset(rec, 0, sizeof rec);
    if (!isnull) {
        bytea *b;
        const uint8 *data;
        uint32 len;
        if (rc->types[att] != BYTEAOID)
            ereport(ERROR, (errcode(ERRCODE_DATATYPE_MISMATCH), errmsg("veldadb: the picture field %s takes bytea", f->name)));
        b = DatumGetByteaPP(value);
        data = (const uint8 *) VARDATA_ANY(b);
        len = VARSIZE_ANY_EXHDR(b);
        /* The kind is decided by the first bytes of the value and not by a name or an option. A
           value that matches neither form leaves the handle at 0 and ends in the error below. */
        if (len >= 2 && data[0] == 'B' && data[1] == 'M') {
            kind = VDB_PICTURE_BITMAP;
            handle = VDBBITMAPFROMBMP(data, len);
            if (handle) size = VDBGETBITMAPBITS(handle, NULL, 0) + 62;
        } else if (len >= 18 && ((data[0] == 0xD7 && data[1] == 0xCD && data[2] == 0xC6 && data[3] == 0x9A) ||
                                 ((data[0] == 1 || data[0] == 2) && data[1] == 0 && data[2] == 9 && data[3] == 0))) {
            /* A placeable header (22 bytes) is not part of the metafile bits. */
            const uint8 *bits = data[0] == 0xD7 ? data + 22 : data;
            uint32 n = data[0] == 0xD7 ? (len > 22 ? len - 22 : 0) : len;
            kind = VDB_PICTURE_METAFILE;
            /* MM_ANISOTROPIC, no extents given */
            if (n > 0) handle = VDBCREATEMETAFILEPICT(8, 0, 0, bits, n);
            if (handle) size = n + 56;
        }
        if (!handle)
            ereport(ERROR, (errcode(ERRCODE_INVALID_BINARY_REPRESENTATION),
                            errmsg("veldadb: the value for the picture field %s is neither a .bmp file the engine reads (uncompressed, one plane) nor a Windows metafile", f->name)));
        rec[0] = (uint8) kind;
        rec[1] = size & 0xFF;
        rec[2] = (size >> 8) & 0xFF;
        rec[3] = (size >> 16) & 0xFF;
        rec[4] = (size >> 24) & 0xFF;
        rec[5] = handle & 0xFF;
        rec[6] = handle >> 8;
    }
    g_message[0] = 0;
    /* For null, an empty value of length 0 is stored, which removes the picture. */
    code = isnull ? DBSETMEMFIELDDLL(g_env, (int16_t) field, "", 0) : DBSETMEMFIELDDLL(g_env, (int16_t) field, rec, sizeof rec);
    /* The handle made above is released on success and on failure alike, before the error is
       raised, since nothing would release it after that. */
    if (handle) DBPARSERDELETEPICTURE(handle, kind);
    if (code != 0) engine_error(code, psprintf("writing the picture field %s of %s", f->name, rc->t->path));
}

/* Stores a memo value for the current record of the current area (which
 * writes the record back at once in shared mode). */
static void put_memo(RowContext *rc, int att, Datum value, bool isnull) {
    int field = rc->fields[att];
    const FieldDesc *f = &rc->t->fields[field];
    /* Null and an empty value both reach the engine as length 0, so a memo set to null and one set
       to an empty text are stored the same way. */
    const char *data = "";
    int len = 0;
    int16_t code;

    if (f->type == 'O')
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED),
                        errmsg("veldadb: OLE objects (field %s) cannot be written through the wrapper", f->name)));
    if (f->type == 'P') {
        put_picture(rc, att, value, isnull);
        return;
    }
    if (!isnull) {
        /* Binary values are stored byte for byte; texts are converted to the table's encoding
           first. */
        if (rc->types[att] == BYTEAOID) {
            bytea *b = DatumGetByteaPP(value);
            data = VARDATA_ANY(b);
            len = VARSIZE_ANY_EXHDR(b);
        } else {
            char *s = datum_text(rc, att, value);
            char *enc;
            if (!text_into_table(&rc->codec, s, strlen(s), &enc, &len, false))
                ereport(ERROR, (errcode(ERRCODE_UNTRANSLATABLE_CHARACTER),
                                errmsg("veldadb: the memo has characters that %s cannot hold (field %s)",
                                       rc->codec.name, f->name)));
            data = enc;
        }
        /* Checked after conversion, on the bytes that would go to the file. Text memos and bytea
           written to a memo field are held to the same rule. */
        if (memchr(data, 0x1A, len))
            ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                            errmsg("veldadb: a memo cannot hold the byte 0x1A (field %s): it ends the memo in the file", f->name)));
    }
    g_message[0] = 0;
    code = DBSETMEMFIELDDLL(g_env, (int16_t) field, data, (uint32_t) len);
    if (code != 0) engine_error(code, psprintf("writing the memo field %s of %s", f->name, rc->t->path));
}

/* ------------------------------------------------------------------------
 * Planning: pushing conditions on indexed keys down to index ranges
 * ------------------------------------------------------------------------ */

/* One condition of an index path: column OP value. */
typedef struct KeyCond {
    /* Equality is the middle value of the btree strategies, and KEY_IN is a number of its own
       outside their range, so the comparisons of strategies below do not take a list for a bound. */
    int strategy;  /* BTLessStrategyNumber .. BTGreaterStrategyNumber */
    Expr *value;   /* the other side, evaluated when the scan starts */
    char *text;    /* for EXPLAIN */
} KeyCond;

/* Made by vdbGetForeignRelSize and kept with the relation for the path and plan steps. att_field
   has the same meaning as the map of column_fields. */
typedef struct PlanInfo {
    TableDesc *t;
    int *att_field; /* per attribute number - 1 */
    int natts;
    bool modify_target;
} PlanInfo;

/* The strategy of "column = ANY (array)" (IN lists): one range per value. */
#define KEY_IN 100

/* The attribute of a Var of this relation, with its relabelling removed. */
static int var_attno(Node *node, Index relid) {
    while (node && IsA(node, RelabelType)) node = (Node *) ((RelabelType *) node)->arg;
    /* Returns 0 for anything but a plain column of this relation. System columns have negative
       numbers and a whole-row reference has 0, so callers accept only results above 0. */
    if (node && IsA(node, Var) && (Index) ((Var *) node)->varno == relid && ((Var *) node)->varlevelsup == 0)
        return ((Var *) node)->varattno;
    return 0;
}

/* Types whose values the wrapper turns into keys, per field type. */
static bool key_type_ok(char field_type, Oid column_type, Oid value_type) {
    switch (field_type) {
    case 'C':
        /* Fixed-length char columns are not listed, so conditions on them are not pushed down and
           remain ordinary filters. The same holds for field types without a case here. */
        return (column_type == TEXTOID || column_type == VARCHAROID) &&
               (value_type == TEXTOID || value_type == VARCHAROID || value_type == UNKNOWNOID);
    case 'N':
        return (column_type == INT2OID || column_type == INT4OID || column_type == INT8OID || column_type == NUMERICOID) &&
               (value_type == INT2OID || value_type == INT4OID || value_type == INT8OID || value_type == NUMERICOID);
    case 'D':
        return column_type == DATEOID && value_type == DATEOID;
    default:
        return false;
    }
}

/* When clause is "column OP value" on the key field of index ix, with a
 * btree comparison whose meaning is known, fills cond. */
static bool match_key_clause(PlannerInfo *root, RelOptInfo *baserel, PlanInfo *pi, int ix, Expr *clause,
                             KeyCond *cond, Relids *outer) {
    OpExpr *op;
    Node *left, *right, *value;
    int attno;
    Oid opno, coltype, valtype;
    Oid opfamily;
    int strategy;
    const IndexDesc *x = &pi->t->indexes[ix];
    const FieldDesc *f;
    Relids varnos;

    /* Lists take the first branch. The array may hold parameters but no columns of other
       relations, since its keys are worked out once at the start of the scan. */
    if (IsA(clause, ScalarArrayOpExpr)) {
        ScalarArrayOpExpr *sa = (ScalarArrayOpExpr *) clause;
        Node *arr;
        Oid elemtype;
        /* Accepts "= ANY", which is what IN becomes. The ALL form, used for NOT IN, is not a set
           of ranges that could be read one after the other. */
        if (!sa->useOr || list_length(sa->args) != 2) return false;
        attno = var_attno(linitial(sa->args), baserel->relid);
        arr = lsecond(sa->args);
        if (attno <= 0 || attno > pi->natts || pi->att_field[attno - 1] != x->field) return false;
        f = &pi->t->fields[x->field];
        varnos = pull_varnos(root, arr);
        if (!bms_is_empty(varnos) || contain_volatile_functions(arr)) return false;
        coltype = exprType(linitial(sa->args));
        elemtype = get_element_type(exprType(arr));
        if (!OidIsValid(elemtype) || !key_type_ok(f->type, coltype, elemtype)) return false;
        opfamily = get_opclass_family(GetDefaultOpClass(coltype, BTREE_AM_OID));
        if (!OidIsValid(opfamily) || get_op_opfamily_strategy(sa->opno, opfamily) != BTEqualStrategyNumber) return false;
        if (f->type == 'C' && OidIsValid(sa->inputcollid) && !get_collation_isdeterministic(sa->inputcollid)) return false;
        cond->strategy = KEY_IN;
        cond->value = (Expr *) arr;
        cond->text = psprintf("%s IN (%s)", get_attname(planner_rt_fetch(baserel->relid, root)->relid, attno, false),
                              IsA(arr, Const) ? "constants" : "parameters");
        return true;
    }
    if (!IsA(clause, OpExpr)) return false;
    op = (OpExpr *) clause;
    if (list_length(op->args) != 2) return false;
    left = linitial(op->args);
    right = lsecond(op->args);
    opno = op->opno;
    if ((attno = var_attno(left, baserel->relid)) > 0)
        value = right;
    else if ((attno = var_attno(right, baserel->relid)) > 0) {
        value = left;
        /* The column stands on the right, so the operator is turned round: "5 < col" is treated as
           "col > 5". An operator without a commutator cannot be used. */
        opno = get_commutator(opno);
        if (!OidIsValid(opno)) return false;
    } else
        return false;
    if (attno > pi->natts || pi->att_field[attno - 1] != x->field) return false;
    f = &pi->t->fields[x->field];
    varnos = pull_varnos(root, value);
    /* The value is computed once per scan to set the range, and the condition is checked again on
       the rows. A volatile function could give two different answers, so such a condition stays a
       filter. */
    if (bms_is_member(baserel->relid, varnos) || contain_volatile_functions(value)) return false;
    /* A value with columns of another relation is usable only for a parameterized path. Callers
       that pass no outer set are looking for conditions the table can satisfy alone. */
    if (!bms_is_empty(varnos) && !outer) return false;
    coltype = exprType(left == value ? right : left);
    valtype = exprType(value);
    if (!key_type_ok(f->type, coltype, valtype)) return false;
    /* The operator's meaning in the type's default btree family. */
    opfamily = get_opclass_family(GetDefaultOpClass(coltype, BTREE_AM_OID));
    if (!OidIsValid(opfamily)) return false;
    /* Asks for the operator's place in the type's btree family instead of its name, so a user's
       own operator called "<" is not mistaken for the ordering one. */
    strategy = get_op_opfamily_strategy(opno, opfamily);
    if (strategy < BTLessStrategyNumber || strategy > BTGreaterStrategyNumber) return false;
    if (f->type == 'C') {
        /* Byte order is not the collation's order: equality only, and only
         * where equality is byte equality. */
        if (strategy != BTEqualStrategyNumber) return false;
        /* Under a nondeterministic collation two texts may be equal without having the same bytes,
           and an index range would miss rows. */
        if (OidIsValid(op->inputcollid) && !get_collation_isdeterministic(op->inputcollid)) return false;
    }
    cond->strategy = strategy;
    cond->value = (Expr *) value;
    cond->text = psprintf("%s %s %s", get_attname(planner_rt_fetch(baserel->relid, root)->relid, attno, false),
                          get_opname(opno),
                          IsA(value, Const) ? "constant" : (bms_is_empty(varnos) ? "parameter" : "outer value"));
    /* Replaces the general wording by the constant itself, so EXPLAIN shows the value. The text is
       for display and has no part in the scan. */
    if (IsA(value, Const)) {
        Const *c = (Const *) value;
        if (c->constisnull)
            cond->text = psprintf("%s %s NULL", get_attname(planner_rt_fetch(baserel->relid, root)->relid, attno, false), get_opname(opno));
        else {
            Oid fn;
            bool varlena;
            getTypeOutputInfo(c->consttype, &fn, &varlena);
            cond->text = psprintf("%s %s %s", get_attname(planner_rt_fetch(baserel->relid, root)->relid, attno, false),
                                  get_opname(opno), quote_literal_cstr(OidOutputFunctionCall(fn, c->constvalue)));
        }
    }
    if (outer) *outer = varnos;
    return true;
}

static void vdbGetForeignRelSize(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid) {
    PlanInfo *pi = palloc0(sizeof(PlanInfo));
    Relation rel;

    /* Opens the files at the first planning of the table in this backend and takes the description
       from the cache afterwards, so errors about missing files or fields appear here, at planning. */
    pi->t = table_desc(foreigntableid);
    /* No lock is taken because the planner already holds one on the table. */
    rel = table_open(foreigntableid, NoLock);
    pi->natts = RelationGetDescr(rel)->natts;
    pi->att_field = column_fields(rel, pi->t);
    table_close(rel, NoLock);
    /* The table itself or a partition of it is changed by this statement. */
    pi->modify_target = (root->parse->resultRelation == (int) baserel->relid ||
                         bms_is_member(baserel->relid, root->all_result_relids)) &&
                        (root->parse->commandType == CMD_UPDATE || root->parse->commandType == CMD_DELETE);
    /* The record count from the file size includes deleted records, which a scan leaves out, so
       the estimate is an upper one for files that were not packed. */
    baserel->tuples = pi->t->records;
    baserel->rows = clamp_row_est(pi->t->records *
                                  clauselist_selectivity(root, baserel->baserestrictinfo, 0, JOIN_INNER, NULL));
    baserel->fdw_private = pi;
}

/* Costs: a natural scan reads the whole file; an index range reads a path
 * of pages and then one record per key. */
static void natural_cost(PlanInfo *pi, RelOptInfo *baserel, Cost *startup, Cost *total) {
    /* With records of 100 bytes and 10000 of them, 1000000 / 8192 is rounded up to 123 pages, plus
       one for the header. At the default cost settings that is 10 + 124 + 100 for a query without
       conditions. */
    double pages = ceil((double) pi->t->record_len * pi->t->records / BLCKSZ) + 1;
    *startup = 10.0; /* the open of the files */
    *total = *startup + seq_page_cost * pages + cpu_tuple_cost * pi->t->records +
             cpu_operator_cost * pi->t->records * list_length(baserel->baserestrictinfo);
}

/* A rescanned path (one range per outer row) has its files open already:
 * its start is the descent of the tree alone. A key costs the read of its
 * record (mostly from the system's cache) and its conversion. */
static void index_cost(PlanInfo *pi, double keys, bool rescanned, Cost *startup, Cost *total) {
    /* Assumes about 20 keys per index page. For 10000 records log(10000) / log(20) is 3.07,
       rounded up to 4 levels; at the default settings the descent costs 0.2 and one key 0.065, so
       a single lookup by an outer row is far below a natural scan. */
    double depth = pi->t->records > 1 ? ceil(log(pi->t->records) / log(20.0)) : 1;
    *startup = (rescanned ? 0.0 : 10.0) + depth * cpu_operator_cost * 20;
    *total = *startup + keys * (seq_page_cost * 0.05 + cpu_tuple_cost + cpu_index_tuple_cost);
}

/* fdw_private of a path: the index position and its conditions as a list
 * of (strategy, text) pairs; the values travel in the same order. */
static List *path_private(int ix, List *conds) {
    /* The three lists run in parallel, one element per condition, and must keep the same order:
       vdbGetForeignPlan hands the values to the executor apart from the strategies, and start_scan
       pairs them again by position. */
    List *strategies = NIL, *texts = NIL, *values = NIL;
    ListCell *cell;
    foreach (cell, conds) {
        KeyCond *c = (KeyCond *) lfirst(cell);
        strategies = lappend_int(strategies, c->strategy);
        texts = lappend(texts, makeString(c->text));
        values = lappend(values, c->value);
    }
    return list_make4(makeInteger(ix), strategies, texts, values);
}

static void vdbGetForeignPaths(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid) {
    PlanInfo *pi = (PlanInfo *) baserel->fdw_private;
    Cost startup, total;
    int ix;

    /* The natural scan is offered in any case, so a plan exists even when no index serves. Its
       private list holds just -1, and the plan step must not look for the other elements then. */
    natural_cost(pi, baserel, &startup, &total);
    add_path(baserel, (Path *) create_foreignscan_path(root, baserel, NULL, baserel->rows, startup, total, NIL, NULL,
                                                       NULL, list_make1(makeInteger(-1))));
    for (ix = 0; ix < pi->t->nindexes; ++ix) {
        List *conds = NIL, *clauses = NIL;
        ListCell *cell;
        bool has_in = false;
        /* The key is an expression or does not match the width of its field, so no condition can
           be turned into a range on it. */
        if (pi->t->indexes[ix].field < 0) continue;
        foreach (cell, baserel->baserestrictinfo) {
            RestrictInfo *ri = (RestrictInfo *) lfirst(cell);
            KeyCond *c = palloc0(sizeof(KeyCond));
            /* The conditions on the key of one index are collected into a single path; start_scan
               narrows the range by all of them together. */
            if (match_key_clause(root, baserel, pi, ix, ri->clause, c, NULL)) {
                if (c->strategy == KEY_IN) {
                    if (has_in) continue; /* one list per scan; the others stay filters */
                    has_in = true;
                }
                conds = lappend(conds, c);
                clauses = lappend(clauses, ri);
            }
        }
        if (conds) {
            /* Only the conditions on the key count here, since the scan reads the records of the
               range before the remaining conditions remove rows. The path's row count, by
               contrast, reflects all conditions. */
            double keys = clamp_row_est(pi->t->records * clauselist_selectivity(root, clauses, 0, JOIN_INNER, NULL));
            index_cost(pi, keys, false, &startup, &total);
            total += cpu_operator_cost * keys * list_length(baserel->baserestrictinfo);
            add_path(baserel, (Path *) create_foreignscan_path(root, baserel, NULL, baserel->rows, startup, total, NIL,
                                                               NULL, NULL, path_private(ix, conds)));
        }
        /* Join conditions on the key: a path parameterized by the other
         * side (one range per outer row). */
        foreach (cell, baserel->joininfo) {
            RestrictInfo *ri = (RestrictInfo *) lfirst(cell);
            KeyCond *c = palloc0(sizeof(KeyCond));
            Relids outer = NULL;
            if (match_key_clause(root, baserel, pi, ix, ri->clause, c, &outer) && !bms_is_empty(outer) &&
                c->strategy == BTEqualStrategyNumber) {
                /* Joins use equality alone. The parameter information makes the planner account
                   for the outer relations that have to deliver the value, and gives the row
                   estimate per outer row. */
                ParamPathInfo *ppi = get_baserel_parampathinfo(root, baserel, outer);
                double keys = clamp_row_est(pi->t->records * clauselist_selectivity(root, list_make1(ri), baserel->relid, JOIN_INNER, NULL));
                index_cost(pi, keys, true, &startup, &total);
                add_path(baserel, (Path *) create_foreignscan_path(root, baserel, NULL, ppi->ppi_rows, startup, total,
                                                                   NIL, outer, NULL, path_private(ix, list_make1(c))));
            }
        }
        /* Join conditions the planner keeps as equivalence classes. */
        {
            ListCell *ec_cell;
            /* The planner files an equality such as a.id = b.id under an equivalence class and not
               in joininfo, so the usual join on a key would be missed without this pass. */
            foreach (ec_cell, root->eq_classes) {
                EquivalenceClass *ec = (EquivalenceClass *) lfirst(ec_cell);
                ListCell *m1;
                EquivalenceMember *mine = NULL;
                /* With a constant in the class, the column already has its own condition against
                   that constant, and the first loop has used it. */
                if (ec->ec_has_volatile || list_length(ec->ec_members) < 2 || ec->ec_has_const) continue;
                foreach (m1, ec->ec_members) {
                    EquivalenceMember *em = (EquivalenceMember *) lfirst(m1);
                    int attno = var_attno((Node *) em->em_expr, baserel->relid);
                    if (attno > 0 && attno <= pi->natts && pi->att_field[attno - 1] == pi->t->indexes[ix].field)
                        mine = em;
                }
                /* The class has no member that is a column over this index's key field, so it
                   cannot give a lookup. */
                if (!mine) continue;
                foreach (m1, ec->ec_members) {
                    EquivalenceMember *em = (EquivalenceMember *) lfirst(m1);
                    Relids outer;
                    List *jcs;
                    ListCell *jc;
                    /* Skips the column itself, child members, expressions that use this table and
                       members without any relation. What remains is a value that another relation
                       can supply. */
                    if (em == mine || em->em_is_child || bms_is_member(baserel->relid, em->em_relids) ||
                        bms_is_empty(em->em_relids))
                        continue;
                    outer = em->em_relids;
                    jcs = generate_join_implied_equalities(root, bms_union(baserel->relids, outer), outer, baserel);
                    foreach (jc, jcs) {
                        RestrictInfo *ri = (RestrictInfo *) lfirst(jc);
                        KeyCond *c = palloc0(sizeof(KeyCond));
                        Relids o = NULL;
                        if (match_key_clause(root, baserel, pi, ix, ri->clause, c, &o) && !bms_is_empty(o) &&
                            c->strategy == BTEqualStrategyNumber) {
                            ParamPathInfo *ppi = get_baserel_parampathinfo(root, baserel, o);
                            /* A fixed assumption instead of a selectivity estimate: one record in
                               200 per outer row, so 50 keys for a table of 10000 records. */
                            double keys = clamp_row_est(pi->t->records * 0.005);
                            index_cost(pi, keys, true, &startup, &total);
                            add_path(baserel, (Path *) create_foreignscan_path(root, baserel, NULL, ppi->ppi_rows,
                                                                               startup, total, NIL, o, NULL,
                                                                               path_private(ix, list_make1(c))));
                            /* One path per member of the class is enough, so the first usable
                               clause ends the search. */
                            break;
                        }
                    }
                }
            }
        }
    }
}

/* fdw_private of the plan: index position (-1 natural), strategies, texts,
 * modify-target flag. fdw_exprs: the condition values. */
static ForeignScan *vdbGetForeignPlan(PlannerInfo *root, RelOptInfo *baserel, Oid foreigntableid,
                                      ForeignPath *best_path, List *tlist, List *scan_clauses, Plan *outer_plan) {
    PlanInfo *pi = (PlanInfo *) baserel->fdw_private;
    List *priv = best_path->fdw_private;
    int ix = intVal(linitial(priv));
    List *strategies = NIL, *texts = NIL, *values = NIL;

    if (ix >= 0) {
        /* The first element alone is present for the natural scan, so the three lists are read for
           an index path only. */
        strategies = lsecond(priv);
        texts = lthird(priv);
        values = lfourth(priv);
    }
    /* Every condition is checked again on the rows the range gives: the
     * range is a superset (blank padding, rounding to the field's
     * decimals, strict bounds). */
    scan_clauses = extract_actual_clauses(scan_clauses, false);
    {
        /* The columns the query reads (all of them for a whole-row
         * reference): the others are not converted. */
        Bitmapset *attrs = NULL;
        List *needed = NIL;
        ListCell *cell;
        int i;
        bool all = false;
        pull_varattnos((Node *) baserel->reltarget->exprs, baserel->relid, &attrs);
        foreach (cell, scan_clauses) pull_varattnos((Node *) lfirst(cell), baserel->relid, &attrs);
        /* pull_varattnos shifts the numbers so that system columns fit into the set. Attribute 0,
           the whole row, stands for all columns. */
        if (bms_is_member(0 - FirstLowInvalidHeapAttributeNumber, attrs)) all = true;
        for (i = 1; i <= pi->natts; ++i)
            if (all || bms_is_member(i - FirstLowInvalidHeapAttributeNumber, attrs)) needed = lappend_int(needed, i);
        /* The values go into the expression list of the plan, so the planner replaces parameters
           and outer columns in them. The private list must keep its order of five, because the
           scan and EXPLAIN read it by position. */
        return make_foreignscan(tlist, scan_clauses, baserel->relid, values,
                                list_make5(makeInteger(ix), strategies, texts, makeInteger(pi->modify_target ? 1 : 0), needed),
                                NIL, NIL, outer_plan);
    }
}

/* ------------------------------------------------------------------------
 * Scans
 * ------------------------------------------------------------------------ */

typedef struct VdbScan {
    /* State of one running scan. It reads in one of three ways: by record number in natural order
       (ix below 0), through the range of an index, or from the list recnos when the rows are to be
       changed. in_keys adds a chain of ranges to the second way. */
    int16 area;
    RowContext rc;
    int ix;
    IndexDesc *index;
    List *strategies;
    List *value_states;
    bool modify_target;
    bool started;
    bool empty;
    uint32 limit;      /* records that existed when the scan started */
    uint32 *recnos;    /* the range's records, read before the first row (modify targets) */
    uint32 nrecnos, next;
    uint32 natural_next; /* natural order: the next record number to read */
    bool *needed;        /* per attribute: read by the query */
    char *in_keys;       /* the keys of an IN list, sorted, key size each */
    int n_in, in_pos;
    char *record;      /* buffer A of the area */
} VdbScan;

static void vdbBeginForeignScan(ForeignScanState *node, int eflags) {
    ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
    Relation rel = node->ss.ss_currentRelation;
    VdbScan *s = palloc0(sizeof(VdbScan));
    TableDesc *t;

    node->fdw_state = s;
    /* Marks that no area is held. vdbEndForeignScan tests it, because a plain EXPLAIN returns
       before the files are opened and still runs the end function. */
    s->area = -1;
    s->ix = intVal(linitial(plan->fdw_private));
    s->strategies = lsecond(plan->fdw_private);
    s->modify_target = intVal(lfourth(plan->fdw_private)) != 0;
    {
        List *needed = (List *) list_nth(plan->fdw_private, 4);
        ListCell *cell;
        s->needed = palloc0(sizeof(bool) * Max(RelationGetDescr(rel)->natts, 1));
        foreach (cell, needed) s->needed[lfirst_int(cell) - 1] = true;
    }
    if (eflags & EXEC_FLAG_EXPLAIN_ONLY) return;
    t = table_desc(RelationGetRelid(rel));
    row_context_init(&s->rc, rel, t);
    s->value_states = ExecInitExprList(plan->fdw_exprs, (PlanState *) node);
    if (s->ix >= 0) {
        /* The plan holds the position of the index, and a cached plan may be older than the
           table's options. A position past the end is refused here. */
        if (s->ix >= t->nindexes) ereport(ERROR, (errcode(ERRCODE_FDW_ERROR), errmsg("veldadb: the table's indexes changed since the plan was made")));
        s->index = &t->indexes[s->ix];
        /* Only the index of the plan is opened, which makes it the controlling one. The others are
           not needed, as this area reads and does not write. */
        s->area = open_table(t->path, s->index->path);
    } else
        s->area = open_table(t->path, NULL);
    use_area(s->area);
    /* The buffer's address is fetched once and used for each row. It stays that of this area,
       while its content changes with each move of the record pointer. */
    s->record = DBBUFFERADLL(g_env);
}

/* The key of a condition value, or false when no record can match (a
 * value the field cannot hold). For bounds, *open is set when the value
 * lies beyond every key in the bound's direction (the bound is dropped). */
static bool value_key(VdbScan *s, int strategy, Datum value, Oid valtype, char *key, bool *open) {
    /* The key must have exactly the bytes the index holds, since ranges are compared bytewise.
       Three results are possible: true with a key, true with *open set for a condition that does
       not narrow, and false when the condition excludes every record. */
    const FieldDesc *f = &s->rc.t->fields[s->index->field];
    int size = s->index->key_size;
    *open = false;
    if (f->type == 'C') {
        char *txt = TextDatumGetCString(value);
        char *enc;
        int len;
        if (!text_into_table(&s->rc.codec, txt, strlen(txt), &enc, &len, false)) return false;
        /* A text longer than the field equals no stored value. Shorter ones are padded with
           blanks, as in the file: "AB" in a field of four becomes "AB" and two blanks. */
        if (len > size) return false;
        memcpy(key, enc, len);
        memset(key + len, ' ', size - len);
        return true;
    }
    if (f->type == 'D') {
        int y, m, d;
        DateADT date = DatumGetDateADT(value);
        char buf[16];
        bool lower = strategy == BTGreaterStrategyNumber || strategy == BTGreaterEqualStrategyNumber;
        if (DATE_NOT_FINITE(date)) {
            if (strategy == BTEqualStrategyNumber) return false;
            /* -infinity as a lower bound or infinity as an upper: no bound */
            if ((DATE_IS_NOBEGIN(date) && lower) || (DATE_IS_NOEND(date) && !lower)) {
                *open = true;
                return true;
            }
            return false;
        }
        j2date(date + POSTGRES_EPOCH_JDATE, &y, &m, &d);
        /* Years outside 1 to 9999 cannot be stored. "col > date" with such an early date holds for
           every stored date, so the bound is dropped; "col < date" holds for none, so the scan is
           empty. */
        if (y < 1) {
            if (strategy == BTEqualStrategyNumber || !lower) return false;
            *open = true;
            return true;
        }
        if (y > 9999) {
            if (strategy == BTEqualStrategyNumber || lower) return false;
            *open = true;
            return true;
        }
        /* The key of a date is its text, year first, so the order of the bytes is the order of the
           dates. */
        snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
        memcpy(key, buf, 8);
        return true;
    }
    /* N: the sorted form of the number in the field's width and decimals. */
    {
        double v, max, min;
        /* Digit places before the decimal point: a field N 6,2 has 6 - 3 = 3 of them, and N 5
           without decimals has 5. */
        int intpos = f->len - (f->dec > 0 ? f->dec + 1 : 0);
        bool lower = strategy == BTGreaterStrategyNumber || strategy == BTGreaterEqualStrategyNumber;
        if (valtype == INT8OID || valtype == INT4OID || valtype == INT2OID) {
            int64 i = valtype == INT8OID ? DatumGetInt64(value) : valtype == INT4OID ? DatumGetInt32(value) : DatumGetInt16(value);
            if (i > (INT64CONST(1) << 53) || i < -(INT64CONST(1) << 53)) {
                /* Beyond a double's integers: no field of up to 15 digits
                 * holds it. */
                if (f->len <= 15) goto out_of_field;
                *open = true;
                return strategy != BTEqualStrategyNumber;
            }
            v = (double) i;
        } else {
            Numeric n = DatumGetNumeric(value);
            char *txt;
            int digits = 0;
            const char *p;
            if (numeric_is_nan(n)) return false;
            /* Infinities skip the conversion and go straight to the range check, where they lie
               beyond the largest or smallest value and so either drop the bound or empty the scan. */
            if (numeric_is_inf(n)) {
                v = DatumGetCString(DirectFunctionCall1(numeric_out, NumericGetDatum(n)))[0] == '-' ? -INFINITY : INFINITY;
                goto range_check;
            }
            /* Trailing zeros are removed before the digits are counted, so 1.500000000000000000
               counts as two digits and can still become a key. */
            txt = numeric_normalize(n);
            for (p = txt; *p; ++p)
                if (*p >= '0' && *p <= '9') ++digits;
            if (digits > 15) {
                /* A double would not keep it exactly: no narrowing. */
                if (strategy == BTEqualStrategyNumber) {
                    *open = true; /* read the whole index; the condition sorts it out */
                    return true;
                }
                *open = true;
                return true;
            }
            v = DatumGetFloat8(DirectFunctionCall1(numeric_float8, NumericGetDatum(n)));
        }
    range_check:
        if (intpos < 1) {
            *open = true;
            return true;
        }
        /* For N 6,2 the largest value is 1000 - 0.01 = 999.99 and the smallest is -(100 - 0.01) =
           -99.99, since the sign takes one place. "col < 5000" then needs no bound, and "col >
           5000" or "col = 5000" can match nothing. */
        max = pow(10.0, intpos) - pow(10.0, -f->dec);
        min = -(pow(10.0, intpos - 1) - pow(10.0, -f->dec));
        if (v > max) {
            if (strategy == BTEqualStrategyNumber || lower) return false;
            *open = true;
            return true;
        }
        if (v < min) {
            if (strategy == BTEqualStrategyNumber || !lower) return false;
            *open = true;
            return true;
        }
        /* Rounds to the field's decimals. For two decimals, "col > 1.234" starts at the key of
           1.23, which may give rows too many but none too few; the check on the rows removes them. */
        FLOATTOSORTEDSTR(v, key, (int16_t) size, (int16_t) f->dec);
        return true;
    out_of_field:
        if (strategy == BTEqualStrategyNumber) return false;
        if ((v = (double) (valtype == INT8OID ? DatumGetInt64(value) : 0)) > 0) {
            if (lower) return false;
        } else if (!lower)
            return false;
        *open = true;
        return true;
    }
}

/* Limits the index to the IN list's current key. */
static void in_range(VdbScan *s) {
    /* The lower and upper bound are the same key, so the range holds exactly the records with that
       key. The copy adds the ending zero byte that the packed list of keys does not have. */
    int size = s->index->key_size;
    char *k = palloc(size + 1);
    int16_t code;
    memcpy(k, s->in_keys + (Size) s->in_pos * size, size);
    k[size] = 0;
    use_area(s->area);
    code = DBSETRANGEDLL(g_env, k, k, (int16_t) size);
    if (code != 0) engine_error(code, psprintf("setting a range on %s", s->index->path));
}

/* At the end of one IN key's range: the next key's first record. */
static void in_next_keys(VdbScan *s) {
    int16_t code;
    /* Goes on until a key has a record or the list is used up, so keys without records are passed
       over. Without a list the loop does not run, and callers need not ask which kind of scan it
       is. At the last key the area stays at end of file, which ends the scan. */
    while (s->in_keys && DBEOFDLL(g_env) && s->in_pos + 1 < s->n_in) {
        ++s->in_pos;
        in_range(s);
        code = DBTOPDLL(g_env);
        if (code != 0) engine_error(code, psprintf("reading %s", s->rc.t->path));
    }
}

/* Positions the scan on its first record: the index range from the
 * conditions, or the natural order. */
static void start_scan(ForeignScanState *node, VdbScan *s) {
    ExprContext *econtext = node->ss.ps.ps_ExprContext;
    int16_t code;

    s->started = true;
    s->empty = false;
    use_area(s->area);
    /* Appended records get higher numbers, so this count separates what the scan may see from what
       comes later. Without it, an INSERT that selects from the same table could read its own new
       rows. */
    s->limit = (uint32) DBRECCOUNTDLL(g_env);
    if (s->ix >= 0) {
        int size = s->index->key_size;
        char *low = palloc(size + 1), *high = palloc(size + 1), *key = palloc(size + 1);
        bool has_low = false, has_high = false;
        ListCell *vc, *sc;
        /* Expression results and the work of building keys go to short-lived memory. The three key
           buffers were allocated before the switch, so they are not part of it. */
        MemoryContext old = MemoryContextSwitchTo(econtext->ecxt_per_tuple_memory);
        ExprState *in_list = NULL;
        s->in_keys = NULL;
        s->n_in = s->in_pos = 0;
        forboth (vc, s->value_states, sc, s->strategies) {
            ExprState *es = (ExprState *) lfirst(vc);
            int strategy = lfirst_int(sc);
            bool isnull, open;
            Datum v;
            if (strategy == KEY_IN) {
                /* Set aside until the other conditions are done, because their bounds are used to
                   thin out the list. */
                in_list = es;
                continue;
            }
            v = ExecEvalExpr(es, econtext, &isnull);
            if (isnull || !value_key(s, strategy, v, exprType((Node *) es->expr), key, &open)) {
                s->empty = true; /* column OP NULL, or a value no field holds */
                break;
            }
            if (open) continue;
            /* Everything but an upper bound gives a lower one, so equality sets both ends. Of
               several lower bounds the largest key wins: "col >= 10 AND col > 20" starts at the
               key of 20, strict bounds being treated as inclusive. */
            if (strategy != BTLessStrategyNumber && strategy != BTLessEqualStrategyNumber &&
                (!has_low || memcmp(key, low, size) > 0)) {
                memcpy(low, key, size);
                has_low = true;
            }
            if (strategy != BTGreaterStrategyNumber && strategy != BTGreaterEqualStrategyNumber &&
                (!has_high || memcmp(key, high, size) < 0)) {
                memcpy(high, key, size);
                has_high = true;
            }
        }
        /* The bounds exclude each other, as in "col > 20 AND col < 10", so no range is set and
           nothing is read. */
        if (!s->empty && has_low && has_high && memcmp(low, high, size) > 0) s->empty = true;
        if (!s->empty && in_list) {
            /* The list's keys inside the other bounds, sorted, once each. */
            bool isnull;
            Datum arr = ExecEvalExpr(in_list, econtext, &isnull);
            Datum *elems;
            bool *enulls;
            int n, i, kept = 0;
            int16 typlen;
            bool typbyval;
            char typalign;
            ArrayType *a;
            Oid elemtype;
            if (isnull) {
                s->empty = true;
            } else {
                a = DatumGetArrayTypeP(arr);
                elemtype = ARR_ELEMTYPE(a);
                get_typlenbyvalalign(elemtype, &typlen, &typbyval, &typalign);
                deconstruct_array(a, elemtype, typlen, typbyval, typalign, &elems, &enulls, &n);
                /* The keys are needed while rows are fetched, long after the per-tuple memory is
                   reset, so they are stored for the length of the query. They are packed one
                   behind the other, size bytes each, without separators. */
                s->in_keys = MemoryContextAlloc(node->ss.ps.state->es_query_cxt, (Size) Max(n, 1) * size + 1);
                for (i = 0; i < n; ++i) {
                    bool open;
                    char *k = s->in_keys + (Size) kept * size;
                    /* A null element or a value that the field cannot hold matches nothing and is
                       left out; the rest of the list still counts. */
                    if (enulls[i] || !value_key(s, BTEqualStrategyNumber, elems[i], elemtype, key, &open)) continue;
                    if (open) { /* a value too precise for a key: no narrowing at all */
                        /* Drops the whole list and not just this element, since its rows could not
                           be found by a key. The value -1 keeps the tests below from taking this
                           for an empty list, and the remaining bounds, if there are any, still
                           limit the range. */
                        s->in_keys = NULL;
                        kept = -1;
                        break;
                    }
                    if ((has_low && memcmp(key, low, size) < 0) || (has_high && memcmp(key, high, size) > 0)) continue;
                    memcpy(k, key, size);
                    ++kept;
                }
                if (kept == 0) s->empty = true;
                if (kept > 0) {
                    /* insertion sort, then duplicates out */
                    int j, w = 0;
                    char *tmp = palloc(size);
                    /* Sorted keys make the ranges follow the index order, and equal neighbours are
                       then dropped, since a key given twice would return its rows twice. The keys
                       of 30, 10 and 30 end up as those of 10 and 30. */
                    for (i = 1; i < kept; ++i)
                        for (j = i; j > 0 && memcmp(s->in_keys + (Size) (j - 1) * size, s->in_keys + (Size) j * size, size) > 0; --j) {
                            memcpy(tmp, s->in_keys + (Size) j * size, size);
                            memcpy(s->in_keys + (Size) j * size, s->in_keys + (Size) (j - 1) * size, size);
                            memcpy(s->in_keys + (Size) (j - 1) * size, tmp, size);
                        }
                    for (i = 0; i < kept; ++i)
                        if (w == 0 || memcmp(s->in_keys + (Size) (w - 1) * size, s->in_keys + (Size) i * size, size) != 0) {
                            if (w != i) memcpy(s->in_keys + (Size) w * size, s->in_keys + (Size) i * size, size);
                            ++w;
                        }
                    s->n_in = w;
                }
            }
        }
        MemoryContextSwitchTo(old);
        if (s->empty) return;
        low[size] = high[size] = 0;
        use_area(s->area);
        /* Clears any earlier range, since the area may come from another scan or from a previous
           run of this one; otherwise a scan without bounds would still be limited. */
        DBSETRANGEDLL(g_env, NULL, NULL, 0);
        if (s->in_keys) {
            in_range(s);
        } else if (has_low || has_high) {
            code = DBSETRANGEDLL(g_env, has_low ? low : NULL, has_high ? high : NULL, (int16_t) size);
            if (code != 0) engine_error(code, psprintf("setting a range on %s", s->index->path));
        }
    }
    if (s->ix < 0) {
        /* Natural order goes record by record: a move to a record number
         * reads that record alone, where a skip in shared mode also
         * recounts the table each time. */
        s->natural_next = 1;
        return;
    }
    code = DBTOPDLL(g_env);
    if (code != 0) engine_error(code, psprintf("reading %s", s->rc.t->path));
    in_next_keys(s);
    if (s->modify_target) {
        /* The rows are changed while the scan goes on: its keys move in the
         * index. Read the range to its end first, then visit the records. */
        uint32 cap = 64;
        /* Iterate runs in the per-tuple context: the list lives with the query. */
        s->recnos = MemoryContextAlloc(node->ss.ps.state->es_query_cxt, sizeof(uint32) * cap);
        s->nrecnos = 0;
        while (!DBEOFDLL(g_env)) {
            uint32 r = (uint32) DBRECNODLL(g_env);
            /* Records added since the scan began are left out here already, so the list needs no
               such test later. */
            if (r <= s->limit) {
                if (s->nrecnos == cap) {
                    cap *= 2;
                    s->recnos = repalloc(s->recnos, sizeof(uint32) * cap);
                }
                s->recnos[s->nrecnos++] = r;
            }
            CHECK_FOR_INTERRUPTS();
            use_area(s->area);
            code = DBSKIPDLL(g_env, 1);
            if (code != 0) engine_error(code, psprintf("reading %s", s->index->path));
            in_next_keys(s);
        }
        s->next = 0;
        DBSETORDERSTOPDLL(g_env, -1);
    }
}

static TupleTableSlot *vdbIterateForeignScan(ForeignScanState *node) {
    VdbScan *s = (VdbScan *) node->fdw_state;
    TupleTableSlot *slot = node->ss.ss_ScanTupleSlot;
    TupleDesc tupdesc = slot->tts_tupleDescriptor;
    Datum *values;
    bool *nulls;
    uint32 recno;
    int16_t code;
    int i;
    HeapTuple tuple;
    MemoryContext old;

    ExecClearTuple(slot);
    /* The first call positions the scan on its first record and must not move on, so it jumps over
       the skip below. Later calls come here standing on the record they returned last. */
    if (!s->started) {
        start_scan(node, s);
        goto positioned;
    }
next:
    /* Moves on only in an index range. The other two ways carry their own counters, and an empty
       scan has nothing to move. */
    if (!s->empty && !s->recnos && s->ix >= 0) {
        use_area(s->area);
        code = DBSKIPDLL(g_env, 1);
        if (code != 0) engine_error(code, psprintf("reading %s", s->rc.t->path));
        in_next_keys(s);
    }
positioned:
    if (s->empty) return slot;
    use_area(s->area);
    if (s->ix < 0) {
        for (;;) {
            if (s->natural_next > s->limit) return slot;
            code = DBGOTODLL(g_env, (int32_t) s->natural_next++);
            if (code != 0) engine_error(code, psprintf("reading %s", s->rc.t->path));
            /* A move to a record number does not pass over deleted records as a skip does, so the
               flag has to be tested here, and again for the list of record numbers below. */
            if (!DBDELETEDDLL(g_env)) break;
            if ((s->natural_next & 1023) == 0) CHECK_FOR_INTERRUPTS();
        }
    } else if (s->recnos) {
        for (;;) {
            if (s->next >= s->nrecnos) return slot;
            code = DBGOTODLL(g_env, (int32_t) s->recnos[s->next++]);
            if (code != 0) engine_error(code, psprintf("reading %s", s->rc.t->path));
            if (!DBDELETEDDLL(g_env)) break;
        }
    } else if (DBEOFDLL(g_env))
        return slot;
    recno = (uint32) DBRECNODLL(g_env);
    if (recno > s->limit) {
        /* Appended after the scan began (by this statement or another
         * program): not part of this scan. In natural order every later
         * record is newer too. */
        if (s->ix < 0) {
            s->empty = true;
            return slot;
        }
        /* In an index range a newer record can stand between older ones, so the scan goes on past
           it instead of ending. */
        CHECK_FOR_INTERRUPTS();
        goto next;
    }
    old = MemoryContextSwitchTo(node->ss.ps.ps_ExprContext->ecxt_per_tuple_memory);
    values = palloc(sizeof(Datum) * tupdesc->natts);
    nulls = palloc(sizeof(bool) * tupdesc->natts);
    for (i = 0; i < tupdesc->natts; ++i) {
        /* Columns the query does not use are set to null without being converted. This saves memo
           reads and also means that bad data in an unused column raises no error. */
        if (s->rc.fields[i] < 0 || !s->needed[i]) {
            nulls[i] = true;
            continue;
        }
        values[i] = field_datum(&s->rc, i, s->record, recno, &nulls[i]);
    }
    tuple = heap_form_tuple(tupdesc, values, nulls);
    MemoryContextSwitchTo(old);
    /* The record number goes into the block part of ctid, with offset 1. lock_row takes it out
       again to find the record of an UPDATE or DELETE. */
    ItemPointerSet(&tuple->t_self, recno, 1);
    /* The tuple lies in per-tuple memory, which is reset for the next row, so the slot must not
       free it. */
    ExecStoreHeapTuple(tuple, slot, false);
    return slot;
}

static void vdbReScanForeignScan(ForeignScanState *node) {
    /* Only marks the scan as not started. The next fetch evaluates the conditions again with the
       new parameter values and takes a fresh record limit, while the area stays open; that is why
       rescanned paths are costed without the open. */
    VdbScan *s = (VdbScan *) node->fdw_state;
    s->started = false;
    s->empty = false;
    s->recnos = NULL;
}

static void vdbEndForeignScan(ForeignScanState *node) {
    VdbScan *s = (VdbScan *) node->fdw_state;
    /* The area is parked and not closed, so a statement that scans the same files again skips the
       open. After an error this function does not run, and the transaction callback closes the
       area. */
    if (s && s->area >= 0) area_park(s->area);
}

static void vdbExplainForeignScan(ForeignScanState *node, ExplainState *es) {
    ForeignScan *plan = (ForeignScan *) node->ss.ps.plan;
    Relation rel = node->ss.ss_currentRelation;
    int ix = intVal(linitial(plan->fdw_private));
    List *texts = lthird(plan->fdw_private);
    /* Works without an open scan, so that a plain EXPLAIN can show the files too; the description
       comes from the cache or from a short open. */
    TableDesc *t = table_desc(RelationGetRelid(rel));

    ExplainPropertyText("VELDADB Table", t->path, es);
    if (ix >= 0 && ix < t->nindexes) {
        StringInfoData s;
        ListCell *cell;
        initStringInfo(&s);
        foreach (cell, texts) appendStringInfo(&s, "%s%s", s.len ? " AND " : "", strVal(lfirst(cell)));
        ExplainPropertyText("VELDADB Index", psprintf("%s (key %s)", t->indexes[ix].path, t->indexes[ix].expr), es);
        ExplainPropertyText("VELDADB Index Range", s.data, es);
    } else
        ExplainPropertyText("VELDADB Order", "natural (record number)", es);
    if (es->verbose || es->costs) ExplainPropertyFloat("VELDADB Records", NULL, t->records, 0, es);
}

/* ------------------------------------------------------------------------
 * ANALYZE: a sample of the records, for the planner's statistics
 * ------------------------------------------------------------------------ */

static int vdb_sample_rows(Relation rel, int elevel, HeapTuple *rows, int targrows, double *totalrows,
                           double *totaldeadrows) {
    /* Reads the table from first to last in natural order and keeps a random sample of at most
       targrows rows. The total counts the records the engine delivered, which gives the planner a
       row count. */
    TupleDesc tupdesc = RelationGetDescr(rel);
    TableDesc *t = table_desc(RelationGetRelid(rel));
    RowContext rc;
    MemoryContext tmp, old;
    Datum *values = palloc(sizeof(Datum) * Max(tupdesc->natts, 1));
    bool *nulls = palloc(sizeof(bool) * Max(tupdesc->natts, 1));
    int16 area;
    char *record;
    int numrows = 0;
    double seen = 0;
    int16_t code;

    row_context_init(&rc, rel, t);
    area = open_table(t->path, NULL);
    use_area(area);
    record = DBBUFFERADLL(g_env);
    /* Takes the values of one row and is reset after it. The sampled tuples are formed outside of
       it, in the caller's context, and so survive. */
    tmp = AllocSetContextCreate(CurrentMemoryContext, "veldadb analyze", ALLOCSET_DEFAULT_SIZES);
    /* The area is selected again before each skip, because converting values and waiting in the
       loop may run other code. */
    for (code = DBTOPDLL(g_env); code == 0 && !DBEOFDLL(g_env); use_area(area), code = DBSKIPDLL(g_env, 1)) {
        int slot = -1, i;
        uint32 recno;
        vacuum_delay_point();
        /* Reservoir sampling: every record is kept with the same chance. */
        if (numrows < targrows)
            slot = numrows;
        else {
            /* seen is the number of records before this one, and both ends of the range count.
               With a sample of 100 and 100 records seen, k runs from 0 to 100, so the 101st record
               is kept with the chance 100/101 and replaces the row at position k. */
            uint64 k = pg_prng_uint64_range(&pg_global_prng_state, 0, (uint64) seen);
            if (k < (uint64) targrows) slot = (int) k;
        }
        seen += 1;
        if (slot < 0) continue;
        use_area(area);
        recno = (uint32) DBRECNODLL(g_env);
        old = MemoryContextSwitchTo(tmp);
        for (i = 0; i < tupdesc->natts; ++i) {
            if (rc.fields[i] < 0) {
                nulls[i] = true;
                continue;
            }
            values[i] = field_datum(&rc, i, record, recno, &nulls[i]);
        }
        MemoryContextSwitchTo(old);
        /* Only a slot that is already filled holds a tuple to free. During the first targrows
           records the slot equals numrows, and nothing is replaced. */
        if (slot < numrows) heap_freetuple(rows[slot]);
        rows[slot] = heap_form_tuple(tupdesc, values, nulls);
        ItemPointerSet(&rows[slot]->t_self, recno, 1);
        if (slot == numrows) ++numrows;
        MemoryContextReset(tmp);
    }
    if (code != 0) engine_error(code, psprintf("reading %s", t->path));
    area_close(area);
    MemoryContextDelete(tmp);
    *totalrows = seen;
    *totaldeadrows = 0;
    ereport(elevel, (errmsg("\"%s\": %.0f records, %d in the sample", RelationGetRelationName(rel), seen, numrows)));
    return numrows;
}

static bool vdbAnalyzeForeignTable(Relation rel, AcquireSampleRowsFunc *func, BlockNumber *totalpages) {
    TableDesc *t = table_desc(RelationGetRelid(rel));
    *func = vdb_sample_rows;
    *totalpages = (BlockNumber) Max(1, ceil((double) t->record_len * t->records / BLCKSZ));
    return true;
}

/* ------------------------------------------------------------------------
 * INSERT, UPDATE, DELETE
 * ------------------------------------------------------------------------ */

typedef struct VdbModify {
    /* State of one modifying statement on one table. Both buffers belong to the area: inserts are
       composed in the work buffer, updates change the current record in buffer A. */
    int16 area;
    RowContext rc;
    CmdType op;
    List *target_attrs; /* attribute numbers written */
    AttrNumber ctid_attno;
    char *record; /* buffer A */
    char *work;   /* work buffer */
} VdbModify;

static void vdbAddForeignUpdateTargets(PlannerInfo *root, Index rtindex, RangeTblEntry *target_rte,
                                       Relation target_relation) {
    /* Adds ctid to the rows the subplan delivers. It is the link between the scan that found a
       record and the function that changes it. */
    Var *var = makeVar(rtindex, SelfItemPointerAttributeNumber, TIDOID, -1, InvalidOid, 0);
    add_row_identity_var(root, var, rtindex, "ctid");
}

static List *vdbPlanForeignModify(PlannerInfo *root, ModifyTable *plan, Index resultRelation, int subplan_index) {
    /* Decides which attributes are written and passes their numbers to the executor. For DELETE
       the list stays empty, as no field is written. */
    CmdType operation = plan->operation;
    RangeTblEntry *rte = planner_rt_fetch(resultRelation, root);
    Relation rel = table_open(rte->relid, NoLock);
    TupleDesc tupdesc = RelationGetDescr(rel);
    List *attrs = NIL;
    int i;

    if (plan->returningLists && operation != CMD_INSERT)
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("veldadb: RETURNING is supported for INSERT only")));
    if (plan->onConflictAction != ONCONFLICT_NONE)
        ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("veldadb: ON CONFLICT is not supported")));
    if (operation == CMD_INSERT) {
        for (i = 0; i < tupdesc->natts; ++i)
            if (!TupleDescAttr(tupdesc, i)->attisdropped) attrs = lappend_int(attrs, i + 1);
    } else if (operation == CMD_UPDATE) {
        RelOptInfo *relinfo = find_base_rel(root, resultRelation);
        /* Includes generated columns that depend on the updated ones, so they are stored along
           with them. The set uses the shifted numbering, which is undone below. */
        Bitmapset *cols = get_rel_all_updated_cols(root, relinfo);
        int col = -1;
        while ((col = bms_next_member(cols, col)) >= 0) {
            AttrNumber attno = col + FirstLowInvalidHeapAttributeNumber;
            if (attno <= InvalidAttrNumber)
                ereport(ERROR, (errcode(ERRCODE_FEATURE_NOT_SUPPORTED), errmsg("veldadb: system columns cannot be updated")));
            attrs = lappend_int(attrs, attno);
        }
    }
    table_close(rel, NoLock);
    return list_make1(attrs);
}

static void refuse_in_transaction_block(void) {
    /* Called when the statement starts, before its area is opened, so a refused statement has
       written nothing. */
    if (IsTransactionBlock() && !writes_in_transactions)
        ereport(ERROR, (errcode(ERRCODE_ACTIVE_SQL_TRANSACTION),
                        errmsg("veldadb: DBF tables are written only outside transaction blocks"),
                        errdetail("Every row is written to the files at once; a ROLLBACK could not take it back."),
                        errhint("Write in autocommit, or SET veldadb_fdw.writes_in_transactions = on to allow it (a ROLLBACK then leaves the rows written).")));
}

static VdbModify *modify_begin(ResultRelInfo *rinfo, CmdType op, List *attrs) {
    /* Common start of INSERT, UPDATE and DELETE: checks the transaction rule, prepares the
       conversions, opens an area with all indexes and fetches the buffers. The caller hangs the
       result on the relation, from where modify_end takes it. */
    Relation rel = rinfo->ri_RelationDesc;
    VdbModify *m = palloc0(sizeof(VdbModify));
    TableDesc *t = table_desc(RelationGetRelid(rel));
    char *names = joined_names(t->index_paths);
    int16_t code;

    refuse_in_transaction_block();
    m->op = op;
    m->target_attrs = attrs;
    row_context_init(&m->rc, rel, t);
    /* Every index of the table is open, so that every key follows the
     * record; the order stays natural. */
    m->area = open_table(t->path, names);
    use_area(m->area);
    if (t->nindexes > 0) DBSETORDERSTOPDLL(g_env, -1);
    m->record = DBBUFFERADLL(g_env);
    m->work = DBWRKBUFFERADLL(g_env);
    /* The calls above give addresses and not codes, so their failure is looked up in the
       environment's result before a buffer is used. */
    code = DBGETRESULTDLL(g_env);
    if (code != 0) engine_error(code, psprintf("opening %s", t->path));
    return m;
}

static void vdbBeginForeignModify(ModifyTableState *mtstate, ResultRelInfo *rinfo, List *fdw_private,
                                  int subplan_index, int eflags) {
    VdbModify *m;
    /* Returns without state for a plain EXPLAIN. modify_end accepts the missing state and does
       nothing. */
    if (eflags & EXEC_FLAG_EXPLAIN_ONLY) return;
    m = modify_begin(rinfo, mtstate->operation, (List *) linitial(fdw_private));
    if (mtstate->operation == CMD_UPDATE || mtstate->operation == CMD_DELETE) {
        Plan *subplan = outerPlanState(mtstate)->plan;
        m->ctid_attno = ExecFindJunkAttributeInTlist(subplan->targetlist, "ctid");
        if (!AttributeNumberIsValid(m->ctid_attno)) elog(ERROR, "veldadb: could not find the record number (ctid)");
    }
    rinfo->ri_FdwState = m;
}

static void vdbBeginForeignInsert(ModifyTableState *mtstate, ResultRelInfo *rinfo) {
    /* Used when rows arrive without a plan made for this table, as with COPY or rows routed to a
       partition. No planned list of columns exists, so all that are not dropped are written. */
    Relation rel = rinfo->ri_RelationDesc;
    TupleDesc tupdesc = RelationGetDescr(rel);
    List *attrs = NIL;
    int i;
    for (i = 0; i < tupdesc->natts; ++i)
        if (!TupleDescAttr(tupdesc, i)->attisdropped) attrs = lappend_int(attrs, i + 1);
    rinfo->ri_FdwState = modify_begin(rinfo, CMD_INSERT, attrs);
}

static TupleTableSlot *vdbExecForeignInsert(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
                                            TupleTableSlot *planSlot) {
    VdbModify *m = (VdbModify *) rinfo->ri_FdwState;
    ListCell *cell;
    int16_t code;

    slot_getallattrs(slot);
    use_area(m->area);
    /* Blanks the whole record first. That clears the deletion flag and leaves fields without a
       column blank instead of holding what the buffer had before. */
    memset(m->work, ' ', m->rc.t->record_len);
    foreach (cell, m->target_attrs) {
        int att = lfirst_int(cell) - 1;
        /* Memo fields are left blank in the first pass. Their content is stored for a current
           record, which exists only after the insert below. */
        if (m->rc.fields[att] < 0 || is_memo(&m->rc.t->fields[m->rc.fields[att]])) continue;
        put_field(&m->rc, att, slot->tts_values[att], slot->tts_isnull[att], m->work);
    }
    use_area(m->area);
    /* The record with its keys, under the header lock. */
    code = DBINSERTDLL(g_env);
    if (code != 0) engine_error(code, psprintf("appending a record to %s", m->rc.t->path));
    foreach (cell, m->target_attrs) {
        int att = lfirst_int(cell) - 1;
        if (m->rc.fields[att] < 0 || !is_memo(&m->rc.t->fields[m->rc.fields[att]])) continue;
        /* The field is blank in the new record, which already means null, so no memo is written. */
        if (slot->tts_isnull[att]) continue;
        use_area(m->area);
        put_memo(&m->rc, att, slot->tts_values[att], false);
    }
    /* Gives RETURNING the number of the new record, which is still the current one of the area. */
    ItemPointerSet(&slot->tts_tid, (uint32) DBRECNODLL(g_env), 1);
    return slot;
}

/* Goes to the record of the row and locks it (waiting a while for other
 * programs' locks); false when the record is gone or deleted. */
static bool lock_row(VdbModify *m, TupleTableSlot *planSlot) {
    bool isnull;
    /* The row comes from the scan, possibly from another area, so the record is found again by its
       number in the area of the modification. */
    Datum d = ExecGetJunkAttribute(planSlot, m->ctid_attno, &isnull);
    ItemPointer tid;
    uint32 recno;
    int16_t code;
    TimestampTz deadline;

    if (isnull) elog(ERROR, "veldadb: the record number is null");
    tid = (ItemPointer) DatumGetPointer(d);
    recno = ItemPointerGetBlockNumber(tid);
    use_area(m->area);
    /* The file can be shorter than when the scan read it. A number past its end counts as a row
       that is gone, and the statement goes on without it. */
    if (recno < 1 || recno > (uint32) DBRECCOUNTDLL(g_env)) return false;
    code = DBGOTODLL(g_env, (int32_t) recno);
    if (code != 0) engine_error(code, psprintf("reading record %u of %s", recno, m->rc.t->path));
    /* The setting is in milliseconds and timestamps are in microseconds, hence the factor. With
       the default of 5000 and a pause of 10 ms per round, about 500 attempts are made at most. */
    deadline = GetCurrentTimestamp() + (TimestampTz) lock_timeout_ms * 1000;
    for (;;) {
        use_area(m->area);
        code = DBLOCKDLL(g_env); /* also reads the record again from the file */
        if (code == 0) break;
        /* Only a record locked by someone else is worth another try; other codes end the statement
           at once, as does a lock still held at the deadline. */
        if (code != VDB_ERR_RECORD_LOCKED || GetCurrentTimestamp() >= deadline)
            engine_error(code, psprintf("locking record %u of %s", recno, m->rc.t->path));
        pg_usleep(10000);
        CHECK_FOR_INTERRUPTS();
    }
    /* Tested after the lock, on the record as read again: another program may have deleted it
       between the scan and the lock. */
    if (DBDELETEDDLL(g_env)) {
        DBUNLOCKDLL(g_env);
        return false;
    }
    return true;
}

static void unlock_row(VdbModify *m) {
    /* Releasing the lock can report an error of writing, so its code is checked and not ignored. */
    int16_t code;
    use_area(m->area);
    code = DBUNLOCKDLL(g_env);
    if (code != 0) engine_error(code, psprintf("writing a record of %s", m->rc.t->path));
}

static TupleTableSlot *vdbExecForeignUpdate(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
                                            TupleTableSlot *planSlot) {
    VdbModify *m = (VdbModify *) rinfo->ri_FdwState;
    ListCell *cell;
    bool memos = false;
    int16_t code;

    /* An error leaves the area to the end of the transaction, which closes
     * it and so releases the record lock. */
    if (!lock_row(m, planSlot)) return NULL;
    {
        slot_getallattrs(slot);
        /* Only the columns the statement sets: what other programs wrote
         * into the other fields since the scan stays. */
        foreach (cell, m->target_attrs) {
            int att = lfirst_int(cell) - 1;
            if (m->rc.fields[att] < 0) continue;
            if (is_memo(&m->rc.t->fields[m->rc.fields[att]])) {
                /* Only noted here. Storing a memo writes the record back at once, so it has to
                   wait until the plain fields are saved with their index keys. */
                memos = true;
                continue;
            }
            put_field(&m->rc, att, slot->tts_values[att], slot->tts_isnull[att], m->record);
        }
        use_area(m->area);
        /* An update that sets the values already present leaves the buffer unchanged, and then no
           write takes place. */
        if (DBUPDATEDDLL(g_env)) {
            code = DBUPDATEBUFFERDLL(g_env); /* record and keys, at once */
            if (code != 0) engine_error(code, psprintf("writing a record of %s", m->rc.t->path));
        }
        if (memos)
            foreach (cell, m->target_attrs) {
                int att = lfirst_int(cell) - 1;
                if (m->rc.fields[att] < 0 || !is_memo(&m->rc.t->fields[m->rc.fields[att]])) continue;
                use_area(m->area);
                /* Unlike in an insert, null is passed on too, since an existing memo has to be
                   removed. */
                put_memo(&m->rc, att, slot->tts_values[att], slot->tts_isnull[att]);
            }
    }
    unlock_row(m);
    return slot;
}

static TupleTableSlot *vdbExecForeignDelete(EState *estate, ResultRelInfo *rinfo, TupleTableSlot *slot,
                                            TupleTableSlot *planSlot) {
    VdbModify *m = (VdbModify *) rinfo->ri_FdwState;
    int16_t code;

    if (!lock_row(m, planSlot)) return NULL;
    use_area(m->area);
    code = DBDELETEDLL(g_env, 1);
    if (code != 0) {
        /* Unlocks before raising the error, so that other programs need not wait for the end of
           the transaction. The code was saved, so the message still names the failed delete. */
        DBUNLOCKDLL(g_env);
        engine_error(code, psprintf("deleting a record of %s", m->rc.t->path));
    }
    unlock_row(m);
    return slot;
}

static void modify_end(VdbModify *m) {
    int16_t code;
    if (!m) return;
    use_area(m->area);
    /* The statement's writes reach the disk before it reports success. */
    code = DBRESETDLL(g_env);
    /* The area is closed whatever the commit returned, and the error is raised after that, so a
       failed commit does not leave the files open. */
    area_close(m->area);
    if (code != 0) engine_error(code, psprintf("committing %s to disk", m->rc.t->path));
}

static void vdbEndForeignModify(EState *estate, ResultRelInfo *rinfo) { modify_end((VdbModify *) rinfo->ri_FdwState); }

static void vdbEndForeignInsert(EState *estate, ResultRelInfo *rinfo) { modify_end((VdbModify *) rinfo->ri_FdwState); }

static int vdbIsForeignRelUpdatable(Relation rel) {
    /* A bit per command. The server asks this before planning, so restrictions on single
       statements are made elsewhere, in vdbPlanForeignModify and modify_begin. */
    return (1 << CMD_INSERT) | (1 << CMD_UPDATE) | (1 << CMD_DELETE);
}

static void vdbExplainForeignModify(ModifyTableState *mtstate, ResultRelInfo *rinfo, List *fdw_private,
                                    int subplan_index, ExplainState *es) {
    ExplainPropertyText("VELDADB Writes", "at once, in shared mode with header and record locks; indexes kept", es);
}

/* ------------------------------------------------------------------------
 * IMPORT FOREIGN SCHEMA: one foreign table per .dbf file of a directory
 * ------------------------------------------------------------------------ */

static bool ends_with_ci(const char *name, const char *ext) {
    size_t n = strlen(name), e = strlen(ext);
    /* Requires at least one character before the extension, so a file called just ".dbf" is not
       taken for a table without a name. */
    return n > e && pg_strcasecmp(name + n - e, ext) == 0;
}

static int cmp_names(const ListCell *a, const ListCell *b) {
    /* Byte order, not the collation's, so an import lists the files in the same order on servers
       with different locales. */
    return strcmp((char *) lfirst(a), (char *) lfirst(b));
}

static const char *column_type(const FieldDesc *f) {
    switch (f->type) {
    case 'C':
        return "text";
    case 'N':
    case 'F':
        if (f->dec > 0) return psprintf("numeric(%d,%d)", Max(f->len, f->dec), f->dec);
        /* Nine digits stay below the limit of integer, 2147483647, and eighteen below that of
           bigint. Wider fields become numeric with the field's width as precision. */
        if (f->len <= 9) return "integer";
        if (f->len <= 18) return "bigint";
        return psprintf("numeric(%d,0)", f->len);
    case 'D':
        return "date";
    case 'L':
        return "boolean";
    case 'M':
        return "text";
    case 'P':
    case 'O':
        return "bytea";
    case 'R':
        return "double precision";
    default:
        return "text";
    }
}

/* The per-table entry "name=a.ntx b.ntx" of an indexes option given as a
 * map "t1=a.ntx b.ntx; t2=c.ntx", or NULL. */
static const char *mapped_indexes(const char *map, const char *table) {
    /* Cuts up a copy of the map, and the result points into that copy, so it must not be freed
       while the result is used. For "t1=a.ntx b.ntx; t2=c.ntx" and the table "T2" it returns
       "c.ntx"; case and blanks around the name do not matter. */
    char *copy = pstrdup(map);
    char *entry, *save = NULL;
    for (entry = strtok_r(copy, ";", &save); entry; entry = strtok_r(NULL, ";", &save)) {
        char *eq = strchr(entry, '=');
        char *name = entry;
        char *end;
        /* An entry without an equals sign is passed over. */
        if (!eq) continue;
        *eq = 0;
        while (*name == ' ') ++name;
        end = name + strlen(name);
        while (end > name && end[-1] == ' ') *--end = 0;
        if (pg_strcasecmp(name, table) == 0) return eq + 1;
    }
    return NULL;
}

static List *vdbImportForeignSchema(ImportForeignSchemaStmt *stmt, Oid serverOid) {
    /* Returns CREATE FOREIGN TABLE commands as text and creates nothing itself; the server runs
       them afterwards. A file that cannot be used is skipped with a warning, so one damaged table
       does not stop the import of the others. */
    ForeignServer *server = GetForeignServer(serverOid);
    const char *dir = option_value(stmt->options, "directory");
    const char *encoding = option_value(stmt->options, "encoding");
    const char *indexes = option_value(stmt->options, "indexes");
    List *dbfs = NIL, *ntxs = NIL, *commands = NIL, *seen = NIL;
    DIR *d;
    struct dirent *de;
    ListCell *cell;

    /* The options of this statement do not pass through the validator, so the right to read the
       directory is checked here, also when the directory comes from the server's options. */
    check_path_privilege("directory");
    if (!dir) dir = option_value(server->options, "directory");
    if (!dir)
        ereport(ERROR, (errcode(ERRCODE_FDW_OPTION_NAME_NOT_FOUND),
                        errmsg("veldadb: IMPORT FOREIGN SCHEMA needs the option \"directory\" (or a server with one)")));
    if (dir[0] != '/')
        ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg("veldadb: the directory \"%s\" is not an absolute path", dir)));
    if (encoding) (void) table_encoding_of(encoding);
    foreach (cell, stmt->options) {
        DefElem *def = (DefElem *) lfirst(cell);
        if (strcmp(def->defname, "directory") && strcmp(def->defname, "encoding") && strcmp(def->defname, "indexes"))
            ereport(ERROR, (errcode(ERRCODE_FDW_INVALID_OPTION_NAME),
                            errmsg("veldadb: invalid IMPORT option \"%s\"", def->defname),
                            errhint("Valid options are: directory, encoding, indexes ('auto', 'none' or 'table=a.ntx b.ntx; ...').")));
    }
    d = AllocateDir(dir);
    if (!d)
        ereport(ERROR, (errcode_for_file_access(), errmsg("veldadb: cannot read the directory \"%s\": %m", dir)));
    while ((de = ReadDir(d, dir)) != NULL) {
        if (ends_with_ci(de->d_name, ".dbf")) dbfs = lappend(dbfs, pstrdup(de->d_name));
        if (ends_with_ci(de->d_name, ".ntx")) ntxs = lappend(ntxs, pstrdup(de->d_name));
    }
    FreeDir(d);
    /* Directory order is arbitrary. Sorting makes repeated imports give the same commands and
       decides in a fixed way which of two files with the same table name is taken. */
    list_sort(dbfs, cmp_names);
    list_sort(ntxs, cmp_names);

    foreach (cell, dbfs) {
        char *file = (char *) lfirst(cell);
        /* The extension has four characters in any case, so cutting four leaves the base name. In
           lower case it becomes the table name, and "ORDERS.DBF" and "orders.dbf" therefore
           compete for the same one. */
        char *name = pnstrdup(file, strlen(file) - 4);
        char *path = psprintf("%s%s%s", dir, dir[strlen(dir) - 1] == '/' ? "" : "/", file);
        TableDesc t;
        StringInfoData cmd, ixs;
        const char *given = NULL;
        int16 area;
        int16_t code;
        int i;
        ListCell *nc;
        bool skip = false;

        for (i = 0; name[i]; ++i) name[i] = pg_tolower((unsigned char) name[i]);
        /* LIMIT TO and EXCEPT name the foreign tables. */
        if (stmt->list_type != FDW_IMPORT_SCHEMA_ALL) {
            bool listed = false;
            ListCell *lc;
            foreach (lc, stmt->table_list) {
                RangeVar *rv = (RangeVar *) lfirst(lc);
                if (strcmp(rv->relname, name) == 0) listed = true;
            }
            /* One test for both lists: with LIMIT TO the names not listed are skipped, and with
               EXCEPT the listed ones are. */
            if ((stmt->list_type == FDW_IMPORT_SCHEMA_LIMIT_TO) != listed) continue;
        }
        foreach (nc, seen)
            if (strcmp((char *) lfirst(nc), name) == 0) skip = true;
        if (skip) {
            ereport(WARNING, (errmsg("veldadb: %s skipped: another file already gives the table \"%s\"", path, name)));
            continue;
        }
        /* Tested in advance here, since a warning for the single file is wanted and not an error
           for the import. */
        if (strlen(path) > VDB_PATH_MAX) {
            ereport(WARNING, (errmsg("veldadb: %s skipped: longer than %d characters", path, VDB_PATH_MAX)));
            continue;
        }
        seen = lappend(seen, name);

        /* Uses area_take directly, so the area gets no key and is closed below; an import does not
           keep files for later scans. */
        area = area_take();
        use_area(area);
        code = DBUSEDLL(g_env, path);
        if (code != 0) {
            /* The message is fetched before the area is closed, while the text is still that of
               the failed open. */
            char *msg = engine_message(code);
            area_close(area);
            ereport(WARNING, (errmsg("veldadb: %s skipped: error %d: %s", path, code, msg)));
            continue;
        }
        memset(&t, 0, sizeof t);
        t.path = path;
        describe_area(area, &t);

        /* The indexes: given per table, or the .ntx files of the directory
         * whose name begins with the table's and that open with it. */
        initStringInfo(&ixs);
        /* A map gives indexes to the tables it names and leaves the others without any. The words
           "auto" and "none" apply to all tables of the import, and no option means "auto". */
        if (indexes && strchr(indexes, '=')) given = mapped_indexes(indexes, name);
        else if (indexes && pg_strcasecmp(indexes, "auto") != 0 && pg_strcasecmp(indexes, "none") != 0)
            ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE),
                            errmsg("veldadb: the IMPORT option indexes is 'auto', 'none' or a list 'table=a.ntx b.ntx; ...'")));
        /* Given names are taken over without being opened here; a wrong one shows when the table
           is first used. */
        if (given)
            appendStringInfoString(&ixs, given);
        else if (!indexes || pg_strcasecmp(indexes, "auto") == 0) {
            foreach (nc, ntxs) {
                char *ntx = (char *) lfirst(nc);
                char *ipath;
                if (pg_strncasecmp(ntx, name, strlen(name)) != 0) continue;
                ipath = psprintf("%s%s%s", dir, dir[strlen(dir) - 1] == '/' ? "" : "/", ntx);
                /* Such a path could not be handed to the engine in a list or kept by it, so the
                   file is passed over without a message. */
                if (strchr(ipath, ' ') || strlen(ipath) > VDB_PATH_MAX) continue;
                use_area(area);
                /* Opening the index with its table is the real test. A name alone can mislead:
                   "orders2.ntx" begins with "orders" too. Bare file names are collected, which
                   resolve_table later looks for beside the table. */
                if (DBUSEINDEXDLL(g_env, ipath) == 0) appendStringInfo(&ixs, "%s%s", ixs.len ? " " : "", ntx);
                else
                    ereport(NOTICE, (errmsg("veldadb: %s is not an index of %s: %s", ipath, path, engine_message(DBGETRESULTDLL(g_env)))));
            }
        }
        area_close(area);

        initStringInfo(&cmd);
        appendStringInfo(&cmd, "CREATE FOREIGN TABLE %s.%s (", quote_identifier(stmt->local_schema), quote_identifier(name));
        for (i = 0; i < t.nfields; ++i) {
            char col[VDB_FIELD_NAME_BUFFER];
            int k;
            for (k = 0; t.fields[i].name[k]; ++k) col[k] = pg_tolower((unsigned char) t.fields[i].name[k]);
            col[k] = 0;
            /* The field name is written as an option even when it equals the column name, so
               renaming the column later does not break the link. */
            appendStringInfo(&cmd, "%s%s %s OPTIONS (field %s)", i ? ", " : "", quote_identifier(pstrdup(col)),
                             column_type(&t.fields[i]), quote_literal_cstr(t.fields[i].name));
        }
        /* The full path is stored, so the table does not depend on the server's directory option.
           Names and values are quoted, as they come from file names and headers. */
        appendStringInfo(&cmd, ") SERVER %s OPTIONS (table %s", quote_identifier(server->servername), quote_literal_cstr(path));
        if (ixs.len) appendStringInfo(&cmd, ", indexes %s", quote_literal_cstr(ixs.data));
        if (encoding) appendStringInfo(&cmd, ", encoding %s", quote_literal_cstr(encoding));
        appendStringInfoString(&cmd, ")");
        commands = lappend(commands, cmd.data);
    }
    return commands;
}

/* ------------------------------------------------------------------------
 * Handler
 * ------------------------------------------------------------------------ */

Datum veldadb_fdw_handler(PG_FUNCTION_ARGS) {
    /* The server calls this to get the table of callbacks. Planning runs from GetForeignRelSize to
       GetForeignPlan, a scan from Begin over Iterate and ReScan to End, and a change from
       PlanForeignModify to EndForeignModify. Inserts without a plan of their own enter at
       BeginForeignInsert and share the per-row function with planned ones. */
    FdwRoutine *r = makeNode(FdwRoutine);
    r->GetForeignRelSize = vdbGetForeignRelSize;
    r->GetForeignPaths = vdbGetForeignPaths;
    r->GetForeignPlan = vdbGetForeignPlan;
    r->BeginForeignScan = vdbBeginForeignScan;
    r->IterateForeignScan = vdbIterateForeignScan;
    r->ReScanForeignScan = vdbReScanForeignScan;
    r->EndForeignScan = vdbEndForeignScan;
    r->ExplainForeignScan = vdbExplainForeignScan;
    r->AddForeignUpdateTargets = vdbAddForeignUpdateTargets;
    r->PlanForeignModify = vdbPlanForeignModify;
    r->BeginForeignModify = vdbBeginForeignModify;
    r->ExecForeignInsert = vdbExecForeignInsert;
    r->ExecForeignUpdate = vdbExecForeignUpdate;
    r->ExecForeignDelete = vdbExecForeignDelete;
    r->EndForeignModify = vdbEndForeignModify;
    r->BeginForeignInsert = vdbBeginForeignInsert;
    r->EndForeignInsert = vdbEndForeignInsert;
    r->IsForeignRelUpdatable = vdbIsForeignRelUpdatable;
    r->ExplainForeignModify = vdbExplainForeignModify;
    r->ImportForeignSchema = vdbImportForeignSchema;
    r->AnalyzeForeignTable = vdbAnalyzeForeignTable;
    PG_RETURN_POINTER(r);
}
