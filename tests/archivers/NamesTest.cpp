/*
 * Tests how entry names are converted between CP932 and UTF-8 for the system code page, and how
 * they are normalised and split. It also tests how wildcard patterns match names and reduce to a
 * single literal name, and how a reader entry becomes a listing record with attribute text,
 * clamped sizes, ratio and DOS times. CodePageGuard switches the process-wide code page for one
 * scope and restores the previous page, so no test leaves its page behind for later tests. Named
 * builds an entry that sets only the name and its UTF-8 flag.
 */
#include "core/EntryName.h"
#include "core/EntryRecord.h"
#include "core/SafeExtract.h"
#include "core/Wildcard.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Scoped switch of the system code page; guards may nest, and destructors run in reverse, so each
// restores the page that was current when it was made.
class CodePageGuard {
public:
    // The current page is saved in the initialiser before SetSystemCodePage runs, so the
    // destructor can put it back.
    explicit CodePageGuard(TCodePage page) : saved_(SystemCodePage()) { SetSystemCodePage(page); }
    ~CodePageGuard() { SetSystemCodePage(saved_); }

private:
    TCodePage saved_;
};

// Every other field of the entry keeps its default, so each test varies only the name and whether
// it is flagged as UTF-8.
TReaderEntry Named(std::string name, bool utf8 = false) {
    TReaderEntry entry;
    entry.name = std::move(name);
    entry.nameIsUtf8 = utf8;
    return entry;
}

const std::string kHyoujiCp932 = "\x95\x5C\x8E\xA6.txt"; // 表示.txt; 0x5C is a trail byte
const std::string kHyoujiUtf8 = "表示.txt";

// Under a UTF-8 page, unflagged names that are not valid UTF-8 are converted from CP932, while
// unflagged names that already are valid UTF-8, or plain ASCII, pass through unchanged.
TEST(EntryName, LegacyNamesAreReadAsCp932) {
    CodePageGuard utf8(TCodePage::Utf8);
    EXPECT_EQ(EntryNameInCodePage(Named("dir/" + kHyoujiCp932)), "dir/" + kHyoujiUtf8);
    EXPECT_EQ(EntryNameInCodePage(Named("dir/" + kHyoujiUtf8)), "dir/" + kHyoujiUtf8);
    EXPECT_EQ(EntryNameInCodePage(Named("plain/a b.txt")), "plain/a b.txt");
}

// 0x5C trail bytes after lead bytes of both ranges: 表, 饅, 臀 and 纊 (its IBM code).
const std::pair<std::string, std::string> kTrailBackslashNames[] = {
    {"\x95\x5C", "表"}, {"\xE9\x5C", "饅"}, {"\xE4\x5C", "臀"}, {"\xFA\x5C", "纊"}};

// Runs every pair twice under UTF-8: once with the intact two-byte character, and once with the
// trail byte already turned into a slash.
TEST(EntryName, EveryLeadByteRangeKeepsItsTrailBackslash) {
    CodePageGuard utf8(TCodePage::Utf8);
    for (const auto& [cp932, utf8Name] : kTrailBackslashNames) {
        EXPECT_EQ(EntryNameInCodePage(Named("dir/" + cp932 + ".txt")), "dir/" + utf8Name + ".txt");
        // As a reader that took the trail byte for a separator hands it.
        EXPECT_EQ(EntryNameInCodePage(Named("dir/" + cp932.substr(0, 1) + "/.txt")),
                  "dir/" + utf8Name + ".txt");
    }
    // Nested inside the UTF-8 guard; on return the CP932 page is restored to UTF-8 first, then to
    // the page the test started with.
    CodePageGuard cp932Page(TCodePage::Cp932);
    for (const auto& [cp932, utf8Name] : kTrailBackslashNames) {
        std::vector<std::string> components;
        std::string error;
        // In CP932 only the backslash after "dir" splits; the 0x5C inside the character stays in
        // the second component.
        EXPECT_TRUE(SplitEntryPath("dir\\" + cp932 + ".txt", components, error));
        EXPECT_EQ(components, (std::vector<std::string>{"dir", cp932 + ".txt"})) << utf8Name;
        // Normalising drops "./" and the doubled slash but must not treat the trail byte as a
        // separator.
        EXPECT_EQ(NormalEntryName("./" + cp932 + "//x"), cp932 + "/x") << utf8Name;
    }
}

