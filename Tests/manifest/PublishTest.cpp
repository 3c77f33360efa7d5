// The publisher against the reader: what launcher-publish writes is what the launcher reads,
// unpacks and finds current.
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/wait.h>

#include <fstream>
#include <random>

#include "LauncherModule/Delta/ChunkIndex.h"
#include "LauncherModule/Delta/Chunker.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/SetStatement.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "LauncherModule/Manifest/ManifestReader.h"
#include "Lzma/Lzma86.h"
#include "ManifestTestSupport.h"
#include "Publisher.h"

using namespace manifesttest;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// A Mersenne twister seeded with a fixed value produces the same bytes on every run. Each 32-bit
// draw is truncated to one char.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A small game: text that compresses, noise that does not, an empty file, an ELF-looking
// executable, nested folders and a non-ASCII name.
std::map<std::string, std::string> MakeGame(const fs::path& root) {
    // 2000 lines drawn from only 50 distinct texts, so this file compresses well under Auto.
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 50) + " of the game's config\n";
    // The literal is split after "\x7f" because a hex escape takes in every hex digit that follows
    // it, and 'E' would otherwise become part of the escape.
    std::string elf = "\x7f" "ELF" + std::string(4000, '\x90') + RandomBytes(100, 3);
    // Six files in all, which is the count the command-line test expects in its summary line.
    std::map<std::string, std::string> files = {
        {"Bin/Linux/game", elf},
        {"Data/config.txt", text},
        {"Data/noise.bin", RandomBytes(70000, 4)},
        {"Data/empty", ""},
        {"地图/第一关.map", text.substr(0, 3000) + RandomBytes(10, 5)},
        {"readme", "a"},
    };
    for (const auto& [name, bytes] : files) WriteFile(root / name, bytes);
    return files;
}

struct Published {
    Manifest manifest;
    std::string xml;
    std::string package;
};

// Decodes the .crc with the same reader the launcher uses and parses the result. Failures are
// EXPECTs, so a broken publish still returns whatever was read.
Published ReadBack(const fs::path& output, const std::string& setName) {
    Published result;
    const std::string crc = ReadFile(output / (setName + ".crc"));
    std::vector<std::uint8_t> xml;
    EXPECT_TRUE(DecodeCompressedManifest(reinterpret_cast<const std::uint8_t*>(crc.data()), crc.size(), xml));
    result.xml.assign(xml.begin(), xml.end());
    EXPECT_TRUE(ParseManifest(result.xml, result.manifest));
    result.package = ReadFile(output / (setName + ".pkg"));
    return result;
}

// Unpacks one entry from the package exactly as the launcher task does.
std::string Unpack(const ManifestEntry& entry, const std::string& package) {
    // Widening to 64 bits before the addition keeps a large startPos plus dataSize from wrapping
    // around.
    EXPECT_LE(std::uint64_t{entry.startPos} + entry.dataSize, package.size());
    const auto* stored = reinterpret_cast<const std::uint8_t*>(package.data()) + entry.startPos;
    if (entry.bCompressed == 0) {
        EXPECT_EQ(entry.dataSize, entry.origSize);
        return std::string(reinterpret_cast<const char*>(stored), entry.origSize);
    }
    std::uint64_t size = 0;
    EXPECT_EQ(Lzma86_GetUnpackSize(stored, entry.dataSize, &size), SZ_OK);
    EXPECT_EQ(size, entry.origSize);
    std::string out(entry.origSize, '\0');
    std::size_t produced = out.size();
    std::size_t consumed = entry.dataSize;
    // produced starts as the output capacity and consumed as the stored length. Both come back as
    // the counts actually used.
    EXPECT_EQ(Lzma86_Decode(reinterpret_cast<std::uint8_t*>(out.data()), &produced, stored, &consumed), SZ_OK);
    EXPECT_EQ(produced, entry.origSize);
    return out;
}

PublishOptions Options(const TempDir& dir, const std::string& version, CompressMode mode) {
    PublishOptions options;
    options.version = version;
    options.input = dir / "game";
    options.output = dir / "out";
    options.compress = mode;
    return options;
}

// Strips trailing newlines so that the key file's text can be passed straight on as hex.
std::string PublicKeyHex(const fs::path& file) {
    std::string hex = ReadFile(file);
    while (!hex.empty() && hex.back() == '\n') hex.pop_back();
    return hex;
}

}  // namespace

