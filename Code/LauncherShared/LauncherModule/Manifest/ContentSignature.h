// Detached Ed25519 signatures over downloaded content (the compressed manifest, the
// launcher's update executable). The publisher signs "<file>" into "<file>.sig" (64 bytes);
// the launcher checks it against the channel's public key before it uses the content.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "LauncherModule/Manifest/ManifestEntry.h"

inline constexpr std::size_t kContentSignatureBytes = 64;
inline constexpr std::size_t kContentPublicKeyBytes = 32;
inline constexpr std::size_t kContentSecretKeyBytes = 64;
inline constexpr char kSignatureSuffix[] = ".sig";

using ContentPublicKey = std::array<std::uint8_t, kContentPublicKeyBytes>;

// 64 hex digits (either case, surrounding white space ignored); nothing on anything else.
std::optional<ContentPublicKey> ParseContentPublicKey(std::string_view hex);

// True when `signature` is a valid Ed25519 signature of `content` under the key given as
// hex (channel_settings::kContentPublicKeyHex). An empty or malformed key, a signature
// that is not 64 bytes, or a bad signature yields false with a log line.
bool VerifyContentSignature(const std::uint8_t* content, std::size_t contentSize,
                            const std::uint8_t* signature, std::size_t signatureSize,
                            std::string_view publicKeyHex);

enum class SignatureCheck {
    Valid,
    NoKey,             // the key is empty or malformed: nothing can be verified
    MissingSignature,  // "<file>.sig" cannot be read
    Unreadable,        // the content file cannot be read
    Invalid,           // wrong length, tampered content, or signed with another key
};

// Reads `contentPath` and `contentPath` + ".sig" and verifies them.
SignatureCheck VerifyContentSignatureFile(const std::u16string& contentPath,
                                          std::string_view publicKeyHex);

// Lower-case hex of a digest, and back (exactly 64 hex digits).
std::string DigestToHex(const Sha256Digest& digest);
std::optional<Sha256Digest> DigestFromHex(std::string_view hex);
Sha256Digest Sha256Of(const std::uint8_t* data, std::size_t size);
// Sha256Of in chunks of 1 MiB, asking keepGoing (with the bytes hashed so far) before each
// chunk after the first; nothing when it answered false.
std::optional<Sha256Digest> Sha256OfInChunks(const std::uint8_t* data, std::size_t size,
                                             const std::function<bool(std::uint64_t)>& keepGoing);
