/*
 * Tests the profile-style settings reader and writer. On reading, that covers integer parsing,
 * section and key lookup without case, quoting and the length limit. On writing, every other line,
 * the file mode, the byte order mark and symlinks must be preserved. Unwritable, special or
 * oversized files raise EIniFileException on write and give defaults on read. Other tests cover
 * where ProfileFileName places the settings file, depending on who owns the program's folder and
 * on the environment. Each test works in its own TTempFolder, and some bodies run as an ordinary
 * user through RunAsOrdinaryUser.
 */
#include "platform/IniFile.h"

#include "platform/CodePage.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/OrdinaryUser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(ProfileInteger, Forms) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {
        {"8080", 8080},
        {"0x1F90", 8080},
        {"0X1f90", 8080},
        {"$1F90", 8080},
        {"-12", -12},
        {"+7", 7},
        {"-$10", -16},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1},
        {"0x", std::nullopt},
        {"0", 0},
        {"2147483648", std::nullopt},
        {"$100000000", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"0x1G", std::nullopt},
        {"$", std::nullopt},
        {"-", std::nullopt},
        {"1 2", std::nullopt},
    };
    // Decimal, 0x and $ hex and a leading sign are accepted. Trailing junk, inner spaces, a bare
    // prefix or sign, and values beyond 32 bits give nullopt. $FFFFFFFF fits in 32 bits and reads
    // as -1, while decimal 2147483648 is refused.
    for (const auto& c : cases)
        EXPECT_EQ(ParseProfileInteger(c.text), c.value) << c.text;
}

TEST(IniFile, ReadsWithProfileRules) {
    TTempFolder tmp;
    WriteFile(tmp / "a.ini", "; comment\r\n"
                             "[Other]\r\n"
                             "PortNo=1\r\n"
                             "  [ mainconfig ]  \r\n"
                             "  portno  =  0x1F90  \r\n"
                             "Path=\"/a b/c\"\r\n"
                             "Half=\"x\r\n"
                             "Eq=a=b\r\n"
                             "Flag=2\r\n"
                             "Off=0\r\n"
                             "Empty=\r\n"
                             "[MainConfig]\r\n"
                             "Later=1\r\n");
    // Section and key names match after trimming spaces and ignoring case, so the indented [
    // mainconfig ] is the section read, and PortNo=1 under [Other] is never seen.
    TIniFile ini(tmp / "a.ini");
    EXPECT_EQ(ini.ReadInteger("MainConfig", "PortNo", 80), 8080);
    EXPECT_EQ(ini.ReadString("MAINCONFIG", "path", ""), "/a b/c");
    // An opening quote with no closing one stays in the value; only a surrounding pair is removed,
    // as with Path.
    EXPECT_EQ(ini.ReadString("MainConfig", "Half", ""), "\"x");
    // Only the first equals sign splits the key from the value.
    EXPECT_EQ(ini.ReadString("MainConfig", "Eq", ""), "a=b");
    EXPECT_TRUE(ini.ReadBool("MainConfig", "Flag", false));
    EXPECT_FALSE(ini.ReadBool("MainConfig", "Off", true));
    // An empty value is not a number, so ReadBool falls back to its default while ReadString
    // returns the empty text.
    EXPECT_TRUE(ini.ReadBool("MainConfig", "Empty", true));
    EXPECT_EQ(ini.ReadString("MainConfig", "Empty", "def"), "");
    EXPECT_EQ(ini.ReadString("MainConfig", "Missing", "def"), "def");
    // Only the first section of a name counts.
    EXPECT_EQ(ini.ReadInteger("MainConfig", "Later", 5), 5);
    EXPECT_EQ(ini.ReadInteger("Missing", "PortNo", 80), 80);
    EXPECT_EQ(TIniFile(tmp / "none.ini").ReadString("a", "b", "def"), "def");
}

TEST(IniFile, LongValuesAreCutWhole) {
    TTempFolder tmp;
    // CP932 makes the cut depend on double-byte boundaries; the page is set back to UTF-8 at the
    // end rather than through a scope.
    SetSystemCodePage(TCodePage::Cp932);
    // 2046 ASCII bytes and a double-byte character do not fit in 2047 bytes.
    const std::string value = std::string(2046, 'a') + "\x82\xA0" + "tail";
    WriteFile(tmp / "a.ini", "[s]\nk=" + value + "\nshort=" + std::string(3000, 'b') + "\n");
    TIniFile ini(tmp / "a.ini");
    // Values are limited to 2047 bytes. The 2046 a's plus the two-byte character would make 2048,
    // so the character is dropped whole rather than split, while the plain 3000-byte value is cut
    // at 2047.
    EXPECT_EQ(ini.ReadString("s", "k", ""), std::string(2046, 'a'));
    EXPECT_EQ(ini.ReadString("s", "short", ""), std::string(2047, 'b'));
    SetSystemCodePage(TCodePage::Utf8);
}

