// The game view: the native child window of the game window that the game draws into.
// Its X11 window id is the first argument of the game's command line; the game talks
// back with two client messages (GameProtocol.h): 1214 reports the game's own window,
// 1215 ends the launcher.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QWidget>

#include <cstdint>

class CGameView : public QWidget {
    Q_OBJECT

public:
    // The control id the view had among the game window's children.
    static constexpr int kControlId = 0xE980;

    explicit CGameView(QWidget* parent);
    ~CGameView() override;

    // Starts the game with this view's window id and the channel's game arguments, once
    // until the launch is re-armed (a new view, a close request to the view, its end).
    void LaunchGame();

    // The view's X11 window id (creates the native window when needed).
    std::uint64_t WindowId();
    // The game's window, as last reported and accepted; 0 before that.
    std::uint32_t ReportedGameWindow() const { return reportedWindow_; }
    // The process started by the last launch; 0 when none started.
    int LaunchedPid() const { return launchedPid_; }

    // The handling of a game message (the client message's l[0] and l[1]). Answers
    // false for other numbers.
    bool OnGameMessage(long message, long parameter);

protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class MessageFilter : public QAbstractNativeEventFilter {
    public:
        explicit MessageFilter(CGameView* view) : view_(view) {}
        bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    private:
        CGameView* view_;
    };

    // A reported window is taken only when it lies inside this view or belongs to the
    // process this view started.
    bool AcceptsGameWindow(std::uint32_t window) const;

    MessageFilter filter_{this};
    std::uint32_t messageAtom_ = 0;
    std::uint32_t reportedWindow_ = 0;
    int launchedPid_ = 0;
};

// The process's registered game view: set by the game window when it makes its view,
// cleared when the view is asked to close or goes. Null when none.
CGameView* TheGameView();
void RegisterGameView(CGameView* view);
