/* A small host of the engine: creates an environment, reads and changes its
 * settings, uses the path list and the string utilities, and shows how an
 * error reaches the host: as a code, and as a message through the host's
 * user interface. Build: part of the normal build (example_hello). */
#include <stdio.h>
#include <string.h>

#include "veldadb.h"

/* The host's message box: print the message and answer Yes (continue). */
static int16_t print_message(void *context, uint16_t owner, const char *text, const char *caption,
                             uint16_t style) {
    (void)context;
    (void)owner;
    (void)style;
    printf("--- %s ---\n%s\n---\n", caption, text);
    return VDB_IDYES;
}

int main(void) {
    VDBHANDLE env = 0;
    VDBUI ui;
    char name[VDB_NAME_BUFFER];
    char field[8];
    int16_t code;

    memset(&ui, 0, sizeof ui);
    ui.message_box = print_message;
    VDBSETUI(&ui);

    /* 4 work areas, skip deleted, no decimal comma, exclusive, 16 index
     * pages, not shared, show errors. */
    code = DBINITDLL(4, 1, 0, 1, 16, 0, 1, &env);
    if (code != 0 || env == 0) {
        fprintf(stderr, "no environment: error %d\n", code);
        return 1;
    }
    DBSETCAPTIONDLL(env, "Hello VELDADB");
    printf("areas: current %d, first free %d, open tables %d\n", DBAREADLL(env), DBFREEDLL(env),
           DBFILESOPENEDDLL(env));
    printf("progress step %d, in-memory file growth %d KB\n", DBGETDLL(env, VDB_SET_PROGRESS_STEP),
           DBGETDLL(env, VDB_SET_MEMORY_FILE_GROWTH));

    /* The path list maps a name to another file. */
    DBSETPATHDLL(env, "ORDERS.DBF", "/srv/data/orders.dbf");
    strcpy(name, "orders.dbf");
    if (DBGETPATHDLL(env, name) > 0) printf("orders.dbf is found as %s\n", name);

    /* Fixed-width fields: a number aligned right with zeros. */
    strcpy(field, "42");
    ALIGNRIGHT(field, 6, '0');
    printf("aligned: %.6s\n", field);

    /* An error: area 9 does not exist. The message goes through the host's
     * user interface; the code stays in the environment. */
    DBSELECTDLL(env, 9);
    printf("result after selecting area 9: %d\n", DBGETRESULTDLL(env));

    code = DBTHEENDDLL(&env);
    printf("closed: %d, handle now %u\n", code, (unsigned)env);
    VDBSETUI(NULL);
    return 0;
}
