// An opened archive as a web site: its file entries, its start page and folder
// index pages, and the unpacking of one entry on demand into its folder below
// the working folder. The registry holds every open site archive by name.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/ARCHIVES.h"
#include "platform/CompactStrings.h"
#include "site/SiaHelpContents.h"
#include "site/SiaUnpackLimits.h"

class TSiteArchive;

// A stored entry name with '/' separators (a CP932 trail byte 0x5C stays).
std::string EntryArchivePath(std::string_view storedName);

// One file entry of a site archive: what the site needs of its record, no
// more, since an archive may hold hundreds of thousands.
class TSiaIndivisualInfo {
public:
    // name: the stored name's place in the owner's names.
    TSiaIndivisualInfo(TSiteArchive& owner, const TIndivisualInfo& info, uint32_t name);
    TSiaIndivisualInfo(const TSiaIndivisualInfo&) = delete;
    TSiaIndivisualInfo& operator=(const TSiaIndivisualInfo&) = delete;

    // 100 ns units since 1601, UTC; 0 when unknown.
    FILETIME_ LastWriteTime() const { return FLastWriteTime; }
    TSiteArchive& Owner() const { return FOwner; }
    // The entry name as the archive stores it.
    std::string_view StoredName() const;
    // The stored name with '/' separators.
    std::string ArchivePath() const;
    // The entry's working file, in the owner's folder.
    std::string LocalPath() const;
    std::string LocalFileName() const;
    // The address a browser reaches the entry at, in the full-path form or
    // the short one.
    std::string Url(int portNo, bool fullPathUrl) const;
    void Browse(const std::string& browserPath, int portNo, bool fullPathUrl) const;

    // Unpack the entry into the owner's folder, with its folder structure.
    // abandoned is asked once it is this entry's turn at the archive: when it
    // answers true, the one who wanted the file is gone, nothing is unpacked
    // and the answer is false. Throws EUnpackRefused when the limits forbid
    // it; a library that fails raises EArchiver with its own message; a
    // library that cannot be loaded raises as ARCHIVES.h says.
    bool Extract(const TUnpackLimits& limits, const std::function<bool()>& abandoned = {}) const;
    // The same without the folder structure, for a drag; the library's
    // answer is not looked at: the drop target finds no file.
    void ExtractForDrag(const TUnpackLimits& limits) const;
    // The declared size, and the bytes it is packed in (the archive's size
    // where the format does not say, as in a solid block).
    uint64_t Size() const;
    uint64_t PackedSize() const;

private:
    TSiteArchive& FOwner;
    const uint64_t FSize;
    const uint64_t FPackedSize; // 0 where the format does not say
    const FILETIME_ FLastWriteTime;
    const uint32_t FName;
};

class TSiteArchive : public TArchiveFile {
public:
    TSiteArchive();

    const std::string& ArchiveName() const { return FArchiveName; }
    // The host name part of the origin its pages are served from, unique
    // among the open archives (SiteHostLabel of its name, or "n--" and a
    // number of this run when that is too long).
    const std::string& SiteLabel() const { return FSiteLabel; }
    const std::string& Folder() const { return FFolder; }
    void SetFolder(const std::string& folder) { FFolder = folder; }

