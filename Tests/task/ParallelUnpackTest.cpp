// Unpacking the whole package with two workers: the same files, counters, internal checks
// and end as with one, large entries kept apart by the unpack budget, and a stop request in
// the middle of the unpacking honoured.
#include <algorithm>
#include <stop_token>

#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Manifest/ContentSignature.h"
#include "TaskTestSupport.h"

namespace {

std::uint32_t OrigSize(const CraftedEntry& entry) {
    return entry.origSize.value_or(static_cast<std::uint32_t>(entry.file.size()));
}

// Every regular file under `root`, by name relative to it.
GameFiles FilesUnder(const fs::path& root) {
    GameFiles files;
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = testsupport::ReadFile(item.path());
    return files;
}

std::vector<std::string> Names(const GameFiles& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
}

std::vector<std::string> TemporaryFiles(const fs::path& root) {
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.path().filename().string().find(".tmp") != std::string::npos) found.push_back(item.path().string());
    return found;
}

// The set and what a run of it must install.
struct MixedSet {
    std::vector<CraftedEntry> entries;
    GameFiles installed;   // the entries that unpack
    std::size_t failing = 0;
};

// Forty entries of assorted sizes, stored and compressed, with one entry of every damaged
// kind among them, so that what an entry's unpacking yields differs from entry to entry.
MixedSet DamagedMix() {
    MixedSet set;
    for (std::uint32_t i = 0; i < 40; ++i) {
        const std::string name = (i % 3 == 0 ? "" : "Dir" + std::to_string(i % 4) + "/") + "entry" + std::to_string(i);
        const std::string file = i == 6 ? std::string() : PatternBytes(700 + (i * 7919) % 30000, i + 1);
        CraftedEntry entry{name, file, file};
        bool damaged = false;
        switch (i % 8) {
            case 3: case 4: case 7:
                entry.stored = Compress(file);
                entry.compressed = true;
                break;
            case 5: {
                damaged = true;
                switch (i / 8) {
                    case 0: entry.stored = Compress(file).substr(0, 13), entry.compressed = true; break;
                    case 1: entry.stored = Compress(file.substr(0, file.size() / 2)), entry.compressed = true; break;
                    case 2: {
                        std::string corrupt = Compress(file);
                        for (std::size_t k = 20; k < corrupt.size(); ++k) corrupt[k] = static_cast<char>(corrupt[k] ^ 0xa5);
                        entry.stored = corrupt;
                        entry.compressed = true;
                        break;
                    }
                    case 3: entry.stored = file.substr(0, file.size() - 100); break;  // origSize above dataSize
                    default: entry.startPos = 0x7fff0000u; break;                      // beyond the package
                }
                break;
            }
            default: break;
        }
        if (damaged)
            ++set.failing;
        else
            set.installed[name] = file;
        set.entries.push_back(entry);
    }
    return set;
}

// Twenty-four entries of a signed set; every sixth names a sha256 its bytes do not have.
MixedSet OffTheirDigest() {
    MixedSet set;
    for (std::uint32_t i = 0; i < 24; ++i) {
        const std::string name = "Data/part" + std::to_string(i);
        const std::string file = PatternBytes(1000 + (i * 4099) % 20000, i + 100);
        CraftedEntry entry{name, file, i % 2 ? Compress(file) : file, i % 2 == 1};
        if (i % 6 == 2) {
            const std::string other = PatternBytes(file.size(), i + 500);
            entry.sha256 = Sha256Of(reinterpret_cast<const std::uint8_t*>(other.data()), other.size());
            ++set.failing;
        } else {
            set.installed[name] = file;
        }
        set.entries.push_back(entry);
    }
    return set;
}

struct Outcome {
    TaskRunReport report;
    GameFiles installed;
    std::vector<std::string> checks;  // expressions of the internal checks, sorted
};

}  // namespace

