// The built libraries through their entry points, as the program calls them:
// real archives made by real tools, the command lines the wrappers write.
#include "core/LibarchiveReader.h"
#include "platform/DynamicLibrary.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempFolder.h"
#include "volnix-abi/ArchiverApi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives each built archiver library through its exported entry points the way the program does.
// TLibrary loads one module and resolves functions as a prefix plus a suffix. Its List walks
// OpenArchive, FindFirst, FindNext and CloseArchive, and its Run passes a command line to the
// bare-prefix entry. The per-format builders rebuild the wrappers' command lines, and the kFormats
// and kSolid tables pair a library with a fixture archive and the names expected in it, checked
// against files under tree/. SetMemoryBudget is process-wide, so every test that lowers it sets
// 256 MiB again when it ends.
const std::string kFixtures = FIXTURES;

// Owns one loaded module for its lifetime and names each entry as prefix_ followed by a suffix, so
// the command-line entry is the prefix alone.
class TLibrary {
public:
    // A failed LoadLibrary leaves module_ null; the tests check Loaded() before they call any
    // entry.
    TLibrary(const std::string& file, std::string prefix)
        : module_(LoadLibrary(file)), prefix_(std::move(prefix)) {}
    ~TLibrary() {
        // Only a handle that actually loaded is freed.
        if (module_)
            FreeLibrary(module_);
    }
    bool Loaded() const { return module_ != nullptr; }
    // Example: prefix "Tar" with suffix "FindFirst" looks up "TarFindFirst"; an empty suffix looks
    // up "Tar" itself, which Run calls. The address is cast to the requested function type without
    // any check.
    template <typename T> T Entry(const std::string& suffix) const {
        return reinterpret_cast<T>(GetProcAddress(module_, prefix_ + suffix));
    }
    // Takes a full export name rather than a suffix, so it can test names outside the prefix
    // scheme, such as "UnzipGetWriteTimeEx" next to the prefix "UnZip".
    bool Exports(const std::string& name) const { return GetProcAddress(module_, name) != nullptr; }

    int Run(const std::string& commandLine, std::string* message = nullptr) const {
        // Zero-filled, so message comes back empty when the library writes nothing into it; the
        // library is told its size.
        char output[1024] = {};
        // The tests treat a result of 0 as success and any other value as failure.
        int result = Entry<TArcMain>("")(nullptr, commandLine.c_str(), output, sizeof output);
        if (message)
            *message = output;
        return result;
    }

    // Name and attribute text of every record FindFirst/FindNext give.
    std::map<std::string, std::string> List(const std::string& archive,
                                            const char* wildcard = "*") const {
        // Stays empty when OpenArchive fails, so callers cannot tell an archive that failed to
        // open from one with no records.
        std::map<std::string, std::string> records;
        HARC arc = Entry<TArcOpenArchive>("OpenArchive")(nullptr, archive.c_str(), M_LIST_MODE);
        if (!arc)
            return records;
        TIndivisualInfo info{};
        // The loop stops at the first non-zero answer from FindFirst or FindNext. One info struct
        // is reused for every record, and a repeated name keeps the attribute of its last record.
        for (int r = Entry<TArcFindFirst>("FindFirst")(arc, wildcard, &info); r == 0;
             r = Entry<TArcFindNext>("FindNext")(arc, &info))
            records[info.szFileName] = info.szAttribute;
        // The handle is closed before the map is returned, so no archive stays open between calls.
        Entry<TArcCloseArchive>("CloseArchive")(arc);
        return records;
    }

private:
    // Null when loading failed; the destructor frees it only when it is set.
    TModuleHandle module_;
    // Put in front of every suffix that Entry resolves.
    std::string prefix_;
};

using TCommandBuilder = std::function<std::string(
    const std::string& archive, const std::string& folder, const std::string& entry)>;

// Keeps names with spaces, such as "docs/a b.txt", as a single argument.
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The command lines of the program's wrappers for a site archive request
// (switches n = 1, c = 1, jse = 1, jso = 1; folder with its trailing '/').
std::string LhaCommand(const std::string& a, const std::string& d, const std::string& e) {
    // Example: archive x.lzh, folder /t and entry a.txt give `x -+ -c1 -n1 -jse1 -jso1  "x.lzh"
    // "/t/" "a.txt" `, keeping the double space and the trailing space.
    return "x -+ -c1 -n1 -jse1 -jso1  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(e) + " ";
}
// The ZIP wrapper's name conversion: a leading '-' as "[-]", '\\' as '/', '[', '*' and '?'
// each in a set of its own.
std::string ZipName(const std::string& name) {
    // Examples: "-dash.txt" becomes "[-]dash.txt"; "docs/[1].htm" becomes "docs/[[]1].htm",
    // because ']' passes through unchanged. A '-' anywhere other than the first character is left
    // as it is.
    std::string converted;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i == 0 && name[i] == '-')
            converted += "[-]";
        else if (name[i] == '\\')
            converted += '/';
        else if (name[i] == '[' || name[i] == '*' || name[i] == '?')
            converted += std::string("[") + name[i] + ']';
        else
            converted += name[i];
    }
    return converted;
}
std::string ZipCommand(const std::string& a, const std::string& d, const std::string& e) {
    // Only the entry name goes through ZipName; the archive path and the folder go out as given.
    return "-x -o --i  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(ZipName(e)) + " ";
}
std::string CabCommand(const std::string& a, const std::string& d, const std::string& e) {
    return "-x -o -i  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(e) + " ";
}
std::string TarCommand(const std::string& a, const std::string& d, const std::string& e) {
    // Unlike the LHA form, the archive follows -f and the folder follows -o instead of standing by
    // position.
    return "x --display-dialog=0  -f " + Quoted(a) + " -o " + Quoted(d + "/") + " " + Quoted(e) +
           " ";
}
std::string TgzCommand(const std::string& a, const std::string& d, const std::string& e) {
    // Differs from TarCommand only by -z. The table also uses it for the .taz fixture.
    return "x --display-dialog=0 -z  -f " + Quoted(a) + " -o " + Quoted(d + "/") + " " + Quoted(e) +
           " ";
}
std::string RarCommand(const std::string& a, const std::string& d, const std::string& e) {
    return "-x  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(e) + " ";
}
std::string SevenZipCommand(const std::string& a, const std::string& d, const std::string& e) {
    // The output folder is joined to -o inside one quoted token, which comes before the archive.
    // Example: folder /t gives "-o/t/".
    return "x -aoa -ms=off -hide " + Quoted("-o" + d + "/") + "  " + Quoted(a) + " " + Quoted(e) +
           " ";
}

