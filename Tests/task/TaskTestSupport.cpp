/*
 * Supports the task tests with deterministic file contents, hand-made sets and a fixture around a
 * temporary launcher folder and a local server. A test publishes or crafts a set, which the
 * fixture serves, builds settings that point the runner at that server and folder, runs the task
 * to its end, then inspects what landed under `Publish`. Signed sets share one key pair per test.
 * `MakeKeyPair` creates it on first use, and `PublicKeyHex` hands its public half to the settings.
 * Internal check reports raised during a test are gathered from `SetUp` until `TearDown`.
 */
#include "TaskTestSupport.h"

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "LauncherModule/Manifest/FileCheck.h"
#include "Lzma/Lzma86Buffer.h"

// Steps a linear congruential state once per byte and keeps its top 8 bits. The seed is scaled and
// offset before the first step, so each seed yields its own sequence and the same seed always
// gives the same bytes.
std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// On failure the test is marked failed, but an empty string is still returned, so the caller goes
// on and fails later with its own message.
std::string Compress(const std::string& bytes) {
    auto result = Lzma86EncodeAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 5,
                                  1 << 16, SZ_FILTER_NO);
    EXPECT_TRUE(result.ok());
    return result.ok() ? std::string(result.value().begin(), result.value().end()) : std::string();
}

// `stored` equals `file` and `compressed` stays false, so the entry is stored as it is, with the
// default offset and size.
CraftedEntry Good(const std::string& name, std::uint32_t seed) {
    const std::string file = PatternBytes(3000, seed);
    return {name, file, file};
}

namespace {

std::uint32_t CrcOf(const std::string& bytes) { return Crc32(bytes.data(), bytes.size()); }

struct CraftedFiles {
    std::string crc;  // the compressed manifest
    std::string pkg;
};

// Concatenates the stored bytes in the given order, writing one `File` element per entry.
// `startPos` defaults to the running offset, `origSize` to the file's length, and `origCRC` is
// always the CRC of `file`. For example, two `Good` entries get startPos 0 and 3000, and the
// header gets totalSize 6000 and the CRC of all 6000 bytes.
CraftedFiles MakeCrafted(const std::vector<CraftedEntry>& entries, bool withDigests) {
    std::string package;
    std::string xml;
    for (const CraftedEntry& entry : entries) {
        const std::size_t at = package.size();
        package += entry.stored;
        xml += "<File name=\"" + entry.name + "\" origSize=\"" +
               std::to_string(entry.origSize.value_or(static_cast<std::uint32_t>(entry.file.size()))) +
               "\" origCRC=\"" + std::to_string(CrcOf(entry.file)) + "\" startPos=\"" +
               std::to_string(entry.startPos.value_or(static_cast<std::uint32_t>(at))) + "\" dataSize=\"" +
               std::to_string(entry.stored.size()) + "\" bCompressed=\"" + (entry.compressed ? "1" : "0") + "\"";
        // Digests are only added for signed sets. An overriding `sha256` lets a test declare a
        // digest that the file does not match.
        if (withDigests) {
            const Sha256Digest digest = entry.sha256.value_or(
                Sha256Of(reinterpret_cast<const std::uint8_t*>(entry.file.data()), entry.file.size()));
            xml += " sha256=\"" + DigestToHex(digest) + "\"";
        }
        xml += "/>\n";
    }
    xml = "<?xml version=\"1.0\"?>\n<Startup totalSize=\"" + std::to_string(package.size()) + "\" crc=\"" +
          std::to_string(CrcOf(package)) + "\">\n" + xml + "</Startup>\n";
    return {Compress(xml), package};
}

}  // namespace

// Serves no signature and no digests, as an unsigned set.
void ServeCrafted(SetServer& server, const std::string& version, const std::vector<CraftedEntry>& entries) {
    CraftedFiles files = MakeCrafted(entries, false);
    server.Put("Startup" + version + ".crc", std::move(files.crc));
    server.Put("Startup" + version + ".pkg", std::move(files.pkg));
}

// Writes the manifest to disk first, because the signature is made from a file and written beside
// it as `.sig`. The signature names the set `Startup<version>` and the version. If signing fails,
// the ASSERT leaves the function before anything is served.
void TaskTest::ServeSignedCrafted(const std::string& version, const std::vector<CraftedEntry>& entries) {
    MakeKeyPair();
    CraftedFiles files = MakeCrafted(entries, true);
    const fs::path crc = temp_.path() / ("crafted-Startup" + version + ".crc");
    testsupport::WriteFile(crc, files.crc);
    const Status signedOk = WriteSetStatement(crc, "Startup" + version, version, secretKey_);
    ASSERT_TRUE(signedOk.ok()) << (signedOk.ok() ? "" : signedOk.error());
    server_.Put("Startup" + version + ".crc", std::move(files.crc));
    server_.Put("Startup" + version + ".crc.sig", testsupport::ReadFile(fs::path(crc.string() + ".sig")));
    server_.Put("Startup" + version + ".pkg", std::move(files.pkg));
}

GameFiles FourQuarters(std::uint32_t seed) {
    return {{"Bin/Win32/game", PatternBytes(4096, seed)},
            {"Data/a.dat", PatternBytes(4096, seed + 1)},
            {"Data/Sub/b.dat", PatternBytes(4096, seed + 2)},
            {"readme.txt", PatternBytes(4096, seed + 3)}};
}

