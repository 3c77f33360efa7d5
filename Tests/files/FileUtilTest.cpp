/*
 * Tests path splitting, separator normalisation, folder creation, file queries, whole-file
 * reading, copying and the documents folder lookup. Each test works on real files under a
 * temporary folder. W converts a filesystem path to the UTF-16 strings these functions take.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "LauncherModule/Files/DocumentsFolder.h"
#include "LauncherModule/Files/FileUtil.h"
#include "LauncherModule/Files/ProcessPaths.h"
#include "TempDir.h"

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

std::u16string W(const std::filesystem::path& p) { return Utf8ToWide(p.string()); }

// The folder part keeps everything through the last '/' or '\', and the base and extension split
// at the last dot after it. A dot inside the folder, as in "Data.2/", is ignored. With no
// separator at all, as in "Startup.xml", the whole string lands in the folder part.
TEST(SplitPath, SplitsAtLastSeparatorAndLastDot) {
    struct Case {
        std::u16string path, folder, base, extension;
    } cases[] = {
        {u"C:\\Games\\Launcher.exe", u"C:\\Games\\", u"Launcher", u".exe"},
        {u"Publish/Bin/x64/ReleaseStatic/ZIVare.exe", u"Publish/Bin/x64/ReleaseStatic/", u"ZIVare", u".exe"},
        {u"Publish/Data/readme", u"Publish/Data/", u"readme", u""},
        {u"Publish/Data.2/readme", u"Publish/Data.2/", u"readme", u""},
        {u"Startup.xml", u"Startup.xml", u"", u""},
        {u"/opt/launcher/Launcher", u"/opt/launcher/", u"Launcher", u""},
        {u"a/b\\c.tar.gz", u"a/b\\", u"c.tar", u".gz"},
        {u"folder/", u"folder/", u"", u""},
    };
    for (const auto& c : cases) {
        SplitPathResult r = SplitPath(c.path);
        EXPECT_EQ(r.folder, c.folder) << WideToUtf8(c.path);
        EXPECT_EQ(r.baseName, c.base) << WideToUtf8(c.path);
        EXPECT_EQ(r.extension, c.extension) << WideToUtf8(c.path);
    }
}

// Backslashes become '/', and a single trailing '/' is added unless one is present. An empty input
// stays empty instead of becoming "/".
TEST(ToNativeFolder, NormalisesSeparatorsAndEndsWithOne) {
    EXPECT_EQ(ToNativeFolder(u"C:\\Users\\a"), u"C:/Users/a/");
    EXPECT_EQ(ToNativeFolder(u"/home/a/"), u"/home/a/");
    EXPECT_EQ(ToNativeFolder(u"brightvale/tovaPX"), u"brightvale/tovaPX/");
    EXPECT_EQ(ToNativeFolder(u""), u"");  // never the root by accident
    EXPECT_EQ(ToNativeSeparators(u"Publish\\Bin/x"), u"Publish/Bin/x");
}

// Creating the tree is idempotent, and backslashes count as separators. It fails when a regular
// file sits where a folder is needed, for a 1100-character component, and for an empty path.
TEST(MakeFolderTree, CreatesMissingFoldersAndRefusesWhatCannotBe) {
    TempDir dir;
    const std::u16string tree = W(dir / "a" / "b" / "c");
    EXPECT_TRUE(MakeFolderTree(tree));
    EXPECT_TRUE(IsFolder(tree));
    EXPECT_TRUE(MakeFolderTree(tree)) << "an existing tree is fine";
    EXPECT_TRUE(MakeFolderTree(W(dir / "a") + u"\\x\\y")) << "backslashes are separators";
    EXPECT_TRUE(IsFolder(W(dir / "a" / "x" / "y")));

    WriteFile(dir / "file", "x");
    EXPECT_FALSE(MakeFolderTree(W(dir / "file" / "sub"))) << "a file stands in the way";

    std::u16string tooLong = W(dir.path()) + u"/" + std::u16string(1100, u'd');
    EXPECT_FALSE(MakeFolderTree(tooLong));
    EXPECT_FALSE(MakeFolderTree(u""));
}

// Folders and missing paths both report kNoFileSize, while an empty file reports 0. Removing
// succeeds once, then fails, and always fails on a folder.
TEST(FileQueries, TellFilesFromFoldersAndMissingPaths) {
    TempDir dir;
    WriteFile(dir / "five", "12345");
    WriteFile(dir / "empty", "");
    struct Case {
        std::u16string path;
        bool isFile, isFolder;
        std::uint64_t size;
    } cases[] = {
        {W(dir / "five"), true, false, 5},
        {W(dir / "empty"), true, false, 0},
        {W(dir.path()), false, true, kNoFileSize},
        {W(dir / "missing"), false, false, kNoFileSize},
        {u"", false, false, kNoFileSize},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsFile(c.path), c.isFile) << WideToUtf8(c.path);
        EXPECT_EQ(IsFolder(c.path), c.isFolder) << WideToUtf8(c.path);
        EXPECT_EQ(FileSize64(c.path), c.size) << WideToUtf8(c.path);
    }
    EXPECT_TRUE(RemoveFile(W(dir / "five")));
    EXPECT_FALSE(RemoveFile(W(dir / "five")));
    EXPECT_FALSE(RemoveFile(W(dir.path()))) << "folders are not files";
}

// One zero byte is appended and counted in length, so FileBytes is length - 1. An empty file gives
// length 1 and FileBytes 0. A zero byte inside the data is kept as it is.
TEST(ReadFileBuffer, KeepsOneTrailingZeroAndCountsIt) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    WriteFile(dir / "data", std::string("ab\0c", 4));

    auto empty = ReadFileBuffer(W(dir / "empty"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->length, 1u);
    ASSERT_EQ(empty->data.size(), 1u);
    EXPECT_EQ(empty->data[0], 0);
    EXPECT_EQ(empty->FileBytes(), 0u);

    auto data = ReadFileBuffer(W(dir / "data"));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length, 5u);
    EXPECT_EQ(std::string(data->data.begin(), data->data.end()), std::string("ab\0c\0", 5));
    EXPECT_EQ(data->path, W(dir / "data"));
    EXPECT_TRUE(data->name.empty());

    EXPECT_FALSE(ReadFileBuffer(W(dir / "missing")));
    EXPECT_FALSE(ReadFileBuffer(W(dir.path()))) << "a folder is not read";
}

// InitProcessPaths takes the program's path. LauncherFolder is its folder plus '/', and the UTF-8
// name given to ReadFileBuffer is resolved against that folder, non-ASCII characters included.
TEST(ReadFileBuffer, ByNameResolvesAgainstANonAsciiLauncherFolder) {
    TempDir dir;
    const auto folder = dir / "启动器 folder";
    WriteFile(folder / "Launcher", "");
    WriteFile(folder / "数据" / "Startup.xml", "<r/>");
    ASSERT_TRUE(InitProcessPaths(W(folder / "Launcher")));
    EXPECT_EQ(LauncherFolder(), W(folder) + u"/");
    EXPECT_EQ(GetProcessPaths().baseName, u"Launcher");

    auto buffer = ReadFileBuffer(std::string("数据/Startup.xml"));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->name, "数据/Startup.xml");
    EXPECT_EQ(buffer->FileBytes(), 4u);
    EXPECT_FALSE(ReadFileBuffer(std::string("数据/missing.xml")));
}

// The second argument caps the bytes read: 8 gives "XDG_DOCU". A missing file gives nullopt, but
// an empty file gives an empty string.
TEST(ReadSmallFile, ReadsFilesWhoseSizeIsUnknownUpToTheLimit) {
    TempDir dir;
    WriteFile(dir / "settings", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(ReadSmallFile((dir / "settings").string()), "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(ReadSmallFile((dir / "settings").string(), 8), "XDG_DOCU");
    // The system reports a size of 0 for /proc files; they are read all the same.
    const auto status = ReadSmallFile("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->rfind("Name:", 0), 0u);
    EXPECT_FALSE(ReadSmallFile((dir / "missing").string()).has_value());
    WriteFile(dir / "empty", "");
    EXPECT_EQ(ReadSmallFile((dir / "empty").string()), "");
}

TEST(CopyFileCreatingFolder, CreatesTheFolderReplacesAndKeepsTheMode) {
    TempDir dir;
    WriteFile(dir / "src", "new content");
    ::chmod((dir / "src").c_str(), 0755);
    WriteFile(dir / "deep" / "er" / "dst", "old, longer content");

    // The copy fully replaces a longer destination, so no tail of the old content remains. It
    // keeps the source's 0755 mode and creates missing folders. A missing source fails without
    // creating the target.
    EXPECT_TRUE(CopyFileCreatingFolder(W(dir / "src"), W(dir / "deep" / "er" / "dst")));
    EXPECT_EQ(ReadFile(dir / "deep" / "er" / "dst"), "new content");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "deep" / "er" / "dst").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    EXPECT_TRUE(CopyFileCreatingFolder(W(dir / "src"), W(dir / "new" / "dst")));
    EXPECT_FALSE(CopyFileCreatingFolder(W(dir / "missing"), W(dir / "x")));
    EXPECT_FALSE(IsFile(W(dir / "x")));
}

// Without user-dirs.dirs the result is home/Documents/. The file is read from home/.config when no
// config folder is given, with $HOME expanded. A given config folder is read instead, and an
// absolute path there is used as it is.
TEST(DocumentsFolder, ComesFromUserDirsElseDocumentsInHome) {
    TempDir home;
    EXPECT_EQ(FindDocumentsFolder(home.str(), ""), W(home / "Documents") + u"/");

    WriteFile(home / ".config" / "user-dirs.dirs",
              "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n");
    EXPECT_EQ(FindDocumentsFolder(home.str(), ""), W(home / "文档") + u"/");

    TempDir config;
    WriteFile(config / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(FindDocumentsFolder(home.str(), config.str()), u"/srv/docs/");
}

// Documents is a link to disk/docs, and paths through either name count as under it, even ones
// that do not exist yet. Documents2 is not under it although its text starts the same, nor is
// disk, the link target's parent. An empty path is never under it.
TEST(DocumentsFolder, APathLiesUnderItWithLinksResolved) {
    TempDir home;
    std::filesystem::create_directories(home / "disk" / "docs" / "games");
    std::filesystem::create_directories(home / "Documents2");
    std::filesystem::create_directory_symlink(home / "disk" / "docs", home / "Documents");
    const std::u16string documents = W(home / "Documents") + u"/";
    const struct {
        const char* name;
        std::filesystem::path path;
        bool under;
    } cases[] = {
        {"as named", home / "Documents" / "games" / "Launcher", true},
        {"resolved, as the system names a running program", home / "disk" / "docs" / "games" / "Launcher", true},
        {"not yet existing below the link", home / "disk" / "docs" / "new" / "Launcher", true},
        {"a sibling sharing the name's start", home / "Documents2" / "Launcher", false},
        {"the link's own folder", home / "disk" / "Launcher", false},
        {"elsewhere", home / "Launcher", false},
    };
    for (const auto& c : cases) EXPECT_EQ(LiesUnderFolder(W(c.path), documents), c.under) << c.name;
    EXPECT_FALSE(LiesUnderFolder(u"", documents));
}

}  // namespace
