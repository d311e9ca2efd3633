/*
 * Tests turning page bytes into text for indexing. HTML loses scripts, styles and templates and
 * gives a title, a lower-cased language and a body whose runs of whitespace collapse to single
 * spaces. Before that the charset is found from a signature, a declaration or the bytes
 * themselves, and the page is decoded to UTF-8.
 */
#include "search/SiaPageText.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace {

// Dereferences the optional result directly, so the conversion must succeed.
std::string InCharset(const std::string& utf8, const char* charset) {
    return *ConvertCharset(utf8, "UTF-8", charset);
}

TEST(PageTextTest, TitleBodyAndLanguageWithoutScriptsAndStyles) {
    const TPageText page = ExtractHtmlText(
        "<!DOCTYPE html><html lang=\"en-GB\"><head><title> The  Manual </title>"
        "<style>p { color: red }</style><script>var hidden = 'secret';</script></head>"
        "<body><h1>Heading</h1><p>First<b>bold</b> para&amp;graph</p><div>next</div>"
        "<template>template text</template><noscript>shown</noscript></body></html>");
    EXPECT_EQ(page.Title, "The Manual");
    EXPECT_EQ(page.Language, "en-gb");
    // Inline tags join their text without a space ("Firstbold"), while blocks such as h1, p and
    // div separate it; noscript text is kept and template text is not.
    EXPECT_EQ(page.Body, "Heading Firstbold para&graph next shown");
}

TEST(PageTextTest, FirstHeadingStandsInForAMissingTitle) {
    // The first heading of any level stands in, not the first h1; an empty title counts as
    // missing.
    EXPECT_EQ(ExtractHtmlText("<p>intro</p><h2>Second <i>level</i></h2><h1>Later</h1>").Title,
              "Second level");
    EXPECT_EQ(ExtractHtmlText("<title></title><h3>Only heading</h3>").Title, "Only heading");
}

TEST(PageTextTest, BrokenMarkupStillGivesItsText) {
    const TPageText page = ExtractHtmlText("<title>t</title><p>one <b>two <div>three</p></tr>");
    EXPECT_EQ(page.Body, "one two three");
}

TEST(PageTextTest, CharsetFromSignatureDeclarationOrDetection) {
    const std::string japanese = "日本語の文書です。検索できること";
    const struct {
        std::string bytes;
        std::string charset;
    } cases[] = {
        {"\xEF\xBB\xBF<p>x</p>", "UTF-8"},
        {"\xFF\xFE<\0p\0>\0", "UTF-16LE"},
        {"<meta charset=\"Shift_JIS\"><p>x", "CP932"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">", "EUC-JP"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><html/>", "WINDOWS-1252"},
        {"<p>" + InCharset(japanese, "CP932"), "CP932"},
        {"<p>" + InCharset(japanese, "EUC-JP"), "EUC-JP"},
        {"<p>" + InCharset(japanese, "ISO-2022-JP"), "ISO-2022-JP"},
        {"<p>" + japanese, "UTF-8"},
        {"<p>caf\xE9 cr\xE8me", "WINDOWS-1252"},
        // A label iconv does not know is passed over.
        {"<meta charset=\"no-such-set\"><p>plain", "UTF-8"},
    };
    // An ISO-8859-1 declaration is reported as WINDOWS-1252, and undeclared Japanese bytes are
    // told apart by detection.
    for (const auto& c : cases)
        EXPECT_EQ(PageCharset(c.bytes, true), c.charset) << c.bytes;
}

TEST(PageTextTest, ShiftJisPageIsReadAsUtf8) {
    const std::string page =
        InCharset("<html><head><meta charset=\"Shift_JIS\"><title>表示の説明</title></head>"
                  "<body><p>ソフトウェア「表示」</p></body></html>",
                  "CP932");
    const TPageText text = ExtractHtmlText(page);
    EXPECT_EQ(text.Title, "表示の説明"); // 表 and ソ end in 0x5C in Shift_JIS
    EXPECT_EQ(text.Body, "ソフトウェア「表示」");
}

TEST(PageTextTest, UndecodableBytesAreDroppedNotFatal) {
    // Bytes that cannot be decoded are dropped, keeping the text around them.
    EXPECT_EQ(ToUtf8("ab\x81\xFF"
                     "cd",
                     "CP932"),
              "abcd");
    EXPECT_EQ(ExtractPlainText("  line one\n\tline two  ").Body, "line one line two");
}

} // namespace