    // Lists the archive once, leaving folder entries out, and entries whose
    // names hold control characters (the libraries write a NUL inside a name
    // as one), which could never be asked for and must not stand for
    // another entry. Until it has finished the archive shows no entries to
    // other threads.
    void LoadEntries();
    // How many entries the listing left out for their names.
    int SkippedNames() const { return FSkippedNames; }
    // The archive file is gone, or is another file or other bytes than the
    // listing was read from (device, inode, size and modification time).
    bool FileChanged() const;
    struct TFileIdentity {
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = -1; // not known: the file could not be read
        timespec Modified{};
    };
    // What the entries were listed from, once Loaded(): the version their
    // validators name, without asking the file system again.
    const TFileIdentity& ListedFile() const { return FListedFile; }
    // For an archive whose file changed: waits for its extraction in
    // progress, then empties its folder and unpacks nothing more, so that
    // no byte of the old file is served again.
    void Retire();
    // Listing has finished.
    bool Loaded() const { return FLoaded.load(std::memory_order_acquire); }
    int EntryCount() const;
    TSiaIndivisualInfo* EntryAt(int index) const;
    // The entries whose archive path begins with prefix ('/' form; "a/" for
    // what lies below folder a), as positions [first, last) in the order of
    // their paths' bytes (of one path, archive order), where what lies below
    // a folder is one run. The first question orders them, once.
    std::pair<size_t, size_t> EntriesBelow(const std::string& prefix) const;
    TSiaIndivisualInfo* EntryInPathOrder(size_t position) const;
    // Exact, case-sensitive comparison with each entry's local path.
    TSiaIndivisualInfo* FindEntryByLocalPath(const std::string& path) const;
    // The page the archive names as its own start (a help file's default
    // topic, else the first topic of its contents; a book's navigation
    // document or first page) when that page is an entry. Otherwise the
    // shallowest entry whose path ends with index.htm or index.html; of
    // equally deep ones an exact index.htm or index.html (not genindex.html),
    // else the first in archive order.
    TSiaIndivisualInfo* FindStartPage() const;
    // The charset the archive's pages are in where they name none (a help
    // file's language); empty when the archive does not say.
    const std::string& PageCharset() const { return FPageCharset; }
    // The archive's own title (a help file's); empty when it has none.
    const std::string& Title() const { return FTitle; }
    // A help file's table of contents, its text in the code page; empty
    // without one.
    const std::vector<THelpTopic>& Contents() const { return FContents; }
    // The entry an archive path names: exactly, else without regard to case
    // (help files and books were written for systems that ignore it).
    TSiaIndivisualInfo* FindEntryByArchivePath(const std::string& archivePath) const;
    // The entry a help link names in this archive's own file
    // ("ms-its:x.chm::/a.htm", "mk:@MSITStore:C:\x.chm::/a.htm", "its:...",
    // or a plain path), its fragment apart: a link that names a file names
    // this one by its file name, with or without a folder. Null for a link
    // into another file or to no entry.
    TSiaIndivisualInfo* FindEntryByHelpLink(const std::string& link, std::string& fragment) const;
    // index.htm or index.html of a folder ('/' form; "" for the top).
    TSiaIndivisualInfo* FindFolderIndexPage(const std::string& folder) const;
    // Unpacks entries of this archive into folder, keeping their folder
    // structure, with one command: a solid archive is decoded once for all of
    // them when they are given in archive order. For readers of the archive
    // other than the browser; the archive is busy meanwhile, so callers keep
    // the list short. A failure leaves files missing.
    void ExtractEntriesTo(const std::vector<const TSiaIndivisualInfo*>& entries,
                          const std::string& folder);

private:
    friend class TSiteArchives;      // sets the name
    friend class TSiaIndivisualInfo; // extracts through ExtractEntry
    // The number of entries once listing has finished; 0 before.
    size_t LoadedCount() const;
    TSiaIndivisualInfo* Entry(size_t index) const;
    // Entry numbers in path order, worked out at the first call once listed.
    const std::vector<uint32_t>& PathOrder() const;
    // The first entry of this archive path ('/' form), and of this lower-cased one.
    TSiaIndivisualInfo* EntryOfPath(std::string_view archivePath) const;
    TSiaIndivisualInfo* EntryOfLowerPath(const std::string& lowerPath) const;
    // How one extraction ended; the library's message is read under the lock
    // that keeps its output buffer.
    struct TExtraction {
        bool Abandoned = false;
        int Result = 0; // the library's answer, 0 for success
        std::string Message;
    };
    TExtraction ExtractEntry(const TSiaIndivisualInfo& entry, int8_t n, const TUnpackLimits& limits,
                             const std::function<bool()>& abandoned = {});
    // Lists with the extraction lock held, leaving the archive open.
    void ListEntries();
    // Reads what the archive says of itself from its entries, once they are
    // listed: the contents and the archive's own start page.
    void ReadOwnPages(const std::string& startPage, const std::string& contentsFile);
    TSiaIndivisualInfo* FindBookStartPage() const;
    // FindEntryByArchivePath and FindEntryByHelpLink while listing.
    TSiaIndivisualInfo* EntryByArchivePath(const std::string& archivePath) const;
    TSiaIndivisualInfo* EntryByHelpLink(const std::string& link, std::string& fragment) const;
    // Extracts a help file's page with its help links made into links a
    // browser follows; the library's answer.
    int ExtractHelpPage(const TSiaIndivisualInfo& entry, int8_t n, TArchiverOptions& options);
    // An entry's text in the code page, read as UTF-8 when it is, else in the
    // archive's charset; empty when it cannot be unpacked.
    std::string EntryText(const TSiaIndivisualInfo& entry) const;

    std::string FArchiveName;
    std::string FSiteLabel;
    std::string FFolder;
    // An archive may hold hundreds of thousands of entries: their stored
    // names are one block, the entries small records that stay in place
    // (the deque never moves them), the indexes arrays of entry numbers.
    TStringArena FNames;
    std::deque<TSiaIndivisualInfo> FEntries;
    // Every request for an entry looks it up here, by archive path ('/'
    // form); the first entry of a path is the one served.
    THashIndex FEntryByArchivePath;
    mutable std::once_flag FPathOrderOnce;
    mutable std::vector<uint32_t> FPathOrder;
    int FSkippedNames = 0;
    // The file the listing was read from.
    TFileIdentity FListedFile;
    bool FRetired = false; // under FArchiverLock
    // Help files and books name their pages by archive path, in any case:
    // by the lower-cased archive path.
    THashIndex FEntryByLowerPath;
    // Entries whose lower-cased archive path ends with index.htm or
    // index.html, by that path, to their place: a folder request asks for
    // one without going through every entry.
    std::unordered_map<std::string, size_t> FIndexPageByLowerPath;
    std::atomic<bool> FLoaded = false;
    // Set while listing, read-only once listed.
    TSiaIndivisualInfo* FOwnStartPage = nullptr;
    std::string FPageCharset;
    std::string FTitle;
    std::vector<THelpTopic> FContents;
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
    // Lists the archive's file afresh as a new archive of the same name,
    // label and folder, registered in its place (the old one stays alive for
    // whoever holds it). nullptr, leaving the old one registered, when the
    // file is no archive with entries now. Raises what listing raises. The
    // caller serialises it with openings.
    std::shared_ptr<TSiteArchive> Renew(const std::shared_ptr<TSiteArchive>& old);
    int Count() const;
    // The open archives in the order of registration.
    std::vector<std::shared_ptr<TSiteArchive>> List() const;

private:
    // The registry lock: taken under the opening lock, and no other lock is
    // taken under it.
    mutable std::mutex FLock;
    std::vector<std::pair<std::string, std::shared_ptr<TSiteArchive>>> FItems;
    int FRegistrations = 0;
};