TEST_F(TaskTest, TwoUnpackWorkersInstallAndReportWhatOneDoes) {
    struct SetCase {
        const char* what;
        MixedSet set;
        bool signedSet;
        RunEnd end;
        std::vector<int> phases;
    };
    struct Workers {
        const char* what;
        unsigned threads;
        std::uint64_t budgetFloor;
    };
    const std::vector<SetCase> sets = {
        {"damaged entries", DamagedMix(), false, RunEnd::ContentRefused, {1, 2, 3, 2}},
        {"signed, entries off their digest", OffTheirDigest(), true, RunEnd::ContentRefused, {1, 2, 3, 2}},
    };
    const std::vector<Workers> workers = {
        {"one worker", 1, TaskSettings{}.unpackBudgetFloor},
        {"two workers", 2, TaskSettings{}.unpackBudgetFloor},
        {"two workers, budget of the largest entry", 2, 0},
    };
    for (const SetCase& s : sets) {
        SCOPED_TRACE(s.what);
        if (s.signedSet)
            ServeSignedCrafted("1", s.set.entries);
        else
            ServeCrafted(server_, "1", s.set.entries);
        std::uint32_t largest = 0;
        for (const CraftedEntry& entry : s.set.entries) largest = std::max(largest, OrigSize(entry));

        std::optional<Outcome> first;
        for (const Workers& w : workers) {
            SCOPED_TRACE(w.what);
            fs::remove_all(launcher_);
            fs::create_directories(launcher_);
            const std::size_t checksBefore = Checks().size();
            TaskSettings settings = Settings();
            settings.unpackThreads = w.threads;
            settings.unpackBudgetFloor = w.budgetFloor;
            if (s.signedSet) settings.publicKeyHex = PublicKeyHex();

            LauncherTaskRunner runner;
            Outcome outcome{RunTask(runner, "1", settings), FilesUnder(launcher_ / "Publish"), {}};
            const std::vector<InternalCheckReport> checks = Checks();
            for (std::size_t i = checksBefore; i < checks.size(); ++i) outcome.checks.push_back(checks[i].expression);
            std::sort(outcome.checks.begin(), outcome.checks.end());
            const TaskRunReport& report = outcome.report;

            EXPECT_EQ(report.end, s.end) << RunEndName(report.end);
            EXPECT_EQ(report.fetch, FetchKind::WholePackage);
            EXPECT_EQ(report.phases, s.phases);
            // Every good entry is unpacked and checked; none is installed, since the run
            // installs all or nothing.
            EXPECT_EQ(report.entriesWritten, s.set.installed.size());
            EXPECT_EQ(report.entriesFailed, s.set.failing);
            EXPECT_EQ(report.entriesInstalled, 0u);
            EXPECT_EQ(Names(outcome.installed), std::vector<std::string>{});
            EXPECT_EQ(TemporaryFiles(launcher_), std::vector<std::string>{});
            EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
            // Every entry is unpacked at some point; with the budget of the largest entry
            // alone, nothing runs beside it and no two entries run together above it.
            EXPECT_GE(report.unpackPeakBytes, largest);
            if (w.budgetFloor == 0) {
                EXPECT_EQ(report.unpackPeakBytes, largest);
            }

            if (!first) {
                first = outcome;
                continue;
            }
            EXPECT_EQ(outcome.checks, first->checks);
            EXPECT_EQ(report.manifestList.size(), first->report.manifestList.size());
            EXPECT_EQ(report.downloadList.size(), first->report.downloadList.size());
            EXPECT_EQ(report.neededBytes, first->report.neededBytes);
            EXPECT_EQ(report.packageAttempts, first->report.packageAttempts);
        }
        // Without its failing entries the set installs whole, the same with either count of
        // workers.
        std::vector<CraftedEntry> good;
        for (const CraftedEntry& entry : s.set.entries)
            if (s.set.installed.count(entry.name)) good.push_back(entry);
        for (const Workers& w : workers) {
            SCOPED_TRACE(w.what);
            fs::remove_all(launcher_);
            fs::create_directories(launcher_);
            if (s.signedSet)
                ServeSignedCrafted("1", good);
            else
                ServeCrafted(server_, "1", good);
            TaskSettings settings = Settings();
            settings.unpackThreads = w.threads;
            settings.unpackBudgetFloor = w.budgetFloor;
            if (s.signedSet) settings.publicKeyHex = PublicKeyHex();
            LauncherTaskRunner runner;
            const TaskRunReport report = RunTask(runner, "1", settings);
            EXPECT_EQ(report.end, RunEnd::Done) << RunEndName(report.end) << ": " << report.failure;
            EXPECT_EQ(report.entriesInstalled, good.size());
            EXPECT_TRUE(FilesUnder(launcher_ / "Publish") == s.set.installed) << "installed bytes differ";
            EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
        }
        // The damaged mix reports one internal check per damaged compressed entry.
        if (!s.signedSet) {
            EXPECT_EQ(first->checks, (std::vector<std::string>{"!\"failed decode\"", "!\"failed get unpack size\"",
                                                               "!\"file unpack size not equals to orig size\""}));
        }
    }
}

