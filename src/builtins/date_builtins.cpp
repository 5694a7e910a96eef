// Date and time built-ins over the stored date YYYYMMDD and time HHMMSSCC.
#include <cstring>

#include "builtins/common.h"
#include "builtins/handlers.h"
#include "convert/convert.h"
#include "platform/strings.h"

namespace vdb::builtins::handlers {

namespace {

// Not NUL-terminated, so it is passed with its length of 8.
constexpr char kBlankDate[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// The text of a C item as a terminated string: in a local buffer when it
// fits, else in a temporary of the machine's own.
class TerminatedText {
public:
    TerminatedText(Machine &m, const Item &item) : m_(m) {
        size_t n = static_cast<size_t>(length_of(item));
        // Up to 255 characters fit locally with their NUL; from 256 on a temporary of n + 1 bytes
        // is used.
        if (n < sizeof local_) {
            text_ = local_;
        } else {
            temp_ = m.make_temp('C', static_cast<uint32_t>(n + 1), 0);
            // Set only once make_temp has returned, so the destructor releases nothing but a real
            // temporary.
            owns_ = true;
            text_ = temp_.data;
        }
        if (n) std::memcpy(text_, item.data, n);
        text_[n] = 0;
    }
    ~TerminatedText() {
        if (owns_) m_.release(temp_);
    }
    // A copy would point into the other object's local buffer and release its temporary twice.
    TerminatedText(const TerminatedText &) = delete;
    TerminatedText &operator=(const TerminatedText &) = delete;
    const char *get() const { return text_; }

private:
    Machine &m_;
    char local_[256];
    Item temp_{};
    bool owns_ = false;
    char *text_ = nullptr;
};

// MONTH, YEAR and DAY: an integer read from characters of the date.
void date_part(Machine &m, int offset, int count) {
    Held dt = pop_held(m, 'D');
    char stored[8];
    // The padded copy lets the fixed offsets be read even when the item is shorter than 8
    // characters.
    stored_date_of(*dt, stored);
    m.push_number(convert::str_to_int(stored + offset, count), 0);
}

}  // namespace

void ctod(Machine &m, int) {
    Held s = pop_held(m, 'C');
    if (length_of(*s) == 0) {
        m.push_temp('D', kBlankDate, 8, 0);
        return;
    }
    char stored[8];
    {
        // The inner block ends the terminated copy's life, and releases its temporary, before the
        // result is pushed.
        TerminatedText text(m, *s);
        convert::str_to_date(text.get(), stored);
    }
    m.push_temp('D', stored, 8, 0);
}

void stod(Machine &m, int) {
    Held s = pop_held(m, 'C');
    // The item itself is relabelled as a date without a copy or a check of its characters; a
    // longer text keeps its length. Shorter texts give the blank date.
    if (length_of(*s) >= 8) {
        s->type = 'D';
        s.push();
        return;
    }
    m.push_temp('D', kBlankDate, 8, 0);
}

// Offsets follow YYYYMMDD: "19980305" gives month 3, year 1998 and day 5.
void month(Machine &m, int) { date_part(m, 4, 2); }
void year(Machine &m, int) { date_part(m, 0, 4); }
void day(Machine &m, int) { date_part(m, 6, 2); }

void cmonth(Machine &m, int) {
    int16_t n = pop_small(m);
    // Takes a month number, not a date; anything outside 1 to 12 loads the string at the base id
    // itself.
    int id = kStrMonthBase + (n >= 1 && n <= 12 ? n : 0);
    char text[32];
    size_t len = load_string(id, text, sizeof text);
    m.push_temp('C', text, static_cast<uint32_t>(len), 0);
}

void date(Machine &m, int) {
    char stored[8];
    convert::current_date(stored);
    m.push_temp('D', stored, 8, 0);
}

void time(Machine &m, int nargs) {
    // An argument of any type is accepted and released at once, so that it does not stay on the
    // stack below the result.
    if (nargs >= 1) Held ignored = pop_held(m);
    char stored[8];
    convert::current_time(stored);
    char text[32] = {};
    convert::time_to_str(stored, text);
    m.push_temp('C', text, static_cast<uint32_t>(strnlen(text, sizeof text - 1)), 0);
}

void isdate(Machine &m, int) {
    Held s = pop_held(m, 'C');
    char text[32];
    // Only the first 31 characters are tested.
    copy_text(*s, text, sizeof text);
    m.push_logical(convert::is_date(text));
}

}  // namespace vdb::builtins::handlers
