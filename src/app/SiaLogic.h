// The application controller: one object for the whole process, created
// before any window and destroyed after all of them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/SiaConfig.h"
#include "http/SiaHttpServer.h"
#include "site/SiaUnpacker.h"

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
    // parameter, and shows the main window when the settings say so. The
    // server's requests come to HttpServerFileRequest.
    void Start(THttpServerDataModule& server, const std::vector<std::string>& params);

    // The settings as connection threads see them: a copy that the UI thread
    // replaces whole, so that a request reads one consistent set. Taken from
    // MainConfig at construction and at Start.
    std::shared_ptr<const TMainConfig> Settings() const;
    // On the UI thread: the settings dialog's new settings become MainConfig
    // and the copy above. A changed port moves the running server at once;
    // when the new port cannot be bound, the server's error is shown in a
    // warning box and the server stays on the old port, which the settings
    // keep.
    void ApplySettings(const TMainConfig& config);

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
    // The server's file request, on the connection's thread: prepares the
    // file and, when the settings ask for it and the window is shown, has the
    // window's tree follow a requested HTML page on the UI thread.
    void HttpServerFileRequest(THttpServerDataModule& sender, std::string& path);
    // On a connection thread, for every request: maps the request local path
    // to an open archive (opening a full-path URL's archive on demand, found
    // by its full path), turns a folder into its index page and unpacks the
    // entry when its file is not there yet, unless the request's client has
    // left by the time the archive is free. May rewrite path, and clears it
    // when it lies in no open archive's folder, so that nothing else below
    // the web root is served; returns the entry behind it when one was
    // looked up, holding its archive alive. Errors reach the request
    // handler.
    std::shared_ptr<TSiaIndivisualInfo> PrepareRequestedFile(std::string& path);
    // On a connection thread, before PrepareRequestedFile: the entry the path
    // names with the facts its validators are made of, or a folder of an
    // open archive. Lists an archive on demand as PrepareRequestedFile does,
    // but unpacks nothing.
    TRequestedItem LookupRequest(const std::string& path);
    // The open archives with the paths of their start pages, for the root.
    std::vector<TSiteLink> ListSites();
    // The port URLs name: the setting, or the port the server was given by
    // the system when the setting is 0.
    int UrlPort() const;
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
    // The archive a request local path belongs to; path becomes the short
    // layout and a folder its index page.
    std::shared_ptr<TSiteArchive> ResolveRequest(std::string& path);
    void PublishSettings();
    // Restarts the server on the port; on failure warns and restarts it on
    // the port it had. True when it listens on the new port.
    bool MoveServer(int port);

    // Serialises openings, so that a file is looked up and registered under a
    // free archive name as one step, also when a request opens a bookmarked
    // archive on demand. The outermost lock (order: README, Locks): the
    // extraction and registry locks are taken under it.
    std::mutex FOpenLock;
    const std::thread::id FUiThread = std::this_thread::get_id();
    // Why the working folder cannot be served; empty when it can.
    const std::string FWorkFolderProblem;
    THttpServerDataModule* FServer = nullptr;
    // Guards the snapshot pointer only; no other lock is taken under it.
    mutable std::mutex FSettingsLock;
    std::shared_ptr<const TMainConfig> FSettings;
    // The port the server listens on, for URLs when the setting is 0.
    std::atomic<int> FBoundPort = 0;
};

// The process's controller; set by the program entry.
extern TMainLogic* MainLogic;
