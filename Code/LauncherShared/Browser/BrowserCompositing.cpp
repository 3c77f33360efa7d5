#include "Browser/BrowserCompositing.h"

#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtGlobal>

void ChooseBrowserCompositing() {
    // Set through the call rather than the variable, so the game and other programs started
    // from here do not inherit the choice.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
