/*
 * Tests the site utility functions. They cover path joining and trailing separators, which must
 * respect Shift-JIS double-byte characters under code page 932, and archive names taken from file
 * paths. They also cover URL and full-path encoding, host labels made from archive names, and
 * where the working folder lies and how it is prepared and removed. Last come starting a browser
 * or the desktop handler through OpenUrl, with its error messages. Tests that switch the code page
 * restore Utf8 through CodePageGuard, and the OpenUrl tests wait on a record file that a detached
 * child writes.
 */
#include "site/SiaUtils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SiteTestSupport.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace {

using namespace sitetest;

const std::string Hyou = "\x95\x5C"; // a Shift-JIS kanji whose second byte is 0x5C
// Such kanji from both lead-byte ranges: 表, 臀 (E4 5C), 饅 (E9 5C), 纊 (FA 5C).
const std::string Kanji5C[] = {Hyou, "\xE4\x5C", "\xE9\x5C", "\xFA\x5C"};

// Sets the process-wide code page for one scope and restores Utf8 in its destructor, which also
// runs when an ASSERT ends a test early.
class CodePageGuard {
public:
    explicit CodePageGuard(TCodePage codePage) { SetSystemCodePage(codePage); }
    ~CodePageGuard() { SetSystemCodePage(TCodePage::Utf8); }
};

