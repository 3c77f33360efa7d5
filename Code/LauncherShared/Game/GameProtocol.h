// The two messages between the hosted game and the launcher, as they travel on X11: a
// ClientMessage event sent to the game view's window, of the type named below, format
// 32, data.l[0] the message number and data.l[1] its parameter. docs/game-protocol.md
// describes the protocol for game makers.
#pragma once

// The message type (an atom the sender interns by this name).
inline constexpr char kGameMessageAtomName[] = "_ZIVARE_GAME_MESSAGE";

// The game reports its window: data.l[1] is the game's X11 window id. From then on the
// game window's close button asks that window to close instead of ending the launcher.
inline constexpr long kGameMessageWindow = 1214;
// The game asks the launcher to end.
inline constexpr long kGameMessageQuit = 1215;
