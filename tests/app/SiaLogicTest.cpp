/*
 * Drives TMainLogic, the controller that keeps a private working folder under the runtime or
 * temporary folder and unpacks opened archives into it. It runs an THttpServerDataModule on the
 * configured port and reports to a window whose calls a TRecorder writes down as text. Start
 * checks the folder, binds the port, passes each parameter to OpenAndBrowse and decides whether
 * the window is shown. OpenArchive and ApplySettings are used after Start. Any start failure ends
 * in a warning box followed by Terminate. Requests go over real sockets, and the controller reads
 * its settings through the global MainConfig pointer, which the fixture aims at its own struct.
 */
#include "app/SiaLogic.h"

#include "../site/SiteTestSupport.h"
#include "Recorder.h"
#include "app/SiaConfig.h"
#include "http/SiaHttpServer.h"
#include "site/SiaUtils.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

using Calls = std::vector<std::string>;

// A private temporary folder as the system's, and settings with defaults.
class SiaLogic : public testing::Test {
protected:
    void SetUp() override {
        // The eight values follow the key order of the settings file: port 80, no browser path,
        // FullPathUrl on, ShowFormAtStart on, ShowFormHasParam off, InformIndexNotFound on,
        // ExitAtFormClose off and TraceArchiveTree on. AllowHighRatio keeps its default.
        Config = TMainConfig{80, "", true, true, false, true, false, true};
        MainConfig = &Config;
    }
    // Clears the global so no pointer to this fixture's Config outlives it.
    void TearDown() override { MainConfig = nullptr; }

    TTempFolder Tmp;
    TMainConfig Config;

private:
    // Declared after Tmp, so Tmp's path exists when XDG_RUNTIME_DIR is pointed at it, and the
    // variable is restored before Tmp is removed. This is why the working folder is Tmp/app_tests.
    TEnvironmentScope FRuntime{"XDG_RUNTIME_DIR", Tmp.Path()};
};

// The status code and text of one GET; empty when nothing listens.
std::string StatusOf(int port, const std::string& target) {
    // Exchange throws EConnectFailed when nothing accepts the connection, and that case becomes
    // the empty string; any other exception still propagates.
    try {
        const THttpReply reply = Exchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
        return std::to_string(reply.Status) + " " + reply.Reason;
    } catch (const EConnectFailed&) {
        return "";
    }
}

