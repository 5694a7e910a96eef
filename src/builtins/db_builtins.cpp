// The database built-ins. Each row does the work of one or a few exports on
// the environment that owns the parser environment, through the engine's
// own functions, and reports as those exports report.
#include <algorithm>
#include <cstring>
#include <string>

#include "builtins/common.h"
#include "builtins/db_handlers.h"
#include "convert/convert.h"
#include "engine/area_selection.h"
#include "engine/current_table.h"
#include "engine/environment.h"
#include "engine/error.h"
#include "engine/work_area.h"
#include "expr/compiler.h"
#include "expr/penv.h"
#include "index/area_state.h"
#include "index/build.h"
#include "index/order.h"
#include "engine/progress.h"
#include "index/relations.h"
#include "index/rewrite_services.h"
#include "index/search.h"
#include "index/seek.h"
#include "index/use.h"
#include "memo/pack.h"
#include "platform/charset.h"
#include "sql/sql_api.h"
#include "table/internal.h"
#include "table/table_struct.h"
#include "table/table_api.h"
#include "veldadb/errors.h"

namespace vdb::builtins::handlers {

namespace {

// Each limit counts the terminator: Args::text cuts at size - 1, so at most 4095 characters of a
// name, list or expression get through, without an error for a longer one.
inline constexpr size_t kTextSize = 4096;      // table names, lists, expressions
inline constexpr size_t kFileNameSize = 64;    // INDEX and CREATEDBF file names
// Serves twice: the condition text is cut at 127 characters, and the code compiled from it has to
// fit in 128 bytes.
inline constexpr size_t kConditionSize = 128;  // COUNT and SUM conditions and their code

// The arguments of a row, all popped before any is converted, so that a
// wrong type (507) leaves nothing on the stack; released when the handler
// leaves, also when an error unwinds it. Index 0 is the first argument.
class Args {
public:
    // The last argument is on top of the stack, so slots fill from the highest index down: with
    // two arguments items_[1] is popped first, then items_[0]. The count is clamped to 0..3
    // because items_ has three slots; a row with more arguments needs a larger array here.
    Args(Machine &m, int n) : m_(m) {
        n_ = n < 0 ? 0 : (n > 3 ? 3 : n);
        for (int i = n_ - 1; i >= 0; --i) {
            items_[i] = m.pop();
            ++held_;
        }
    }
    ~Args() {
        // Slots are filled from the top index down, so the held ones are the last held_ slots
        // below n_.
        for (int i = n_ - held_; i < n_; ++i) m_.release(items_[i]);
    }
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;

