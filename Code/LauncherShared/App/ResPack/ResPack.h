// The resource pack: the launcher's look (configuration, skin, pictures), carried inside
// the executable as one Lzma86 stream and decoded once at start-up. Entries are fetched by
// small integer pack ids that the channel binds to entry names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Finds the pack inside the running executable and decodes it. False when there is none;
// a damaged pack stops the process (internal check, source "ResPack").
bool LoadResPack();
// The same from bytes in memory (tools and tests).
bool LoadResPackFromBytes(const std::uint8_t* data, std::size_t size);

// Binds id to the first entry whose name equals name exactly; an unknown name binds nothing.
void RegisterPackName(const std::u16string& name, int id);
// 0 / null when the id is not bound or the pack has been released.
std::uint32_t GetPackEntrySize(int id);
const std::uint8_t* GetPackEntryData(int id);
// Frees the decoded container; every later lookup finds nothing.
void ReleaseResPack();
