// Test entry point: keeps the machine's proxy settings and the user's home out of the
// tests, whose servers run on 127.0.0.1 and whose launcher log goes below a temporary home.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TaskTestSupport.h"

#if defined(__SANITIZE_THREAD__)
#define TASK_TESTS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TASK_TESTS_TSAN 1
#endif
#endif

#ifdef TASK_TESTS_TSAN
// The test server's library and libcurl are not built with ThreadSanitizer.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libcurl.so\n";
}
#endif

int main(int argc, char** argv) {
    // A client that a test kills at a chosen write runs as a process of its own.
    if (argc > 1 && std::string(argv[1]) == kKilledClientArgument) return RunKilledClient(argc, argv);
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    const std::string home =
        (std::filesystem::temp_directory_path() / ("launcher-task-home-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
