// The delta update: a set published with a chunk index is updated by fetching only the
// chunks no installed file holds. Each test installs version 1 the ordinary way, then
// updates to a version 2 published into the same site (so the store shares version 1's
// chunks), and looks at what was asked of the server and what was installed.
#include <sys/wait.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>

#include "LauncherModule/Delta/ChunkCache.h"
#include "LauncherModule/Delta/ChunkIndex.h"
#include "LauncherModule/Delta/Chunker.h"
#include "LauncherModule/Files/FileUtil.h"
#include "TaskTestSupport.h"

namespace {

std::string Noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A small game: one archive of incompressible bytes, a program, twenty small files.
GameFiles SmallGame() {
    GameFiles files;
    files["Data/archive.pak"] = Noise(2u << 20, 1);
    files["Bin/game"] = Noise(300000, 2);
    for (int i = 0; i < 20; ++i) files["Data/small/f" + std::to_string(i) + ".txt"] = Noise(1000 + 200 * i, 100 + i);
    return files;
}

// Bytes asked by the ranged requests of paths starting with `prefix`.
std::uint64_t AskedBytes(const std::vector<SeenRequest>& requests, const std::string& prefix, std::size_t* count) {
    static const std::regex range(R"(bytes=(\d+)-(\d+))");
    std::uint64_t total = 0;
    *count = 0;
    for (const SeenRequest& request : requests) {
        std::smatch match;
        if (request.method != "GET" || request.path.rfind(prefix, 0) != 0) continue;
        if (!std::regex_match(request.range, match, range)) {
            ADD_FAILURE() << "a request without a range: " << request.path;
            continue;
        }
        total += std::stoull(match[2]) - std::stoull(match[1]) + 1;
        ++*count;
    }
    return total;
}

std::vector<std::size_t> CutsOf(const std::string& bytes) {
    const Chunker chunker(DefaultChunkParams());
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    for (const std::uint32_t length : chunker.Split(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
        cuts.push_back(at += length);
    return cuts;
}

// Replaces 4 KiB at the end of one of the archive's chunks so that the cut after it goes and
// the chunk with the new bytes runs into the next earlier chunk: a new chunk that spans two
// earlier ones. False when no such edit was found.
bool ReplaceOverACut(std::string& archive) {
    const std::vector<std::size_t> before = CutsOf(archive);
    for (std::uint32_t seed = 500; seed < 5000; ++seed) {
        const std::size_t k = 1 + seed % (before.size() - 3);
        const std::size_t cut = before[k];
        if (cut - before[k - 1] < 3 * 4096) continue;  // the edit stays inside chunk k
        std::string candidate = archive;
        candidate.replace(cut - 4096, 4096, Noise(4096, seed));
        const std::vector<std::size_t> after = CutsOf(candidate);
        const auto first = std::upper_bound(after.begin(), after.end(), cut - 4096);
        if (first != after.end() && *first > cut) {
            archive = candidate;
            return true;
        }
    }
    return false;
}

std::optional<ChunkIndex> ReadIndex(const fs::path& path) {
    const std::string bytes = testsupport::ReadFile(path);
    return DecodeChunkIndex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

class DeltaTest : public TaskTest {
protected:
    fs::path Site() const { return temp_.path() / "site"; }

    // Publishes into the one site (chunk store shared by every version) and serves it all.
    void PublishIntoSite(const std::string& version, const GameFiles& files) {
        MakeKeyPair();
        const fs::path input = temp_.path() / ("delta-game-" + version);
        fs::remove_all(input);
        for (const auto& [name, bytes] : files) testsupport::WriteFile(input / name, bytes);
        fs::create_directories(input);
        PublishOptions options;
        options.version = version;
        options.input = input;
        options.output = Site();
        options.compress = CompressMode::Auto;
        options.threads = 1;
        options.secretKey = secretKey_;
        const Result<PublishSummary> summary = Publish(options);
        ASSERT_TRUE(summary.ok()) << (summary.ok() ? "" : summary.error());
        for (const auto& item : fs::recursive_directory_iterator(Site()))
            if (item.is_regular_file())
                server_.Put(item.path().lexically_relative(Site()).generic_string(), testsupport::ReadFile(item.path()));
    }

    // Serves `index` as the set's index, named by a newly signed statement: what a server
    // that holds the publisher's key, or a publisher's fault, could send.
    void ServeSignedIndex(const std::string& version, const ChunkIndex& index) {
        const std::string set = "Startup" + version;
        const std::vector<std::uint8_t> bytes = EncodeChunkIndex(index);
        ASSERT_FALSE(bytes.empty());
        testsupport::WriteFile(Site() / (set + kChunkIndexSuffix), std::string(bytes.begin(), bytes.end()));
        ASSERT_TRUE(WriteSetStatement(Site() / (set + ".crc"), set, version, secretKey_, Site() / (set + kChunkIndexSuffix)));
        for (const std::string& name : {set + kChunkIndexSuffix, set + ".crc.sig"})
            server_.Put(name, testsupport::ReadFile(Site() / name));
    }

    TaskSettings SignedSettings() {
        TaskSettings settings = Settings();
        settings.publicKeyHex = PublicKeyHex();
        settings.retryWait = std::chrono::milliseconds(10);
        return settings;
    }

    TaskRunReport Update(const std::string& version) {
        LauncherTaskRunner runner;
        return RunTask(runner, version, SignedSettings());
    }

    // Installs version 1 and keeps a copy of the launcher folder to start each case from.
    void InstallFirst(const GameFiles& files) {
        PublishIntoSite("1", files);
        const TaskRunReport first = Update("1");
        ASSERT_EQ(first.end, RunEnd::Done);
        EXPECT_NE(first.fetch, FetchKind::Delta);  // nothing installed to reuse
        ExpectInstalled(files);
        fs::copy(launcher_, temp_.path() / "installed-1", fs::copy_options::recursive);
    }
    void BackToFirst() {
        fs::remove_all(launcher_);
        fs::copy(temp_.path() / "installed-1", launcher_, fs::copy_options::recursive);
        server_.ClearRequests();
    }
};

TEST_F(DeltaTest, FetchesOnlyTheChunksOfEachKindOfEdit) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    const std::uint32_t maxChunk = DefaultChunkParams().maxSize;

    struct Variant {
        const char* name;
        std::function<void(GameFiles&)> edit;
        std::uint64_t changedBytes;  // bytes of new content
        std::size_t maxRequests;     // new content lies in runs next to each other in the pack
    };
    const Variant variants[] = {
        {"two assets replaced inside the archive, same sizes",
         [](GameFiles& f) {
             f["Data/archive.pak"].replace(300000, 65536, Noise(65536, 7));
             f["Data/archive.pak"].replace(1500000, 131072, Noise(131072, 8));
         },
         65536 + 131072, 2},
        {"256 KiB inserted near the start of the archive",
         [](GameFiles& f) { f["Data/archive.pak"].insert(10000, Noise(262144, 9)); }, 262144, 1},
        {"1 % of the archive changed in scattered 4 KiB blocks",
         [](GameFiles& f) {
             for (int i = 0; i < 5; ++i) f["Data/archive.pak"].replace(200000 + i * 400000, 4096, Noise(4096, 20 + i));
         },
         5 * 4096, 5},
        {"small files added, removed and renamed",
         [](GameFiles& f) {
             for (int i = 0; i < 5; ++i) f["Data/new/n" + std::to_string(i)] = Noise(3000, 50 + i);
             for (int i = 0; i < 5; ++i) f.erase("Data/small/f" + std::to_string(i) + ".txt");
             for (int i = 5; i < 8; ++i) {
                 const std::string name = "Data/small/f" + std::to_string(i) + ".txt";
                 f["Data/moved/g" + std::to_string(i)] = f[name];
                 f.erase(name);
             }
         },
         5 * 3000, 1},
    };
    int version = 2;
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        BackToFirst();
        GameFiles second = first;
        variant.edit(second);
        const std::string name = std::to_string(version++);
        PublishIntoSite(name, second);
        server_.ClearRequests();

        TaskSettings settings = SignedSettings();
        // The archive is cut through several windows: chunks across a window's edge are found.
        settings.deltaReadWindowBytes = 300000;
        LauncherTaskRunner runner;
        const TaskRunReport report = RunTask(runner, name, settings);
        ASSERT_EQ(report.end, RunEnd::Done) << report.failure << " / " << report.deltaFallback;
        EXPECT_EQ(report.fetch, FetchKind::Delta) << report.deltaFallback;
        // Files the new version no longer lists stay, as with any update.
        GameFiles installed = second;
        installed.insert(first.begin(), first.end());
        ExpectInstalled(installed);
        EXPECT_TRUE(LeftoverTemporaries().empty());
        EXPECT_FALSE(fs::exists(launcher_ / ("Startup" + name + kChunkCacheSuffix)));

        // What the plan asked is what the server saw: chunks only, never the package.
        std::size_t requests = 0;
        const std::uint64_t asked = AskedBytes(server_.Requests(), kChunkStoreFolder, &requests);
        EXPECT_EQ(asked, report.deltaFetchBytes);
        EXPECT_EQ(requests, report.deltaRequests);
        EXPECT_EQ(requests, report.deltaRequestsMade);
        EXPECT_EQ(server_.Count("Startup" + name + ".pkg", "GET"), 0u);
        EXPECT_GE(asked, variant.changedBytes);  // the new bytes do not compress
        // Each changed run costs at most the chunks cut around its two ends.
        EXPECT_LE(asked, variant.changedBytes + variant.maxRequests * 2 * maxChunk);
        EXPECT_LE(requests, variant.maxRequests);
        EXPECT_LE(report.deltaConnections, 4u);
        EXPECT_GT(report.deltaReusedBytes, 0u);
        EXPECT_LT(report.deltaReusedBytes, report.deltaTargetBytes);
    }
}

TEST_F(DeltaTest, RefusedOrMissingIndexOrChunksFallBackAndCommitNothingOfTheirs) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    second["Data/archive.pak"].replace(500000, 65536, Noise(65536, 30));
    PublishIntoSite("2", second);
    GameFiles third = first;
    third["Bin/game"] = Noise(1000, 31);
    PublishIntoSite("3", third);
    const std::string index2 = testsupport::ReadFile(Site() / "Startup2.cdx");
    const std::string index3 = testsupport::ReadFile(Site() / "Startup3.cdx");
    // Version 2's index with the first chunk of the archive stored on the bases `choose` names.
    const auto spoilBases = [&](const std::function<void(const ChunkIndex&, std::vector<std::uint32_t>&)>& choose) {
        std::optional<ChunkIndex> index =
            DecodeChunkIndex(reinterpret_cast<const std::uint8_t*>(index2.data()), index2.size());
        EXPECT_TRUE(index);
        if (!index) return ChunkIndex{};
        const IndexedFile* archive = index->FindFile("Data/archive.pak");
        EXPECT_NE(archive, nullptr);
        IndexedChunk& chunk = index->chunks[archive->chunks.front()];
        chunk.codec = ChunkCodec::ZstdOnBase;
        chunk.bases.clear();
        choose(*index, chunk.bases);
        return *index;
    };

    // Every pack of the site with one byte of its stored chunks flipped.
    auto tamperPacks = [&](SetServer& server) {
        for (const auto& item : fs::directory_iterator(Site() / "chunks")) {
            if (item.path().extension() != ".pack") continue;
            std::string bytes = testsupport::ReadFile(item.path());
            for (std::size_t at = 0; at < bytes.size(); at += 4096) bytes[at] ^= 0x20;
            server.Put(std::string(kChunkStoreFolder) + item.path().filename().string(), bytes);
        }
    };
    struct Case {
        const char* name;
        std::function<void(SetServer&)> change;
        const char* why;
        bool packageFails;  // the ordinary path fails too: the installed set must stay version 1
    };
    const Case cases[] = {
        {"index missing", [](SetServer& s) { s.Remove("Startup2.cdx"); }, "no chunk index", false},
        {"index tampered",
         [&](SetServer& s) {
             std::string bytes = index2;
             bytes[bytes.size() / 2] ^= 1;
             s.Put("Startup2.cdx", bytes);
         },
         "does not match the signed statement", false},
        {"index of another set", [&](SetServer& s) { s.Put("Startup2.cdx", index3); },
         "does not match the signed statement", false},
        {"chunks tampered", tamperPacks, "does not match its id", false},
        {"chunk store failing",
         [&](SetServer& s) {
             for (const auto& item : fs::directory_iterator(Site() / "chunks"))
                 s.SetStatus(std::string(kChunkStoreFolder) + item.path().filename().string(), 500);
         },
         "the chunk store failed", false},
        {"chunks tampered and the package gone", [&](SetServer& s) {
             tamperPacks(s);
             s.SetStatus("Startup2.pkg", 404);
         }, "does not match its id", true},
        // Signed indexes whose chunks name bases no launcher should gather: too many, too many
        // bytes together, or chunks that do not exist.
        {"index naming too many bases for a chunk",
         [&](SetServer&) { ServeSignedIndex("2", spoilBases([](const ChunkIndex& index, std::vector<std::uint32_t>& bases) {
             for (std::uint32_t i = 1; i < index.chunks.size() && bases.size() <= kMaxChunkBases; ++i)
                 if (index.chunks[i].codec != ChunkCodec::ZstdOnBase) bases.push_back(i);
         })); },
         "the chunk index is malformed", false},
        {"index naming bases too large together, and the package gone",
         [&](SetServer& s) {
             ServeSignedIndex("2", spoilBases([](const ChunkIndex& index, std::vector<std::uint32_t>& bases) {
                 std::vector<std::uint32_t> order;
                 for (std::uint32_t i = 1; i < index.chunks.size(); ++i)
                     if (index.chunks[i].codec != ChunkCodec::ZstdOnBase) order.push_back(i);
                 std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                     return index.chunks[a].size > index.chunks[b].size;
                 });
                 std::uint64_t total = 0;
                 for (const std::uint32_t i : order) {
                     if (total > MaxBaseBytes(index.params)) break;
                     bases.push_back(i);
                     total += index.chunks[i].size;
                 }
                 EXPECT_GT(total, MaxBaseBytes(index.params));
                 EXPECT_LE(bases.size(), kMaxChunkBases);  // refused for the bytes alone
             }));
             s.SetStatus("Startup2.pkg", 404);
         },
         "the chunk index is malformed", true},
        {"index naming a base that does not exist",
         [&](SetServer&) { ServeSignedIndex("2", spoilBases([](const ChunkIndex& index, std::vector<std::uint32_t>& bases) {
             for (std::uint32_t i = 0; i < index.chunks.size() && bases.empty(); ++i)
                 if (index.chunks[i].codec != ChunkCodec::ZstdOnBase) bases.push_back(i);
             bases.push_back(static_cast<std::uint32_t>(index.chunks.size()));
         })); },
         "the chunk index is malformed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToFirst();
        PublishIntoSite("2", second);  // serves the untouched site again
        server_.SetStatus("Startup2.pkg", 0);
        for (const auto& item : fs::directory_iterator(Site() / "chunks"))
            server_.SetStatus(std::string(kChunkStoreFolder) + item.path().filename().string(), 0);
        c.change(server_);
        const TaskRunReport report = Update("2");
        EXPECT_NE(report.deltaFallback.find(c.why), std::string::npos) << report.deltaFallback;
        EXPECT_NE(report.fetch, FetchKind::Delta);
        EXPECT_TRUE(LeftoverTemporaries().empty());
        if (c.packageFails) {
            EXPECT_EQ(report.end, RunEnd::HttpStatus);
            ExpectInstalled(first);  // nothing of the delta was committed
        } else {
            EXPECT_EQ(report.end, RunEnd::Done) << report.failure;
            ExpectInstalled(second);
        }
    }
}

