/*
 * Turns byte counts into the three display strings of a delta update, all in MiB, and joins them
 * into one line.
 */
#include "LauncherModule/Delta/DeltaSummary.h"

#include <cstdio>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::string OneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Inserts commas from the right, every three digits: "1234567" gets them at positions 4 and
    // then 1, giving "1,234,567". The at > 0 bound keeps a comma from leading.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

}  // namespace

DeltaFigures ComputeDeltaFigures(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                                 std::uint64_t rebuilt) {
    DeltaFigures figures;
    figures.toFetch = OneDecimal(static_cast<double>(toFetch) / kMiB);
    const double set = static_cast<double>(setBytes) / kMiB;
    // From 100 MiB up the size is rounded to a whole number, e.g. 1023.6 becomes "1,024". Below
    // that it keeps one decimal.
    figures.setSize = set >= 100 ? Grouped(static_cast<std::uint64_t>(set + 0.5)) : OneDecimal(set);
    // 100.0 only when everything was at hand; a part fetched never rounds up to it.
    double percent = rebuilt == 0 ? 100.0 : 100.0 * static_cast<double>(reused) / static_cast<double>(rebuilt);
    // Example: 999,999 reused of 1,000,000 gives 99.9999, which "%.1f" would print as "100.0".
    // Capping it at 99.9 keeps "100.0" for the case where everything was found locally, including
    // rebuilt 0.
    if (reused < rebuilt && percent > 99.9) percent = 99.9;
    figures.reused = OneDecimal(percent);
    return figures;
}

std::string FormatDeltaLine(std::uint64_t toFetch, std::uint64_t setBytes, std::uint64_t reused,
                            std::uint64_t rebuilt) {
    const DeltaFigures f = ComputeDeltaFigures(toFetch, setBytes, reused, rebuilt);
    return f.toFetch + " of " + f.setSize + " MiB to fetch, " + f.reused + " % reused";
}
