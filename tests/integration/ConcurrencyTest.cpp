#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <set>

#include "ArchiverDouble.h"
#include "EndToEndSupport.h"
#include "platform/DynamicLibrary.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;

constexpr int Clients = 32;

std::string PageName(int i) {
    return "pages/page" + std::to_string(i) + ".htm";
}

// Every client waits until all are connected-ready, then asks at once.
std::vector<THttpReply> FetchAllAtOnce(int port, const std::vector<std::string>& targets) {
    std::vector<THttpReply> replies(targets.size());
    std::latch start(std::ptrdiff_t(targets.size()));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < targets.size(); ++i) {
        clients.emplace_back([&, i] {
            start.arrive_and_wait();
            replies[i] = Get(port, targets[i]);
        });
    }
    for (auto& client : clients)
        client.join();
    return replies;
}

class Concurrency : public ::testing::Test {
protected:
    Concurrency() : Browser(Temp.Scratch.Path()) {
        // Full-path URLs and nothing open: the first requests also race to
        // open the archive.
        Config = TMainConfig{FreePort(), Browser.Program, true, false, false, false, false, true};
    }

    std::vector<std::string> Targets(const std::string& archive) const {
        std::vector<std::string> targets;
        // Named rather than a temporary: g++ 12 warns falsely (-Wrestrict) on
        // a literal plus a temporary string.
        const std::string segment = EncodeUrlPath(EncodeFullPath(archive));
        for (int i = 0; i < Clients; ++i)
            targets.push_back("/" + segment + "/" + PageName(i));
        return targets;
    }

    TTempFolder Runtime;
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TBrowserRecorder Browser;
    TMainConfig Config;
};

TEST_F(Concurrency, ClientsAskingForDifferentEntriesAtOnceAllGetTheirBytes) {
    std::mt19937 random(7);
    TFiles files;
    for (int i = 0; i < Clients; ++i) {
        std::string content(20000 + 1000 * size_t(i), '\0');
        for (char& c : content)
            c = char(random() & 0xFF);
        files.emplace_back(PageName(i), content);
    }
    for (const std::string name : {"pages.zip", "pages.7z"}) {
        SCOPED_TRACE(name);
        const std::string archive = MakeArchiveOf(Temp.Scratch.Path(), name, files);
        TProgramRun run(Config, {});
        const auto replies = FetchAllAtOnce(Config.PortNo, Targets(archive));
        for (int i = 0; i < Clients; ++i) {
            EXPECT_EQ(replies[size_t(i)].Status, 200)
                << PageName(i) << ": " << replies[size_t(i)].Body.substr(0, 200);
            EXPECT_TRUE(replies[size_t(i)].Body == files[size_t(i)].second) << PageName(i);
        }
        EXPECT_EQ(run.Logic.Archives.Count(), 1);
        run.Window.RunPosted();
        EXPECT_EQ(run.OpenedArchives(), std::vector<std::string>{"pages"});
    }
}

TEST_F(Concurrency, TheArchiverIsNeverCalledByTwoThreadsAtOnce) {
    // A format the other test leaves unbound: a binding, once made, stays.
    SetLibrarySearchFolders({VOLNIX_DOUBLE_DIR "/all"});
    TArchiverDouble archiver(VOLNIX_DOUBLE_DIR "/all/unlha32.dll");
    for (int i = 0; i < Clients; ++i) {
        TIndivisualInfo record{};
        snprintf(record.szFileName, sizeof record.szFileName, "%s", PageName(i).c_str());
        memcpy(record.szAttribute, "A------", 8);
        archiver.AddEntry(record);
    }
    archiver.SetDelayMs(3); // widens every window in which two calls could overlap
    const std::string archive = Temp.Scratch.Path() + "/site.lzh";
    WriteFile(archive, "the double never reads it");
    {
        TProgramRun run(Config, {});
        const auto replies = FetchAllAtOnce(Config.PortNo, Targets(archive));
        for (const THttpReply& reply : replies)
            EXPECT_EQ(reply.Status, 404) << "the double unpacks nothing: " << reply.Body;
    }
    SetLibrarySearchFolders({});

    EXPECT_EQ(archiver.MaxInside(), 1);
    // Listed once, then each entry asked for by its own extraction.
    EXPECT_EQ(archiver.CallsOf("FindFirst").size(), 1u);
    const auto commands = archiver.CallsOf("Main");
    EXPECT_EQ(commands.size(), size_t(Clients));
    std::set<int> extracted;
    for (const std::string& command : commands)
        for (int i = 0; i < Clients; ++i)
            if (command.find(PageName(i)) != std::string::npos)
                extracted.insert(i);
    EXPECT_EQ(extracted.size(), size_t(Clients));
}

} // namespace
