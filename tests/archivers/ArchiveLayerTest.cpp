// The built libraries through the program's own archive layer: the archive
// file lists them and extracts single entries with the options a site archive
// sets, and the catalogue finds each library usable.
#include "archive/ARCHIVES.h"
#include "archive/ArcHelp.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unistd.h>

namespace {

// Fixture folder path, fixed at build time.
const std::string kFixtures = FIXTURES;

// A site archive's request.
TArchiverOptions RequestOptions() {
    // The options every extraction in these tests uses, as a site archive sets them.
    TArchiverOptions options;
    SetEntryExtractionOptions(options, 1);
    return options;
}

// Entry name and attribute text of every record the listing gives.
std::map<std::string, std::string> List(TArchiveFile& archive) {
    // Keyed by name, so a name listed twice keeps the last record's attribute.
    std::map<std::string, std::string> records;
    archive.OpenArchive(nullptr, M_LIST_MODE);
    TIndivisualInfo info{};
    // The walk stops at the first nonzero result from FindFirst or FindNext.
    for (int r = archive.FindFirst("*", info); r == 0; r = archive.FindNext(info))
        records[info.szFileName] = info.szAttribute;
    archive.CloseArchive();
    return records;
}

// "drwxr-xr-x" and "----D" both count as folders.
bool IsFolder(const std::string& attribute) {
    return attribute[0] == 'd' || attribute.back() == 'D';
}

struct TLayerCase {
    const char* fixture;
    TArchiverType type;
};

// For each fixture: its type is detected, it is listed, and every non-folder entry is extracted
// alone into a fresh folder and compared with the source tree.
TEST(ArchiveLayer, EveryFormatListsAndExtractsThroughTheArchiveFile) {
    const TLayerCase cases[] = {
        {"fixture.lzh", atLha},     {"cp932.lzh", atLha},   {"fixture.zip", atZip},
        {"cp932.zip", atZip},       {"fixture.cab", atCab}, {"cp932.cab", atCab},
        {"fixture.tar", atTar},     {"fixture.tgz", atTgz}, {"fixture.taz", atTgz},
        {"fixture.tar.bz2", atBZ2}, {"fixture.rar", atRar}, {"fixture.7z", at7z},
        {"fixture.arj", atArj},     {"fixture.gza", atBga}, {"fixture.bza", atBga},
    };
    const TArchiverOptions options = RequestOptions();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TArchiveFile archive;
        archive.SetFileName(kFixtures + "/" + c.fixture);
        ASSERT_EQ(archive.ArchiverType(), c.type);
        auto records = List(archive);
        size_t files = 0;
        for (const auto& [name, attribute] : records) {
            if (IsFolder(attribute))
                continue;
            ++files;
            TTempFolder folder;
            ASSERT_EQ(archive.Extract(nullptr, &options, folder.Path(), {name}), 0)
                << name << " with " << archive.CommandLine();
            std::string local = name;
            // Listings may separate folders with backslashes; local paths use '/'.
            std::replace(local.begin(), local.end(), '\\', '/');
            std::string tree = kFixtures + "/tree/" + local;
            // Entries beyond tree/ are the CP932 names written by the fixture script,
            // 0x5C trail bytes after lead bytes of both ranges among them.
            const std::map<std::string, std::string> extras = {
                {"表示.txt", "shift-jis name\n"},
                {"sjis/表示.txt", "shift-jis name\n"},
                {"フォルダ/ソース.txt", "in a cp932 folder\n"},
                {"饅.txt", "饅\n"},
                {"臀.txt", "臀\n"},
                {"纊.txt", "纊\n"},
                {"sjis/饅.txt", "饅\n"},
                {"sjis/臀.txt", "臀\n"},
                {"sjis/纊.txt", "纊\n"}};
            // "?" makes an entry found neither in tree/ nor among the extras fail the comparison,
            // just as "<missing>" does for a file that was not written.
            std::string expected = FileExists(tree)      ? ReadFile(tree)
                                   : extras.count(local) ? extras.at(local)
                                                         : "?";
            EXPECT_EQ(ReadFile(folder / local, "<missing>"), expected) << name;
        }
        // Each fixture must hold at least one file, so an empty listing cannot pass.
        EXPECT_GE(files, 1U);
    }
}

