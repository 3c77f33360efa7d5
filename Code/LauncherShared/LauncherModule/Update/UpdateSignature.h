// Detached Ed25519 signatures of published launcher updates: "<file>.sig" holds the 64
// signature bytes of the whole file, made with the channel's secret key by the publisher
// tool; the launcher holds the public key as 64 hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kUpdateSignatureBytes = 64;
inline constexpr const char16_t* kSignatureSuffix = u".sig";

using UpdatePublicKey = std::array<std::uint8_t, 32>;

// The key from its hex text (surrounding white space allowed); nothing when the text is
// empty or is not exactly 32 bytes of hex.
std::optional<UpdatePublicKey> ParseUpdatePublicKey(std::string_view hex);

enum class SignatureCheck {
    Valid,
    FileUnreadable,       // the signed file cannot be read
    SignatureMissing,     // no signature file, or not exactly 64 bytes
    SignatureInvalid,     // the signature does not match the file under the key
};

// Checks `signatureFile` against the whole content of `file`.
SignatureCheck CheckDetachedSignature(const std::u16string& file, const std::u16string& signatureFile,
                                      const UpdatePublicKey& key);

// A short English text for the log.
const char* DescribeSignatureCheck(SignatureCheck check);
