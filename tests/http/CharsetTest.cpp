/*
 * Checks the byte-string classifier DetectCode against a table of inputs, then the UTF-8
 * converters Utf8ToAnsi and Utf8BomToAnsi under a chosen system code page. CodePageScope sets the
 * code page for one test and restores the earlier one when the test ends, so each conversion test
 * holds one for all its calls. Malformed UTF-8 must throw std::runtime_error carrying one fixed
 * message in both code pages tried.
 */
#include <gtest/gtest.h>

#include "CodePageScope.h"

#include <stdexcept>

#include "http/jconvert.h"
#include "http/jconvex.h"
#include "platform/CodePage.h"

namespace {

// One row of the detection table: a label streamed when the check fails, the input bytes, and the
// code DetectCode must return.
struct DetectionCase {
    const char* name;
    std::string bytes;
    int code;
};

TEST(Charset, DetectCodeClassifiesByteStrings) {
    // The 600 bytes push whatever follows past the scan window, and when placed after a leading
    // character they also keep trailing malformed bytes out of view.
    const std::string longAscii(600, 'a');
    const DetectionCase cases[] = {
        {"empty", "", 1},
        {"UTF-16LE signature", "\xFF\xFE", 7},
        {"UTF-16BE signature", "\xFE\xFF", 8},
        {"UTF-8 signature and text",
         "\xEF\xBB\xBF"
         "abc",
         9},
        // Too short for a signature: the character U+FEFF.
        {"UTF-8 signature alone", "\xEF\xBB\xBF", 10},
        {"one UTF-8 character alone", "\xE3\x81\x82", 10},
        {"UTF-8 character cut short", "\xE3\x81", 5},
        {"UTF-8 character and extension", "\xE3\x81\x82.htm", 10},
        {"two UTF-8 characters", "\xE3\x81\x82\xE3\x81\x84", 10},
        {"E0 sequence with a low second byte", "\xE0\x80\x80.htm", 5},
        {"two-byte UTF-8 sequence", "caf\xC3\xA9.htm", 6},
        {"four-byte UTF-8 sequence", "\xF0\x9F\x98\x80.htm", 4},
        {"stray continuation byte",
         "\xE3\x81\x82\x81"
         "abc.htm",
         5},
        {"stray continuation byte near the end", "\xE3\x81\x82\x81.htm", 5},
        {"character cut short at the end", "a.htm\xE3\x81\x82\xE3\x81", 5},
        {"Shift-JIS kanji", "\x8E\x91\x97\xBF", 5},
        {"EUC-JP kanji", "\xC6\xFC\xCB\xDC\xB8\xEC.htm", 4},
        {"half-width katakana", "\xB1\xB2\xB3.htm", 5},
        {"Shift-JIS hiragana", "\x82\xA0.htm", 5},
        {"JIS", "\x1B$B$\"$$\x1B(B", 2},
        {"old JIS", "\x1B$@$\"\x1B(J", 3},
        {"ASCII", "index.htm", 0},
        {"control byte inside ASCII",
         "abc\x05"
         "def",
         1},
        {"0xFF inside text",
         "ab\xFF"
         "cd",
         1},
        {"control byte as last byte is not looked at", "abc\x05", 0},
        {"undecided EUC-JP or Shift-JIS", "\xB0\xA1\xB0\xA2", 6},
        {"katakana then Shift-JIS second byte decides", "\xB1\xE0\x82\xA0z", 5},
        {"katakana then EUC-JP byte decides", "\xB1\xE0\xFDz", 4},
        // The UTF-8 scan sees only the first 512 positions.
        {"UTF-8 beyond the window", longAscii + "\xE3\x81\x82.htm", 5},
        {"malformed UTF-8 beyond the window", "\xE3\x81\x82" + longAscii + "\xC3\xA9", 10},
    };
    // Each row is checked on its own, so one failure does not stop the loop, and the label names
    // the failing row.
    for (const auto& c : cases)
        EXPECT_EQ(DetectCode(c.bytes), c.code) << c.name;
    // The same bytes that DetectCode classes as 10 in the table give 5 here, so DetectJapaneseCode
    // does not share that result.
    EXPECT_EQ(DetectJapaneseCode("\xE3\x81\x82.htm"), 5);
}

TEST(Charset, Utf8ConvertsToTheCodePage) {
    // The conversions below depend on the system code page, and the scope restores the earlier one
    // when the test ends.
    CodePageScope cp(TCodePage::Cp932);
    EXPECT_EQ(Utf8ToAnsi("\xE3\x81\x82.htm"), "\x82\xA0.htm");
    EXPECT_EQ(Utf8BomToAnsi("\xEF\xBB\xBF\xE3\x81\x82.htm"), "\x82\xA0.htm");
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9"), "caf?"); // CP932 has no é
    // An embedded NUL ends the conversion: the input holds 5 bytes, but only the 2 before the NUL
    // come back.
    EXPECT_EQ(Utf8ToAnsi(std::string("ab\0cd", 5)), "ab");
}

TEST(Charset, Utf8IsKeptAsItIsUnderUtf8) {
    CodePageScope cp(TCodePage::Utf8);
    const std::string text = "\xE6\x97\xA5"
                             "caf\xC3\xA9\xF0\x9F\x98\x80";
    // Under the UTF-8 code page, three-, two- and four-byte sequences all pass through unchanged.
    EXPECT_EQ(Utf8ToAnsi(text), text);
    // The signature is stripped and, as with the NUL case above, the byte after the embedded NUL
    // is dropped: 6 bytes go in and 3 come out.
    EXPECT_EQ(Utf8BomToAnsi(std::string("\xEF\xBB\xBF\xE6\x97\xA5\0x", 6)), "\xE6\x97\xA5");
}

// Whether the text is converted or only checked, the same inputs fail.
TEST(Charset, MalformedUtf8FailsWithTheMessageInEveryCodePage) {
    // Each entry breaks UTF-8 in a different way, and every one must be rejected.
    const std::string malformed[] = {
        "\xE3\x81",         // cut short
        "\xC0\xAF",         // overlong '/'
        "\xED\xA0\x80",     // a UTF-16 surrogate
        "\xF4\x90\x80\x80", // beyond U+10FFFF
        "a\x81",            // a stray continuation byte
    };
    for (TCodePage codePage : {TCodePage::Utf8, TCodePage::Cp932}) {
        CodePageScope cp(codePage);
        for (const std::string& text : malformed) {
            try {
                Utf8ToAnsi(text);
                // Reaching this line means Utf8ToAnsi returned instead of throwing; the text is
                // streamed so the failing entry is shown.
                ADD_FAILURE() << "no exception for " << text;
            } catch (const std::runtime_error& e) {
                // The message is compared byte for byte, so any change to its wording or its
                // encoding fails here.
                EXPECT_STREQ(e.what(), "UTF8の文字列変換に失敗しました.");
            }
        }
    }
}

} // namespace
