// How a segmented download cuts a file into four ranges, and the 32-byte resume file that
// records how far each range has come.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "LauncherModule/Download/ByteRange.h"

inline constexpr int kSegmentCount = 4;
inline constexpr std::uint32_t kResumeMarker = 0xAABBCCDDu;
inline constexpr std::size_t kResumeRecordBytes = 8;
inline constexpr std::size_t kResumeFileBytes = kResumeRecordBytes * kSegmentCount;
// Positions are kept in 32 bits in the resume file, so larger files are refused.
inline constexpr std::uint64_t kLargestDownload = 0xFFFFFFFFull;

// Segment i (0..2) starts at i * (size / 4) with size / 4 bytes; segment 3 takes the rest.
std::array<ByteRange, kSegmentCount> SplitIntoSegments(std::uint64_t size);

// One record of the resume file: the offset at which the segment's last completed write
// began, then the marker, both little-endian 32-bit.
struct ResumeRecord {
    std::uint32_t position = 0;
    std::uint32_t marker = kResumeMarker;
};
std::array<std::uint8_t, kResumeRecordBytes> EncodeResumeRecord(std::uint32_t position);
ResumeRecord DecodeResumeRecord(const std::uint8_t* bytes);

// Where a segment continues after an interruption: the recorded position when the record
// carries the marker and lies inside the segment's own range; nothing (start again) when
// the record is missing, unmarked, or belongs to a file of another size.
std::optional<std::uint64_t> ResumePosition(const ResumeRecord& record, const ByteRange& segment,
                                            std::uint64_t fileSize);
