/*
 * Tests the hand-over text passed between program instances. BuildHandOverText joins parameters
 * with spaces, quoting any that hold a space, a control character or a quote and doubling the
 * quotes inside them, and SplitHandOverText reverses it. HandleHandOver accepts only tag 1, reads
 * the text up to its first NUL and calls OpenAndBrowse for each parameter in order, or asks to
 * quit when the text is empty. Each table row is checked both ways, so building and splitting must
 * round-trip.
 */
#include "app/SiaUnique.h"

#include "Recorder.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace {

using Params = std::vector<std::string>;

TEST(HandOverText, QuotesWhatTheReceiverWouldSplit) {
    struct Case {
        Params params;
        std::string text;
    } cases[] = {
        {{}, ""},
        {{"a.zip"}, "a.zip"},
        {{"a.zip", "../b.lzh"}, "a.zip ../b.lzh"},
        {{"/my docs/a b.zip"}, "\"/my docs/a b.zip\""},
        {{"say \"hi\".zip"}, "\"say \"\"hi\"\".zip\""},
        {{"tab\there", "nl\nx"}, "\"tab\there\" \"nl\nx\""},
        {{"\x1f"}, "\"\x1f\""},
        {{"\xE6\x97\xA5 \xE6\x9C\xAC.zip"}, "\"\xE6\x97\xA5 \xE6\x9C\xAC.zip\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildHandOverText(c.params), c.text) << c.text;
        EXPECT_EQ(SplitHandOverText(c.text), c.params) << c.text;
    }
}

// Every byte from 0x01 to 0x20 separates parameters. A quote opens a quoted run only at the start
// of a parameter, so a"b stays literal. Text right after a closing quote starts a new parameter, a
// doubled quote inside quotes stands for one quote, and an unclosed quote runs to the end.
TEST(HandOverText, ReceiverSplitting) {
    struct Case {
        std::string text;
        Params params;
    } cases[] = {
        {"  a   b  ", {"a", "b"}},
        {"\x01"
         "a\x1f"
         "b\x20"
         "c",
         {"a", "b", "c"}},
        {"\"a b\"c d", {"a b", "c", "d"}},
        {"a\"b c", {"a\"b", "c"}},
        {"\"\"", {""}},
        {"\"x\"\"\"", {"x\""}},
        {"\"open end", {"open end"}},
        {"\xE3\x81\x82 \"\xE3\x81\x84 \xE3\x81\x86\"",
         {"\xE3\x81\x82", "\xE3\x81\x84 \xE3\x81\x86"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitHandOverText(c.text), c.params) << c.text;
}

TEST(HandOverText, Cp932CharactersAreSteppedOverWhole) {
    // The code page is global; it is set back to UTF-8 at the end so later tests split by UTF-8
    // rules.
    SetSystemCodePage(TCodePage::Cp932);
    // Characters whose trail byte is a backslash, with lead bytes from both
    // ranges (95, 83; E4, E9, FA), next to spaces and quotes.
    const struct {
        Params params;
        std::string text;
    } cases[] = {
        {{"\x95\x5C \x83\x5C.zip", "a\"\x95\x5C"}, "\"\x95\x5C \x83\x5C.zip\" \"a\"\"\x95\x5C\""},
        {{"/\xE4\x5C/\xE9\x5C \xFA\x5C.lzh", "\xE4\x5C\"\xE9\x5C"},
         "\"/\xE4\x5C/\xE9\x5C \xFA\x5C.lzh\" \"\xE4\x5C\"\"\xE9\x5C\""},
        {{"\xE9\x5C.zip", "\xFA\x5C"}, "\xE9\x5C.zip \xFA\x5C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildHandOverText(c.params), c.text) << c.text;
        EXPECT_EQ(SplitHandOverText(c.text), c.params) << c.text;
    }
    SetSystemCodePage(TCodePage::Utf8);
}

// Builds a message with the tag in dwData and the given bytes, embedded NULs included.
THandOverMessage Message(uint32_t tag, const std::string& bytes) {
    THandOverMessage m;
    m.dwData = tag;
    m.Data = bytes;
    return m;
}

TEST(HandOver, ReceiverOpensEachParameterInOrder) {
    TRecorder window;
    // Whatever follows the NUL is not part of the text.
    EXPECT_TRUE(HandleHandOver(Message(1, std::string("\"x y.zip\" rel.lzh\0junk", 23)), window));
    EXPECT_EQ(window.Calls(), (Params{"OpenAndBrowse x y.zip", "OpenAndBrowse rel.lzh"}));
    // A text without its NUL ends with the data.
    TRecorder unterminated;
    EXPECT_TRUE(HandleHandOver(Message(1, "a"), unterminated));
    EXPECT_EQ(unterminated.Calls(), (Params{"OpenAndBrowse a"}));
}

TEST(HandOver, EmptyHandOverAsksToQuitAndShowsTheWindowOnCancel) {
    for (auto answer : {TModalResult::mrOk, TModalResult::mrCancel}) {
        TRecorder window;
        window.Answer = answer;
        // A text that is only a NUL counts as empty and asks for confirmation. OK leads to
        // Terminate and Cancel to Show, and the message counts as handled either way.
        EXPECT_TRUE(HandleHandOver(Message(1, std::string(1, '\0')), window));
        const Params expected = {"MessageBox confirmation OK/Cancel: 終了しますか？",
                                 answer == TModalResult::mrOk ? "Terminate" : "Show"};
        EXPECT_EQ(window.Calls(), expected);
    }
}

TEST(HandOver, OtherTagsAreNotAHandOver) {
    // Any other tag returns false and touches the window, even for an empty text.
    for (uint32_t tag : {0u, 2u, 0xFFFFFFFFu}) {
        TRecorder window;
        EXPECT_FALSE(HandleHandOver(Message(tag, std::string("a.zip\0", 6)), window));
        EXPECT_FALSE(HandleHandOver(Message(tag, std::string(1, '\0')), window));
        EXPECT_TRUE(window.Calls().empty());
    }
}

} // namespace