// Every name a fixture may hold, relative to tree/. It includes a leading '-', a bracketed name,
// spaces, '#', '+' and a non-ASCII folder.
const std::vector<std::string> kAll = {"index.html",         "docs/a b.txt", "docs/#hash.txt",
                                       "docs/plus+.txt",     "docs/[1].htm", "-dash.txt",
                                       "日本語/ページ.html", "big.txt"};
// kAll without "-dash.txt" and "日本語/ページ.html". It is used for the LZH and CAB fixtures.
const std::vector<std::string> kPlain = {"index.html",     "docs/a b.txt", "docs/#hash.txt",
                                         "docs/plus+.txt", "docs/[1].htm", "big.txt"};

// One row per library and fixture pair. dll and prefix go to TLibrary, fixture is resolved against
// kFixtures, names are read from tree/, and extra gives its content inline.
struct TFormatCase {
    const char* dll;
    const char* prefix;
    const char* fixture;
    TCommandBuilder command;
    std::vector<std::string> names;
    // Entries that are not in tree/: name and content.
    std::map<std::string, std::string> extra;
    // The archive keeps '\\' as its separator, and lists names so.
    bool backslashes = false;
};

// Example: with backslashes set, "docs/a b.txt" becomes "docs\a b.txt". The same form serves both
// as the expected listed name and as the entry name on the command line.
std::string Listed(const TFormatCase& f, const std::string& name) {
    std::string listed = name;
    if (f.backslashes)
        std::replace(listed.begin(), listed.end(), '/', '\\');
    return listed;
}

std::string BgaCommand(const std::string& a, const std::string& d, const std::string& e) {
    // Like CabCommand, plus -j.
    return "x -o -i -j  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(e) + " ";
}

// Content of each extra entry with a Shift_JIS file name in the fixtures.
const std::string kShiftJis = "shift-jis name\n";

std::string ChmCommand(const std::string& a, const std::string& d, const std::string& e) {
    return "x -o  " + Quoted(a) + " " + Quoted(d + "/") + " " + Quoted(e) + " ";
}

// Sources the help fixture was compiled from; the CHM row and the help tests compare extracted
// pages byte for byte against them.
const std::string kHelpSources = kFixtures + "/../books/help-src/";
const char kChmCompilerNote[] =
    "This archive was not made by the MS HTML Help Workshop(r)(tm) program, but by Free "
    "Pascal's chm package 3.2.2.\r\nCompiled by CHMCmd 3.2.2";

// Some libraries appear in several rows with different letter case in the file name, and each row
// loads the name it gives. tar32 reads five fixtures. The CHM row leaves names empty and takes all
// its content from extra.
const TFormatCase kFormats[] = {
    {"UNLHA32.DLL", "Unlha", "fixture.lzh", LhaCommand, kPlain, {}},
    {"unlha32.dll",
     "Unlha",
     "cp932.lzh",
     LhaCommand,
     {},
     {{"表示.txt", kShiftJis}, {"饅.txt", "饅\n"}, {"臀.txt", "臀\n"}}},
    {"UnZip32.dll", "UnZip", "fixture.zip", ZipCommand, kAll, {}},
    {"unzip32.dll",
     "UnZip",
     "cp932.zip",
     ZipCommand,
     {},
     {{"表示.txt", kShiftJis},
      {"フォルダ/ソース.txt", "in a cp932 folder\n"},
      {"饅.txt", "饅\n"},
      {"臀.txt", "臀\n"},
      {"纊.txt", "纊\n"}}},
    {"Cab32.dll", "Cab", "fixture.cab", CabCommand, kPlain, {}},
    {"cab32.dll",
     "Cab",
     "cp932.cab",
     CabCommand,
     {},
     {{"sjis/表示.txt", kShiftJis},
      {"sjis/饅.txt", "饅\n"},
      {"sjis/臀.txt", "臀\n"},
      {"sjis/纊.txt", "纊\n"}}},
    {"Tar32.dll", "Tar", "fixture.tar", TarCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tgz", TgzCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tar.bz2", TarCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tar.xz", TarCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.taz", TgzCommand, kAll, {}},
    {"UnRar32.dll", "Unrar", "fixture.rar", RarCommand, kAll, {{"sjis/表示.txt", kShiftJis}}},
    {"7-Zip32.dll", "SevenZip", "fixture.7z", SevenZipCommand, kAll, {}},
    {"Unarj32j.dll", "Unarj", "fixture.arj", LhaCommand, kAll, {}},
    {"Bga32.dll", "Bga", "fixture.gza", BgaCommand, kAll, {}, true},
    {"bga32.dll", "Bga", "fixture.bza", BgaCommand, kAll, {}, true},
    // Every topic and file of a help file; its page with a CP932 name comes
    // out under the name read in the file's code page.
    {"CHM32.DLL",
     "Chm",
     "../books/help.chm",
     ChmCommand,
     {},
     {{"intro.html", ReadFile(kHelpSources + "intro.html")},
      {"chapter1/section.html", ReadFile(kHelpSources + "chapter1/section.html")},
      {"chapter2/overview.html", ReadFile(kHelpSources + "chapter2/overview.html")},
      {"chapter2/deep/page.html", ReadFile(kHelpSources + "chapter2/deep/page.html")},
      {"名前.html", ReadFile(kHelpSources + "sjis-page.html")},
      {"images/logo.png", ReadFile(kHelpSources + "images/logo.png")},
      {"toc.hhc", ReadFile(kHelpSources + "toc.hhc")},
      {"_#_README_#_", kChmCompilerNote}}},
};