TEST_F(DeltaTest, StoppedHalfWayResumesWithoutFetchingWhatItHas) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    // Eight changed regions far apart: eight requests.
    for (int i = 0; i < 8; ++i) second["Data/archive.pak"].replace(100000 + i * 250000, 65536, Noise(65536, 60 + i));
    PublishIntoSite("2", second);
    BackToFirst();

    server_.SetSlow("chunks/", 30);  // about a second per request
    TaskSettings settings = SignedSettings();
    settings.deltaConnections = 1;
    settings.deltaMaxRequestBytes = 65536;  // many requests, so some complete before the stop
    LauncherTaskRunner runner;
    runner.Start(u"2", settings);
    // Stop once some requests have completed and others have not.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const TaskRunReport report = runner.Report();
        const TaskProgressValues progress = runner.Progress();
        if (report.fetch == FetchKind::Delta && progress.total > 0 && progress.done * 3 >= progress.total) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    runner.Stop();
    const TaskRunReport stopped = runner.Report();
    ASSERT_EQ(stopped.end, RunEnd::Stopped);
    ExpectInstalled(first);
    const fs::path cache = launcher_ / ("Startup2" + std::string(kChunkCacheSuffix));
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_GT(fs::file_size(cache), 0u);

    server_.SetSlow("", 0);
    server_.ClearRequests();
    // What a stopped update of another set kept goes: it cannot serve this one.
    testsupport::WriteFile(launcher_ / ("Startup9" + std::string(kChunkCacheSuffix)), "old chunks");
    const TaskRunReport resumed = Update("2");
    ASSERT_EQ(resumed.end, RunEnd::Done) << resumed.failure << resumed.deltaFallback;
    EXPECT_EQ(resumed.fetch, FetchKind::Delta);
    ExpectInstalled(second);
    EXPECT_GT(resumed.deltaCachedChunks, 0u);
    std::size_t requests = 0;
    const std::uint64_t asked = AskedBytes(server_.Requests(), kChunkStoreFolder, &requests);
    EXPECT_EQ(asked, resumed.deltaFetchBytes);
    EXPECT_LT(asked, stopped.deltaFetchBytes);  // what the first run fetched is not asked again
    EXPECT_LT(requests, stopped.deltaRequests);
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(launcher_ / ("Startup9" + std::string(kChunkCacheSuffix))));
}

