// VerifyContentSignature against signatures made with libsodium directly.
#include <gtest/gtest.h>

#include <sodium.h>

#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/Sha256.h"
#include "ManifestTestSupport.h"

using namespace manifesttest;

namespace {

// Each KeyPair is a fresh random Ed25519 key pair from libsodium. sodium_init returns 0 on first
// success and 1 when already initialised, so the check accepts both and only fails on -1.
struct KeyPair {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    KeyPair() {
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
    }
    std::string PublicHex() const {
        // Two characters per key byte, plus the terminating NUL that sodium_bin2hex writes. The
        // digits come out lower case.
        char hex[sizeof publicKey * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, publicKey, sizeof publicKey);
        return hex;
    }
    std::string Sign(const std::string& content) const {
        unsigned char signature[crypto_sign_BYTES];
        // A detached signature has a fixed size of crypto_sign_BYTES (64), so its length output is
        // not needed and nullptr is passed.
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(content.data()),
                             content.size(), secretKey);
        // The length is given explicitly because the signature bytes may include zeros.
        return std::string(reinterpret_cast<char*>(signature), sizeof signature);
    }
};

// Adapts std::string inputs to the pointer-and-length interface of VerifyContentSignature.
bool Verify(const std::string& content, const std::string& signature, const std::string& keyHex) {
    return VerifyContentSignature(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                                  reinterpret_cast<const std::uint8_t*>(signature.data()),
                                  signature.size(), keyHex);
}

}  // namespace

TEST(VerifyContentSignature, GoodTamperedWrongKeyAndMalformed) {
    const KeyPair signer;
    const KeyPair other;
    // The content ends in non-text bytes, so verification is tested on arbitrary bytes and not
    // only on text.
    const std::string content = "compressed manifest bytes \x01\x02";
    const std::string signature = signer.Sign(content);

    EXPECT_TRUE(Verify(content, signature, signer.PublicHex()));
    // Key settings may carry upper case and a trailing line feed.
    std::string upper = signer.PublicHex();
    // Casting to unsigned char first keeps std::toupper defined for any byte value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(Verify(content, signature, upper + "\n"));

    // Each case breaks exactly one part of the good content, signature and key triple. The
    // signature is cut to 63 of its 64 bytes, the short key has 62 of 64 hex digits, and the
    // non-hex key has the right length of 64.
    struct Case {
        const char* what;
        std::string content, signature, key;
    } cases[] = {
        {"tampered content", "Compressed manifest bytes \x01\x02", signature, signer.PublicHex()},
        {"content cut short", content.substr(1), signature, signer.PublicHex()},
        {"tampered signature", content, std::string(1, signature[0] ^ 1) + signature.substr(1), signer.PublicHex()},
        {"another key", content, signature, other.PublicHex()},
        {"signature too short", content, signature.substr(0, 63), signer.PublicHex()},
        {"no signature", content, "", signer.PublicHex()},
        {"no key", content, signature, ""},
        {"key not hex", content, signature, std::string(64, 'z')},
        {"key too short", content, signature, signer.PublicHex().substr(2)},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case shows that every rejection writes its own log line.
        LogCapture capture;
        EXPECT_FALSE(Verify(c.content, c.signature, c.key)) << c.what;
        EXPECT_FALSE(capture.Take().empty()) << "no log line for " << c.what;
    }
}

