/*
 * Cuts a size into four byte ranges, and packs and unpacks the 8-byte resume records byte by byte
 * in little-endian order, so the layout does not depend on the host. ResumePosition accepts a
 * decoded record only when it carries the marker and lies within both the file and its own
 * segment.
 */
#include "LauncherModule/Download/Segments.h"

// For size 10, quarter is 2, so the segments are 0+2, 2+2, 4+2 and 6+4; for size 3, the first
// three segments are empty and the last takes all 3 bytes.
std::array<ByteRange, kSegmentCount> SplitIntoSegments(std::uint64_t size) {
    const std::uint64_t quarter = size / kSegmentCount;
    std::array<ByteRange, kSegmentCount> segments;
    for (int i = 0; i < kSegmentCount - 1; ++i)
        segments[i] = ByteRange{static_cast<std::uint64_t>(i) * quarter, quarter};
    const std::uint64_t lastStart = static_cast<std::uint64_t>(kSegmentCount - 1) * quarter;
    segments[kSegmentCount - 1] = ByteRange{lastStart, size - lastStart};
    return segments;
}

std::array<std::uint8_t, kResumeRecordBytes> EncodeResumeRecord(std::uint32_t position) {
    std::array<std::uint8_t, kResumeRecordBytes> bytes{};
    for (int i = 0; i < 4; ++i) {
        // Byte i holds bits 8i to 8i+7, the lowest byte first.
        bytes[i] = static_cast<std::uint8_t>(position >> (8 * i));
        bytes[4 + i] = static_cast<std::uint8_t>(kResumeMarker >> (8 * i));
    }
    return bytes;
}

ResumeRecord DecodeResumeRecord(const std::uint8_t* bytes) {
    ResumeRecord record{0, 0};
    for (int i = 0; i < 4; ++i) {
        record.position |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
        record.marker |= static_cast<std::uint32_t>(bytes[4 + i]) << (8 * i);
    }
    return record;
}

std::optional<std::uint64_t> ResumePosition(const ResumeRecord& record, const ByteRange& segment,
                                            std::uint64_t fileSize) {
    if (record.marker != kResumeMarker) return std::nullopt;
    const std::uint64_t position = record.position;
    // A record left by a file of another size may lie past this file's end; it is refused, and the
    // segment starts again.
    if (position >= fileSize) return std::nullopt;
    if (position < segment.first || position >= segment.first + segment.length) return std::nullopt;
    return position;
}