// Repeated for each compression mode. The manifest's totalSize, crc and sha256 must describe the
// package, the entries must lie back to back and unpack to the source files, and the installed
// copies must all check as Current.
TEST(Publish, RoundTripInstallsEveryEntryCurrent) {
    for (CompressMode mode : {CompressMode::Auto, CompressMode::Always, CompressMode::Never}) {
        TempDir dir;
        const auto files = MakeGame(dir / "game");
        std::vector<PublishProgress> progress;
        PublishOptions options = Options(dir, "1.0.7", mode);
        options.progress = [&](const PublishProgress& p) { progress.push_back(p); };
        auto summary = Publish(options);
        ASSERT_TRUE(summary) << summary.error();
        EXPECT_EQ(summary.value().setName, "Startup1.0.7");
        EXPECT_EQ(summary.value().files, files.size());
        // Without a secret key, no signature file is written.
        EXPECT_FALSE(fs::exists(dir / "out/Startup1.0.7.crc.sig"));
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.back().filesDone, files.size());
        // The last progress report must show every file and every byte done.
        EXPECT_EQ(progress.back().bytesDone, progress.back().bytesTotal);

        const Published published = ReadBack(dir / "out", "Startup1.0.7");
        const Manifest& manifest = published.manifest;
        ASSERT_EQ(manifest.entries.size(), files.size());
        EXPECT_EQ(manifest.totalSize, published.package.size());
        EXPECT_EQ(manifest.crc, Crc32(published.package.data(), published.package.size()));
        EXPECT_EQ(summary.value().storedBytes, published.package.size());
        EXPECT_TRUE(IsPackageCurrent(Wide(dir / "out/Startup1.0.7.pkg"), manifest.totalSize, manifest.crc));
        ASSERT_TRUE(manifest.sha256.has_value());
        EXPECT_EQ(*manifest.sha256, Sha256Of(reinterpret_cast<const std::uint8_t*>(published.package.data()),
                                             published.package.size()));

        // Install every entry under Publish/ the way the task does, then check them all.
        const fs::path launcher = dir / "launcher";
        std::uint64_t nextStart = 0;
        for (const ManifestEntry& entry : manifest.entries) {
            const std::string name = WideToUtf8(entry.name);
            ASSERT_TRUE(files.count(name)) << name;
            // Each entry must start where the previous one ended. nextStart adds up the dataSize
            // values, so at the end it must equal the package size.
            EXPECT_EQ(entry.startPos, nextStart) << "entries lie back to back, in manifest order";
            nextStart += entry.dataSize;
            const std::string bytes = Unpack(entry, published.package);
            EXPECT_EQ(bytes, files.at(name)) << name;
            ASSERT_TRUE(entry.sha256.has_value());
            EXPECT_EQ(*entry.sha256, Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            if (mode == CompressMode::Always) {
                EXPECT_EQ(entry.bCompressed, 1u) << name;
            } else if (mode == CompressMode::Never) {
                EXPECT_EQ(entry.bCompressed, 0u) << name;
            } else {
                // Kept compressed only where that is smaller.
                EXPECT_EQ(entry.bCompressed != 0, entry.dataSize < entry.origSize) << name;
                if (name == "Data/config.txt") {
                    EXPECT_EQ(entry.bCompressed, 1u);
                }
                if (name == "Data/noise.bin") {
                    EXPECT_EQ(entry.bCompressed, 0u);
                }
            }
            // Installs the copy under launcher/Publish/<name>, the layout EntryWritePath gives.
            WriteFile(launcher / "Publish" / name, bytes);
        }
        EXPECT_EQ(nextStart, published.package.size());
        // Folder adds the trailing slash, so the root passed here is <dir>/launcher/.
        const auto states = CheckEntries(manifest.entries, Folder(dir) + u"launcher/");
        for (std::size_t i = 0; i < states.size(); ++i)
            EXPECT_EQ(states[i], FileState::Current) << WideToUtf8(manifest.entries[i].name);
    }
}

