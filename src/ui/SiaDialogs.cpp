/*
 * Wraps Qt's message boxes and the quit request for the rest of the program. Whenever HasDisplay
 * reports the offscreen or minimal platform, each box falls back to a line on standard error.
 * ChooseQtPlatform only sets the variable Qt reads at start-up, so it must run before the
 * application object exists; HasDisplay and the functions built on it need that object. Event
 * handlers run through RunHandler, so a std::exception ends in the error box instead of escaping
 * into the event loop. Termination, from a signal or a call, is queued on the application so the
 * current event finishes first.
 */
#include "SiaDialogs.h"

#include "QtText.h"
#include "app/SiaTitle.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Box title for each message type; a value matched by no case gets the empty title below.
const char* Title(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning:
        return "警告";
    case TMsgDlgType::mtInformation:
        return "情報";
    case TMsgDlgType::mtConfirmation:
        return "確認";
    }
    return "";
}

// Icon to go with the title above; a confirmation gets the question mark.
QMessageBox::Icon Icon(TMsgDlgType type) {
    switch (type) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

// A variable counts as unset when it is absent or empty. Offscreen is forced only when all three
// are unset, so an explicit QT_QPA_PLATFORM is kept; the final 1 overwrites an empty one.
void ChooseQtPlatform() {
    const auto unset = [](const char* name) {
        const char* v = getenv(name);
        return !v || !*v;
    };
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

// Decided by the platform plugin Qt actually loaded, so a forced offscreen platform and a platform
// chosen by the user both count as no display.
bool HasDisplay() {
    const QString name = QGuiApplication::platformName();
    return name != "offscreen" && name != "minimal";
}

namespace {
// The handler installed before ours; the filter passes each message it keeps on to it.
QtMessageHandler PreviousMessageHandler = nullptr;
} // namespace

void QuietenOffscreenPlatform() {
    if (HasDisplay())
        return;
    PreviousMessageHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (type == QtWarningMsg && message.startsWith("This plugin does not support"))
                return;
            PreviousMessageHandler(type, context, message);
        });
}

// Without a display the text goes to standard error, prefixed by the type's title, and the result
// is mrOk, so a confirmation counts as accepted.
TModalResult ShowMessageBox(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", Title(type), text.c_str());
        return TModalResult::mrOk;
    }
    // Parentless, so the box is centred on the screen.
    QMessageBox box(Icon(type), QString::fromUtf8(Title(type)), ToQString(text));
    QPushButton* ok = box.addButton("OK", QMessageBox::AcceptRole);
    if (buttons == TMsgDlgButtons::mbOKCancel)
        box.addButton(QString::fromUtf8("キャンセル"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    // Any answer other than the OK button, the Cancel button included, maps to mrCancel.
    return box.clickedButton() == ok ? TModalResult::mrOk : TModalResult::mrCancel;
}

// Shown without blocking and allocated on the heap: WA_DeleteOnClose frees it when it closes, and
// the owner as parent frees it otherwise.
void ShowWarningLater(QWidget& owner, const std::string& text) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", Title(TMsgDlgType::mtWarning), text.c_str());
        return;
    }
    auto* box =
        new QMessageBox(QMessageBox::Warning, QString::fromUtf8(Title(TMsgDlgType::mtWarning)),
                        ToQString(text), QMessageBox::NoButton, &owner);
    box->setObjectName("UnwritableSettings");
    box->addButton("OK", QMessageBox::AcceptRole);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Titled with the program's title rather than a message type; without a display the same title and
// text go to standard error.
void ShowErrorBox(const std::string& text) {
    const std::string title = ApplicationTitle(ProgramPath());
    if (!HasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, ToQString(title), ToQString(text));
    box.addButton("OK", QMessageBox::AcceptRole);
    box.exec();
}

// Only exceptions derived from std::exception are turned into the error box.
void RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
}

// Queued, so quit runs from the event loop after the current event; a call made before the loop
// starts takes effect once it runs.
void RequestTermination() {
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// InstallTerminationSignals supplies a descriptor that the notifier, owned by the application,
// watches; each time it becomes readable, termination is requested only if TakeTerminationSignals
// returns true.
void WatchTerminationSignals() {
    auto* notifier = new QSocketNotifier(InstallTerminationSignals(), QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        if (TakeTerminationSignals())
            RequestTermination();
    });
}
