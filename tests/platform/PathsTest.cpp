/*
 * Checks the path helpers: lexical expansion of relative and dotted names against the current
 * folder, splitting a path into folder, name and extension, classifying folders and tightening
 * their permissions, deleting or emptying trees without following symbolic links, and choosing the
 * system temporary folder from XDG_RUNTIME_DIR, then TMPDIR, then /tmp. Each test builds its
 * fixtures in a fresh TTempFolder that is deleted with its contents when the test ends. Tests that
 * depend on the current folder or the environment change them through scope objects. The case of a
 * folder owned by another user only runs as root.
 */
#include "platform/Paths.h"

#include "support/Environment.h"
#include "support/Files.h"
#include "support/OrdinaryUser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

namespace {

TEST(Paths, ExpandFileNameIsLexical) {
    TTempFolder tmp;
    // The relative cases resolve against the current folder, so it is pinned to the temporary
    // folder while the scope lives.
    TCurrentFolderScope cwd(tmp.Path());
    const std::string here = tmp.Path();
    // Worked case: with here "/tmp/volnix-test-abc", ".." must give "/tmp"; ExtractFilePath yields
    // "/tmp/" and the substr drops its trailing slash. A trailing slash on input is kept, ".."
    // above the root stops at "/", and an empty name stays empty instead of becoming the current
    // folder.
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
    // The link points at /usr, so resolving it would give "/z"; the expected here + "/z" shows
    // ".." only cancels the name before it.
    EXPECT_EQ(ExpandFileName("link/../z"), here + "/z");
}

TEST(Paths, NameParts) {
    // The extension comes from the last dot of the name part only: "/a.d/volnix" has none,
    // "b.tar.gz" gives ".gz", and ".hidden" counts wholly as an extension, so changing it leaves
    // just ".ini". A path ending in "/" has an empty name, so ChangeFileExt appends to the folder.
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
    // An intermediate folder, not only the last one, comes out with exactly 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(symlink((tmp / "a").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_TRUE(DirectoryExists(tmp / "link"));
    WriteFile(tmp / "file", "x");
    const bool root = geteuid() == 0;
    // Only root can make a folder owned by someone else; it is left world-writable so that any
    // change to it would show below.
    if (root) {
        ASSERT_EQ(mkdir((tmp / "foreign").c_str(), 0700), 0);
        ASSERT_EQ(chmod((tmp / "foreign").c_str(), 0777), 0);
        ASSERT_EQ(chown((tmp / "foreign").c_str(), 65534, 65534), 0);
    }

    const struct {
        std::string name;
        TFolderState state;
    } cases[] = {
        {"a/b/c", TFolderState::Own},       {"link", TFolderState::Link},
        {"file", TFolderState::NotFolder},  {"missing", TFolderState::Missing},
        {"foreign", TFolderState::Foreign},
    };
    // For every state the three calls must agree: InspectFolder classifies, IsPrivateFolder is
    // true only for Own, and MakeFolderPrivate reports the same state it found.
    for (const auto& c : cases) {
        if (c.name == "foreign" && !root)
            continue; // only root can give a folder away
        EXPECT_EQ(InspectFolder(tmp / c.name), c.state) << c.name;
        EXPECT_EQ(IsPrivateFolder(tmp / c.name), c.state == TFolderState::Own) << c.name;
        EXPECT_EQ(MakeFolderPrivate(tmp / c.name), c.state) << c.name;
    }
    // Neither a link's target nor another user's folder is changed.
    ASSERT_EQ(chmod((tmp / "a").c_str(), 0755), 0);
    EXPECT_EQ(MakeFolderPrivate(tmp / "link"), TFolderState::Link);
    ASSERT_EQ(stat((tmp / "a").c_str(), &st), 0);
    // Masking with 07777 also compares the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (root) {
        ASSERT_EQ(stat((tmp / "foreign").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
    }
}

TEST(Paths, OwnFolderIsMadePrivateWhateverItsMode) {
    TTempFolder tmp;
    RunAsOrdinaryUser(tmp.Path(), [&] {
        // Each starting mode, including sticky 01777 and no access at all 0000, must end as
        // exactly 0700; 0700 itself covers the case where nothing needs changing. The folder is
        // recreated each round because rmdir removes it.
        for (mode_t mode : {0777, 01777, 0750, 0000, 0700}) {
            ASSERT_EQ(mkdir((tmp / "work").c_str(), 0700), 0);
            ASSERT_EQ(chmod((tmp / "work").c_str(), mode), 0);
            EXPECT_EQ(MakeFolderPrivate(tmp / "work"), TFolderState::Own) << std::oct << mode;
            struct stat st;
            // lstat looks at the folder entry itself, not at anything it might point to.
            ASSERT_EQ(lstat((tmp / "work").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << mode;
            ASSERT_EQ(rmdir((tmp / "work").c_str()), 0);
        }
    });
}

TEST(Paths, DeleteTreeNeverFollowsLinks) {
    TTempFolder tmp;
    ASSERT_TRUE(ForceDirectories(tmp / "outside"));
    WriteFile(tmp / "outside/keep", "x");
    ASSERT_TRUE(ForceDirectories(tmp / "work/sub"));
    WriteFile(tmp / "work/sub/f", "x");
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "work/sub/link").c_str()), 0);

    // The link inside work/sub must be removed as a link, so outside/keep survives.
    EXPECT_TRUE(DeleteTree(tmp / "work"));
    EXPECT_FALSE(DirectoryExists(tmp / "work"));
    EXPECT_TRUE(FileExists(tmp / "outside/keep"));
    EXPECT_TRUE(DeleteTree(tmp / "work")); // nothing there is success too
}

TEST(Paths, EmptyFolderKeepsTheFolderAndNeverFollowsLinks) {
    TTempFolder tmp;
    WriteFile(tmp / "outside/keep", "x");
    WriteFile(tmp / "work/sub/f", "x");
    WriteFile(tmp / "work/.hidden", "x");
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "work/link").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "outside").c_str(), (tmp / "link").c_str()), 0);

    // A link to a folder is refused, even though its target holds files.
    EXPECT_FALSE(EmptyFolder(tmp / "link"));
    // Hidden files and subfolders go, while the folder stays and is left private; the rmdir below
    // succeeds only on an empty folder.
    EXPECT_TRUE(EmptyFolder(tmp / "work"));
    EXPECT_TRUE(IsPrivateFolder(tmp / "work"));
    EXPECT_EQ(rmdir((tmp / "work").c_str()), 0) << "the folder is left empty";
    EXPECT_TRUE(FileExists(tmp / "outside/keep"));
    // Unlike DeleteTree, a missing folder is a failure here.
    EXPECT_FALSE(EmptyFolder(tmp / "missing"));
}