    // The reference points into this list, so the item and its data may be used only while the
    // Args object lives. Nothing is converted or checked here.
    const Item &item(int i) const { return items_[i]; }
    // A text as a terminated string of at most size - 1 characters (507
    // for anything but a string).
    std::string text(int i, size_t size = kTextSize) {
        Item &it = items_[i];
        // The memo text is loaded into the stored item itself, so the destructor later releases
        // the loaded item in its place.
        if (it.type == 'M') m_.load_memo(it);
        if (it.type != 'C' && it.type != 'M') m_.raise(VDB_ERR_TYPE_MISMATCH);
        // length_of gives 0 for null data or a length of zero or less, so such an item becomes an
        // empty string. With size 64, a text of 100 bytes is cut to 63.
        const size_t n = std::min<size_t>(static_cast<size_t>(length_of(it)), size - 1);
        return std::string(it.data ? it.data : "", n);
    }
    // Conversion happens on request, after the pops in the constructor; an error raised here
    // unwinds through the destructor, which releases the arguments.
    double number(int i) { return m_.number(items_[i]); }
    int16_t small(int i) { return to_int16(number(i)); }
    // A 1-based area or order number as the 0-based one.
    int16_t zero_based(int i) { return static_cast<int16_t>(small(i) - 1); }
    bool logical(int i) { return m_.logical(items_[i]); }

private:
    Machine &m_;
    int n_ = 0;
    int held_ = 0;
    Item items_[3] = {};
};

// Takes a 0-based number. Both the configured count and the size of the handle table must cover
// it, so that a later lookup stays inside the table: with 10 areas and 10 handles, 0 to 9 pass.
bool valid_area(const Environment &env, int n) {
    return n >= 0 && n < env.area_count && static_cast<size_t>(n) < env.area_handles.size();
}

// An area argument outside the areas is reported as the selection reports
// it; the caller then does nothing.
bool check_area(Environment &env, int n) {
    if (valid_area(env, n)) return true;
    // The number recorded is the 0-based one, so an argument of 300 is recorded as 299. The error
    // is filed under DBSELECT, whichever row asked.
    set_error_number(static_cast<int16_t>(n));
    fail(env, VDB_ERR_AREA_RANGE, VDB_FN_DBSELECT);
    return false;
}

// The status shape of a table export on the current area.
template <class Body>
int16_t on_current(Environment &env, int function_number, Body &&body) {
    // The body receives the environment and its current work area and returns an error code, 0 for
    // success. The scans below rely on a non-zero status meaning that the move failed.
    return status_on_current(env, function_number, body);
}

// The same on area n (0-based), selected for the call; -1 when n is not an
// area at all.
template <class Body>
int16_t on_area(Environment &env, int n, int function_number, Body &&body) {
    if (!check_area(env, n)) return -1;
    // A named local, so that the selection lasts until the body has run; on_current works on
    // whatever area is current at that moment.
    AreaSelection selected(&env, n);
    return on_current(env, function_number, body);
}

// With no table open the answer is false, not true. A loop that runs until the end therefore also
// has to stop on a failed skip, as count and sum do.
bool at_end(Environment &env) {
    WorkArea *a = env.current();
    return a && a->at_end;
}

int16_t go_top(Environment &env) {
    return on_current(env, VDB_FN_DBTOP, [](Environment &e, WorkArea &a) { return table::go_top(e, a); });
}

int16_t skip_one(Environment &env) {
    return on_current(env, VDB_FN_DBSKIP, [](Environment &e, WorkArea &a) { return table::skip(e, a, 1); });
}

// Gives back the old value after storing the new one; the settings rows return it, so an
// expression can keep it and restore it later.
int16_t swap_setting(int16_t &setting, int16_t value) {
    int16_t previous = setting;
    setting = value;
    return previous;
}

// Copies at most size - 1 bytes of text into a string item and pushes it.
void push_text(Machine &m, const char *text, size_t size) {
    // size must be at least 1, since size - 1 is unsigned; a size of 1 yields an empty text. A
    // null text is pushed as an empty string.
    const size_t n = text ? strnlen(text, size - 1) : 0;
    m.push_temp('C', text ? text : "", static_cast<uint32_t>(n), 0);
}

// The field behind a field reference item, or null.
const FieldDesc *field_of(Environment &env, const Item &item, WorkArea **area) {
    // For a field reference the item's source is its 0-based area number; a negative source marks
    // a value that is not a field. The area pointer is written only when the field is found, so
    // callers start it at null.
    const int16_t source = item.source;
    if (source < 0) return nullptr;
    WorkArea *a = env.area(source);
    if (!a) return nullptr;
    const FieldDesc *f = table::field_at(*a, item.index);
    if (f && area) *area = a;
    return f;
}

double field_value(const WorkArea &a, const FieldDesc &f) {
    // Reads the characters of the field straight from the record buffer, so the result follows the
    // record the area stands on. An area without a buffer counts as 0.
    if (!a.record_buffer) return 0;
    return convert::str_to_float(reinterpret_cast<const char *>(a.record_buffer + f.field_offset),
                                 static_cast<int>(std::min<uint32_t>(f.width, INT16_MAX)));
}

// A condition compiled once in the running parser environment, for COUNT
// and SUM: counted unless its value is a logical false.
class Condition {
public:
    // The code goes into the object's own fixed buffer, so the text is compiled once however many
    // records are tested. A compile error is raised before any record is tested.
    Condition(Machine &m, const std::string &text) : m_(m) {
        const char *source = text.c_str();
        int16_t rc = expr::parser_compile(m.penv(), &source, code_, sizeof code_, nullptr);
        if (rc) m.raise(rc);
    }
    bool holds() {
        // Running leaves the value on the stack; it is popped and released for each record, so a
        // long scan does not fill the stack.
        m_.run(code_);
        Item it = m_.pop();
        // Looked at before the release, which may free the data. Only a logical F or f rejects the
        // record: a condition that yields the number 0 or a text still counts it.
        const bool is_false = it.type == 'L' && it.data && (it.data[0] == 'F' || it.data[0] == 'f');
        m_.release(it);
        return !is_false;
    }

private:
    Machine &m_;
    uint8_t code_[kConditionSize] = {};
};

// The seek rows: non-empty key, seek in the current area or in area a, then
// the end flag (true: not found). An empty key is true without a search.
void seek_row(Machine &m, int nargs, index::SeekMode mode) {
    // The arguments are popped first, which is why engine gets 0 as its pending count. Rows that
    // don't build Args before the call pass nargs instead, so that engine can release what is
    // still on the stack.
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    // The key is the last argument in both forms: with one argument it is item 0, with two it is
    // item 1 and item 0 is the 1-based area.
    const Item &key = args.item(nargs - 1);
    const int16_t area = nargs == 2 ? args.zero_based(0) : env.current_area;
    const uint32_t length = key.length;
    if (length == 0 || !key.data) {
        m.push_logical(true);
        return;
    }
    // A wrong area is reported by check_area, and the row then answers as for a key that was not
    // found.
    if (!check_area(env, area)) {
        m.push_logical(true);
        return;
    }
    AreaSelection selected(&env, area);
    on_current(env, index::function_number(mode), [&](Environment &e, WorkArea &a) {
        return index::seek_text(e, a, reinterpret_cast<const uint8_t *>(key.data), length, mode);
    });
    // The end flag must be read while the selection still stands, since at_end looks at the
    // current area, which may differ from the caller's.
    m.push_logical(at_end(env));
}


}  // namespace

// ---- Areas ---------------------------------------------------------------------

void movecorr(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t destination = args.zero_based(0);
    const int16_t source = args.zero_based(1);
    // Clears the stored status first, so a successful move leaves 0 and not an error from an
    // earlier call.
    store_result(env, 0);
    int16_t code = 0;
    WorkArea *d = table::checked_area(env, destination, &code);
    // The source is looked up only after the destination has passed, so the code reported belongs
    // to the first area that fails.
    WorkArea *s = d ? table::checked_area(env, source, &code) : nullptr;
    if (!d || !s) {
        fail(env, code, VDB_FN_DBMOVECORR);
    } else {
        table::move_corresponding(env, *d, *s);
    }
    m.push_empty();
}

void commitfile(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    store_result(env, 0);
    // on_current is not used here: with no table open the row does nothing and the status stays 0.
    // The reset runs only if dbf_only returns 0.
    if (WorkArea *a = env.current()) {
        int16_t code = table::dbf_only(env, *a);
        if (!code) code = table::reset_area(env, *a);
        if (code) fail(env, code, VDB_FN_DBRESET);
    }
    m.push_empty();
}

// Areas count from 0 inside and from 1 in expressions, so area index 0 is returned as 1.
void select_current(Machine &m, int nargs) { m.push_number(engine(m, nargs).current_area + 1, 0); }

// The result depends on the argument. A positive number selects that area and returns the one
// selected before: from area 3, an argument of 1 selects index 0 and returns 3. Zero or less
// selects the lowest free area and returns its number: with areas 1 and 2 taken that is index 2,
// returned as 3.
void select_area(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t n = args.small(0);
    const int16_t previous = env.current_area;
    int16_t target = static_cast<int16_t>(n - 1);
    if (n <= 0) {
        target = -1;
        for (int i = 0; i < env.area_count; ++i)
            if (!env.area(i)) {
                target = static_cast<int16_t>(i);
                break;
            }
        // With no free area the selection stays as it was, and 0, which is no area number, tells
        // the caller so.
        if (target < 0) {
            fail(env, VDB_ERR_NO_FREE_AREA, VDB_FN_DBFREE);
            m.push_number(0, 0);
            return;
        }
    }
    // Also reached for a free area found above. On a bad number the current area is kept and its
    // own number is returned.
    if (!check_area(env, target)) {
        m.push_number(previous + 1, 0);
        return;
    }
    select_slot(env, target);
    store_result(env, 0);
    m.push_number(n <= 0 ? target + 1 : previous + 1, 0);
}

void use(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    // The arguments are converted before the area is touched, so a wrong type raises while the old
    // table and its alias variable are still in place.
    std::string file, alias, list;
    if (nargs >= 1) file = args.text(0);
    if (nargs >= 2) alias = args.text(1);
    if (nargs >= 3) list = args.text(2);

    // The alias variable of what the area held goes.
    if (WorkArea *a = env.current(); a && a->alias[0]) {
        // This has to come before open_table, because the name is read from the area that is about
        // to change. Skipping it would leave a variable naming a table that is gone.
        int v = m.seek_var(a->alias);
        if (v >= 0) m.delete_var(v);
    }
    store_result(env, 0);
    // Called for an empty file name too; the row then ends below without alias or indexes.
    int16_t code = table::open_table(env, file.c_str());
    // An error that still leaves a table in the area is filed under DBTOP, one that leaves none
    // under DBUSE. Neither ends the row here.
    if (code) fail(env, code, env.current() ? VDB_FN_DBTOP : VDB_FN_DBUSE);
    if (file.empty()) {
        m.push_empty();
        return;
    }
    if (!alias.empty() && env.current()) {
        on_current(env, VDB_FN_DBSETALIAS, [&](Environment &, WorkArea &a) -> int16_t {
            // A longer alias is cut to fit with its terminator, then upper-cased. This replaces
            // whatever alias the area has after opening, and must precede the variable check
            // below, which uses the final name.
            const size_t n = std::min(alias.size(), sizeof a.alias - 1);
            std::memcpy(a.alias, alias.data(), n);
            a.alias[n] = 0;
            ansi_upper(a.alias);
            return 0;
        });
        if (!list.empty())
            on_current(env, VDB_FN_DBUSEINDEX, [&](Environment &e, WorkArea &a) {
                // Reached only inside the alias branch, so an index list given with an empty alias
                // is not opened.
                return index::use_indexes(e, a, list.c_str());
            });
    }
    WorkArea *a = env.current();
    if (!a || !a->alias[0]) {
        // Nothing was opened: there is no alias to name.
        m.push_empty();
        return;
    }
    // An existing variable of that name is not overwritten. The error is raised after the table
    // was opened, so the table is not closed by this row.
    if (m.seek_var(a->alias) >= 0) {
        char shown[17] = {};
        // At most 16 bytes go into the zero-filled 17, so the name stays terminated.
        std::memcpy(shown, a->alias, strnlen(a->alias, 16));
        set_error_field(shown);
        m.raise(VDB_ERR_ALIAS_IN_USE);
    }
    const double number = env.current_area + 1;
    // Makes the alias usable in expressions as the 1-based area number: a table opened in area
    // index 1 gets a variable worth 2. The next USE in this area finds it by the alias and deletes
    // it.
    m.add_var(a->alias, 'R', &number, sizeof number, 0);
    m.push_empty();
}

void index(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const std::string file = args.text(0, kFileNameSize);
    const std::string expression = args.text(1);
    // If either text is empty nothing is built and no status is stored; the result is the empty
    // value in both cases.
    if (!file.empty() && !expression.empty())
        on_current(env, VDB_FN_DBINDEX, [&](Environment &e, WorkArea &a) {
            return index::index_area(e, a, file.c_str(), expression.c_str());
        });
    m.push_empty();
}

void useindex(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    std::string list;
    // Three cases are kept apart: no argument passes a null list on, an empty text does nothing at
    // all, and any other text is passed as the list.
    if (nargs == 1) {
        list = args.text(0);
        if (list.empty()) {
            m.push_empty();
            return;
        }
    }
    on_current(env, VDB_FN_DBUSEINDEX, [&](Environment &e, WorkArea &a) {
        return index::use_indexes(e, a, list.empty() ? nullptr : list.c_str());
    });
    m.push_empty();
}

void pack(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBPACK, [](Environment &e, WorkArea &a) -> int16_t {
        // Lives for this one call and is handed to pack_table, which takes the index work as an
        // argument. Errors go through the status; the row's result is empty either way.
        index::IndexRewriteServices services;
        return table::pack_table(e, a, services);
    });
    m.push_empty();
}

