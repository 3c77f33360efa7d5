/*
 * Turns the downloaded manifest into a Manifest. DecodeCompressedManifest unpacks the Lzma86
 * stream; ParseManifest reads the XML through ReadDocument and ReadEntry, and ReadManifest does
 * the same from a file. Each entry must have a safe name, five numeric attributes and an optional
 * well-formed SHA-256. A faulty entry is dropped with a log line, and the rest are kept.
 * StoredRangeFits and the path helpers serve later steps that check and unpack entries.
 */
#include "LauncherModule/Manifest/ManifestReader.h"

#include <tinyxml2.h>

#include <utility>

#include "Common/Log.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/EntryName.h"
#include "LauncherModule/Manifest/PackageSet.h"
#include "Lzma/Lzma86.h"

bool DecodeCompressedManifest(const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>& out) {
    out.clear();
    std::uint64_t unpackSize = 0;
    // The header must be present before the size can be read. Sizes above 32 bits or above
    // kMaxManifestBytes are refused before anything is decoded, so the cast to size_t below keeps
    // the value.
    if (size < LZMA86_HEADER_SIZE || Lzma86_GetUnpackSize(data, size, &unpackSize) != SZ_OK ||
        (unpackSize >> 32) != 0 || unpackSize > kMaxManifestBytes) {
        LogMessage("Failed to Lzma86_GetUnpackSize");
        return false;
    }

    // The output grows as the stream yields it: a header that declares much more than the
    // stream holds costs no more than what the stream holds.
    const auto declared = static_cast<std::size_t>(unpackSize);
    std::vector<std::uint8_t> decoded;
    std::size_t consumed = size;
    const int result = Lzma86_DecodeGrowing(decoded, declared, data, &consumed);
    const std::size_t produced = decoded.size();
    bool ok = true;
    if (result != SZ_OK) {
        LogMessage("Failed to Lzma86_Decode");
        ok = false;
    }
    if (produced != unpackSize) {
        LogMessage("Failed to Lzma86_Decode");
        ok = false;
    }
    // The decoded bytes reach `out` only when both checks passed, so `out` stays cleared on any
    // failure.
    if (ok) out = std::move(decoded);
    return ok;
}

