#include "SiaMainForm.h"

#include "QtText.h"
#include "SiaDialogs.h"
#include "app/SiaConfig.h"
#include "app/SiaLogic.h"
#include "app/SiaTitle.h"
#include "app/SiaUnique.h"
#include "platform/HandOverChannel.h"
#include "platform/Paths.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHideEvent>
#include <QSocketNotifier>

#include <cstdio>

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
    setObjectName("MainForm");
    setGeometry(122, 19, 322, 454);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate() {
    setWindowTitle(ToQString(ApplicationTitle(ProgramPath())));
    ListenForHandOver();
    MainLogic->Window = this;
}

void TMainForm::ListenForHandOver() {
    // From here on a second instance finds this window, hidden or not. Without
    // the channel the program still works; second starts then open nothing.
    try {
        FHandOver = std::make_unique<THandOverListener>(HandOverSocketPath(InstanceLockName()));
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return;
    }
    auto* notifier = new QSocketNotifier(FHandOver->Handle(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        RunHandler(
            [this] { FHandOver->ServeOne([this](const THandOverMessage& m) { WMCopyData(m); }); });
    });
}

void TMainForm::LoadSettings(TIniFile& ini) {
    TMForm::LoadSettings(ini);
    LoadMainConfig(ini, *MainConfig);
}

void TMainForm::SaveSettings(TIniFile& ini) {
    TMForm::SaveSettings(ini);
    SaveMainConfig(ini, *MainConfig);
}

void TMainForm::WMCopyData(const THandOverMessage& message) {
    // Any other message has no handling of its own here.
    HandleHandOver(message, *this);
}

void TMainForm::Show() {
    show();
    if (HasDisplay()) {
        raise();
        activateWindow();
    }
}

TModalResult TMainForm::MessageBox(const std::string& text, TMsgDlgType type,
                                   TMsgDlgButtons buttons) {
    return ShowMessageBox(text, type, buttons);
}

void TMainForm::Terminate() {
    RequestTermination();
}

void TMainForm::PostToUiThread(std::function<void()> work) {
    QMetaObject::invokeMethod(
        this, [work = std::move(work)] { RunHandler(work); }, Qt::QueuedConnection);
}

void TMainForm::OpenAndBrowse(const std::string& fileName) {
    MainLogic->OpenAndBrowse(fileName);
}

void TMainForm::HttpServerFileRequest(THttpServerDataModule&, std::string& path) {
    MainLogic->PrepareRequestedFile(path);
}

void TMainForm::showEvent(QShowEvent* event) {
    FShowing = true;
    TMForm::showEvent(event);
}

void TMainForm::hideEvent(QHideEvent* event) {
    // A minimised window (a spontaneous hide) is still shown.
    if (!event->spontaneous())
        FShowing = false;
    TMForm::hideEvent(event);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    RunHandler([this] { FormClose(); });
    event->accept(); // closing hides this window; it is not the main window
}

void TMainForm::FormClose() {
    if (MainConfig->ExitAtFormClose)
        Terminate();
}
