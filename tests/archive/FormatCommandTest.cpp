/*
 * Tests the command text each archive format builds for an extraction, and how each format binds
 * its libraries. A parameterised test names a TArchiveFile, applies the site extraction options
 * and then a per-case adjustment, and extracts one entry to /w/m. Both CommandLine and the single
 * text that the library double's Main received must equal the expected string. Other tests cover
 * the Cab archive path, the LHA and ARJ option assertions, ZIP entry-name escaping, response
 * files, which ZIP library lists and which unpacks, the Yz1 password retries and the Yz1 library
 * fallback.
 */
#include "ArchiveTestSupport.h"

#include "archive/ArcHelp.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>

namespace {

// The library file of the test double that serves a type.
std::string LibraryOf(TArchiverType type) {
    // Folds the catalogue's library name to lower case to match the double file names such as
    // unlha32.dll.
    std::string file = FindArchiveFormat(type)->Library;
    std::transform(file.begin(), file.end(), file.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return file;
}

// What a site archive sets before extracting one entry.
void SetSiteOptions(TArchiveFile& archive) {
    // Applies the options a site archive uses for a one-entry extraction; for LHA they show up as
    // -+ -c1 -n1 -jse1 -jso1.
    SetEntryExtractionOptions(archive.Options(), 1);
}

// The extension of archive picks the format, entry is the one member extracted, and expected is
// the exact command text.
struct TCommandCase {
    const char* name;
    const char* archive;
    std::function<void(TArchiverOptions&)> adjust; // after the site options
    std::string entry;
    std::string expected;
};

class ExtractCommand : public ArchiveTest, public ::testing::WithParamInterface<TCommandCase> {};

// Each case goes through the archive file to the library; the library must
// receive exactly the expected text.
TEST_P(ExtractCommand, ReachesTheLibraryExactly) {
    UseDoubles({"all"});
    const TCommandCase& c = GetParam();
    TArchiveFile archive;
    archive.SetFileName(c.archive);
    // The double is chosen from the type that the name produced, so a wrong type would load
    // another library and leave this call list empty.
    TArchiverDouble library(DoublePath("all", LibraryOf(archive.ArchiverType())));
    SetSiteOptions(archive);
    if (c.adjust)
        c.adjust(archive.Options());
    EXPECT_EQ(archive.Extract(nullptr, nullptr, "/w/m", {c.entry}), 0);
    EXPECT_EQ(archive.CommandLine(), c.expected);
    EXPECT_EQ(library.CallsOf("Main"), (std::vector<std::string>{c.expected}));
}

// Leaves the site options untouched, for the cases that show each format's default command.
auto kNoChange = [](TArchiverOptions&) {};

// Each format places the archive, the /w/m folder with a trailing slash and the quoted entry in
// its own order and switch style. ZIP also turns the backslash into a slash and brackets the [,
// and 7-Zip writes the folder as -o before the archive.
INSTANTIATE_TEST_SUITE_P(
    SiteOptions, ExtractCommand,
    ::testing::Values(
        TCommandCase{"Lha", "/a/m.lzh", kNoChange, "html\\index.htm",
                     "x -+ -c1 -n1 -jse1 -jso1  \"/a/m.lzh\" \"/w/m/\" \"html\\index.htm\" "},
        TCommandCase{"Arj", "/a/m.arj", kNoChange, "a.htm",
                     "x -+ -c1 -n1 -jse1 -jso1  \"/a/m.arj\" \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Zip", "/a/m.zip", kNoChange, "html\\[1].htm",
                     "-x -o --i  \"/a/m.zip\" \"/w/m/\" \"html/[[]1].htm\" "},
        TCommandCase{"Cab", "/a/m.cab", kNoChange, "a.htm",
                     "-x -o -i  \"/a/m.cab\" \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Tar", "/a/m.tar", kNoChange, "d/a.htm",
                     "x --display-dialog=0  -f \"/a/m.tar\" -o \"/w/m/\" \"d/a.htm\" "},
        TCommandCase{"Tgz", "/a/m.tgz", kNoChange, "a.htm",
                     "x --display-dialog=0 -z  -f \"/a/m.tgz\" -o \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Bz2", "/a/m.bz2", kNoChange, "a.htm",
                     "x --display-dialog=0 -B  -f \"/a/m.bz2\" -o \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Rar", "/a/m.rar", kNoChange, "a.htm",
                     "-x  \"/a/m.rar\" \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Bga", "/a/m.gza", kNoChange, "a.htm",
                     "x -o -i -j  \"/a/m.gza\" \"/w/m/\" \"a.htm\" "},
        TCommandCase{"Yz1", "/a/m.yz1", kNoChange, "a.htm",
                     "x -+ -c1 -i  \"/a/m.yz1\" \"/w/m/\" \"a.htm\" "},
        TCommandCase{"SevenZip", "/a/m.7z", kNoChange, "a.htm",
                     "x -aoa -ms=off -hide \"-o/w/m/\"  \"/a/m.7z\" \"a.htm\" "}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case changes options after the site options. It shows that 0 is written as a switch, string
// switches are quoted with the dash inside, folders gain a slash, list items each repeat their
// switch, UserOptions goes before the archive and UserFileList after the entries.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ExtractCommand,
    ::testing::Values(
        TCommandCase{"LhaZeroSwitchIsWritten", "/a/m.lzh", [](auto& o) { o.x = 0; }, "a",
                     "x -+ -c1 -n1 -x0 -jse1 -jso1  \"/a/m.lzh\" \"/w/m/\" \"a\" "},
        TCommandCase{
            "LhaStringSwitchesListAndUserText", "/a/m.lzh",
            [](auto& o) {
                o.w = "/tmp/t";
                o.jo = "o";
                o.jx = {"*.bak", "*.tmp"};
                // gyx is a number and is written bare as -gyx2, unlike the quoted string switches
                // w and jo.
                o.gyx = 2;
                o.UserOptions = "-gm1";
                o.UserFileList = "b";
            },
            "a",
            "x -+ -c1 -n1 \"-w/tmp/t/\" \"-joo\" -jse1 -jso1 \"-jx*.bak\" \"-jx*.tmp\" -gyx2 -gm1 "
            "\"/a/m.lzh\" \"/w/m/\" \"a\" b"},
        TCommandCase{"ZipLeadingDashAndInnerDash", "/a/m.zip", [](auto& o) { o.x = 0; }, "-a-b.htm",
                     "-x -o --i -j  \"/a/m.zip\" \"/w/m/\" \"[-]a-b.htm\" "},
        TCommandCase{"ZipNotGivenXHasNoJ", "/a/m.zip",
                     [](auto& o) {
                         // Clearing c and n removes both -o and --i, and x left not given adds no
                         // -j, leaving only -x.
                         o.c = 0;
                         o.n = 0;
                     },
                     "a", "-x  \"/a/m.zip\" \"/w/m/\" \"a\" "},
        TCommandCase{"CabSwitches", "/a/m.cab",
                     [](auto& o) {
                         // Each changed option becomes a Cab switch of its own, here -r, -h with
                         // the folder, -j and -q; the folder gains a trailing slash like any
                         // other.
                         o.r = 1;
                         o.w = "/t";
                         o.x = 0;
                         o.ji = 1;
                     },
                     "a", "-x -o -i -r \"-h/t/\" -j -q  \"/a/m.cab\" \"/w/m/\" \"a\" "},
        TCommandCase{"TarSwitches", "/a/m.tar",
                     [](auto& o) {
                         o.a = 0;
                         o.o = 1;
                         o.p = 1;
                         o.x = 0;
                     },
                     "a",
                     "x -I --display-dialog=0 -g --check-all-path=1 --use-directory=0  -f "
                     "\"/a/m.tar\" -o \"/w/m/\" \"a\" "},
        TCommandCase{"TarKeepsAttributes", "/a/m.tar",
                     [](auto& o) {
                         // The tar command gains -AH and loses the --display-dialog=0 that the
                         // site options otherwise add.
                         o.a = 1;
                         o.n = 0;
                     },
                     "a", "x -AH  -f \"/a/m.tar\" -o \"/w/m/\" \"a\" "},
        TCommandCase{"TgzLevel", "/a/m.gz", [](auto& o) { o.jm = 9; }, "a",
                     "x --display-dialog=0 -z9  -f \"/a/m.gz\" -o \"/w/m/\" \"a\" "},
        TCommandCase{"Bz2Level", "/a/m.bz2", [](auto& o) { o.jm = 5; }, "a",
                     "x --display-dialog=0 -B5  -f \"/a/m.bz2\" -o \"/w/m/\" \"a\" "},
        TCommandCase{"RarJunkPathsNoOverwriteAndMore", "/a/m.rar",
                     [](auto& o) {
                         // For RAR, x = 0 changes the command from -x to -e, and the other options
                         // add -u, -y and -s.
                         o.x = 0;
                         o.c = -1;
                         o.m = 1;
                         o.p = 1;
                     },
                     "a", "-e -u -y -s  \"/a/m.rar\" \"/w/m/\" \"a\" "},
        TCommandCase{"BgaSwitches", "/a/m.bza",
                     [](auto& o) {
                         // jm = 3 becomes -l3, and x = 1 drops the -j of the default BGA command.
                         o.a = 1;
                         o.c = 0;
                         o.n = 0;
                         o.r = 1;
                         o.x = 1;
                         o.jm = 3;
                     },
                     "a", "x -a -n -r -l3  \"/a/m.bza\" \"/w/m/\" \"a\" "},
        TCommandCase{"Yz1ModeZero", "/a/m.yz1",
                     [](auto& o) {
                         // For Yz1, m sets the -c and -y values: 0 gives -c2 -y2, and 9 gives -c1
                         // -y0, as the next case shows.
                         o.m = 0;
                         o.p = 1;
                         o.x = 1;
                     },
                     "a", "x -+ -c2 -y2 -i -z1 -x1  \"/a/m.yz1\" \"/w/m/\" \"a\" "},
        TCommandCase{"Yz1ModeNine", "/a/m.yz1", [](auto& o) { o.m = 9; }, "a",
                     "x -+ -c1 -y0 -i  \"/a/m.yz1\" \"/w/m/\" \"a\" "},
        TCommandCase{
            "SevenZipJunkPaths", "/a/m.7z",
            [](auto& o) {
                // x = 0 picks the e command instead of x, m = 2 changes the overwrite switch to
                // -aou, and r = 0 gives -r-. Each jx pattern becomes a quoted -x! switch.
                o.x = 0;
                o.m = 2;
                o.r = 0;
                o.y = 1;
                o.w = "/t";
                o.jx = {"*.bak"};
            },
            "a",
            "e -aou -ms=off -hide -r- \"-w/t/\" -y \"-x!*.bak\" \"-o/w/m/\"  \"/a/m.7z\" \"a\" "},
        TCommandCase{"SevenZipSkipAndRecurse", "/a/m.7z",
                     [](auto& o) {
                         // jn = 1 gives -aos, r = 2 the plain -r, and n = 0 drops -hide.
                         o.jn = 1;
                         o.r = 2;
                         o.n = 0;
                     },
                     "a", "x -aos -ms=off -r \"-o/w/m/\"  \"/a/m.7z\" \"a\" "}),
    [](const auto& info) { return std::string(info.param.name); });

class FormatTest : public ArchiveTest {};

// Only Cab expands a relative archive name against the working directory, which getcwd supplies
// for the expected path; the LHA name is written as given.
TEST_F(FormatTest, CabWritesARelativeArchivePathExpandedAndOthersAsGiven) {
    UseDoubles({"all"});
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const char* name : {"docs/m.cab", "docs/m.lzh"}) {
        TArchiveFile archive;
        archive.SetFileName(name);
        SetSiteOptions(archive);
        archive.Extract(nullptr, nullptr, "/w", {"a"});
        std::string written =
            archive.ArchiverType() == atCab ? std::string(cwd) + "/docs/m.cab" : "docs/m.lzh";
        EXPECT_NE(archive.CommandLine().find(" \"" + written + "\" "), std::string::npos)
            << archive.CommandLine();
    }
}

// Each case leaves one of jse and jso at -1. The assertion fires before the library is called, so
// Main must record nothing, and a fresh double is made for each case.
TEST_F(FormatTest, LhaAndArjAssertJseAndJsoBeforeCallingTheLibrary) {
    UseDoubles({"all"});
    struct {
        const char* archive;
        const char* library;
        int8_t jse, jso;
        const char* message;
    } cases[] = {
        {"/a/m.lzh", "unlha32.dll", -1, 1, "jse オプションが設定されていません。"},
        {"/a/m.lzh", "unlha32.dll", 1, -1, "jso オプションが設定されていません。"},
        {"/a/m.arj", "unarj32j.dll", -1, 1, "jse オプションが設定されていません。"},
        {"/a/m.arj", "unarj32j.dll", 1, -1, "jso オプションが設定されていません。"},
    };
    for (const auto& c : cases) {
        TArchiverDouble library(DoublePath("all", c.library));
        TArchiveFile archive;
        archive.SetFileName(c.archive);
        archive.Options().jse = c.jse;
        archive.Options().jso = c.jso;
        try {
            archive.Extract(nullptr, nullptr, "/w", {"a"});
            ADD_FAILURE() << c.archive << ": no exception";
        } catch (const EAssertionFailed& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(library.CallsOf("Main").empty());
    }
}

// A dash is bracketed only at the start of a name, *, ? and [ always are, ] alone is left as is,
// and backslashes become slashes.
TEST(ZipEntryName, PutsEveryPatternCharacterInASetOfItsOwn) {
    struct {
        std::string in, out;
    } cases[] = {
        {"-a.htm", "[-]a.htm"}, {"a-b.htm", "a-b.htm"},       {"dir\\[1].htm", "dir/[[]1].htm"},
        {"--x", "[-]-x"},       {"a*?].htm", "a[*][?]].htm"}, {"*", "[*]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZipEntryName(c.in), c.out) << c.in;
}

// In code page 932 a lead byte such as 0x95 or 0x83 takes the next byte with it, so those trail
// bytes are kept. Only the standalone backslash and [ are converted; the old code page is set
// again at the end.
TEST(ZipEntryName, LeavesTrailBytesOfDoubleByteCharactersAlone) {
    TCodePage old = SystemCodePage();
    SetSystemCodePage(TCodePage::Cp932);
    // 0x95 0x5C and 0x83 0x5B: trail bytes equal to '\' and '['.
    EXPECT_EQ(ZipEntryName("\x95\x5C\\\x83\x5B["), "\x95\x5C/\x83\x5B[[]");
    SetSystemCodePage(old);
}

TEST_F(FormatTest, ResponseFileCarriesTheEntriesWhenConfigured) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    // The process id keeps this response file apart from those of other test runs sharing the
    // temporary folder.
    std::string response = ::testing::TempDir() + "volnix_lha_response_" + std::to_string(getpid());
    TArchiveFile archive;
    archive.SetFileName("/a/m.lzh");
    SetSiteOptions(archive);
    // ResFileUsage still holds ruOnUnpack from creation, so the entries go into this file and the
    // line names it as @ followed by its path.
    archive.Options().ResFileName = response;
    archive.Extract(nullptr, nullptr, "/w", {"a.htm", "b.htm"});
    EXPECT_EQ(lha.CallsOf("Main"),
              (std::vector<std::string>{"x -+ -c1 -n1 -jse1 -jso1  \"/a/m.lzh\" \"/w/\" \"@" +
                                        response + "\" "}));
    // Without ruOnUnpack the names go on the command line.
    archive.Options().ResFileUsage.erase(ruOnUnpack);
    archive.Extract(nullptr, nullptr, "/w", {"a.htm"});
    EXPECT_EQ(archive.CommandLine(), "x -+ -c1 -n1 -jse1 -jso1  \"/a/m.lzh\" \"/w/\" \"a.htm\" ");
    // Removed by hand, since the file is left in the shared temporary folder.
    std::remove(response.c_str());
}

// ZIP entry points come from several libraries in fixed orders.
TEST_F(FormatTest, ZipListsThroughLmZipFirstAndUnpacksThroughUnzipFirst) {
    // Both folders are visible, so listing goes through lmzip32 and unpacking through unzip32; the
    // asserts check that each library saw only its own calls.
    UseDoubles({"all", "lmzip"});
    TArchiverDouble unzip(DoublePath("all", "unzip32.dll"));
    TArchiverDouble lmzip(DoublePath("lmzip", "lmzip32.dll"));
    lmzip.AddEntry(Entry("a.htm"));
    TArchiveFile archive;
    archive.SetFileName("/a/m.zip");
    archive.OpenArchive(nullptr, 0);
    TIndivisualInfo info{};
    EXPECT_EQ(archive.FindFirst("*", info), 0);
    EXPECT_STREQ(info.szFileName, "a.htm");
    archive.CloseArchive();
    SetSiteOptions(archive);
    archive.Extract(nullptr, nullptr, "/w", {"a.htm"});

    EXPECT_EQ(lmzip.CallsOf("OpenArchive").size(), 1u);
    EXPECT_EQ(lmzip.CallsOf("FindFirst").size(), 1u);
    EXPECT_TRUE(lmzip.CallsOf("Main").empty());
    EXPECT_TRUE(unzip.CallsOf("OpenArchive").empty());
    EXPECT_EQ(unzip.CallsOf("Main").size(), 1u);
}

// Each command loads the binding: a library missing at the first search is
// not searched for again until the catalogue is asked.
TEST_F(FormatTest, ZipLooksForAMissingLibraryAgainOnlyWhenTheCatalogueIsAsked) {
    // lmzip32 is not visible at first, so the binding settles on unzip32, and adding its folder
    // afterwards does not change the next command.
    UseDoubles({"all"});
    TArchiverDouble unzip(DoublePath("all", "unzip32.dll"));
    TArchiverDouble lmzip(DoublePath("lmzip", "lmzip32.dll"));
    TArchiveFile archive;
    archive.SetFileName("/a/m.zip");
    const auto list = [&] {
        archive.OpenArchive(nullptr, 0);
        archive.CloseArchive();
    };
    list();
    SetLibrarySearchFolders({DoubleDir("all"), DoubleDir("lmzip")}); // installed now
    list();
    EXPECT_EQ(unzip.CallsOf("OpenArchive").size(), 2u);
    EXPECT_TRUE(lmzip.CallsOf("OpenArchive").empty());

    TArcHelp catalogue;
    // Setting the catalogue type makes the binding search again, after which lmzip32 serves the
    // listing.
    catalogue.SetAHDllType(TAHDllType::UnZip32);
    list();
    EXPECT_EQ(unzip.CallsOf("OpenArchive").size(), 2u);
    EXPECT_EQ(lmzip.CallsOf("OpenArchive").size(), 1u);
}

// lmzip32 alone serves both listing and unpacking, and the unpack command has the same text as the
// Zip case above.
TEST_F(FormatTest, LmZipAloneServesEverythingUnderItsOwnSpelling) {
    UseDoubles({"lmzip"});
    TArchiverDouble lmzip(DoublePath("lmzip", "lmzip32.dll"));
    TArchiveFile archive;
    archive.SetFileName("/a/m.zip");
    EXPECT_FALSE(archive.OpenArchive(nullptr, 0));
    archive.CloseArchive();
    SetSiteOptions(archive);
    EXPECT_EQ(archive.Extract(nullptr, nullptr, "/w", {"a"}), 0);
    EXPECT_EQ(lmzip.CallsOf("Main"),
              (std::vector<std::string>{"-x -o --i  \"/a/m.zip\" \"/w/\" \"a\" "}));
}

// zip32j receives the OpenArchive call, but Extract raises EArchiver naming the two unpacking
// libraries and never calls its Main.
TEST_F(FormatTest, ZipWithOnlyZip32jListsButCannotUnpack) {
    UseDoubles({"zip32j"});
    TArchiverDouble zip32j(DoublePath("zip32j", "zip32j.dll"));
    TArchiveFile archive;
    archive.SetFileName("/a/m.zip");
    EXPECT_FALSE(archive.OpenArchive(nullptr, 0));
    archive.CloseArchive();
    EXPECT_EQ(zip32j.CallsOf("OpenArchive").size(), 1u);
    try {
        archive.Extract(nullptr, nullptr, "/w", {"a"});
        FAIL() << "no exception";
    } catch (const EArchiver& e) {
        EXPECT_STREQ(e.what(),
                     "ZIP 形式書庫の解凍には UNZIP32.DLL または LMZIP32.DLL が必要です。");
    }
    EXPECT_TRUE(zip32j.CallsOf("Main").empty());
}

// With no ZIP library the failure comes only at the first call, as EEntryNotFound naming the UnZip
// entry point.
TEST_F(FormatTest, ZipWithoutAnyLibraryNamesTheMissingEntryPoint) {
    UseDoubles({});
    TArchiveFile archive;
    archive.SetFileName("/a/m.zip"); // the ZIP binding never fails to load
    try {
        archive.OpenArchive(nullptr, 0);
        FAIL() << "no exception";
    } catch (const EEntryNotFound& e) {
        EXPECT_STREQ(e.what(), "UnZipOpenArchive のエントリが DLL に見つかりませんでした。");
    }
}

// FindFirst keeps answering ERROR_PASSWORD_FILE, so each retry opens the password dialog, sets the
// default password and searches again. After three retries, four searches in all, the error is
// returned.
TEST_F(FormatTest, Yz1AsksForThePasswordAndGivesUpAfterFourSearches) {
    UseDoubles({"all"});
    TArchiverDouble yz1(DoublePath("all", "yyz32.dll"));
    yz1.SetResult("FindFirst", ERROR_PASSWORD_FILE);
    TArchiveFile archive;
    archive.SetFileName("/a/m.yz1");
    archive.OpenArchive(nullptr, 0);
    TIndivisualInfo info{};
    EXPECT_EQ(archive.FindFirst("*", info), ERROR_PASSWORD_FILE);
    EXPECT_EQ(yz1.CallsOf("FindFirst").size(), 4u);
    EXPECT_EQ(yz1.CallsOf("PasswordDialog"), (std::vector<std::string>(3, "256")));
    EXPECT_EQ(yz1.CallsOf("SetDefaultPassword"), (std::vector<std::string>(3, "secret")));
    archive.CloseArchive();
}

// A dialog result of -1 stops the retries at once: one search, no password set, and the error
// returned.
TEST_F(FormatTest, Yz1CancelledPasswordDialogEndsTheSearch) {
    UseDoubles({"all"});
    TArchiverDouble yz1(DoublePath("all", "yyz32.dll"));
    yz1.SetResult("FindFirst", ERROR_PASSWORD_FILE);
    yz1.SetResult("PasswordDialog", -1);
    TArchiveFile archive;
    archive.SetFileName("/a/m.yz1");
    archive.OpenArchive(nullptr, 0);
    TIndivisualInfo info{};
    EXPECT_EQ(archive.FindFirst("*", info), ERROR_PASSWORD_FILE);
    EXPECT_EQ(yz1.CallsOf("FindFirst").size(), 1u);
    EXPECT_TRUE(yz1.CallsOf("SetDefaultPassword").empty());
    archive.CloseArchive();
}

// The yz1 folder has no yyz32.dll, so the binding falls back to yz1.dll. With no folder at all
// both loads fail, and SetFileName raises naming both libraries.
TEST_F(FormatTest, Yz1FallsBackToTheSecondLibraryAndNamesBothWhenNeitherLoads) {
    UseDoubles({"yz1"});
    TArchiverDouble yz1(DoublePath("yz1", "yz1.dll"));
    {
        TArchiveFile archive;
        archive.SetFileName("/a/m.yz1");
        archive.OpenArchive(nullptr, 0);
        archive.CloseArchive();
    }
    EXPECT_EQ(yz1.CallsOf("OpenArchive").size(), 1u);

    UseDoubles({});
    // A second TArchiveFile must get the same exception after the first failure.
    for (int attempt = 0; attempt < 2; ++attempt) {
        TArchiveFile archive;
        try {
            archive.SetFileName("/a/m.yz1");
            ADD_FAILURE() << "no exception";
        } catch (const EArchiver& e) {
            EXPECT_STREQ(e.what(), "Yz1 形式書庫を扱うには YYZ32.DLL か YZ1.DLL が必要です。");
        }
    }
}

} // namespace
