/*
 * Checks the MIME table helpers: the built-in list alone, a system mime.types file loaded before
 * the built-ins, and the server module's own lookup. A TMimeTable is filled by AddSystemMimeTypes
 * and AddBuiltInMimeTypes in the order they are called, and LookupMimeType reads it by the file's
 * extension.
 */
#include <gtest/gtest.h>

#include "http/SiaHttpServer.h"
#include "http/SiaMimeTypes.h"
#include "support/Files.h"
#include "support/TempFolder.h"

namespace {

// Extensions match in any letter case (HTML, Jpeg). A name with no extension, or whose only dot is
// in a folder name, gets application/octet-stream, as does js here.
TEST(MimeTypes, BuiltInListHasTheKnownRows) {
    TMimeTable table;
    AddBuiltInMimeTypes(table);
    const struct {
        const char *file, *type;
    } cases[] = {
        {"a.htm", "text/html"},
        {"a.HTML", "text/html"},
        {"a.png", "image/x-png"},
        {"a.xbm", "image/xbm"},
        {"a.svg", "image/svg+xml"},
        {"a.mp3", "audio/x-mpg"},
        {"a.zip", "application/x-zip-compressed"},
        {"a.Jpeg", "image/jpeg"},
        {"a.js", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {"dir.htm/file", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookupMimeType(table, c.file), c.type) << c.file;
}

TEST(MimeTypes, SystemTypesComeFirstAndTheFirstTypeWins) {
    TTempFolder folder;
    const std::string file = folder.Path() + "/mime.types";
    // The file holds a comment line, one type with two extensions in mixed case, a second type
    // reusing foo, a trailing # comment, and a type with no extensions.
    WriteFile(file, "# comment line htm\n"
                    "text/x-first\tfoo BAR\n"
                    "text/x-second\tfoo\n"
                    "image/png png # trailing comment gif\n"
                    "application/x-empty\n");
    TMimeTable table;
    AddSystemMimeTypes(table, file);
    AddBuiltInMimeTypes(table);
    // Loaded first, the file's entries win: foo and BAR keep the first type, png is image/png
    // rather than the built-in, while gif after # and htm in the comment line are not read from
    // the file.
    EXPECT_EQ(LookupMimeType(table, "x.foo"), "text/x-first");
    EXPECT_EQ(LookupMimeType(table, "x.bar"), "text/x-first");
    EXPECT_EQ(LookupMimeType(table, "x.png"), "image/png");
    EXPECT_EQ(LookupMimeType(table, "x.gif"), "image/gif"); // built in, the comment is ignored
    EXPECT_EQ(LookupMimeType(table, "x.htm"), "text/html");

    TMimeTable missing;
    // A path that cannot be read adds nothing and throws nothing.
    AddSystemMimeTypes(missing, folder.Path() + "/absent");
    EXPECT_TRUE(missing.empty());
}

TEST(MimeTypes, ModuleKnowsHtmlAndFallsBackToOctetStream) {
    THttpServerDataModule module;
    EXPECT_EQ(module.GetMimeType("/w/INDEX.HTM"), "text/html");
    EXPECT_EQ(module.GetMimeType("/w/data.volnix-unknown"), "application/octet-stream");
}

} // namespace
