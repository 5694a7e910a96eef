#include <gtest/gtest.h>

#include "exports/assembly.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests that call the expression layer directly, before any export ran,
    // find the built-ins as a host's first DBINITDLL would install them.
    vdb::exports::assemble();
    return RUN_ALL_TESTS();
}
