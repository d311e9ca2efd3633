// The real controller, the real server and the real archiver libraries in one
// process: a window that forwards to the controller and records what it is
// asked, and a browser that records the URLs it is started with.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../site/SiteTestSupport.h"
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "app/SiaMainWindow.h"
#include "http/SiaHttpServer.h"
#include "site/SiaUtils.h"
#include "support/HttpClient.h"
#include "support/Ports.h"

namespace endtoend {

using namespace sitetest;

class TForwardingWindow : public TMainWindow {
public:
    explicit TForwardingWindow(TMainLogic& logic) : FLogic(logic) {}

    bool Showing() const override { return FShown; }
    void Show() override {
        Record("Show");
        FShown = true;
    }
    TModalResult MessageBox(const std::string& text, TMsgDlgType type, TMsgDlgButtons) override {
        static const char* kinds[] = {"warning", "information", "confirmation"};
        Record(std::string(kinds[int(type)]) + ": " + text);
        return TModalResult::mrOk;
    }
    void Terminate() override { Record("Terminate"); }
    // Kept until the test runs the UI thread's queue.
    void PostToUiThread(std::function<void()> work) override {
        std::lock_guard<std::mutex> lock(FLock);
        FPosted.push_back(std::move(work));
    }
    void OpenAndBrowse(const std::string& fileName) override { FLogic.OpenAndBrowse(fileName); }
    void SelectRequestedPage(const TSiaIndivisualInfo& entry) override {
        Record("SelectRequestedPage " + entry.ArchivePath());
    }

    void RunPosted() {
        std::deque<std::function<void()>> posted;
        {
            std::lock_guard<std::mutex> lock(FLock);
            posted.swap(FPosted);
        }
        for (auto& work : posted)
            work();
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(FLock);
        return FCalls;
    }

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(FLock);
        FCalls.push_back(call);
    }
    TMainLogic& FLogic;
    std::atomic<bool> FShown = false;
    mutable std::mutex FLock;
    std::vector<std::string> FCalls;
    std::deque<std::function<void()>> FPosted;
};

// A browser program that appends each URL it is started with to a file.
class TBrowserRecorder {
public:
    explicit TBrowserRecorder(const std::string& folder)
        : Program(folder + "/browser.sh"), FRecord(folder + "/browsed.txt") {
        WriteFile(Program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + Quote(FRecord) + "\n", 0755);
    }
    // Waits until count URLs were recorded (the browser starts detached).
    std::vector<std::string> Urls(size_t count) const {
        std::vector<std::string> urls;
        for (int i = 0; i < 1000; ++i) {
            urls = Lines();
            if (urls.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return urls;
    }
    // What was recorded by now, after giving a stray start time to arrive.
    std::vector<std::string> UrlsSettled() const {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return Lines();
    }
    const std::string Program;

private:
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream text(ReadFile(FRecord));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    const std::string FRecord;
};

// Work on a thread of its own, for a test that something ends while other
// work is held up; the thread is joined when the object goes, so whatever
// holds it up must be freed first.
class TBackgroundWork {
public:
    explicit TBackgroundWork(std::function<void()> work)
        : FThread([this, work = std::move(work)] {
              work();
              FEnded = true;
          }) {}
    ~TBackgroundWork() { FThread.join(); }
    TBackgroundWork(const TBackgroundWork&) = delete;
    TBackgroundWork& operator=(const TBackgroundWork&) = delete;

    bool Ended() const { return FEnded; }
    // Whether the work has ended, waiting up to ten seconds for it. Not a
    // time limit: a blocked wait never ends by itself, and the test then
    // frees it instead of hanging.
    bool WaitEnded() const {
        for (int i = 0; i < 1000 && !FEnded; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FEnded;
    }

private:
    std::atomic<bool> FEnded = false;
    std::thread FThread; // last: starts once the flag exists
};

// The request target of an archive path below a first URL component (an
// archive name, or an archive's full path as EncodeFullPath gives it).
inline std::string TargetIn(const std::string& first, const std::string& archivePath) {
    std::string target = "/"; // not "/" + a temporary: g++ 12 warns falsely (-Wrestrict)
    target += EncodeUrlPath(first + "/" + archivePath);
    return target;
}

// The path and query of a URL the program built for the browser.
inline std::string TargetOf(const std::string& url) {
    const size_t slash = url.find('/', std::string("http://").size());
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// One run of the program's core: settings, controller, window and server,
// started with parameters and shut down in the program's order.
class TProgramRun {
public:
    // beforeStart, when given, prepares the controller as the program does
    // before starting it.
    TProgramRun(TMainConfig& config, const std::vector<std::string>& params,
                const std::function<void(TMainLogic&)>& beforeStart = {})
        : Window(Logic) {
        MainConfig = &config;
        if (beforeStart)
            beforeStart(Logic);
        Logic.Window = &Window;
        Logic.OnOpenArchive = [this](TMainLogic&, TSiteArchive& archive) {
            std::lock_guard<std::mutex> lock(FLock);
            Opened.push_back(archive.ArchiveName());
        };
        Logic.Start(Server, params);
    }
    ~TProgramRun() {
        Server.SetActive(false);
        MainConfig = nullptr;
    }
    std::vector<std::string> OpenedArchives() const {
        std::lock_guard<std::mutex> lock(FLock);
        return Opened;
    }

    TMainLogic Logic;
    TForwardingWindow Window;
    THttpServerDataModule Server;

private:
    mutable std::mutex FLock;
    std::vector<std::string> Opened;
};

} // namespace endtoend
