/*
 * Runs the skinned main window and keeps a browser pane over the skin's "ie" rectangle. Create
 * makes the pane and a 500 ms timer, and Show, moveEvent and resizeEvent reposition the pane
 * through PlacePane. The same events report the window's centre to the survey. The BrowserHost
 * methods forward the page's commands to the frame, the game entry and the launcher task.
 */
#include "Windows/HtmlWnd.h"

#include <QMoveEvent>
#include <QResizeEvent>
#include <QSystemTrayIcon>
#include <QTimerEvent>

#include "Common/Log.h"
#include "Channel/GameEntry.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "LauncherModule/Task/LauncherTask.h"
#include "LauncherModule/Survey/SurveyProbes.h"
#include "LauncherPX/ChannelSettingsAccess.h"
#include "Skin/Draw/SkinPaint.h"
#include "Windows/WindowRegistry.h"

namespace {
// Folds only ASCII letters; every other character must match exactly.
bool SameName(const std::u16string& a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}
}  // namespace

CHtmlWnd::CHtmlWnd() : CSkinWnd(u"MAINWND") {}

CHtmlWnd::~CHtmlWnd() {
    // The timer is stopped before the pane is destroyed.
    if (timerId_) killTimer(timerId_);
    pane_.reset();
}

bool CHtmlWnd::Create(QWidget* parent, Qt::WindowFlags flags) {
    if (!CSkinWnd::Create(parent, flags)) return false;
    pane_ = std::make_unique<CIEWnd>();
    pane_->Create(this, this);
    pane_->Navigate(QStringLiteral("about:blank"));
    // The id is kept so timerEvent can tell this timer from any the base class starts.
    timerId_ = startTimer(500);
    return true;
}

FrameOperations* CHtmlWnd::Frame() { return TheFrame(); }

void CHtmlWnd::Login(const std::u16string& query) { theGameEntry.OnLogin(query); }

void CHtmlWnd::StartTask(const std::u16string& version) { StartLauncherTask(version); }

std::string CHtmlWnd::AllowedOrigins() { return ChannelAllowedOrigins(); }

void CHtmlWnd::InitSkin() {
    CSkinWnd::InitSkin();
    HideImage(u"choose");
    if (CSkinButton* start = FindButton(u"start")) {
        // The start button begins disabled; OnTimerTick enables it once local-game mode is
        // reported.
        start->SetButtonEnabled(false);
        start->UpdateState();
    }
}

void CHtmlWnd::Show(bool show) {
    CSkinWnd::Show(show);
    if (show) TellSurveyWhereTheWindowIs();
    if (!pane_) return;
    if (show) {
        // The pane's first placement: the window may be shown before any move or resize.
        PlacePane(PaneUpdate::Resized);
        pane_->show();
    } else {
        pane_->hide();
    }
}

void CHtmlWnd::HideMainWindow() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        Show(false);
    } else {
        LogMessage("No system tray: the main window is minimised instead of hidden");
        showMinimized();
    }
}

void CHtmlWnd::OnButtonClicked(SkinButtonDesc button) {
    theGameEntry.NotifyButtonClick(button.name);
    if (SameName(button.name, u"close")) {
        Show(false);
        if (FrameOperations* frame = TheFrame()) frame->QuitLauncher();
    } else if (SameName(button.name, u"min")) {
        showMinimized();
    } else if (SameName(button.name, u"start")) {
        if (FrameOperations* frame = TheFrame()) frame->EnterGameMode();
    }
}

QRect CHtmlWnd::PaneScreenRect() const {
    std::optional<SkinRectDesc> ie = FindRect(u"ie");
    if (!ie) return {};
    SkinRect p = ie->rect;
    // A stretched rectangle grows by what the window has gained over its described size, less one:
    // described 800x600 and current 1000x700 give right += 199 and bottom += 99.
    if (ie->strech != 0) {
        QSize current = CurrentSize();
        p.right += current.width() - WndDesc().width - 1;
        p.bottom += current.height() - WndDesc().height - 1;
    }
    QPoint topLeft = mapToGlobal(QPoint(p.left, p.top));
    return QRect(topLeft, QSize(p.Width(), p.Height()));
}

void CHtmlWnd::PlacePane(PaneUpdate update) {
    if (!pane_ || !FindRect(u"ie")) return;
    QRect target = PaneScreenRect();
    if (update == PaneUpdate::Resized) {
        pane_->setGeometry(target);
        pane_->raise();
    } else {
        pane_->move(target.topLeft());
        pane_->raise();
        activateWindow();
    }
}

void CHtmlWnd::resizeEvent(QResizeEvent* event) {
    CSkinWnd::resizeEvent(event);
    // A resize to an empty size leaves the pane where it was.
    if (!event->size().isEmpty()) PlacePane(PaneUpdate::Resized);
    TellSurveyWhereTheWindowIs();
}

void CHtmlWnd::moveEvent(QMoveEvent* event) {
    CSkinWnd::moveEvent(event);
    PlacePane(PaneUpdate::Moved);
    TellSurveyWhereTheWindowIs();
}

void CHtmlWnd::TellSurveyWhereTheWindowIs() {
    // The survey reports the monitor the launcher is on; it runs on another thread and
    // reads the centre in the X server's pixels.
    if (!isVisible()) return;
    // Logical coordinates are scaled by the device pixel ratio, so a centre at (400, 300) at ratio
    // 2 is reported as (800, 600).
    const QPoint centre = frameGeometry().center() * devicePixelRatioF();
    survey::SetLauncherWindowCentre({centre.x(), centre.y()});
}

void CHtmlWnd::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId_) {
        OnTimerTick();
        return;
    }
    CSkinWnd::timerEvent(event);
}

void CHtmlWnd::OnTimerTick() {
    // This is reported on every tick once the phase reaches PhaseDone, not only the first time.
    if (ReadTaskPhase() >= PhaseDone) theGameEntry.ReportResourcesReady();
    if (IsLocalGameMode()) {
        if (CSkinButton* start = FindButton(u"start")) {
            start->SetButtonEnabled(true);
            start->UpdateState();
        }
    }
    // Repaints the window on every tick.
    update();
}
