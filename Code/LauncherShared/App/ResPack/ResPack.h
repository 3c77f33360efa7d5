// The resource pack: the launcher's look (configuration, skin, pictures), carried inside
// the executable as one Lzma86 stream and decoded once at start-up. Entries are fetched by
// small integer pack ids that the channel binds to entry names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Finds the pack inside the running executable and starts decoding it (StartResPackDecode).
// False when there is none.
bool LoadResPack();
// Decodes the stream on a worker thread, so that start-up goes on meanwhile. Names bound
// before it ends are kept and bound in order; the first lookup waits for it, and a damaged
// pack then stops the process (internal check, source "ResPack"). False for no bytes.
bool StartResPackDecode(std::vector<std::uint8_t> stream);
// Waits for a decode still running and takes its result; a damaged pack stops the process
// here (internal check, source "ResPack"). Start-up calls it once the framework is up and
// before any step that acts on the system (update check, desktop shortcut, per-user copy),
// so a damaged executable neither updates, nor installs, nor starts another copy.
void FinishResPackDecode();
// Decodes at once, from bytes in memory (tools and tests); a damaged pack stops the process.
bool LoadResPackFromBytes(const std::uint8_t* data, std::size_t size);

// Binds id to the first entry whose name equals name exactly; an unknown name binds nothing
// and is logged.
void RegisterPackName(const std::u16string& name, int id);
// 0 / null when the id is not bound or the pack has been released.
std::uint32_t GetPackEntrySize(int id);
const std::uint8_t* GetPackEntryData(int id);
// The bytes of every entry, in entry order; empty when no pack is loaded. Valid until the
// pack is released.
std::vector<std::span<const std::uint8_t>> GetPackEntries();
// Frees the decoded container (waiting for a decode still running); every later lookup
// finds nothing.
void ReleaseResPack();
