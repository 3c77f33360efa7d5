// The launcher's own resource pack, as the build made it (the test target defines
// LAUNCHER_BUILT_RESPACK_FILE), loaded the way start-up leaves it: decoded, the channel's
// names bound to their pack ids, and the Qt picture decoder installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "App/ResPack/ResPack.h"
#include "Channel/GameEntry.h"
#include "Skin/Draw/SkinImage.h"

namespace testsupport {

inline std::vector<std::uint8_t> ReadBuiltSkinPack() {
    std::ifstream in(LAUNCHER_BUILT_RESPACK_FILE, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Fails the test (use within ASSERT_NO_FATAL_FAILURE) when the pack is missing or damaged.
inline void LoadSkinPack(const std::vector<std::uint8_t>& pack) {
    ASSERT_FALSE(pack.empty()) << "no pack at " << LAUNCHER_BUILT_RESPACK_FILE;
    ASSERT_TRUE(LoadResPackFromBytes(pack.data(), pack.size()));
    theGameEntry.RegisterResources();
    InstallSkinUiSeams();
}

inline void LoadBuiltSkinPack() { LoadSkinPack(ReadBuiltSkinPack()); }

}  // namespace testsupport
