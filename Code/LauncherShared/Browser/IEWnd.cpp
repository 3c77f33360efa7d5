/*
 * Puts the web view into the pane and keeps it covering the pane. Create parents the pane to its
 * owner as a frameless tool window that shows without taking focus, creates the view and starts
 * the pane at one pixel. Each resizeEvent then stretches the view to the new size, and Navigate
 * loads only once Create has run.
 */
#include "Browser/IEWnd.h"

#include <QResizeEvent>
#include <QUrl>

#include "Common/Log.h"
#include "Browser/IEView.h"

CIEWnd::CIEWnd() = default;

CIEWnd::~CIEWnd() {
    // The view (and its page) go before the pane's other children.
    delete view_;
    view_ = nullptr;
}

bool CIEWnd::Create(QWidget* owner, BrowserHost* host) {
    setParent(owner, Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x05, 0x0b, 0x1c));
    setPalette(palette);
    view_ = new CIEView(host, this);
    view_->setGeometry(rect());
    resize(1, 1);
    return true;
}

void CIEWnd::Navigate(const QString& address) {
    // Stored before any check, so LastAddress also reports an address that was not loaded because
    // there was no view yet or it was invalid.
    lastAddress_ = address;
    if (!view_) return;
    const QUrl url(address);
    if (!url.isValid()) {
        LogMessage("Browser: cannot open %s", address.left(200).toUtf8().constData());
        return;
    }
    view_->load(url);
}

void CIEWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (view_) view_->setGeometry(QRect(QPoint(0, 0), event->size()));
}
