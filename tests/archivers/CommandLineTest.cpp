/*
 * Checks ParseExtractCommand against the command lines the program's wrappers write for the LHA,
 * ZIP, CAB, tar, RAR, BGA and 7z syntaxes. Each table case pairs a syntax getter with a line and
 * states the archive, destination, entries, flat flag and existing-file policy the parse must
 * yield. A second table holds lines that must be refused with a message. Separate tests cover tar
 * entries that look like switches and @ response files.
 */
#include "core/CommandLine.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

struct TParseCase {
    const char* what;
    // A function that returns the syntax, so the constant table can hold plain function addresses.
    const TCommandSyntax& (*syntax)();
    std::string line;
    std::string archive;
    // Kept as given, with its trailing slash. For 7z it comes from the joined "-o" switch, and for
    // tar from -o followed by its own value.
    std::string destination;
    // Quotes are removed and doubled quotes collapse, so """q""" gives "q". Backslashes, stars,
    // brackets and leading dashes stay as written.
    std::vector<std::string> entries;
    // Expected true only for LHA and 7z e, RAR -e, ZIP -j and the tgz line with --use-directory=0;
    // BGA's -j leaves it false.
    bool flat;
    // Keep is expected only for the BGA line without -o and for 7z -aos; every other case expects
    // Replace.
    TExistingFile existing;
};

