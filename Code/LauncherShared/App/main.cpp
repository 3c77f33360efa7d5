#include "App/LauncherApp.h"

int main(int argc, char** argv) {
    CLauncherApp app(argc, argv);
    if (!app.InitInstance()) return app.ExitInstance();
    int code = app.Run();
    int exitCode = app.ExitInstance();
    return code != 0 ? code : exitCode;
}