// An installed file that donates chunks and is changed in place after it was cut (while the
// missing chunks are fetched) is caught when its chunks are read back, before any byte of it
// is staged: the update falls back and installs the new version all the same.
TEST_F(DeltaTest, ADonorChangedAfterItWasCutIsCaughtWhenReadBack) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    second["Data/archive.pak"].replace(100000, 65536, Noise(65536, 70));
    PublishIntoSite("2", second);
    BackToFirst();

    server_.SetSlow("chunks/", 30);  // the fetch lasts about a second
    LauncherTaskRunner runner;
    runner.Start(u"2", SignedSettings());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && runner.Report().fetch != FetchKind::Delta)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(runner.Report().fetch, FetchKind::Delta);
    {
        // Same length, same file: bytes of an unchanged region, which the update reuses.
        std::fstream archive(Installed("Data/archive.pak"), std::ios::in | std::ios::out | std::ios::binary);
        archive.seekp(1500000);
        const std::string other = Noise(100, 71);
        archive.write(other.data(), static_cast<std::streamsize>(other.size()));
        ASSERT_TRUE(archive.good());
    }
    // Entries are rebuilt only once every chunk has arrived.
    const TaskProgressValues progress = runner.Progress();
    ASSERT_LT(progress.done, progress.total) << "the fetch ended before the file was changed";
    server_.SetSlow("", 0);
    runner.Wait();
    const TaskRunReport report = runner.Report();
    ASSERT_EQ(report.end, RunEnd::Done) << report.failure << " / " << report.deltaFallback;
    EXPECT_NE(report.deltaFallback.find("is not at hand"), std::string::npos) << report.deltaFallback;
    EXPECT_NE(report.fetch, FetchKind::Delta);
    EXPECT_TRUE(LeftoverTemporaries().empty());
    ExpectInstalled(second);
}

