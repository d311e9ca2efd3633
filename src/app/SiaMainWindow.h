// What the controller and the hand-over need of the main window and of the
// platform's dialogs and message loop. The Qt main window implements it; tests
// use a recorder, so nothing below ui/ depends on Qt.
#pragma once

#include <functional>
#include <string>

class TSiaIndivisualInfo;

enum class TMsgDlgType { mtWarning, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbOKCancel };
enum class TModalResult { mrOk, mrCancel };

class TMainWindow {
public:
    virtual ~TMainWindow() = default;

    // The main window is shown on screen.
    virtual bool Showing() const = 0;
    virtual void Show() = 0;
    // A modal box titled "警告", "情報" or "確認" after its kind; without a
    // display its kind and text go to standard error and the answer is OK.
    virtual TModalResult MessageBox(const std::string& text, TMsgDlgType type,
                                    TMsgDlgButtons buttons) = 0;
    // Asks the message loop to end after the current message.
    virtual void Terminate() = 0;
    // Runs work on the UI thread later; callable from any thread.
    virtual void PostToUiThread(std::function<void()> work) = 0;

    // Opens (if not open yet) and browses one archive; shows its own errors.
    virtual void OpenAndBrowse(const std::string& fileName) = 0;
    // On the UI thread: the browser has just requested this page; the tree
    // follows it. The caller keeps the entry's archive alive meanwhile.
    virtual void SelectRequestedPage(const TSiaIndivisualInfo& entry) = 0;
};