void zap(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBZAP, [](Environment &e, WorkArea &a) -> int16_t {
        index::IndexRewriteServices services;
        return table::zap_table(e, a, services);
    });
    m.push_empty();
}

void packmemo(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBPACKMEMO, [](Environment &e, WorkArea &a) -> int16_t {
        return table::pack_memo(e, a);
    });
    m.push_empty();
}

void reindex(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBREINDEX,
               [](Environment &e, WorkArea &a) { return index::reindex_area(e, a); });
    m.push_empty();
}

// ---- Moves -------------------------------------------------------------------------

void top(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    go_top(env);
    m.push_logical(at_end(env));
}

// Like top, the answer is the end flag after the move, so true means there is no record to stand
// on.
void top_query(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const std::string text = args.text(0);
    // The query text of the area becomes s, its WHERE and after-WHERE texts
    // go, and the query runs as TOP() would move.
    on_current(env, VDB_FN_DBSQLQUERY,
               [&](Environment &e, WorkArea &a) { return sql::run_query_text(e, a, text.c_str()); });
    m.push_logical(at_end(env));
}

void skip(Machine &m, int nargs) {
    Args args(m, nargs);
    // Converted before the environment is looked up, so a wrong type is raised first. A negative
    // count is passed on as it is.
    const int16_t count = args.small(0);
    on_current(engine(m, 0), VDB_FN_DBSKIP,
               [&](Environment &e, WorkArea &a) { return table::skip(e, a, count); });
    m.push_empty();
}

