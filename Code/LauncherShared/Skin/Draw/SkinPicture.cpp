/*
 * Decodes pack pictures into Qt images, and can decode a batch of them ahead of time on one worker
 * thread. The worker's future and the pictures collected from it live in one process-wide
 * Prefetch. Taking or dropping pictures first waits for the worker and merges its map into that
 * store. Pictures are keyed by a copy of their encoded bytes, so a lookup needs exactly the same
 * bytes.
 */
#include "Skin/Draw/SkinPicture.h"

#include <pthread.h>

#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "Common/ThreadStart.h"

namespace {

struct BytesHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};
// Encoded bytes -> the picture they decoded to.
using PictureMap = std::unordered_map<std::string, DecodedSkinPicture, BytesHash, std::equal_to<>>;

struct Prefetch {
    std::future<PictureMap> worker;
    PictureMap pictures;
};

Prefetch& ThePrefetch() {
    static Prefetch prefetch;
    return prefetch;
}

bool StartsWith(std::span<const std::uint8_t> bytes, std::string_view signature) {
    return bytes.size() >= signature.size() && std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// A check of the leading bytes only, used to pick the entries copied for the worker;
// DecodeSkinPicture still decides what decodes.
bool LooksLikePicture(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    return StartsWith(bytes, "\x89PNG\r\n\x1a\n"sv) || StartsWith(bytes, "\xFF\xD8\xFF"sv) ||
           StartsWith(bytes, "BM"sv) || StartsWith(bytes, "GIF8"sv);
}

// Waits for a running worker and keeps its pictures.
void Collect(Prefetch& prefetch) {
    if (!prefetch.worker.valid()) return;
    // get can be called only once; afterwards the future is invalid, so later calls stop at the
    // check above. merge leaves behind any picture whose bytes are already in the store.
    PictureMap decoded = prefetch.worker.get();
    prefetch.pictures.merge(decoded);
}

}  // namespace

std::optional<DecodedSkinPicture> DecodeSkinPicture(const std::uint8_t* data, std::size_t size) {
    // The size must fit the int that QImage::fromData takes.
    if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    QImage decoded = QImage::fromData(data, static_cast<int>(size));
    if (decoded.isNull()) return std::nullopt;
    DecodedSkinPicture picture;
    if (decoded.hasAlphaChannel()) {
        // Premultiplied with integer division, exactly as the layered composition expects
        // (Qt's own premultiplication rounds).
        QImage argb = decoded.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(argb.scanLine(y));
            for (int x = 0; x < argb.width(); ++x) {
                const QRgb p = line[x];
                const unsigned a = qAlpha(p);
                // Example: (200, 100, 50) with alpha 128 becomes (100, 50, 25), each product
                // divided by 255 and rounded down.
                line[x] = qRgba(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255, a);
            }
        }
        // The pixels already hold premultiplied values, so the format is relabelled without
        // converting them again.
        argb.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        picture.image = std::move(argb);
        picture.hasAlpha = true;
    } else {
        picture.image = decoded.convertToFormat(QImage::Format_RGB32);
    }
    return picture;
}

void PrefetchSkinPictures(const std::vector<std::span<const std::uint8_t>>& entries) {
    // Waits for any earlier worker and frees its pictures before the new batch starts.
    DropPrefetchedSkinPictures();
    std::vector<std::string> encoded;
    for (std::span<const std::uint8_t> entry : entries)
        if (LooksLikePicture(entry)) encoded.emplace_back(reinterpret_cast<const char*>(entry.data()), entry.size());
    if (encoded.empty()) return;
    // Without a thread the pictures are decoded when they are first drawn.
    (void)StartAsync(ThePrefetch().worker, "picture prefetch", [encoded = std::move(encoded)]() mutable {
        ::pthread_setname_np(::pthread_self(), "SkinPictures");
        PictureMap pictures;
        for (std::string& bytes : encoded) {
            std::optional<DecodedSkinPicture> picture =
                DecodeSkinPicture(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            // The bytes are moved into the key only after decoding; entries that fail to decode
            // are left out.
            if (picture) pictures.emplace(std::move(bytes), std::move(*picture));
        }
        return pictures;
    });
}

std::optional<DecodedSkinPicture> TakePrefetchedSkinPicture(const std::uint8_t* data, std::size_t size) {
    Prefetch& prefetch = ThePrefetch();
    // Returns without waiting when no batch was started and nothing is left.
    if (!data || size == 0 || (!prefetch.worker.valid() && prefetch.pictures.empty())) return std::nullopt;
    Collect(prefetch);
    const auto it = prefetch.pictures.find(std::string_view(reinterpret_cast<const char*>(data), size));
    if (it == prefetch.pictures.end()) return std::nullopt;
    DecodedSkinPicture picture = std::move(it->second);
    prefetch.pictures.erase(it);
    return picture;
}

void DropPrefetchedSkinPictures() {
    Prefetch& prefetch = ThePrefetch();
    Collect(prefetch);
    prefetch.pictures.clear();
}
