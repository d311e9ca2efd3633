/*
 * Tests how archive entry names are split into components that must stay below the destination,
 * and how TSafeDestination creates files there. It checks that writes never follow symbolic links,
 * that existing files are kept or replaced, that permissions are set, and that an uncommitted file
 * leaves nothing behind. Each file goes through CreateFile, then Write, then Commit; the Write
 * helper runs them in that order and stops at the first failure.
 */
#include "core/SafeExtract.h"
#include "platform/CodePage.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An empty expected vector marks a name that must be refused with a non-empty error. Accepted
// names lose ".", empty components and a trailing separator, and both slash and backslash split.
TEST(SplitEntryPath, KeepsNamesBelowTheDestination) {
    struct {
        std::string name;
        std::vector<std::string> components; // empty: refused
    } cases[] = {
        {"a/b c/d.txt", {"a", "b c", "d.txt"}},
        {"a\\b.txt", {"a", "b.txt"}},
        {"./a//b/", {"a", "b"}},
        {"a/..b/c..", {"a", "..b", "c.."}},
        {"../escape", {}},
        {"a/../../escape", {}},
        {"a\\..\\escape", {}},
        {"/etc/passwd", {}},
        {"\\abs", {}},
        {"C:/x", {}},
        {".", {}},
        {"", {}},
    };
    // The UTF-8 page keeps the backslash case a separator; this test changes the page without
    // restoring it.
    SetSystemCodePage(TCodePage::Utf8);
    for (const auto& c : cases) {
        std::vector<std::string> components;
        std::string error;
        bool ok = SplitEntryPath(c.name, components, error);
        EXPECT_EQ(ok, !c.components.empty()) << c.name;
        if (ok)
            EXPECT_EQ(components, c.components) << c.name;
        else
            EXPECT_FALSE(error.empty()) << c.name;
    }
}

// Under CP932 the 0x5C that follows a lead byte belongs to the character; the page is set back to
// UTF-8 before the comparison.
TEST(SplitEntryPath, Cp932TrailByteIsNoSeparator) {
    SetSystemCodePage(TCodePage::Cp932);
    std::vector<std::string> components;
    std::string error;
    EXPECT_TRUE(SplitEntryPath("dir\\\x95\x5C\x8E\xA6.txt", components, error));
    SetSystemCodePage(TCodePage::Utf8);
    EXPECT_EQ(components, (std::vector<std::string>{"dir", "\x95\x5C\x8E\xA6.txt"}));
}

bool Write(TSafeDestination& destination, const std::vector<std::string>& components,
           const std::string& text, std::string& error) {
    // CreateFile sets skipped when a Keep destination finds the file already there; this helper
    // ignores it and reports only success.
    bool skipped = false;
    auto file = destination.CreateFile(components, 0, skipped, error);
    // Short-circuits: a null file, a failed write or a failed commit each make the result false,
    // and Commit runs only after all the data is written.
    return file && file->Write(text.data(), text.size()) && file->Commit(0, error);
}

