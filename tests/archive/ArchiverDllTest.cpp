/*
 * Tests the per-format library binding through TLha32 and TArchiverDll against test-double
 * libraries. A missing library raises at creation and again at every later operation, until its
 * folder becomes searchable. A missing mandatory entry point raises with the module path. Searches
 * fill the 64-bit sizes and file times from optional functions, or else from the 32-bit sizes and
 * the DOS date and time read as local time. Each test picks the visible double folders with
 * UseDoubles, drives the archiver, then checks what the double recorded with CallsOf.
 */
#include "ArchiveTestSupport.h"

#include <cstdlib>
#include <ctime>

namespace {

// Inherits the teardown that frees every binding and clears the search folders, so a binding
// loaded, or left failed, in one test does not carry into the next.
class ArchiverDllTest : public ArchiveTest {};

// Builds a FILETIME from a UTC calendar time. timegm gives seconds since 1970, adding 11644473600
// moves the origin to 1601, and multiplying by 10000000 turns seconds into 100-nanosecond ticks.
// For example, one second past the 1970 origin becomes (1 + 11644473600) * 10000000.
FILETIME_ UtcFileTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return (static_cast<FILETIME_>(timegm(&t)) + 11644473600ULL) * 10000000ULL;
}

// Packs a date in the DOS layout: years since 1980 in bits 9 and up, month in bits 5-8, day in
// bits 0-4. A year offset of 21 contributes 21 << 9 = 10752.
uint16_t DosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a time in the DOS layout with two-second resolution: hour in bits 11 and up, minute in
// bits 5-10, halved seconds in bits 0-4. So 03:04:06 gives (3 << 11) | (4 << 5) | 3 = 6275.
uint16_t DosTime(int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// Runs with a fixed local time zone, restored afterwards.
class ZoneScope {
public:
    // Keeps any existing TZ so the destructor can restore it. tzset makes the C library re-read TZ
    // at once, so local-time conversions inside the scope use the given zone.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            FOld = old, FHadOld = true;
        setenv("TZ", zone, 1);
        tzset();
    }
    // Puts back the old TZ, or removes it if there was none, and calls tzset again so later tests
    // see the process's own zone.
    ~ZoneScope() {
        if (FHadOld)
            setenv("TZ", FOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string FOld;
    // Separates an unset TZ from one set to an empty string, which FOld alone cannot tell apart.
    bool FHadOld = false;
};

TEST_F(ArchiverDllTest, MissingLibraryRaisesAtCreationAndAtEveryLaterOperation) {
    // An empty variant list leaves only a nonexistent folder searchable, so the LHA library cannot
    // be found.
    UseDoubles({});
    try {
        // Creation tries the load and throws ENoArchiverDLL, whose message names the format and
        // the library file.
        TLha32 archiver;
        FAIL() << "no exception";
    } catch (const ENoArchiverDLL& e) {
        EXPECT_STREQ(e.what(), "LHA 形式書庫 を扱うには UNLHA32.DLL が 必要です。");
    }
    // The binding exists now: creation succeeds, each operation retries the load.
    TLha32 archiver;
    TIndivisualInfo info{};
    // Operations taking a handle and operations taking a path both throw the same exception while
    // the library stays absent.
    EXPECT_THROW(archiver.OpenArchive(nullptr, "/a.lzh", 0), ENoArchiverDLL);
    EXPECT_THROW(archiver.FindFirst(nullptr, "*", info), ENoArchiverDLL);
    EXPECT_THROW(archiver.CheckArchive("/a.lzh", 0, 0), ENoArchiverDLL);
    std::vector<char> output;
    std::string cmdLine;
    TArchiverOptions options;
    // jse and jso are set because LHA extraction raises EAssertionFailed when either is -1, and
    // that assertion must not be what throws here.
    options.jse = options.jso = 1;
    EXPECT_THROW(archiver.Extract(nullptr, "/a.lzh", output, cmdLine, false, {"x"}, "/w", options),
                 ENoArchiverDLL);

    // Once the library appears, the next operation loads it.
    SetLibrarySearchFolders({DoubleDir("all")});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    HARC arc = archiver.OpenArchive(nullptr, "/a.lzh", 0);
    EXPECT_NE(arc, nullptr);
    archiver.CloseArchive(arc);
    // The double records each OpenArchive call as the path and the mode joined by a tab.
    EXPECT_EQ(lha.CallsOf("OpenArchive"), (std::vector<std::string>{"/a.lzh\t0"}));
}

// The nofindnext double lacks UnlhaFindNext, yet FindFirst succeeds. The gap is reported only when
// FindNext needs that entry, and the message starts with the module's full path.
TEST_F(ArchiverDllTest, MissingMandatoryEntryPointRaisesWithTheModulePath) {
    UseDoubles({"nofindnext"});
    TArchiverDouble lha(DoublePath("nofindnext", "unlha32.dll"));
    lha.AddEntry(Entry("a.htm"));
    TLha32 archiver;
    HARC arc = archiver.OpenArchive(nullptr, "/a.lzh", 0);
    TIndivisualInfo info{};
    ASSERT_EQ(archiver.FindFirst(arc, "*", info), 0);
    try {
        archiver.FindNext(arc, info);
        FAIL() << "no exception";
    } catch (const EEntryNotFound& e) {
        EXPECT_EQ(std::string(e.what()), DoublePath("nofindnext", "unlha32.dll") +
                                             " に UnlhaFindNext のエントリが見つかりません。");
    }
    archiver.CloseArchive(arc);
}

TEST_F(ArchiverDllTest, SearchesCompleteTheRecordFromTheOptionalFunctions) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    // The first entry has a 32-bit size of 0xFFFFFFFF beside 64-bit sizes in the billions, and
    // file times unlike its DOS date and time. The asserts therefore show which source filled each
    // field.
    TIndivisualInfo big = Entry("big.bin", 0xFFFFFFFFu, DosDate(2001, 2, 3), DosTime(4, 5, 6));
    big.ftLastWriteTime = UtcFileTime(2020, 1, 2, 3, 4, 5);
    big.ftLastAccessTime = UtcFileTime(2021, 1, 2, 3, 4, 5);
    big.ftCreationTime = UtcFileTime(2019, 1, 2, 3, 4, 5);
    big.llOriginalSize = 5'000'000'000LL;
    big.llCompressedSize = 4'000'000'000LL;
    lha.AddEntry(big);
    lha.AddEntry(Entry("small.htm", 10)); // the functions answer 0: fall back

    TLha32 archiver;
    HARC arc = archiver.OpenArchive(nullptr, "/a.lzh", 0);
    TIndivisualInfo info{};
    ASSERT_EQ(archiver.FindFirst(arc, "*", info), 0);
    EXPECT_STREQ(info.szFileName, "big.bin");
    // Unary plus makes each field a prvalue before it reaches EXPECT_EQ, which takes its arguments
    // by reference.
    EXPECT_EQ(+info.ftLastWriteTime, +big.ftLastWriteTime);
    EXPECT_EQ(+info.ftLastAccessTime, +big.ftLastAccessTime);
    EXPECT_EQ(+info.ftCreationTime, +big.ftCreationTime);
    EXPECT_EQ(+info.llOriginalSize, 5'000'000'000LL);
    EXPECT_EQ(+info.llCompressedSize, 4'000'000'000LL);
    ASSERT_EQ(archiver.FindNext(arc, info), 0);
    EXPECT_STREQ(info.szFileName, "small.htm");
    EXPECT_EQ(+info.llOriginalSize, 10);
    EXPECT_EQ(+info.ftLastWriteTime, 0u); // no DOS time either
    // FindNext answers -1 once the entries are used up.
    EXPECT_EQ(archiver.FindNext(arc, info), -1);
    archiver.CloseArchive(arc);
}

TEST_F(ArchiverDllTest, WithoutOptionalFunctionsTimesComeFromDosTimeAsLocalTimeAndSizesFrom32Bits) {
    // In POSIX TZ syntax JST-9 is nine hours ahead of UTC, so the listed 03:04:06 local time is
    // 18:04:06 UTC on the day before.
    ZoneScope zone("JST-9");
    UseDoubles({"nooptional"});
    TArchiverDouble lha(DoublePath("nooptional", "unlha32.dll"));
    // Both sizes have the top bit set, so widening them as signed values would make them negative.
    // The asserts require the high half to stay zero.
    TIndivisualInfo listed = Entry("a.htm", 0xFFFFFFFEu, DosDate(2020, 1, 2), DosTime(3, 4, 6));
    listed.dwCompressedSize = 0x80000000u;
    lha.AddEntry(listed);

    TLha32 archiver;
    HARC arc = archiver.OpenArchive(nullptr, "/a.lzh", 0);
    TIndivisualInfo info{};
    ASSERT_EQ(archiver.FindFirst(arc, "*", info), 0);
    FILETIME_ expected = UtcFileTime(2020, 1, 1, 18, 4, 6); // 03:04:06 in UTC+9
    EXPECT_EQ(+info.ftLastWriteTime, expected);
    EXPECT_EQ(+info.ftLastAccessTime, expected);
    EXPECT_EQ(+info.ftCreationTime, expected);
    EXPECT_EQ(+info.llOriginalSize, 0xFFFFFFFELL); // high half zero, not sign-extended
    EXPECT_EQ(+info.llCompressedSize, 0x80000000LL);
    archiver.CloseArchive(arc);
    // The owner-window calls answer false without a function to call.
    EXPECT_FALSE(archiver.SetOwnerWindow(nullptr, nullptr));
    EXPECT_FALSE(archiver.KillOwnerWindow(nullptr));
}

TEST_F(ArchiverDllTest, CommandResultAndOutputBufferTravelUnchanged) {
    UseDoubles({"all"});
    TArchiverDouble lha(DoublePath("all", "unlha32.dll"));
    // A TArchiverDll is built directly from a caption, the export prefix seen in names such as
    // UnlhaFindNext, and the library file. Command hands the text and the buffer to the library's
    // Main.
    TArchiverDll dll("LHA 形式書庫", "Unlha", "UNLHA32.DLL");
    char output[8] = "xxxxxxx";
    // The double writes ok into the 8-byte buffer over the x filler.
    EXPECT_EQ(dll.Command(nullptr, "l a.lzh", output, sizeof output), 0);
    EXPECT_STREQ(output, "ok");
    // Whatever Main returns, here 0x8012, comes back from Command unchanged; a null buffer of size
    // 0 is accepted.
    lha.SetResult("Main", 0x8012);
    EXPECT_EQ(dll.Command(nullptr, "l a.lzh", nullptr, 0), 0x8012);
    EXPECT_EQ(lha.CallsOf("Main"), (std::vector<std::string>{"l a.lzh", "l a.lzh"}));
}

} // namespace
