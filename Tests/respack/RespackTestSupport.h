// Shared helpers of the resource-pack tests: building packs in memory, running programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PackFormat/PackContainer.h"

namespace respacktest {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// A container entry named by UTF-16 text, stored as it is.
PackWriteEntry Entry(const std::u16string& name, const std::string& data);
// A container entry whose name bytes are given raw (odd lengths, embedded zeros).
PackWriteEntry RawEntry(const std::string& nameBytes, const std::string& data);

Bytes Container(const std::vector<PackWriteEntry>& entries);
// The Lzma86 stream of a container (no filter, small dictionary: fast).
Bytes Pack(const Bytes& container);

void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value);
std::uint32_t GetLe32(const Bytes& bytes, std::size_t at);

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::uint64_t peakResidentBytes = 0;  // the program's peak resident memory
};
// Runs a program (searched in PATH when it has no "/"), capturing both outputs.
ProcessResult RunProgram(const std::vector<std::string>& arguments);

}  // namespace respacktest
