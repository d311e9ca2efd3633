/*
 * Checks the code-page layer against the current system code page. The CP932 tests confirm that
 * double-byte characters whose trail byte equals a backslash are treated as one unit by searching,
 * replacing, byte classification and suffix tests. Other tests show that case folding follows the
 * page while leaving ASCII non-letters alone, and that conversions pass through UTF-16. Tests that
 * change the page go through CodePageScope, so the earlier page is restored when the test ends.
 */
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

// Sets the system code page for its lifetime and puts back the page in effect at construction,
// because saved is initialised before the constructor body switches pages.
struct CodePageScope {
    explicit CodePageScope(TCodePage cp) : saved(SystemCodePage()) { SetSystemCodePage(cp); }
    ~CodePageScope() { SetSystemCodePage(saved); }
    TCodePage saved;
};

// Kanji whose trail byte is 0x5C, from both lead-byte ranges: 表 (95 5C),
// 臀 (E4 5C), 饅 (E9 5C) and 纊 (FA 5C, an IBM extension).
const std::string Cp932Kanji5C[] = {"\x95\x5C", "\xE4\x5C", "\xE9\x5C", "\xFA\x5C"};

TEST(CodePage, Cp932TrailByte5CIsNeverASeparator) {
    CodePageScope cp(TCodePage::Cp932);
    for (const std::string& kanji : Cp932Kanji5C) {
        const std::string name = "a" + kanji + "\\b"; // the kanji, then a real backslash
        EXPECT_EQ(CharLength(name, 1), 2u) << name;
        // Index 3 is the real backslash. Index 1 is the lead byte and index 2 the 0x5C trail,
        // which a byte-wise search would have matched first.
        EXPECT_EQ(AnsiFindChar(name, '\\'), 3u) << name;
        EXPECT_EQ(AnsiReplaceChar(name, '\\', '/'), "a" + kanji + "/b") << name;
        EXPECT_EQ(ByteTypeAt(name, 1), TByteType::Lead) << name;
        EXPECT_EQ(ByteTypeAt(name, 2), TByteType::Trail) << name;
        // The trail byte 0x5C ending the text is not a trailing backslash, so the suffix test
        // fails until a real one is appended.
        EXPECT_FALSE(AnsiEndsText("\\", "x" + kanji)) << name;
        EXPECT_TRUE(AnsiEndsText("\\", "x" + kanji + "\\")) << name;
    }
}

TEST(CodePage, CaseFoldingFollowsTheCodePage) {
    EXPECT_EQ(AnsiLowerCase("Index.HTM"), "index.htm");
    EXPECT_EQ(AnsiLowerCase("\xC3\x89t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"); // Été
    EXPECT_TRUE(AnsiSameText("MANUAL", "manual"));
    CodePageScope cp(TCodePage::Cp932);
    // Full-width A (82 60) lowers to full-width a (82 81); the kanji are
    // untouched, their trail bytes included.
    for (const std::string& kanji : Cp932Kanji5C)
        EXPECT_EQ(AnsiLowerCase("\x82\x60" + kanji + "A"), "\x82\x81" + kanji + "a");
    EXPECT_TRUE(AnsiSameText("\xE9\x5C"
                             "A",
                             "\xE9\x5C"
                             "a"));
}

TEST(CodePage, AsciiChangesOnlyItsLettersInEveryCodePage) {
    std::string ascii, lower, upper;
    // Starts at 1 rather than 0 so the string holds no NUL byte.
    for (int c = 1; c < 0x80; ++c) {
        ascii += char(c);
        lower += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
        upper += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    for (TCodePage page : {TCodePage::Utf8, TCodePage::Cp932, TCodePage::EucJp}) {
        CodePageScope cp(page);
        EXPECT_EQ(AnsiLowerCase(ascii), lower) << CodePageName(page);
        EXPECT_EQ(AnsiUpperCase(ascii), upper) << CodePageName(page);
    }
}

TEST(CodePage, ConvertsThroughUtf16) {
    CodePageScope cp(TCodePage::Cp932);
    EXPECT_EQ(AnsiToUtf16("\x82\xA0"), u"\u3042");
    EXPECT_EQ(Utf16ToAnsi(u"\u3042"), "\x82\xA0");
    EXPECT_EQ(AnsiToUtf16("\xE4\x5C\xE9\x5C\xFA\x5C"), u"\u81C0\u9945\u7E8A");
    EXPECT_EQ(Utf16ToAnsi(u"\u81C0\u9945\u7E8A"), "\xE4\x5C\xE9\x5C\xFA\x5C");
    // A character with no CP932 mapping converts to a question mark rather than failing the
    // conversion.
    EXPECT_EQ(Utf16ToAnsi(u"\u00E9"), "?"); // not in CP932
    // A lone lead byte is invalid UTF-8, so the result is an empty optional rather than a partial
    // string.
    EXPECT_FALSE(Utf8ToUtf16("\xC3").has_value());
    EXPECT_EQ(Utf16ToUtf8(*Utf8ToUtf16("\xE3\x81\x82")), "\xE3\x81\x82");
}

} // namespace