// Normalisation only removes "." and empty components, keeps the separator style and a trailing
// slash, and leaves ".." and leading slashes for SplitEntryPath to refuse.
TEST(EntryName, NormalFormDropsDotAndEmptyComponents) {
    CodePageGuard utf8(TCodePage::Utf8);
    const std::pair<const char*, const char*> cases[] = {
        {"./index.html", "index.html"},
        {"docs//page.htm", "docs/page.htm"},
        {"a/./b/.//c", "a/b/c"},
        {".\\docs\\\\x.htm", "docs\\x.htm"},
        {"docs/", "docs/"},
        {"./", ""},
        {"plain.txt", "plain.txt"},
        // Left for the checks before writing to refuse.
        {"/etc/passwd", "/etc/passwd"},
        {"./../x", "../x"},
    };
    for (const auto& [name, normal] : cases)
        EXPECT_EQ(NormalEntryName(name), normal) << name;
    // The UTF-8 conversion path also normalises: the leading "./" and the doubled slash disappear.
    EXPECT_EQ(EntryNameInCodePage(Named("./日本語//ページ.html")), "日本語/ページ.html");
}

// Valid means well-formed UTF-8. Overlong forms, surrogate code points, values above the Unicode
// maximum and truncated sequences are all rejected.
TEST(EntryName, TellsUtf8FromLegacyBytes) {
    const std::pair<std::string, bool> cases[] = {
        {"ascii", true},
        {"日本語/ページ", true},
        {"\xF0\x9F\x98\x80", true}, // 4 bytes
        {kHyoujiCp932, false},
        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false}, // overlong '/'
        {"\xED\xA0\x80", false},
        {"\xF4\x90\x80\x80", false},
        {"\xE6\x97", false}, // cut short
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(IsValidUtf8(text), valid) << text;
}

// The repair only rejoins a lead byte with a following slash; the second call shows that a slash
// after a complete lead and trail pair is left alone.
TEST(EntryName, TrailBackslashTurnedIntoSlashIsRestored) {
    CodePageGuard utf8(TCodePage::Utf8);
    // A reader that took the trail byte for a separator hands "\x95/\x8E\xA6.txt".
    EXPECT_EQ(EntryNameInCodePage(Named("sjis/\x95/\x8E\xA6.txt")), "sjis/" + kHyoujiUtf8);
    // A real separator after a complete character stays one.
    EXPECT_EQ(RestoreCp932TrailBackslashes("\x95\x5C/x"), "\x95\x5C/x");
}

// Under a CP932 page a name flagged as UTF-8 is converted to CP932, and an unflagged CP932 name is
// returned as it is.
TEST(EntryName, ComesOutInACp932CodePage) {
    CodePageGuard cp932(TCodePage::Cp932);
    EXPECT_EQ(EntryNameInCodePage(Named(kHyoujiUtf8, true)), kHyoujiCp932);
    EXPECT_EQ(EntryNameInCodePage(Named(kHyoujiCp932)), kHyoujiCp932);
}

// The third field switches bracket sets on; without it '[' and ']' are ordinary characters, and
// "[[]" is how a literal '[' is written when sets are on.
TEST(Wildcard, MatchesAsTheZipBuilderEscapes) {
    struct {
        const char* pattern;
        std::string name;
        bool sets;
        bool match;
    } cases[] = {
        {"*", "any/thing.txt", false, true},
        {"*.txt", "dir/a.txt", false, true},
        {"*.txt", "dir/a.htm", false, false},
        {"a?c", "abc", false, true},
        {"a?c", "a表c", false, true}, // '?' is one character, not one byte
        {"a?c", "ac", false, false},
        {"html/[[]1].htm", "html/[1].htm", true, true},
        {"[-]dash.txt", "-dash.txt", true, true},
        {"[-]dash.txt", "xdash.txt", true, false},
        {"[a-c]x", "bx", true, true},
        {"[!a-c]x", "bx", true, false},
        {"[1].htm", "[1].htm", false, true}, // without sets, brackets are plain
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.name, c.sets), c.match) << c.pattern << " " << c.name;
}

