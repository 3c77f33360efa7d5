/*
 * Holds the one installed frame interface; TheFrame returns it, or null.
 */
#include "Windows/WindowRegistry.h"

namespace {
FrameOperations* frameOperations = nullptr;
}

void SetFrameOperations(FrameOperations* frame) { frameOperations = frame; }
FrameOperations* TheFrame() { return frameOperations; }