TEST(IniFile, WritingKeepsEverythingElse) {
    TTempFolder tmp;
    const std::string path = tmp / "a.ini";
    WriteFile(path, "; mine\r\n[Other]\r\nx=1\r\n\r\n[mainconfig]\r\nportno=80\r\nKeep=yes\r\n"
                    "\r\n[Tail]\r\ny=2\r\n");
    // A distinct mode, so the test can see that rewriting keeps the file's permissions.
    chmod(path.c_str(), 0640);
    TIniFile ini(path);
    ini.WriteInteger("MainConfig", "PortNo", 8080);
    ini.WriteString("MainConfig", "BrowserPath", "/usr/bin/fire fox");
    ini.WriteBool("MainForm", "Flag", true);
    ini.WriteString("MainConfig", "Multi", "a\nb=c");
    // The existing key keeps its place but takes the caller's spelling, and new keys follow the
    // section's last entry before the blank line. The new section is appended at the end, and the
    // newline in Multi becomes a space so the value stays on one line.
    EXPECT_EQ(ReadFile(path), "; mine\r\n[Other]\r\nx=1\r\n\r\n[mainconfig]\r\nPortNo=8080\r\n"
                              "Keep=yes\r\nBrowserPath=/usr/bin/fire fox\r\nMulti=a b=c\r\n\r\n"
                              "[Tail]\r\ny=2\r\n[MainForm]\r\nFlag=1\r\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ini.ReadInteger("MAINCONFIG", "PORTNO", 0), 8080);
}

TEST(IniFile, WritingCreatesMissingFile) {
    TTempFolder tmp;
    TIniFile ini(tmp / "new.ini");
    ini.WriteInteger("MainConfig", "PortNo", -3);
    ini.WriteBool("MainConfig", "FullPathUrl", false);
    // A new file gets bare LF line ends and the section spelled as passed.
    EXPECT_EQ(ReadFile(tmp / "new.ini"), "[MainConfig]\nPortNo=-3\nFullPathUrl=0\n");
}

TEST(IniFile, WritingThroughALinkKeepsTheLink) {
    TTempFolder tmp;
    WriteFile(tmp / "real.ini", "[s]\nk=1\n");
    ASSERT_EQ(symlink((tmp / "real.ini").c_str(), (tmp / "link.ini").c_str()), 0);
    // Writing through the link must change the target's contents and leave the link itself in
    // place.
    TIniFile(tmp / "link.ini").WriteInteger("s", "k", 2);
    struct stat st;
    ASSERT_EQ(lstat((tmp / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFile(tmp / "real.ini"), "[s]\nk=2\n");
}

TEST(IniFile, UnwritableFileRaisesTheWriteError) {
    TTempFolder tmp;
    ASSERT_EQ(mkdir((tmp / "folder.ini").c_str(), 0700), 0);
    // Both a path under a missing folder and a path naming a folder fail, with the path followed
    // by fixed text as the message.
    for (const std::string& path : {tmp / "missing/x.ini", tmp / "folder.ini"}) {
        TIniFile ini(path);
        try {
            ini.WriteInteger("MainConfig", "PortNo", 1);
            ADD_FAILURE() << path;
        } catch (const EIniFileException& e) {
            EXPECT_EQ(std::string(e.what()), path + " に書き込めません");
        }
    }
}

TEST(IniFile, ReadOnlyFileKeepsWhatItHad) {
    TTempFolder tmp;
    // Runs as an ordinary user so the permission bits apply. With the file read-only and its
    // folder unwritable, the write must fail and leave the old contents.
    RunAsOrdinaryUser(tmp.Path(), [&] {
        WriteFile(tmp / "ro.ini", "[s]\nk=1\n");
        chmod((tmp / "ro.ini").c_str(), 0444);
        chmod(tmp.Path().c_str(), 0500);
        EXPECT_THROW(TIniFile(tmp / "ro.ini").WriteInteger("s", "k", 2), EIniFileException);
        chmod(tmp.Path().c_str(), 0700);
        EXPECT_EQ(ReadFile(tmp / "ro.ini"), "[s]\nk=1\n");
    });
}

TEST(IniFile, ByteOrderMarkIsReadPastAndKept) {
    TTempFolder tmp;
    const std::string path = tmp / "a.ini";
    WriteFile(path, "\xEF\xBB\xBF[MainConfig]\r\nPortNo=8080\r\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadInteger("MainConfig", "PortNo", 80), 8080);
    ini.WriteInteger("MainConfig", "PortNo", 8081);
    // The mark is skipped when parsing, so the section name matches, and it is written back in
    // front of the rewritten file.
    EXPECT_EQ(ReadFile(path), "\xEF\xBB\xBF[MainConfig]\r\nPortNo=8081\r\n");
}

// Whatever the name leads to, reading neither blocks nor grows without bound,
// gives the defaults, and writing leaves the thing alone.
TEST(IniFile, OnlyARegularFileOfSaneSizeIsASettingsFile) {
    TTempFolder tmp;
    ASSERT_EQ(mkfifo((tmp / "fifo.ini").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (tmp / "zero.ini").c_str()), 0);
    // MaxFileSize bytes of comment after the entry push the file past the size limit, so even its
    // valid entry is not read.
    const std::string huge = "[s]\nk=1\n" + std::string(TIniFile::MaxFileSize, ';');
    WriteFile(tmp / "huge.ini", huge);
    for (const char* name : {"fifo.ini", "zero.ini", "huge.ini"}) {
        TIniFile ini(tmp / name);
        EXPECT_EQ(ini.ReadInteger("s", "k", 7), 7) << name;
        EXPECT_THROW(ini.WriteInteger("s", "k", 2), EIniFileException) << name;
    }
    struct stat st;
    // Afterwards the FIFO is still a FIFO and the oversized file is unchanged byte for byte.
    ASSERT_EQ(lstat((tmp / "fifo.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(ReadFile(tmp / "huge.ini"), huge);
}

TEST(IniFile, SettingsFileLiesBesideOnlyAProgramInItsUsersOwnFolder) {
    TTempFolder tmp;
    // Made before the body runs as an ordinary user: these stay root's.
    ASSERT_EQ(mkdir((tmp / "system").c_str(), 0755), 0);
    WriteFile(tmp / "system/volnix.ini", "");
    // Read before RunAsOrdinaryUser, so it reflects the user the test was started as.
    const bool root = geteuid() == 0;
    RunAsOrdinaryUser(tmp.Path(), [&] {
        ASSERT_EQ(mkdir((tmp / "build").c_str(), 0700), 0);
        const std::string config = tmp / "config";
        // In a folder the current user owns, the settings file lies beside the program, with its
        // extension replaced or added.
        EXPECT_EQ(ProfileFileName(tmp / "build/Volnix", config), tmp / "build/Volnix.ini");
        EXPECT_EQ(ProfileFileName(tmp / "build/tool.bin", config), tmp / "build/tool.ini");
        if (root) {
            // Another user's folder, even with a settings file in it.
            EXPECT_EQ(ProfileFileName(tmp / "system/volnix", config), config + "/volnix.ini");
            EXPECT_EQ(ProfileFileName(tmp / "system/volnix", config + "/"), config + "/volnix.ini");
        }
    });
    if (root) { // root owns every folder, installed ones included
        // Root owns this folder, yet the file still goes to the config folder, so ownership alone
        // does not place it beside the program.
        EXPECT_EQ(ProfileFileName(tmp / "system/volnix", tmp / "cfg"), tmp / "cfg/volnix.ini");
    }
}

TEST(IniFile, ConfigFolderComesFromTheEnvironmentAndIsMade) {
    TTempFolder tmp;
    TEnvironmentScope home("HOME", tmp / "home");
    {
        TEnvironmentScope xdg("XDG_CONFIG_HOME", tmp / "xdg");
        // A set, absolute XDG_CONFIG_HOME is used as it is.
        EXPECT_EQ(ConfigHome(), tmp / "xdg");
    }
    TEnvironmentScope xdg("XDG_CONFIG_HOME", "relative");
    // A relative value is ignored and the folder falls back to .config under HOME.
    EXPECT_EQ(ConfigHome(), tmp / "home/.config");
    if (geteuid() == 0) {
        // The one-argument form uses ConfigHome and creates that folder when it is missing.
        EXPECT_EQ(ProfileFileName(tmp / "volnix"), tmp / "home/.config/volnix.ini");
        EXPECT_TRUE(DirectoryExists(tmp / "home/.config"));
    }
}

} // namespace
