// What a structure change does to the values of a table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "doubles.h"
#include "errors.h"
#include "record_input.h"
#include "structure_change.h"
#include "text_helpers.h"

namespace vdbtool {
namespace {

// Caps the record numbers kept for each loss, not the count, so a table with thousands of affected
// records still gives a short report.
constexpr size_t kRecordsShown = 5;

// The length 2 is needed because a string built from the bare literal would end at the NUL and
// test for blanks only. An empty string counts as blank.
bool blank(const std::string &v) { return v.find_first_not_of(std::string(" \0", 2)) == std::string::npos; }

// A field that holds no value: blanks (or NULs, but in an R field, where
// eight NULs are the number 0).
bool blank_value(const FieldInfo &f, const std::string &v) {
    return f.type == 'R' ? v.find_first_not_of(' ') == std::string::npos : blank(v);
}

// The buffer has at least one character even for length 0. Callers look for '*' in the result to
// recognise a number that does not fit.
std::string number_text(double d, int length, int decimals) {
    std::string t(static_cast<size_t>(std::max(length, 1)), ' ');
    FLOATPOINTTOSTR(d, t.data(), static_cast<int16_t>(length), static_cast<int16_t>(decimals));
    return t;
}

// Needs at least 8 bytes. The caller rules out blank values first, which also rules out the empty
// string that a missing field pointer gives.
double as_double(const std::string &bytes) {
    double d = 0;
    std::memcpy(&d, bytes.data(), sizeof d);
    return d;
}

// Gives "N 8 2" or "C 10"; types other than C and N show the letter alone.
std::string type_text(const FieldInfo &f) {
    std::string t(1, f.type);
    if (f.type == 'C' || f.type == 'N') t += " " + std::to_string(f.length);
    if (f.type == 'N') t += " " + std::to_string(f.decimals);
    return t;
}

// Gathers losses by field and wording, in the order they are first met. The map holds positions in
// the list rather than pointers, so the list can grow without breaking them.
class Losses {
public:
    void note(const std::string &field, const std::string &what, long record) {
        auto key = std::make_pair(field, what);
        auto it = index_.find(key);
        if (it == index_.end()) {
            it = index_.emplace(key, list_.size()).first;
            list_.push_back({field, what, 0, {}});
        }
        FieldLoss &l = list_[it->second];
        ++l.count;
        if (l.first_records.size() < kRecordsShown) l.first_records.push_back(record);
    }
    // Empties the list while the map keeps its old positions, so this has to be the last call on
    // the object.
    std::vector<FieldLoss> take() { return std::move(list_); }

private:
    std::map<std::pair<std::string, std::string>, size_t> index_;
    std::vector<FieldLoss> list_;
};

}  // namespace

// Makes one pass over the table before the change and only reads. Each changed field ends as a
// loss to report, a fix to store afterwards, both, or nothing when the engine's own conversion
// keeps the value. Fixes come out grouped by record, which apply_structure_fixes relies on to
// update each record once.
StructurePlan plan_structure_change(VDBHANDLE env, const std::vector<FieldInfo> &wanted) {
    const std::vector<FieldInfo> old = current_fields(env);
    // The old field each new one takes its values from: the first of the
    // same name (case ignored), as the engine maps them.
    std::vector<int> from(wanted.size(), -1);
    // Marks the old fields that some wanted field draws on; the non-blank values of the others are
    // reported as lost.
    std::vector<char> kept(old.size(), 0);
    for (size_t k = 0; k < wanted.size(); ++k) {
        from[k] = field_index(old, wanted[k].name);
        if (from[k] >= 0) kept[static_cast<size_t>(from[k])] = 1;
    }
    StructurePlan plan;
    Losses losses;
    // Bad numbers are counted through the whole scan instead of stopping at the first, so the
    // error can name the first one and say how many more there are.
    long not_numbers = 0;
    std::string first_not_number;
    for (int16_t rc = DBTOPDLL(env); rc == 0 && !DBEOFDLL(env); rc = DBSKIPDLL(env, 1)) {
        const long rec = static_cast<long>(DBRECNODLL(env));
        // Copies the raw bytes of an old field in the current record. A null pointer gives an
        // empty string, which the blank tests treat as no value.
        auto bytes = [&](int f) {
            const char *a = DBADLL(env, static_cast<int16_t>(f));
            return a ? std::string(a, static_cast<size_t>(old[static_cast<size_t>(f)].length)) : std::string();
        };
        for (size_t o = 0; o < old.size(); ++o)
            if (!kept[o] && !blank_value(old[o], bytes(static_cast<int>(o)))) losses.note(old[o].name, "field removed, values lost", rec);
        for (size_t k = 0; k < wanted.size(); ++k) {
            if (from[k] < 0) continue;
            const FieldInfo &n = wanted[k], &o = old[static_cast<size_t>(from[k])];
            // An unchanged type, length and decimals means there is nothing to lose or fix.
            if (n.type == o.type && n.length == o.length && n.decimals == o.decimals) continue;
            const std::string v = bytes(from[k]);
            const int field = static_cast<int>(k);
            if (blank_value(o, v) && o.type == 'R' && (n.type == 'N' || n.type == 'C')) {
                // A blank R field stays blank (the engine would read its
                // blanks as a tiny number).
                plan.fixes.push_back({rec, field, ""});
                continue;
            }
            // Blank values need no work, except that a blank text becoming R must go on to the
            // branch that stores eight blanks.
            if (blank_value(o, v) && !(n.type == 'R' && o.type != 'R')) continue;
            const std::string into = " to " + type_text(n);
            // Sources in the memo file are handled before the text and number branches. For a memo
            // the record holds a block number, which those branches would take for the value
            // itself.
            if (in_memo_file(o) && o.type != 'M') {
                losses.note(n.name, std::string(o.type == 'P' ? "pictures" : "objects") + " lost" + into, rec);
            } else if (o.type == 'M' && n.type == 'C') {
                // The engine copies the memo's block number; the tool puts the
                // memo's text in its place.
                std::string text = field_bytes(env, from[k], o);
                // A 25-character memo going into C 20 is both reported as cut and stored as its
                // first 20 characters.
                if (text.size() > static_cast<size_t>(n.length)) {
                    losses.note(n.name, "memo texts cut to " + std::to_string(n.length) + " characters", rec);
                    text.resize(static_cast<size_t>(n.length));
                }
                plan.fixes.push_back({rec, field, text});
            } else if (o.type == 'M') {
                losses.note(n.name, "memo texts lost" + into, rec);
            } else if (in_memo_file(n)) {
                // The engine leaves a memo field blank; a text is carried into
                // the memo by the tool.
                if (n.type == 'M' && o.type == 'C') plan.fixes.push_back({rec, field, trim(v, std::string_view(" \0", 2))});
                else losses.note(n.name, "values lost" + into, rec);
            } else if (n.type == 'R' && o.type != 'R') {
                // The exact double of the text, or blank for a blank text.
                const std::string t = trim(v, std::string_view(" \0", 2));
                // Eight blanks mark an empty R field, whereas eight NULs would be the number 0.
                if (t.empty()) {
                    plan.fixes.push_back({rec, field, std::string(8, ' ')});
                    continue;
                }
                double d = 0;
                if (!parse_double_exact(t, d)) {
                    if (not_numbers++ == 0)
                        first_not_number = "record " + std::to_string(rec) + ": not a number for field " + n.name + ": " + t;
                    continue;
                }
                plan.fixes.push_back({rec, field, stored_value(n, t, rec)});
            } else if (o.type == 'R' && (n.type == 'N' || n.type == 'C')) {
                const double d = as_double(v);
                const std::string shortest = shortest_double(d);
                // Text that fits is stored exactly and is no loss. Otherwise no fix is made and
                // the rounded form is checked: 1234.7 in C 5 needs six characters, becomes 1235
                // without decimals, and is reported as rounded.
                if (n.type == 'C' && shortest.size() <= static_cast<size_t>(n.length)) {
                    plan.fixes.push_back({rec, field, shortest});
                    continue;
                }
                const std::string t = number_text(d, n.length, n.type == 'N' ? n.decimals : 0);
                double back = 0;
                // Overflow is tested before reading back, since asterisks are not a number;
                // infinities and NaN are reported as too wide as well.
                if (t.find('*') != std::string::npos || !std::isfinite(d)) losses.note(n.name, "numbers too wide for " + type_text(n), rec);
                else if (!read_number(trim(t), back) || back != d) losses.note(n.name, "numbers rounded" + into, rec);
            } else if (n.type == 'N') {
                const std::string t = trim(v, std::string_view(" \0", 2));
                double d = 0;
                if (!read_number(t, d)) {
                    losses.note(n.name, "texts that are no number (0 in " + type_text(n) + ")", rec);
                    continue;
                }
                // Formats the number as the new field would hold it and reads it back to find a
                // loss. Going from N 8 2 to N 6 1, 12.50 becomes 12.5 and compares equal, while
                // 12.34 becomes 12.3 and is reported as rounded.
                const std::string s = number_text(d, n.length, n.decimals);
                double back = 0;
                if (s.find('*') != std::string::npos) losses.note(n.name, "numbers too wide for " + type_text(n) + " (asterisks)", rec);
                else if (!read_number(trim(s), back) || back != d) losses.note(n.name, "numbers rounded" + into, rec);
            } else if (o.type == 'R') {
                losses.note(n.name, "numbers lost" + into, rec);
            } else if (n.length < o.length && !blank(v.substr(static_cast<size_t>(n.length)))) {
                losses.note(n.name, "values cut to " + std::to_string(n.length) + " characters", rec);
            }
        }
    }
    // Throwing here means no plan is returned, so the caller has nothing to apply.
    if (not_numbers > 0)
        throw DataError{first_not_number + (not_numbers > 1 ? " (and " + std::to_string(not_numbers - 1) + " more)" : "") +
                        "; a field that becomes R takes numbers only"};
    plan.losses = losses.take();
    return plan;
}

std::string losses_text(const std::vector<FieldLoss> &losses) {
    std::string out;
    for (const FieldLoss &l : losses) {
        out += "  " + l.field + ": " + l.what + ": " + std::to_string(l.count) + " (record" +
               (l.first_records.size() > 1 ? "s " : " ");
        for (size_t i = 0; i < l.first_records.size(); ++i) out += (i ? ", " : "") + std::to_string(l.first_records[i]);
        // Seven losses list five record numbers followed by ", ...", while exactly five end
        // without it.
        out += static_cast<size_t>(l.count) > l.first_records.size() ? ", ...)\n" : ")\n";
    }
    return out;
}

// Runs after the engine's change: field numbers in the plan refer to the new structure, and record
// numbers must still be those seen while planning.
long apply_structure_fixes(VDBHANDLE env, const StructurePlan &plan, const std::string &table) {
    const std::vector<FieldInfo> fields = current_fields(env);
    long written = 0;
    long current = -1;
    bool r_changed = false;
    // store_value only places R bytes in the buffer and sets the flag. The update must come before
    // moving to another record, and one update covers all R fields of the record.
    auto flush = [&] {
        if (r_changed && DBUPDATEBUFFERDLL(env) != 0) throw EngineFailure{table + ": cannot store record " + std::to_string(current)};
        r_changed = false;
    };
    for (const auto &fix : plan.fixes) {
        if (fix.record != current) {
            flush();
            current = fix.record;
            if (DBGOTODLL(env, static_cast<int32_t>(current)) != 0)
                throw EngineFailure{table + ": cannot read record " + std::to_string(current)};
        }
        const FieldInfo &f = fields[static_cast<size_t>(fix.field)];
        std::string now = field_bytes(env, fix.field, f);
        std::string want = fix.bytes;
        // Padding serves the comparison only; store_value receives the planned bytes.
        if (f.type == 'C') want.resize(static_cast<size_t>(f.length), ' ');
        // Values the engine already converted as wanted are neither written nor counted, so the
        // result can be smaller than the number of fixes.
        if (now == want) continue;
        if (store_value(env, fix.field, f, fix.bytes, r_changed) != 0)
            throw EngineFailure{table + ": cannot store field " + f.name + " of record " + std::to_string(current)};
        ++written;
    }
    // The last record has no later move to trigger its update.
    flush();
    if (DBRESETDLL(env) != 0) throw EngineFailure{table + ": cannot write"};
    return written;
}

}  // namespace vdbtool