// Each row must list exactly its expected files and extract each one alone, byte for byte.
// expected is the tree/ files plus extra, and insert leaves a tree/ entry in place when extra
// repeats its name.
TEST(ArchiverLibraries, EveryFormatListsAndExtractsSingleEntriesByteForByte) {
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.fixture);
        TLibrary library(f.dll, f.prefix);
        ASSERT_TRUE(library.Loaded());
        const std::string archive = kFixtures + "/" + f.fixture;
        std::map<std::string, std::string> expected;
        for (const auto& name : f.names)
            expected[name] = ReadFile(kFixtures + "/tree/" + name);
        expected.insert(f.extra.begin(), f.extra.end());

        auto records = library.List(archive);
        std::set<std::string> listed, wanted;
        for (const auto& [name, attribute] : records)
            if (attribute[0] != 'd' &&
                attribute.back() != 'D') // folder entries, which the program skips
                listed.insert(name);
        for (const auto& [name, content] : expected)
            wanted.insert(Listed(f, name));
        EXPECT_EQ(listed, wanted);

        for (const auto& [name, content] : expected) {
            // A fresh folder for each entry, so a file left by an earlier extraction cannot pass
            // the check.
            TTempFolder folder;
            std::string message;
            EXPECT_EQ(library.Run(f.command(archive, folder.Path(), Listed(f, name)), &message), 0)
                << name << ": " << message;
            // The output path uses the unconverted name, with forward slashes. A missing file
            // reads as "<missing>", so it shows up as a content mismatch.
            EXPECT_EQ(ReadFile(folder / name, "<missing>"), content) << name;
        }
    }
}

// The solid archives, whose entries a library reads through one decoder
// kept open between requests and a memory of what it passed over.
const TFormatCase kSolid[] = {
    {"7-zip32.dll", "SevenZip", "fixture.7z", SevenZipCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tgz", TgzCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tar.bz2", TarCommand, kAll, {}},
    {"tar32.dll", "Tar", "fixture.tar.xz", TarCommand, kAll, {}},
    {"cab32.dll", "Cab", "fixture.cab", CabCommand, kPlain, {}},
};

// Request orders over n entries in archive order.
std::map<std::string, std::vector<size_t>> RequestOrders(size_t n) {
    // Example with n = 3: forward 0,1,2 and backward 2,1,0. random is a permutation from the fixed
    // seed 7, so runs repeat. repeated holds each random index twice, then forward again, giving
    // 3n = 9 requests.
    std::vector<size_t> forward(n);
    for (size_t i = 0; i < n; ++i)
        forward[i] = i;
    std::vector<size_t> backward(forward.rbegin(), forward.rend());
    std::vector<size_t> random = forward;
    std::shuffle(random.begin(), random.end(), std::mt19937(7));
    std::vector<size_t> repeated;
    for (size_t i : random)
        repeated.insert(repeated.end(), {i, i});
    repeated.insert(repeated.end(), forward.begin(), forward.end());
    // Returned as a map, so callers go through the orders in key order: backward, forward, random,
    // repeated.
    return {
        {"forward", forward}, {"backward", backward}, {"random", random}, {"repeated", repeated}};
}

// Covers every solid fixture, every request order and both budgets, each through its own command
// line.
TEST(ArchiverLibraries, SolidArchivesGiveTheSameBytesInEveryOrder) {
    // With no memory at all every earlier entry means decoding again. The
    // budget is the process's: the test shares the libraries' core.
    for (size_t budgetMib : {256, 0}) {
        // Shifting by 20 turns MiB into bytes; 256 << 20 is 268435456. A budget of 0 gives the
        // path with no memory at all.
        SetMemoryBudget(budgetMib << 20);
        for (const auto& f : kSolid) {
            for (const auto& [order, indexes] : RequestOrders(f.names.size())) {
                SCOPED_TRACE(std::string(f.fixture) + ", " + order + ", budget " +
                             std::to_string(budgetMib));
                // Loaded again for each fixture, order and budget.
                TLibrary library(f.dll, f.prefix);
                ASSERT_TRUE(library.Loaded());
                const std::string archive = kFixtures + "/" + f.fixture;
                // The listing must hold exactly as many records as there are names.
                EXPECT_EQ(library.List(archive).size(), f.names.size());
                for (size_t i : indexes) {
                    const std::string& name = f.names[i];
                    TTempFolder folder;
                    std::string message;
                    ASSERT_EQ(library.Run(f.command(archive, folder.Path(), name), &message), 0)
                        << name << ": " << message;
                    EXPECT_EQ(ReadFile(folder / name, "<missing>"),
                              ReadFile(kFixtures + "/tree/" + name))
                        << name;
                    // Example: "docs/a b.txt" contains one '/', so TreeBelow may hold only 2
                    // paths: "docs" and "docs/a b.txt".
                    EXPECT_EQ(TreeBelow(folder.Path()).size(),
                              1 + std::count(name.begin(), name.end(), '/'))
                        << "only " << name << " is written";
                }
            }
        }
    }
    // Sets the budget back to 256 MiB for the tests that follow in the same process.
    SetMemoryBudget(256u << 20);
}

// A single library handle reads the same path before and after the file is swapped. Only the file
// itself, not its path, tells the two archives apart.
TEST(ArchiverLibraries, ArchiveReplacedOnDiskIsReadAfresh) {
    TLibrary tar("tar32.dll", "Tar");
    TTempFolder folder;
    const std::string archive = folder / "site.tgz";
    WriteFile(archive, ReadFile(kFixtures + "/fixture.tgz"));
    // The extraction before the swap, so the library has already read this path once.
    ASSERT_EQ(tar.Run(TgzCommand(archive, folder / "before", "index.html")), 0);
    EXPECT_EQ(ReadFile(folder / "before/index.html"), ReadFile(kFixtures + "/tree/index.html"));

    // Another archive moved into its place, as an editor or a build leaves it.
    WriteFile(folder / "next.tgz", ReadFile(kFixtures + "/names.tgz"));
    // rename replaces the target in one step, so the path never goes missing between the two
    // files.
    ASSERT_EQ(rename((folder / "next.tgz").c_str(), archive.c_str()), 0);
    // Only names.tgz holds "a\"b.txt", so the listing must come from the new file.
    EXPECT_EQ(tar.List(archive).count("a\"b.txt"), 1U);
    ASSERT_EQ(tar.Run(TgzCommand(archive, folder / "after", "index.html")), 0);
    // The new archive's index.html has different content, which proves the bytes are not served
    // from the first file.
    EXPECT_EQ(ReadFile(folder / "after/index.html"), "this is index.html\n");
    // The new archive holds no big.txt, so asking for it must fail.
    EXPECT_NE(tar.Run(TgzCommand(archive, folder / "after", "big.txt")), 0);
}

