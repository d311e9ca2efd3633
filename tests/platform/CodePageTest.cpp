#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

struct CodePageScope {
    explicit CodePageScope(TCodePage cp) : saved(SystemCodePage()) { SetSystemCodePage(cp); }
    ~CodePageScope() { SetSystemCodePage(saved); }
    TCodePage saved;
};

TEST(CodePage, Cp932TrailByte5CIsNeverASeparator) {
    CodePageScope cp(TCodePage::Cp932);
    const std::string name = "a\x95\x5C\\b"; // kanji 95 5C, then a real backslash
    EXPECT_EQ(AnsiFindChar(name, '\\'), 3u);
    EXPECT_EQ(AnsiReplaceChar(name, '\\', '/'), "a\x95\x5C/b");
    EXPECT_EQ(ByteTypeAt(name, 2), TByteType::Trail);
    EXPECT_FALSE(AnsiEndsText("\\", "x\x95\x5C"));
    EXPECT_TRUE(AnsiEndsText("\\", "x\x95\x5C\\"));
}

TEST(CodePage, CaseFoldingFollowsTheCodePage) {
    EXPECT_EQ(AnsiLowerCase("Index.HTM"), "index.htm");
    EXPECT_EQ(AnsiLowerCase("\xC3\x89t\xC3\xA9"), "\xC3\xA9t\xC3\xA9"); // Été
    EXPECT_TRUE(AnsiSameText("MANUAL", "manual"));
    CodePageScope cp(TCodePage::Cp932);
    // Full-width A (82 60) lowers to full-width a (82 81); 95 5C is untouched.
    EXPECT_EQ(AnsiLowerCase("\x82\x60\x95\x5C"), "\x82\x81\x95\x5C");
}

TEST(CodePage, ConvertsThroughUtf16) {
    CodePageScope cp(TCodePage::Cp932);
    EXPECT_EQ(AnsiToUtf16("\x82\xA0"), u"\u3042");
    EXPECT_EQ(Utf16ToAnsi(u"\u3042"), "\x82\xA0");
    EXPECT_EQ(Utf16ToAnsi(u"\u00E9"), "?"); // not in CP932
    EXPECT_FALSE(Utf8ToUtf16("\xC3").has_value());
    EXPECT_EQ(Utf16ToUtf8(*Utf8ToUtf16("\xE3\x81\x82")), "\xE3\x81\x82");
}

} // namespace
