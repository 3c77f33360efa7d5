#include "Browser/BrowserProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "Common/Log.h"
#include "Common/ThreadStart.h"

#include <cerrno>
#include <csignal>
#include <thread>

namespace {

const QString kFolderPrefix = QStringLiteral("launcher-browser-");

}  // namespace

void RemoveStaleBrowserStorage() {
    QDir temp(QDir::tempPath());
    const QStringList names = temp.entryList({kFolderPrefix + QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        bool ok = false;
        const qint64 pid = name.mid(kFolderPrefix.size()).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        QDir(temp.filePath(name)).removeRecursively();
    }
}

namespace {

QString FolderTemplate() {
    return QDir::tempPath() + QLatin1Char('/') + kFolderPrefix +
           QString::number(QCoreApplication::applicationPid()) + QStringLiteral("-XXXXXX");
}

// Owns the profile and its folder; a child of the application object, so it goes with it.
class ProfileHolder : public QObject {
public:
    explicit ProfileHolder(QObject* parent)
        : QObject(parent), folder_(FolderTemplate()) {
        // Clearing away the folders of launchers that were killed lists the whole temporary
        // folder: a worker does it while the engine starts (never this process's folder).
        if (!StartThread(staleRemoval_, "browser storage clean-up", [] {
                RunThisThreadInBackground();
                RemoveStaleBrowserStorage();
            }))
            RemoveStaleBrowserStorage();
        const QString storage = folder_.isValid() ? folder_.path() : QString();
        // A named profile keeps its data on disk; the name only labels it, the paths below
        // decide where it lives.
        profile_ = new QWebEngineProfile(
            QStringLiteral("Launcher-%1").arg(QCoreApplication::applicationPid()), this);
        if (!storage.isEmpty()) {
            profile_->setPersistentStoragePath(storage + QStringLiteral("/storage"));
            profile_->setCachePath(storage + QStringLiteral("/cache"));
            // Cookies live in memory: the folder goes when the process ends, so they would
            // not outlive it on disk either, and the engine's first request would wait
            // for their database to be made (10-20 ms at every start).
            profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        } else {
            LogMessage("Browser: no private storage folder, the pane keeps its data in memory");
            profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
            profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        }
        QWebEngineSettings* settings = profile_->settings();
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
        // An address of a scheme the engine does not know (another "app://" address)
        // gets the engine's error page; it is never handed to a program of the desktop.
        settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    }
    ~ProfileHolder() override {
        delete profile_;  // before its folder goes
        profile_ = nullptr;
        if (staleRemoval_.joinable()) staleRemoval_.join();
    }
    QWebEngineProfile* Profile() const { return profile_; }

private:
    QTemporaryDir folder_;
    QWebEngineProfile* profile_ = nullptr;
    std::jthread staleRemoval_;
};

ProfileHolder* theHolder = nullptr;

}  // namespace

QWebEngineProfile* LauncherBrowserProfile() {
    if (!theHolder) {
        theHolder = new ProfileHolder(QCoreApplication::instance());
        QObject::connect(theHolder, &QObject::destroyed, [] { theHolder = nullptr; });
    }
    return theHolder->Profile();
}
