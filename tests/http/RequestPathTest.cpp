/*
 * Checks the request-path helpers. UnescapeDocument turns percent escapes into bytes, and by
 * default turns '+' into a space. DecodeRequestPath and NormalizeSegment convert UTF-8 path
 * segments to the active code page one segment at a time. EscapeDocument produces a form that
 * UnescapeDocument maps back to the original. HtmlEscape replaces markup characters with entities.
 * Only the code-page test switches to CP932, through a CodePageScope that lasts for its body.
 */
#include <gtest/gtest.h>

#include "CodePageScope.h"

#include "http/SiaHttpServer.h"
#include "http/SiaRequestPath.h"
#include "platform/CodePage.h"

#include <string>
#include <utility>

namespace {

TEST(RequestPath, UnescapeDocumentDecodesEscapesAndKeepsStrayPercentSigns) {
    // Each case pairs a target with two results: one with the default handling, and one with the
    // second argument false, where '+' stays itself. A '%' not followed by two hex digits is kept
    // as it stands ("/a%zzb", "/a%4", "/100%"). "/%%41" keeps the first '%' and decodes the "%41"
    // after it. "%00" is dropped rather than producing a zero byte.
    const struct {
        std::string target, document, plusKept;
    } cases[] = {
        {"/a+b.htm", "/a b.htm", "/a+b.htm"},
        {"/c%2B%2B.htm", "/c++.htm", "/c++.htm"},
        {"/%41%2f%7e.htm", "/A/~.htm", "/A/~.htm"},
        {"/%E3%81%82.htm", "/\xE3\x81\x82.htm", "/\xE3\x81\x82.htm"},
        {"/a%00b", "/ab", "/ab"},
        {"/a%zzb", "/a%zzb", "/a%zzb"},
        {"/a%4", "/a%4", "/a%4"},
        {"/a%", "/a%", "/a%"},
        {"/100%", "/100%", "/100%"},
        {"/%%41", "/%A", "/%A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnescapeDocument(c.target), c.document) << c.target;
        EXPECT_EQ(UnescapeDocument(c.target, false), c.plusKept) << c.target;
    }
}

// Leading, trailing and doubled slashes all survive decoding, and empty input stays empty.
TEST(RequestPath, DecodeRequestPathKeepsTheShapeOfThePath) {
    const struct {
        std::string document, decoded;
    } cases[] = {
        {"/", "/"}, {"/a/b/", "/a/b/"}, {"/a//b", "/a//b"}, {"/a/b", "/a/b"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodeRequestPath(c.document), c.decoded) << c.document;
}

TEST(RequestPath, Utf8SegmentsAreConvertedOneByOne) {
    // With CP932 active, the expected results are in Shift-JIS bytes; each slash-separated segment
    // is tested for UTF-8 and converted on its own, so segments in different encodings can share
    // one path.
    CodePageScope cp(TCodePage::Cp932);
    // UTF-8 folder, Shift-JIS file: each segment on its own.
    EXPECT_EQ(DecodeRequestPath("/\xE3\x81\x82\xE3\x81\x84/\x82\xA0.htm/"),
              "/\x82\xA0\x82\xA2/\x82\xA0.htm/");
    // A leading UTF-8 byte order mark is removed as the segment is converted.
    EXPECT_EQ(NormalizeSegment("\xEF\xBB\xBF\xE3\x81\x82.htm"), "\x82\xA0.htm");
    // However short: one or two characters are a whole folder name.
    const std::pair<std::string, std::string> segments[] = {
        {"\xE6\x97\xA5", "\x93\xFA"},                     // 日
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"}, // 日本
        {"a\xE6\x97\xA5", "a\x93\xFA"},                   // a日
        {"\x93\xFA", "\x93\xFA"},                         // 日 in Shift-JIS
        {"\xE6\x97", "\xE6\x97"},                         // a character cut short
    };
    // A segment that is not valid UTF-8, whether already Shift-JIS or a character cut short, comes
    // back unchanged.
    for (const auto& [segment, expected] : segments)
        EXPECT_EQ(NormalizeSegment(segment), expected) << segment;
    // Unlike the short cut-off segment above, this one starts as UTF-8, runs through 600 plain
    // bytes and ends in a cut-short character; it is expected to throw rather than pass through
    // unchanged.
    EXPECT_THROW(NormalizeSegment("\xE3\x81\x82" + std::string(600, 'a') + "\xE3\x81"),
                 std::runtime_error);
}

TEST(RequestPath, EscapedDocumentUnescapesToItself) {
    const std::string path = "/a b/c++%25/\x82\xA0?#\\x.htm";
    // Space, '+', '%', '?', '#', backslash and bytes above 0x7F are escaped, while '/' and '.'
    // stay; since '+' becomes "%2B", the default unescaping, which reads '+' as a space, still
    // gives the path back.
    EXPECT_EQ(EscapeDocument(path), "/a%20b/c%2B%2B%2525/%82%A0%3F%23%5Cx.htm");
    EXPECT_EQ(UnescapeDocument(EscapeDocument(path)), path);
}

TEST(RequestPath, HtmlEscapeNeutralisesMarkup) {
    // Each of < > & ' " becomes an entity, and plain letters pass through.
    EXPECT_EQ(HtmlEscape("<script>&'\"x"), "&lt;script&gt;&amp;&#39;&quot;x");
}

} // namespace
