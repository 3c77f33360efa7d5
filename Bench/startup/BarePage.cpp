// bench_bare_page <url> [--width W] [--height H] [--quit 1]
//
// The least a program can do to show a web page: one QWebEngineView as a top-level
// window, shown at once, loading the address. When the page has loaded it prints
//   BENCH page_loaded ms=<milliseconds since main() began> ok=<0|1>
// on standard output, and quits if asked to (--quit 1); otherwise it stays open like the
// launcher does. The start-up benchmark times it from outside, the same way as the
// launcher, and reports this line only for reference.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_page <url> [--width W] [--height H]\n");
        return 2;
    }
    int width = 960;
    int height = 600;
    bool quit = false;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--width") == 0) width = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--height") == 0) height = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--quit") == 0) quit = std::atoi(argv[i + 1]) != 0;
    }
    const QUrl url = QUrl::fromUserInput(QString::fromLocal8Bit(argv[1]));

    QApplication app(argc, argv);
    QWebEngineView view;
    view.setWindowTitle(QStringLiteral("bench bare page"));
    view.resize(width, height);
    QObject::connect(&view, &QWebEngineView::loadFinished, &app, [&](bool ok) {
        std::printf("BENCH page_loaded ms=%lld ok=%d\n", static_cast<long long>(clock.elapsed()), ok ? 1 : 0);
        std::fflush(stdout);
        if (quit) QTimer::singleShot(0, &app, [&app, ok] { app.exit(ok ? 0 : 1); });
    });
    view.show();
    view.load(url);
    return app.exec();
}
