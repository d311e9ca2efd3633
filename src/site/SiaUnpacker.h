// An opened archive as a web site: its file entries, its start page and folder
// index pages, and the unpacking of one entry on demand into its folder below
// the working folder. The registry holds every open site archive by name.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/ARCHIVES.h"

class TSiteArchive;

// One file entry of a site archive.
class TSiaIndivisualInfo {
public:
    TSiaIndivisualInfo(TSiteArchive& owner, const TIndivisualInfo& info);
    TSiaIndivisualInfo(const TSiaIndivisualInfo&) = delete;
    TSiaIndivisualInfo& operator=(const TSiaIndivisualInfo&) = delete;

    const TIndivisualInfo& Info() const { return FInfo; }
    TSiteArchive& Owner() const { return FOwner; }
    // The entry name as the archive stores it.
    std::string StoredName() const;
    // The stored name with '/' separators.
    std::string ArchivePath() const;
    // The entry's working file, fixed when the entry is created.
    const std::string& LocalPath() const { return FLocalPath; }
    std::string LocalFileName() const;
    // The address a browser reaches the entry at, in the full-path form or
    // the short one.
    std::string Url(int portNo, bool fullPathUrl) const;
    void Browse(const std::string& browserPath, int portNo, bool fullPathUrl) const;

    // Unpack the entry into the owner's folder, with its folder structure.
    // abandoned is asked once it is this entry's turn at the archive: when it
    // answers true, the one who wanted the file is gone, nothing is unpacked
    // and the answer is false. A library that fails raises EArchiver with its
    // own message; a library that cannot be loaded raises as ARCHIVES.h says.
    bool Extract(const std::function<bool()>& abandoned = {}) const;
    // The same without the folder structure, for a drag; the library's
    // answer is not looked at: the drop target finds no file.
    void ExtractForDrag() const;

private:
    const TIndivisualInfo FInfo;
    TSiteArchive& FOwner;
    const std::string FLocalPath;
};

class TSiteArchive : public TArchiveFile {
public:
    TSiteArchive();

    const std::string& ArchiveName() const { return FArchiveName; }
    const std::string& Folder() const { return FFolder; }
    void SetFolder(const std::string& folder) { FFolder = folder; }

    // Lists the archive once, leaving folder entries out. Until it has
    // finished the archive shows no entries to other threads.
    void LoadEntries();
    // Listing has finished.
    bool Loaded() const { return FLoaded.load(std::memory_order_acquire); }
    int EntryCount() const;
    TSiaIndivisualInfo* EntryAt(int index) const;
    // Exact, case-sensitive comparison with each entry's local path.
    TSiaIndivisualInfo* FindEntryByLocalPath(const std::string& path) const;
    // The shallowest entry whose path ends with index.htm or index.html; of
    // equally deep ones an exact index.htm or index.html (not genindex.html),
    // else the first in archive order.
    TSiaIndivisualInfo* FindStartPage() const;
    // index.htm or index.html of a folder ('/' form; "" for the top).
    TSiaIndivisualInfo* FindFolderIndexPage(const std::string& folder) const;

private:
    friend class TSiteArchives;      // sets the name
    friend class TSiaIndivisualInfo; // extracts through ExtractEntry
    // The entries once listing has finished; none before.
    const std::vector<std::unique_ptr<TSiaIndivisualInfo>>* LoadedEntries() const;
    // How one extraction ended; the library's message is read under the lock
    // that keeps its output buffer.
    struct TExtraction {
        bool Abandoned = false;
        int Result = 0; // the library's answer, 0 for success
        std::string Message;
    };
    TExtraction ExtractEntry(const std::string& storedName, int8_t n,
                             const std::function<bool()>& abandoned = {});

    std::string FArchiveName;
    std::string FFolder;
    std::vector<std::unique_ptr<TSiaIndivisualInfo>> FEntries;
    // Every request for an entry looks it up here.
    std::unordered_map<std::string, TSiaIndivisualInfo*> FEntryByLocalPath;
    // Entries whose lower-cased archive path ends with index.htm or
    // index.html, by that path, to their place: a folder request asks for
    // one without going through every entry.
    std::unordered_map<std::string, size_t> FIndexPageByLowerPath;
    std::atomic<bool> FLoaded = false;
    // Held around this archive's listing and every extraction from it, which
    // share its Options and archiver object. Other archives do not wait: the
    // libraries are reentrant, and member callbacks reach the archive file of
    // the thread that runs the command (ArchiveFile.h). A waiter blocks until
    // it is its turn. Taken under the controller's opening lock, never with a
    // second archive's; the archive layer's locks are taken under it.
    std::mutex FArchiverLock;
};

// The open site archives by archive name, in the order of registration. Every
// access holds the registry lock. An archive lives as long as someone holds
// it: a lookup on a connection thread keeps a failed opening's archive alive
// while it is being used.
class TSiteArchives {
public:
    TSiteArchives() = default;
    ~TSiteArchives();
    TSiteArchives(const TSiteArchives&) = delete;
    TSiteArchives& operator=(const TSiteArchives&) = delete;

    std::shared_ptr<TSiteArchive> Add(const std::string& name);
    // Case-insensitive; nullptr when no archive of that name is open.
    std::shared_ptr<TSiteArchive> Find(const std::string& name) const;
    // The archive listed from exactly this file (full path, compared byte for
    // byte); archives still being listed are not found.
    std::shared_ptr<TSiteArchive> FindByFileName(const std::string& fileName) const;
    // The name itself when no archive has it, else the first of name~2,
    // name~3, ... that none has, so that archives whose files share a name
    // keep folders and URLs of their own. Only a caller that serialises its
    // registrations may rely on the name still being free at Add.
    std::string UnusedName(const std::string& name) const;
    // Takes the first registration of the name out; raises when there is none.
    void Remove(const std::string& name);
    int Count() const;
    // The open archives in the order of registration.
    std::vector<std::shared_ptr<TSiteArchive>> List() const;

private:
    // The registry lock: taken under the opening lock, and no other lock is
    // taken under it.
    mutable std::mutex FLock;
    std::vector<std::pair<std::string, std::shared_ptr<TSiteArchive>>> FItems;
};