void bottom(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBBOTTOM,
               [](Environment &e, WorkArea &a) { return table::go_bottom(e, a); });
    m.push_empty();
}

void bof(Machine &m, int nargs) {
    WorkArea *a = engine(m, nargs).current();
    m.push_logical(a && a->at_beginning);
}

void eof(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    if (nargs == 1) {
        // Built after engine was called with nargs: had there been no environment, engine would
        // have released the argument itself. Popping first would require a pending count of 0.
        Args args(m, nargs);
        const int16_t area = args.zero_based(0);
        if (!check_area(env, area)) {
            m.push_logical(false);
            return;
        }
        // The flag is read directly from the area, without selecting it. An area with no table
        // answers false.
        WorkArea *a = env.area(area);
        m.push_logical(a && a->at_end);
        return;
    }
    m.push_logical(at_end(env));
}

void go_to(Machine &m, int nargs) {
    Args args(m, nargs);
    const int32_t n = to_int32(args.number(0));
    // A negative number wraps to a large record number, -1 to 4294967295, and it is left to
    // table::go_to to deal with it.
    on_current(engine(m, 0), VDB_FN_DBGOTO,
               [&](Environment &e, WorkArea &a) { return table::go_to(e, a, static_cast<uint32_t>(n)); });
    m.push_empty();
}

