#include "ReportStore.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86Buffer.h"

namespace {

constexpr int kMaxCommaTries = 64;

bool LooksLikeContainer(std::span<const std::uint8_t> payload) {
    return payload.size() >= kPackContainerHeaderSize && payload[0] == 0x45 && payload[1] == 0x03 &&
           payload[2] == 0x01 && payload[3] == 0x00 &&
           ParsePackContainer(payload, PackEntryExtent::StoredSize).ok();
}

bool LooksLikeSurvey(std::span<const std::uint8_t> payload, const StoreLimits& limits) {
    return Lzma86DecodeAll(payload, limits.maxSurveyBytes).ok();
}

bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Stamp(std::time_t when, const char* format) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::atomic<unsigned> gSequence{0};

}  // namespace

std::string SafeComponent(std::string_view text, std::string_view fallback) {
    std::string out;
    for (char c : text.substr(0, 64)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        out += ok ? c : '_';
    }
    if (out.empty() || out == "." || out == "..") return std::string(fallback);
    return out;
}

Result<ReportMessage> ParseReportMessage(std::span<const std::uint8_t> message, const StoreLimits& limits) {
    auto commaAfter = [&](std::size_t from) -> std::size_t {
        for (std::size_t i = from; i < message.size(); ++i)
            if (message[i] == ',') return i;
        return message.size();
    };
    ReportMessage out;
    const std::size_t first = commaAfter(0);
    if (first == message.size()) return Error{"no comma"};
    out.kind.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(first));
    if (out.kind != "inf" && out.kind != "log") return Error{"unknown message kind"};
    const std::size_t second = commaAfter(first + 1);
    if (second == message.size()) return Error{"no channel field"};
    out.mac.assign(message.begin() + static_cast<std::ptrdiff_t>(first + 1),
                   message.begin() + static_cast<std::ptrdiff_t>(second));
    std::size_t comma = commaAfter(second + 1);
    for (int tries = 0; comma < message.size() && tries < kMaxCommaTries; ++tries, comma = commaAfter(comma + 1)) {
        auto payload = message.subspan(comma + 1);
        const bool fits = out.kind == "log" ? LooksLikeContainer(payload) : LooksLikeSurvey(payload, limits);
        if (!fits) continue;
        out.channel.assign(message.begin() + static_cast<std::ptrdiff_t>(second + 1),
                           message.begin() + static_cast<std::ptrdiff_t>(comma));
        out.payload = payload;
        return out;
    }
    return Error{out.kind == "log" ? "no readable log container" : "no readable survey"};
}

Result<StoredReport> StoreReport(const ReportMessage& message, const std::filesystem::path& outputFolder,
                                 std::time_t when, const StoreLimits& limits) {
    const std::filesystem::path folder = outputFolder / Stamp(when, "%Y-%m-%d") / SafeComponent(message.mac, "no-mac") /
                                         SafeComponent(message.channel, "no-channel");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Error{"cannot create " + folder.string() + ": " + ec.message()};
    const std::string base = message.kind + "-" + Stamp(when, "%H%M%S") + "-" + std::to_string(++gSequence);
    StoredReport stored;

    if (message.kind == "inf") {
        auto text = Lzma86DecodeAll(message.payload, limits.maxSurveyBytes);
        if (!text) return Error{"survey: " + text.error()};
        stored.path = folder / (base + ".txt");
        if (!WriteBytes(stored.path, text.value())) return Error{"cannot write " + stored.path.string()};
        stored.files = 1;
        stored.bytes = text.value().size();
        return stored;
    }

    auto container = ParsePackContainer(message.payload, PackEntryExtent::StoredSize);
    if (!container) return Error{"log container: " + container.error()};
    if (container.value().entries.size() > limits.maxLogFiles) return Error{"too many log files"};
    stored.path = folder / base;
    std::filesystem::create_directories(stored.path, ec);
    if (ec) return Error{"cannot create " + stored.path.string() + ": " + ec.message()};
    std::set<std::string> used;
    std::size_t index = 0;
    for (const PackContainerEntry& entry : container.value().entries) {
        ++index;
        // A name is a bare file name; anything that looks like a folder is cut away.
        std::string name = entry.name;
        if (auto cut = name.find_last_of("/\\"); cut != std::string::npos) name = name.substr(cut + 1);
        name = SafeComponent(name, "entry-" + std::to_string(index) + ".log");
        while (!used.insert(name).second) name = std::to_string(index) + "-" + name;
        if (stored.bytes + entry.size > limits.maxUnpackedLogBytes) {
            ++stored.skipped;
            continue;
        }
        auto data = Lzma86DecodeAll(message.payload.subspan(entry.dataOffset, entry.storedSize), entry.size);
        if (!data || data.value().size() != entry.size) {
            ++stored.skipped;
            continue;
        }
        if (!WriteBytes(stored.path / name, data.value())) return Error{"cannot write " + (stored.path / name).string()};
        ++stored.files;
        stored.bytes += entry.size;
    }
    return stored;
}
