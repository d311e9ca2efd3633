// A main window that records what is asked of it, for the controller and the
// hand-over without Qt.
#pragma once

#include "app/SiaMainWindow.h"
#include "site/SiaUnpacker.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Each call is logged as one line of text under FLock, so connection threads may record while the
// test reads. PostToUiThread runs the work at once on the caller's own thread.
class TRecorder : public TMainWindow {
public:
    // Set by Show and read by Showing; nothing here resets it.
    bool Shown = false;
    TModalResult Answer = TModalResult::mrOk;
    // Runs while a message box is open, before it is answered.
    std::function<void()> WhileBoxOpen;

    bool Showing() const override { return Shown; }
    void Show() override { Add("Show"), Shown = true; }
    TModalResult MessageBox(const std::string& text, TMsgDlgType type,
                            TMsgDlgButtons buttons) override {
        static const char* kinds[] = {"warning", "information", "confirmation"};
        Add(std::string("MessageBox ") + kinds[int(type)] +
            (buttons == TMsgDlgButtons::mbOKCancel ? " OK/Cancel: " : " OK: ") + text);
        // Runs after the call is logged and before Answer is returned, so a test can act while the
        // box still counts as open.
        if (WhileBoxOpen)
            WhileBoxOpen();
        return Answer;
    }
    void Terminate() override { Add("Terminate"); }
    void PostToUiThread(std::function<void()> work) override { work(); }
    void OpenAndBrowse(const std::string& fileName) override { Add("OpenAndBrowse " + fileName); }
    void SelectRequestedPage(const TSiaIndivisualInfo& entry) override {
        Add("SelectRequestedPage " + entry.ArchivePath());
    }

    // Returns a copy taken under the lock, so the caller may go through it while other threads
    // keep adding calls.
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(FLock);
        return FCalls;
    }

private:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> g(FLock);
        FCalls.push_back(call);
    }
    mutable std::mutex FLock;
    std::vector<std::string> FCalls;
};
