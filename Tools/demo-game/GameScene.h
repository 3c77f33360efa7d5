// The demo game's window: an animated space scene that shows what the game was started
// with, a "退出游戏" button, and the two messages to the launcher's game view.
#pragma once

#include <QElapsedTimer>
#include <QRasterWindow>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <vector>

class GameLog;

class GameScene : public QRasterWindow {
    Q_OBJECT

public:
    // viewWindow 0: no launcher, the scene is a window of its own.
    GameScene(std::uint32_t viewWindow, QStringList arguments, GameLog& log, int autoQuitSeconds);

    // Reports the scene's window to the launcher (message 1214).
    void ReportWindow();
    // Ends the game; tells the launcher to end too (message 1215).
    void Quit(const char* why);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Star {
        float x, y, z;
    };
    void Tick();
    void FollowView();
    QRect QuitButton() const;

    std::uint32_t view_;
    QStringList arguments_;
    GameLog& log_;
    int autoQuitSeconds_;
    std::uint32_t messageAtom_ = 0;
    std::vector<Star> stars_;
    std::uint32_t seed_ = 12345;
    QTimer timer_;
    QElapsedTimer clock_;
    int frame_ = 0;
    bool hoverQuit_ = false;
    bool quitting_ = false;
};
