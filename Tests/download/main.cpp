// Test entry point. Besides running the tests it serves as the child process of the
// interruption test: "--child-download <url> <folder>" runs one segmented download and
// is killed from outside while it runs; "--child-curl-use <url>" is CurlLibraryTest's.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "LauncherModule/Download/CurlLibrary.h"
#include "LauncherModule/Download/Downloader.h"
#include "LauncherModule/Files/FileUtil.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DOWNLOAD_TESTS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define DOWNLOAD_TESTS_TSAN 1
#endif

#ifdef DOWNLOAD_TESTS_TSAN
// The test server's library and libcurl are not built with ThreadSanitizer; what they do
// inside themselves is not this code's to judge.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libcurl.so\n";
}
#endif

namespace {

// CurlLibraryTest's child: 2 when libcurl is loaded before the first transfer, 3 when the
// transfer of the first 4096 bytes of url fails, 4 when libcurl is not loaded after it.
int UseCurlOnce(const char* url) {
    auto loaded = [] { return dlopen(kCurlLibraryName, RTLD_NOW | RTLD_NOLOAD) != nullptr; };
    if (loaded()) return 2;
    RangeRequest request;
    request.url = url;
    request.offset = 0;
    request.length = 4096;
    std::vector<std::uint8_t> bytes;
    if (DownloadRangeToMemory(request, bytes) != DownloadOutcome::Complete || bytes.size() != 4096) return 3;
    return loaded() ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    // Servers of the tests run on 127.0.0.1: no proxy of the machine may stand between.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    unsetenv("all_proxy");
    unsetenv("ALL_PROXY");

    // The launcher log goes below the documents folder: keep it out of the user's home.
    const std::string home =
        (std::filesystem::temp_directory_path() / ("launcher-download-home-" + std::to_string(getpid())))
            .string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);

    int status = 0;
    if (argc == 3 && std::strcmp(argv[1], "--child-curl-use") == 0) {
        status = UseCurlOnce(argv[2]);
    } else if (argc == 4 && std::strcmp(argv[1], "--child-download") == 0) {
        DownloadRequest request;
        request.url = argv[2];
        request.mode = DownloadMode::Segmented;
        request.folder = Utf8ToWide(argv[3]);
        status = DownloadToFile(request) == DownloadOutcome::Complete ? 0 : 1;
    } else {
        testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
