// The program as real processes: the single instance, the hand-over between
// two of them and the end of a run, each run in a private folder of its own.
#include "integration/EndToEndSupport.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"
#include "support/Files.h"
#include "support/OrdinaryUser.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono;
using Params = std::vector<std::string>;

bool WaitFor(const std::function<bool()>& condition, milliseconds limit = seconds(20)) {
    const auto end = steady_clock::now() + limit;
    while (!condition()) {
        if (steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// A copy of the program in a folder of its own, with its archiver libraries
// beside it and its runtime and temporary folders inside the test's folder.
class TProgramCopy {
public:
    TProgramCopy(const TTempFolder& tmp, const std::string& name)
        : ConfigHome(tmp / "config"), FTmp(tmp), FName(name) {
        ForceDirectories(tmp / "bin");
        ForceDirectories(tmp / "run");
        ForceDirectories(ConfigHome);
        Path = tmp / ("bin/" + name);
        WriteFile(Path, ReadFile(VOLNIX_PROGRAM), 0755);
        sitetest::RunCommand("ln -sf " + sitetest::Quote(ExtractFilePath(VOLNIX_PROGRAM)) +
                             "*.dll " + sitetest::Quote(ExtractFilePath(VOLNIX_PROGRAM)) + "*.so " +
                             sitetest::Quote(tmp / "bin"));
        Port = FreePort();
        WriteFile(IniFile(), "[MainConfig]\nPortNo=" + std::to_string(Port) + "\n");
    }
    // Settings that start browser for each archive, with short or full-path URLs.
    void UseBrowser(const std::string& browser, bool fullPathUrl) const {
        WriteFile(IniFile(), "[MainConfig]\nPortNo=" + std::to_string(Port) + "\nBrowserPath=" +
                                 browser + "\nFullPathUrl=" + (fullPathUrl ? "1" : "0") + "\n");
    }
    std::string Path;
    int Port;
    // $XDG_CONFIG_HOME of its runs: where root's runs keep their settings.
    std::string ConfigHome;
    // A program that starts this one, as another user say; none for itself.
    std::vector<std::string> Launcher;
    std::string IniFile() const { return ProfileFileName(Path, ConfigHome); }
    std::string WorkFolder() const { return FTmp / ("run/" + FName); }
    std::string Socket() const { return FTmp / ("run/" + FName + ".sock"); }

private:
    const TTempFolder& FTmp;
    std::string FName;
};

class TProcess {
public:
    // Started in folder when one is given, else in the test's current folder.
    TProcess(const TProgramCopy& program, const Params& params, const std::string& errFile,
             const std::string& runFolder, const std::string& folder = "") {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                v.rfind("DISPLAY=", 0) != 0 && v.rfind("XDG_CONFIG_HOME=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("XDG_RUNTIME_DIR=" + runFolder);
        env.push_back("XDG_CONFIG_HOME=" + program.ConfigHome);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        std::vector<char*> envp, argv;
        for (auto& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        Params args = params;
        args.insert(args.begin(), program.Path);
        args.insert(args.begin(), program.Launcher.begin(), program.Launcher.end());
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (!folder.empty())
            posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        EXPECT_EQ(posix_spawn(&FPid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()),
                  0);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~TProcess() {
        if (FPid > 0 && !FStatus) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
    }
    // The exit code, or none when the process was still running at the limit.
    std::optional<int> Wait(milliseconds limit = seconds(20)) {
        WaitFor(
            [this] {
                int status;
                if (waitpid(FPid, &status, WNOHANG) == FPid)
                    FStatus = status;
                return FStatus.has_value();
            },
            limit);
        if (!FStatus)
            return std::nullopt;
        return WIFEXITED(*FStatus) ? WEXITSTATUS(*FStatus) : 128 + WTERMSIG(*FStatus);
    }
    void Signal(int sig) { kill(FPid, sig); }

private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
};

class Process : public testing::Test {
protected:
    TTempFolder Tmp;
    std::string Run() const { return Tmp / "run"; }
    std::string Err(const std::string& name) const { return Tmp / (name + ".err"); }
};

TEST_F(Process, SecondInstanceHandsItsParametersOverAndEnds) {
    TProgramCopy volnix(Tmp, "volnix");
    TProcess first(volnix, {}, Err("first"), Run());
    ASSERT_TRUE(WaitFor([&] { return FileExists(volnix.Socket()); })) << ReadFile(Err("first"));
    EXPECT_TRUE(DirectoryExists(volnix.WorkFolder()));

    // Each parameter is told apart by what opening it says: a missing file
    // and a file that is no archive. Split at its space, the quoted path
    // would name two missing files instead.
    WriteFile(Tmp / "my docs/plain text.txt", "no archive");
    const auto started = steady_clock::now();
    TProcess second(volnix, {"missing.zip", Tmp / "my docs/plain text.txt", "say \"hi\".zip"},
                    Err("second"), Run());
    EXPECT_EQ(second.Wait(seconds(10)), 0);
    std::printf("second instance ended after %lld ms\n",
                (long long)duration_cast<milliseconds>(steady_clock::now() - started).count());
    // The hand-over is synchronous: the first has handled everything by now.
    EXPECT_EQ(ReadFile(Err("first")), "警告: アーカイブが見つかりませんでした。\n"
                                      "警告: 対象ファイルがアーカイブではありません。\n"
                                      "警告: アーカイブが見つかりませんでした。\n");
    EXPECT_EQ(ReadFile(Err("second")), "");

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_FALSE(DirectoryExists(volnix.WorkFolder()));
    EXPECT_FALSE(FileExists(volnix.Socket()));
    EXPECT_EQ(ReadFile(volnix.IniFile()),
              "[MainConfig]\nPortNo=" + std::to_string(volnix.Port) +
                  "\nBrowserPath=\nFullPathUrl=1\nShowFormAtStart=1\nShowFormHasParam=0\n"
                  "InformIndexNotFound=1\nExitAtFormClose=0\nTraceArchiveTree=1\nAllowHighRatio=0\n"
                  "[MainForm]\nTop=19\nLeft=122\nHeight=454\nWidth=322\n");
}

TEST_F(Process, RelativePathIsOpenedWhereTheSecondInstanceStarted) {
    TProgramCopy volnix(Tmp, "volnix");
    endtoend::TBrowserRecorder browser(Tmp.Path());
    volnix.UseBrowser(browser.Program, true);
    // The same relative name means another archive in each instance's folder.
    for (const std::string folder : {"first", "second"}) {
        ForceDirectories(Tmp / folder);
        sitetest::MakeArchiveOf(Tmp / folder, "doc.zip", {{"index.htm", folder + "'s page"}});
    }
    TProcess first(volnix, {}, Err("first"), Run(), Tmp / "first");
    ASSERT_TRUE(WaitFor([&] { return FileExists(volnix.Socket()); })) << ReadFile(Err("first"));

    TProcess second(volnix, {"doc.zip"}, Err("second"), Run(), Tmp / "second");
    EXPECT_EQ(second.Wait(), 0);
    const std::string url =
        BaseUrl(volnix.Port) + EncodeUrlPath(EncodeFullPath(Tmp / "second/doc.zip") + "/index.htm");
    EXPECT_EQ(browser.Urls(1), Params{url});
    EXPECT_EQ(Get(volnix.Port, endtoend::TargetOf(url)).Body, "second's page");
    EXPECT_EQ(ReadFile(Err("first")), "");
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
}

TEST_F(Process, WhatAKilledRunLeftIsClearedBeforeAnythingIsServed) {
    TProgramCopy volnix(Tmp, "volnix");
    endtoend::TBrowserRecorder browser(Tmp.Path());
    volnix.UseBrowser(browser.Program, false);
    const std::string work = volnix.WorkFolder();
    // A page of an older archive of the same name, a half-written file and a
    // folder that everybody may enter, as a crash leaves them.
    WriteFile(work + "/doc/index.htm", "stale page");
    WriteFile(work + "/doc/partial.tmp", "half");
    ASSERT_EQ(chmod(work.c_str(), 0777), 0);
    auto servedPage = [&](const std::string& version, size_t run) {
        ForceDirectories(Tmp / version);
        const std::string archive =
            sitetest::MakeArchiveOf(Tmp / version, "doc.zip", {{"index.htm", version}});
        TProcess process(volnix, {archive}, Err(version), Run());
        // The browser starts once the archive is open and served.
        if (browser.Urls(run).size() != run)
            return "not browsed: " + ReadFile(Err(version));
        const std::string page = Get(volnix.Port, "/doc/index.htm").Body;
        struct stat st;
        EXPECT_EQ(lstat(work.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_FALSE(FileExists(work + "/doc/partial.tmp"));
        EXPECT_EQ(Get(volnix.Port, "/doc/partial.tmp").Status, 404);
        process.Signal(SIGKILL); // leaves the unpacked page behind
        EXPECT_EQ(process.Wait(), 128 + SIGKILL);
        return page;
    };
    EXPECT_EQ(servedPage("first version", 1), "first version");
    ASSERT_EQ(ReadFile(work + "/doc/index.htm"), "first version");
    EXPECT_EQ(servedPage("second version", 2), "second version");
}

TEST_F(Process, EmptyHandOverConfirmsAndEndsTheFirst) {
    TProgramCopy volnix(Tmp, "volnix");
    TProcess first(volnix, {}, Err("first"), Run());
    ASSERT_TRUE(WaitFor([&] { return FileExists(volnix.Socket()); })) << ReadFile(Err("first"));
    TProcess second(volnix, {}, Err("second"), Run());
    EXPECT_EQ(second.Wait(), 0);
    // Without a display the confirmation is answered with OK.
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(ReadFile(Err("first")), "確認: 終了しますか？\n");
    EXPECT_FALSE(DirectoryExists(volnix.WorkFolder()));
}

TEST_F(Process, CopyUnderAnotherNameIsAnInstanceOfItsOwn) {
    TProgramCopy volnix(Tmp, "volnix"), other(Tmp, "other");
    TProcess a(volnix, {}, Err("a"), Run());
    TProcess b(other, {}, Err("b"), Run());
    ASSERT_TRUE(WaitFor([&] { return FileExists(volnix.Socket()) && FileExists(other.Socket()); }))
        << ReadFile(Err("a")) << ReadFile(Err("b"));
    EXPECT_TRUE(DirectoryExists(volnix.WorkFolder()));
    EXPECT_TRUE(DirectoryExists(other.WorkFolder()));
    EXPECT_TRUE(FileExists(Run() + "/volnix.lock"));
    EXPECT_TRUE(FileExists(Run() + "/other.lock"));

    // SIGINT and SIGHUP end a run as SIGTERM does.
    a.Signal(SIGINT);
    b.Signal(SIGHUP);
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    for (const auto* p : {&volnix, &other}) {
        EXPECT_FALSE(DirectoryExists(p->WorkFolder()));
        EXPECT_NE(ReadFile(p->IniFile()).find("PortNo=" + std::to_string(p->Port) + "\n"),
                  std::string::npos);
        EXPECT_NE(ReadFile(p->IniFile()).find("[MainForm]\nTop=19\n"), std::string::npos);
    }
}

TEST_F(Process, PortInUseEndsTheRunWithTheServersMessage) {
    TProgramCopy volnix(Tmp, "volnix");
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(volnix.Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);

    TProcess run(volnix, {Tmp / "any.zip"}, Err("run"), Run());
    EXPECT_EQ(run.Wait(), 0);
    close(fd);
    // The server's own text first, then what a person needs to mend it.
    const std::string err = ReadFile(Err("run"));
    EXPECT_EQ(err.rfind("警告: ポートがすでに使われています。\n", 0), 0u) << err;
    EXPECT_NE(err.find("ポート番号 " + std::to_string(volnix.Port) + " は設定ファイル " +
                       volnix.IniFile() + " の PortNo で変更できます。"),
              std::string::npos)
        << err;
    EXPECT_FALSE(DirectoryExists(volnix.WorkFolder()));
    EXPECT_NE(ReadFile(volnix.IniFile()).find("TraceArchiveTree=1\n"), std::string::npos);
}

TEST_F(Process, UnwritableSettingsFileIsReportedOnceAtTheStart) {
    TProgramCopy volnix(Tmp, "volnix");
    // A folder where the settings file should be: it reads as missing (so the
    // port is the default 80) and can never be written.
    unlink(volnix.IniFile().c_str());
    ASSERT_EQ(mkdir(volnix.IniFile().c_str(), 0700), 0);
    // Port 80 is made unusable for the run: held here, or not open to an
    // ordinary user. Another holder (a second test run, say) may let it go at
    // any moment, even during the run, which would then serve: so wait until
    // it is ours, and skip when it stays taken. The run then ends by itself.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(80);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int bound;
    while ((bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) != 0 &&
           errno == EADDRINUSE && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (bound != 0 && errno == EADDRINUSE) {
        close(fd);
        GTEST_SKIP() << "port 80 stays in use by another program";
    }
    listen(fd, 1);

    TProcess run(volnix, {}, Err("run"), Run());
    EXPECT_EQ(run.Wait(), 0);
    close(fd);
    const std::string err = ReadFile(Err("run"));
    // Said when the settings are read, not again when the run ends.
    const std::string writeError = "警告: " + volnix.IniFile() + " に書き込めません\n";
    EXPECT_EQ(err.rfind(writeError + "警告: ポートがすでに使われています。\n", 0), 0u) << err;
    EXPECT_EQ(err.find(volnix.IniFile() + " に書き込めません", writeError.size()),
              std::string::npos)
        << err;
    EXPECT_FALSE(DirectoryExists(volnix.WorkFolder()));
}

// Root may write every folder, an installed program's too; what it leaves
// there would become every user's settings.
TEST_F(Process, InstalledProgramKeepsEachUsersSettingsInTheirOwnConfigFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to run as root and as another user";
    TProgramCopy volnix(Tmp, "volnix");
    chmod(Tmp.Path().c_str(), 0755);
    chmod((Tmp / "bin").c_str(), 0755);
    const std::string beside = volnix.Path + ".ini";
    unlink(volnix.IniFile().c_str());

    TProcess root(volnix, {}, Err("root"), Run());
    ASSERT_TRUE(WaitFor([&] { return FileExists(volnix.Socket()); })) << ReadFile(Err("root"));
    root.Signal(SIGTERM);
    EXPECT_EQ(root.Wait(), 0) << ReadFile(Err("root"));
    EXPECT_FALSE(FileExists(beside));
    EXPECT_NE(ReadFile(volnix.ConfigHome + "/volnix.ini").find("Width="), std::string::npos);

    // An ordinary user with settings of their own: read, and written back.
    const std::string user = Tmp / "user";
    for (const std::string& folder : {user, user + "/config", user + "/run"}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), NobodyId, NobodyId), 0);
    }
    TProgramCopy& asUser = volnix;
    asUser.ConfigHome = user + "/config";
    asUser.Port = FreePort();
    asUser.Launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    const std::string ini = user + "/config/volnix.ini";
    ASSERT_EQ(asUser.IniFile(), ini);
    WriteFile(ini, "[MainConfig]\nPortNo=" + std::to_string(asUser.Port) + "\n");
    ASSERT_EQ(chown(ini.c_str(), NobodyId, NobodyId), 0);
    TProcess run(asUser, {}, Err("user"), user + "/run");
    const auto serving = [&] {
        try {
            return Get(asUser.Port, "/").Status == 200;
        } catch (const std::exception&) {
            return false; // not listening yet
        }
    };
    // The server answers only its owner's processes: asked as the user.
    RunAsOrdinaryUser(user + "/run", [&] { EXPECT_TRUE(WaitFor(serving)) << "the user's port"; });
    ASSERT_FALSE(HasFailure()) << ReadFile(Err("user"));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0) << ReadFile(Err("user"));
    EXPECT_EQ(ReadFile(Err("user")), "");
    EXPECT_FALSE(FileExists(beside));
    const std::string written = ReadFile(ini);
    EXPECT_NE(written.find("PortNo=" + std::to_string(asUser.Port) + "\n"), std::string::npos);
    EXPECT_NE(written.find("Width="), std::string::npos) << written;
}

TEST_F(Process, RunsWithoutTheHandOverChannel) {
    TProgramCopy volnix(Tmp, "volnix");
    // Something that is no socket at the channel's place is left alone.
    WriteFile(volnix.Socket(), "not a socket");
    TProcess run(volnix, {}, Err("run"), Run());
    ASSERT_TRUE(WaitFor([&] { return ReadFile(Err("run")).find('\n') != std::string::npos; }));
    EXPECT_EQ(ReadFile(Err("run")), "volnix: " + volnix.Socket() + ": Address already in use\n");
    EXPECT_TRUE(DirectoryExists(volnix.WorkFolder()));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadFile(volnix.Socket()), "not a socket");
    EXPECT_FALSE(DirectoryExists(volnix.WorkFolder()));
}

} // namespace
