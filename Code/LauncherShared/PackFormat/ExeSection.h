// The resource pack travels inside the launcher's own ELF file as a section of its own
// (not loaded into memory; `objcopy --update-section .respack=<pack>` swaps it). This
// reads one named section's bytes from an ELF file, checking every header field against
// the file before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kResPackSectionName = ".respack";

enum class ExeSectionStatus {
    Found,
    Missing,  // a valid ELF file without that section
    Damaged,  // not a readable ELF file, or headers pointing outside it
};

struct ExeSection {
    ExeSectionStatus status = ExeSectionStatus::Missing;
    std::vector<std::uint8_t> bytes;
    std::string error;  // why, when Damaged
};

ExeSection ReadExeSection(const std::string& path, std::string_view sectionName);