// A detached child writes the file some time after ShellOpen returned.
std::string WaitForFile(const std::string& path) {
    // Polls every 10 ms up to 500 times, about five seconds, then returns whatever is there. A
    // child that never writes gives an empty string and a failed comparison rather than a hang.
    for (int i = 0; i < 500 && ReadFile(path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ReadFile(path);
}

TEST(SiaUtils, IncludeTrailingDelimiter) {
    // An empty path gets just the delimiter.
    EXPECT_EQ(IncludeTrailingDelimiter("", '/'), "/");
    EXPECT_EQ(IncludeTrailingDelimiter("/tmp", '/'), "/tmp/");
    EXPECT_EQ(IncludeTrailingDelimiter("/tmp/", '/'), "/tmp/");
    CodePageGuard cp932(TCodePage::Cp932);
    // A real trailing backslash is not doubled.
    EXPECT_EQ(IncludeTrailingDelimiter("a\\", '\\'), "a\\");
    // Each kanji ending in byte 0x5C is read as one whole character, so a backslash is still
    // appended.
    for (const std::string& kanji : Kanji5C)
        EXPECT_EQ(IncludeTrailingDelimiter(kanji, '\\'), kanji + "\\");
}

TEST(SiaUtils, ExtractArchiveName) {
    TTempFolder scratch;
    const std::string folder = scratch.Path() + "/docs.d";
    // The folder has to exist. A directory named docs.d keeps its whole name, while a file path
    // such as a.b.zip loses its last extension.
    ForceDirectories(folder);
    const struct {
        std::string path, name;
    } cases[] = {
        {"/x/a.b.zip", "a.b"},    {"/x/a.tar.gz", "a.tar"}, {"/x/Manual.LZH", "Manual"},
        {"/x/noext", "noext"},    {"rel/doc.zip", "doc"},   {folder, "docs.d"},
        {folder + "/", "docs.d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractArchiveName(c.path), c.name) << c.path;
}

TEST(SiaUtils, JoinLocalPath) {
    EXPECT_EQ(JoinLocalPath("/w/manual", "html/index.htm"), "/w/manual/html/index.htm");
    // A trailing '/' on the base is not doubled.
    EXPECT_EQ(JoinLocalPath("/w/manual/", "a.htm"), "/w/manual/a.htm");
}

TEST(SiaUtils, BaseUrl) {
    // Port 80 is left out of the URL.
    EXPECT_EQ(BaseUrl(80), "http://localhost/");
    EXPECT_EQ(BaseUrl(8080), "http://localhost:8080/");
}

TEST(SiaUtils, EncodeUrlPath) {
    // Bytes outside the kept set, including each byte of a double-byte character, become %XX in
    // upper-case hex. '/' is kept and runs of it survive, but a trailing one is dropped, so a//b/
    // gives a//b.
    const struct {
        std::string path, url;
    } cases[] = {
        {"manual/html/index.htm", "manual/html/index.htm"},
        {"my page#1.htm", "my%20page%231.htm"},
        {"a+b.htm", "a%2Bb.htm"},
        {"$!'()*@._-", "$!'()*@._-"},
        {"q?x=1&y=%;~\"<>", "q%3Fx%3D1%26y%3D%25%3B%7E%22%3C%3E"},
        {"\x8E\x91\x97\xBF/x.htm", "%8E%91%97%BF/x.htm"},
        {Hyou + "/a", "%95%5C/a"},
        {"\xE4\x5C\xE9\x5C/\xFA\x5C.htm", "%E4%5C%E9%5C/%FA%5C.htm"},
        {"a//b/", "a//b"},
        {"/a", "/a"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncodeUrlPath(c.path), c.url) << c.path;
}

TEST(SiaUtils, FullPathEncodingRoundTrips) {
    // '/' becomes $e, ':' becomes $c and '$' is doubled, so the segment holds no slash and decodes
    // back. Other bytes pass unchanged.
    const struct {
        std::string path, segment;
    } cases[] = {
        {"/home/u/manual.zip", "$ehome$eu$emanual.zip"},
        {"D:/a$b/c.lzh", "D$c$ea$$b$ec.lzh"},
        {"/tmp/\xff\xfe bad.zip", "$etmp$e\xff\xfe bad.zip"}, // not valid UTF-8, kept byte for byte
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeFullPath(c.path), c.segment) << c.path;
        EXPECT_EQ(DecodeFullPath(c.segment), c.path) << c.segment;
    }
    // An unknown escape and a '$' at the end decode to nothing.
    EXPECT_EQ(DecodeFullPath("a$xb$"), "ab");
    // $E in upper case is no known escape either, so only the $e decodes, to '/'.
    EXPECT_EQ(DecodeFullPath("$e$E"), "/");
}

TEST(SiaUtils, FullPathEncodingKeepsShiftJisCharactersWhole) {
    CodePageGuard cp932(TCodePage::Cp932);
    for (const std::string& kanji : Kanji5C) {
        const std::string path = "/" + kanji + "/" + kanji + "$.lzh";
        // Each kanji passes through whole, while the '/' around it become $e and the '$' after it
        // is doubled.
        EXPECT_EQ(EncodeFullPath(path), "$e" + kanji + "$e" + kanji + "$$.lzh");
        EXPECT_EQ(DecodeFullPath(EncodeFullPath(path)), path);
        // A '$' escape followed by a double-byte character drops the character whole.
        EXPECT_EQ(DecodeFullPath("$" + kanji + "a"), "a");
    }
}

TEST(SiaUtils, SiteHostLabelIsAHostNameOfItsOwnForEachName) {
    // Names that already form a valid label are only lower-cased. Anything else becomes x-- and
    // the lowercase hex of each byte, so docs~2 gives x--646f63737e32. A "--", a leading '-', a
    // '.' or a non-ASCII byte forces the encoded form.
    const struct {
        std::string name, label;
    } cases[] = {
        {"python-docs", "python-docs"},
        {"Rust-Book2", "rust-book2"},
        {"docs~2", "x--646f63737e32"},
        {"a--b", "x--612d2d62"},    // "--" marks the encoded kind alone
        {"x--61", "x--782d2d3631"}, // so a name that looks encoded is encoded
        {"-a", "x--2d61"},
        {"a.b", "x--612e62"},
        {"\xE6\x96\x87", "x--e69687"},
        {std::string(63, 'a'), std::string(63, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SiteHostLabel(c.name), c.label) << c.name;
    // Longer ones spread over labels of at most 63 characters.
    std::string hex = "x--";
    // 64 'a' bytes encode to x-- and 128 hex digits, 131 characters in all, cut into labels of 63,
    // 63 and 5 joined by dots.
    for (int i = 0; i < 64; ++i)
        hex += "61";
    EXPECT_EQ(SiteHostLabel(std::string(64, 'a')),
              hex.substr(0, 63) + "." + hex.substr(63, 63) + "." + hex.substr(126));
    // Too long for a host name.
    EXPECT_EQ(SiteHostLabel(std::string(200, '\xE6')), "");
}

class WorkFolderTest : public ::testing::Test {
protected:
    TempFolderScope Temp;
    const std::string& ScratchPath() const { return Temp.Scratch.Path(); }
};

TEST_F(WorkFolderTest, IsNamedAfterTheProgramBelowTheTemporaryFolder) {
    // The folder is named after the program file, less its extension.
    const std::string name = ExtractArchiveName(ProgramPath());
    EXPECT_EQ(GetWorkFolder(), ScratchPath() + "/" + name);
    // One spelling, however the temporary folder is written.
    TCurrentFolderScope here(ScratchPath());
    // A trailing '/', a path through //x/.. and a relative '.', resolved in the current folder,
    // all give the same spelling.
    for (const std::string& temp :
         {ScratchPath() + "/", ScratchPath() + "//x/..", std::string(".")}) {
        setenv("TMPDIR", temp.c_str(), 1);
        EXPECT_EQ(GetWorkFolder(), ScratchPath() + "/" + name) << temp;
    }
}

// Computed once: a runtime folder that appears while archives are unpacked
// does not move the working folder; only another environment does.
TEST_F(WorkFolderTest, StaysWhereItWasWhileTheEnvironmentStays) {
    const std::string name = ExtractArchiveName(ProgramPath());
    const std::string runtime = ScratchPath() + "/runtime";
    // Points the runtime folder to a path that does not exist yet.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(GetWorkFolder(), ScratchPath() + "/" + name);
    ForceDirectories(runtime);
    // Still the scratch path, although the runtime folder now exists.
    EXPECT_EQ(GetWorkFolder(), ScratchPath() + "/" + name);
    setenv("XDG_RUNTIME_DIR", (runtime + "/").c_str(), 1);
    // A changed value, even by a trailing '/', makes the now existing runtime folder the base.
    EXPECT_EQ(GetWorkFolder(), runtime + "/" + name);
}

TEST_F(WorkFolderTest, PrepareMakesItPrivateAndEmptiesItOnlyWhenExclusive) {
    const std::string work = GetWorkFolder();
    EXPECT_EQ(PrepareWorkFolder(true), "");
    EXPECT_TRUE(IsPrivateFolder(work));
    WriteFile(work + "/manual/index.htm", "stale");
    // Widened to 0777, so the next call has to narrow it again.
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    EXPECT_EQ(PrepareWorkFolder(false), "");
    struct stat st;
    ASSERT_EQ(stat(work.c_str(), &st), 0);
    // A non-exclusive prepare restores mode 0700 and keeps the existing contents.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ReadFile(work + "/manual/index.htm"), "stale");
    EXPECT_EQ(PrepareWorkFolder(true), "");
    EXPECT_TRUE(IsPrivateFolder(work));
    // An exclusive prepare empties the folder.
    EXPECT_FALSE(DirectoryExists(work + "/manual"));
}

TEST_F(WorkFolderTest, RemoveDeletesEverythingButNeverFollowsALink) {
    const std::string work = GetWorkFolder();
    const std::string outside = ScratchPath() + "/outside";
    ForceDirectories(work + "/manual/html");
    ForceDirectories(outside);
    WriteFile(work + "/manual/html/index.htm", "x");
    WriteFile(outside + "/keep.txt", "keep");
    // A link inside the working folder points outside it; removal deletes the link and leaves the
    // target's contents.
    ASSERT_EQ(symlink(outside.c_str(), (work + "/manual/link").c_str()), 0);
    RemoveWorkFolder();
    EXPECT_FALSE(DirectoryExists(work));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");

    // A working folder that is itself a link is not ours: left alone.
    ASSERT_EQ(symlink(outside.c_str(), work.c_str()), 0);
    RemoveWorkFolder();
    EXPECT_EQ(ReadFile(work + "/keep.txt"), "keep");
}

TEST(SiaUtils, OpenUrlStartsTheBrowserWithTheUrlAsItsOneArgument) {
    TTempFolder scratch;
    const std::string browser = scratch.Path() + "/my browser";
    const std::string record = scratch.Path() + "/record";
    // The fake browser appends its argument count and first argument. 1| shows that the URL, with
    // its spaces and '&', arrived as one argument.
    WriteFile(browser, "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + record + "'\n", 0755);
    OpenUrl(browser, "http://localhost:8080/a b/index.htm?x=1&y=2");
    EXPECT_EQ(WaitForFile(record), "1|http://localhost:8080/a b/index.htm?x=1&y=2\n");
}

TEST(SiaUtils, OpenUrlWithoutBrowserUsesTheDesktopHandlerFromPath) {
    TTempFolder scratch;
    const std::string record = scratch.Path() + "/record";
    WriteFile(scratch.Path() + "/xdg-open", "#!/bin/sh\necho \"$1\" > '" + record + "'\n", 0755);
    // PATH holds only the scratch folder, where the fake xdg-open lives.
    TEnvironmentScope path("PATH", scratch.Path());
    EXPECT_NO_THROW(OpenUrl("", "http://localhost/manual/index.htm"));
    // With PATH naming a missing folder, no handler is found and OpenUrl throws.
    setenv("PATH", (scratch.Path() + "/empty").c_str(), 1);
    try {
        OpenUrl("", "http://localhost/manual/index.htm");
        ADD_FAILURE() << "no handler must raise";
    } catch (const EFileSysError& e) {
        EXPECT_STREQ(e.what(),
                     "指定されたファイル拡張子に関連付けられたアプリケーションがありません。");
    }
    // The record from the first call is checked last, because that handler runs detached.
    EXPECT_EQ(WaitForFile(record), "http://localhost/manual/index.htm\n");
}

TEST(SiaUtils, OpenUrlWithoutBrowserHearsWhetherTheDesktopHandlerCouldOpenIt) {
    TTempFolder scratch;
    const std::string record = scratch.Path() + "/record";
    // /usr/bin and /bin stay on PATH so that the script can run sleep.
    TEnvironmentScope path("PATH", scratch.Path() + ":/usr/bin:/bin");
    // A handler that finds nothing to open with, as xdg-open without a browser.
    for (int code : {1, 3, 4}) {
        WriteFile(scratch.Path() + "/xdg-open", "#!/bin/sh\nexit " + std::to_string(code) + "\n",
                  0755);
        try {
            OpenUrl("", "http://localhost/manual/index.htm");
            ADD_FAILURE() << "exit " << code << " must raise";
        } catch (const EFileSysError& e) {
            EXPECT_STREQ(e.what(),
                         "指定されたファイル拡張子に関連付けられたアプリケーションがありません。");
        }
    }
    // One that runs the browser itself and stays: the start has succeeded,
    // and its end, however late and whatever its status, is no start failure.
    WriteFile(scratch.Path() + "/xdg-open",
              "#!/bin/sh\necho \"$1\" > '" + record + "'\nsleep 3\nexit 4\n", 0755);
    // Nothing that waits for it may keep one of our descriptors, such as the
    // instance lock, alive after we let it go.
    const std::string lockFile = scratch.Path() + "/lock";
    // The descriptor is opened with O_CLOEXEC and holds an exclusive, non-blocking flock.
    const int held = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    // OpenUrl returns while the handler still sleeps for three seconds, and its later exit 4 is
    // not treated as a failure.
    EXPECT_NO_THROW(OpenUrl("", "http://localhost/manual/index.htm"));
    EXPECT_EQ(WaitForFile(record), "http://localhost/manual/index.htm\n");
    close(held);
    const int again = open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    // If the waiting child still held a copy of the locked descriptor, this second lock would fail
    // while the handler sleeps.
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0) << "the lock outlived its descriptor";
    close(again);
}

TEST(SiaUtils, OpenUrlReportsBrowserStartFailures) {
    TTempFolder scratch;
    // A script without the execute bit and an executable without a valid format stand for two
    // different start errors.
    WriteFile(scratch.Path() + "/not-executable", "#!/bin/sh\n", 0644);
    WriteFile(scratch.Path() + "/garbage", "\x01\x02\x03 not a program", 0755);
    const struct {
        std::string browser, message;
    } cases[] = {
        {scratch.Path() + "/missing", "指定されたファイルが見つかりませんでした。"},
        {scratch.Path() + "/not-executable",
         "オペレーティングシステムが、指定されたファイルへのアクセスを拒否しました。"},
        {scratch.Path() + "/garbage",
         ".exe ファイルが無効です。Win32 の .exe ではないか、.exe イメージ内にエラーがあります。"},
    };
    for (const auto& c : cases) {
        try {
            OpenUrl(c.browser, "http://localhost/");
            ADD_FAILURE() << c.browser << " must raise";
        } catch (const EFileSysError& e) {
            // Each start failure maps to its own fixed message, compared whole.
            EXPECT_EQ(e.what(), c.message) << c.browser;
        }
    }
}

} // namespace

namespace {

TEST(SiaUtils, IsFolderEntry) {
    struct Case {
        // Eight bytes hold seven characters and a terminator, or eight characters with none.
        char attribute[8];
        TArchiverType type;
        bool folder;
    };
    // The meaning depends on the archiver. For LHA and 7z an all '-' field is a folder, while 'd'
    // or letters are not; for RAR 'd' is. Cab, tar and atNone give no folder. For zip, '---R--'
    // passes, while the five-character '---R-', an early NUL or an 'A' do not.
    const Case cases[] = {
        {"-------", atLha, true},   {"d------", atLha, false},  {"-------", at7z, true},
        {"....A..", at7z, false},   {"A------", atZip, false},  {"---R-", atZip, false},
        {"---R-\0x", atZip, false}, {"---R--", atZip, true},    {"-------", atZip, true},
        {"d------", atRar, true},   {"-------", atRar, false},  {"-------", atCab, false},
        {"-------", atTar, false},  {"d------", atNone, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsFolderEntry(c.attribute, c.type), c.folder)
            << c.attribute << " type " << c.type;
    // The attribute field need not be NUL-terminated.
    const char full[8] = {'-', '-', '-', 'R', '-', 'X', 'Y', 'Z'};
    EXPECT_TRUE(IsFolderEntry(full, atZip));
}

} // namespace
