/*
 * Tests how site archives are listed and unpacked. A fixture builds real zip, 7z and tar archives
 * in a scratch folder and registers each one in a TSiteArchives registry. It gives each archive a
 * file and an unpack folder, then loads its entries, in that order. The tests check entry order
 * and paths, the choice of start and folder index pages, and lookups by archive and local path.
 * They also check single-entry extraction with its refusals for a high ratio and for too little
 * room, URL forms, and the registry's name and label rules.
 */
#include "site/SiaUnpacker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "SiteTestSupport.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

namespace {

using namespace sitetest;

// A working folder in a scratch temporary folder, and site archives opened
// the way the controller opens them.
class SiteArchiveTest : public ::testing::Test {
protected:
    // Runs after the Temp member has been constructed, so the working folder made here lies below
    // that scratch scope, as WorkFolderTest shows GetWorkFolder resolving there.
    void SetUp() override { ForceDirectories(GetWorkFolder()); }

    std::shared_ptr<TSiteArchive> Open(const std::string& archiveName,
                                       const std::vector<std::string>& names) {
        // The archive is written to the scratch folder under archiveName, holding the names in the
        // order given; names ending in '/' are folder entries.
        return OpenFile(MakeArchive(Temp.Scratch.Path(), archiveName, names));
    }

    // Unpacking into folder, when one is given.
    std::shared_ptr<TSiteArchive> OpenFile(const std::string& path,
                                           const std::string& folder = {}) {
        // The registry key is the file's base name without its last extension, so manual.zip gives
        // manual and a.tar.gz gives a.tar.
        auto archive = Archives.Add(ExtractArchiveName(path));
        archive->SetFileName(path);
        // By default an archive unpacks below the working folder plus its name, so manual.zip
        // gives <work>/manual, the path the listing test expects.
        archive->SetFolder(folder.empty() ? GetWorkFolder() + "/" + archive->ArchiveName()
                                          : folder);
        // Only lists entries; the extraction tests show nothing is written until an entry's
        // Extract is called.
        archive->LoadEntries();
        return archive;
    }

    static std::vector<std::string> PathsOf(const TSiteArchive& archive) {
        std::vector<std::string> paths;
        // EntryCount and EntryAt count files only, since folder entries are left out of the
        // listing.
        for (int i = 0; i < archive.EntryCount(); ++i)
            paths.push_back(archive.EntryAt(i)->ArchivePath());
        return paths;
    }

    static std::string StartPageOf(const TSiteArchive& archive) {
        const TSiaIndivisualInfo* page = archive.FindStartPage();
        // A missing page becomes "(none)" so that the cases compare plain strings.
        return page ? page->ArchivePath() : "(none)";
    }

