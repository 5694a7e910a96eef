// The convert family: number, date and time conversions and the locale
// cache. They take no environment and set no error code; each forwards to
// vdb::convert and returns a neutral value should anything go wrong inside.
#include "exports/frame.h"
#include "veldadb.h"

#include "convert/convert.h"

namespace {

namespace cv = vdb::convert;

// No exception crosses the ABI: a failure gives the fallback value (the
// library's one export boundary, exports/frame.h).
template <class R, class F>
R guarded(R fallback, F &&f) {
    // R is given explicitly by the callers, so that the fallback and the result share the export's
    // exact type; a literal such as 0 would otherwise deduce int.
    return vdb::exports::guarded<R>(fallback, std::forward<F>(f));
}

// For work without a result. The lambda's 0 only satisfies the value form above and is dropped, so
// the host gets no sign of a failure, and whatever f had written to an output buffer by then stays
// there.
template <class F>
void guarded(F &&f) {
    vdb::exports::guarded<int>(0, [&] {
        f();
        return 0;
    });
}

}  // namespace

extern "C" {

VDB_API int16_t DBLOADPROFILEVALUES(void) {
    guarded([] { cv::load_profile_values(); });
    // The result is 0 whether the load succeeded or was cut short by an exception.
    return 0;
}

VDB_API uint8_t DECIMALPOINT(void) {
    // The cast to an unsigned byte keeps a character above 127 positive for the host: byte 0xA0
    // comes back as 160, not -96.
    return guarded<uint8_t>('.', [] { return static_cast<uint8_t>(cv::decimal_char()); });
}

VDB_API uint8_t THOUSANDPOINT(void) {
    return guarded<uint8_t>(0, [] { return static_cast<uint8_t>(cv::thousands_char()); });
}

VDB_API int32_t STRTOLONG(const char *text, int16_t count) { return cv::str_to_long(text, count); }

VDB_API int16_t STRTOINT(const char *text, int16_t count) { return cv::str_to_int(text, count); }

VDB_API double STRTOFLOAT(const char *text, int16_t count) {
    return guarded<double>(0.0, [&] { return cv::str_to_float(text, count); });
}

VDB_API int16_t STRTOFLOATLP(const char *text, int16_t count, double *result) {
    // The digit count is the return value and the number goes out through result. A failure
    // returns 0 and leaves *result as it was, since the store comes after the conversion. A null
    // result drops the number but still gives the count.
    return guarded<int16_t>(0, [&] {
        int digits = 0;
        double v = cv::str_to_float(text, count, &digits);
        if (result) *result = v;
        return static_cast<int16_t>(digits);
    });
}

VDB_API double STRTOFLOATPOINT(const char *text, int16_t count, uint8_t *decimals) {
    int digits = 0;
    double v = cv::str_to_float_point(text, count, &digits);
    // Only the low 8 bits of the count fit the host's byte; a null pointer means the caller wants
    // the value alone.
    if (decimals) *decimals = static_cast<uint8_t>(digits);
    return v;
}

VDB_API int16_t STRTOFLOATPOINTLP(const char *text, int16_t count, double *result,
                                  uint8_t *decimals) {
    int digits = 0;
    double v = cv::str_to_float_point(text, count, &digits);
    if (result) *result = v;
    if (decimals) *decimals = static_cast<uint8_t>(digits);
    // Narrowed to a byte first, so that the return value equals what *decimals receives, in the
    // range 0 to 255: a count of 300 would give 44 in both places. STRTOFLOATLP returns its count
    // without this step.
    return static_cast<int16_t>(static_cast<uint8_t>(digits));
}

VDB_API int16_t ISNUMERIC(const char *text) {
    // 0 stands both for text that is not numeric and for a check that failed; 1 means the check
    // ran to its end and accepted the text.
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::is_numeric(text) ? 1 : 0); });
}

VDB_API void LONGTOSTR(int32_t value, char *buffer, int16_t width) {
    cv::long_to_str(value, buffer, width);
}

VDB_API void INTTOSTR(int16_t value, char *buffer, int16_t width) {
    cv::int_to_str(value, buffer, width);
}

VDB_API void FLOATTOSTR(double value, char *buffer, int16_t width, int16_t decimals) {
    guarded([&] { cv::float_to_str(value, buffer, width, decimals); });
}

VDB_API void FLOATPOINTTOSTR(double value, char *buffer, int16_t width, int16_t decimals) {
    cv::float_point_to_str(value, buffer, width, decimals);
}

VDB_API void FLOATTOSORTEDSTR(double value, char *buffer, int16_t width, int16_t decimals) {
    guarded([&] { cv::float_to_sorted_str(value, buffer, width, decimals); });
}

VDB_API void COMMAVALUE(char *buffer, int16_t length) {
    guarded([&] { cv::comma_value(buffer, length); });
}

VDB_API void POINTVALUE(char *buffer, int16_t length) {
    guarded([&] { cv::point_value(buffer, length); });
}

VDB_API uint8_t DATESEPARATOR(void) {
    // The slash is returned only when the lookup throws; otherwise the separator comes from the
    // convert layer.
    return guarded<uint8_t>('/', [] { return static_cast<uint8_t>(cv::date_separator()); });
}

VDB_API int16_t DATEFORMAT(void) {
    return guarded<int16_t>(0, [] { return cv::date_order(); });
}

VDB_API void STRTODATE(const char *text, char *output) {
    guarded([&] { cv::str_to_date(text, output); });
}

VDB_API void DATETOSTR(const char *stored_date, char *output) {
    guarded([&] { cv::date_to_str(stored_date, output); });
}

VDB_API int16_t ISDATE(const char *text) {
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::is_date(text) ? 1 : 0); });
}

VDB_API void CURRENTDATE(char *output) { cv::current_date(output); }

VDB_API void CURRENTTIME(char *output) { cv::current_time(output); }

VDB_API int32_t DATETODAYS(const char *stored_date) { return cv::date_to_days(stored_date); }

VDB_API void DAYSTODATE(int32_t day_number, char *output) { cv::days_to_date(day_number, output); }

VDB_API int16_t WEEKDAY(const char *stored_date) { return cv::weekday(stored_date); }

VDB_API void TIMETOSTR(const char *stored_time, char *output) {
    guarded([&] { cv::time_to_str(stored_time, output); });
}

VDB_API void STRTOTIME(const char *text, char *output) {
    guarded([&] { cv::str_to_time(text, output); });
}

VDB_API int16_t DATETOSQLDATE(const char *stored_date, char *output) {
    // The converter's own return value is passed on, narrowed to 16 bits, and not reduced to 1 or
    // 0 as in SQLDATETODATE. An exception gives 0.
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::date_to_sql_date(stored_date, output)); });
}

VDB_API int16_t STRTOSQLDATE(const char *text, char *output) {
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::str_to_sql_date(text, output)); });
}

VDB_API int16_t SQLDATETODATE(const char *text, char *output) {
    // Any true result becomes exactly 1. A rejected text and an exception both give 0, so the host
    // should use output only after a 1.
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::sql_date_to_date(text, output) ? 1 : 0); });
}

VDB_API int16_t SQLDATETOSTR(const char *text, char *output) {
    return guarded<int16_t>(0, [&] { return static_cast<int16_t>(cv::sql_date_to_str(text, output) ? 1 : 0); });
}

}  // extern "C"