TEST(VerifyContentSignatureFile, ReadsTheSigFileBesideTheContent) {
    testsupport::TempDir dir;
    const KeyPair signer;
    const KeyPair other;
    const std::string content(5000, 'm');
    const auto path = dir / "Startup7.crc";
    testsupport::WriteFile(path, content);
    // The signature lives in a file named by appending ".sig" to the content path.
    testsupport::WriteFile(dir / "Startup7.crc.sig", signer.Sign(content));

    EXPECT_EQ(VerifyContentSignatureFile(Wide(path), signer.PublicHex()), SignatureCheck::Valid);
    EXPECT_EQ(VerifyContentSignatureFile(Wide(path), other.PublicHex()), SignatureCheck::Invalid);
    // An empty key is reported as NoKey, separately from a bad signature.
    EXPECT_EQ(VerifyContentSignatureFile(Wide(path), ""), SignatureCheck::NoKey);
    EXPECT_EQ(VerifyContentSignatureFile(Wide(dir / "absent.crc"), signer.PublicHex()),
              SignatureCheck::Unreadable);

    // A byte appended after signing makes the check fail, so the content file is read again on
    // each call.
    testsupport::WriteFile(path, content + "x");
    EXPECT_EQ(VerifyContentSignatureFile(Wide(path), signer.PublicHex()), SignatureCheck::Invalid);

    // The original content is restored before the signature is removed, so MissingSignature is the
    // only reason left to fail.
    testsupport::WriteFile(path, content);
    std::filesystem::remove(dir / "Startup7.crc.sig");
    LogCapture capture;
    EXPECT_EQ(VerifyContentSignatureFile(Wide(path), signer.PublicHex()), SignatureCheck::MissingSignature);
    EXPECT_NE(capture.Take().find("Startup7.crc.sig"), std::string::npos);
}

TEST(DigestHex, RoundTripsAndRefusesMalformedText) {
    Sha256Digest digest{};
    // i * 7 + 1 gives every byte a different value, at most 218 for i = 31, so each position
    // matters to the round trip.
    for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string hex = DigestToHex(digest);
    EXPECT_EQ(hex.size(), 64u);
    EXPECT_EQ(DigestFromHex(hex), digest);
    // The bad inputs are 63 digits, 65 digits, 64 characters with a leading space, a non-hex last
    // character, and empty.
    for (const std::string& bad : std::vector<std::string>{hex.substr(1), hex + "0", " " + hex.substr(1), hex.substr(0, 63) + "x",
                                  std::string()}) {
        EXPECT_FALSE(DigestFromHex(bad).has_value()) << bad;
    }
}

// Published test vectors, and a large buffer checked against libsodium's independent
// implementation: fed whole, in uneven pieces, and through the chunked form.
TEST(Sha256, MatchesKnownDigestsHoweverTheBytesAreFed) {
    struct Case {
        std::string text;
        const char* hex;
    };
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(DigestToHex(Sha256Of(bytes, c.text.size())), c.hex) << c.text;
        Sha256Stream sha;
        // Feeding one byte at a time exercises buffering across every block boundary. For the
        // empty text the loop does not run.
        for (std::size_t at = 0; at < c.text.size(); ++at) sha.Update(bytes + at, 1);
        EXPECT_EQ(DigestToHex(sha.Finish()), c.hex) << c.text;
        sha.Update(bytes, c.text.size());  // Finish started it over
        EXPECT_EQ(DigestToHex(sha.Finish()), c.hex) << c.text;
    }

    // 3 MiB plus 12345 bytes, so the length is a multiple of neither the 64-byte block nor the 1
    // MiB chunk.
    std::vector<std::uint8_t> large(3 * (1u << 20) + 12345);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    Sha256Digest expected{};
    crypto_hash_sha256(expected.data(), large.data(), large.size());
    EXPECT_EQ(Sha256Of(large.data(), large.size()), expected);
    Sha256Stream sha;
    // Piece sizes grow as 1, 10, 37, 118 and so on, uneven against block boundaries. std::min
    // clips the last piece to what remains.
    for (std::size_t at = 0, piece = 1; at < large.size(); at += piece, piece = piece * 3 + 7)
        sha.Update(large.data() + at, std::min(piece, large.size() - at));
    EXPECT_EQ(sha.Finish(), expected);
    std::vector<std::uint64_t> asked;
    const auto chunked = Sha256OfInChunks(large.data(), large.size(), [&](std::uint64_t done) {
        asked.push_back(done);
        return true;
    });
    EXPECT_EQ(chunked, expected);
    // The callback fires only at each completed MiB: 1, 2 and 3 MiB. The final 12345-byte tail
    // brings no callback.
    EXPECT_EQ(asked, (std::vector<std::uint64_t>{1u << 20, 2u << 20, 3u << 20}));
}