// Publishing with one thread and then with three must give identical bytes, and the entries must
// be sorted by their UTF-8 names.
TEST(Publish, OrderAndBytesAreStable) {
    TempDir dir;
    MakeGame(dir / "game");
    PublishOptions first = Options(dir, "", CompressMode::Auto);
    first.threads = 1;
    ASSERT_TRUE(Publish(first));
    const std::string crc = ReadFile(dir / "out/Startup.crc");
    const std::string pkg = ReadFile(dir / "out/Startup.pkg");
    PublishOptions second = first;
    second.threads = 3;
    ASSERT_TRUE(Publish(second));
    EXPECT_EQ(ReadFile(dir / "out/Startup.crc"), crc);
    EXPECT_EQ(ReadFile(dir / "out/Startup.pkg"), pkg);

    const Published published = ReadBack(dir / "out", "Startup");
    std::vector<std::string> names;
    for (const auto& entry : published.manifest.entries) names.push_back(WideToUtf8(entry.name));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// An empty input folder still publishes a set: no entries, totalSize 0 and an empty package.
// Version "2" with x64 gives the name "Startup2X64".
TEST(Publish, X64SetAndEmptyGame) {
    TempDir dir;
    fs::create_directories(dir / "game");
    PublishOptions options = Options(dir, "2", CompressMode::Auto);
    options.x64 = true;
    ASSERT_TRUE(Publish(options));
    const Published published = ReadBack(dir / "out", "Startup2X64");
    EXPECT_TRUE(published.manifest.entries.empty());
    EXPECT_EQ(published.manifest.totalSize, 0u);
    EXPECT_TRUE(published.package.empty());
}

// A backslash inside a name and names that are not valid UTF-8 are refused before any output file
// is created. A link to a folder is refused by name. PublishedName turns down dot components,
// absolute paths and drive paths, and passes ordinary relative names through unchanged.
TEST(Publish, RefusesNamesTheLauncherWouldReject) {
    const char* names[] = {"Bin/a\\b.dll", "\xff\xfe.bin", "Data/\xc3("};
    for (const char* name : names) {
        TempDir dir;
        MakeGame(dir / "game");
        WriteFile(dir / "game" / name, "x");
        auto result = Publish(Options(dir, "3", CompressMode::Auto));
        ASSERT_FALSE(result) << name;
        EXPECT_NE(result.error().find("launcher would not accept"), std::string::npos) << result.error();
        EXPECT_FALSE(fs::exists(dir / "out/Startup3.crc")) << name;
        EXPECT_FALSE(fs::exists(dir / "out/Startup3.pkg")) << name;
    }
    {
        TempDir dir;
        MakeGame(dir / "game");
        fs::create_directory_symlink(dir / "game/Data", dir / "game/linked");
        auto result = Publish(Options(dir, "3", CompressMode::Auto));
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("linked: link to a folder"), std::string::npos) << result.error();
    }
    for (const char* relative : {"..", "/etc/passwd", "a/./b", "C:/x"}) {
        EXPECT_FALSE(PublishedName(relative)) << relative;
    }
    EXPECT_EQ(PublishedName("Bin/x64/a.dll").value(), "Bin/x64/a.dll");
}

// Verifies "<crc>.sig" as the launcher does for the given set and version.
static StatementCheck CheckStatement(const fs::path& crc, const std::string& set, const std::string& version,
                              const std::string& key) {
    const std::string manifest = ReadFile(crc);
    const std::string statement = ReadFile(fs::path(crc.string() + ".sig"));
    return VerifySetStatement(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size(),
                              reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size(), set, version,
                              key)
        .check;
}