// The same swap for a help file, after two pages have been extracted from the first file.
TEST(ArchiverLibraries, HelpFileReplacedOnDiskIsOpenedAfresh) {
    // Each command finds the help file opened by the one before it.
    TLibrary chm("chm32.dll", "Chm");
    TTempFolder folder;
    const std::string help = folder / "help.chm";
    WriteFile(help, ReadFile(kFixtures + "/../books/help.chm"));
    for (const char* page : {"intro.html", "chapter1/section.html"}) {
        ASSERT_EQ(chm.Run(ChmCommand(help, folder / "before", page)), 0) << page;
        EXPECT_EQ(ReadFile(folder / ("before/" + std::string(page))), ReadFile(kHelpSources + page))
            << page;
    }

    // links.chm has start.html and lacks intro.html, so both the listing and the extraction show
    // which file was read.
    WriteFile(folder / "next.chm", ReadFile(kFixtures + "/../books/links.chm"));
    ASSERT_EQ(rename((folder / "next.chm").c_str(), help.c_str()), 0);
    const auto listed = chm.List(help);
    EXPECT_EQ(listed.count("start.html"), 1U);
    EXPECT_EQ(listed.count("intro.html"), 0U);
    ASSERT_EQ(chm.Run(ChmCommand(help, folder / "after", "start.html")), 0);
    EXPECT_EQ(ReadFile(folder / "after/start.html"),
              ReadFile(kFixtures + "/../books/links-src/start.html"));
    EXPECT_NE(chm.Run(ChmCommand(help, folder / "after", "intro.html")), 0);
}

// Calls the core reader directly, with a budget of 1024 bytes.
TEST(ArchiverLibraries, ArchiveLargerThanTheMemoryBudgetStillExtracts) {
    // The core as the libraries use it, with a budget too small to keep any
    // decoded entry: each is decoded again every time.
    SetMemoryBudget(1024);
    auto reader = MakeLibarchiveReader(TLibarchiveFormat::SevenZip);
    std::string error;
    ASSERT_TRUE(reader->Open(kFixtures + "/fixture.7z", error)) << error;
    const auto& entries = reader->Entries();
    for (const auto& [order, indexes] : RequestOrders(entries.size())) {
        for (size_t i : indexes) {
            // Folder entries have no bytes to compare, so only File entries are extracted.
            if (entries[i].kind != TEntryKind::File)
                continue;
            std::string bytes;
            ASSERT_TRUE(reader->Extract(
                i,
                [&](const void* data, size_t size) {
                    // Each chunk is appended in the order received; returning true lets extraction
                    // go on.
                    bytes.append(static_cast<const char*>(data), size);
                    return true;
                },
                error))
                << error;
            EXPECT_EQ(bytes, ReadFile(kFixtures + "/tree/" + entries[i].name))
                << order << ": " << entries[i].name;
        }
    }
    // Sets the process-wide budget back, as the solid test does.
    SetMemoryBudget(256u << 20);
}

// Extracting one ZIP entry must write that entry and nothing else.
TEST(ArchiverLibraries, ExtractOnlyTheNamedEntries) {
    TLibrary zip("unzip32.dll", "UnZip");
    TTempFolder folder;
    const std::string archive = kFixtures + "/fixture.zip";
    // The name goes through ZipName, so the brackets reach the library as "[[]1]".
    ASSERT_EQ(zip.Run(ZipCommand(archive, folder.Path(), "docs/[1].htm")), 0);
    EXPECT_TRUE(FileExists(folder / "docs/[1].htm"));
    EXPECT_FALSE(FileExists(folder / "index.html"));
    EXPECT_FALSE(FileExists(folder / "docs/a b.txt"));

    // A name the archive lacks answers non-zero.
    EXPECT_NE(zip.Run(ZipCommand(archive, folder.Path(), "missing.txt")), 0);
}

TEST(ArchiverLibraries, ResponseFileNamesSeveralEntries) {
    TLibrary rar("unrar32.dll", "Unrar");
    TTempFolder folder;
    // A response file with two quoted names on CRLF lines. One uses a backslash and the other a
    // forward slash, and both must come out under forward-slash paths.
    WriteFile(folder / "list.txt", "\"docs\\a b.txt\"\r\n\"日本語/ページ.html\"\r\n");
    // The "@" in front of the list file's path is quoted together with it as one argument. The
    // folder already has its trailing '/'.
    std::string line = "-x  " + Quoted(kFixtures + "/fixture.rar") + " " + Quoted(folder / "out/") +
                       " " + Quoted("@" + (folder / "list.txt")) + " ";
    ASSERT_EQ(rar.Run(line), 0);
    EXPECT_EQ(ReadFile(folder / "out/docs/a b.txt"), ReadFile(kFixtures + "/tree/docs/a b.txt"));
    EXPECT_EQ(ReadFile(folder / "out/日本語/ページ.html"),
              ReadFile(kFixtures + "/tree/日本語/ページ.html"));
    // index.html is not in the list, so it must not be written.
    EXPECT_FALSE(FileExists(folder / "out/index.html"));
}

TEST(ArchiverLibraries, FolderEntriesCarryTheFolderAttribute) {
    TLibrary zip("unzip32.dll", "UnZip");
    auto zipRecords = zip.List(kFixtures + "/fixture-folders.zip");
    // The ZIP library marks a folder with a trailing 'D'; a file's attribute starts with 'A'.
    EXPECT_EQ(zipRecords["docs/"], "----D"); // the program skips it: not 'A', not "---R-"
    EXPECT_EQ(zipRecords["docs/a b.txt"], "A----");
    TLibrary rar("unrar32.dll", "Unrar");
    // The RAR library marks the folder with a leading 'd', and lists it without a trailing '/'.
    EXPECT_EQ(rar.List(kFixtures + "/fixture.rar")["docs"], "d----");
}

TEST(ArchiverLibraries, FindFirstHonoursSimpleWildcards) {
    TLibrary tar("tar32.dll", "Tar");
    auto records = tar.List(kFixtures + "/fixture.tar", "docs/*.txt");
    std::set<std::string> names;
    for (const auto& [name, attribute] : records)
        names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"docs/a b.txt", "docs/#hash.txt", "docs/plus+.txt"}));
}