TEST(ArchiveLayer, JarIsReadAsZip) {
    TTempFolder folder;
    // A zip copied under a .jar name; the entry name holds brackets, which must be taken
    // literally.
    WriteFile(folder / "app.jar", ReadFile(kFixtures + "/fixture.zip"));
    TArchiveFile archive;
    archive.SetFileName(folder / "app.jar");
    EXPECT_EQ(archive.ArchiverType(), atZip);
    auto options = RequestOptions();
    ASSERT_EQ(archive.Extract(nullptr, &options, folder / "out", {"docs/[1].htm"}), 0);
    EXPECT_EQ(ReadFile(folder / "out/docs/[1].htm"), ReadFile(kFixtures + "/tree/docs/[1].htm"));
}

TEST(ArchiveLayer, SelfExtractingNamesAreDetectedByContents) {
    TTempFolder folder;
    const std::pair<const char*, TArchiverType> cases[] = {
        {"fixture.lzh", atLha}, {"fixture.zip", atZip}, {"fixture.cab", atCab},
        {"fixture.rar", atRar}, {"fixture.arj", atArj}, {"fixture.tar", atTar},
    };
    for (const auto& [fixture, type] : cases) {
        // The .exe copies carry only the original contents, so detection must go by contents;
        // notanarchive.zip below gets atNone despite its extension.
        std::string exe = folder / (std::string(fixture) + ".exe");
        WriteFile(exe, ReadFile(kFixtures + "/" + fixture));
        EXPECT_EQ(ArchiverTypeFromContents(exe), type) << fixture;
    }
    EXPECT_EQ(ArchiverTypeFromContents(kFixtures + "/notanarchive.zip"), atNone);
}

TEST(ArchiveLayer, HelpFileIsReadByNameOrContentsAndTellsItsSiteFacts) {
    const std::string help = kFixtures + "/../books/help.chm";
    TTempFolder folder;
    WriteFile(folder / "HELP.EXE", ReadFile(help));
    EXPECT_EQ(ArchiverTypeFromContents(folder / "HELP.EXE"), atChm);
    EXPECT_EQ(ArchiverTypeFromContents(kFixtures + "/fixture.zip"), atZip)
        << "the help library takes no other format";

    TArchiveFile archive;
    archive.SetFileName(help);
    ASSERT_EQ(archive.ArchiverType(), atChm);
    ASSERT_FALSE(archive.OpenArchive(nullptr, M_LIST_MODE));
    EXPECT_EQ(archive.SiteInfo(SITE_INFO_START_PAGE), "intro.html");
    EXPECT_EQ(archive.SiteInfo(SITE_INFO_CONTENTS), "toc.hhc");
    EXPECT_EQ(archive.SiteInfo(SITE_INFO_CHARSET), "Shift_JIS");
    archive.CloseArchive();
    // Site facts are answered only while the archive is open; after closing, the start page is
    // empty.
    EXPECT_EQ(archive.SiteInfo(SITE_INFO_START_PAGE), "") << "only while open";

    const TArchiverOptions options = RequestOptions();
    ASSERT_EQ(archive.Extract(nullptr, &options, folder / "out", {"chapter2/deep/page.html"}), 0)
        << archive.CommandLine();
    EXPECT_EQ(ReadFile(folder / "out/chapter2/deep/page.html"),
              ReadFile(kFixtures + "/../books/help-src/chapter2/deep/page.html"));

    TArchiveFile book;
    // novel.EPUB is never written, so its type is judged from the name alone.
    book.SetFileName(folder / "novel.EPUB");
    EXPECT_EQ(book.ArchiverType(), atZip);
}

TEST(ArchiveLayer, CatalogueFindsEveryBuiltLibraryUsable) {
    // Every listed library type must report itself usable and name a library file.
    for (TAHDllType type : {TAHDllType::UnLha32, TAHDllType::SevenZip32, TAHDllType::UnZip32,
                            TAHDllType::Cab32, TAHDllType::Bga32, TAHDllType::Tar32,
                            TAHDllType::UnArj32, TAHDllType::UnRar32, TAHDllType::Chm32}) {
        TArcHelp help;
        help.SetAHDllType(type);
        EXPECT_TRUE(help.CanUseDll()) << static_cast<int>(type);
        EXPECT_FALSE(help.DLLName().empty()) << static_cast<int>(type);
    }
}

