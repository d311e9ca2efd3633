#include "platform/Paths.h"

#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Paths, ExpandFileNameIsLexical) {
    TTempFolder tmp;
    TCurrentFolderScope cwd(tmp.Path());
    const std::string here = tmp.Path();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/a/b/../c", "/a/c"},
        {"/a/./b//c", "/a/b/c"},
        {"/a/b/", "/a/b/"},
        {"/..", "/"},
        {"/a/../..", "/"},
        {"x/y", here + "/x/y"},
        {"./x/../y", here + "/y"},
        {"..", ExtractFilePath(here).substr(0, ExtractFilePath(here).size() - 1)},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandFileName(c.in), c.out) << c.in;
    // A link is a name like any other: its target is not looked at.
    ASSERT_EQ(symlink("/usr", (tmp / "link").c_str()), 0);
    EXPECT_EQ(ExpandFileName("link/../z"), here + "/z");
}

TEST(Paths, NameParts) {
    struct Case {
        std::string path, name, folder, ext, changed;
    } cases[] = {
        {"/a/b.tar.gz", "b.tar.gz", "/a/", ".gz", "/a/b.tar.ini"},
        {"/a.d/volnix", "volnix", "/a.d/", "", "/a.d/volnix.ini"},
        {"file.", "file.", "", ".", "file.ini"},
        {"/a/b/", "", "/a/b/", "", "/a/b/.ini"},
        {".hidden", ".hidden", "", ".hidden", ".ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFilePath(c.path), c.folder) << c.path;
        EXPECT_EQ(ExtractFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(ChangeFileExt(c.path, ".ini"), c.changed) << c.path;
    }
}

TEST(Paths, PrivateFolderIsOwnRealFolder) {
    TTempFolder tmp;
    ASSERT_TRUE(ForceDirectories(tmp / "a/b/c"));
    struct stat st;
    ASSERT_EQ(stat((tmp / "a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsPrivateFolder(tmp / "a/b/c"));

    ASSERT_EQ(symlink((tmp / "a").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_TRUE(DirectoryExists(tmp / "link"));
    EXPECT_FALSE(IsPrivateFolder(tmp / "link"));
    WriteFile(tmp / "file", "x");
    EXPECT_FALSE(IsPrivateFolder(tmp / "file"));
    EXPECT_FALSE(IsPrivateFolder(tmp / "missing"));

    if (geteuid() == 0) {
        ASSERT_EQ(mkdir((tmp / "foreign").c_str(), 0700), 0);
        ASSERT_EQ(chown((tmp / "foreign").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(IsPrivateFolder(tmp / "foreign"));
    }
}

TEST(Paths, DeleteTreeNeverFollowsLinks) {
    TTempFolder tmp;
    ASSERT_TRUE(ForceDirectories(tmp / "outside"));
    WriteFile(tmp / "outside/keep", "x");
    ASSERT_TRUE(ForceDirectories(tmp / "work/sub"));
    WriteFile(tmp / "work/sub/f", "x");
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "work/sub/link").c_str()), 0);

    EXPECT_TRUE(DeleteTree(tmp / "work"));
    EXPECT_FALSE(DirectoryExists(tmp / "work"));
    EXPECT_TRUE(FileExists(tmp / "outside/keep"));
    EXPECT_TRUE(DeleteTree(tmp / "work")); // nothing there is success too
}

TEST(Paths, SystemTempFolderOrder) {
    TTempFolder tmp;
    TEnvironmentScope runtime("XDG_RUNTIME_DIR", tmp.Path() + "/");
    TEnvironmentScope temp("TMPDIR", "/var/tmp");
    EXPECT_EQ(SystemTempFolder(), tmp.Path());
    setenv("XDG_RUNTIME_DIR", (tmp / "missing").c_str(), 1);
    EXPECT_EQ(SystemTempFolder(), "/var/tmp");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    EXPECT_EQ(SystemTempFolder(), "/tmp");
}

} // namespace
