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
#include "app/SiaSearch.h"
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
    // Where the settings live, for the messages that send a person there;
    // set by the main window when it is created.
    std::string SettingsFileName;

    // Called once after the windows exist: starts the server on the working
    // folder and the port of the settings (on failure, or on an unusable
    // working folder: warning box, end of the program; a failure to listen
    // names the port and the settings file), opens and browses each
    // parameter, and shows the main window when the settings say so. The
    // server's requests come to ResolveRequest.
    void Start(THttpServerDataModule& server, const std::vector<std::string>& params);

    // The settings as connection threads see them: a copy that the UI thread
    // replaces whole, so that a request reads one consistent set. Taken from
    // MainConfig at construction and at Start.
    std::shared_ptr<const TMainConfig> Settings() const;
    // On the UI thread: the settings dialog's new settings become MainConfig
    // and the copy above. A changed port moves the running server at once;
    // when the new port cannot be bound, the server's error is shown in a
    // warning box and the server stays on the old port, which the settings
    // keep and which answers throughout.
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
    // Starts the browser at the entry, on the port the server listens on.
    void BrowseEntry(const TSiaIndivisualInfo& entry);
    // On a connection thread, for each reading of a request: what the local
    // path names. Below the web root only the open archives' folders are
    // served: the first component is an archive name, or in full-path mode
    // an archive file's encoded path (opened on demand; a failed opening is
    // Failed with its reason). Below it, an entry is a File with the facts of
    // its validators and a Prepare that unpacks it unless its client has left
    // by the time the archive is free (a failure is Failed with the library's
    // reason) and has the window's tree follow an HTML page when the settings
    // ask for it; a folder with its trailing '/' is its index page; a folder
    // without it, the archive's own one included, is a Redirect to the form
    // with it. Unpacks nothing itself.
    TResolution ResolveRequest(const std::string& localPath);
    // The open archives with the paths of their start pages, for the root.
    std::vector<TSiteLink> ListSites();
    // Indexes every archive opened from now on in the background, with its
    // index cache where the options say; without it nothing is searchable.
    void EnableSearch(const TSiaIndexer::TOptions& options);
    // Null until EnableSearch.
    TSiteSearch* Search() const { return FSearch.get(); }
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
    // The archive a request's first path component names in the URL mode of
    // the settings; nullptr when none. A full-path URL's archive is opened
    // when it is not open yet, for a request that may open one
    // (RequestMayOpenArchive); one that cannot be opened is none, its reason
    // written to the error log. A relative full path is none.
    std::shared_ptr<TSiteArchive> ArchiveOfUrlComponent(const std::string& component);
    // The archive as its file is now: one whose file changed on disk is
    // retired (its folder emptied) and listed afresh in its place; nullptr
    // while the file is missing or no archive.
    std::shared_ptr<TSiteArchive> CurrentArchive(std::shared_ptr<TSiteArchive> archive);
    // What rest (the request local path below the working folder, first its
    // first component) names in the archive.
    TResolution ResolveInArchive(const std::shared_ptr<TSiteArchive>& archive,
                                 const std::string& first, const std::string& rest);
    // An entry's file: validators from the listing, unpacked when prepared.
    TResolution EntryResolution(const std::shared_ptr<TSiaIndivisualInfo>& entry);
    // The listing of a folder ('/' form, no trailing '/'; "" for the top)
    // without an index page; NotFound when nothing lies below it.
    TResolution ListingResolution(const TSiteArchive& archive, const std::string& folder);
    TPreparation PrepareEntry(const std::shared_ptr<TSiaIndivisualInfo>& entry);
    // Has the window's tree follow a requested HTML page, when asked to.
    void FollowInWindow(const std::shared_ptr<TSiaIndivisualInfo>& entry);
    void PublishSettings();
    // The escaped URL path (from '/') the browser reaches the entry at.
    std::string UrlPathOf(const TSiaIndivisualInfo& entry) const;
    // Moves the server to the port; on failure warns, the old port serving
    // on. True when it listens on the new port.
    bool MoveServer(int port);

    // Serialises openings, so that a file is looked up and registered under a
    // free archive name as one step, also when a request opens a bookmarked
    // archive on demand, and renewals of archives whose files changed. The
    // outermost lock (order: README, Locks): the extraction and registry
    // locks are taken under it.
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
    // Goes before the archives it reads.
    std::unique_ptr<TSiteSearch> FSearch;
};

// The process's controller; set by the program entry.
extern TMainLogic* MainLogic;