// Constructing the controller creates the folder with owner-only permissions. Its destructor
// removes it again, even with nested files written meanwhile.
TEST_F(SiaLogic, WorkingFolderLivesWithTheController) {
    const std::string work = GetWorkFolder();
    EXPECT_EQ(work, Tmp / "app_tests");
    {
        TMainLogic logic;
        struct stat st;
        ASSERT_EQ(lstat(work.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // Only the permission bits are compared.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_TRUE(ForceDirectories(work + "/manual/html"));
        WriteFile(work + "/manual/html/index.htm", "x");
    }
    EXPECT_FALSE(DirectoryExists(work));
}

TEST_F(SiaLogic, LeftoversAreClearedOnlyByTheLockHolder) {
    const std::string work = GetWorkFolder();
    // Both passes first widen the folder to 0777 and plant a page. Both controllers narrow the
    // mode back to 0700, but only the exclusive one removes the page and its folder.
    for (bool exclusive : {false, true}) {
        WriteFile(work + "/manual/index.htm", "an older archive's page");
        ASSERT_EQ(chmod(work.c_str(), 0777), 0);
        TMainLogic logic(exclusive);
        struct stat st;
        ASSERT_EQ(lstat(work.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << exclusive;
        EXPECT_EQ(FileExists(work + "/manual/index.htm"), !exclusive);
        EXPECT_EQ(DirectoryExists(work + "/manual"), !exclusive);
    }
}

// Three kinds of unusable working folder: a symbolic link, a plain file, and a folder owned by
// another user. Each must produce its own warning and Terminate and leave the server inactive. The
// planted item and the link's target must stay untouched.
TEST_F(SiaLogic, UnusableWorkingFolderIsNamedNeitherUsedNorDeleted) {
    const std::string work = GetWorkFolder();
    ASSERT_TRUE(ForceDirectories(Tmp / "elsewhere"));
    WriteFile(Tmp / "elsewhere/keep", "x");
    struct Case {
        std::string name;
        std::function<void()> plant;
        std::string message;
    } cases[] = {
        {"link", [&] { ASSERT_EQ(symlink((Tmp / "elsewhere").c_str(), work.c_str()), 0); },
         "作業フォルダ " + work + " はシンボリックリンクなので使えません。"},
        {"file", [&] { WriteFile(work, "x"); },
         "作業フォルダ " + work + " はフォルダではありません。"},
        {"foreign",
         [&] {
             ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
             ASSERT_EQ(chmod(work.c_str(), 0777), 0);
             WriteFile(work + "/keep", "x");
             // Gives the folder away to an arbitrary other user and group.
             ASSERT_EQ(chown(work.c_str(), 65534, 65534), 0);
         },
         "作業フォルダ " + work + " はほかのユーザーのものなので使えません。"},
    };
    for (const auto& c : cases) {
        if (c.name == "foreign" && geteuid() != 0)
            continue; // only root can give a folder away
        c.plant();
        TRecorder window;
        {
            TMainLogic logic;
            logic.Window = &window;
            THttpServerDataModule server;
            Config.PortNo = FreePort();
            logic.Start(server, {"a.zip"});
            EXPECT_FALSE(server.Active()) << c.name;
        }
        EXPECT_EQ(window.Calls(), (Calls{"MessageBox warning OK: " + c.message, "Terminate"}));
        struct stat st;
        ASSERT_EQ(lstat(work.c_str(), &st), 0) << c.name;
        if (c.name == "foreign") {
            // The foreign folder keeps its wide mode and its file: the controller neither changed
            // its permissions nor cleared it.
            EXPECT_EQ(st.st_mode & 07777, 0777u);
            EXPECT_TRUE(FileExists(work + "/keep"));
        }
        EXPECT_TRUE(FileExists(Tmp / "elsewhere/keep")) << c.name;
        // Removes the planted item so the next case starts with nothing at the working path.
        EXPECT_TRUE(DeleteTree(work));
    }
}

TEST_F(SiaLogic, WorkingFolderThatCannotBeMadeIsReportedMissing) {
    // No folder can be made below a file.
    WriteFile(Tmp / "file", "x");
    // With XDG_RUNTIME_DIR unset the working folder goes under TMPDIR. That path runs through a
    // regular file, so it cannot be created.
    TEnvironmentScope runtime("XDG_RUNTIME_DIR", std::nullopt);
    TEnvironmentScope temp("TMPDIR", Tmp / "file/tmp");
    TRecorder window;
    TMainLogic logic;
    logic.Window = &window;
    THttpServerDataModule server;
    Config.PortNo = FreePort();
    logic.Start(server, {});
    EXPECT_EQ(window.Calls(),
              (Calls{"MessageBox warning OK: ウェブルートに指定されたディレクトリが存在しません。",
                     "Terminate"}));
}

TEST_F(SiaLogic, RelativeOrDoubledTemporaryFolderServesAsWell) {
    // Makes Tmp the current folder so the relative TMPDIR below resolves inside it.
    TCurrentFolderScope here(Tmp.Path());
    TEnvironmentScope runtime("XDG_RUNTIME_DIR", std::nullopt);
    // A relative TMPDIR is resolved against the current folder and doubled slashes and "." steps
    // are dropped, as the expected web roots show.
    const struct {
        std::string tmpdir, root;
    } cases[] = {
        {"rel//tmp/", Tmp / "rel/tmp/app_tests"},
        {Tmp.Path() + "//./abs", Tmp / "abs/app_tests"},
    };
    for (const auto& c : cases) {
        TEnvironmentScope tmpdir("TMPDIR", c.tmpdir);
        TMainLogic logic;
        TRecorder window;
        logic.Window = &window;
        THttpServerDataModule server;
        Config.PortNo = FreePort();
        Config.FullPathUrl = false;
        logic.Start(server, {});
        ASSERT_TRUE(server.Active()) << c.tmpdir;
        EXPECT_EQ(server.WebRoot, c.root);
        // The archive's name, site, becomes the first part of the URL path of its pages.
        logic.OpenArchive(sitetest::MakeArchive(Tmp.Path(), "site.zip", {"page.htm"}));
        EXPECT_EQ(StatusOf(server.Port, "/site/page.htm"), "200 OK") << c.tmpdir;
    }
}

TEST_F(SiaLogic, StartServesTheWorkingFolderAndOpensEachParameter) {
    TMainLogic logic;
    TRecorder window;
    logic.Window = &window;
    THttpServerDataModule server;
    Config.PortNo = FreePort();
    Config.FullPathUrl = false;
    // A name with a space and a relative name each reach OpenAndBrowse exactly as given.
    logic.Start(server, {"/a/x y.zip", "rel.lzh"});
    ASSERT_TRUE(server.Active());
    EXPECT_EQ(server.Port, Config.PortNo);
    EXPECT_EQ(server.WebRoot, GetWorkFolder());

    // Requests reach the controller, which serves the open archives.
    logic.OpenArchive(sitetest::MakeArchive(Tmp.Path(), "site.zip", {"page.htm"}));
    EXPECT_EQ(StatusOf(server.Port, "/site/page.htm"), "200 OK");
    WriteFile(GetWorkFolder() + "/page.htm", "hello");
    // A file written straight into the web root is still not found, because answers come only from
    // the open archives.
    EXPECT_EQ(StatusOf(server.Port, "/page.htm"), "404 Not Found");
    // ShowFormAtStart on, ShowFormHasParam off: parameters keep it hidden.
    EXPECT_EQ(window.Calls(), (Calls{"OpenAndBrowse /a/x y.zip", "OpenAndBrowse rel.lzh"}));
}

TEST_F(SiaLogic, StartShowsTheWindowAsTheSettingsSay) {
    struct Case {
        // The window is shown only when ShowFormAtStart is on and either no parameters were given
        // or ShowFormHasParam is on. For example, the second row has parameters with
        // ShowFormHasParam off and stays hidden.
        bool atStart, hasParam, withParams, shown;
    } cases[] = {
        {true, false, false, true},   {true, false, true, false},  {true, true, true, true},
        {false, false, false, false}, {false, true, false, false}, {false, true, true, false},
    };
    // One controller is started again for every case, each time with a fresh server and a fresh
    // free port.
    TMainLogic logic;
    for (const auto& c : cases) {
        TRecorder window;
        logic.Window = &window;
        Config.ShowFormAtStart = c.atStart;
        Config.ShowFormHasParam = c.hasParam;
        Config.PortNo = FreePort();
        THttpServerDataModule server;
        logic.Start(server,
                    c.withParams ? std::vector<std::string>{"a.zip"} : std::vector<std::string>{});
        EXPECT_EQ(window.Shown, c.shown) << c.atStart << c.hasParam << c.withParams;
    }
}

TEST_F(SiaLogic, PortInUseEndsTheProgramAfterAWarning) {
    // Holds a port open so the server's bind fails.
    TListeningPort taken;
    TMainLogic logic;
    TRecorder window;
    logic.Window = &window;
    THttpServerDataModule server;
    Config.PortNo = taken.Port();
    // The settings path appears in the warning so the message says which file holds PortNo.
    logic.SettingsFileName = "/home/u/.config/volnix.ini";
    logic.Start(server, {"a.zip"});
    EXPECT_FALSE(server.Active());
    const Calls calls = window.Calls();
    // Exactly two calls: a.zip is never opened once the port fails.
    ASSERT_EQ(calls.size(), 2u);
    // The server's own text first, then which port and where to change it.
    EXPECT_EQ(calls[0],
              "MessageBox warning OK: ポートがすでに使われています。\n" +
                  std::string(std::strerror(EADDRINUSE)) + "\n\nポート番号 " +
                  std::to_string(taken.Port()) +
                  " は設定ファイル /home/u/.config/volnix.ini の PortNo で変更できます。");
    EXPECT_EQ(calls[1], "Terminate");
}

TEST_F(SiaLogic, RequestedHtmlPagesAreFollowedInTheShownWindowOnly) {
    // The page name uses an upper-case .HTML extension, and the png and a missing member serve as
    // the cases that must not be followed.
    const std::string archive =
        sitetest::MakeArchive(Tmp.Path(), "site.zip", {"index.htm", "a/page.HTML", "a/logo.png"});
    TMainLogic logic;
    TRecorder window;
    logic.Window = &window;
    THttpServerDataModule server;
    Config.FullPathUrl = false;
    Config.PortNo = FreePort();
    logic.Start(server, {});
    logic.OpenArchive(archive);
    // A request selects its page only when the window is shown, TraceArchiveTree is on, the member
    // exists and is an HTML page. The repeat of the first row shows that a page already unpacked
    // is selected again.
    const struct {
        bool shown, trace;
        std::string target;
        Calls selected;
    } cases[] = {
        {true, true, "/site/a/page.HTML", {"SelectRequestedPage a/page.HTML"}},
        {true, true, "/site/a/page.HTML", {"SelectRequestedPage a/page.HTML"}}, // unpacked now
        {true, true, "/site/a/logo.png", {}},
        {true, true, "/site/missing.htm", {}},
        {false, true, "/site/index.htm", {}},
        {true, false, "/site/index.htm", {}},
    };
    for (const auto& c : cases) {
        window.Shown = c.shown;
        TMainConfig changed = Config;
        changed.TraceArchiveTree = c.trace;
        // Tracing is switched per case through ApplySettings, the same path a settings change
        // takes at run time.
        logic.ApplySettings(changed);
        // Counts the calls so far, so only those made by this one request are compared.
        const size_t before = window.Calls().size();
        // The status itself does not matter here, only the window calls the request causes.
        StatusOf(server.Port, c.target);
        const Calls calls = window.Calls();
        EXPECT_EQ(Calls(calls.begin() + long(before), calls.end()), c.selected)
            << c.target << " shown " << c.shown << " trace " << c.trace;
    }
}

// A new port in ApplySettings rebinds the running server at once, closes the old port and becomes
// the port that Settings reports.
TEST_F(SiaLogic, ChangedPortMovesTheRunningServerAtOnce) {
    TMainLogic logic;
    TRecorder window;
    logic.Window = &window;
    THttpServerDataModule server;
    const int first = FreePort();
    Config.PortNo = first;
    logic.Start(server, {});
    // Any path proves the server answers; a 404 still means something listens.
    ASSERT_EQ(StatusOf(first, "/none"), "404 Not Found");

    TMainConfig changed = Config;
    changed.PortNo = FreePort();
    logic.ApplySettings(changed);
    EXPECT_EQ(server.Port, changed.PortNo);
    EXPECT_EQ(StatusOf(changed.PortNo, "/none"), "404 Not Found");
    EXPECT_EQ(StatusOf(first, "/none"), "") << "nothing listens on the old port";
    EXPECT_EQ(logic.Settings()->PortNo, changed.PortNo);

    // A port that cannot be bound: the warning, and the server stays.
    TListeningPort taken;
    TMainConfig refused = changed;
    refused.PortNo = taken.Port();
    refused.BrowserPath = "/usr/bin/other";
    const size_t before = window.Calls().size();
    std::string whileWarned;
    // Runs while the warning box is open, so the request checks that the old listener is still up
    // before ApplySettings returns.
    window.WhileBoxOpen = [&] { whileWarned = StatusOf(changed.PortNo, "/none"); };
    logic.ApplySettings(refused);
    EXPECT_EQ(whileWarned, "404 Not Found") << "the old port answers while the warning is open";
    const Calls all = window.Calls();
    const Calls calls(all.begin() + long(before), all.end());
    ASSERT_EQ(calls.size(), 1u);
    // rfind at position 0 equal to 0 tests that the message starts with the server's text.
    EXPECT_EQ(calls[0].rfind("MessageBox warning OK: ポートがすでに使われています。\n", 0), 0u)
        << calls[0];
    EXPECT_EQ(server.Port, changed.PortNo);
    EXPECT_EQ(StatusOf(changed.PortNo, "/none"), "404 Not Found");
    // Config is the struct MainConfig points at, so the refused port was not written into the
    // shared settings either.
    EXPECT_EQ(Config.PortNo, changed.PortNo);
    EXPECT_EQ(logic.Settings()->PortNo, changed.PortNo);
    // The refused port is the only part left out; the other changed fields still take effect.
    EXPECT_EQ(logic.Settings()->BrowserPath, "/usr/bin/other") << "the rest is taken";
}

} // namespace