TEST(ArchiverLibraries, RecordsCarryTimesAndSizes) {
    TLibrary tar("tar32.dll", "Tar");
    const std::string archive = kFixtures + "/fixture.tar";
    // Opened by hand, because the time and size entries act on the record that FindFirst selected.
    HARC arc = tar.Entry<TArcOpenArchive>("OpenArchive")(nullptr, archive.c_str(), M_LIST_MODE);
    ASSERT_NE(arc, nullptr);
    TIndivisualInfo info{};
    ASSERT_EQ(tar.Entry<TArcFindFirst>("FindFirst")(arc, "big.txt", &info), 0);
    struct stat st {};
    ASSERT_EQ(stat((kFixtures + "/tree/big.txt").c_str(), &st), 0);
    // The 32-bit size field must match the tree/ file's size from stat.
    EXPECT_EQ(info.dwOriginalSize, static_cast<uint32_t>(st.st_size));
    FILETIME_ written = 0;
    int64_t size = 0;
    EXPECT_NE(tar.Entry<TArcGetFileTime>("GetWriteTimeEx")(arc, &written), 0);
    // The fixtures' Unix seconds plus 11644473600, the seconds between the FILETIME and Unix
    // epochs, times 10,000,000 hundred-nanosecond ticks per second.
    EXPECT_EQ(written, (1704164645ULL + 11644473600ULL) * 10000000ULL); // the fixtures' time stamp
    // The 64-bit size must agree with the same stat value.
    EXPECT_NE(tar.Entry<TArcGetSize64>("GetOriginalSizeEx")(arc, &size), 0);
    EXPECT_EQ(size, st.st_size);
    EXPECT_NE(info.wDate, 0);
    // "big.txt" matches only one record, so the next search answers -1.
    EXPECT_EQ(tar.Entry<TArcFindNext>("FindNext")(arc, &info), -1);
    EXPECT_EQ(tar.Entry<TArcCloseArchive>("CloseArchive")(arc), 0);
    // A second close on the same handle must answer non-zero.
    EXPECT_NE(tar.Entry<TArcCloseArchive>("CloseArchive")(arc), 0)
        << "a closed handle is no longer valid";
}

TEST(ArchiverLibraries, TarTellsArchiveTypes) {
    TLibrary tar("tar32.dll", "Tar");
    auto type = tar.Entry<TArcGetArchiveType>("GetArchiveType");
    // Each fixture with the type number tar32 must return for it. A ZIP and a file that is no
    // archive both give 0.
    const std::pair<const char*, int> cases[] = {
        {"fixture.tar", 1},  {"fixture.tgz", 2},      {"fixture.taz", 3},    {"single.txt.gz", 4},
        {"single.txt.z", 5}, {"fixture.tar.bz2", 6},  {"single.txt.bz2", 7}, {"fixture.tar.xz", 8},
        {"fixture.zip", 0},  {"notanarchive.zip", 0},
    };
    for (const auto& [file, expected] : cases)
        EXPECT_EQ(type((kFixtures + "/" + file).c_str()), expected) << file;
}

// A bare .bz2 file lists as one entry named without the suffix. Its content is the same as
// tree/big.txt.
TEST(ArchiverLibraries, SingleCompressedFileIsOneEntry) {
    TLibrary tar("tar32.dll", "Tar");
    TTempFolder folder;
    auto records = tar.List(kFixtures + "/single.txt.bz2");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records.begin()->first, "single.txt");
    ASSERT_EQ(tar.Run(TarCommand(kFixtures + "/single.txt.bz2", folder.Path(), "single.txt")), 0);
    EXPECT_EQ(ReadFile(folder / "single.txt"), ReadFile(kFixtures + "/tree/big.txt"));
}

