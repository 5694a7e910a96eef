// The delete, insert, update and re-read operations: statements built from
// the command block with quoted identifiers and bound parameters only.
#include <cctype>
#include <cstring>

#include "common.h"

namespace vdb::sqldrv {

namespace {

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k])))
            return false;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The command block's field table, table name and key columns.
struct Command {
    FieldTable fields;
    std::string table;
    std::vector<const Field *> keys;
};

bool load(Backend &b, const VDBSQLCOMMAND &cmd, bool need_key, Command &out) {
    if (!cmd.row || !cmd.table_name || !*cmd.table_name) {
        report("the command has no table name or row");
        return false;
    }
    if (!read_field_table(cmd.field_table, cmd.field_count, out.fields) || out.fields.empty()) {
        report("the command has no field table");
        return false;
    }
    out.table = quote_table_name(std::string_view(cmd.table_name, strnlen(cmd.table_name, 1024)),
                                 b.fold_names());
    if (!need_key) return true;
    std::vector<std::string> names = handle_names(cmd.unique_key);
    if (names.empty()) {
        report("the command has no unique key");
        return false;
    }
    for (const std::string &n : names) {
        const Field *hit = nullptr;
        for (const Field &f : out.fields)
            if (same_name(f.name, n)) hit = &f;
        if (!hit) {
            report("unique key column " + n + " is not a column of the query");
            return false;
        }
        out.keys.push_back(hit);
    }
    return true;
}

// WHERE "k1" = ? AND "k2" IS NULL ..., the values read from `row`.
bool key_condition(Backend &b, const Command &c, const uint8_t *row, std::vector<Param> &params,
                   std::string &sql) {
    sql += " WHERE ";
    for (size_t k = 0; k < c.keys.size(); ++k) {
        const Field &f = *c.keys[k];
        Param p;
        std::string error;
        if (!field_param(row, f, p, error)) {
            report(error);
            return false;
        }
        if (k) sql += " AND ";
        sql += quote_identifier(f.name, false);
        if (p.kind == Param::Null) {
            sql += " IS NULL";
        } else {
            params.push_back(std::move(p));
            sql += " = " + b.placeholder(params.size());
        }
    }
    return true;
}

// Runs a statement that must change exactly one row, in a transaction that
// is rolled back otherwise.
int32_t exec_one(Backend &b, const std::string &sql, const std::vector<Param> &params) {
    if (!b.begin()) return 0;
    int64_t changed = 0;
    if (!b.exec(sql, params, &changed, nullptr)) {
        b.rollback();
        return 0;
    }
    if (changed != 1) {
        b.rollback();
        report(changed == 0 ? std::string("the row no longer exists")
                            : "the unique key matches " + std::to_string(changed) + " rows");
        return 0;
    }
    return b.commit() ? 1 : 0;
}

// Stores a returned row into `row` by column names.
void store_by_name(Backend &b, const FieldTable &fields, const OwnedRow &r, uint8_t *row) {
    for (size_t k = 0; k < r.names.size(); ++k)
        for (const Field &f : fields)
            if (same_name(f.name, r.names[k])) store_cell(row, f, r.cells[k].view(), b.text_is_utf8());
}

// The value of field f of row as the next parameter; false (reported) when
// it cannot be one.
bool add_param(const uint8_t *row, const Field &f, std::vector<Param> &params) {
    Param p;
    std::string error;
    if (!field_param(row, f, p, error)) {
        report(error);
        return false;
    }
    params.push_back(std::move(p));
    return true;
}

}  // namespace

std::string compose_query(const std::string &query, const std::string &where, const std::string &after) {
    std::string sql = query;
    auto trim = [](std::string s) {
        size_t a = 0;
        while (a < s.size() && is_space(s[a])) ++a;
        return s.substr(a);
    };
    std::string w = trim(where), aw = trim(after);
    if (!w.empty()) {
        bool has_word = w.size() > 5 && same_name(w.substr(0, 5), "WHERE") && is_space(w[5]);
        sql += has_word ? " " + w : " WHERE " + w;
    }
    if (!aw.empty()) sql += " " + aw;
    while (!sql.empty() && (is_space(sql.back()) || sql.back() == ';')) sql.pop_back();
    return sql;
}

std::string quote_identifier(std::string_view name, bool fold) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += fold && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return s + "\"";
}