// Installed files that are not regular files (a FIFO, a device-like oddity left by a damaged
// install) neither hang nor donate chunks: the update goes on and replaces them.
TEST_F(DeltaTest, AFifoAtAnInstalledFilesPlaceNeitherHangsNorDonates) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    second["Data/archive.pak"].replace(700000, 30000, Noise(30000, 90));
    second["Bin/game"].replace(1000, 5000, Noise(5000, 91));
    PublishIntoSite("2", second);
    BackToFirst();
    // One stale entry and one extra file below Publish are FIFOs.
    fs::remove(Installed("Bin/game"));
    ASSERT_EQ(::mkfifo(Installed("Bin/game").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(Installed("Data/stray.fifo").c_str(), 0644), 0);
    const TaskRunReport report = Update("2");
    ASSERT_EQ(report.end, RunEnd::Done) << report.failure << " / " << report.deltaFallback;
    EXPECT_EQ(report.fetch, FetchKind::Delta) << report.deltaFallback;
    ExpectInstalled(second);
}

TEST_F(DeltaTest, AChunkStoredOnABaseTheInstallLacksBringsItsBase) {
    // Version 3's changed chunk is stored on version 2's chunk, which an install of
    // version 1 does not have: the update fetches the base as well.
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    second["Data/archive.pak"].replace(900000, 20000, Noise(20000, 80));
    PublishIntoSite("2", second);
    GameFiles third = second;
    third["Data/archive.pak"].replace(905000, 2000, Noise(2000, 81));
    PublishIntoSite("3", third);
    const std::string indexBytes = testsupport::ReadFile(Site() / "Startup3.cdx");
    const auto index = DecodeChunkIndex(reinterpret_cast<const std::uint8_t*>(indexBytes.data()), indexBytes.size());
    ASSERT_TRUE(index);
    EXPECT_TRUE(std::any_of(index->chunks.begin(), index->chunks.end(),
                            [](const IndexedChunk& c) { return c.codec == ChunkCodec::ZstdOnBase; }));

    BackToFirst();
    const TaskRunReport report = Update("3");
    ASSERT_EQ(report.end, RunEnd::Done) << report.failure << " / " << report.deltaFallback;
    EXPECT_EQ(report.fetch, FetchKind::Delta) << report.deltaFallback;
    ExpectInstalled(third);
}

