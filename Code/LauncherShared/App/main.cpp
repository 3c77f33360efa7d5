#include "App/Channel/ChannelValues.h"
#include "App/LauncherApp.h"
#include "ChannelSettings.h"

// The version this launcher carries as text (LauncherModule/Update/VersionStamp.h): the
// self-update of an older launcher checks it before running this file as its update, and
// `launcher-publish next-update-name` names this build's next update from it.
extern const char kLauncherVersionStamp[];
[[gnu::used]] const char kLauncherVersionStamp[] = "\n#LAUNCHER-VERSION=" LAUNCHER_CHANNEL_VERSION_TEXT "\n";

int main(int argc, char** argv) {
    UseChannelLogFile();
    CLauncherApp app(argc, argv);
    if (!app.InitInstance()) return app.ExitInstance();
    int code = app.Run();
    int exitCode = app.ExitInstance();
    return code != 0 ? code : exitCode;
}
