// The program's visible window. Created hidden at start-up; from its creation
// on it receives the hand-over of a second instance.
#pragma once

#include "MForms.h"
#include "app/SiaMainWindow.h"

#include <atomic>
#include <memory>

class THandOverListener;
struct THandOverMessage;

class TMainForm : public TMForm, public TMainWindow {
    Q_OBJECT
public:
    TMainForm();
    ~TMainForm() override;

    bool Showing() const override { return FShowing.load(); }
    void Show() override;
    TModalResult MessageBox(const std::string& text, TMsgDlgType type,
                            TMsgDlgButtons buttons) override;
    void Terminate() override;
    void PostToUiThread(std::function<void()> work) override;
    void OpenAndBrowse(const std::string& fileName) override;
    void HttpServerFileRequest(THttpServerDataModule& sender, std::string& path) override;

    void WMCopyData(const THandOverMessage& message);

protected:
    void FormCreate() override;
    void LoadSettings(TIniFile& ini) override;
    void SaveSettings(TIniFile& ini) override;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void ListenForHandOver();
    void FormClose();

    // Read by connection threads, hence not the widget's own flag.
    std::atomic<bool> FShowing{false};
    std::unique_ptr<THandOverListener> FHandOver;
};

extern TMainForm* MainForm;
