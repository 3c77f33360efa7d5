// The fixture of the launcher task's tests: a temporary launcher folder, a local server,
// sets published with the content publisher, and helpers that run the task and look at
// the installed files.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/InternalCheck.h"
#include "LauncherModule/Manifest/ManifestEntry.h"
#include "LauncherModule/Task/TaskRunner.h"
#include "Publisher.h"
#include "SetServer.h"
#include "TempDir.h"

namespace fs = std::filesystem;

// Files of a game folder: relative name -> bytes.
using GameFiles = std::map<std::string, std::string>;

// Bytes that differ at every position (and between seeds), so a misplaced byte shows.
std::string PatternBytes(std::size_t size, std::uint32_t seed);

// One entry of a set made by hand rather than by the publisher.
struct CraftedEntry {
    std::string name;
    std::string file;    // the installed file's bytes (origSize, origCRC)
    std::string stored;  // the bytes placed in the package
    bool compressed = false;
    std::optional<std::uint32_t> startPos = {};  // default: where the stored bytes were placed
    std::optional<std::uint32_t> origSize = {};  // default: file.size()
    // Signed sets only; default: the digest of `file`.
    std::optional<Sha256Digest> sha256 = {};
};

// One Lzma86 stream of the bytes.
std::string Compress(const std::string& bytes);
// 3000 bytes stored as they are.
CraftedEntry Good(const std::string& name, std::uint32_t seed);
// Serves "Startup<version>.crc" and ".pkg" holding the entries.
void ServeCrafted(SetServer& server, const std::string& version, const std::vector<CraftedEntry>& entries);

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Publishes the files as version `version` and serves the set. The key pair is made on
    // first use of `withKey`.
    PublishSummary PublishSet(const std::string& version, const GameFiles& files,
                              CompressMode compress = CompressMode::Never, bool withKey = false);
    std::string PublicKeyHex();
    // Like ServeCrafted, with a sha256 per entry and the manifest signed by the test's key.
    void ServeSignedCrafted(const std::string& version, const std::vector<CraftedEntry>& entries);

    TaskSettings Settings() const;
    // Starts a run on the runner and waits for its end.
    TaskRunReport RunTask(LauncherTaskRunner& runner, const std::string& version, const TaskSettings& settings);
    TaskRunReport RunTask(const std::string& version) {
        LauncherTaskRunner runner;
        return RunTask(runner, version, Settings());
    }

    fs::path Installed(const std::string& name) const { return launcher_ / "Publish" / name; }
    // Every file under Publish equals the game files, and nothing else is there.
    void ExpectInstalled(const GameFiles& files) const;
    std::optional<ino_t> Inode(const std::string& name) const;
    // Every regular file under Publish, by name relative to it (links are not followed).
    GameFiles InstalledFiles() const;
    // What a run may leave only while it runs: temporary files, staging folders and the
    // commit's journal, anywhere under the launcher folder.
    std::vector<std::string> LeftoverTemporaries() const;
    std::vector<InternalCheckReport> Checks();
    void MakeKeyPair();

    testsupport::TempDir temp_;
    fs::path launcher_;
    SetServer server_;
    fs::path secretKey_;
    fs::path publicKey_;

private:
    std::mutex checksMutex_;
    std::vector<InternalCheckReport> checks_;
};

// The test program run as a client that kills itself (SIGKILL) at the at-th write of a kind:
// <program> --killed-client <launcher folder> <base URL> <version> <WriteStep as int> <at>.
inline constexpr char kKilledClientArgument[] = "--killed-client";
int RunKilledClient(int argc, char** argv);

// Four files of 4096 bytes, stored as they are: each is a quarter of the package.
GameFiles FourQuarters(std::uint32_t seed = 1);
