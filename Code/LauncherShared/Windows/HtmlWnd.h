// The main launcher window: the skinned "MAINWND" window with the browser pane kept over
// its "ie" rectangle. A 500 ms timer reports the files ready to the channel and, in
// local-game mode, enables the "start" button.
#pragma once

#include <memory>

#include "Browser/BrowserHost.h"
#include "Browser/IEWnd.h"
#include "Skin/Draw/SkinWnd.h"

class CHtmlWnd : public CSkinWnd, private BrowserHost {
    Q_OBJECT

public:
    CHtmlWnd();
    ~CHtmlWnd() override;

    bool Create(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint) override;
    void Show(bool show) override;
    void InitSkin() override;
    void OnButtonClicked(SkinButtonDesc button) override;

    CIEWnd* BrowserPane() const { return pane_.get(); }
    // The pane's rectangle in screen coordinates for the window's current place and size.
    QRect PaneScreenRect() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    enum class PaneUpdate { Resized, Moved };
    void PlacePane(PaneUpdate update);
    // BrowserHost: what the page's commands act on.
    bool MainWindowExists() override { return true; }
    // Hidden, the window comes back through the tray icon; on a desktop without a system
    // tray nothing could bring it back, so it is minimised instead.
    void HideMainWindow() override;
    FrameOperations* Frame() override;
    void Login(const std::u16string& query) override;
    void StartTask(const std::u16string& version) override;
    std::string AllowedOrigins() override;
    void OnTimerTick();
    void TellSurveyWhereTheWindowIs();

    std::unique_ptr<CIEWnd> pane_;
    int timerId_ = 0;
};