std::string quote_table_name(std::string_view name, bool fold) {
    std::string out;
    size_t k = 0;
    while (true) {
        std::string part;
        bool quoted = k < name.size() && name[k] == '"';
        if (quoted) {
            ++k;
            while (k < name.size()) {
                if (name[k] == '"') {
                    if (k + 1 < name.size() && name[k + 1] == '"') {
                        part += '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                part += name[k++];
            }
            // Anything after the closing quote up to the dot stays part of the name.
            while (k < name.size() && name[k] != '.') part += name[k++];
        } else {
            while (k < name.size() && name[k] != '.') part += name[k++];
            while (!part.empty() && is_space(part.back())) part.pop_back();
            while (!part.empty() && is_space(part.front())) part.erase(part.begin());
        }
        out += quote_identifier(part, fold && !quoted);
        if (k >= name.size()) break;
        ++k;  // the dot
        out += '.';
    }
    return out;
}

int32_t command_delete(Backend &b, const VDBSQLCOMMAND &cmd) {
    Command c;
    if (!load(b, cmd, true, c)) return 0;
    std::vector<Param> params;
    std::string sql = "DELETE FROM " + c.table;
    // The row as it was read names the row, when the engine gives it: key
    // values changed in the record buffer but not written must not pick
    // another row.
    if (!key_condition(b, c, cmd.previous_row ? cmd.previous_row : cmd.row, params, sql)) return 0;
    return exec_one(b, sql, params);
}

int32_t command_update(Backend &b, const VDBSQLCOMMAND &cmd) {
    Command c;
    if (!load(b, cmd, true, c)) return 0;
    std::vector<Param> params;
    std::string set;
    const uint8_t *before = cmd.previous_row ? cmd.previous_row : cmd.row;
    for (const Field &f : c.fields) {
        if (f.read_only || f.length == 0) continue;
        // A flagged column, or one whose value or null flag differs from the
        // row as read (a host may write through the buffer's address).
        bool changed = cmd.row[f.offset - 1] != 0 || cmd.row[f.offset - 2] != before[f.offset - 2] ||
                       std::memcmp(cmd.row + f.offset, before + f.offset, f.length) != 0;
        if (!changed) continue;
        if (!add_param(cmd.row, f, params)) return 0;
        set += (set.empty() ? "" : ", ") + quote_identifier(f.name, false) + " = " + b.placeholder(params.size());
    }
    if (set.empty()) return 1;  // nothing changed
    std::string sql = "UPDATE " + c.table + " SET " + set;
    if (!key_condition(b, c, before, params, sql)) return 0;
    return exec_one(b, sql, params);
}

int32_t command_insert(Backend &b, const VDBSQLCOMMAND &cmd) {
    Command c;
    if (!load(b, cmd, false, c)) return 0;
    std::vector<Param> params;
    std::string names, values;
    for (const Field &f : c.fields) {
        if (f.read_only || f.length == 0) continue;
        bool null_flag = cmd.row[f.offset - 2] != 0;
        if (!null_flag && field_is_blank(cmd.row, f)) continue;  // the server's default
        if (!add_param(cmd.row, f, params)) return 0;
        names += (names.empty() ? "" : ", ") + quote_identifier(f.name, false);
        values += (values.empty() ? "" : ", ") + b.placeholder(params.size());
    }
    std::string sql = "INSERT INTO " + c.table +
                      (names.empty() ? " DEFAULT VALUES" : " (" + names + ") VALUES (" + values + ")") +
                      " RETURNING *";
    std::vector<OwnedRow> rows;
    int64_t changed = 0;
    if (!b.exec(sql, params, &changed, &rows)) return 0;
    if (!rows.empty()) store_by_name(b, c.fields, rows.front(), cmd.row);
    return 1;
}

int32_t command_reread(Backend &b, const VDBSQLCOMMAND &cmd) {
    Command c;
    if (!load(b, cmd, true, c)) return 0;
    std::string query = compose_query(handle_text(cmd.query), handle_text(cmd.where), handle_text(cmd.after_where));
    if (query.empty()) {
        report("the command has no query");
        return 0;
    }
    std::vector<Param> params;
    std::string sql = "SELECT * FROM (" + query + ") AS vdb_row";
    if (!key_condition(b, c, cmd.row, params, sql)) return 0;
    std::vector<OwnedRow> rows;
    int64_t changed = 0;
    if (!b.exec(sql, params, &changed, &rows)) return 0;
    if (rows.empty()) {
        cmd.row[0] = '*';  // the row is gone
        return 0;
    }
    // The same query: its columns stand in the field table's order.
    const OwnedRow &r = rows.front();
    for (size_t k = 0; k < c.fields.size() && k < r.cells.size(); ++k)
        store_cell(cmd.row, c.fields[k], r.cells[k].view(), b.text_is_utf8());
    cmd.row[0] = ' ';
    return 1;
}

}  // namespace vdb::sqldrv
