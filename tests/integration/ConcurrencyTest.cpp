#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <random>
#include <set>

#include <unistd.h>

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
    TCurrentFolderScope Here{Temp.Scratch.Path()}; // failures are logged here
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

TEST_F(Concurrency, OneArchiveIsNeverCalledByTwoThreadsAtOnceTwoArchivesAre) {
    // A format the other tests leave unbound: a binding, once made, stays.
    SetLibrarySearchFolders({VOLNIX_DOUBLE_DIR "/all"});
    TArchiverDouble archiver(VOLNIX_DOUBLE_DIR "/all/unlha32.dll");
    for (int i = 0; i < Clients; ++i) {
        TIndivisualInfo record{};
        snprintf(record.szFileName, sizeof record.szFileName, "%s", PageName(i).c_str());
        memcpy(record.szAttribute, "A------", 8);
        archiver.AddEntry(record);
    }
    archiver.SetDelayMs(3); // widens every window in which two calls could overlap
    const std::string archives[] = {Temp.Scratch.Path() + "/site.lzh",
                                    Temp.Scratch.Path() + "/other.lzh"};
    std::vector<std::string> targets;
    for (const std::string& archive : archives) {
        WriteFile(archive, "the double never reads it");
        for (int i = 0; i < Clients / 2; ++i)
            targets.push_back(TargetIn(EncodeFullPath(archive), PageName(i)));
    }
    {
        TProgramRun run(Config, {});
        const auto replies = FetchAllAtOnce(Config.PortNo, targets);
        for (const THttpReply& reply : replies)
            EXPECT_EQ(reply.Status, 500)
                << "the double reports success but writes nothing: " << reply.Body;
    }
    SetLibrarySearchFolders({});

    EXPECT_EQ(archiver.MaxInsideOne(), 1);
    // Near certain with 16 extractions of 3 ms or more each side.
    EXPECT_EQ(archiver.MaxInside(), 2) << "the two archives unpack at once";
    // Each listed once, then each entry asked for by its own extraction.
    EXPECT_EQ(archiver.CallsOf("FindFirst").size(), 2u);
    const auto commands = archiver.CallsOf("Main");
    EXPECT_EQ(commands.size(), size_t(Clients));
    EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()).size(), size_t(Clients));
}

// The double as the CAB library, found before the real ones; the binding is
// undone when it goes.
class TCabDouble {
public:
    TCabDouble() {
        if (symlink(VOLNIX_DOUBLE_DIR "/all/cab32.dll", (FLibraries.Path() + "/cab32.dll").c_str()))
            throw std::runtime_error("cannot link the CAB double");
        std::vector<std::string> folders = LibrarySearchFolders();
        folders.insert(folders.begin(), FLibraries.Path());
        SetLibrarySearchFolders(folders);
        Library.emplace(FLibraries.Path() + "/cab32.dll");
    }
    ~TCabDouble() { SetLibrarySearchFolders({}); }
    TCabDouble(const TCabDouble&) = delete;
    TCabDouble& operator=(const TCabDouble&) = delete;

    void AddEntry(const char* name) {
        TIndivisualInfo record{};
        snprintf(record.szFileName, sizeof record.szFileName, "%s", name);
        Library->AddEntry(record);
    }

    std::optional<TArchiverDouble> Library;

private:
    TTempFolder FLibraries;
};

// The double holds the extraction from one archive for as long as the test
// wants; the real ZIP library serves another archive meanwhile.
TEST_F(Concurrency, ARequestIsAnsweredWhileAnotherArchiveUnpacks) {
    TCabDouble double_;
    TArchiverDouble& cab = *double_.Library;
    double_.AddEntry("big.iso");
    const std::string large = Temp.Scratch.Path() + "/large.cab";
    WriteFile(large, "the double never reads it");
    const std::string small = MakeArchive(Temp.Scratch.Path(), "small.zip", {"index.htm"});
    {
        TProgramRun run(Config, {});
        cab.HoldMain(1);
        THttpReply largeReply, smallReply;
        TBackgroundWork largeRequest(
            [&] { largeReply = Get(Config.PortNo, TargetIn(EncodeFullPath(large), "big.iso")); });
        EXPECT_TRUE(cab.WaitUntilHeld(1));
        {
            TBackgroundWork smallRequest([&] {
                smallReply = Get(Config.PortNo, TargetIn(EncodeFullPath(small), "index.htm"));
            });
            EXPECT_TRUE(smallRequest.WaitEnded());
            EXPECT_EQ(cab.HeldMain(), 1) << "the large entry was still unpacking";
            cab.ReleaseMain();
        }
        EXPECT_EQ(smallReply.Status, 200);
        EXPECT_EQ(smallReply.Body, ContentOf("index.htm"));
        EXPECT_TRUE(largeRequest.WaitEnded());
        EXPECT_EQ(largeReply.Status, 500) << "the double reports success but writes nothing";
    }
}

// A second request for the same archive waits behind a held extraction; a
// client that leaves meanwhile has nothing unpacked, one that stays does.
TEST_F(Concurrency, AnEntryIsNotUnpackedForAClientThatLeftWhileWaiting) {
    TCabDouble double_;
    TArchiverDouble& cab = *double_.Library;
    const std::string archive = Temp.Scratch.Path() + "/solid.cab";
    WriteFile(archive, "the double never reads it");
    for (const bool leaves : {true, false}) {
        SCOPED_TRACE(leaves ? "the client leaves" : "the client stays");
        cab.Reset();
        double_.AddEntry("first.htm");
        double_.AddEntry("second.htm");
        Config.PortNo = FreePort();
        THttpReply secondReply;
        {
            TProgramRun run(Config, {});
            cab.HoldMain(1);
            TBackgroundWork firstRequest(
                [&] { Get(Config.PortNo, TargetIn(EncodeFullPath(archive), "first.htm")); });
            EXPECT_TRUE(cab.WaitUntilHeld(1));
            const int second = ConnectLoopback(Config.PortNo);
            SendAll(second, "GET " + TargetIn(EncodeFullPath(archive), "second.htm") +
                                " HTTP/1.1\r\nHost: localhost\r\n\r\n");
            // Time for the server to read the request and queue for the archive.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (leaves)
                close(second);
            cab.ReleaseMain();
            EXPECT_TRUE(firstRequest.WaitEnded());
            if (!leaves) {
                std::string raw;
                char buffer[4096];
                ssize_t count;
                while ((count = recv(second, buffer, sizeof buffer, 0)) > 0)
                    raw.append(buffer, size_t(count));
                close(second);
                secondReply = ParseReply(raw);
            }
        } // the server has finished every request once it has stopped
        const auto commands = cab.CallsOf("Main");
        ASSERT_EQ(commands.size(), leaves ? 1u : 2u);
        EXPECT_NE(commands[0].find("first.htm"), std::string::npos) << commands[0];
        if (!leaves) {
            EXPECT_NE(commands[1].find("second.htm"), std::string::npos) << commands[1];
            EXPECT_EQ(secondReply.Status, 500) << "the double reports success but writes nothing";
        }
    }
}

} // namespace
