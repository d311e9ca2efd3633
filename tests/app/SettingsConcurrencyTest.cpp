// Connection threads serving while the UI thread changes the settings again
// and again: each request reads one consistent set, and nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../integration/EndToEndSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;

constexpr int Clients = 4;
constexpr int RequestsPerClient = 40;

TEST(SettingsWhileServing, RequestsKeepBeingAnsweredWhileTheSettingsChange) {
    TTempFolder runtime;
    TempFolderScope temp;
    TEnvironmentScope runtimeFolder{"XDG_RUNTIME_DIR", runtime.Path()};
    TBrowserRecorder browser(temp.Scratch.Path());
    const std::string archive =
        MakeArchive(temp.Scratch.Path(), "site.zip", {"a.htm", "b/c.html", "d.txt"});
    TMainConfig config{FreePort(), browser.Program, true, false, false, false, false, true};
    TProgramRun run(config, {});
    run.Window.Show();
    const std::string root = "/" + EncodeUrlPath(EncodeFullPath(archive)) + "/";
    const int port = config.PortNo; // config itself belongs to the UI thread

    std::atomic<int> running = Clients;
    std::atomic<int> wrong = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&, i] {
            const char* names[] = {"a.htm", "b/c.html", "d.txt"};
            for (int n = 0; n < RequestsPerClient; ++n) {
                const std::string name = names[(i + n) % 3];
                const THttpReply reply = Get(port, root + name);
                if (reply.Status != 200 || reply.Body != ContentOf(name))
                    ++wrong;
            }
            --running;
        });

    // The UI thread: the settings dialog's OK again and again, and the work
    // the connection threads post to it.
    int changes = 0;
    while (running > 0) {
        TMainConfig changed = config;
        changed.TraceArchiveTree = changes % 2 == 0;
        changed.ShowFormHasParam = changes % 3 == 0;
        changed.InformIndexNotFound = changes % 5 == 0;
        changed.BrowserPath = browser.Program + (changes % 2 ? "" : " ");
        run.Logic.ApplySettings(changed);
        run.Window.RunPosted();
        ++changes;
    }
    for (auto& client : clients)
        client.join();
    run.Window.RunPosted();

    EXPECT_EQ(wrong, 0);
    EXPECT_GT(changes, 1);
    int followed = 0;
    for (const std::string& call : run.Window.Calls())
        followed += call.rfind("SelectRequestedPage ", 0) == 0;
    EXPECT_GT(followed, 0) << "pages were followed while tracking was on";
}

} // namespace
