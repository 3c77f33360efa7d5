// Inputs and the third-party tool shared by the Lzma86 tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lzma86test {

using Bytes = std::vector<std::uint8_t>;

// empty, text, random, branch_dense (full of E8/E9 and 00/FF bytes: every corner of the
// x86 converter), x86_binary (2 MiB of this test's own machine code).
const std::vector<std::string>& SampleNames();
const Bytes& SampleNamed(const std::string& name);

// Runs lzma_alone with the arguments; its exit code (-1 when it could not run).
int RunLzmaAlone(const std::vector<std::string>& arguments);

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace lzma86test