    // Declared before Archives, so the registry is destroyed before the scratch scope it points
    // into.
    TempFolderScope Temp;
    TSiteArchives Archives;
};

TEST_F(SiteArchiveTest, ListsFilesInArchiveOrderWithoutFolderEntries) {
    // The folder entries img/ and doc/ drop out, and the files keep archive order rather than
    // sorted order, b.gif before a.gif.
    auto archive = Open("manual.zip", {"index.htm", "img/", "img/b.gif", "img/a.gif", "doc/"});
    EXPECT_EQ(PathsOf(*archive), (std::vector<std::string>{"index.htm", "img/b.gif", "img/a.gif"}));
    const TSiaIndivisualInfo& entry = *archive->EntryAt(1);
    // The local path is the archive's folder joined with the entry's archive path.
    EXPECT_EQ(entry.LocalPath(), GetWorkFolder() + "/manual/img/b.gif");
    EXPECT_EQ(entry.LocalFileName(), "b.gif");
    EXPECT_EQ(&entry.Owner(), archive.get());
    // Three files make index 3 past the end, which yields nullptr rather than throwing.
    EXPECT_EQ(archive->EntryAt(3), nullptr);
}

TEST_F(SiteArchiveTest, StartPageIsTheShallowestIndexExactNamesFirstThenArchiveOrder) {
    // The cases trace the rule. The shallowest candidate wins, so a root genindex.html beats
    // sub/index.html. At equal depth an exact index name, in any case, beats one that only ends in
    // index. Remaining ties go to archive order, so a/index.htm beats b/index.html. index.txt and
    // index.html.bak are no candidates at all.
    const struct {
        std::vector<std::string> names;
        std::string startPage;
    } cases[] = {
        {{"sub/index.htm", "index.html"}, "index.html"},
        {{"a/index.htm", "b/index.html"}, "a/index.htm"},
        {{"x.htm", "Index.HTM"}, "Index.HTM"},
        {{"docs/myindex.htm", "docs/deep/index.htm"}, "docs/myindex.htm"},
        {{"a.htm", "index.txt", "index.html.bak"}, "(none)"},
        // A Sphinx build lists its general index first.
        {{"genindex.html", "search.html", "index.html"}, "index.html"},
        {{"a/myindex.htm", "b/genindex.html", "c/INDEX.HTM", "d/index.html"}, "c/INDEX.HTM"},
        {{"genindex.html", "sub/index.html"}, "genindex.html"},
    };
    // Each case gets its own archive name, so their registry entries and unpack folders do not
    // collide.
    int n = 0;
    for (const auto& c : cases) {
        auto archive = Open("case" + std::to_string(n++) + ".zip", c.names);
        EXPECT_EQ(StartPageOf(*archive), c.startPage) << archive->ArchiveName();
    }
}

TEST_F(SiteArchiveTest, FolderIndexPage) {
    auto archive = Open("site.zip", {"index.html", "docs/a.htm", "docs/INDEX.HTML",
                                     "docs/index.htm", "docs/sub/index.htm"});
    // Folder names match without regard to case and with or without a trailing '/', and an empty
    // folder means the root. Only pages directly inside count, so docs/sub/deeper has none, and
    // doc is no prefix match for docs. In docs, INDEX.HTML wins because it precedes index.htm in
    // archive order.
    const struct {
        std::string folder, page;
    } cases[] = {
        {"", "index.html"},
        {"docs", "docs/INDEX.HTML"},
        {"docs/", "docs/INDEX.HTML"},
        {"Docs/Sub/", "docs/sub/index.htm"},
        {"docs/sub/deeper", "(none)"},
        {"doc", "(none)"},
    };
    for (const auto& c : cases) {
        const TSiaIndivisualInfo* page = archive->FindFolderIndexPage(c.folder);
        EXPECT_EQ(page ? page->ArchivePath() : "(none)", c.page) << "folder '" << c.folder << "'";
    }
}

TEST_F(SiteArchiveTest, EntryByLocalPathIsCaseSensitive) {
    auto archive = Open("manual.zip", {"index.htm", "Page.htm"});
    const std::string folder = GetWorkFolder() + "/manual/";
    // Local-path lookups compare bytes exactly, unlike archive-path lookups, and the archive
    // folder itself is no entry.
    EXPECT_EQ(archive->FindEntryByLocalPath(folder + "Page.htm"), archive->EntryAt(1));
    EXPECT_EQ(archive->FindEntryByLocalPath(folder + "page.htm"), nullptr);
    EXPECT_EQ(archive->FindEntryByLocalPath(folder), nullptr);
}

// Thousands of entries, with names that differ only in case, one file
// appended again (the later one is the one unpacked) and index pages at
// several depths: the compact listing answers as a small one does.
TEST_F(SiteArchiveTest, ManyEntriesAnswerLookupsCaseRulesAndSupersededEntries) {
    const std::string source = Temp.Scratch.Path() + "/many";
    // Page i goes to folder d(i mod 40), so for example d12/page12.htm exists.
    constexpr int kPages = 3000;
    std::vector<std::string> names;
    for (int i = 0; i < kPages; ++i)
        names.push_back('d' + std::to_string(i % 40) + "/page" + std::to_string(i) + ".htm");
    // In archive order: the deeper index first, the case twins, the file
    // that is appended again later.
    const std::vector<std::string> special = {"d7/index.html", "Case/Twin.htm", "case/twin.htm",
                                              "dup.htm",       "d7/INDEX.HTM",  "index.htm"};
    // The special names go in at position 1000, which puts the first dup.htm at index 1003, the
    // index checked further down.
    names.insert(names.begin() + 1000, special.begin(), special.end());
    std::string list;
    for (const std::string& name : names) {
        WriteFile(source + "/" + name, ContentOf(name));
        list += name + "\n";
    }
    WriteFile(source + "/list.txt", list);
    const std::string tar = Temp.Scratch.Path() + "/many.tar";
    // tar -T reads the names from list.txt, so the archive's order is exactly that of names.
    RunCommand("cd " + Quote(source) + " && tar -cf " + Quote(tar) + " -T list.txt");
    // Rewritten only after the first tar run, so the appended copy differs in content from the
    // listed one.
    WriteFile(source + "/dup.htm", "the later dup.htm");
    // -r appends to the still uncompressed tar, which is then gzipped into many.tar.gz.
    RunCommand("cd " + Quote(source) + " && tar -rf " + Quote(tar) + " dup.htm && gzip " +
               Quote(tar));

    auto archive = OpenFile(tar + ".gz");
    // The appended dup.htm is a separate entry, hence one more than names.
    ASSERT_EQ(archive->EntryCount(), int(names.size()) + 1) << "both dup.htm are listed";
    // Every 97th name is sampled. The duplicate comes last, so each first copy keeps its index
    // from names.
    for (size_t i = 0; i < names.size(); i += 97) {
        const TSiaIndivisualInfo* entry = archive->FindEntryByArchivePath(names[i]);
        ASSERT_NE(entry, nullptr) << names[i];
        EXPECT_EQ(entry, archive->EntryAt(int(i))) << names[i];
        EXPECT_EQ(archive->FindEntryByLocalPath(entry->LocalPath()), entry) << names[i];
    }
    const auto pathOf = [&](const std::string& path) {
        const TSiaIndivisualInfo* entry = archive->FindEntryByArchivePath(path);
        return entry ? entry->ArchivePath() : "(none)";
    };
    // An archive path with a trailing '/', or naming a folder such as d7, finds nothing.
    struct TCase {
        std::string asked, found;
    } cases[] = {
        {"Case/Twin.htm", "Case/Twin.htm"}, // exact names first
        {"case/twin.htm", "case/twin.htm"},
        {"CASE/TWIN.HTM", "Case/Twin.htm"}, // else the first of any case
        {"D12/PAGE12.HTM", "d12/page12.htm"},
        {"d12/page12.htm/", "(none)"},
        {"d12/page99999.htm", "(none)"},
        {"d7", "(none)"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(pathOf(c.asked), c.found) << c.asked;
    const std::string folder = archive->Folder() + "/";
    EXPECT_EQ(archive->FindEntryByLocalPath(folder + "CASE/TWIN.HTM"), nullptr)
        << "local paths are exact";

    // index.htm at the root outranks both d7 index pages, although it comes after them.
    EXPECT_EQ(StartPageOf(*archive), "index.htm") << "the shallowest";
    const TSiaIndivisualInfo* folderIndex = archive->FindFolderIndexPage("d7");
    ASSERT_NE(folderIndex, nullptr);
    EXPECT_EQ(folderIndex->ArchivePath(), "d7/index.html") << "the first in archive order";

    const TSiaIndivisualInfo* dup = archive->FindEntryByArchivePath("dup.htm");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup, archive->EntryAt(1000 + 3)) << "the first of a name is the one served";
    dup->Extract({});
    EXPECT_EQ(ReadFile(dup->LocalPath()), "the later dup.htm") << "the appended file is unpacked";
    const TSiaIndivisualInfo* page = archive->FindEntryByArchivePath(names.back());
    ASSERT_NE(page, nullptr);
    // The last name lies beyond the 97 stride, so it is looked up and unpacked here as well.
    page->Extract({});
    EXPECT_EQ(ReadFile(page->LocalPath()), ContentOf(names.back()));
}

TEST_F(SiteArchiveTest, ExtractUnpacksOneEntryToItsLocalPath) {
    // The same single-entry checks run for zip, 7z and gzipped tar.
    for (const std::string name : {"manual.zip", "manual7.7z", "manualtgz.tar.gz"}) {
        auto archive = Open(name, {"index.htm", "html/deep/page.htm", "other.htm"});
        const std::string folder = archive->Folder() + "/";
        const TSiaIndivisualInfo* found =
            archive->FindEntryByLocalPath(folder + "html/deep/page.htm");
        ASSERT_NE(found, nullptr) << name;
        const TSiaIndivisualInfo& entry = *found;
        entry.Extract({});
        EXPECT_EQ(ReadFile(entry.LocalPath()), ContentOf("html/deep/page.htm")) << name;
        EXPECT_FALSE(FileExists(folder + "index.htm")) << name << ": only the one entry";
        EXPECT_FALSE(FileExists(folder + "other.htm")) << name << ": only the one entry";
        EXPECT_EQ(archive->Options().n, 1);

        // The file is removed first, so ExtractForDrag has to write it again rather than find it
        // in place.
        DeleteTree(entry.LocalPath());
        entry.ExtractForDrag({});
        EXPECT_EQ(ReadFile(entry.LocalPath()), ContentOf("html/deep/page.htm")) << name;
        EXPECT_EQ(archive->Options().n, 0);
    }
}

// Whether anything at all was written below a folder.
bool HoldsFiles(const std::string& folder) {
    // find lists the regular files below the folder, and test -n succeeds only when that list is
    // non-empty. Errors from find are discarded, so a missing folder counts as holding nothing.
    return std::system(("test -n \"$(find " + Quote(folder) + " -type f 2>/dev/null)\"").c_str()) ==
           0;
}

TEST_F(SiteArchiveTest, DecompressionBombIsRefusedWithItsReasonUnlessAllowed) {
    // 40 MiB of zero bytes packs into very little, giving the high ratio that the default limits
    // refuse.
    const TFiles files = {{"bomb.bin", std::string(40 << 20, '\0')}, {"index.htm", "<p>x</p>"}};
    for (const std::string name : {"bomb.zip", "bomb7.7z"}) {
        auto archive = OpenFile(MakeArchiveOf(Temp.Scratch.Path(), name, files));
        const TSiaIndivisualInfo& bomb = *archive->EntryAt(0);
        // Size is the unpacked size from the listing, known before anything is extracted.
        ASSERT_EQ(bomb.Size(), 40u << 20) << name;
        try {
            bomb.Extract({});
            ADD_FAILURE() << name << ": unpacked";
        } catch (const EUnpackRefused& e) {
            EXPECT_EQ(e.Kind(), EUnpackRefused::TKind::HighRatio) << name;
            EXPECT_NE(std::string(e.what()).find("40 MiB"), std::string::npos) << e.what();
        }
        // A refused entry leaves no partial file anywhere below the archive folder.
        EXPECT_FALSE(HoldsFiles(archive->Folder())) << name << ": something was left";
        // A refusal does not keep other entries of the same archive from being unpacked.
        archive->EntryAt(1)->Extract({});
        EXPECT_TRUE(FileExists(archive->EntryAt(1)->LocalPath())) << name;

        // TUnpackLimits{true} lets the same entry through. Its full size on disk is checked with
        // stat instead of reading 40 MiB.
        bomb.Extract(TUnpackLimits{true});
        struct stat st;
        ASSERT_EQ(stat(bomb.LocalPath().c_str(), &st), 0) << name;
        EXPECT_EQ(uint64_t(st.st_size), 40u << 20) << name;
        // Removes the unpacked 40 MiB before the next archive is tried.
        DeleteTree(archive->Folder());
    }
}

// A small tmpfs stands for a working folder that has filled up.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& path) : FPath(path) {
        ForceDirectories(path);
        // A failed mount, which happens without the needed privileges, is recorded rather than
        // thrown, so the test can skip.
        FMounted =
            std::system(
                ("mount -t tmpfs -o size=80m tmpfs " + Quote(path) + " 2>/dev/null").c_str()) == 0;
    }
    ~SmallFileSystem() {
        // Only what was mounted is unmounted; -l detaches it even if files below are still open.
        if (FMounted)
            std::system(("umount -l " + Quote(FPath)).c_str());
    }
    bool Mounted() const { return FMounted; }

private:
    std::string FPath;
    bool FMounted = false;
};

