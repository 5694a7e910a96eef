/* The public header compiles as C99 and its exports link from C. */
#include "veldadb.h"
#include <stdio.h>
#include <string.h>

int main(void) {
    VDBHANDLE h = VDBGLOBALALLOC(16);
    char *p = (char *)VDBGLOBALLOCK(h);
    if (!p) return 1;
    strcpy(p, "abc");
    VDBGLOBALUNLOCK(h);
    if (VDBGLOBALSIZE(h) < 16) return 1;
    if (VDBGLOBALFREE(h) != 0) return 1;
    if (VDBGLOBALLOCK(h) != NULL) return 1; /* stale handle */
    printf("c header ok\n");
    return 0;
}
