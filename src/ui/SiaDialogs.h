// The platform's dialogs and the end of the message loop, with Qt: message
// boxes (on standard error without a display), the standard error box, the
// termination request and the termination signals.
#pragma once

#include "app/SiaMainWindow.h"

class QWidget;

#include <functional>
#include <string>

// Before the application object exists: without a display to talk to, Qt
// runs on its offscreen platform.
void ChooseQtPlatform();
// Windows can be shown to a person.
bool HasDisplay();
// Without a display, drops the offscreen platform's notes on what it cannot
// do for a window, which would only clutter the program's messages.
void QuietenOffscreenPlatform();

TModalResult ShowMessageBox(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
// A warning box that holds up nothing: the call returns at once and the box
// goes when the person closes it, or with its owner.
void ShowWarningLater(QWidget& owner, const std::string& text);
// The box for an error that escaped an event handler: the message, an error
// icon and OK, titled with the application title.
void ShowErrorBox(const std::string& text);
// Runs an event handler; an error escaping it goes to the standard error box.
void RunHandler(const std::function<void()>& handler);

// Ends the message loop after the current message (also before it runs).
void RequestTermination();
// SIGTERM, SIGINT and SIGHUP request termination from here on.
void WatchTerminationSignals();