// The lines are those the program's wrappers write for a site archive, and
// variants with the other switches they can send.
const TParseCase kCases[] = {
    {"LHA request",
     &LhaCommandSyntax,
     R"(x -+ -c1 -n1 -jse1 -jso1  "/a/m b.lzh" "/w/m/" "html\index.htm" )",
     "/a/m b.lzh",
     "/w/m/",
     {"html\\index.htm"},
     false,
     TExistingFile::Replace},
    {"LHA flat verb, work folder, x0",
     &LhaCommandSyntax,
     R"(e -+ -x0 "-w/tmp/" -jse1 -jso1  "a.lzh" "d/" "e1" "-e2" )",
     "a.lzh",
     "d/",
     {"e1", "-e2"},
     true,
     TExistingFile::Replace},
    {"ZIP request",
     &ZipCommandSyntax,
     R"(-x -o --i  "/a/m.zip" "/w/m/" "html/[[]1].htm" )",
     "/a/m.zip",
     "/w/m/",
     {"html/[[]1].htm"},
     false,
     TExistingFile::Replace},
    {"ZIP junk paths",
     &ZipCommandSyntax,
     R"(-x -j  "m.zip" "d/" "[-]x" )",
     "m.zip",
     "d/",
     {"[-]x"},
     true,
     TExistingFile::Replace},
    {"CAB request",
     &CabCommandSyntax,
     R"(-x -o -i -r "-h/tmp/" -q  "/a/m.cab" "/w/m/" "a b.htm" )",
     "/a/m.cab",
     "/w/m/",
     {"a b.htm"},
     false,
     TExistingFile::Replace},
    {"tar request",
     &TarCommandSyntax,
     R"(x --display-dialog=0  -f "/a/m.tar" -o "/w/m/" "docs/-a.txt" )",
     "/a/m.tar",
     "/w/m/",
     {"docs/-a.txt"},
     false,
     TExistingFile::Replace},
    {"tgz with every switch",
     &TarCommandSyntax,
     R"(x -AH -g --check-all-path=1 --use-directory=0 -z9 -f "m.tgz" -o "d/" "e" )",
     "m.tgz",
     "d/",
     {"e"},
     true,
     TExistingFile::Replace},
    {"bz2",
     &TarCommandSyntax,
     R"(x -I -B  -f "m.bz2" -o "d/" "e" )",
     "m.bz2",
     "d/",
     {"e"},
     false,
     TExistingFile::Replace},
    {"RAR request",
     &RarCommandSyntax,
     R"(-x  "/a/m.rar" "/w/m/" "dir\p.htm" )",
     "/a/m.rar",
     "/w/m/",
     {"dir\\p.htm"},
     false,
     TExistingFile::Replace},
    {"RAR flat",
     &RarCommandSyntax,
     R"(-e -u -y -s  "m.rar" "d/" "e" )",
     "m.rar",
     "d/",
     {"e"},
     true,
     TExistingFile::Replace},
    {"BGA request keeps folders despite -j",
     &BgaCommandSyntax,
     R"(x -o -i -j  "m.gza" "d/" "a/b" )",
     "m.gza",
     "d/",
     {"a/b"},
     false,
     TExistingFile::Replace},
    {"BGA without overwrite",
     &BgaCommandSyntax,
     R"(x -a -n -r -l3  "m.bza" "d/" "e" )",
     "m.bza",
     "d/",
     {"e"},
     false,
     TExistingFile::Keep},
    {"7z request",
     &SevenZipCommandSyntax,
     R"(x -aoa -ms=off -hide "-o/w/m/"  "/a/m.7z" "p q.htm" )",
     "/a/m.7z",
     "/w/m/",
     {"p q.htm"},
     false,
     TExistingFile::Replace},
    {"7z flat, skipping existing",
     &SevenZipCommandSyntax,
     R"(e -aos -ms=off -r- "-w/tmp/" -y "-od/"  "m.7z" "e" )",
     "m.7z",
     "d/",
     {"e"},
     true,
     TExistingFile::Keep},
    {"names with a quote, a star and a question mark",
     &SevenZipCommandSyntax,
     R"(x -aoa "-od/"  "m.7z" "a""b.txt" "*" "?" """q""" )",
     "m.7z",
     "d/",
     {"a\"b.txt", "*", "?", "\"q\""},
     false,
     TExistingFile::Replace},
    {"no entries means all",
     &RarCommandSyntax,
     R"(-x  "m.rar" "d/" )",
     "m.rar",
     "d/",
     {},
     false,
     TExistingFile::Replace},
};

// The ASSERT ends the test at the first line that fails to parse and prints the parser's error.
TEST(CommandLine, ParsesWhatTheWrappersWrite) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        TExtractCommand command;
        std::string error;
        ASSERT_TRUE(ParseExtractCommand(c.line, c.syntax(), command, error)) << error;
        EXPECT_EQ(command.archive, c.archive);
        EXPECT_EQ(command.destination, c.destination);
        EXPECT_EQ(command.entries, c.entries);
        EXPECT_EQ(command.flat, c.flat);
        EXPECT_EQ(command.existing, c.existing);
    }
}

TEST(CommandLine, RefusesWhatItCannotCarryOut) {
    // Each pair is a syntax getter and a line that syntax must refuse; the empty RAR line lacks
    // even a verb.
    const std::pair<const TCommandSyntax& (*)(), const char*> refused[] = {
        {&LhaCommandSyntax, R"(a -+ "m.lzh" "d/" "e")"},           // not an extraction
        {&LhaCommandSyntax, R"(x -jx"*.txt" "m.lzh" "d/")"},       // unknown switch
        {&LhaCommandSyntax, R"(x -c "m.lzh" "d/")"},               // number switch without number
        {&ZipCommandSyntax, R"(-x -o "m.zip" "d/ "e")"},           // unterminated quote
        {&SevenZipCommandSyntax, R"(x -aou "-od/" "m.7z" "e")"},   // renaming is not done
        {&SevenZipCommandSyntax, R"(x "-x!*.txt" "-od/" "m.7z")"}, // nor exclusion
        {&TarCommandSyntax, R"(x -o "d/" "e")"},                   // no archive
        {&TarCommandSyntax, R"(x -f)"},                            // switch without its value
        {&RarCommandSyntax, ""},
    };
    // Every refusal must come with a non-empty message.
    for (const auto& [syntax, line] : refused) {
        TExtractCommand command;
        std::string error;
        EXPECT_FALSE(ParseExtractCommand(line, syntax(), command, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// After -f and -o have taken their values, every later word is an entry, even -a.txt and -o, so
// the destination stays d/.
TEST(CommandLine, TarEntriesStartingWithDashAreEntries) {
    TExtractCommand command;
    std::string error;
    ASSERT_TRUE(ParseExtractCommand(R"(x -f "m.tar" -o "d/" "-a.txt" "-o")", TarCommandSyntax(),
                                    command, error))
        << error;
    EXPECT_EQ(command.destination, "d/");
    EXPECT_EQ(command.entries, (std::vector<std::string>{"-a.txt", "-o"}));
}

TEST(CommandLine, ReadsResponseFiles) {
    TTempFolder folder;
    // Each line is a quoted name ended by CRLF, and the trailing empty line must add no entry.
    WriteFile(folder / "list", "\"a b.txt\"\r\n\"dir\\c.txt\"\r\n\r\n");
    TExtractCommand command;
    std::string error;
    // The @ word is replaced in place by the file's names, so they come before the entry "last"
    // that follows it.
    std::string line = "-x  \"m.rar\" \"d/\" \"@" + (folder / "list") + "\" \"last\" ";
    ASSERT_TRUE(ParseExtractCommand(line, RarCommandSyntax(), command, error)) << error;
    EXPECT_EQ(command.entries, (std::vector<std::string>{"a b.txt", "dir\\c.txt", "last"}));
}

} // namespace