TEST(ArchiveLayer, HostileEntriesWriteNothingOutside) {
    TTempFolder root;
    const std::string dest = root / "site";
    TArchiveFile archive;
    archive.SetFileName(kFixtures + "/hostile.tar");
    auto records = List(archive);
    EXPECT_EQ(records.size(), 2U) << "only victim.txt and ok.txt are listed";
    auto options = RequestOptions();
    // Each of these names must be refused with a nonzero result.
    for (const char* name : {"../escape.txt", "sub/../../escape2.txt", "passwd", "hard"})
        EXPECT_NE(archive.Extract(nullptr, &options, dest, {name}), 0) << name;
    EXPECT_FALSE(FileExists(root / "escape.txt"));
    EXPECT_FALSE(FileExists(root / "escape2.txt"));
    EXPECT_FALSE(FileExists(dest + "/passwd"));
    // After the refusals, a plain entry still extracts normally.
    ASSERT_EQ(archive.Extract(nullptr, &options, dest, {"ok.txt"}), 0);
    EXPECT_EQ(ReadFile(dest + "/ok.txt"), "safe\n");
}

TEST(ArchiveLayer, CorruptArchiveGivesAnErrorResult) {
    TTempFolder folder;
    auto options = RequestOptions();
    TArchiveFile zip;
    zip.SetFileName(kFixtures + "/corrupt.zip");
    EXPECT_NE(zip.Extract(nullptr, &options, folder.Path(), {"big.txt"}), 0);
    EXPECT_FALSE(FileExists(folder / "big.txt"));
    TArchiveFile tgz;
    tgz.SetFileName(kFixtures + "/truncated.tgz");
    // A truncated tgz lists nothing, and extracting from it fails.
    EXPECT_TRUE(List(tgz).empty());
    EXPECT_NE(tgz.Extract(nullptr, &options, folder.Path(), {"big.txt"}), 0);
}

TEST(ArchiveLayer, NamesAreListedAndServedInTheirNormalFormAndLiterally) {
    // names.tgz holds "./" before every name, names.zip holds "docs//page.htm".
    const std::set<std::string> normal = {"index.html", "docs/page.htm", "*", "?", "a\"b.txt"};
    const auto options = RequestOptions();
    for (const char* fixture : {"names.tgz", "names.zip"}) {
        SCOPED_TRACE(fixture);
        TArchiveFile archive;
        archive.SetFileName(kFixtures + "/" + fixture);
        std::set<std::string> listed;
        for (const auto& [name, attribute] : List(archive))
            if (!IsFolder(attribute))
                listed.insert(name);
        EXPECT_EQ(listed, normal);
        for (const std::string& name : normal) {
            TTempFolder folder;
            ASSERT_EQ(archive.Extract(nullptr, &options, folder.Path(), {name}), 0)
                << name << " with " << archive.CommandLine();
            // A name that looks like a pattern matches only itself.
            std::set<std::string> written = {name};
            // A name inside a folder also writes that top folder, and nothing else may appear, so
            // "*" and "?" must extract only themselves.
            if (name.find('/') != std::string::npos)
                written.insert(name.substr(0, name.find('/')));
            EXPECT_EQ(TreeBelow(folder.Path()), written) << archive.CommandLine();
            EXPECT_EQ(ReadFile(folder / name, "<missing>"), "this is " + name + "\n");
        }
    }
}

TEST(ArchiveLayer, LastRegularEntryOfANameIsTheOneServed) {
    // linkfile.tar: a link then a file named index.html; news.txt twice.
    TArchiveFile archive;
    archive.SetFileName(kFixtures + "/linkfile.tar");
    const auto options = RequestOptions();
    // Each name must give the content of its last regular entry and write only that one file.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "the file after the link\n"},
        {"news.txt", "fresh news\n"},
        {"other.html", "the other page\n"},
    };
    for (const auto& [name, content] : cases) {
        TTempFolder folder;
        ASSERT_EQ(archive.Extract(nullptr, &options, folder.Path(), {name}), 0) << name;
        EXPECT_EQ(ReadFile(folder / name, "<missing>"), content) << name;
        EXPECT_EQ(TreeBelow(folder.Path()), std::set<std::string>{name});
    }
}

} // namespace
