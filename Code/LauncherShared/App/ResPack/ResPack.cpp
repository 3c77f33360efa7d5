// The process-wide resource pack: decoded once at start-up, read-only afterwards, used
// from the main thread only.
#include "App/ResPack/ResPack.h"

#include <map>
#include <utility>

#include "App/Log/Log.h"
#include "App/ResPack/ExeSection.h"
#include "App/ResPack/ResPackDecode.h"
#include "Common/InternalCheck.h"

namespace {

struct PackState {
    bool loaded = false;
    DecodedResPack pack;
    std::map<int, std::size_t> ids;  // pack id -> entry index
};

PackState& State() {
    static PackState state;
    return state;
}

}  // namespace

bool LoadResPackFromBytes(const std::uint8_t* data, std::size_t size) {
    ReleaseResPack();
    if (data == nullptr || size == 0) return false;

    Result<DecodedResPack> decoded =
        DecodeResPack(std::span<const std::uint8_t>(data, size), ResPackMaxUnpackSize());
    if (!decoded) {
        // Only a damaged executable gets here: the process cannot show its windows.
        FailFatalCheck(decoded.error().c_str(), "ResPack", __LINE__);
    }
    PackState& state = State();
    state.pack = std::move(decoded).value();
    state.loaded = true;
    return true;
}

bool LoadResPack() {
    ExeSection section = ReadExeSection("/proc/self/exe", kResPackSectionName);
    switch (section.status) {
        case ExeSectionStatus::Missing:
            LogMessage("ResPack: no %s section in the executable", kResPackSectionName);
            ReleaseResPack();
            return false;
        case ExeSectionStatus::Damaged:
            LogMessage("ResPack: cannot read the executable's sections: %s", section.error.c_str());
            ReleaseResPack();
            return false;
        case ExeSectionStatus::Found:
            break;
    }
    if (section.bytes.empty()) {
        LogMessage("ResPack: the %s section is empty", kResPackSectionName);
        ReleaseResPack();
        return false;
    }
    // The copy of the section bytes is freed when this function returns.
    return LoadResPackFromBytes(section.bytes.data(), section.bytes.size());
}

void RegisterPackName(const std::u16string& name, int id) {
    PackState& state = State();
    if (!state.loaded) return;
    const std::vector<std::u16string>& names = state.pack.names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            state.ids[id] = i;
            return;
        }
    }
}

std::uint32_t GetPackEntrySize(int id) {
    const PackState& state = State();
    if (!state.loaded) return 0;
    const auto it = state.ids.find(id);
    return it == state.ids.end() ? 0 : state.pack.sizes[it->second];
}

const std::uint8_t* GetPackEntryData(int id) {
    const PackState& state = State();
    if (!state.loaded) return nullptr;
    const auto it = state.ids.find(id);
    return it == state.ids.end() ? nullptr
                                 : state.pack.container.data() + state.pack.dataOffsets[it->second];
}

void ReleaseResPack() {
    PackState& state = State();
    state.loaded = false;
    state.ids.clear();
    state.pack = DecodedResPack{};
}
