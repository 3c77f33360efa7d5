// The process-wide resource pack: decoded once at start-up (on a worker thread when it
// comes from the executable), read-only afterwards, used from the main thread only.
#include "App/ResPack/ResPack.h"

#include <pthread.h>

#include <future>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "Common/Log.h"
#include "PackFormat/ExeSection.h"
#include "PackFormat/ResPackDecode.h"
#include "Common/InternalCheck.h"
#include "Common/ThreadStart.h"
#include "LauncherModule/Files/FileUtil.h"

namespace {

struct PackState {
    bool loaded = false;
    DecodedResPack pack;
    std::map<int, std::size_t> ids;  // pack id -> entry index
    // While the pack decodes on the worker, names bound meanwhile wait here, in order.
    std::future<Result<DecodedResPack>> decoding;
    std::vector<std::pair<std::u16string, int>> pendingNames;
};

PackState& State() {
    static PackState state;
    return state;
}

void Bind(PackState& state, const std::u16string& name, int id) {
    const std::vector<std::u16string>& names = state.pack.names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) {
            state.ids[id] = i;
            return;
        }
    }
    // Whatever needed this entry will find nothing: say which name was missing.
    LogMessage("ResPack: no entry named \"%s\" (id %d)", WideToUtf8(name).c_str(), id);
}

void Install(PackState& state, Result<DecodedResPack> decoded) {
    if (!decoded) {
        // Only a damaged executable gets here: the process cannot show its windows.
        FailFatalCheck(decoded.error().c_str(), "ResPack", __LINE__);
    }
    state.pack = std::move(decoded).value();
    state.loaded = true;
}

// The first lookup after StartResPackDecode waits here for the worker.
void FinishDecoding(PackState& state) {
    if (!state.decoding.valid()) return;
    Install(state, state.decoding.get());
    for (const auto& [name, id] : state.pendingNames) Bind(state, name, id);
    state.pendingNames.clear();
}

}  // namespace

void FinishResPackDecode() { FinishDecoding(State()); }

bool LoadResPackFromBytes(const std::uint8_t* data, std::size_t size) {
    ReleaseResPack();
    if (data == nullptr || size == 0) return false;
    Install(State(), DecodeResPack(std::span<const std::uint8_t>(data, size), ResPackMaxUnpackSize()));
    return true;
}

bool StartResPackDecode(std::vector<std::uint8_t> stream) {
    ReleaseResPack();
    if (stream.empty()) return false;
    auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(stream));
    const bool started = StartAsync(State().decoding, "pack decode", [shared] {
        ::pthread_setname_np(::pthread_self(), "ResPackDecode");
        return DecodeResPack(*shared, ResPackMaxUnpackSize());
    });
    // Without a thread of its own the pack is decoded here, before start-up goes on.
    if (!started) Install(State(), DecodeResPack(*shared, ResPackMaxUnpackSize()));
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
    return StartResPackDecode(std::move(section.bytes));
}

void RegisterPackName(const std::u16string& name, int id) {
    PackState& state = State();
    if (state.decoding.valid()) {
        state.pendingNames.emplace_back(name, id);
        return;
    }
    if (state.loaded) Bind(state, name, id);
}

std::uint32_t GetPackEntrySize(int id) {
    PackState& state = State();
    FinishDecoding(state);
    if (!state.loaded) return 0;
    const auto it = state.ids.find(id);
    return it == state.ids.end() ? 0 : state.pack.sizes[it->second];
}

const std::uint8_t* GetPackEntryData(int id) {
    PackState& state = State();
    FinishDecoding(state);
    if (!state.loaded) return nullptr;
    const auto it = state.ids.find(id);
    return it == state.ids.end() ? nullptr
                                 : state.pack.container.data() + state.pack.dataOffsets[it->second];
}

std::vector<std::span<const std::uint8_t>> GetPackEntries() {
    PackState& state = State();
    FinishDecoding(state);
    std::vector<std::span<const std::uint8_t>> entries;
    if (!state.loaded) return entries;
    entries.reserve(state.pack.names.size());
    for (std::size_t i = 0; i < state.pack.names.size(); ++i)
        entries.emplace_back(state.pack.container.data() + state.pack.dataOffsets[i], state.pack.sizes[i]);
    return entries;
}

void ReleaseResPack() {
    PackState& state = State();
    // A decode still running is waited for and its result dropped, damaged or not.
    if (state.decoding.valid()) (void)state.decoding.get();
    state.pendingNames.clear();
    state.loaded = false;
    state.ids.clear();
    state.pack = DecodedResPack{};
}
