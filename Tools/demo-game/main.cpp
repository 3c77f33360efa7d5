// The demo game: demo-game <view window id> <game arguments...>
// Started by the launcher in the launcher folder. It draws inside the launcher's game
// view, reports its window, closes on the close request and ends the launcher when the
// player quits. ZIVARE_DEMO_AUTOQUIT=<seconds> makes it quit by itself.
#include <QGuiApplication>
#include <QStringList>
#include <QWindow>

#include <cstdlib>
#include <string>

#include "Game/X11Link.h"
#include "GameLog.h"
#include "GameScene.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    GameLog log;

    std::uint32_t view = 0;
    if (argc > 1) {
        char* end = nullptr;
        const unsigned long long id = std::strtoull(argv[1], &end, 10);
        if (end && *end == '\0' && id <= 0xFFFFFFFFull) view = static_cast<std::uint32_t>(id);
    }
    QStringList arguments;
    for (int i = 2; i < argc; ++i)
        for (const QString& part : QString::fromUtf8(argv[i]).split(QLatin1Char(','), Qt::SkipEmptyParts))
            arguments << part;
    std::string line = "started, view window " + std::to_string(view) + ", arguments:";
    for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
    log.Write(line);

    int autoQuit = 0;
    if (const char* seconds = std::getenv("ZIVARE_DEMO_AUTOQUIT")) autoQuit = std::atoi(seconds);

    if (view != 0 && !x11link::WindowExists(view)) {
        log.Write("the view window does not exist; running in a window of its own");
        view = 0;
    }
    GameScene scene(view, arguments, log, autoQuit);
    int width = 1024, height = 640;
    if (view != 0) {
        // A child window of the launcher's game view, filling it.
        scene.setParent(QWindow::fromWinId(view));
        x11link::WindowSize(view, width, height);
    }
    scene.setTitle(QStringLiteral(u"星海纪元"));
    scene.setGeometry(0, 0, width, height);
    scene.show();
    scene.ReportWindow();
    const int status = app.exec();
    log.Write("ended");
    return status;
}
