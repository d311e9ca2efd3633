/*
 * Tests how TCmdOpt assembles a command line and how TArchiverOptions resets and copies its
 * settings. A table of cases drives one parameterised test: each case's build function calls the
 * adder methods on a fresh TCmdOpt, and CmdLine must match exactly, with every item led by a
 * space. Two further tests cover the response file. It is written in full and then named on the
 * line with an @ prefix; if it cannot be written, EArchiver is raised and the line stays empty.
 */
#include "archive/ARCHIVES.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// name becomes the test name, build calls the adders on the fresh TCmdOpt, and expected is the
// whole CmdLine text.
struct TCmdCase {
    const char* name;
    std::function<void(TCmdOpt&)> build;
    std::string expected;
};

class CmdOptCases : public ::testing::TestWithParam<TCmdCase> {};

TEST_P(CmdOptCases, BuildsTheExpectedText) {
    TCmdOpt cmd;
    GetParam().build(cmd);
    EXPECT_EQ(cmd.CmdLine(), GetParam().expected);
}

// The last argument names each instance after its case, so a failure reports the case by name
// rather than by index.
INSTANTIATE_TEST_SUITE_P(
    Items, CmdOptCases,
    ::testing::Values(
        TCmdCase{"TokenAndEmptyToken",
                 [](TCmdOpt& c) {
                     c.Add("-+");
                     // An empty token still adds its leading space, which leaves a trailing blank.
                     c.Add("");
                 },
                 " -+ "},
        TCmdCase{"QuotedWithoutSwitch", [](TCmdOpt& c) { c.AddQuoted("", "a b"); }, " \"a b\""},
        TCmdCase{"QuotedSwitchInsideQuotes", [](TCmdOpt& c) { c.AddQuoted("jo", "x"); },
                 " \"-jox\""},
        TCmdCase{"QuotedSwitchAfterSwitch",
                 [](TCmdOpt& c) {
                     // With QuoteAfterSwitch the switch stays bare and only the value is quoted.
                     // Without it, as in the case before, the dash, the switch and the value share
                     // one pair of quotes.
                     c.QuoteAfterSwitch = true;
                     c.AddQuoted("f", "a.tar");
                 },
                 " -f \"a.tar\""},
        TCmdCase{"SwitchWithLeadingSpaceHasNoDash", [](TCmdOpt& c) { c.AddQuoted(" o", "d"); },
                 " \"od\""},
        TCmdCase{"NotGivenStringAddsNothing", [](TCmdOpt& c) { c.AddQuoted("jo", NulString); }, ""},
        TCmdCase{"EmptyValueIsQuoted", [](TCmdOpt& c) { c.AddQuoted("", ""); }, " \"\""},
        TCmdCase{"QuoteInsideIsDoubled", [](TCmdOpt& c) { c.AddQuoted("", "say \"hi\".htm"); },
                 " \"say \"\"hi\"\".htm\""},
        TCmdCase{"FolderGetsDelimiter", [](TCmdOpt& c) { c.AddPath("", "/w/a"); }, " \"/w/a/\""},
        TCmdCase{"FolderKeepsItsDelimiter", [](TCmdOpt& c) { c.AddPath("w", "/w/a/"); },
                 " \"-w/w/a/\""},
        TCmdCase{"EmptyOrNotGivenFolderAddsNothing",
                 [](TCmdOpt& c) {
                     // AddPath skips both empty and not-given folders, whereas AddQuoted writes an
                     // empty value as a pair of quotes.
                     c.AddPath("", "");
                     c.AddPath("w", NulString);
                 },
                 ""},
        TCmdCase{"IntNotGivenZeroAndMore",
                 [](TCmdOpt& c) {
                     // -1 means not given and adds nothing, while 0 is written.
                     c.AddInt("a", -1);
                     c.AddInt("x", 0);
                     c.AddInt("jm", 12);
                 },
                 " -x0 -jm12"},
        TCmdCase{"Flags",
                 [](TCmdOpt& c) {
                     c.AddFlag("r", false);
                     // A switch that already starts with a dash gets a second one, giving
                     // --display-dialog=0.
                     c.AddFlag("-display-dialog=0", true);
                 },
                 " --display-dialog=0"},
        TCmdCase{"FilesDropEmptyNamesAndTransform",
                 [](TCmdOpt& c) {
                     c.NameTransform = [](const std::string& s) { return s + "!"; };
                     // AddFiles returns the count of names written. Empty names are dropped and
                     // not counted, and the rest pass through NameTransform before quoting.
                     EXPECT_EQ(c.AddFiles("", {"", "a", "", "b"}), 2);
                 },
                 " \"a!\" \"b!\""},
        TCmdCase{"AllEmptyFileListAddsNothing",
                 [](TCmdOpt& c) {
                     EXPECT_EQ(c.AddFiles("", {"", ""}), 0);
                 },
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CmdOpt, ResponseFileListsTheNamesAndIsNamedWithAnAtSign) {
    TTempFolder tmp;
    const std::string path = tmp / "response";
    // The stale content proves the file is rewritten, not appended to.
    WriteFile(path, "stale content that must go\n");
    TCmdOpt cmd;
    cmd.NameTransform = [](const std::string& s) { return "<" + s + ">"; };
    // Each name is transformed, quoted and ended with CR LF; the empty name is skipped and the
    // backslash is kept as it is.
    EXPECT_EQ(cmd.AddResponseFile({"a.htm", "", "dir\\b.htm"}, path), 2);
    EXPECT_EQ(cmd.CmdLine(), " \"@" + path + "\"");
    EXPECT_EQ(ReadFile(path), "\"<a.htm>\"\r\n\"<dir\\b.htm>\"\r\n");
}

TEST(CmdOpt, UnwritableResponseFileRaises) {
    TCmdOpt cmd;
    // The folder does not exist, so the write fails before anything is added to the line.
    EXPECT_THROW(cmd.AddResponseFile({"a"}, "/nonexistent-folder/response"), EArchiver);
    EXPECT_EQ(cmd.CmdLine(), "");
}

TEST(ArchiverOptions, ResetRestoresCreationValuesAndAssignCopiesEverything) {
    TArchiverOptions options;
    // -1 and NulString mark a field as not set; ResFileUsage starts with pack, unpack and
    // remove-item.
    EXPECT_EQ(options.a, -1);
    EXPECT_EQ(options.gyx, -1);
    EXPECT_EQ(options.w, NulString);
    EXPECT_EQ(options.gyw, NulString);
    EXPECT_EQ(options.PackFilter, pfComponent);
    EXPECT_EQ(options.ResFileUsage, (TResFileUsage{ruOnPack, ruOnUnpack, ruOnRemoveItem}));
    EXPECT_TRUE(options.IncludeExtraStreams);
    EXPECT_EQ(options.StreamSeparator, ";#");

    // Every field gets a value unlike its default, so both Assign and Reset can be seen to act.
    options.n = 1;
    options.jse = 0;
    options.jz = "z";
    options.jx = {"a", "b"};
    options.UserOptions = "-u";
    options.ResFileUsage = {};
    options.IncludeExtraStreams = false;
    options.StreamSeparator = "|";

    TArchiverOptions copy;
    copy.Assign(options);
    EXPECT_EQ(copy.n, 1);
    EXPECT_EQ(copy.jse, 0);
    EXPECT_EQ(copy.jz, "z");
    EXPECT_EQ(copy.jx, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(copy.IncludeExtraStreams);

    // Reset returns the numeric, string, list and user-text fields and ResFileUsage to their
    // creation values.
    options.Reset();
    EXPECT_EQ(options.n, -1);
    EXPECT_EQ(options.jse, -1);
    EXPECT_EQ(options.jz, NulString);
    EXPECT_TRUE(options.jx.empty());
    EXPECT_EQ(options.UserOptions, "");
    EXPECT_EQ(options.ResFileUsage, (TResFileUsage{ruOnPack, ruOnUnpack, ruOnRemoveItem}));
    // Set on creation only.
    EXPECT_FALSE(options.IncludeExtraStreams);
    EXPECT_EQ(options.StreamSeparator, "|");
}

} // namespace
