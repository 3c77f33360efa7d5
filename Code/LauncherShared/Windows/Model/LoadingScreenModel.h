// What the loading screen shows for a task phase and its byte counters: the width of the
// progress bar and the one line of text. Kept apart from the window so it can be checked
// without drawing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Shown while fetching, one per tenth of the progress (only the first eleven are reached).
extern const std::array<std::u16string_view, 20> kFlavourTexts;

struct LoadingFrame {
    int barPixels = 1;     // columns of the bar picture drawn, 1..barWidth
    std::u16string text;   // empty: no text
};

// progress = fetched / (toFetch + 1) in single precision, clamped to 0..1.
float LoadingProgress(std::uint64_t toFetch, std::uint64_t fetched);

LoadingFrame ComputeLoadingFrame(int phase, std::uint64_t toFetch, std::uint64_t fetched, int barWidth);