TEST_F(DeltaTest, AChunkSpanningTwoEarlierChunksIsRebuiltFromBoth) {
    // An edit over a cut: version 2 has a chunk made of two of version 1's chunks and the new
    // bytes, stored on both. Rebuilt from the install's copies of both, it costs the new bytes;
    // a base the install lacks (damaged there) is fetched from the store; a signed index that
    // names the bases in another order gives other bytes, which are refused.
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    ASSERT_TRUE(ReplaceOverACut(second["Data/archive.pak"]));
    PublishIntoSite("2", second);
    const auto index1 = ReadIndex(Site() / "Startup1.cdx");
    const auto index2 = ReadIndex(Site() / "Startup2.cdx");
    ASSERT_TRUE(index1 && index2);
    const auto spanning = std::find_if(index2->chunks.begin(), index2->chunks.end(),
                                       [](const IndexedChunk& c) { return c.bases.size() >= 2; });
    ASSERT_NE(spanning, index2->chunks.end());
    // Where the spanning chunk's last base lies in version 1's archive.
    const ChunkId lastBase = index2->chunks[spanning->bases.back()].id;
    std::uint64_t baseOffset = 0, baseSize = 0;
    for (const std::uint32_t number : index1->FindFile("Data/archive.pak")->chunks) {
        if (index1->chunks[number].id == lastBase) {
            baseSize = index1->chunks[number].size;
            break;
        }
        baseOffset += index1->chunks[number].size;
    }
    ASSERT_GT(baseSize, 0u);

    struct Case {
        const char* name;
        std::function<void()> change;
        bool delta;  // rebuilt by the delta update; else it falls back and the package is gone
    };
    const Case cases[] = {
        {"both bases installed", [] {}, true},
        {"one base damaged in the install",
         [&] {
             std::string archive = testsupport::ReadFile(Installed("Data/archive.pak"));
             archive[baseOffset + baseSize / 2] ^= 0x55;
             testsupport::WriteFile(Installed("Data/archive.pak"), archive);
         },
         true},
        {"signed index naming the bases in another order",
         [&] {
             ChunkIndex swapped = *index2;
             IndexedChunk& chunk = swapped.chunks[static_cast<std::size_t>(spanning - index2->chunks.begin())];
             std::reverse(chunk.bases.begin(), chunk.bases.end());
             ServeSignedIndex("2", swapped);
             server_.SetStatus("Startup2.pkg", 404);
         },
         false},
    };
    std::uint64_t intactAsked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackToFirst();
        c.change();
        const TaskRunReport report = Update("2");
        std::size_t requests = 0;
        const std::uint64_t asked = AskedBytes(server_.Requests(), kChunkStoreFolder, &requests);
        EXPECT_TRUE(LeftoverTemporaries().empty());
        if (!c.delta) {
            EXPECT_NE(report.deltaFallback.find("does not match its id"), std::string::npos) << report.deltaFallback;
            EXPECT_EQ(report.end, RunEnd::HttpStatus);
            ExpectInstalled(first);  // nothing of the delta was committed
            continue;
        }
        ASSERT_EQ(report.end, RunEnd::Done) << report.failure << " / " << report.deltaFallback;
        EXPECT_EQ(report.fetch, FetchKind::Delta) << report.deltaFallback;
        ExpectInstalled(second);
        EXPECT_EQ(asked, report.deltaFetchBytes);
        if (intactAsked == 0) {
            intactAsked = asked;
            // The 4 KiB of new bytes and the frames of the chunks around them: on one base alone
            // the spanning chunk would carry most of the other's bytes as well.
            EXPECT_GE(asked, 4096u);
            EXPECT_LT(asked, 4096u + 1024u);
        } else {
            EXPECT_GE(asked, intactAsked + baseSize / 2);  // and the damaged base, stored compressed or not
        }
    }
}

