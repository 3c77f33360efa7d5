// The signed statement that names a content set. "<set>.crc.sig" holds a short text that
// says which set and version the manifest bytes are, followed by the channel key's Ed25519
// signature of that text:
//
//   LSS2\n
//   set=Startup7X64\n
//   version=7\n
//   manifest-sha256=<64 hex digits of the SHA-256 of "<set>.crc">\n
//   [index-sha256=<64 hex digits of the SHA-256 of "<set>.cdx">\n]
//   \n
//   <64 signature bytes>
//
// A validly signed manifest served under another set's or version's name is thus told
// apart from the real one. The first form of the file (64 signature bytes over the manifest
// alone) named nothing and is refused. The index line is there when the set was published
// with a chunk index (the launcher then may fetch only the chunks it lacks); statements
// without it stay valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "LauncherModule/Manifest/ManifestEntry.h"

inline constexpr char kSetStatementMagic[] = "LSS2\n";

struct SetStatement {
    std::string setName;
    std::string version;
    Sha256Digest manifestDigest{};
    std::optional<Sha256Digest> indexDigest;  // of the set's chunk index, when it has one
};

// The text that is signed (everything before the signature bytes).
std::string SetStatementText(const SetStatement& statement);

enum class StatementCheck {
    Valid,       // signed by the key, for these manifest bytes, this set and this version
    NoKey,       // the key is empty or malformed
    OldForm,     // a bare signature of the first form: it names no set
    Malformed,   // not a statement at all
    BadSignature,// tampered, or signed with another key
    OtherManifest,  // validly signed, but for other manifest bytes
    OtherSet,    // validly signed for these bytes, but for another set or version (a replay)
};
const char* StatementCheckName(StatementCheck check);

struct StatementResult {
    StatementCheck check = StatementCheck::Malformed;
    SetStatement claimed;  // what a validly signed statement says (OtherSet, OtherManifest, Valid)
};

// Verifies the statement file's bytes against the manifest bytes and the set and version
// the launcher asked for.
StatementResult VerifySetStatement(const std::uint8_t* statement, std::size_t statementSize,
                                   const std::uint8_t* manifest, std::size_t manifestSize,
                                   std::string_view setName, std::string_view version,
                                   std::string_view publicKeyHex);

// Splits a statement file into its text and signature; nothing when it is not one.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> SplitSetStatement(const std::uint8_t* data,
                                                                                   std::size_t size);
