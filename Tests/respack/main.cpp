// The resource-pack tests log (a damaged pack's report, a missing section): the log file
// goes below a temporary home folder instead of the user's documents.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"

int main(int argc, char** argv) {
    testsupport::TempDir home;
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