void seek(Machine &m, int nargs) { seek_row(m, nargs, index::SeekMode::Exact); }
void gteseek(Machine &m, int nargs) { seek_row(m, nargs, index::SeekMode::GreaterEqual); }
void lteseek(Machine &m, int nargs) { seek_row(m, nargs, index::SeekMode::LessEqual); }

// ---- Relations, ranges, filters ------------------------------------------------------

void setrelation(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const std::string expression = args.text(0);
    const int16_t child = args.zero_based(1);
    on_current(env, VDB_FN_DBRELATION, [&](Environment &e, WorkArea &a) {
        // An empty expression is passed as null, not as an empty string. The child is 0-based by
        // now and is not range-checked in this row.
        return index::set_relation(e, a, expression.empty() ? nullptr : expression.c_str(), child);
    });
    m.push_empty();
}

void setrange(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    // With three arguments the first is the area and the two keys move up by one; with two the
    // current area is used.
    const int first = nargs == 3 ? 1 : 0;
    const int16_t area = nargs == 3 ? args.zero_based(0) : env.current_area;
    const std::string low = args.text(first);
    const std::string high = args.text(first + 1);
    // The key length is the shorter of the two.
    const size_t length = std::min(low.size(), high.size());
    on_area(env, area, VDB_FN_DBSETRANGE, [&](Environment &e, WorkArea &a) {
        return index::set_range(e, a, reinterpret_cast<const uint8_t *>(low.data()), low.size(),
                                reinterpret_cast<const uint8_t *>(high.data()), high.size(),
                                static_cast<uint16_t>(std::min<size_t>(length, UINT16_MAX)));
    });
    m.push_empty();
}

void getfilter(Machine &m, int nargs) {
    WorkArea *a = engine(m, nargs).current();
    // No open table and no filter both come out as an empty string.
    const char *text = a ? index::filter_text(*a) : nullptr;
    push_text(m, text, kTextSize);
}

void setfilter(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const std::string text = args.text(0);
    on_current(env, VDB_FN_DBSETFILTEREXPR, [&](Environment &e, WorkArea &a) {
        // An empty text becomes null here, so set_filter_expression does not see an empty
        // expression.
        return index::set_filter_expression(e, a, text.empty() ? nullptr : text.c_str());
    });
    m.push_empty();
}

// ---- Questions about the area ----------------------------------------------------------

void recno(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const uint32_t n = value_on_current<uint32_t>(env, VDB_FN_DBRECNO, 0u,
                                                  [](Environment &, WorkArea &a) { return a.record_number; });
    m.push_number(static_cast<double>(n), 0);
}

void reccount(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const uint32_t n = value_on_current<uint32_t>(
        env, VDB_FN_DBRECCOUNT, 0u,
        [](Environment &e, WorkArea &a, int16_t &code) { return table::record_count(e, a, &code); });
    m.push_number(static_cast<double>(n), 0);
}

