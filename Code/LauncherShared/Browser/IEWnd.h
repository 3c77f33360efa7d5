// The browser pane: an owned, frameless window that the main launcher window keeps over
// its "ie" rectangle (a translucent skinned window cannot host the page itself), filled
// by the web view.
#pragma once

#include <QString>
#include <QWidget>

class BrowserHost;
class CIEView;

class CIEWnd : public QWidget {
    Q_OBJECT

public:
    CIEWnd();
    ~CIEWnd() override;

    // Makes the pane an owned window of owner (it stays above it and has no task-bar
    // entry) and creates the view. host receives the page's commands; it must outlive
    // the pane.
    bool Create(QWidget* owner, BrowserHost* host);
    // Opens the address in the top-level frame.
    void Navigate(const QString& address);
    // The last address asked for.
    const QString& LastAddress() const { return lastAddress_; }
    // Null before Create.
    CIEView* View() const { return view_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString lastAddress_;
    CIEView* view_ = nullptr;
};
