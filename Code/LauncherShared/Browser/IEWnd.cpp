#include "Browser/IEWnd.h"

#include "App/Log/Log.h"

CIEWnd::CIEWnd() = default;
CIEWnd::~CIEWnd() = default;

bool CIEWnd::Create(QWidget* owner) {
    setParent(owner, Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x05, 0x0b, 0x1c));
    setPalette(palette);
    resize(1, 1);
    return true;
}

void CIEWnd::Navigate(const QString& address) { lastAddress_ = address; }