void recsize(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const uint32_t n = value_on_current<uint32_t>(env, VDB_FN_DBRECSIZE, 0u,
                                                  [](Environment &, WorkArea &a) { return a.record_length; });
    m.push_number(static_cast<double>(n), 0);
}

void fieldcount(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const uint16_t n = value_on_current<uint16_t>(env, VDB_FN_DBFIELDCOUNT, 0,
                                                  [](Environment &, WorkArea &a) { return a.field_count; });
    m.push_number(static_cast<double>(n), 0);
}

void count(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t area = args.zero_based(0);
    std::string condition;
    if (nargs == 2) condition = args.text(1, kConditionSize);
    // Area 0 or less and an empty condition give 0 silently; a number above the range goes on to
    // check_area and is reported.
    if (area < 0 || (nargs == 2 && condition.empty())) {
        m.push_number(0, 0);
        return;
    }
    if (!check_area(env, area)) {
        m.push_number(0, 0);
        return;
    }
    AreaSelection selected(&env, area);
    double n = 0;
    // If the area cannot be put on its first record, the scan is skipped and the count stays 0.
    if (!go_top(env)) {
        if (nargs == 2) {
            // Compiled after the area was selected and before the loop, so the condition is
            // compiled and run with the counted area current.
            Condition cond(m, condition);
            while (!at_end(env)) {
                if (cond.holds()) ++n;
                // A failed skip ends the scan with the count so far; without this test a failing
                // move could repeat the same record forever.
                if (skip_one(env)) break;
            }
        } else {
            while (!at_end(env)) {
                ++n;
                if (skip_one(env)) break;
            }
        }
        // The area is left on its first record.
        go_top(env);
    }
    m.push_number(n, 0);
}

void sum(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    std::string condition;
    if (nargs == 2) condition = args.text(1, kConditionSize);
    const Item &f = args.item(0);
    WorkArea *a = nullptr;
    // The area comes from the field reference itself, not from an argument, so the current area
    // need not be the one summed. The argument must therefore be a field, not a computed number.
    const FieldDesc *fd = field_of(env, f, &a);
    if (!fd || (fd->field_type != 'N' && fd->field_type != 'R') ||
        (nargs == 2 && condition.empty())) {
        m.push_number(0, 0);
        return;
    }
    const int16_t area = f.source;
    const int decimals = fd->field_decimals;
    AreaSelection selected(&env, area);
    // Record to return to after the scan; 0 means the area stood at its end or beginning, and then
    // it stays where the scan left it.
    const uint32_t stood_on = (!a->at_end && !a->at_beginning) ? a->record_number : 0;
    double total = 0;
    if (!go_top(env)) {
        if (nargs == 2) {
            Condition cond(m, condition);
            while (!at_end(env)) {
                if (cond.holds()) total += field_value(*a, *fd);
                if (skip_one(env)) break;
            }
        } else {
            while (!at_end(env)) {
                total += field_value(*a, *fd);
                if (skip_one(env)) break;
            }
        }
    }
    // Standing on record 7 before the call, the area is put back on 7, also when the scan broke
    // off early.
    if (stood_on)
        on_current(env, VDB_FN_DBGOTO, [&](Environment &e, WorkArea &w) { return table::go_to(e, w, stood_on); });
    m.push_number(total, decimals);
}

void sumfields(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    WorkArea *a1 = nullptr, *a2 = nullptr;
    const FieldDesc *f1 = field_of(env, args.item(0), &a1);
    const FieldDesc *f2 = field_of(env, args.item(1), &a2);
    const uint16_t i1 = args.item(0).index, i2 = args.item(1).index;
    // Both fields must lie in the same area and in ascending order; otherwise the result is 0.
    if (!f1 || !f2 || a1 != a2 || i2 < i1) {
        m.push_number(0, 0);
        return;
    }
    double total = 0;
    // Adds across one record, not down the table: fields 2 to 4 holding 1.5, 2 and 3 give 6.5.
    // Fields between the two are converted whatever their type, and the result takes the decimals
    // of the first.
    for (uint16_t i = i1; i <= i2; ++i)
        if (const FieldDesc *f = table::field_at(*a1, i)) total += field_value(*a1, *f);
    m.push_number(total, f1->field_decimals);
}

// ---- Changing records ----------------------------------------------------------------------

void insertrecord(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBINSERTRECORD,
               [](Environment &e, WorkArea &a) { return table::insert_record(e, a, false); });
    m.push_empty();
}

