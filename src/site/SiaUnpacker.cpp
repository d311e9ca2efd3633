#include "site/SiaUnpacker.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

namespace {

// The library's message is a line or two; a longer one is cut.
constexpr int LibraryMessageSize = 1024;

} // namespace

// TSiaIndivisualInfo

TSiaIndivisualInfo::TSiaIndivisualInfo(TSiteArchive& owner, const TIndivisualInfo& info)
    : FInfo(info), FOwner(owner), FLocalPath(JoinLocalPath(owner.Folder(), ArchivePath())) {}

std::string TSiaIndivisualInfo::StoredName() const {
    return std::string(FInfo.szFileName, strnlen(FInfo.szFileName, sizeof FInfo.szFileName));
}

std::string TSiaIndivisualInfo::ArchivePath() const {
    return AnsiReplaceChar(StoredName(), '\\', '/');
}

std::string TSiaIndivisualInfo::LocalFileName() const {
    return ExtractFileName(FLocalPath);
}

std::string TSiaIndivisualInfo::Url(int portNo, bool fullPathUrl) const {
    const std::string first =
        fullPathUrl ? EncodeFullPath(FOwner.FileName()) : FOwner.ArchiveName();
    return BaseUrl(portNo) + EncodeUrlPath(first + "/" + ArchivePath());
}

void TSiaIndivisualInfo::Browse(const std::string& browserPath, int portNo,
                                bool fullPathUrl) const {
    OpenUrl(browserPath, Url(portNo, fullPathUrl));
}

bool TSiaIndivisualInfo::Extract(const std::function<bool()>& abandoned) const {
    const TSiteArchive::TExtraction extraction = FOwner.ExtractEntry(StoredName(), 1, abandoned);
    if (extraction.Result != 0)
        throw EArchiver(extraction.Message.empty()
                            ? "展開できませんでした (" + std::to_string(extraction.Result) + ")"
                            : extraction.Message);
    return !extraction.Abandoned;
}

void TSiaIndivisualInfo::ExtractForDrag() const {
    FOwner.ExtractEntry(StoredName(), 0);
}

// TSiteArchive

TSiteArchive::TSiteArchive() {
    Options().n = 1;
    Options().c = 1;
    // Room for the library's reason when an extraction fails.
    SetOutputSize(LibraryMessageSize);
}

void TSiteArchive::LoadEntries() {
    std::lock_guard<std::mutex> lock(FArchiverLock);
    OpenArchive(nullptr, M_LIST_MODE); // a failed open makes the search find nothing
    struct TCloser {
        TSiteArchive& Archive;
        ~TCloser() { Archive.CloseArchive(); }
    } closer{*this};

    std::vector<std::unique_ptr<TSiaIndivisualInfo>> entries;
    std::exception_ptr error;
    TIndivisualInfo info{};
    int result = FindFirst("*", info);
    while (result == 0) {
        if (!IsFolderEntry(info.szAttribute, ArchiverType())) {
            try {
                entries.push_back(std::make_unique<TSiaIndivisualInfo>(*this, info));
            } catch (...) {
                error = std::current_exception();
            }
        }
        result = FindNext(info);
        if (error)
            std::rethrow_exception(error);
    }
    std::unordered_map<std::string, TSiaIndivisualInfo*> byLocalPath;
    std::unordered_map<std::string, size_t> indexPages;
    for (size_t i = 0; i < entries.size(); ++i) {
        byLocalPath.emplace(entries[i]->LocalPath(), entries[i].get()); // the first of a name wins
        const std::string path = entries[i]->ArchivePath();
        if (AnsiEndsText("index.htm", path) || AnsiEndsText("index.html", path))
            indexPages.emplace(AnsiLowerCase(path), i);
    }
    FEntries = std::move(entries);
    FEntryByLocalPath = std::move(byLocalPath);
    FIndexPageByLowerPath = std::move(indexPages);
    FLoaded.store(true, std::memory_order_release);
}

TSiteArchive::TExtraction TSiteArchive::ExtractEntry(const std::string& storedName, int8_t n,
                                                     const std::function<bool()>& abandoned) {
    std::lock_guard<std::mutex> lock(FArchiverLock);
    TExtraction extraction;
    // Asked only now: the wait for the lock behind other extractions of a
    // solid archive is where a waiter's browser gives up.
    if (abandoned && abandoned()) {
        extraction.Abandoned = true;
        return extraction;
    }
    // Replaced by a FIFO or a device since it was opened: a library opening
    // that would block with the lock held.
    if (!RegularFileExists(FileName())) {
        extraction.Result = -1;
        extraction.Message = FileName() + ": 通常のファイルではありません。";
        return extraction;
    }
    TArchiverOptions& options = Options();
    SetEntryExtractionOptions(options, n);
    extraction.Result = Extract(nullptr, &options, Folder(), TFileList{storedName});
    if (extraction.Result != 0)
        extraction.Message = OutputText();
    return extraction;
}