// Reports may arrive while `Checks()` reads them, so both sides lock `checksMutex_`.
void TaskTest::SetUp() {
    launcher_ = temp_.path() / "launcher";
    fs::create_directories(launcher_);
    SetInternalCheckHandler([this](const InternalCheckReport& report) {
        std::lock_guard lock(checksMutex_);
        checks_.push_back(report);
    });
}

// The handler captures `this`, so it is cleared before the fixture goes away.
void TaskTest::TearDown() { SetInternalCheckHandler(nullptr); }

std::vector<InternalCheckReport> TaskTest::Checks() {
    std::lock_guard lock(checksMutex_);
    return checks_;
}

// Both folders are wiped first, so republishing a version keeps no file from its previous
// contents.
PublishSummary TaskTest::PublishSet(const std::string& version, const GameFiles& files, CompressMode compress,
                                    bool withKey) {
    const fs::path input = temp_.path() / ("game-" + version);
    const fs::path output = temp_.path() / ("server-" + version);
    fs::remove_all(input);
    fs::remove_all(output);
    for (const auto& [name, bytes] : files) testsupport::WriteFile(input / name, bytes);
    fs::create_directories(output);
    if (withKey) MakeKeyPair();
    PublishOptions options;
    options.version = version;
    options.input = input;
    options.output = output;
    options.compress = compress;
    options.threads = 1;
    // These sets fetch as without a chunk index; the delta tests publish theirs.
    options.chunkIndex = false;
    // Without a key the publisher writes no signature, which gives an unsigned set.
    if (withKey) options.secretKey = secretKey_;
    Result<PublishSummary> summary = Publish(options);
    EXPECT_TRUE(summary.ok()) << (summary.ok() ? "" : summary.error());
    server_.ServeFolder(output);
    return summary.ok() ? summary.value() : PublishSummary{};
}

// Returns early when a key already exists, so every signed set of one test uses the same pair, and
// the key from `PublicKeyHex` verifies all of them.
void TaskTest::MakeKeyPair() {
    if (!secretKey_.empty()) return;
    secretKey_ = temp_.path() / "content.key";
    publicKey_ = temp_.path() / "content.pub";
    const Status made = GenerateKeyPair(secretKey_, publicKey_);
    EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
}

// Trailing newlines and spaces are dropped, so the setting holds only the key's characters.
std::string TaskTest::PublicKeyHex() {
    std::string hex = testsupport::ReadFile(publicKey_);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    return hex;
}

// Short timeouts and a 10 ms retry wait keep retrying cases fast. The trailing slash makes the
// folder usable as a prefix.
TaskSettings TaskTest::Settings() const {
    TaskSettings settings;
    settings.launcherFolder = Utf8ToWide(launcher_.string() + "/");
    settings.resourceBaseUrl = server_.BaseUrl();
    settings.checkThreads = 2;
    settings.limits.connectTimeoutSeconds = 5;
    settings.limits.lowSpeedBytesPerSecond = 1;
    settings.limits.lowSpeedSeconds = 10;
    settings.retryWait = std::chrono::milliseconds(10);
    return settings;
}

// `Report` is read only after `Wait`, so it describes the finished run.
TaskRunReport TaskTest::RunTask(LauncherTaskRunner& runner, const std::string& version,
                                const TaskSettings& settings) {
    runner.Start(Utf8ToWide(version), settings);
    runner.Wait();
    return runner.Report();
}

// The ASSERT ends this helper at the first missing file. The count then catches any extra file
// that is not among `files`.
void TaskTest::ExpectInstalled(const GameFiles& files) const {
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(fs::is_regular_file(Installed(name))) << name;
        EXPECT_TRUE(testsupport::ReadFile(Installed(name)) == bytes) << name << " differs";
    }
    std::size_t count = 0;
    for (const auto& item : fs::recursive_directory_iterator(launcher_ / "Publish")) {
        if (!item.is_regular_file()) continue;
        ++count;
        const std::string relative = fs::relative(item.path(), launcher_ / "Publish").string();
        EXPECT_TRUE(files.count(relative)) << "unexpected file " << relative;
    }
    EXPECT_EQ(count, files.size());
}

// Returns nullopt when `stat` fails. Tests compare the inode before and after a run to tell which
// files were replaced.
std::optional<ino_t> TaskTest::Inode(const std::string& name) const {
    struct stat info {};
    if (::stat(Installed(name).c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

// Gives an empty map when `Publish` does not exist. Links are skipped because `is_regular_file`
// follows them.
GameFiles TaskTest::InstalledFiles() const {
    GameFiles files;
    const fs::path root = launcher_ / "Publish";
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file() && !item.is_symlink())
            files[fs::relative(item.path(), root).string()] = testsupport::ReadFile(item.path());
    return files;
}

// Matches `.tmp` or `.staging` anywhere in a name, and the journal only by its exact name.
std::vector<std::string> TaskTest::LeftoverTemporaries() const {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(launcher_)) {
        const std::string name = item.path().filename().string();
        if (name.find(".tmp") != std::string::npos || name.find(".staging") != std::string::npos ||
            name == "Publish.commit")
            found.push_back(item.path().string());
    }
    return found;
}
