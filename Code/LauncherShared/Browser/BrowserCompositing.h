// How the browser pane's frames reach the screen.
#pragma once

// The engine draws the page itself; Qt Quick only puts its frames on the screen. Its
// software renderer does that without building an OpenGL pipeline first, which without a
// graphics driver (Mesa's llvmpipe compiles every shader on the CPU) kept the main thread
// busy for about 150 ms before the first page could start loading. A renderer named in
// QT_QUICK_BACKEND (e.g. "rhi", Qt's default) is left in charge. Call before the
// application object is made.
void ChooseBrowserCompositing();
