// The application object: owns the life of the process. InitInstance runs the start-up
// sequence; ExitInstance undoes what it set up.
#pragma once

#include <memory>
#include <string>
#include <vector>

class CMainFrame;
class QApplication;

class CLauncherApp {
public:
    CLauncherApp(int& argc, char** argv);
    ~CLauncherApp();

    // True: run the event loop. False: call ExitInstance and end with its code.
    // Exit paths that end the process at once (exit code 0) do so from inside.
    bool InitInstance();
    int Run();
    int ExitInstance();

private:
    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<CMainFrame> frame_;
    std::u16string perUserTarget_;  // where the per-user copy goes, once known
};
