// The application controller: one object for the whole process, created
// before any window and destroyed after all of them.
#pragma once

#include <string>
#include <vector>

class THttpServerDataModule;
class TMainWindow;

class TMainLogic {
public:
    // Makes sure the working folder exists, creating every missing folder of
    // its path (mode 0700). A folder that is not our own real folder is left
    // as it is; the server then refuses it as its web root.
    TMainLogic();
    // Deletes the working folder with everything in it, silently.
    ~TMainLogic();
    TMainLogic(const TMainLogic&) = delete;
    TMainLogic& operator=(const TMainLogic&) = delete;

    // The main window; set by it when it is created.
    TMainWindow* Window = nullptr;

    // Called once after the windows exist: starts the server on the working
    // folder and the port of the settings (on failure: warning box, end of the
    // program), opens and browses each parameter, and shows the main window
    // when the settings say so.
    void Start(THttpServerDataModule& server, const std::vector<std::string>& params);
};

// The process's controller; set by the program entry.
extern TMainLogic* MainLogic;
