/* A host in C that sees only veldadb.h. It is built twice, against
 * libveldadb.a linked the ordinary way (no --whole-archive) and against
 * libveldadb.so, and runs the same checks: creating a table and building an
 * index, a seek, an expression, and a filter-like evaluation over the
 * records. Exit code 0 when every check passes.
 *
 * Built with VDB_HOST_TABLES_ONLY it leaves out the expression checks, so
 * that the host references no expression export: the index build must still
 * find the key compiler in the archive. */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "veldadb.h"

static int failures = 0;

#define CHECK(cond)                                                                \
    do {                                                                           \
        if (!(cond)) {                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                            \
        }                                                                          \
    } while (0)

static void add(VDBHANDLE env, const char *name, const char *age) {
    CHECK(DBAPPENDDLL(env) == 0);
    CHECK(DBREPLACEDLL(env, 0, name) == 0);
    CHECK(DBREPLACEDLL(env, 1, age) == 0);
}

#ifndef VDB_HOST_TABLES_ONLY
/* Compiles text in the parser environment and runs it; the result type. */
static char run(VDBPARSERENV *penv, const char *text, char *out, uint16_t size) {
    uint8_t code[512];
    const char *source = text;
    memset(out, 0, size);
    if (DBPARSERCOMPILE(penv, &source, code, (int16_t)sizeof code, "check") != 0) return 0;
    if (DBPARSEREXECUTE(penv, code, NULL, 0, out, size) != 0) return 0;
    return DBPARSERRESULTTYPE(penv);
}
#endif

int main(void) {
    char dir[] = "/tmp/vdb_c_host_XXXXXX";
    char table[128], index[128], out[64];
    VDBHANDLE env = 0, parser = 0;
    VDBPARSERENV *penv;
    uint8_t code[256];
    const char *source;
    int visible = 0, passed = 0;

    if (!mkdtemp(dir)) return 2;
    snprintf(table, sizeof table, "%s/people.dbf", dir);
    snprintf(index, sizeof index, "%s/people.ntx", dir);

    /* 4 areas, skip deleted, no decimal comma, exclusive, 16 index pages,
     * not shared, errors not shown. */
    CHECK(DBINITDLL(4, 1, 0, 1, 16, 0, 0, &env) == 0 && env != 0);
    if (!env) return 1;

    /* A table and an index built by key expression. */
    CHECK(DBCREATEDLL(env, table, "NAME C 10 AGE N 3 0") == 0);
    CHECK(DBUSEDLL(env, table) == 0);
    add(env, "dora", "41");
    add(env, "Bert", "25");
    add(env, "carol", "33");
    add(env, "Al", "19");
    CHECK(DBRECCOUNTDLL(env) == 4);
    CHECK(DBINDEXDLL(env, index, "UPPER(NAME)") == 0);

    /* A seek through the index. */
    CHECK(DBSEEKDLL(env, "CAROL") == 0);
    CHECK(DBRECNODLL(env) == 3);
    CHECK(DBGETFIELDDLL(env, 0, out, sizeof out) == 10 && strncmp(out, "carol     ", 10) == 0);
    CHECK(DBTOPDLL(env) == 0 && DBRECNODLL(env) == 4); /* AL first in key order */

#ifndef VDB_HOST_TABLES_ONLY
    /* An expression of the host's own parser environment. */
    parser = DBPARSERALLOCENVDLL(env, 8, 0, NULL, NULL);
    CHECK(parser != 0);
    penv = parser ? DBPARSERLOCKENV(parser) : NULL;
    CHECK(penv != NULL);
    if (penv) {
        CHECK(run(penv, "UPPER('abc') + STR(12, 3)", out, sizeof out) == 'C');
        CHECK(strcmp(out, "ABC 12") == 0);
        CHECK(run(penv, "LEN(TRIM('  x  ')) = 3", out, sizeof out) == 'L' && out[0] == 'T');

        /* Filter-like evaluation: a logical expression over the fields of
         * every record, in index order. */
        source = "AGE > 30 .AND. UPPER(NAME) <> 'DORA'";
        CHECK(DBPARSERCOMPILE(penv, &source, code, (int16_t)sizeof code, "filter") == 0);
        for (DBTOPDLL(env); !DBEOFDLL(env); DBSKIPDLL(env, 1)) {
            ++visible;
            memset(out, 0, sizeof out);
            CHECK(DBPARSEREXECUTE(penv, code, NULL, 0, out, sizeof out) == 0);
            CHECK(DBPARSERRESULTTYPE(penv) == 'L');
            if (out[0] == 'T') {
                ++passed;
                CHECK(DBRECNODLL(env) == 3);
            }
        }
        CHECK(visible == 4);
        CHECK(passed == 1);
        DBPARSERUNLOCKENV(parser);
    }
    if (parser) DBPARSERFREEENV(parser);
#else
    (void)parser, (void)penv, (void)code, (void)source, (void)visible, (void)passed;
#endif

    CHECK(DBCLOSEDLL(env) == 0);
    CHECK(DBTHEENDDLL(&env) == 0);
    unlink(table);
    unlink(index);
    rmdir(dir);
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