TEST(Paths, SystemTempFolderOrder) {
    TTempFolder tmp;
    TEnvironmentScope runtime("XDG_RUNTIME_DIR", tmp.Path() + "/");
    TEnvironmentScope temp("TMPDIR", "/var/tmp");
    // A trailing slash on XDG_RUNTIME_DIR is dropped from the result.
    EXPECT_EQ(SystemTempFolder(), tmp.Path());
    // XDG_RUNTIME_DIR is used only if it names an existing folder, so here TMPDIR wins.
    setenv("XDG_RUNTIME_DIR", (tmp / "missing").c_str(), 1);
    EXPECT_EQ(SystemTempFolder(), "/var/tmp");
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    EXPECT_EQ(SystemTempFolder(), "/tmp");
}

// Values are expanded against the current folder and normalised. Worked case: with tmp
// "/tmp/volnix-test-abc", "..//tmp/../t" becomes "/tmp" + "/tmp/.." cancelled + "t", that is
// "/tmp/t", which equals ExtractFilePath(tmp) + "t"; "//" collapses to "/".
TEST(Paths, SystemTempFolderIsAbsoluteAndNormal) {
    TTempFolder tmp;
    TCurrentFolderScope here(tmp.Path());
    ASSERT_TRUE(ForceDirectories(tmp / "run"));
    const struct {
        std::optional<std::string> runtime, temp;
        std::string folder;
    } cases[] = {
        {tmp.Path() + "//run/", "/var/tmp", tmp / "run"},
        {"run", std::nullopt, tmp / "run"},
        {std::nullopt, "rel//x/./", tmp / "rel/x"},
        {std::nullopt, "..//tmp/../t", ExtractFilePath(tmp.Path()) + "t"},
        {std::nullopt, "//", "/"},
    };
    for (const auto& c : cases) {
        TEnvironmentScope runtime("XDG_RUNTIME_DIR", c.runtime);
        TEnvironmentScope temp("TMPDIR", c.temp);
        EXPECT_EQ(SystemTempFolder(), c.folder)
            << c.runtime.value_or("-") << " " << c.temp.value_or("-");
    }
}

} // namespace
