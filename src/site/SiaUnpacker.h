// An opened archive as a web site: its file entries, its start page and folder
// index pages, and the unpacking of one entry on demand into its folder below
// the working folder. The registry holds every open site archive by name.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "archive/ARCHIVES.h"

class TSiteArchive;

// Held around every call into the archiver libraries (listing, extraction,
// format detection, the library check), so that they never run on two threads
// at once. A waiter blocks until it is its turn; none is abandoned.
std::mutex& ExtractionLock();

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
    void Extract() const;
    void ExtractForDrag() const;

private:
    void DoExtract(int8_t n) const;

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
    // The shallowest entry whose path ends with index.htm or index.html.
    TSiaIndivisualInfo* FindStartPage() const;
    // index.htm or index.html of a folder ('/' form; "" for the top).
    TSiaIndivisualInfo* FindFolderIndexPage(const std::string& folder) const;

private:
    friend class TSiteArchives; // sets the name
    // The entries once listing has finished; none before.
    const std::vector<std::unique_ptr<TSiaIndivisualInfo>>* LoadedEntries() const;

    std::string FArchiveName;
    std::string FFolder;
    std::vector<std::unique_ptr<TSiaIndivisualInfo>> FEntries;
    std::atomic<bool> FLoaded = false;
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
    // Takes the first registration of the name out; raises when there is none.
    void Remove(const std::string& name);
    // The archive a local path below the working folder belongs to.
    std::shared_ptr<TSiteArchive> FindByLocalPath(const std::string& path) const;
    int Count() const;

private:
    mutable std::mutex FLock;
    std::vector<std::pair<std::string, std::shared_ptr<TSiteArchive>>> FItems;
};
