// The loading screen: a small always-on-top window without a task-bar entry that shows
// the launcher task's progress (background, growing bar, one line naming the phase) five
// times a second while it is visible, and asks the channel to start the game once the
// task is done. When a run ends without reaching the done phase it shows the cause and
// three buttons in the bar's place: try again, repair, quit. The user cannot close it.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

#include "Skin/Draw/SkinImage.h"
#include "Windows/Model/LoadingScreenState.h"
#include "Windows/Model/TransferRate.h"

inline constexpr int kLoadingBackgroundPackId = 1700;
inline constexpr int kLoadingBarPackId = 1800;
inline constexpr int kLoadingScreenWidth = 588;
inline constexpr int kLoadingScreenHeight = 158;

// What the screen reads from the launcher task on each repaint.
struct LoadingInputs {
    int phase = 0;
    std::uint64_t total = 0;
    std::uint64_t shown = 0;  // bytes shown as fetched: the task's finer arrived count
    RunEnd end = RunEnd::NotRun;
    int httpStatus = 0;
    // A delta update's figures (TaskProgressValues); setBytes 0 when the fetch is not one.
    std::uint64_t setBytes = 0;
    std::uint64_t reusedBytes = 0;
    std::uint64_t rebuiltBytes = 0;
};

// Where the screen's state comes from and where its retry and repair go: the process's
// launcher task unless a test supplies its own.
struct LoadingTaskLink {
    std::function<LoadingInputs()> read;
    std::function<bool(bool deepCheck)> runAgain;  // false: the task did not start a run
};

class CSplashScreen : public QWidget {
    Q_OBJECT

public:
    CSplashScreen();
    ~CSplashScreen() override;

    // Creates the window hidden and zero-sized: the frame sizes and shows it.
    bool Create(QWidget* parent = nullptr);

    // The picture of one repaint for a phase and counters, without side effects.
    QImage ComposeFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched, const QString& rateLine) const;
    // The picture of a view; `hovered` is the button under the pointer.
    QImage ComposeView(const LoadingView& view, const QString& rateLine,
                       std::optional<LoadingAction> hovered = std::nullopt) const;

    // The view of the last repaint and the buttons it offers.
    const LoadingView& CurrentView() const { return view_; }
    // The rectangle of an offered action's button; empty when it is not offered.
    QRect ActionRect(LoadingAction action) const;
    std::optional<LoadingAction> ActionAt(const QPoint& point) const;

    void UseTaskLink(LoadingTaskLink link) { task_ = std::move(link); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString RateLine(const LoadingInputs& in);
    void Perform(LoadingAction action);
    void SetHovered(std::optional<LoadingAction> action);

    CSkinImage background_;
    CSkinImage bar_;
    QFont font_;
    QFont smallFont_;
    int timerId_ = 0;
    QElapsedTimer clock_;
    TransferRateMeter rate_;
    LoadingScreenMachine machine_;
    LoadingView view_;
    LoadingTaskLink task_;
    std::optional<LoadingAction> hovered_;
    std::optional<LoadingAction> pressed_;
};

// The one loading screen while it exists (set on construction, cleared on destruction).
CSplashScreen* TheSplashScreen();
