// Feeds arbitrary bytes to the two readers of server data: the compressed-manifest decoder
// and the "Startup.xml" reader. Every accepted entry must have a name that stays inside
// "Publish".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "LauncherModule/Manifest/EntryName.h"
#include "LauncherModule/Manifest/ManifestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> unpacked;
    (void)DecodeCompressedManifest(data, size, unpacked);

    Manifest manifest;
    (void)ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size), manifest);
    for (const ManifestEntry& entry : manifest.entries)
        if (!IsSafeEntryName(entry.name)) std::abort();
    return 0;
}
