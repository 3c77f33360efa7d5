// libcurl is opened by the first transfer, not when a program that links the download
// library starts (the launcher shows its window without it). Checked in a child process
// of its own, which no earlier test has made load the library.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "TestServer.h"

extern char** environ;

namespace downloadtest {
namespace {

TEST(CurlLibrary, OpenedByTheFirstTransferAndNotBefore) {
    TestServer server(PatternBytes(4096, 3));
    const std::string url = server.Url("/d.bin");
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>("--child-curl-use"), const_cast<char*>(url.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit code says what it found (main.cpp).
    switch (WEXITSTATUS(status)) {
        case 0: break;
        case 2: ADD_FAILURE() << "libcurl was loaded before any transfer"; break;
        case 3: ADD_FAILURE() << "the transfer through the opened library failed"; break;
        case 4: ADD_FAILURE() << "the transfer ran without opening libcurl"; break;
        default: ADD_FAILURE() << "the child ended with " << WEXITSTATUS(status);
    }
    EXPECT_FALSE(server.Requests().empty());
}

}  // namespace
}  // namespace downloadtest
