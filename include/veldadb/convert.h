/* VELDADB public interface: convert exports. Included by veldadb.h.
 *
 * Number, date and time conversions and the cache of regional settings they
 * follow (section "intl" of the profile file). None of these functions takes
 * an environment or reports an error: any input gives a defined value.
 *
 * Texts given with a count are not NUL-terminated. Fixed-width outputs
 * (numeric text fields, the 8-character stored date YYYYMMDD and stored time
 * HHMMSSCC) get exactly their width and no NUL. Display outputs end with NUL
 * and never exceed the sizes below. */
#ifndef VELDADB_CONVERT_H
#define VELDADB_CONVERT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Output sizes, terminating NUL included. */
#define VDB_STORED_DATE_SIZE 8     /* YYYYMMDD, no NUL */
#define VDB_STORED_TIME_SIZE 8     /* HHMMSSCC, no NUL */
#define VDB_DATE_TEXT_SIZE 11      /* DATETOSTR, SQLDATETOSTR */
#define VDB_TIME_TEXT_SIZE 19      /* TIMETOSTR: 11 characters + a 7-character designator */
#define VDB_SQL_DATE_TEXT_SIZE 12  /* DATETOSQLDATE, STRTOSQLDATE */
#define VDB_NUMERIC_FIELD_MAX 255  /* longest field COMMAVALUE / POINTVALUE convert */

/* ---- Regional settings ------------------------------------------------ */
/* Names the profile file (WIN.INI format). A null or empty path goes back to
 * the file named by the environment variable VELDADB_PROFILE. Takes effect
 * at the next DBLOADPROFILEVALUES. */
VDB_API void VDBSETPROFILE(const char *path);
/* Rereads the nine keys of section "intl" into the locale cache; returns 0. */
VDB_API int16_t DBLOADPROFILEVALUES(void);
VDB_API uint8_t DECIMALPOINT(void);
VDB_API uint8_t THOUSANDPOINT(void); /* 0 when no grouping */

/* ---- Parsing ------------------------------------------------------------ */
VDB_API int32_t STRTOLONG(const char *text, int16_t count);
VDB_API int16_t STRTOINT(const char *text, int16_t count);
/* Locale form: decimal and thousands character of the regional settings. */
VDB_API double STRTOFLOAT(const char *text, int16_t count);
VDB_API int16_t STRTOFLOATLP(const char *text, int16_t count, double *result);
/* Point form: "." decimal point, "," skipped, base 16 after "0x". */
VDB_API double STRTOFLOATPOINT(const char *text, int16_t count, uint8_t *decimals);
VDB_API int16_t STRTOFLOATPOINTLP(const char *text, int16_t count, double *result,
                                  uint8_t *decimals);
VDB_API int16_t ISNUMERIC(const char *text);

/* ---- Formatting: exactly width characters, no NUL ------------------------ */
/* Real digits are the correctly rounded decimal expansion of the binary value;
 * an exact tie rounds away from zero (0.125 with 2 decimals gives 0.13). A
 * value that does not fit the width, an infinity or a NaN gives a field of
 * "*". Decimals above width - 2 are lowered to width - 2. */
VDB_API void LONGTOSTR(int32_t value, char *buffer, int16_t width);
VDB_API void INTTOSTR(int16_t value, char *buffer, int16_t width);
VDB_API void FLOATTOSTR(double value, char *buffer, int16_t width, int16_t decimals);
VDB_API void FLOATPOINTTOSTR(double value, char *buffer, int16_t width, int16_t decimals);
/* The sorted form: byte order equals numeric order for equal width and decimals. */
VDB_API void FLOATTOSORTEDSTR(double value, char *buffer, int16_t width, int16_t decimals);

/* ---- Numeric text fields converted in place ----------------------------- */
VDB_API void COMMAVALUE(char *buffer, int16_t length); /* point form -> locale form */
VDB_API void POINTVALUE(char *buffer, int16_t length); /* locale form -> point form */

/* ---- Dates and times ---------------------------------------------------- */
VDB_API uint8_t DATESEPARATOR(void);
/* 0 month-day-year, 1 day-month-year, other values year-month-day */
VDB_API int16_t DATEFORMAT(void);
VDB_API void STRTODATE(const char *text, char *output);
VDB_API void DATETOSTR(const char *stored_date, char *output);
VDB_API int16_t ISDATE(const char *text);
VDB_API void CURRENTDATE(char *output);
VDB_API void CURRENTTIME(char *output);
VDB_API int32_t DATETODAYS(const char *stored_date);
VDB_API void DAYSTODATE(int32_t day_number, char *output);
VDB_API int16_t WEEKDAY(const char *stored_date);
VDB_API void TIMETOSTR(const char *stored_time, char *output);
VDB_API void STRTOTIME(const char *text, char *output);
VDB_API int16_t DATETOSQLDATE(const char *stored_date, char *output);
VDB_API int16_t STRTOSQLDATE(const char *text, char *output);
VDB_API int16_t SQLDATETODATE(const char *text, char *output);
VDB_API int16_t SQLDATETOSTR(const char *text, char *output);

#ifdef __cplusplus
}
#endif

#endif /* VELDADB_CONVERT_H */
