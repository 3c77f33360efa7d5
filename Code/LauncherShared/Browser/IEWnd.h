// The browser pane: an owned, frameless window that the main launcher window keeps over
// its "ie" rectangle (a translucent skinned window cannot host the page itself).
#pragma once

#include <QString>
#include <QWidget>

class CIEWnd : public QWidget {
    Q_OBJECT

public:
    CIEWnd();
    ~CIEWnd() override;

    // Makes the pane an owned window of owner: it stays above it and has no task-bar entry.
    bool Create(QWidget* owner);
    // Opens the address in the top-level frame.
    void Navigate(const QString& address);
    // The last address asked for.
    const QString& LastAddress() const { return lastAddress_; }

private:
    QString lastAddress_;
};
