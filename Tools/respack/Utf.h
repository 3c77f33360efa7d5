// Strict UTF-8 <-> UTF-16 conversion for pack entry names: a file name that is not valid
// UTF-8 cannot become a pack name, and a pack name that is not valid UTF-16 cannot become
// a file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);
// For display: invalid parts become U+FFFD.
std::string Utf16ToUtf8Lossy(std::u16string_view text);