// The generated secret key must be readable and writable by its owner only, and generating over an
// existing key fails. A valid statement is refused under another key, another set or version, or
// after one bit of the manifest changes. A bare signature reports OldForm.
TEST(Publish, SignedManifestGoodTamperedWrongKeyMissing) {
    TempDir dir;
    MakeGame(dir / "game");
    ASSERT_TRUE(GenerateKeyPair(dir / "secret.key", dir / "public.key"));
    ASSERT_TRUE(GenerateKeyPair(dir / "other.key", dir / "other.pub"));
    EXPECT_EQ(fs::status(dir / "secret.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(GenerateKeyPair(dir / "secret.key", dir / "third.pub")) << "an existing key is never replaced";

    PublishOptions options = Options(dir, "4", CompressMode::Auto);
    options.secretKey = dir / "secret.key";
    auto summary = Publish(options);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_TRUE(summary.value().signedManifest);
    const std::string key = PublicKeyHex(dir / "public.key");
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup4", "4", key), StatementCheck::Valid);
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup4", "4", PublicKeyHex(dir / "other.pub")),
              StatementCheck::BadSignature);
    // The statement names the set and version: the same bytes under other names are a replay.
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup5", "5", key), StatementCheck::OtherSet);
    // The X64 set of the same version counts as another set too.
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup4X64", "4", key), StatementCheck::OtherSet);

    std::string bytes = ReadFile(dir / "out/Startup4.crc");
    // Flipping one bit in the middle of the manifest must make it fail as another manifest, not as
    // a bad signature.
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(dir / "out/Startup4.crc", bytes);
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup4", "4", key), StatementCheck::OtherManifest);

    // A bare signature of the manifest (the first form of the file) names no set.
    ASSERT_TRUE(SignFile(dir / "out/Startup4.crc", dir / "secret.key"));
    EXPECT_EQ(CheckStatement(dir / "out/Startup4.crc", "Startup4", "4", key), StatementCheck::OldForm);

    // Publishing again without a key removes the signature of the earlier manifest.
    ASSERT_TRUE(Publish(Options(dir, "4", CompressMode::Auto)));
    EXPECT_FALSE(fs::exists(dir / "out/Startup4.crc.sig"));

    // A wrong key file is refused before anything is written.
    WriteFile(dir / "bad.key", "not a key\n");
    options.secretKey = dir / "bad.key";
    // The version changes to 5 so that a refused publish can be seen by Startup5.crc never
    // appearing.
    options.version = "5";
    EXPECT_FALSE(Publish(options));
    EXPECT_FALSE(fs::exists(dir / "out/Startup5.crc"));
}

// SignFile writes a detached signature that VerifyContentSignatureFile accepts with the matching
// public key. A missing input file or a missing key file makes it fail.
TEST(Publish, SignFileWritesADetachedSignature) {
    TempDir dir;
    ASSERT_TRUE(GenerateKeyPair(dir / "secret.key", dir / "public.key"));
    WriteFile(dir / "Launcher2", RandomBytes(10000, 8));
    ASSERT_TRUE(SignFile(dir / "Launcher2", dir / "secret.key"));
    EXPECT_EQ(VerifyContentSignatureFile(Wide(dir / "Launcher2"), PublicKeyHex(dir / "public.key")),
              SignatureCheck::Valid);
    EXPECT_FALSE(SignFile(dir / "absent", dir / "secret.key"));
    EXPECT_FALSE(SignFile(dir / "Launcher2", dir / "absent.key"));
}

#ifdef LAUNCHER_PUBLISH_EXE
namespace {

// status stays -1 when popen fails or the tool does not exit normally.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs the tool through the shell with stderr merged into the captured output. It reads until end
// of file and decodes the exit code from pclose's wait status.
ToolRun RunTool(const std::string& arguments) {
    ToolRun run;
    const std::string command = std::string(LAUNCHER_PUBLISH_EXE) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

// Drives the command-line tool: keygen, a signed publish that compresses everything, and sign.
// Malformed command lines must exit with 2, and an input file the launcher would refuse must exit
// with 1 and be named in the output.
TEST(PublishTool, KeygenPublishAndSignFromTheCommandLine) {
    TempDir dir;
    MakeGame(dir / "game");
    const std::string d = dir.str();
    ASSERT_EQ(RunTool("keygen " + d + "/s.key " + d + "/p.key").status, 0);

    const ToolRun publish = RunTool("--version 9 --input " + d + "/game --output " + d + "/out --key " + d +
                                "/s.key --compress always");
    ASSERT_EQ(publish.status, 0) << publish.output;
    EXPECT_NE(publish.output.find("Startup9: 6 files (6 compressed)"), std::string::npos) << publish.output;
    EXPECT_NE(publish.output.find("signed"), std::string::npos);
    // The output is a pipe, not a terminal, so no carriage-return progress bar may appear.
    EXPECT_EQ(publish.output.find("\r["), std::string::npos) << "no progress bar when not on a terminal";
    EXPECT_EQ(CheckStatement(dir / "out/Startup9.crc", "Startup9", "9", PublicKeyHex(dir / "p.key")),
              StatementCheck::Valid);

    WriteFile(dir / "Launcher3", "new launcher");
    ASSERT_EQ(RunTool("sign " + d + "/Launcher3 --key " + d + "/s.key").status, 0);
    EXPECT_EQ(VerifyContentSignatureFile(Wide(dir / "Launcher3"), PublicKeyHex(dir / "p.key")),
              SignatureCheck::Valid);

    for (const std::string& bad : std::vector<std::string>{"", "--version 1", "--version 1 --input " + d + "/game --output " + d +
                                                                    "/o --compress sometimes",
                                  "sign " + d + "/Launcher3", "keygen only-one"}) {
        EXPECT_EQ(RunTool(bad).status, 2) << bad;
    }
    // On POSIX the backslash is an ordinary file-name character, so this creates one file
    // literally named "..\\evil" inside the game folder.
    WriteFile(dir / "game/..\\evil", "x");
    const ToolRun refused = RunTool("--version 10 --input " + d + "/game --output " + d + "/out");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("..\\evil"), std::string::npos) << refused.output;
}

// The compressed manifest is a plain Lzma86 stream: the LZMA SDK's own tool reads it.
TEST(PublishTool, ManifestDecodesWithTheSdkTool) {
    // The test is skipped when lzma_alone is not on the PATH. Its decoded output must match the
    // XML that ReadBack gets.
    if (std::system("command -v lzma_alone >/dev/null 2>&1") != 0) GTEST_SKIP() << "lzma_alone missing";
    TempDir dir;
    MakeGame(dir / "game");
    ASSERT_TRUE(Publish(Options(dir, "11", CompressMode::Auto)));
    const std::string command = "lzma_alone d " + (dir / "out/Startup11.crc").string() + " " +
                                (dir / "sdk.xml").string() + " -f86 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "sdk.xml"), ReadBack(dir / "out", "Startup11").xml);
}
#endif

namespace {

// One chunk of the index read from the store's packs (its bases first, when it has them).
std::vector<std::uint8_t> ChunkFromStore(const fs::path& output, const ChunkIndex& index, std::uint32_t number) {
    const IndexedChunk& chunk = index.chunks[number];
    std::vector<std::uint8_t> base;
    for (const std::uint32_t baseNumber : chunk.bases) {
        const std::vector<std::uint8_t> one = ChunkFromStore(output, index, baseNumber);
        base.insert(base.end(), one.begin(), one.end());
    }
    // The chunk's pack is picked by index from the index's pack list, and the chunk is read at its
    // offset within that pack.
    const std::string pack = ReadFile(output / kChunkStoreFolder / index.packs[chunk.pack]);
    EXPECT_LE(chunk.offset + chunk.storedSize, pack.size());
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(DecodeChunk(chunk.codec, reinterpret_cast<const std::uint8_t*>(pack.data()) + chunk.offset,
                            chunk.storedSize, chunk.size, out, &base));
    EXPECT_EQ(ChunkIdOf(out.data(), out.size()), chunk.id);
    return out;
}

// Every file of the index rebuilt from the store's packs, checked against its SHA-256.
std::map<std::string, std::string> RebuildFromStore(const fs::path& output, const ChunkIndex& index) {
    std::map<std::string, std::string> files;
    for (const IndexedFile& file : index.files) {
        std::string bytes;
        for (const std::uint32_t number : file.chunks) {
            const std::vector<std::uint8_t> out = ChunkFromStore(output, index, number);
            bytes.append(out.begin(), out.end());
        }
        EXPECT_EQ(Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), file.sha256) << file.path;
        files[file.path] = bytes;
    }
    return files;
}

// DecodeChunkIndex returns an empty optional when the bytes do not form an index.
std::optional<ChunkIndex> ReadIndex(const fs::path& path) {
    const std::string bytes = ReadFile(path);
    return DecodeChunkIndex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// The first publish into an empty store makes every chunk new. The index must rebuild every file,
// and the signed statement must carry the index's SHA-256. A second version with a 4 KiB edit and
// a rename adds at most three chunks and fewer than 12288 stored bytes.
TEST(Publish, ChunkIndexAndStoreReuseEarlierVersions) {
    TempDir dir;
    auto files = MakeGame(dir / "game");
    const std::string big = RandomBytes(600000, 11);
    WriteFile(dir / "game/Data/archive.pak", big);
    files["Data/archive.pak"] = big;
    ASSERT_TRUE(GenerateKeyPair(dir / "secret.key", dir / "public.key"));
    PublishOptions first = Options(dir, "1", CompressMode::Auto);
    first.secretKey = dir / "secret.key";
    const auto one = Publish(first);
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one.value().newChunks, one.value().chunks);  // an empty store: everything is new

    const auto index1 = ReadIndex(dir / "out/Startup1.cdx");
    ASSERT_TRUE(index1);
    EXPECT_EQ(index1->setName, "Startup1");
    EXPECT_EQ(index1->params, DefaultChunkParams());
    EXPECT_EQ(RebuildFromStore(dir / "out", *index1), files);
    // The statement names the index.
    const std::string statementBytes = ReadFile(dir / "out/Startup1.crc.sig");
    const std::string manifest = ReadFile(dir / "out/Startup1.crc");
    const StatementResult statement = VerifySetStatement(
        reinterpret_cast<const std::uint8_t*>(statementBytes.data()), statementBytes.size(),
        reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size(), "Startup1", "1",
        PublicKeyHex(dir / "public.key"));
    ASSERT_EQ(statement.check, StatementCheck::Valid);
    ASSERT_TRUE(statement.claimed.indexDigest);
    const std::string indexBytes = ReadFile(dir / "out/Startup1.cdx");
    EXPECT_EQ(*statement.claimed.indexDigest,
              Sha256Of(reinterpret_cast<const std::uint8_t*>(indexBytes.data()), indexBytes.size()));

    // Version 2: 4 KiB of the archive replaced, a file renamed. Only the chunks around the
    // edit are new in the store.
    std::string edited = big;
    // Replaces bytes 300000 to 304095 with new random data, so only the chunks around that range
    // should change.
    edited.replace(300000, 4096, RandomBytes(4096, 12));
    WriteFile(dir / "game/Data/archive.pak", edited);
    files["Data/archive.pak"] = edited;
    // The renamed file's content is unchanged, so its chunks come from the first pack.
    fs::rename(dir / "game/Data/noise.bin", dir / "game/Data/noise-renamed.bin");
    files["Data/noise-renamed.bin"] = files["Data/noise.bin"];
    files.erase("Data/noise.bin");
    PublishOptions second = Options(dir, "2", CompressMode::Auto);
    second.secretKey = dir / "secret.key";
    const auto two = Publish(second);
    ASSERT_TRUE(two) << two.error();
    EXPECT_GE(two.value().newChunks, 1u);
    EXPECT_LE(two.value().newChunks, 3u);
    // The changed chunk is stored as its difference to the chunk it replaces: about the 4 KiB.
    EXPECT_LT(two.value().newStoredBytes, 3u * 4096);
    const auto index2 = ReadIndex(dir / "out/Startup2.cdx");
    ASSERT_TRUE(index2);
    EXPECT_EQ(RebuildFromStore(dir / "out", *index2), files);
    // Exactly two packs: the first version's pack and the one this publish added.
    EXPECT_EQ(index2->packs.size(), 2u);  // the first version's pack and the new one
    // The first version's index still rebuilds: packs never change.
    EXPECT_EQ(RebuildFromStore(dir / "out", *index1).count("Data/noise.bin"), 1u);

    // The manifest and package are the same bytes with or without the index.
    const std::string crc = ReadFile(dir / "out/Startup2.crc");
    const std::string pkg = ReadFile(dir / "out/Startup2.pkg");
    // Publishing without the index must leave the .crc and .pkg byte for byte the same and remove
    // the .cdx of this set.
    second.chunkIndex = false;
    ASSERT_TRUE(Publish(second));
    EXPECT_EQ(ReadFile(dir / "out/Startup2.crc"), crc);
    EXPECT_EQ(ReadFile(dir / "out/Startup2.pkg"), pkg);
    EXPECT_FALSE(fs::exists(dir / "out/Startup2.cdx"));
}

// Each case looks for a deterministic edit that moves the chunk cuts in the way described, then
// publishes it. New stored bytes must stay under 4608 (4096 + 512), and at least one new chunk
// must be stored against two or more bases.
TEST(Publish, AChangedChunkIsStoredOnTheEarlierChunksItOverlaps) {
    // 4 KiB replaced at the end of an earlier chunk k, so that the cut after it goes. Either
    // a new cut comes inside the new bytes (the chunk after it is chunk k's end and then
    // chunk k + 1), or none does (the chunk with the new bytes is chunk k and then the start
    // of chunk k + 1, or all of it). Either way a new chunk spans two earlier ones and is
    // stored as its difference to both; on either one alone it would cost most of a chunk
    // more.
    struct Case {
        const char* name;
        std::size_t minNewChunks, maxNewChunks;
        // Whether the cuts after the edit are the wanted ones: `cut` is chunk k's end,
        // `next` chunk k + 1's.
        std::function<bool(const std::vector<std::size_t>&, std::size_t cut, std::size_t next)> wanted;
    };
    const Case cases[] = {
        {"a cut moved into the new bytes", 2, 2,
         [](const std::vector<std::size_t>& after, std::size_t cut, std::size_t next) {
             // Looks for a new cut strictly inside the replaced range (cut - 4096, cut) that is
             // followed directly by chunk k + 1's old end.
             for (std::size_t i = 0; i + 1 < after.size(); ++i)
                 if (after[i] > cut - 4096 && after[i] < cut && after[i + 1] == next) return true;
             return false;
         }},
        {"a cut removed: the chunk with the new bytes runs into the next one", 1, 3,
         [](const std::vector<std::size_t>& after, std::size_t cut, std::size_t) {
             // The first cut after the edit's start lies beyond chunk k's end.
             const auto first = std::upper_bound(after.begin(), after.end(), cut - 4096);
             return first != after.end() && *first > cut;
         }},
    };
    const Chunker chunker(DefaultChunkParams());
    // Turns chunk lengths into end offsets. For lengths 5, 7 and 3 it gives 5, 12 and 15, so the
    // last offset equals the input size.
    const auto cutsOf = [&](const std::string& bytes) {
        std::vector<std::size_t> cuts;
        std::size_t at = 0;
        for (const std::uint32_t length : chunker.Split(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            cuts.push_back(at += length);
        return cuts;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeGame(dir / "game");
        const std::string big = RandomBytes(600000, 21);
        WriteFile(dir / "game/Data/archive.pak", big);
        ASSERT_TRUE(Publish(Options(dir, "1", CompressMode::Never)));

        const std::vector<std::size_t> before = cutsOf(big);
        // More than ten cuts leaves room for k, k - 1 and k + 1 in the search below.
        ASSERT_GT(before.size(), 10u);
        std::string edited;
        for (unsigned seed = 100; seed < 5000 && edited.empty(); ++seed) {
            // k runs from 1 to size - 3, so before[k - 1] and before[k + 1] always exist. With 20
            // cuts, seed 100 gives k = 1 + 100 % 17 = 16.
            const std::size_t k = 1 + seed % (before.size() - 3);  // the cut between chunks k and k + 1
            const std::size_t cut = before[k];
            // Chunk k must be at least 12288 bytes long, so that the 4 KiB ending at its cut stays
            // inside it.
            if (cut - before[k - 1] < 3 * 4096) continue;  // the edit stays inside chunk k
            std::string candidate = big;
            candidate.replace(cut - 4096, 4096, RandomBytes(4096, seed));
            const std::vector<std::size_t> after = cutsOf(candidate);
            // A candidate counts only if chunk k's old end is no longer a cut and the case's own
            // pattern holds.
            if (std::find(after.begin(), after.end(), cut) == after.end() && c.wanted(after, cut, before[k + 1]))
                edited = candidate;
        }
        ASSERT_FALSE(edited.empty()) << "no edit changed the cuts as wanted";
        WriteFile(dir / "game/Data/archive.pak", edited);
        const auto two = Publish(Options(dir, "2", CompressMode::Never));
        ASSERT_TRUE(two) << two.error();
        EXPECT_GE(two.value().newChunks, c.minNewChunks);
        EXPECT_LE(two.value().newChunks, c.maxNewChunks);
        // The 4 KiB of new bytes and a small frame per new chunk.
        EXPECT_LT(two.value().newStoredBytes, 4096u + 512u);
        const auto index2 = ReadIndex(dir / "out/Startup2.cdx");
        ASSERT_TRUE(index2);
        EXPECT_EQ(RebuildFromStore(dir / "out", *index2).at("Data/archive.pak"), edited);
        std::size_t mostBases = 0;
        for (const IndexedChunk& chunk : index2->chunks) mostBases = std::max(mostBases, chunk.bases.size());
        // Some new chunk must list at least two earlier chunks as bases.
        EXPECT_GE(mostBases, 2u);
    }
}