void updaterecord(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBUPDATEBUFFER,
               [](Environment &e, WorkArea &a) { return table::update_buffer(e, a, false); });
    m.push_empty();
}

void deleterecord(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBDELETE,
               [](Environment &e, WorkArea &a) { return table::mark_records(e, a, 1, true); });
    m.push_empty();
}

void recallrecord(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBRECALL, [](Environment &e, WorkArea &a) -> int16_t {
        // A non-zero code from this check is returned as the status, and no mark is changed.
        if (int16_t code = table::dbf_only(e, a)) return code;
        return table::mark_records(e, a, 1, false);
    });
    m.push_empty();
}

void blankrecord(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBBLANK, [](Environment &e, WorkArea &a) -> int16_t {
        // blank_buffer gives no status, so success is returned for it.
        table::blank_buffer(e, a);
        return 0;
    });
    m.push_empty();
}

void searchkey(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int first = nargs == 3 ? 1 : 0;
    const int16_t area = nargs == 3 ? args.zero_based(0) : env.current_area;
    // The order stands before the key, after the optional area, and is 0-based from here on.
    const int16_t order = args.zero_based(first);
    const Item &key = args.item(first + 1);
    const uint32_t length = key.length;
    // The empty key is tested first, so it gives 0 without an area error even when the area is
    // wrong too.
    if (!length || !key.data || !check_area(env, area)) {
        m.push_number(0, 0);
        return;
    }
    AreaSelection selected(&env, area);
    const uint32_t found = value_on_current<uint32_t>(env, VDB_FN_DBSEARCHKEY, 0u,
                                                      [&](Environment &e, WorkArea &a, int16_t &code) {
        return index::search_key(e, a, order, reinterpret_cast<const uint8_t *>(key.data),
                                 static_cast<int>(std::min<uint32_t>(length, INT16_MAX)), code);
    });
    m.push_number(static_cast<double>(found), 0);
}

void lock(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    int16_t code;
    // Done by hand instead of through on_current because a record locked elsewhere is an ordinary
    // answer: its code is stored and the row returns false, but only other errors are reported.
    if (WorkArea *a = current_table(env)) {
        code = store_result(env, table::lock_record(env, *a));
        if (code != 0 && code != VDB_ERR_RECORD_LOCKED) report_error(&env, VDB_FN_DBLOCK);
    } else {
        code = report_error(&env, VDB_FN_DBLOCK);
    }
    m.push_logical(code == 0);
}

void unlock(Machine &m, int nargs) {
    on_current(engine(m, nargs), VDB_FN_DBUNLOCK,
               [](Environment &e, WorkArea &a) { return table::unlock_record(e, a); });
    m.push_empty();
}

// ---- Settings -------------------------------------------------------------------------------

void exclusive(Machine &m, int nargs) {
    Args args(m, nargs);
    const bool flag = args.logical(0);
    // The old setting is the result: with exclusive on, passing false returns true and leaves it
    // off.
    m.push_logical(swap_setting(engine(m, 0).exclusive, flag ? 1 : 0) != 0);
}

void odometer(Machine &m, int nargs) {
    Args args(m, nargs);
    const int16_t step = args.small(0);
    m.push_number(swap_setting(engine(m, 0).progress_step, step), 0);
}

void skipdeleted(Machine &m, int nargs) {
    Args args(m, nargs);
    const bool flag = args.logical(0);
    m.push_logical(swap_setting(engine(m, 0).skip_deleted, flag ? 1 : 0) != 0);
}

void errortrap(Machine &m, int nargs) {
    Args args(m, nargs);
    const bool flag = args.logical(0);
    m.push_logical(swap_setting(engine(m, 0).show_errors, flag ? 1 : 0) != 0);
}

void deleted(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const bool flag = value_on_current<bool>(env, VDB_FN_DBDELETED, false, [](Environment &, WorkArea &a) {
        // The first byte of a dBASE record is its deletion mark, '*' when deleted. active_record
        // is asked first, so the buffer is read only when there is a record in it.
        return table::active_record(a) && a.record_buffer[0] == '*';
    });
    m.push_logical(flag);
}

void dbf(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t area = args.zero_based(0);
    // Zero or less gives the empty value without a report, a number above the range the same with
    // one. A valid area without a table gives an empty string instead.
    if (area < 0 || !check_area(env, area)) {
        m.push_empty();
        return;
    }
    WorkArea *a = env.area(area);
    push_text(m, a ? a->table_file_name : "", VDB_NAME_BUFFER);
}

// ---- Order ------------------------------------------------------------------------------------