namespace {

// Logged names come from the server: control characters are shown as "?" so that a
// name cannot forge log lines.
std::string Printable(const char* text) {
    std::string shown(text ? text : "");
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return shown;
}

// Numbers follow the "%u" conversion (tinyxml2 reads unsigned attributes that way).
bool ReadNumber(const tinyxml2::XMLElement* element, const char* attribute,
                std::uint32_t& value) {
    unsigned number = 0;
    if (element->QueryUnsignedAttribute(attribute, &number) != tinyxml2::XML_SUCCESS)
        return false;
    // On failure `value` is left as it was; callers then refuse the entry or the root anyway.
    value = number;
    return true;
}

enum class DigestState { Absent, Valid, Malformed };

DigestState ReadDigest(const tinyxml2::XMLElement* element, std::optional<Sha256Digest>& digest) {
    const char* hex = element->Attribute("sha256");
    // An absent sha256 leaves `digest` untouched and is not an error; only a present but
    // unparsable one is.
    if (hex == nullptr) return DigestState::Absent;
    const auto bytes = DigestFromHex(hex);
    if (!bytes) return DigestState::Malformed;
    digest = *bytes;
    return DigestState::Valid;
}

// One child element of the root; false (with a log line) when it is refused.
bool ReadEntry(const tinyxml2::XMLElement* element, unsigned index, ManifestEntry& entry) {
    const char* name = element->Attribute("name");
    if (name == nullptr) {
        LogMessage("Rejected manifest entry %u: no name", index);
        return false;
    }
    entry.name = Utf8ToWide(name);
    // The name is checked after conversion to UTF-16, the form that EntryInstallPath and
    // EntryWritePath later join onto a folder.
    const EntryNameProblem problem = CheckEntryName(entry.name);
    if (problem != EntryNameProblem::Safe) {
        LogMessage("Rejected manifest entry %u \"%s\": %s", index, Printable(name).c_str(),
                   DescribeEntryNameProblem(problem));
        return false;
    }
    struct Field {
        const char* attribute;
        std::uint32_t* value;
    };
    // Each attribute is read straight into its entry member; the first missing one stops the loop,
    // and the log line names that attribute.
    const Field fields[] = {{"origSize", &entry.origSize}, {"origCRC", &entry.origCRC},
                            {"startPos", &entry.startPos}, {"dataSize", &entry.dataSize},
                            {"bCompressed", &entry.bCompressed}};
    for (const Field& field : fields) {
        if (!ReadNumber(element, field.attribute, *field.value)) {
            LogMessage("Rejected manifest entry %u \"%s\": missing or malformed %s", index,
                       Printable(name).c_str(), field.attribute);
            return false;
        }
    }
    if (ReadDigest(element, entry.sha256) == DigestState::Malformed) {
        LogMessage("Rejected manifest entry %u \"%s\": malformed sha256", index,
                   Printable(name).c_str());
        return false;
    }
    return true;
}

bool ReadDocument(const tinyxml2::XMLDocument& document, Manifest& out) {
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr) {
        LogMessage("Manifest has no root element");
        return false;
    }
    Manifest manifest;
    // The root is read into a local Manifest, so a failure here leaves `out` unchanged.
    if (!ReadNumber(root, "totalSize", manifest.totalSize) || !ReadNumber(root, "crc", manifest.crc)) {
        LogMessage("Manifest root lacks a valid totalSize or crc");
        return false;
    }
    if (ReadDigest(root, manifest.sha256) == DigestState::Malformed) {
        LogMessage("Manifest root has a malformed sha256");
        return false;
    }
    unsigned index = 0;
    for (const tinyxml2::XMLElement* element = root->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement(), ++index) {
        ManifestEntry entry;
        if (ReadEntry(element, index, entry)) manifest.entries.push_back(std::move(entry));
    }

    // The root values overwrite those in `out`, while the entries are appended after any it
    // already held.
    out.totalSize = manifest.totalSize;
    out.crc = manifest.crc;
    out.sha256 = manifest.sha256;
    out.entries.insert(out.entries.end(), std::make_move_iterator(manifest.entries.begin()),
                       std::make_move_iterator(manifest.entries.end()));
    return true;
}

}  // namespace

bool ParseManifest(std::string_view xml, Manifest& out) {
    tinyxml2::XMLDocument document;
    // The explicit length is passed, so the text needs no terminating NUL.
    if (document.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) {
        LogMessage("Can't parse manifest: %s", document.ErrorStr());
        return false;
    }
    return ReadDocument(document, out);
}

bool ReadManifest(const std::u16string& path, Manifest& out) {
    auto buffer = ReadFileBuffer(path);
    if (!buffer) return false;
    return ParseManifest(
        std::string_view(reinterpret_cast<const char*>(buffer->data.data()), buffer->FileBytes()),
        out);
}

bool StoredRangeFits(const ManifestEntry& entry, std::uint64_t available, std::uint64_t startPos) {
    // startPos is compared first so that available - startPos cannot wrap. With available 100 and
    // startPos 40, dataSize may be up to 60, and 61 is refused.
    if (startPos > available || entry.dataSize > available - startPos) return false;
    // An uncompressed entry must hold at least origSize stored bytes, so origSize 10 with dataSize
    // 8 is refused; a compressed one may have any dataSize that fits.
    return entry.bCompressed != 0 || entry.origSize <= entry.dataSize;
}

std::u16string EntryWritePath(const ManifestEntry& entry) {
    return std::u16string(u"Publish/") + ToNativeSeparators(entry.name);
}

std::u16string EntryInstallPath(const ManifestEntry& entry, const std::u16string& launcherFolder) {
    return ToNativeFolder(launcherFolder) + EntryWritePath(entry);
}
