// Window tests need a QApplication on a real display (the test runner provides Xvfb) and
// a private HOME, so that the launcher log and the browser's storage stay out of the
// machine's own folders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "Browser/BrowserCompositing.h"
#include "TempDir.h"

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    testsupport::TempDir home;
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("TMPDIR", home.str().c_str(), 1);
    std::unique_ptr<QApplication> app;
    if (!listing) {
        // As the launcher does: the embedded browser shares its graphics contexts with the
        // windows, and its pane is composed in software.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        ChooseBrowserCompositing();
        app = std::make_unique<QApplication>(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    app.reset();
    return result;
}
