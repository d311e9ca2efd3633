/*
 * Starts the real program twice from a private install. The first instance, given no archives,
 * serves. The second, given two archives, hands them to the first and must exit 0.
 * TInstalledProgram copies the program beside links to its libraries, writes its settings file and
 * spawns it with a fixed environment whose runtime folder and home lie in the test's scratch
 * folder. WaitUntilServing and WaitForExit poll. The test checks that the browser is sent both
 * URLs in the order given and that both archives are served. It also checks that the first
 * instance's working folder is removed when it ends on SIGTERM.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "EndToEndSupport.h"
#include "platform/IniFile.h"

extern char** environ;

namespace {

using namespace endtoend;

// The program copied into a folder of its own with its archiver libraries
// beside it, so that its settings file, instance lock and working folder
// belong to this test alone.
class TInstalledProgram {
public:
    explicit TInstalledProgram(const std::string& folder)
        : Folder(folder + "/prog"), Runtime(folder + "/run") {
        ForceDirectories(Folder);
        ForceDirectories(Runtime);
        RunCommand("cp " + Quote(VOLNIX_PROGRAM) + " " + Quote(Folder + "/volnix"));
        RunCommand("ln -s " + Quote(ExtractFilePath(VOLNIX_PROGRAM)) + "*.dll " +
                   Quote(ExtractFilePath(VOLNIX_PROGRAM)) + "*.so " + Quote(Folder));
    }
    void WriteSettings(int port, const std::string& browser) {
        // HOME is the runtime folder: root's runs read $HOME/.config.
        const std::string ini = ProfileFileName(Folder + "/volnix", Runtime + "/.config");
        ForceDirectories(ExtractFilePath(ini));
        WriteFile(ini, "[MainConfig]\nPortNo=" + std::to_string(port) + "\nBrowserPath=" + browser +
                           "\nFullPathUrl=0\nShowFormAtStart=0\n");
    }
    // The environment is replaced wholly, and only ASAN_OPTIONS is kept. argv and envp point into
    // args and env, which live until the spawn returns. Standard error goes to Log in append mode,
    // so the messages of both instances collect there. A failed spawn fails the test and returns
    // 0.
    pid_t Start(const std::vector<std::string>& params) const {
        std::vector<std::string> args{Folder + "/volnix"};
        args.insert(args.end(), params.begin(), params.end());
        std::vector<std::string> env{"XDG_RUNTIME_DIR=" + Runtime, "QT_QPA_PLATFORM=offscreen",
                                     "PATH=/usr/bin:/bin", "HOME=" + Runtime};
        if (const char* asan = getenv("ASAN_OPTIONS"))
            env.push_back(std::string("ASAN_OPTIONS=") + asan);
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // Its messages go to a log that a failing test shows.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, Log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    const std::string Folder, Runtime;
    // Initialized from Runtime, which is declared before it and so is set first.
    const std::string Log = Runtime + "/stderr.log";
};

// The exit code, or -1 when the process did not end in time.
int WaitForExit(pid_t pid, int seconds) {
    // Polls every 10 ms, seconds × 100 times; a process ended by a signal reports 128 plus the
    // signal number. On timeout it is killed and reaped, so it neither outlives the test nor stays
    // a zombie.
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool WaitUntilServing(int port) {
    // Get throws until the port accepts and answers; 3000 tries 10 ms apart give about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
        try {
            Get(port, "/");
            return true;
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return false;
}

TEST(HandOver, SecondInstanceHandsOverTwoArchivesThatOpenInOrder) {
    TTempFolder scratch;
    TInstalledProgram program(scratch.Path());
    TBrowserRecorder browser(scratch.Path());
    const int port = FreePort();
    program.WriteSettings(port, browser.Program);
    const std::string first = MakeArchiveOf(scratch.Path(), "first.zip", {{"index.htm", "first"}});
    const std::string second =
        MakeArchiveOf(scratch.Path(), "second.7z", {{"doc/index.html", "second"}});

    const pid_t running = program.Start({});
    ASSERT_TRUE(WaitUntilServing(port));
    // The hand-over channel exists once the main window does.
    for (int i = 0; i < 1000 && !FileExists(program.Runtime + "/volnix.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // It uses the same install, so it shares the first instance's settings and runtime folder. It
    // must pass the archives on and exit 0 within a minute.
    const pid_t handing = program.Start({first, second});
    EXPECT_EQ(WaitForExit(handing, 60), 0);
    const std::string base = "http://localhost:" + std::to_string(port) + "/";
    EXPECT_EQ(browser.Urls(2),
              (std::vector<std::string>{base + "first/index.htm", base + "second/doc/index.html"}));
    EXPECT_EQ(Get(port, "/first/index.htm").Body, "first");
    EXPECT_EQ(Get(port, "/second/doc/index.html").Body, "second");

    // The first archive is unpacked under the runtime folder, and that folder must be gone once
    // the program ends.
    const std::string work = program.Runtime + "/volnix";
    EXPECT_TRUE(FileExists(work + "/first/index.htm"));
    kill(running, SIGTERM);
    EXPECT_EQ(WaitForExit(running, 60), 0);
    EXPECT_FALSE(DirectoryExists(work)) << "the working folder goes at exit";
    if (HasFailure())
        ADD_FAILURE() << "the program's messages:\n" << ReadFile(program.Log);
}

} // namespace
