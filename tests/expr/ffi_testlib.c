/* A small shared library for the foreign-call tests: functions that record
 * what they received, write back into arrays they are given, and return each
 * machine type. The tests read the records through dlsym. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

/* Default visibility keeps a symbol reachable through dlsym even when the library is built with
   hidden visibility. */
#define EXPORT __attribute__((visibility("default")))

/* The slots are wider than the parameters they record, so no value is cut. The array functions
   fill one slot per element without checking n, which limits it to 40 for integers and 8 for
   reals. */
EXPORT int64_t seen_int[40];
EXPORT double seen_real[8];
EXPORT char seen_text[4][64];
EXPORT int32_t seen_calls;

/* Keeps at most 63 characters. strncpy adds no terminator when the text fills the space, so the
   last byte is set explicitly. */
static void keep_text(int slot, const char *s) {
    strncpy(seen_text[slot], s, sizeof seen_text[slot] - 1);
    seen_text[slot][sizeof seen_text[slot] - 1] = 0;
}

/* The arguments are recorded one by one because the sum can hide an error: 1, -1 and 5 add up to
   5, just as 0, 0 and 5 do. */
EXPORT int32_t take_ints(int16_t a, int16_t b, int32_t c) {
    seen_int[0] = a;
    seen_int[1] = b;
    seen_int[2] = c;
    return a + b + c;
}

EXPORT int16_t take_char(int16_t c) {
    seen_int[0] = c;
    return c;
}

EXPORT double take_reals(float f, double d) {
    seen_real[0] = f;
    seen_real[1] = d;
    return f + d;
}

/* Integer and floating arguments interleaved, as the register assignment of
 * the calling convention separates them. */
EXPORT double mixed(int16_t i, double d, int32_t l, float f, const char *s) {
    seen_int[0] = i;
    seen_real[0] = d;
    seen_int[1] = l;
    seen_real[1] = f;
    keep_text(0, s);
    return i + d + l + f + (double)strlen(s);
}

EXPORT int32_t take_text(const char *s) {
    keep_text(0, s);
    return (int32_t)strlen(s);
}

/* Fills the buffer it is given. */
EXPORT int32_t fill_text(char *s) {
    size_t n = strlen(s);
    for (size_t i = 0; i < n; ++i) s[i] = 'Z';
    return (int32_t)n;
}

/* The sum uses the values as received, and each element is then replaced, so 1 becomes 3 and -2
   becomes -3. The caller can thus check both directions of the transfer. */
EXPORT int32_t arr16(int16_t *a, int32_t n) {
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        seen_int[i] = a[i];
        sum += a[i];
        a[i] = (int16_t)(a[i] * 2 + 1);
    }
    return sum;
}

EXPORT int32_t arr32(int32_t *a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        seen_int[i] = a[i];
        a[i] = a[i] * 2 + 1;
    }
    return n;
}

/* Doubling a float only changes its exponent, barring overflow, so results can be compared
   exactly. */
EXPORT int32_t arrf(float *a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        seen_real[i] = a[i];
        a[i] = a[i] * 2.0f;
    }
    return n;
}

EXPORT int32_t arrd(double *a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        seen_real[i] = a[i];
        a[i] = a[i] / 4.0;
    }
    return n;
}

EXPORT int32_t arrs(const char **a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        seen_int[i] = (int64_t)strlen(a[i]);
        /* seen_text has four rows, so later strings leave only their length. */
        if (i < 4) keep_text(i, a[i]);
    }
    return n;
}

/* Reads the first slot of whatever array it gets. */
EXPORT int32_t first16(int16_t *a) { return a[0]; }

/* Thirty-two arguments are more than common calling conventions pass in registers, so the rest
   travel on the stack. */
EXPORT int32_t many(int32_t a0, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                    int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10, int32_t a11,
                    int32_t a12, int32_t a13, int32_t a14, int32_t a15, int32_t a16, int32_t a17,
                    int32_t a18, int32_t a19, int32_t a20, int32_t a21, int32_t a22, int32_t a23,
                    int32_t a24, int32_t a25, int32_t a26, int32_t a27, int32_t a28, int32_t a29,
                    int32_t a30, int32_t a31) {
    int32_t a[32] = {a0,  a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10,
                     a11, a12, a13, a14, a15, a16, a17, a18, a19, a20, a21,
                     a22, a23, a24, a25, a26, a27, a28, a29, a30, a31};
    int32_t sum = 0;
    for (int i = 0; i < 32; ++i) {
        seen_int[i] = a[i];
        /* The weight makes the order count: 1, 2 gives 1 + 4 = 5, while 2, 1 gives 2 + 2 = 4. */
        sum += (i + 1) * a[i];
    }
    return sum;
}

/* 0x1FF does not fit in one byte: a caller that keeps only the low byte sees 0xFF. */
EXPORT int32_t ret_word(void) { return 0x1FF; }
/* 70000 does not fit in 16 bits, where it would shrink to 4464. */
EXPORT int32_t ret_wide(void) { return 70000; }
EXPORT int32_t ret_long(void) { return -100000; }
EXPORT float ret_float(void) { return 1.5f; }
EXPORT double ret_double(void) { return 2.25; }
/* With no result to check, the counter is the only trace of the call. */
EXPORT void ret_void(void) { ++seen_calls; }

/* These are static so that the returned addresses stay valid after the call. The values are
   negative, and -300 and -70000 each need the full width of their type, which exposes a read of
   the wrong size. */
static int8_t p8 = -5;
static int16_t p16 = -300;
static int32_t p32 = -70000;
static float pf = 0.5f;
static double pd = 3.5;
EXPORT int8_t *ret_p8(void) { return &p8; }
EXPORT int16_t *ret_p16(void) { return &p16; }
EXPORT int32_t *ret_p32(void) { return &p32; }
EXPORT float *ret_pf(void) { return &pf; }
EXPORT double *ret_pd(void) { return &pd; }
EXPORT void *ret_null(void) { return NULL; }
/* Yields a pointer value that is not null but refers to no object here. */
EXPORT uintptr_t ret_bad(void) { return 8; }

/* Calls back into the caller while it runs. */
EXPORT void (*hook)(void);
EXPORT int32_t run_hook(void) {
    /* A caller that has not set the hook still gets 7. */
    if (hook) hook();
    return 7;
}

EXPORT const void *echo_ptr(const void *p) { return p; }

/* dlsym distinguishes case, so this name is found only in exactly this spelling. */
EXPORT int32_t Mixed_Case_Proc(void) { return 42; }
/* A symbol that exists but is data, not a function. */
EXPORT int32_t Mixed_Data = 1;
