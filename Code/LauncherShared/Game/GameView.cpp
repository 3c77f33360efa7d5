/*
 * Keeps the native child widget that the game draws into, and handles the game's messages to it.
 * The constructor gives the view its own X11 window, interns the message atom and installs
 * MessageFilter on the application. The filter picks client messages of that atom addressed to the
 * view's window and passes data[0] and data[1] to OnGameMessage. LaunchGame starts the game
 * through the shared launcher and keeps its pid, which is then used to accept a reported game
 * window. Creating, closing and destroying the view each re-arm the launcher.
 */
#include "Game/GameView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>

#include "Common/Log.h"
#include "Channel/GameEntry.h"
#include "Game/GameProtocol.h"
#include "Game/GameWnd.h"
#include "Game/Launch/GameLaunch.h"
#include "Game/X11Link.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "Windows/WindowRegistry.h"

namespace {
CGameView* theGameView = nullptr;
}

CGameView* TheGameView() { return theGameView; }
void RegisterGameView(CGameView* view) { theGameView = view; }

CGameView::CGameView(QWidget* parent) : QWidget(parent) {
    // Only the view needs a window of its own: its siblings, the skinned buttons, are
    // drawn by the game window and must stay plain widgets.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    // A native window gives the view an X11 id to hand to the game; opaque painting with no system
    // background leaves every pixel to paintEvent.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::ArrowCursor);
    // A new view may start a game again.
    TheGameLauncher().Rearm();
    if (parent && TheGameWnd() == nullptr) {
        // Made during the game window's own creation: take its whole size for now.
        setGeometry(0, 0, parent->width(), parent->height());
    }
    messageAtom_ = x11link::Atom(kGameMessageAtomName);
    // The filter sees all of the application's native events; the destructor removes it before
    // filter_ itself is destroyed.
    QCoreApplication::instance()->installNativeEventFilter(&filter_);
}

CGameView::~CGameView() {
    QCoreApplication::instance()->removeNativeEventFilter(&filter_);
    // Clears the registration only if it still points at this view.
    if (theGameView == this) theGameView = nullptr;
    TheGameLauncher().Rearm();
}

std::uint64_t CGameView::WindowId() { return static_cast<std::uint64_t>(winId()); }

void CGameView::LaunchGame() {
    const GameLauncher::Result result = TheGameLauncher().Launch(
        LauncherFolder(), WindowId(), theGameEntry.Allows64BitGame(), theGameEntry.GetGameArguments());
    // A launch that does not start leaves launchedPid_ as it was.
    if (result.started) launchedPid_ = result.pid;
}

bool CGameView::AcceptsGameWindow(std::uint32_t window) const {
    if (window == 0) return false;
    if (x11link::IsWithin(window, static_cast<std::uint32_t>(internalWinId()))) return true;
    return launchedPid_ > 0 && x11link::WindowPid(window) == launchedPid_;
}

bool CGameView::OnGameMessage(long message, long parameter) {
    if (message == kGameMessageWindow) {
        const auto window = static_cast<std::uint32_t>(parameter);
        if (!AcceptsGameWindow(window)) {
            LogMessage("GameView: refused game window %lu: neither inside the view nor of the started game",
                       static_cast<unsigned long>(window));
            // A refused window is still answered true: the message was a game message, only its
            // window is not taken.
            return true;
        }
        reportedWindow_ = window;
        LogMessage("GameView: game window %lu", static_cast<unsigned long>(window));
        return true;
    }
    if (message == kGameMessageQuit) {
        LogMessage("GameView: the game asks the launcher to quit");
        if (FrameOperations* frame = TheFrame()) frame->QuitLauncher();
        return true;
    }
    return false;
}

bool CGameView::MessageFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr* result) {
    if (type != "xcb_generic_event_t") return false;
    const auto event = x11link::AsClientMessage(message);
    // The zero check keeps an event of type 0 from matching a messageAtom_ that is also 0.
    if (!event || event->type == 0 || event->type != view_->messageAtom_) return false;
    // internalWinId is compared, so only messages sent to the view's own window count.
    if (event->window != static_cast<std::uint32_t>(view_->internalWinId())) return false;
    if (result) *result = 0;
    view_->OnGameMessage(event->data[0], event->data[1]);
    return true;
}

void CGameView::closeEvent(QCloseEvent* event) {
    // A close request re-arms the launch; the view stays where it is.
    event->ignore();
    if (theGameView == this) theGameView = nullptr;
    TheGameLauncher().Rearm();
}

void CGameView::paintEvent(QPaintEvent*) {
    // Black until the game covers it.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}
