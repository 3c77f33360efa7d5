// The launcher's windows reach each other through the main frame. The frame lives in the
// application layer, so the windows see it through this small interface, installed by
// the frame when it is created and removed when it goes.
#pragma once

class FrameOperations {
public:
    virtual ~FrameOperations() = default;
    virtual void ShowLoadingScreen() = 0;
    virtual void EnterGameMode() = 0;
    virtual void QuitLauncher() = 0;
};

void SetFrameOperations(FrameOperations* frame);
// Null when no main frame exists.
FrameOperations* TheFrame();
