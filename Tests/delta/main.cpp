// The delta tests log through LogMessage, whose file lives below the user's documents
// folder: point HOME at a private folder first so that no test touches the machine's own
// files, and remove it afterwards.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testsupport::TempDir home;
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    return RUN_ALL_TESTS();
}
