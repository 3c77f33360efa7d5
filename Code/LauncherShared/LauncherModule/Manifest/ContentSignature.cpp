/*
 * Checks detached libsodium signatures of content files and converts SHA-256 digests to and from
 * hex. A file's signature is expected beside it with ".sig" appended; VerifyContentSignatureFile
 * reads both through ReadFileBuffer and passes their bytes, without the trailing zero, to
 * VerifyContentSignature. Keys and digests in hex go through FromHex, which requires exactly two
 * digits per byte.
 */
#include "LauncherModule/Manifest/ContentSignature.h"

#include <algorithm>

#include <sodium.h>

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/Sha256.h"

namespace {

bool InitSodium() {
    // sodium_init runs once per process through the static; every later call reuses that first
    // answer, including a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view Trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> FromHex(std::string_view hex) {
    hex = Trim(hex);
    // The length is checked before decoding, so a 32-byte digest needs exactly 64 digits; length
    // != N also rejects a decode that stopped short.
    if (hex.size() != N * 2) return std::nullopt;
    std::array<std::uint8_t, N> bytes{};
    std::size_t length = 0;
    if (sodium_hex2bin(bytes.data(), N, hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != N)
        return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<ContentPublicKey> ParseContentPublicKey(std::string_view hex) {
    return FromHex<kContentPublicKeyBytes>(hex);
}

bool VerifyContentSignature(const std::uint8_t* content, std::size_t contentSize,
                            const std::uint8_t* signature, std::size_t signatureSize,
                            std::string_view publicKeyHex) {
    // The key is parsed on every call, and each refusal below logs its own reason and returns
    // false.
    const auto key = ParseContentPublicKey(publicKeyHex);
    if (!key) {
        LogMessage("Content signature not checked: no valid public key");
        return false;
    }
    if (!InitSodium()) {
        LogMessage("Content signature not checked: libsodium failed to start");
        return false;
    }
    // A signature of the wrong length is refused before libsodium is asked to verify it.
    if (signatureSize != kContentSignatureBytes) {
        LogMessage("Content signature has %zu bytes, not %zu", signatureSize, kContentSignatureBytes);
        return false;
    }
    if (crypto_sign_verify_detached(signature, content, contentSize, key->data()) != 0) {
        LogMessage("Content signature does not match");
        return false;
    }
    return true;
}

SignatureCheck VerifyContentSignatureFile(const std::u16string& contentPath,
                                          std::string_view publicKeyHex) {
    // The key is checked first, so a missing key gives NoKey without reading the content.
    if (!ParseContentPublicKey(publicKeyHex)) {
        LogMessage("Content signature not checked: no valid public key");
        return SignatureCheck::NoKey;
    }
    const auto content = ReadFileBuffer(contentPath);
    if (!content) return SignatureCheck::Unreadable;
    const std::u16string signaturePath = contentPath + u".sig";
    // A missing ".sig" is logged here; one that exists but cannot be read also gives
    // MissingSignature, logged by ReadFileBuffer unless it was a short read.
    if (!IsFile(signaturePath)) {
        LogMessage("Content signature missing: %s", WideToUtf8(signaturePath).c_str());
        return SignatureCheck::MissingSignature;
    }
    const auto signature = ReadFileBuffer(signaturePath);
    if (!signature) return SignatureCheck::MissingSignature;
    // FileBytes excludes the zero that ReadWholeFile appends, so exactly the file's bytes are
    // verified.
    return VerifyContentSignature(content->data.data(), content->FileBytes(),
                                  signature->data.data(), signature->FileBytes(), publicKeyHex)
               ? SignatureCheck::Valid
               : SignatureCheck::Invalid;
}

std::string DigestToHex(const Sha256Digest& digest) {
    // sodium_bin2hex writes a terminating zero, hence the extra byte, which the returned string
    // leaves out.
    char hex[sizeof(Sha256Digest) * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return std::string(hex, sizeof hex - 1);
}

std::optional<Sha256Digest> DigestFromHex(std::string_view hex) {
    // Unlike a key, a digest with surrounding white space is refused: its trimmed length must
    // equal its full length.
    if (Trim(hex).size() != hex.size()) return std::nullopt;
    return FromHex<sizeof(Sha256Digest)>(hex);
}

std::optional<Sha256Digest> Sha256OfInChunks(const std::uint8_t* data, std::size_t size,
                                             const std::function<bool(std::uint64_t)>& keepGoing) {
    constexpr std::size_t kChunk = 1u << 20;
    Sha256Stream sha;
    for (std::size_t at = 0; at < size; at += kChunk) {
        // keepGoing is asked before each 1 MiB chunk after the first with the bytes hashed so far:
        // 3 MiB of data asks with 1 MiB and 2 MiB. A false answer abandons the hash with nullopt;
        // a null keepGoing hashes everything.
        if (at > 0 && keepGoing && !keepGoing(at)) return std::nullopt;
        sha.Update(data + at, std::min(kChunk, size - at));
    }
    // With size 0 the loop never runs and the digest of empty input is returned.
    return sha.Finish();
}

Sha256Digest Sha256Of(const std::uint8_t* data, std::size_t size) {
    // The same digest as Sha256OfInChunks, computed in one update with no chance to stop.
    Sha256Stream sha;
    sha.Update(data, size);
    return sha.Finish();
}
