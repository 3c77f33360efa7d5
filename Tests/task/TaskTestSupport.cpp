#include "TaskTestSupport.h"

#include "LauncherModule/Files/FileUtil.h"

std::string PatternBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

GameFiles FourQuarters(std::uint32_t seed) {
    return {{"Bin/Win32/game", PatternBytes(4096, seed)},
            {"Data/a.dat", PatternBytes(4096, seed + 1)},
            {"Data/Sub/b.dat", PatternBytes(4096, seed + 2)},
            {"readme.txt", PatternBytes(4096, seed + 3)}};
}

void TaskTest::SetUp() {
    launcher_ = temp_.path() / "launcher";
    fs::create_directories(launcher_);
    SetInternalCheckHandler([this](const InternalCheckReport& report) {
        std::lock_guard lock(checksMutex_);
        checks_.push_back(report);
    });
}

void TaskTest::TearDown() { SetInternalCheckHandler(nullptr); }

std::vector<InternalCheckReport> TaskTest::Checks() {
    std::lock_guard lock(checksMutex_);
    return checks_;
}

PublishSummary TaskTest::PublishSet(const std::string& version, const GameFiles& files, CompressMode compress,
                                    bool withKey) {
    const fs::path input = temp_.path() / ("game-" + version);
    const fs::path output = temp_.path() / ("server-" + version);
    fs::remove_all(input);
    fs::remove_all(output);
    for (const auto& [name, bytes] : files) testsupport::WriteFile(input / name, bytes);
    fs::create_directories(output);
    if (withKey && secretKey_.empty()) {
        secretKey_ = temp_.path() / "content.key";
        publicKey_ = temp_.path() / "content.pub";
        const Status made = GenerateKeyPair(secretKey_, publicKey_);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
    }
    PublishOptions options;
    options.version = version;
    options.input = input;
    options.output = output;
    options.compress = compress;
    options.threads = 1;
    if (withKey) options.secretKey = secretKey_;
    Result<PublishSummary> summary = Publish(options);
    EXPECT_TRUE(summary.ok()) << (summary.ok() ? "" : summary.error());
    server_.ServeFolder(output);
    return summary.ok() ? summary.value() : PublishSummary{};
}

std::string TaskTest::PublicKeyHex() {
    std::string hex = testsupport::ReadFile(publicKey_);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == ' ')) hex.pop_back();
    return hex;
}

TaskSettings TaskTest::Settings() const {
    TaskSettings settings;
    settings.launcherFolder = Utf8ToWide(launcher_.string() + "/");
    settings.resourceBaseUrl = server_.BaseUrl();
    settings.checkThreads = 2;
    settings.limits.connectTimeoutSeconds = 5;
    settings.limits.lowSpeedSeconds = 10;
    return settings;
}

TaskRunReport TaskTest::RunTask(LauncherTaskRunner& runner, const std::string& version,
                                const TaskSettings& settings) {
    runner.Start(Utf8ToWide(version), settings);
    runner.Wait();
    return runner.Report();
}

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

std::optional<ino_t> TaskTest::Inode(const std::string& name) const {
    struct stat info {};
    if (::stat(Installed(name).c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}