#ifdef LAUNCHER_CLI_EXE
TEST_F(DeltaTest, CliUpdateSaysWhatItFetchedAndReused) {
    const GameFiles first = SmallGame();
    InstallFirst(first);
    GameFiles second = first;
    second["Data/archive.pak"].replace(700000, 65536, Noise(65536, 40));
    PublishIntoSite("2", second);
    const fs::path out = temp_.path() / "cli-output.txt";
    const std::string command = std::string("'") + LAUNCHER_CLI_EXE + "' update 2 --base-url " + server_.BaseUrl() +
                                " --dir '" + launcher_.string() + "' --public-key " + PublicKeyHex() + " > '" +
                                out.string() + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = testsupport::ReadFile(out);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // The archive's 2 MiB of a 2.4 MiB set: most of it was at hand.
    EXPECT_TRUE(std::regex_search(output, std::regex(R"(update: 0\.[0-9] of 2\.[0-9] MiB to fetch, 9[0-9]\.[0-9] % reused \([0-9]+ requests\))")))
        << output;
    ExpectInstalled(second);
}
#endif

TEST_F(DeltaTest, ManySmallStaleEntriesAreFetchedTogetherWithoutARequestForTheSizeEach) {
    // The ordinary per-entry fetch (no chunk index): 60 small entries stale of a set whose
    // archive is current.
    GameFiles files;
    files["Data/archive.pak"] = Noise(1u << 20, 70);
    for (int i = 0; i < 60; ++i) files["Data/s/" + std::to_string(i)] = Noise(500 + i * 10, 200 + i);
    PublishSet("1", files, CompressMode::Never);
    ASSERT_EQ(RunTask("1").end, RunEnd::Done);
    for (int i = 0; i < 60; ++i) fs::remove(Installed("Data/s/" + std::to_string(i)));
    server_.ClearRequests();

    const TaskRunReport report = RunTask("1");
    ASSERT_EQ(report.end, RunEnd::Done) << report.failure;
    EXPECT_EQ(report.fetch, FetchKind::PerEntry);
    EXPECT_EQ(report.entriesInstalled, 60u);
    ExpectInstalled(files);
    EXPECT_EQ(server_.Count("Startup1.pkg", "GET"), 60u);
    EXPECT_EQ(server_.Count("Startup1.pkg", "HEAD"), 0u);  // one round trip per entry, not two
    std::size_t requests = 0;
    EXPECT_EQ(AskedBytes(server_.Requests(), "Startup1.pkg", &requests), report.neededBytes);

    // A server error on one of them ends the run with it, and installs none of them.
    for (int i = 0; i < 60; ++i) fs::remove(Installed("Data/s/" + std::to_string(i)));
    server_.SetStatusAfter("Startup1.pkg", 30, 404);
    const TaskRunReport failed = RunTask("1");
    EXPECT_EQ(failed.end, RunEnd::HttpStatus);
    // The test server answers a ranged request for its short error page with 416.
    EXPECT_TRUE(failed.httpStatus == 404 || failed.httpStatus == 416) << failed.httpStatus;
    EXPECT_EQ(failed.entriesInstalled, 0u);
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(fs::exists(Installed("Data/s/" + std::to_string(i))));
    EXPECT_TRUE(LeftoverTemporaries().empty());
}
