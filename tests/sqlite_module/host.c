/* A C host of the dbf module: loads libveldadb_sqlite.so with
 * sqlite3_load_extension and prints the rows of one query, "|" apart.
 * Usage: host EXTENSION 'SQL; ...' 'QUERY' */
#include <sqlite3.h>
#include <stdio.h>

int main(int argc, char **argv) {
    sqlite3 *db = NULL;
    char *msg = NULL;
    if (argc != 4 || sqlite3_open(":memory:", &db) != SQLITE_OK) return 2;
    sqlite3_enable_load_extension(db, 1);
    if (sqlite3_load_extension(db, argv[1], "sqlite3_veldadb_init", &msg) != SQLITE_OK) {
        fprintf(stderr, "load: %s\n", msg ? msg : "?");
        return 1;
    }
    if (sqlite3_exec(db, argv[2], NULL, NULL, &msg) != SQLITE_OK) {
        fprintf(stderr, "setup: %s\n", msg ? msg : "?");
        return 1;
    }
    sqlite3_stmt *st = NULL;
    if (sqlite3_prepare_v2(db, argv[3], -1, &st, NULL) != SQLITE_OK) {
        fprintf(stderr, "query: %s\n", sqlite3_errmsg(db));
        return 1;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        for (int k = 0; k < sqlite3_column_count(st); ++k) {
            const unsigned char *t = sqlite3_column_text(st, k);
            printf("%s%s", k ? "|" : "", t ? (const char *)t : "");
        }
        printf("\n");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rc == SQLITE_DONE ? 0 : 1;
}
