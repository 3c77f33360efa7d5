// Decoding of pack pictures, and decoding them ahead of their first use.
//
// At start-up the windows' pictures are decoded on a worker thread while the main thread
// brings up the browser engine; CSkinImage then takes each one from there instead of
// decoding it again. Pictures are found by their encoded bytes, so a pack released and
// loaded again never hands out a stale picture.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct DecodedSkinPicture {
    QImage image;  // premultiplied ARGB32 with an alpha channel, RGB32 without
    bool hasAlpha = false;
};

// Decodes PNG, JPEG and the other formats Qt reads. With an alpha channel each colour
// channel becomes value * alpha / 255, rounded down, as the layered composition expects.
// Nothing for null or empty input or bytes that are not a picture. Safe on any thread.
std::optional<DecodedSkinPicture> DecodeSkinPicture(const std::uint8_t* data, std::size_t size);

// Starts decoding, on a worker thread, those entries whose bytes begin like a PNG, JPEG,
// BMP or GIF file. The bytes are copied first. Replaces an earlier prefetch. Main thread.
void PrefetchSkinPictures(const std::vector<std::span<const std::uint8_t>>& entries);
// The prefetched picture of exactly these bytes, handed out once (waiting for the worker
// if it is still running); nothing when they were not prefetched, did not decode or were
// taken already.
std::optional<DecodedSkinPicture> TakePrefetchedSkinPicture(const std::uint8_t* data, std::size_t size);
// Waits for the worker and frees what was not taken.
void DropPrefetchedSkinPictures();