// The stop request arrives while the workers unpack (from the internal check that one of
// them raises): the run ends Stopped, the installed set (an older version) is left as it
// was, no temporary file stays, and a later run installs everything. The damaged entry
// declares a size that fills the unpack budget, so it is unpacked alone: everything before
// it has been unpacked and nothing after it has started when the stop arrives.
TEST_F(TaskTest, StopDuringTheUnpackEndsTheRunAndLeavesTheInstalledSetUnchanged) {
    constexpr std::size_t kEntries = 30;
    constexpr std::size_t kDamaged = 10;
    std::vector<CraftedEntry> entries;
    std::vector<CraftedEntry> repaired;
    std::vector<CraftedEntry> older;
    GameFiles good;
    for (std::size_t i = 0; i < kEntries; ++i) {
        const std::string name = "Data/file" + std::to_string(i);
        older.push_back(Good(name, static_cast<std::uint32_t>(i + 1000)));
        repaired.push_back(Good(name, static_cast<std::uint32_t>(i + 1)));
        good[name] = repaired.back().file;
        if (i == kDamaged) {
            const std::string file = PatternBytes(3000, 99);
            entries.push_back({name, file, Compress(file).substr(0, 13), true, {}, 1u << 20});
            continue;
        }
        entries.push_back(repaired.back());
    }

    for (const unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        fs::remove_all(launcher_);
        fs::create_directories(launcher_);
        ServeCrafted(server_, "0", older);
        ASSERT_EQ(RunTask("0").end, RunEnd::Done);
        const GameFiles before = FilesUnder(launcher_ / "Publish");
        ASSERT_EQ(before.size(), kEntries);
        ServeCrafted(server_, "1", entries);

        std::stop_source stop;
        SetInternalCheckHandler([&stop](const InternalCheckReport&) { stop.request_stop(); });
        TaskSettings settings = Settings();
        settings.unpackThreads = threads;
        settings.unpackBudgetFloor = 0;
        TaskState state;
        state.SetPhase(PhaseConnecting);
        RunLauncherTask(settings, ComposePackageSet(u"1", PackageArch::Default, settings.resourceBaseUrl), state,
                        stop.get_token());
        SetInternalCheckHandler(nullptr);

        const TaskRunReport report = state.Report();
        EXPECT_EQ(report.end, RunEnd::Stopped);
        EXPECT_EQ(report.phases, (std::vector<int>{1, 2, 3, 2}));
        EXPECT_EQ(report.entriesFailed, 1u);
        EXPECT_EQ(report.entriesWritten, kDamaged);
        EXPECT_EQ(report.entriesInstalled, 0u);
        EXPECT_TRUE(FilesUnder(launcher_ / "Publish") == before) << "the stopped run changed the installed set";
        EXPECT_EQ(TemporaryFiles(launcher_), std::vector<std::string>{});
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});

        // The package stayed; the next run unpacks everything from it, again refuses the
        // damaged entry, and again installs nothing.
        const TaskRunReport next = RunTask("1");
        EXPECT_EQ(next.end, RunEnd::ContentRefused);
        EXPECT_EQ(next.packageAttempts, 0);
        EXPECT_TRUE(FilesUnder(launcher_ / "Publish") == before) << "a refused run changed the installed set";

        // Once the set is repaired, a run installs all of it.
        ServeCrafted(server_, "1", repaired);
        const TaskRunReport fixed = RunTask("1");
        EXPECT_EQ(fixed.end, RunEnd::Done);
        EXPECT_EQ(fixed.entriesInstalled, kEntries);
        EXPECT_TRUE(FilesUnder(launcher_ / "Publish") == good) << "the next run did not install the set";
        EXPECT_EQ(LeftoverTemporaries(), std::vector<std::string>{});
    }
}
