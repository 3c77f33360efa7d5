/*
 * Builds, splits, parses and verifies the signed set statement. SplitSetStatement cuts the file
 * after the first blank line into its text and a trailing signature of exactly
 * kContentSignatureBytes. ParseText reads the key lines in a fixed order. VerifySetStatement then
 * checks the key, the file's form, the signature, the manifest digest and finally the set and
 * version, stopping at the first failure. SetStatementText writes the same layout that ParseText
 * reads, so a written statement parses back to the same fields.
 */
#include "LauncherModule/Manifest/SetStatement.h"

#include <cstring>

#include "Common/Log.h"
#include "LauncherModule/Manifest/ContentSignature.h"

namespace {

constexpr std::string_view kSetKey = "set=";
constexpr std::string_view kVersionKey = "version=";
constexpr std::string_view kDigestKey = "manifest-sha256=";
constexpr std::string_view kIndexKey = "index-sha256=";

// The value of "<key>value\n" at the start of `text`, advancing past it.
std::optional<std::string> TakeLine(std::string_view& text, std::string_view key) {
    // A missing key or an unterminated line gives nothing and leaves text untouched. The value may
    // be empty: "set=\n" gives "".
    if (text.substr(0, key.size()) != key) return std::nullopt;
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(text.substr(key.size(), end - key.size()));
    text.remove_prefix(end + 1);
    return value;
}

std::optional<SetStatement> ParseText(std::string_view text) {
    const std::string_view magic = kSetStatementMagic;
    if (text.substr(0, magic.size()) != magic) return std::nullopt;
    text.remove_prefix(magic.size());
    SetStatement statement;
    // The three required keys must appear in exactly this order. A reordered or absent line makes
    // one of them empty, and the statement is refused.
    const auto set = TakeLine(text, kSetKey);
    const auto version = TakeLine(text, kVersionKey);
    const auto digest = TakeLine(text, kDigestKey);
    if (!set || !version || !digest) return std::nullopt;
    const auto parsed = DigestFromHex(*digest);
    if (!parsed) return std::nullopt;
    // The index line is optional. When it is absent, only the blank line may follow. When it is
    // present but not valid hex, the whole statement is refused.
    if (const auto index = TakeLine(text, kIndexKey)) {
        statement.indexDigest = DigestFromHex(*index);
        if (!statement.indexDigest) return std::nullopt;
    }
    // Only the terminating blank line may remain, so any unknown or extra line makes the statement
    // malformed.
    if (text != "\n") return std::nullopt;
    statement.setName = *set;
    statement.version = *version;
    statement.manifestDigest = *parsed;
    return statement;
}

}  // namespace

std::string SetStatementText(const SetStatement& statement) {
    // Emits the lines in the order ParseText expects, ending with the empty line that
    // SplitSetStatement searches for.
    return std::string(kSetStatementMagic) + std::string(kSetKey) + statement.setName + "\n" +
           std::string(kVersionKey) + statement.version + "\n" + std::string(kDigestKey) +
           DigestToHex(statement.manifestDigest) + "\n" +
           (statement.indexDigest ? std::string(kIndexKey) + DigestToHex(*statement.indexDigest) + "\n" : "") + "\n";
}

const char* StatementCheckName(StatementCheck check) {
    switch (check) {
        case StatementCheck::Valid: return "valid";
        case StatementCheck::NoKey: return "no key";
        case StatementCheck::OldForm: return "old form without the set's name";
        case StatementCheck::Malformed: return "malformed";
        case StatementCheck::BadSignature: return "not signed by the channel's key";
        case StatementCheck::OtherManifest: return "signed for other manifest bytes";
        case StatementCheck::OtherSet: return "signed for another set or version";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer.
    return "?";
}

std::optional<std::pair<std::string, std::vector<std::uint8_t>>> SplitSetStatement(const std::uint8_t* data,
                                                                                   std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view magic = kSetStatementMagic;
    if (bytes.substr(0, magic.size()) != magic) return std::nullopt;
    const auto end = bytes.find("\n\n");
    if (end == std::string_view::npos) return std::nullopt;
    // textSize keeps both newlines, so the signed text ends with the blank line. The file must
    // then be exactly textSize + kContentSignatureBytes long, or it is refused.
    const std::size_t textSize = end + 2;
    if (size != textSize + kContentSignatureBytes) return std::nullopt;
    return std::make_pair(std::string(bytes.substr(0, textSize)),
                          std::vector<std::uint8_t>(data + textSize, data + size));
}

StatementResult VerifySetStatement(const std::uint8_t* statement, std::size_t statementSize,
                                   const std::uint8_t* manifest, std::size_t manifestSize,
                                   std::string_view setName, std::string_view version,
                                   std::string_view publicKeyHex) {
    StatementResult result;
    // The key is checked first, so a missing key is reported as NoKey rather than as a fault in
    // the file.
    if (!ParseContentPublicKey(publicKeyHex)) {
        result.check = StatementCheck::NoKey;
        return result;
    }
    const auto parts = SplitSetStatement(statement, statementSize);
    if (!parts) {
        // A file exactly one signature long that does not begin with the magic is taken to be the
        // first, unnamed form. Any other file that cannot be split is Malformed.
        const bool bare = statementSize == kContentSignatureBytes &&
                          std::memcmp(statement, kSetStatementMagic, std::strlen(kSetStatementMagic)) != 0;
        result.check = bare ? StatementCheck::OldForm : StatementCheck::Malformed;
        return result;
    }
    const auto& [text, signature] = *parts;
    const auto parsed = ParseText(text);
    if (!parsed) {
        result.check = StatementCheck::Malformed;
        return result;
    }
    // The signature covers the text only. The manifest is tied to it through the digest line,
    // which is checked below.
    if (!VerifyContentSignature(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), signature.data(),
                                signature.size(), publicKeyHex)) {
        result.check = StatementCheck::BadSignature;
        return result;
    }
    // claimed is filled only once the signature holds, so callers can report what a validly signed
    // but mismatched statement named.
    result.claimed = *parsed;
    // The manifest digest is compared before the set and version. A statement for other bytes
    // therefore reports OtherManifest even if its names also differ.
    if (Sha256Of(manifest, manifestSize) != parsed->manifestDigest)
        result.check = StatementCheck::OtherManifest;
    else if (parsed->setName != setName || parsed->version != version)
        result.check = StatementCheck::OtherSet;
    else
        result.check = StatementCheck::Valid;
    return result;
}