void getorder(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const int16_t order = value_on_current<int16_t>(env, VDB_FN_DBGETORDER, -2,
                                                    [](Environment &, WorkArea &a) { return index::current_order(a); });
    // Orders are 0-based inside, so -1 comes out as 0 and the fallback -2 as -1, which keeps the
    // two cases apart.
    m.push_number(order + 1, 0);
}

void setorder(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t area = nargs == 2 ? args.zero_based(0) : env.current_area;
    // The order is the last argument in both forms. An argument of 0 is passed on as -1.
    const int16_t order = args.zero_based(nargs - 1);
    if (!check_area(env, area)) {
        m.push_number(0, 0);
        return;
    }
    AreaSelection selected(&env, area);
    int16_t previous = -1;
    if (WorkArea *a = current_table(env)) {
        int16_t code = 0;
        // Returns the order that was set before and reports failure through code, so the row has a
        // previous number to return even when the change fails.
        previous = index::set_order(env, *a, order, true, code);
        if (store_result(env, code)) report_error(&env, VDB_FN_DBSETORDER);
    } else {
        report_error(&env, VDB_FN_DBSETORDER);
    }
    m.push_number(previous + 1, 0);
}

// ---- Passwords --------------------------------------------------------------------------------

void setpassword(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const std::string text = args.text(0, sizeof env.password);
    // Cut to leave room for the terminator written below, since the text may be as long as the
    // buffer allows.
    const size_t n = std::min(text.size(), sizeof env.password - 1);
    std::memcpy(env.password, text.data(), n);
    env.password[n] = 0;
    m.push_empty();
}

void getpassword(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    // The smaller of the buffer size and 65 counts the terminator, so at most 64 characters are
    // returned.
    push_text(m, env.password, std::min<size_t>(sizeof env.password, 65));
}

void getcurpassword(Machine &m, int nargs) {
    WorkArea *a = engine(m, nargs).current();
    // Without an open table the size of 1 makes push_text give an empty string.
    push_text(m, a ? a->table_password : "", a ? std::min<size_t>(sizeof a->table_password, 65) : 1);
}

// ---- Index questions ---------------------------------------------------------------------------

void indexcount(Machine &m, int nargs) {
    Environment &env = engine(m, nargs);
    const int16_t n = value_on_current<int16_t>(env, VDB_FN_DBINDEXCOUNT, -1, [](Environment &, WorkArea &a) {
        // While the indexes are closed the count is 0, whatever index_count holds.
        return static_cast<int16_t>(index::state(a).indexes_open ? index::state(a).index_count : 0);
    });
    m.push_number(n, 0);
}

void indexname(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t position = args.zero_based(0);
    // Zero-filled, so that the row returns an empty string when on_current does not run the body.
    char name[128] = {};
    on_current(env, VDB_FN_DBINDEXNAME, [&](Environment &, WorkArea &a) -> int16_t {
        index::index_name(a, position, name, VDB_INDEX_NAME_BUFFER);
        return 0;
    });
    push_text(m, name, sizeof name);
}

void indexexpr(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t position = args.zero_based(0);
    char text[VDB_INDEX_EXPR_BUFFER] = {};
    on_current(env, VDB_FN_DBINDEXEXPR, [&](Environment &, WorkArea &a) -> int16_t {
        index::index_expression(a, position, text, sizeof text);
        return 0;
    });
    push_text(m, text, sizeof text);
}

void indexkeysize(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    const int16_t position = args.zero_based(0);
    const int16_t n = value_on_current<int16_t>(env, VDB_FN_DBKEYSIZE, -1, [&](Environment &, WorkArea &a) {
        return static_cast<int16_t>(index::key_size_at(a, position));
    });
    // Pushed unshifted: this is a size, not a position, so a fallback of -1 stays -1.
    m.push_number(n, 0);
}

// ---- Creating tables ------------------------------------------------------------------------------

void createdbf(Machine &m, int nargs) {
    Args args(m, nargs);
    Environment &env = engine(m, 0);
    // The name is cut to 63 characters, the structure text to 4095. Both are converted before the
    // status is cleared or a file is created.
    const std::string file = args.text(0, kFileNameSize);
    const std::string structure = args.text(1);
    store_result(env, 0);
    int16_t code = table::create_table(env, file.c_str(), structure.c_str());
    if (code) fail(env, code, VDB_FN_DBCREATE);
    // True only when create_table returned 0; the reason for a false is in the status that fail
    // reported.
    m.push_logical(code == 0);
}

}  // namespace vdb::builtins::handlers