// A pattern that can match one name only is looked up by that name.
TEST(Wildcard, LiteralOfAPatternIsTheOneNameItMatches) {
    // The UTF-8 page lets the multi-byte case be read as one character inside its set.
    CodePageGuard utf8(TCodePage::Utf8);
    struct {
        const char* pattern;
        bool sets;
        std::optional<std::string> literal;
    } cases[] = {
        {"docs/a b.htm", true, "docs/a b.htm"},
        {"html/[[]1].htm", true, "html/[1].htm"},
        {"[-]dash [*][?].txt", true, "-dash *?.txt"},
        {"[]]x", true, "]x"},
        {"[1].htm", false, "[1].htm"},
        {"\xE8\xA1\xA8[\xE8\xA1\xA8]", true, "\xE8\xA1\xA8\xE8\xA1\xA8"},
        {"*.htm", true, std::nullopt},
        {"a?c", false, std::nullopt},
        {"[ab]x", true, std::nullopt},
        {"[a-c]x", true, std::nullopt},
        {"[!a]x", true, std::nullopt},
        {"x[", true, std::nullopt},
    };
    // A pattern has a literal only when every set holds exactly one character and there is no '*',
    // '?', range, negation or unclosed bracket. Any literal returned must also match its own
    // pattern.
    for (const auto& c : cases) {
        EXPECT_EQ(WildcardLiteral(c.pattern, c.sets), c.literal) << c.pattern;
        if (c.literal) {
            EXPECT_TRUE(MatchWildcard(c.pattern, *c.literal, c.sets)) << c.pattern;
        }
    }
}

// Default-constructed entries are files without attributes; only the folder kind and the read-only
// bit are varied here.
TEST(EntryRecord, AttributeTextLetTheProgramTellFoldersFromFiles) {
    TReaderEntry file, folder, readOnly;
    folder.kind = TEntryKind::Folder;
    readOnly.attributes = kDosReadOnly;
    // LHA and 7z: a folder starts with '-'; ZIP: a file starts with 'A'.
    EXPECT_EQ(AttributeText(file, TAttributeStyle::Dos), "A----");
    EXPECT_EQ(AttributeText(readOnly, TAttributeStyle::Dos), "A--R-");
    EXPECT_EQ(AttributeText(folder, TAttributeStyle::Dos), "----D");
    // RAR: a folder starts with 'd'.
    EXPECT_EQ(AttributeText(file, TAttributeStyle::Rar), "-A---");
    EXPECT_EQ(AttributeText(folder, TAttributeStyle::Rar), "d----");
}

// Covers clamping of a size above 32 bits, the compression ratio, DOS date and time packing,
// copying of the text fields, and the FILETIME conversion.
TEST(EntryRecord, FillsSizesRatioTimesAndTexts) {
    TReaderEntry entry;
    entry.size = 5000000000ULL; // beyond 32 bits
    entry.compressedSize = 1250000000ULL;
    entry.crc = 0x12345678;
    entry.mtime = 1704164645; // 2024-01-02 03:04:05 UTC
    entry.method = "-lh5-";
    TIndivisualInfo record;
    // Filling with 0x55 makes any field FillRecord leaves unwritten show up as nonzero.
    memset(&record, 0x55, sizeof record);
    FillRecord(entry, "dir/name.txt", TAttributeStyle::Dos, record);
    // 5000000000 does not fit in 32 bits, so the original size is clamped to UINT32_MAX, while the
    // compressed size fits and is kept.
    EXPECT_EQ(record.dwOriginalSize, UINT32_MAX);
    EXPECT_EQ(record.dwCompressedSize, 1250000000U);
    EXPECT_EQ(record.dwCRC, 0x12345678U);
    // The ratio is in tenths of a percent of the original size: 1250000000 * 1000 / 5000000000 =
    // 250.
    EXPECT_EQ(record.wRatio, 250);
    struct tm local {};
    time_t t = entry.mtime;
    // The expected values come from localtime_r, so the check holds in any time zone the test runs
    // in.
    localtime_r(&t, &local);
    EXPECT_EQ(record.wDate,
              ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    EXPECT_EQ(record.wTime, (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    EXPECT_STREQ(record.szFileName, "dir/name.txt");
    EXPECT_STREQ(record.szAttribute, "A----");
    EXPECT_STREQ(record.szMode, "-lh5-");
    EXPECT_EQ(FILETIME_{record.ftLastWriteTime}, 0U); // the program's part stays clear
    // FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before the Unix
    // epoch, hence the offset and the factor of 10000000.
    EXPECT_EQ(UnixToFileTime(entry.mtime), (1704164645ULL + 11644473600ULL) * 10000000ULL);
}

} // namespace
