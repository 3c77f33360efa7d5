/*
 * Support for the browser tests: a local HTTP server whose pages, scripts and redirects live in
 * maps the test fills, a catcher for addresses handed to the desktop, and a pane wrapper whose
 * Load, Run and Click block until the engine answers. The server answers on its own thread while
 * the test thread edits the maps, so every map access holds mutex_. All waiting goes through
 * WaitFor, which keeps the Qt event loop running, so signals and script callbacks arrive while a
 * test waits.
 */
#include "BrowserTestSupport.h"

#include <httplib.h>

#include <QDesktopServices>
#include <QTest>
#include <QWebEngineLoadingInfo>

#include <chrono>

#include "Skin/Model/ClientConfig.h"

namespace browsertest {

PageServer::PageServer() = default;

PageServer::~PageServer() { Stop(); }

// Stops any earlier server first, so the same object can be started again, for instance on the
// port it had before. Success is a port above zero.
bool PageServer::Start(int port) {
    Stop();
    server_ = std::make_unique<httplib::Server>();
    // The engine keeps connections open; a short keep-alive lets Stop() return soon.
    server_->set_keep_alive_timeout(1);
    // Lookup order is redirects, then scripts, then pages; a path in more than one map gets the
    // first. The query is not part of the path, so "/start?from=test" serves the "/start" page.
    server_->Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto redirect = redirects_.find(request.path); redirect != redirects_.end()) {
            response.set_redirect(redirect->second, 302);
            return;
        }
        if (auto script = scripts_.find(request.path); script != scripts_.end()) {
            response.set_content(script->second, "text/javascript; charset=utf-8");
            return;
        }
        auto found = pages_.find(request.path);
        if (found == pages_.end()) {
            response.status = 404;
            response.set_content("<html><body>missing</body></html>", "text/html");
            return;
        }
        // No caching, so a page changed with SetPage is fetched again on the next load.
        response.set_header("Cache-Control", "no-store");
        response.set_content(found->second, "text/html; charset=utf-8");
    });
    port_ = serving_.Start(*server_, port);
    return port_ > 0;
}

// Does nothing when the server was never started or is already stopped; the destructor relies on
// this.
void PageServer::Stop() {
    if (!server_) return;
    serving_.Stop();
    server_.reset();
}

void PageServer::SetPage(const std::string& path, const std::string& html) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = html;
}

void PageServer::SetRedirect(const std::string& path, const std::string& location) {
    std::lock_guard<std::mutex> lock(mutex_);
    redirects_[path] = location;
}

void PageServer::SetScript(const std::string& path, const std::string& source) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[path] = source;
}

// port_ is kept after Stop, so a stopped server still yields an address on its old port, one that
// cannot be reached.
QString PageServer::Url(const std::string& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QString::fromStdString(path));
}

// Every address with these schemes that is handed to QDesktopServices goes to this object's Open
// slot instead of a program of the desktop, until the destructor unregisters them.
DesktopOpener::DesktopOpener() {
    for (const char* scheme : {"http", "https", "app", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
}

DesktopOpener::~DesktopOpener() {
    for (const char* scheme : {"http", "https", "app", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

// The condition is checked before any wait, so a condition that already holds returns at once.
// Events are processed in 10 ms steps, and the result is false once the limit has passed.
bool WaitFor(const std::function<bool()>& condition, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QTest::qWait(10);
    }
    return true;
}

// Both values are escaped for an XML attribute, so an "&" in a query string becomes "&amp;".
void UseConfig(const QString& homeUrl, const QString& gameCheck) {
    const QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG><CLIENT homeUrl=\"%1\" "
                                       "gameCheck=\"%2\" userClientAbout=\"test\"/></CONFIG>\n")
                            .arg(homeUrl.toHtmlEscaped(), gameCheck.toHtmlEscaped());
    const QByteArray bytes = xml.toUtf8();
    LoadClientConfigFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                              static_cast<std::size_t>(bytes.size()));
}

// The allowed origins are set on the host before Create, which is handed that host.
Pane::Pane(const std::string& allowedOrigins) {
    host.allowedOrigins = allowedOrigins;
    wnd.Create(nullptr, &host);
    wnd.setGeometry(100, 100, 640, 400);
    wnd.show();
}

bool Pane::Load(const QString& address) {
    // The end of this load, not of one that was still under way when it started.
    bool done = false, ok = false;
    const QUrl wanted(address);
    auto connection = QObject::connect(Page(), &QWebEnginePage::loadingChanged, [&](const QWebEngineLoadingInfo& info) {
        // Only a finished load of exactly the requested address ends the wait; the started status
        // is skipped.
        if (info.url() != wanted || info.status() == QWebEngineLoadingInfo::LoadStartedStatus) return;
        done = true;
        ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    });
    wnd.Navigate(address);
    // If the wait times out, done and ok stay false and the load counts as failed.
    WaitFor([&] { return done; });
    QObject::disconnect(connection);
    return ok;
}

QVariant Pane::Run(const QString& script) {
    // The answer may come after a failed wait: keep its target alive on its own.
    struct Answer {
        bool done = false;
        QVariant value;
    };
    auto answer = std::make_shared<Answer>();
    Page()->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    // After a timeout the returned value is an empty QVariant.
    WaitFor([&] { return answer->done; });
    return answer->value;
}

}  // namespace browsertest

namespace browsertest {

// The element expression is evaluated in the page; a missing element yields an empty list and
// false. Otherwise its centre in viewport coordinates, rounded to whole pixels, is clicked.
bool Pane::Click(const QString& element) {
    const QVariantList centre =
        Run(QStringLiteral("(function () { var e = %1; if (!e) return []; var r = e.getBoundingClientRect();"
                           " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()")
                .arg(element))
            .toList();
    if (centre.size() != 2) return false;
    ClickAt(QPoint(centre[0].toInt(), centre[1].toInt()));
    return true;
}

void Pane::ClickAt(QPoint point) {
    // The engine takes input through the widget it draws into, the view's focus proxy.
    QWidget* target = wnd.View()->focusProxy() ? wnd.View()->focusProxy() : wnd.View();
    // A page that has just loaded may not take input yet: move the pointer over a corner
    // of the top document until the document sees it move, then click.
    Run(QStringLiteral("window.__testPointerSeen = false; window.addEventListener('mousemove', function () {"
                       " window.__testPointerSeen = true; }, true);"));
    // Three pixels in from the bottom right corner; the x position alternates by one pixel on each
    // try, so every move is a real change of position.
    const QPoint corner(target->width() - 3, target->height() - 3);
    int step = 0;
    WaitFor([&] {
        QTest::mouseMove(target, corner - QPoint(step++ % 2, 0));
        return Run(QStringLiteral("window.__testPointerSeen")).toBool();
    });
    // The pointer is moved to the target first, then clicked there.
    QTest::mouseMove(target, point);
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, point);
}

}  // namespace browsertest
