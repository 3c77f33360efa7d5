/*
 * Checks published launcher updates with libsodium. ParseUpdatePublicKey turns trimmed hex text
 * into the 32-byte key. CheckDetachedSignature reads the 64-byte signature file and then the whole
 * signed file into memory and verifies them under that key. DescribeSignatureCheck names each
 * result for the log.
 */
#include "LauncherModule/Update/UpdateSignature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "LauncherModule/Files/FileUtil.h"

namespace {

// False when the file cannot be opened, its size cannot be told or exceeds `limit`, or the read
// comes up short; an empty file succeeds with no bytes.
bool ReadAll(const std::u16string& path, std::vector<unsigned char>& bytes, std::size_t limit) {
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > limit) return false;
    in.seekg(0);
    bytes.resize(static_cast<std::size_t>(size));
    return bytes.empty() || static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size())));
}

}  // namespace

std::optional<UpdatePublicKey> ParseUpdatePublicKey(std::string_view hex) {
    while (!hex.empty() && (hex.front() == ' ' || hex.front() == '\n' || hex.front() == '\r' ||
                            hex.front() == '\t')) {
        hex.remove_prefix(1);
    }
    while (!hex.empty() && (hex.back() == ' ' || hex.back() == '\n' || hex.back() == '\r' ||
                            hex.back() == '\t')) {
        hex.remove_suffix(1);
    }
    UpdatePublicKey key{};
    // A 32-byte key needs exactly 64 hex digits, so any other length is refused before decoding.
    if (hex.size() != key.size() * 2) return std::nullopt;
    std::size_t length = 0;
    const char* end = nullptr;
    // With no ignore set, any non-hex character stops the decode; `end` must reach the text's end
    // and all 32 bytes must be filled.
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        length != key.size() || end != hex.data() + hex.size()) {
        return std::nullopt;
    }
    return key;
}

SignatureCheck CheckDetachedSignature(const std::u16string& file, const std::u16string& signatureFile,
                                      const UpdatePublicKey& key) {
    // If libsodium cannot start, the result counts as invalid.
    if (sodium_init() < 0) return SignatureCheck::SignatureInvalid;
    std::vector<unsigned char> signature;
    if (!ReadAll(signatureFile, signature, kUpdateSignatureBytes) ||
        signature.size() != kUpdateSignatureBytes) {
        return SignatureCheck::SignatureMissing;
    }
    std::vector<unsigned char> content;
    // A launcher executable is a few megabytes; the cap only refuses absurd files.
    if (!ReadAll(file, content, std::size_t{1} << 31)) return SignatureCheck::FileUnreadable;
    // A nonzero answer means the signature does not match these bytes under this key.
    if (crypto_sign_verify_detached(signature.data(), content.data(), content.size(), key.data()) != 0) {
        return SignatureCheck::SignatureInvalid;
    }
    return SignatureCheck::Valid;
}

const char* DescribeSignatureCheck(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::Valid: return "valid";
        case SignatureCheck::FileUnreadable: return "file unreadable";
        case SignatureCheck::SignatureMissing: return "signature missing";
        case SignatureCheck::SignatureInvalid: return "signature invalid";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}