// Builds dest/linked as a link to a folder outside and dest/file.txt as a link to a file outside,
// then checks that neither lets a write escape dest.
TEST(SafeDestination, NeverWritesThroughLinks) {
    TTempFolder root;
    ASSERT_EQ(mkdir((root / "outside").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "dest").c_str(), 0700), 0);
    WriteFile(root / "outside/target.txt", "untouched");
    ASSERT_EQ(symlink((root / "outside").c_str(), (root / "dest/linked").c_str()), 0);
    ASSERT_EQ(symlink((root / "outside/target.txt").c_str(), (root / "dest/file.txt").c_str()), 0);

    TSafeDestination destination(root / "dest", TExistingFile::Replace);
    ASSERT_TRUE(destination.IsOpen());
    std::string error;
    // A link to a folder is not a folder to descend into.
    EXPECT_FALSE(Write(destination, {"linked", "new.txt"}, "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(FileExists(root / "outside/new.txt"));
    // A link at the file's name is replaced, its target left alone.
    EXPECT_TRUE(Write(destination, {"file.txt"}, "new", error)) << error;
    EXPECT_EQ(ReadFile(root / "outside/target.txt"), "untouched");
    // lstat rather than stat, so the test sees the entry itself; a regular file proves the link
    // was replaced rather than followed.
    struct stat st {};
    ASSERT_EQ(lstat((root / "dest/file.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(root / "dest/file.txt"), "new");
}

// The Replace destination creates the missing folders new/dest and a/b, and its second write
// overwrites the first.
TEST(SafeDestination, CreatesFoldersAndKeepsOrReplacesExistingFiles) {
    TTempFolder root;
    std::string error;
    {
        TSafeDestination replace(root / "new/dest", TExistingFile::Replace);
        ASSERT_TRUE(replace.IsOpen()) << replace.OpenError();
        ASSERT_TRUE(Write(replace, {"a", "b", "c.txt"}, "first", error)) << error;
        ASSERT_TRUE(Write(replace, {"a", "b", "c.txt"}, "second", error)) << error;
    }
    EXPECT_EQ(ReadFile(root / "new/dest/a/b/c.txt"), "second");
    // Opened after the Replace destination's scope has ended, on the same folder.
    TSafeDestination keep(root / "new/dest", TExistingFile::Keep);
    bool skipped = false;
    // Keep yields no file and sets skipped, so the existing content stays.
    EXPECT_EQ(keep.CreateFile({"a", "b", "c.txt"}, 0, skipped, error), nullptr);
    EXPECT_TRUE(skipped);
    EXPECT_EQ(ReadFile(root / "new/dest/a/b/c.txt"), "second");
    // A folder in the way of a file is an error, not a replacement.
    EXPECT_EQ(keep.CreateFile({"a", "b"}, 0, skipped, error), nullptr);
    EXPECT_FALSE(skipped);
}

// With umask 027 the mode is the recorded mode minus special bits, masked by the umask, with owner
// read and write added: 0644 gives 0640, 04755 gives 0750, 0200 gives 0600, and 0 falls back to
// 0666 masked, i.e. 0640.
TEST(SafeDestination, FilesGetTheRecordedPermissionsMaskedByTheUmask) {
    TTempFolder root;
    TSafeDestination destination(root.Path(), TExistingFile::Replace);
    // The previous umask is saved so it can be put back after the loop.
    const mode_t saved = umask(027);
    const struct {
        uint32_t recorded;
        mode_t made;
    } cases[] = {
        {0644, 0640}, {0755, 0750}, {0600, 0600}, {04755, 0750}, // no special bits
        {0200, 0600},                                            // the program must still read it
        {0, 0640},                                               // nothing recorded
    };
    for (const auto& c : cases) {
        std::string error;
        bool skipped = false;
        std::string name = "f";
        name += std::to_string(c.recorded); // not "f" + ...: g++ 12 warns falsely (-Wrestrict)
        auto file = destination.CreateFile({name}, c.recorded, skipped, error);
        ASSERT_TRUE(file && file->Commit(0, error)) << error;
        struct stat st {};
        ASSERT_EQ(stat((root / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.made) << std::oct << c.recorded;
    }
    umask(saved);
}

// The file object is destroyed at the end of the inner scope without Commit; rmdir then succeeds
// only if neither the file nor any temporary was left.
TEST(SafeDestination, AnUncommittedFileLeavesNothing) {
    TTempFolder root;
    TSafeDestination destination(root.Path(), TExistingFile::Replace);
    std::string error;
    bool skipped = false;
    {
        auto file = destination.CreateFile({"half.txt"}, 0, skipped, error);
        ASSERT_NE(file, nullptr) << error;
        ASSERT_TRUE(file->Write("abc", 3));
    }
    EXPECT_EQ(rmdir(root.Path().c_str()), 0) << "the folder should be empty again";
    // Recreates the removed folder so TTempFolder still has something to delete.
    mkdir(root.Path().c_str(), 0700);
}

} // namespace
