/*
 * Checks that LoadMainConfig fills a TMainConfig from the [MainConfig] section of an INI file. A
 * default is kept wherever the file, the section or a value is missing or cannot be read.
 * SaveMainConfig must write every key in a fixed order, and that file must load back to an equal
 * struct. Each case uses a fresh temporary folder, so no case reads another's file.
 */
#include "app/SiaConfig.h"

#include "platform/IniFile.h"
#include "support/Files.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

// Each row gives the file text and the three values it must yield, while the five other fields
// keep their defaults in every row. The rows show hex accepted in both the 0x and $ forms (1F90
// gives 8080), section and key names matched without regard to case, and a UTF-8 byte-order mark
// skipped. They also show 2 read as true, and an unparsable PortNo such as 8x leaving 80 while the
// keys after it still load.
TEST(SiaConfig, LoadsValuesAndDefaults) {
    struct Case {
        const char* name;
        const char* file; // nullptr: no file at all
        int32_t port;
        bool fullPathUrl, traceArchiveTree;
    } cases[] = {
        {"missing file", nullptr, 80, true, true},
        {"empty file", "", 80, true, true},
        {"hexadecimal", "[MainConfig]\nPortNo=0x1F90\n", 8080, true, true},
        {"dollar hex", "[mainconfig]\nportno=$1F90\n", 8080, true, true},
        {"not a number", "[MainConfig]\nPortNo=abc\n", 80, true, true},
        {"garbage keeps the rest", "[MainConfig]\nPortNo=8x\nFullPathUrl=0\nTraceArchiveTree=on\n",
         80, false, true},
        {"byte-order mark", "\xEF\xBB\xBF[MainConfig]\nPortNo=8080\nFullPathUrl=0\n", 8080, false,
         true},
        {"2 is on", "[MainConfig]\nTraceArchiveTree=2\nFullPathUrl=0\n", 80, false, true},
        {"empty is default", "[MainConfig]\nTraceArchiveTree=\n", 80, true, true},
        {"0 is off", "[MainConfig]\nTraceArchiveTree=0\n", 80, true, false},
        {"other section", "[MainForm]\nPortNo=1\nTraceArchiveTree=0\n", 80, true, true},
    };
    for (const auto& c : cases) {
        TTempFolder tmp;
        // With no contents given nothing is written, so the INI object names a file that does not
        // exist.
        if (c.file)
            WriteFile(tmp / "volnix.ini", c.file);
        TMainConfig config;
        LoadMainConfig(TIniFile(tmp / "volnix.ini"), config);
        EXPECT_EQ(config.PortNo, c.port) << c.name;
        EXPECT_EQ(config.FullPathUrl, c.fullPathUrl) << c.name;
        EXPECT_EQ(config.TraceArchiveTree, c.traceArchiveTree) << c.name;
        EXPECT_EQ(config.BrowserPath, "") << c.name;
        EXPECT_TRUE(config.ShowFormAtStart) << c.name;
        EXPECT_FALSE(config.ShowFormHasParam) << c.name;
        EXPECT_TRUE(config.InformIndexNotFound) << c.name;
        EXPECT_FALSE(config.ExitAtFormClose) << c.name;
    }
}

TEST(SiaConfig, SavesEveryKeyInOrderAndReadsItBack) {
    TTempFolder tmp;
    WriteFile(tmp / "volnix.ini", "[MainForm]\nTop=5\n[MainConfig]\nPortNo=1\n");
    // The nine values line up with the keys in the expected text below, from PortNo through
    // AllowHighRatio.
    TMainConfig saved{8080, "/usr/bin/browser --x", false, false, true, false, true, false, true};
    TIniFile ini(tmp / "volnix.ini");
    SaveMainConfig(ini, saved);

    // The [MainForm] section is left as it was. The existing PortNo line is rewritten in place,
    // and the other keys follow it in that order.
    EXPECT_EQ(ReadFile(tmp / "volnix.ini"),
              "[MainForm]\nTop=5\n[MainConfig]\nPortNo=8080\n"
              "BrowserPath=/usr/bin/browser --x\nFullPathUrl=0\nShowFormAtStart=0\n"
              "ShowFormHasParam=1\nInformIndexNotFound=0\nExitAtFormClose=1\n"
              "TraceArchiveTree=0\nAllowHighRatio=1\n");
    TMainConfig loaded;
    // Reads back through the same TIniFile object that did the save.
    LoadMainConfig(ini, loaded);
    EXPECT_TRUE(loaded == saved);
}

TEST(SiaConfig, UnwritableFileGivesTheWriteError) {
    TTempFolder tmp;
    const std::string path = tmp / "no-such-folder/volnix.ini";
    TIniFile ini(path);
    try {
        SaveMainConfig(ini, TMainConfig{});
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        // The message is the full path followed by a fixed suffix, compared byte for byte.
        EXPECT_STREQ(e.what(), (path + " に書き込めません").c_str());
    }
}

} // namespace
