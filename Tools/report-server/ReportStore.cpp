#include "ReportStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "PackFormat/PackContainer.h"
#include "Lzma/Lzma86Buffer.h"

namespace {

constexpr int kMaxCommaTries = 64;
// Names already taken (by this process or by another instance on the same store) are
// skipped; this many in a row means something else is wrong.
constexpr int kMaxNameTries = 10000;

bool LooksLikeContainer(std::span<const std::uint8_t> payload) {
    return payload.size() >= kPackContainerHeaderSize && payload[0] == 0x45 && payload[1] == 0x03 &&
           payload[2] == 0x01 && payload[3] == 0x00 &&
           ParsePackContainer(payload, PackEntryExtent::StoredSize).ok();
}

bool LooksLikeSurvey(std::span<const std::uint8_t> payload, const StoreLimits& limits) {
    return Lzma86DecodeAll(payload, limits.maxSurveyBytes).ok();
}

// Writes the whole file under a hidden temporary name in the same folder and returns
// that name; nothing when it cannot be written completely.
std::optional<std::filesystem::path> WriteTemporary(const std::filesystem::path& folder,
                                                    std::span<const std::uint8_t> bytes) {
    std::string pattern = (folder / ".part-XXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && fchmod(fd, 0644) == 0;
    if (close(fd) != 0 || !ok) {
        unlink(pattern.c_str());
        return std::nullopt;
    }
    return std::filesystem::path(pattern);
}

// A complete file at `path`, which must not exist yet: written aside, then linked in under
// its name (link never replaces an existing name, on a local disk or on NFS). EEXIST
// when the name is taken.
int PublishNew(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto temporary = WriteTemporary(path.parent_path(), bytes);
    if (!temporary) return EIO;
    const int rc = link(temporary->c_str(), path.c_str()) == 0 ? 0 : errno;
    unlink(temporary->c_str());
    return rc;
}

// A complete file at `path`, replacing a partial one if any: written aside, then renamed.
bool PublishReplacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    auto temporary = WriteTemporary(path.parent_path(), bytes);
    if (!temporary) return false;
    if (rename(temporary->c_str(), path.c_str()) != 0) {
        unlink(temporary->c_str());
        return false;
    }
    return true;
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
    auto nameFor = [&](unsigned sequence) {
        return message.kind + "-" + Stamp(when, "%H%M%S") + "-" + std::to_string(sequence);
    };
    StoredReport stored;

    // Several servers may write into one store: every name is claimed with an exclusive
    // create (link for a survey, mkdir for a log folder); a name someone else holds is
    // skipped for the next number.
    if (message.kind == "inf") {
        auto text = Lzma86DecodeAll(message.payload, limits.maxSurveyBytes);
        if (!text) return Error{"survey: " + text.error()};
        for (int tries = 0;; ++tries) {
            if (tries == kMaxNameTries) return Error{"no free name in " + folder.string()};
            stored.path = folder / (nameFor(++gSequence) + ".txt");
            const int rc = PublishNew(stored.path, text.value());
            if (rc == 0) break;
            if (rc != EEXIST) return Error{"cannot write " + stored.path.string() + ": " + std::strerror(rc)};
        }
        stored.files = 1;
        stored.bytes = text.value().size();
        return stored;
    }

    auto container = ParsePackContainer(message.payload, PackEntryExtent::StoredSize);
    if (!container) return Error{"log container: " + container.error()};
    if (container.value().entries.size() > limits.maxLogFiles) return Error{"too many log files"};
    for (int tries = 0;; ++tries) {
        if (tries == kMaxNameTries) return Error{"no free name in " + folder.string()};
        stored.path = folder / nameFor(++gSequence);
        if (mkdir(stored.path.c_str(), 0755) == 0) break;
        if (errno != EEXIST) return Error{"cannot create " + stored.path.string() + ": " + std::strerror(errno)};
    }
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
        if (!PublishReplacing(stored.path / name, data.value()))
            return Error{"cannot write " + (stored.path / name).string()};
        ++stored.files;
        stored.bytes += entry.size;
    }
    return stored;
}