TEST_F(SiteArchiveTest, EntryLargerThanTheFreeSpaceIsRefusedWithItsReason) {
    SmallFileSystem small(Temp.Scratch.Path() + "/small");
    if (!small.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // 80 MiB less the reserve leaves 16 MiB for unpacking.
    auto archive = OpenFile(MakeArchiveOf(Temp.Scratch.Path(), "large.zip",
                                          {{"large.bin", std::string(20 << 20, 'x')},
                                           {"fits.bin", std::string(8 << 20, 'x')}}),
                            Temp.Scratch.Path() + "/small/large");
    // These limits lift the ratio refusal, so for the 20 MiB entry only the lack of room is left
    // as a reason.
    const TUnpackLimits allowed{true};
    try {
        archive->EntryAt(0)->Extract(allowed);
        ADD_FAILURE() << "unpacked";
    } catch (const EUnpackRefused& e) {
        EXPECT_EQ(e.Kind(), EUnpackRefused::TKind::NoRoom);
        EXPECT_NE(std::string(e.what()).find("空き容量"), std::string::npos) << e.what();
    }
    // The refusal comes before anything is written below the folder.
    EXPECT_FALSE(HoldsFiles(archive->Folder()));
    // The 8 MiB entry fits within the 16 MiB left, so it is unpacked.
    archive->EntryAt(1)->Extract(allowed);
    EXPECT_TRUE(FileExists(archive->EntryAt(1)->LocalPath()));
}

TEST_F(SiteArchiveTest, ArchiveIsFoundByItsFileOnceListed) {
    auto listed = Open("manual.zip", {"index.htm"});
    EXPECT_EQ(Archives.FindByFileName(Temp.Scratch.Path() + "/manual.zip"), listed);
    // File names match as a whole path, not by base name.
    EXPECT_EQ(Archives.FindByFileName(Temp.Scratch.Path() + "/other/manual.zip"), nullptr);
    // An archive that has been added but not loaded is not found by its file name, so this lookup
    // covers only listed archives.
    auto pending = Archives.Add("pending");
    pending->SetFileName(Temp.Scratch.Path() + "/pending.zip");
    EXPECT_EQ(Archives.FindByFileName(Temp.Scratch.Path() + "/pending.zip"), nullptr);
}

TEST_F(SiteArchiveTest, UrlInShortAndFullPathForm) {
    auto archive = Open("my manual.zip", {"html/my page#1.htm"});
    const TSiaIndivisualInfo& entry = *archive->EntryAt(0);
    // In the short form port 80 is left out, and the archive name and path are percent-encoded, '
    // ' to %20 and '#' to %23.
    EXPECT_EQ(entry.Url(80, false), "http://localhost/my%20manual/html/my%20page%231.htm");
    // In the full-path form, the archive's whole file path takes the name's place, first through
    // EncodeFullPath and then URL-encoded.
    EXPECT_EQ(entry.Url(8080, true), "http://localhost:8080/" +
                                         EncodeUrlPath(EncodeFullPath(archive->FileName())) +
                                         "/html/my%20page%231.htm");
    EXPECT_EQ(DecodeFullPath(EncodeFullPath(archive->FileName())),
              Temp.Scratch.Path() + "/my manual.zip");
}

TEST(SiaUtilsLibraries, DllAvailableAsksTheCatalogueAndServesCompressedTarWithTheTarLibrary) {
    for (TArchiverType type : {atZip, at7z, atTar, atTgz, atBZ2, atLha})
        EXPECT_TRUE(DllAvailable(type)) << "type " << type;
    // Gzipped and bzip2 tar both report the Tar32 library.
    EXPECT_EQ(ArchiverDllType(atTgz), TAHDllType::Tar32);
    EXPECT_EQ(ArchiverDllType(atBZ2), TAHDllType::Tar32);
    for (TArchiverType type : {atNone, atAutoDetect, atYz1, atGCA, atBel})
        EXPECT_FALSE(DllAvailable(type)) << "type " << type;
}

TEST(SiteArchiveEntry, ShiftJisTrailByteIsNeverTakenForASeparator) {
    // The code page is process-wide, so it is set back to Utf8 at the end for later tests.
    SetSystemCodePage(TCodePage::Cp932);
    const std::string stored = "dir\\\x95\x5C\\\x95\x5C.htm"; // dir\<kanji>\<kanji>.htm
    const std::string archivePath = EntryArchivePath(stored);
    // Under Cp932 a 0x5C that is the trail byte of a double-byte character stays, and only
    // standalone backslashes become '/'.
    EXPECT_EQ(archivePath, "dir/\x95\x5C/\x95\x5C.htm");
    // An entry's local path and file name are made of its archive path so.
    EXPECT_EQ(JoinLocalPath("/w/\x95\x5C", archivePath), "/w/\x95\x5C/dir/\x95\x5C/\x95\x5C.htm");
    EXPECT_EQ(ExtractFileName(archivePath), "\x95\x5C.htm");
    SetSystemCodePage(TCodePage::Utf8);
}

TEST(SiteArchives, RegistryLookups) {
    TempFolderScope temp;
    TSiteArchives archives;
    auto manual = archives.Add("Manual");
    auto other = archives.Add("other");
    EXPECT_EQ(archives.Find("manual"), manual);
    EXPECT_EQ(archives.Find("OTHER"), other);
    EXPECT_EQ(archives.Find("none"), nullptr);
    EXPECT_EQ(manual->ArchiveName(), "Manual");
    // The label is the lower-cased name.
    EXPECT_EQ(manual->SiteLabel(), "manual");
    // Too long for a host name: numbered, and still its own.
    const auto longer = archives.Add(std::string(200, 'x') + " 1");
    const auto longest = archives.Add(std::string(200, 'x') + " 2");
    // Names too long for a label become n-- and a number; here 3 and 4 match each archive's place
    // of addition in this registry.
    EXPECT_EQ(longer->SiteLabel(), "n--3");
    EXPECT_EQ(longest->SiteLabel(), "n--4");
    archives.Remove(longer->ArchiveName());
    archives.Remove(longest->ArchiveName());

    EXPECT_EQ(archives.UnusedName("none"), "none");
    // UnusedName compares names without case and appends ~2, ~3 and so on, keeping the caller's
    // spelling, as in MANUAL~3.
    EXPECT_EQ(archives.UnusedName("manual"), "manual~2");
    archives.Add("manual~2");
    EXPECT_EQ(archives.UnusedName("MANUAL"), "MANUAL~3");

    // Removal also ignores case, which leaves other and manual~2, hence a count of 2.
    archives.Remove("MANUAL");
    EXPECT_EQ(archives.Find("manual"), nullptr);
    EXPECT_EQ(archives.Count(), 2);
    try {
        // The name is gone now, so Remove throws runtime_error with the fixed message checked
        // below.
        archives.Remove("manual");
        ADD_FAILURE() << "removing an unknown name must raise";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "指定したアーカイブネームが存在しません。");
    }
}

} // namespace