const std::vector<std::unique_ptr<TSiaIndivisualInfo>>* TSiteArchive::LoadedEntries() const {
    return Loaded() ? &FEntries : nullptr;
}

int TSiteArchive::EntryCount() const {
    const auto* entries = LoadedEntries();
    return entries ? int(entries->size()) : 0;
}

TSiaIndivisualInfo* TSiteArchive::EntryAt(int index) const {
    const auto* entries = LoadedEntries();
    if (!entries || index < 0 || size_t(index) >= entries->size())
        return nullptr;
    return (*entries)[size_t(index)].get();
}

TSiaIndivisualInfo* TSiteArchive::FindEntryByLocalPath(const std::string& path) const {
    if (!Loaded())
        return nullptr;
    const auto found = FEntryByLocalPath.find(path);
    return found == FEntryByLocalPath.end() ? nullptr : found->second;
}

TSiaIndivisualInfo* TSiteArchive::FindStartPage() const {
    const auto* entries = LoadedEntries();
    if (!entries)
        return nullptr;
    TSiaIndivisualInfo* startPage = nullptr;
    size_t fewestSlashes = 100;
    bool startPageIsExact = false;
    for (const auto& entry : *entries) {
        const std::string path = AnsiLowerCase(entry->ArchivePath());
        if (!AnsiEndsText("index.htm", path) && !AnsiEndsText("index.html", path))
            continue;
        const size_t slashes = size_t(std::count(path.begin(), path.end(), '/'));
        // Sphinx lists genindex.html before index.html in the same folder.
        const std::string name = path.substr(path.rfind('/') + 1); // npos + 1 is 0
        const bool exact = name == "index.htm" || name == "index.html";
        if (slashes < fewestSlashes || (slashes == fewestSlashes && exact && !startPageIsExact)) {
            fewestSlashes = slashes;
            startPage = entry.get();
            startPageIsExact = exact;
        }
    }
    return startPage;
}

TSiaIndivisualInfo* TSiteArchive::FindFolderIndexPage(const std::string& folder) const {
    const auto* entries = LoadedEntries();
    if (!entries)
        return nullptr;
    const std::string target =
        folder.empty() ? "index.htm"
                       : AnsiLowerCase(IncludeTrailingDelimiter(folder, '/') + "index.htm");
    // Of index.htm and index.html, the one first in archive order.
    size_t first = entries->size();
    for (const std::string& name : {target, target + "l"})
        if (auto found = FIndexPageByLowerPath.find(name); found != FIndexPageByLowerPath.end())
            first = std::min(first, found->second);
    return first < entries->size() ? (*entries)[first].get() : nullptr;
}

// TSiteArchives

TSiteArchives::~TSiteArchives() {
    // The last opened goes first.
    while (!FItems.empty())
        FItems.pop_back();
}

std::shared_ptr<TSiteArchive> TSiteArchives::Add(const std::string& name) {
    auto archive = std::make_shared<TSiteArchive>();
    archive->FArchiveName = name;
    std::lock_guard<std::mutex> lock(FLock);
    FItems.emplace_back(name, archive);
    return archive;
}

std::shared_ptr<TSiteArchive> TSiteArchives::Find(const std::string& name) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [itemName, archive] : FItems)
        if (AnsiSameText(itemName, name))
            return archive;
    return nullptr;
}

std::shared_ptr<TSiteArchive> TSiteArchives::FindByFileName(const std::string& fileName) const {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& item : FItems)
        if (item.second->Loaded() && item.second->FileName() == fileName)
            return item.second;
    return nullptr;
}

std::string TSiteArchives::UnusedName(const std::string& name) const {
    std::string candidate = name;
    for (int number = 2; Find(candidate); ++number)
        candidate = name + "~" + std::to_string(number);
    return candidate;
}

void TSiteArchives::Remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto item = FItems.begin(); item != FItems.end(); ++item) {
        if (AnsiSameText(item->first, name)) {
            FItems.erase(item);
            return;
        }
    }
    throw std::runtime_error("指定したアーカイブネームが存在しません。");
}

int TSiteArchives::Count() const {
    std::lock_guard<std::mutex> lock(FLock);
    return int(FItems.size());
}

std::vector<std::shared_ptr<TSiteArchive>> TSiteArchives::List() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::shared_ptr<TSiteArchive>> archives;
    for (const auto& item : FItems)
        archives.push_back(item.second);
    return archives;
}
