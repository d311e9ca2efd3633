// The application controller: one object for the whole process, created
// before any window and destroyed after all of them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "site/SiaUnpacker.h"

class THttpServerDataModule;
class TMainWindow;

class TMainLogic {
public:
    // Prepares the working folder (PrepareWorkFolder): created with every
    // missing folder of its path, private, and emptied of an earlier run's
    // files when exclusive, that is when the caller holds the instance lock.
    // A folder that is not our own real folder is left as it is, and Start
    // says what is wrong with it.
    explicit TMainLogic(bool exclusive = true);
    // Deletes the working folder with everything in it, silently.
    ~TMainLogic();
    TMainLogic(const TMainLogic&) = delete;
    TMainLogic& operator=(const TMainLogic&) = delete;

    // The main window; set by it when it is created.
    TMainWindow* Window = nullptr;

    // Called once after the windows exist: starts the server on the working
    // folder and the port of the settings (on failure, or on an unusable
    // working folder: warning box, end of the program), opens and browses each
    // parameter, and shows the main window when the settings say so.
    void Start(THttpServerDataModule& server, const std::vector<std::string>& params);

    // Fired on the UI thread after an archive was opened and registered.
    std::function<void(TMainLogic& sender, TSiteArchive& archive)> OnOpenArchive;
    // The open site archives; they live until the controller goes, after the
    // server has stopped.
    TSiteArchives Archives;

    // Opens an archive file as a site archive and registers it, or returns
    // the archive already opened from the same file. Another file whose
    // archive name is taken gets the name with ~2 (~3, ...) appended. Only a
    // regular file is an archive. Raises with the message the user sees; a
    // failed opening leaves nothing registered.
    std::shared_ptr<TSiteArchive> OpenArchive(const std::string& fileName);
    // Starts the browser at the archive's start page; without one, says so
    // (when the settings ask for it) and shows the main window.
    void BrowseIndex(TSiteArchive& archive);
    // On a connection thread, for every request: maps the request local path
    // to an open archive (opening a full-path URL's archive on demand, found
    // by its full path), turns a folder into its index page and unpacks the
    // entry when its file is not there yet. May rewrite path, and clears it
    // when it lies in no open archive's folder, so that nothing else below
    // the web root is served; returns the entry behind it when one was
    // looked up. Errors reach the request handler.
    TSiaIndivisualInfo* PrepareRequestedFile(std::string& path);
    // The logic of the main window's OpenAndBrowse: open if not open yet and
    // browse; every error is shown in a warning box, none is raised.
    void OpenAndBrowse(const std::string& fileName);

private:
    // With the open lock held; opened tells whether the archive is new.
    std::shared_ptr<TSiteArchive> OpenArchiveLocked(const std::string& fileName, bool& opened);
    void FireOpenArchive(const std::shared_ptr<TSiteArchive>& archive);
    // The archive whose encoded full path is the first component of path,
    // opened when it is not open yet; the component becomes its archive name.
    // nullptr when no archive file is there.
    std::shared_ptr<TSiteArchive> ArchiveOfFullPathUrl(std::string& path);

    // Serialises openings, so that a file is looked up and registered under a
    // free archive name as one step, also when a request opens a bookmarked
    // archive on demand.
    std::mutex FOpenLock;
    const std::thread::id FUiThread = std::this_thread::get_id();
    // Why the working folder cannot be served; empty when it can.
    const std::string FWorkFolderProblem;
};

// The process's controller; set by the program entry.
extern TMainLogic* MainLogic;
