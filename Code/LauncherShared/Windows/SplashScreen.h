// The loading screen: a small always-on-top window without a task-bar entry that shows
// the launcher task's progress (background, growing bar, one line naming the phase) five
// times a second while it is visible, and asks the channel to start the game once the
// task is done. The user cannot close it.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QWidget>

#include "Skin/Draw/SkinImage.h"
#include "Windows/Model/TransferRate.h"

inline constexpr int kLoadingBackgroundPackId = 1700;
inline constexpr int kLoadingBarPackId = 1800;
inline constexpr int kLoadingScreenWidth = 588;
inline constexpr int kLoadingScreenHeight = 158;

class CSplashScreen : public QWidget {
    Q_OBJECT

public:
    CSplashScreen();
    ~CSplashScreen() override;

    // Creates the window hidden and zero-sized: the frame sizes and shows it.
    bool Create(QWidget* parent = nullptr);

    // The picture of one repaint for a phase and counters, without side effects.
    QImage ComposeFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched, const QString& rateLine) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString RateLine(int phase, std::uint64_t toFetch, std::uint64_t fetched);

    CSkinImage background_;
    CSkinImage bar_;
    QFont font_;
    QFont smallFont_;
    int timerId_ = 0;
    QElapsedTimer clock_;
    TransferRateMeter rate_;
};

// The one loading screen while it exists (set on construction, cleared on destruction).
CSplashScreen* TheSplashScreen();