TEST(ArchiverLibraries, HostileArchivesWriteNothingOutsideAndServeNoLink) {
    // Removed first, so files left by an earlier run cannot hide or fake a write outside the
    // destination.
    unlink("/tmp/volnix-abs.txt");
    unlink("/tmp/volnix-zip-abs.txt");
    TLibrary tar("tar32.dll", "Tar");
    TLibrary zip("unzip32.dll", "UnZip");
    const std::string hostileTar = kFixtures + "/hostile.tar",
                      hostileZip = kFixtures + "/hostile.zip";

    // Only the harmless entries are listed.
    std::set<std::string> listed;
    for (const auto& [name, attribute] : tar.List(hostileTar))
        listed.insert(name);
    // Only victim.txt and ok.txt are listed from the tar, and only one record from the zip.
    EXPECT_EQ(listed, (std::set<std::string>{"victim.txt", "ok.txt"}));
    EXPECT_EQ(zip.List(hostileZip).size(), 1U);

    TTempFolder root;
    const std::string dest = root / "dest";
    mkdir(dest.c_str(), 0700);
    WriteFile(root / "outside.txt", "untouched");
    // dest/victim.txt is made a symlink to a file outside dest before any extraction. A write that
    // follows the link would change outside.txt.
    ASSERT_EQ(symlink((root / "outside.txt").c_str(), (dest + "/victim.txt").c_str()), 0);

    // Names that climb out, an absolute name, and the entries named passwd, hard and null must
    // each be refused on their own.
    for (const char* name : {"../escape.txt", "/tmp/volnix-abs.txt", "sub/../../escape2.txt",
                             "passwd", "hard", "null"})
        EXPECT_NE(tar.Run(TarCommand(hostileTar, dest, name)), 0) << name;
    // Everything at once: refused entries make the result non-zero, the rest is written.
    std::string message;
    // No entry name means every entry. The run must fail and still explain why in the message.
    EXPECT_NE(tar.Run("x --display-dialog=0  -f " + Quoted(hostileTar) + " -o " +
                          Quoted(dest + "/") + " ",
                      &message),
              0);
    EXPECT_FALSE(message.empty());
    EXPECT_NE(zip.Run("-x -o --i  " + Quoted(hostileZip) + " " + Quoted(dest + "/") + " "), 0);

    // Only outside.txt, dest and the two harmless entries may exist below root.
    EXPECT_EQ(TreeBelow(root.Path()),
              (std::set<std::string>{"outside.txt", "dest", "dest/victim.txt", "dest/ok.txt"}));
    EXPECT_EQ(ReadFile(root / "outside.txt"), "untouched");
    struct stat st {};
    // lstat looks at the link itself instead of its target. A regular file here means extraction
    // replaced the link.
    ASSERT_EQ(lstat((dest + "/victim.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was replaced, not written through";
    EXPECT_FALSE(FileExists("/tmp/volnix-abs.txt"));
    EXPECT_FALSE(FileExists("/tmp/volnix-zip-abs.txt"));
}

// What a help file's library says of the file beyond its entries; empty
// when it answers 0.
std::string SiteInfo(const TLibrary& library, const std::string& archive, int item) {
    HARC arc = library.Entry<TArcOpenArchive>("OpenArchive")(nullptr, archive.c_str(), M_LIST_MODE);
    if (!arc)
        return "<not opened>";
    // 600 zeroed bytes, passed with their size; the buffer is read only when the answer is
    // non-zero.
    char buffer[600] = {};
    const int known =
        library.Entry<TArcGetSiteInfo>("GetSiteInfo")(arc, item, buffer, sizeof buffer);
    library.Entry<TArcCloseArchive>("CloseArchive")(arc);
    return known ? buffer : "";
}

// Checks each site-info item per help fixture. toc.chm has contents but no start page, and
// plain.chm has neither.
TEST(ArchiverLibraries, HelpFilesNameTheirStartPageContentsAndCharset) {
    TLibrary chm("chm32.dll", "Chm");
    const std::string help = kFixtures + "/../books/help.chm",
                      toc = kFixtures + "/../books/toc.chm",
                      plain = kFixtures + "/../books/plain.chm";
    const struct {
        std::string archive;
        int item;
        std::string expected;
    } cases[] = {
        {help, SITE_INFO_START_PAGE, "intro.html"},
        {help, SITE_INFO_CONTENTS, "toc.hhc"},
        {help, SITE_INFO_CHARSET, "Shift_JIS"},
        {help, SITE_INFO_TITLE, "Fixture help"},
        {toc, SITE_INFO_START_PAGE, ""},
        {toc, SITE_INFO_CONTENTS, "toc.hhc"},
        {toc, SITE_INFO_CHARSET, "windows-1252"},
        {plain, SITE_INFO_START_PAGE, ""},
        {plain, SITE_INFO_CONTENTS, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteInfo(chm, c.archive, c.item), c.expected) << c.archive << " " << c.item;
    // Other formats say nothing; a buffer too small gets nothing.
    EXPECT_EQ(SiteInfo(TLibrary("unzip32.dll", "UnZip"), kFixtures + "/fixture.zip",
                       SITE_INFO_START_PAGE),
              "");
    HARC arc = chm.Entry<TArcOpenArchive>("OpenArchive")(nullptr, help.c_str(), M_LIST_MODE);
    // "intro.html" has 10 characters and needs 11 bytes with its terminator, one more than the
    // buffer. The call must answer 0 and leave the buffer untouched.
    char small[10] = "unchanged";
    EXPECT_EQ(chm.Entry<TArcGetSiteInfo>("GetSiteInfo")(arc, SITE_INFO_START_PAGE, small, 10), 0);
    EXPECT_STREQ(small, "unchanged");
    chm.Entry<TArcCloseArchive>("CloseArchive")(arc);
}

// Internal objects, whose names start with '#', '$' or ':', never appear in the listing. Naming
// them directly, with a leading '/', or by a path that climbs out must also fail and write
// nothing.
TEST(ArchiverLibraries, HelpFilesKeepTheirInternalObjectsAndAreDatedByTheFile) {
    TLibrary chm("chm32.dll", "Chm");
    const std::string help = kFixtures + "/../books/help.chm";
    for (const auto& [name, attribute] : chm.List(help))
        EXPECT_TRUE(name[0] != '#' && name[0] != '$' && name[0] != ':') << name;
    TTempFolder folder;
    for (const char* name : {"#SYSTEM", "/#SYSTEM", "$OBJINST", "::DataSpace/NameList", "#STRINGS",
                             "../books/help.chm"})
        EXPECT_NE(chm.Run(ChmCommand(help, folder.Path(), name)), 0) << name;
    EXPECT_TRUE(TreeBelow(folder.Path()).empty());

    HARC arc = chm.Entry<TArcOpenArchive>("OpenArchive")(nullptr, help.c_str(), M_LIST_MODE);
    ASSERT_NE(arc, nullptr);
    TIndivisualInfo info{};
    ASSERT_EQ(chm.Entry<TArcFindFirst>("FindFirst")(arc, "intro.html", &info), 0);
    FILETIME_ written = 0;
    EXPECT_NE(chm.Entry<TArcGetFileTime>("GetWriteTimeEx")(arc, &written), 0);
    struct stat st {};
    ASSERT_EQ(stat(help.c_str(), &st), 0);
    // The write time must come from the help file's own modification time, converted to FILETIME
    // ticks as in the tar test.
    EXPECT_EQ(written, (uint64_t(st.st_mtime) + 11644473600ULL) * 10000000ULL);
    // The listed size must match the source page the help file was built from.
    EXPECT_EQ(info.dwOriginalSize, ReadFile(kHelpSources + "intro.html").size());
    chm.Entry<TArcCloseArchive>("CloseArchive")(arc);
}

// A directory rewritten by hand: a name climbing out, an absolute name and
// an entry claiming more bytes than the file holds.
TEST(ArchiverLibraries, HostileHelpFileWritesNothingOutsideAndNoShortEntry) {
    TLibrary chm("chm32.dll", "Chm");
    const std::string hostile = kFixtures + "/../books/hostile.chm";
    std::set<std::string> listed;
    for (const auto& [name, attribute] : chm.List(hostile))
        listed.insert(name);
    // big.html is listed even though its entry claims more bytes than the file holds.
    EXPECT_EQ(listed, (std::set<std::string>{"_#_README_#_", "big.html", "good.html"}));

    TTempFolder root;
    const std::string dest = root / "dest";
    for (const char* name : {"../evil.html", "/abs.html", "big.html"})
        EXPECT_NE(chm.Run(ChmCommand(hostile, dest, name)), 0) << name;
    // Extracting everything fails as a whole, yet the two sound entries are still written, as the
    // TreeBelow check shows.
    EXPECT_NE(chm.Run("x -o  " + Quoted(hostile) + " " + Quoted(dest + "/") + " "), 0);
    EXPECT_EQ(TreeBelow(root.Path()),
              (std::set<std::string>{"dest", "dest/_#_README_#_", "dest/good.html"}));
    EXPECT_FALSE(FileExists("/abs.html"));
}

// A help file is refused, with the reason, before chmlib trusts its directory
// or divides by its compression settings: the fuzzer's file that killed the
// process (its settings are zeros, which chmlib fails to parse and then
// divides by anyway), then a good file spoiled one way at a time.
TEST(ArchiverLibraries, HelpFileChmlibWouldTrustIsRefusedWithTheReason) {
    TLibrary chm("chm32.dll", "Chm");
    TTempFolder folder;
    // A refused file lists nothing, fails extraction and writes no output. The library's message
    // is returned so the reason can be checked.
    const auto refusal = [&](const std::string& help) {
        std::string message;
        EXPECT_TRUE(chm.List(help).empty());
        EXPECT_NE(chm.Run(ChmCommand(help, folder / "out", "intro.html"), &message), 0);
        EXPECT_FALSE(FileExists(folder / "out/intro.html"));
        return message;
    };
    EXPECT_NE(refusal(kFixtures + "/../books/zeroed-settings.chm").find("are of an unknown kind"),
              std::string::npos);

    const std::string good = ReadFile(kFixtures + "/../books/help.chm");
    const std::string name = "::DataSpace/Storage/MSCompressed/ControlData";
    // Position just past the ControlData name in the help file's directory, where the bytes of its
    // entry follow.
    const size_t entry = good.find(name) + name.size();
    // The fixture's entry: section 0, a two-byte start, the usual 0x1c bytes.
    ASSERT_EQ(good.substr(entry, 4), std::string("\x00\xa2\x4a\x1c", 4));
    // These ASSERTs pin the fixture's layout, so each patch below lands on the field it names. A
    // rebuilt fixture fails here instead of patching other bytes.
    const size_t settings = 0x10cc + 0x114a;
    ASSERT_EQ(good.substr(settings + 4, 8), std::string("LZXC\x02\x00\x00\x00", 8));
    // Writes value as four little-endian bytes; 0x80000000 becomes 00 00 00 80.
    const auto word = [](std::string& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(value >> (8 * i));
    };
    // The reset table's block length, found through its directory entry.
    const std::string tableName = "::DataSpace/Storage/MSCompressed/Transform/"
                                  "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
    // The section number is skipped.
    size_t at = good.find(tableName) + tableName.size() + 1; // past its section, 0
    size_t tableStart = 0;
    // Reads 7 bits per byte, most significant group first, while the high bit says more bytes
    // follow. Example: bytes 0x81 0x05 give (1 << 7) | 5 = 133.
    do
        tableStart = tableStart << 7 | (uint8_t(good[at]) & 0x7f);
    while (uint8_t(good[at++]) & 0x80);
    const size_t blockLength = 0x10cc + tableStart + 0x20;
    ASSERT_EQ(good.substr(blockLength, 8), std::string("\x00\x80\x00\x00\x00\x00\x00\x00", 8));
    struct TFault {
        const char* what;
        std::function<void(std::string&)> patch;
        const char* reason;
    };
    // Each fault patches its own copy of good, and its reason must appear as a substring of the
    // refusal message.
    const TFault faults[] = {
        {"reset blocks of no length", [&](std::string& b) { word(b, blockLength, 0); },
         "unusable block length"},
        {"reset blocks of 1.8 GB", [&](std::string& b) { word(b, blockLength, 0x6e000000u); },
         "unusable block length"},
        {"directory chunks of 2 GiB", [&](std::string& b) { word(b, 0x78 + 0x10, 0x80000000u); },
         "chunks have an absurd length"},
        {"cut within its directory", [&](std::string& b) { b.resize(0x800); }, "runs past the end"},
        {"short", [&](std::string& b) { b[entry + 3] = 0x10; }, "have a wrong length"},
        {"outside the file", [&](std::string& b) { b.replace(entry + 1, 2, "\xff\x7f"); },
         "lie outside the file"},
        {"window 0", [&](std::string& b) { word(b, settings + 0x10, 0); }, "give no usable window"},
        // 0x20000 units of 32 KiB wrap to 0 in 32 bits.
        {"version 2 window wrapping", [&](std::string& b) { word(b, settings + 0x10, 0x20000); },
         "give no usable window"},
        {"no windows per reset", [&](std::string& b) { word(b, settings + 0x14, 0); },
         "give no usable window"},
        {"name in other case",
         [&](std::string& b) {
             // Lowers the letters of the ControlData name in place. The zeroed windows-per-reset
             // field can then be refused for its window only if the entry is still found despite
             // the change of case.
             std::transform(b.begin() + long(entry - name.size()), b.begin() + long(entry),
                            b.begin() + long(entry - name.size()), ::tolower);
             word(b, settings + 0x14, 0);
         },
         "give no usable window"},
        // A chunk no index leads to, past the directory: its entry is read too.
        {"listed in a stray chunk",
         [&](std::string& b) {
             // Pads the file to whole chunks, then appends one more chunk with a single item. No
             // index leads to this chunk.
             b.resize(0xcc + 3 * 0x1000, '\0');
             std::string chunk(0x1000, '\0');
             const std::string item = char(name.size()) + name + std::string("\x00\xc2\x00\x1c", 4);
             chunk.replace(0, 4, "PMGL");
             // The bytes left after a 0x14-byte header and the item. The item is one length byte,
             // the 44-byte name and 4 bytes, 49 in all, so the word is 4096 - 20 - 49 = 4027.
             word(chunk, 4, uint32_t(chunk.size() - 0x14 - item.size()));
             chunk.replace(0x14, item.size(), item);
             // A copy of the good settings at 0x100 in the new chunk, with windows per reset then
             // set to 0.
             chunk.replace(0x100, 0x1c, good.substr(settings, 0x1c));
             word(chunk, 0x100 + 0x14, 0);
             b += chunk;
         },
         "give no usable window"},
    };
    for (const TFault& fault : faults) {
        std::string bytes = good;
        fault.patch(bytes);
        const std::string help = folder / "damaged.chm";
        WriteFile(help, bytes);
        EXPECT_NE(refusal(help).find(fault.reason), std::string::npos) << fault.what;
    }
    WriteFile(folder / "good.chm", good);
    // The unpatched bytes written the same way still list, so each refusal comes from its patch.
    EXPECT_FALSE(chm.List(folder / "good.chm").empty());
}

TEST(ArchiverLibraries, DamagedArchivesGiveErrorsAndLeaveNoFile) {
    TLibrary zip("unzip32.dll", "UnZip");
    TLibrary tar("tar32.dll", "Tar");
    TTempFolder folder;
    EXPECT_NE(zip.Run(ZipCommand(kFixtures + "/corrupt.zip", folder.Path(), "big.txt")), 0);
    // The failed entry leaves nothing behind, not even a partial file.
    EXPECT_TRUE(TreeBelow(folder.Path()).empty());
    // Writes "docs/a b.txt" into the same folder, so the later checks look only for big.txt.
    EXPECT_EQ(zip.Run(ZipCommand(kFixtures + "/corrupt.zip", folder.Path(), "docs/a b.txt")), 0)
        << "undamaged entries still come out";

    // An entry that yields more than it declares is cut off, not written.
    EXPECT_NE(zip.Run(ZipCommand(kFixtures + "/bomb.zip", folder.Path(), "big.txt")), 0);
    EXPECT_FALSE(FileExists(folder / "big.txt"));

    EXPECT_NE(tar.Run(TgzCommand(kFixtures + "/truncated.tgz", folder.Path(), "big.txt")), 0);
    EXPECT_FALSE(FileExists(folder / "big.txt"));
    // Opening the truncated archive with mode 0 gives no handle at all.
    EXPECT_EQ(tar.Entry<TArcOpenArchive>("OpenArchive")(nullptr,
                                                        (kFixtures + "/truncated.tgz").c_str(), 0),
              nullptr);
    // A file that is no archive and a path that does not exist both answer non-zero.
    EXPECT_NE(zip.Run(ZipCommand(kFixtures + "/notanarchive.zip", folder.Path(), "x")), 0);
    EXPECT_NE(zip.Run(ZipCommand(kFixtures + "/missing.zip", folder.Path(), "x")), 0);
}

TEST(ArchiverLibraries, CheckArchiveAndProbing) {
    TLibrary zip("unzip32.dll", "UnZip");
    TLibrary lha("unlha32.dll", "Unlha");
    auto check = zip.Entry<TArcCheckArchive>("CheckArchive");
    // A sound ZIP passes with mode 24 and with a full CRC check.
    EXPECT_NE(check((kFixtures + "/fixture.zip").c_str(), 24), 0);
    EXPECT_NE(check((kFixtures + "/fixture.zip").c_str(), CHECKARCHIVE_FULLCRC), 0);
    EXPECT_EQ(check((kFixtures + "/notanarchive.zip").c_str(), 24), 0);
    // corrupt.zip passes the rapid check but fails the full CRC check.
    EXPECT_NE(check((kFixtures + "/corrupt.zip").c_str(), CHECKARCHIVE_RAPID), 0);
    EXPECT_EQ(check((kFixtures + "/corrupt.zip").c_str(), CHECKARCHIVE_FULLCRC), 0);

    // Opens in check mode and closes at once; it reports only whether a handle came back.
    auto probe = [](const TLibrary& library, const std::string& file) {
        HARC arc = library.Entry<TArcOpenArchive>("OpenArchive")(
            nullptr, (kFixtures + "/" + file).c_str(), M_CHECK_MODE);
        if (arc)
            library.Entry<TArcCloseArchive>("CloseArchive")(arc);
        return arc != nullptr;
    };
    // Each library accepts its own format and refuses the other's.
    EXPECT_TRUE(probe(lha, "fixture.lzh"));
    EXPECT_FALSE(probe(lha, "fixture.zip"));
    EXPECT_TRUE(probe(zip, "fixture.zip"));
    EXPECT_FALSE(probe(zip, "fixture.lzh"));
}

TEST(ArchiverLibraries, ExportTheProgramsEntryPointsAndNoOwnerWindowOnes) {
    const std::pair<const char*, const char*> libraries[] = {
        {"unlha32.dll", "Unlha"},  {"unzip32.dll", "UnZip"}, {"cab32.dll", "Cab"},
        {"tar32.dll", "Tar"},      {"unrar32.dll", "Unrar"}, {"7-zip32.dll", "SevenZip"},
        {"unarj32j.dll", "Unarj"}, {"bga32.dll", "Bga"},     {"chm32.dll", "Chm"},
    };
    // The empty suffix stands for the bare prefix, the command-line entry Run calls.
    const char* required[] = {"",
                              "OpenArchive",
                              "CloseArchive",
                              "FindFirst",
                              "FindNext",
                              "ExtractMem",
                              "CheckArchive",
                              "GetArchiveType",
                              "GetRunning",
                              "GetVersion",
                              "ConfigDialog",
                              "GetWriteTimeEx",
                              "GetAccessTimeEx",
                              "GetCreateTimeEx",
                              "GetOriginalSizeEx",
                              "GetCompressedSizeEx",
                              "GetSiteInfo"};
    // None of these names may be exported by any of the libraries.
    const char* absent[] = {"SetOwnerWindowEx", "KillOwnerWindowEx", "SetEnumMembersProc64",
                            "ClearEnumMembersProc64"};
    for (const auto& [file, prefix] : libraries) {
        TLibrary library(file, prefix);
        ASSERT_TRUE(library.Loaded()) << file;
        for (const char* suffix : required)
            EXPECT_TRUE(library.Exports(std::string(prefix) + suffix)) << file << " " << suffix;
        for (const char* suffix : absent)
            EXPECT_FALSE(library.Exports(std::string(prefix) + suffix)) << file << " " << suffix;
        // With no call in progress, GetRunning answers 0.
        EXPECT_EQ(library.Entry<TArcGetRunning>("GetRunning")(), 0);
        // Only the low 16 bits of the version are compared, and they must equal 100.
        EXPECT_EQ(library.Entry<TArcGetVersion>("GetVersion")() & 0xFFFF, 100);
    }
    // An export outside the prefix scheme, checked by its full name, whose casing differs from the
    // "UnZip" prefix.
    EXPECT_TRUE(TLibrary("unzip32.dll", "UnZip").Exports("UnzipGetWriteTimeEx"));
}

} // namespace
