#include "site/SiaUnpacker.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaBookPackage.h"
#include "site/SiaHelpPageLinks.h"
#include "site/SiaMarkup.h"
#include "site/SiaUtils.h"

namespace {

// The library's message is a line or two; a longer one is cut.
constexpr int LibraryMessageSize = 1024;

} // namespace

// TSiaIndivisualInfo

TSiaIndivisualInfo::TSiaIndivisualInfo(TSiteArchive& owner, const TIndivisualInfo& info,
                                       uint32_t name)
    : FOwner(owner),
      FSize(info.llOriginalSize > 0 ? uint64_t(info.llOriginalSize) : info.dwOriginalSize),
      FPackedSize(info.llCompressedSize > 0 ? uint64_t(info.llCompressedSize)
                                            : info.dwCompressedSize),
      FLastWriteTime(info.ftLastWriteTime), FName(name) {}

std::string_view TSiaIndivisualInfo::StoredName() const {
    return FOwner.FNames[FName];
}

std::string TSiaIndivisualInfo::LocalPath() const {
    return JoinLocalPath(FOwner.Folder(), ArchivePath());
}

std::string EntryArchivePath(std::string_view storedName) {
    return AnsiReplaceChar(std::string(storedName), '\\', '/');
}

std::string TSiaIndivisualInfo::ArchivePath() const {
    return EntryArchivePath(StoredName());
}

std::string TSiaIndivisualInfo::LocalFileName() const {
    return ExtractFileName(ArchivePath());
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

bool TSiaIndivisualInfo::Extract(const TUnpackLimits& limits,
                                 const std::function<bool()>& abandoned) const {
    const TSiteArchive::TExtraction extraction = FOwner.ExtractEntry(*this, 1, limits, abandoned);
    if (extraction.Result != 0)
        throw EArchiver(extraction.Message.empty()
                            ? "展開できませんでした (" + std::to_string(extraction.Result) + ")"
                            : extraction.Message);
    return !extraction.Abandoned;
}

void TSiaIndivisualInfo::ExtractForDrag(const TUnpackLimits& limits) const {
    FOwner.ExtractEntry(*this, 0, limits);
}

uint64_t TSiaIndivisualInfo::Size() const {
    return FSize;
}

uint64_t TSiaIndivisualInfo::PackedSize() const {
    if (FPackedSize > 0)
        return FPackedSize;
    // Packed with the rest of a solid archive: the file it was listed from.
    const off_t archiveSize = FOwner.ListedFile().Size;
    return archiveSize > 0 ? uint64_t(archiveSize) : 0;
}

// TSiteArchive

namespace {

// A name no browser can ask for and no log line can show as it is. Bytes
// below 0x20 and 0x7F are never part of a multibyte character in the code
// pages used.
bool HasControlCharacter(const char (&name)[sizeof(TIndivisualInfo::szFileName)]) {
    for (size_t i = 0; i < sizeof name && name[i] != '\0'; ++i)
        if (static_cast<unsigned char>(name[i]) < 0x20 || name[i] == 0x7F)
            return true;
    return false;
}

} // namespace

TSiteArchive::TSiteArchive() {
    Options().n = 1;
    Options().c = 1;
    // Room for the library's reason when an extraction fails.
    SetOutputSize(LibraryMessageSize);
}

void TSiteArchive::LoadEntries() {
    std::string startPage, contentsFile;
    {
        std::lock_guard<std::mutex> lock(FArchiverLock);
        ListEntries();
        startPage = SiteInfo(SITE_INFO_START_PAGE);
        contentsFile = SiteInfo(SITE_INFO_CONTENTS);
        FPageCharset = SiteInfo(SITE_INFO_CHARSET);
        FTitle = SiteInfo(SITE_INFO_TITLE);
        CloseArchive();
    }
    // Unpacking the pages that tell takes the extraction lock itself.
    try {
        ReadOwnPages(startPage, contentsFile);
    } catch (const std::exception&) {
        // An archive whose own pages cannot be read still opens at its index page.
        FOwnStartPage = nullptr;
        FContents.clear();
    }
    FLoaded.store(true, std::memory_order_release);
    // The library's copies of a large listing (names, records) are gone
    // now; the allocator would otherwise keep their memory.
    malloc_trim(0);
}

void TSiteArchive::ListEntries() {
    struct stat st;
    if (stat(FileName().c_str(), &st) == 0)
        FListedFile = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    OpenArchive(nullptr, M_LIST_MODE); // a failed open makes the search find nothing
    // Closed by the caller once it has asked what the archive says of itself;
    // here only when the listing fails.
    struct TCloser {
        TSiteArchive* Archive;
        ~TCloser() {
            if (Archive)
                Archive->CloseArchive();
        }
    } closer{this};

    // Built aside and moved in: until listing ends, the archive shows none.
    TStringArena names;
    std::deque<TSiaIndivisualInfo> entries;
    TIndivisualInfo info{};
    int result = FindFirst("*", info);
    int skipped = 0;
    while (result == 0) {
        if (HasControlCharacter(info.szFileName)) {
            ++skipped;
        } else if (!IsFolderEntry(info.szAttribute, ArchiverType())) {
            const uint32_t name = names.Add(std::string_view(
                info.szFileName, strnlen(info.szFileName, sizeof info.szFileName)));
            entries.emplace_back(*this, info, name);
        }
        result = FindNext(info);
    }
    names.ShrinkToFit();
    // Keys are compared by working the entry's path out again: a lookup
    // compares one or two entries, and no second copy of every path is kept.
    THashIndex byArchivePath(entries.size());
    THashIndex byLowerPath(entries.size());
    std::unordered_map<std::string, size_t> indexPages;
    const auto archivePathOf = [&](size_t i) { return EntryArchivePath(names[i]); };
    const std::hash<std::string_view> hash;
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string archivePath = archivePathOf(i);
        const size_t pathHash = hash(archivePath);
        if (byArchivePath.Find(pathHash, [&](uint32_t id) {
                return archivePathOf(id) == archivePath;
            }) == THashIndex::kNone)
            byArchivePath.Insert(pathHash, uint32_t(i));
        std::string lowerPath = AnsiLowerCase(archivePath);
        const size_t lowerHash = hash(lowerPath);
        if (byLowerPath.Find(lowerHash, [&](uint32_t id) {
                return AnsiLowerCase(archivePathOf(id)) == lowerPath;
            }) == THashIndex::kNone)
            byLowerPath.Insert(lowerHash, uint32_t(i));
        if (AnsiEndsText("index.htm", lowerPath) || AnsiEndsText("index.html", lowerPath))
            indexPages.emplace(std::move(lowerPath), i);
    }
    FNames = std::move(names);
    FEntries = std::move(entries);
    FSkippedNames = skipped;
    FEntryByArchivePath = std::move(byArchivePath);
    FEntryByLowerPath = std::move(byLowerPath);
    FIndexPageByLowerPath = std::move(indexPages);
    closer.Archive = nullptr;
}

void TSiteArchive::ReadOwnPages(const std::string& startPage, const std::string& contentsFile) {
    if (const TSiaIndivisualInfo* contents = EntryByArchivePath(contentsFile))
        FContents = ParseHelpContents(EntryText(*contents));
    auto pageOf = [this](const std::string& link) -> TSiaIndivisualInfo* {
        std::string file;
        const std::string target = HelpLinkTarget(link, file);
        if (TSiaIndivisualInfo* page = EntryByArchivePath(target))
            return page;
        return EntryByArchivePath(target.substr(0, target.find('#')));
    };
    FOwnStartPage = pageOf(startPage);
    // The first topic in reading order that is a page of the file.
    std::vector<const std::vector<THelpTopic>*> pending{&FContents};
    std::vector<size_t> next{0};
    while (!FOwnStartPage && !pending.empty()) {
        if (next.back() >= pending.back()->size()) {
            pending.pop_back();
            next.pop_back();
            continue;
        }
        const THelpTopic& topic = (*pending.back())[next.back()++];
        if (!topic.Local.empty())
            FOwnStartPage = pageOf(topic.Local);
        pending.push_back(&topic.Children);
        next.push_back(0);
    }
    if (!FOwnStartPage)
        FOwnStartPage = FindBookStartPage();
}

TSiaIndivisualInfo* TSiteArchive::FindBookStartPage() const {
    const TSiaIndivisualInfo* container = EntryByArchivePath("META-INF/container.xml");
    if (!container || ArchiverType() != atZip)
        return nullptr;
    const std::string packagePath = BookPackagePath(EntryText(*container));
    const TSiaIndivisualInfo* package = EntryByArchivePath(packagePath);
    if (!package)
        return nullptr;
    return EntryByArchivePath(ResolveBookPath(packagePath, BookStartPage(EntryText(*package))));
}

std::string TSiteArchive::EntryText(const TSiaIndivisualInfo& entry) const {
    // A contents file or package is small; a larger one is no such thing.
    constexpr uint64_t kLimit = 64u << 20;
    if (entry.Size() > kLimit)
        return {};
    entry.Extract(TUnpackLimits{});
    std::string text = ReadFileUpTo(entry.LocalPath());
    const char* codePage = CodePageName(SystemCodePage());
    if (Utf8ToUtf16(text))
        return ConvertCharset(text, "UTF-8", codePage).value_or(std::string());
    if (FPageCharset.empty())
        return text;
    return ConvertCharset(text, IconvCharsetName(FPageCharset).c_str(), codePage)
        .value_or(std::string());
}

TSiaIndivisualInfo* TSiteArchive::FindEntryByArchivePath(const std::string& archivePath) const {
    return Loaded() ? EntryByArchivePath(archivePath) : nullptr;
}

TSiaIndivisualInfo* TSiteArchive::FindEntryByHelpLink(const std::string& link,
                                                      std::string& fragment) const {
    return Loaded() ? EntryByHelpLink(link, fragment) : nullptr;
}

TSiaIndivisualInfo* TSiteArchive::EntryByHelpLink(const std::string& link,
                                                  std::string& fragment) const {
    std::string file;
    const std::string target = HelpLinkTarget(link, file);
    // A help file names itself without a folder or with the one it was in.
    if (!file.empty() && !AnsiSameText(ExtractFileName(AnsiReplaceChar(file, '\\', '/')),
                                       ExtractFileName(FileName())))
        return nullptr;
    const size_t hash = target.find('#');
    fragment = hash == std::string::npos ? std::string() : target.substr(hash + 1);
    const std::string path = target.substr(0, hash);
    if (TSiaIndivisualInfo* entry = EntryByArchivePath(path))
        return entry;
    return EntryByArchivePath(PercentDecode(path));
}

TSiaIndivisualInfo* TSiteArchive::EntryByArchivePath(const std::string& archivePath) const {
    if (TSiaIndivisualInfo* exact = EntryOfPath(archivePath))
        return exact;
    return EntryOfLowerPath(AnsiLowerCase(archivePath));
}

TSiaIndivisualInfo* TSiteArchive::EntryOfPath(std::string_view archivePath) const {
    const uint32_t found =
        FEntryByArchivePath.Find(std::hash<std::string_view>{}(archivePath), [&](uint32_t id) {
            return FEntries[id].ArchivePath() == archivePath;
        });
    return found == THashIndex::kNone ? nullptr : Entry(found);
}

TSiaIndivisualInfo* TSiteArchive::EntryOfLowerPath(const std::string& lowerPath) const {
    const uint32_t found =
        FEntryByLowerPath.Find(std::hash<std::string_view>{}(lowerPath), [&](uint32_t id) {
            return AnsiLowerCase(FEntries[id].ArchivePath()) == lowerPath;
        });
    return found == THashIndex::kNone ? nullptr : Entry(found);
}

TSiteArchive::TExtraction TSiteArchive::ExtractEntry(const TSiaIndivisualInfo& entry, int8_t n,
                                                     const TUnpackLimits& limits,
                                                     const std::function<bool()>& abandoned) {
    std::lock_guard<std::mutex> lock(FArchiverLock);
    TExtraction extraction;
    // Asked only now: the wait for the lock behind other extractions of a
    // solid archive is where a waiter's browser gives up. A retired archive
    // unpacks nothing more: its file is another now.
    if (FRetired || (abandoned && abandoned())) {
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
    // Under the lock, so that this archive's other extractions have taken
    // their room already.
    CheckUnpack(Folder(), entry.Size(), entry.PackedSize(), limits);
    TArchiverOptions& options = Options();
    SetEntryExtractionOptions(options, n);
    extraction.Result =
        ArchiverType() == atChm && IsHtmlPage(entry.ArchivePath())
            ? ExtractHelpPage(entry, n, options)
            : Extract(nullptr, &options, Folder(), TFileList{std::string(entry.StoredName())});
    if (extraction.Result != 0)
        extraction.Message = OutputText();
    return extraction;
}

int TSiteArchive::ExtractHelpPage(const TSiaIndivisualInfo& entry, int8_t n,
                                  TArchiverOptions& options) {
    // Unpacked aside, in a folder made for it, and put in its place once
    // rewritten: no request is ever answered with the page as a help viewer
    // reads it.
    ForceDirectories(Folder());
    std::string aside = IncludeTrailingDelimiter(Folder(), PathDelim) + ".page-XXXXXX";
    if (!mkdtemp(aside.data()))
        throw EFileSysError(Folder() + ": " + std::strerror(errno));
    struct TAside {
        const std::string& Path;
        ~TAside() { ShellDelete(Path); }
    } removed{aside};
    const int result =
        Extract(nullptr, &options, aside, TFileList{std::string(entry.StoredName())});
    const std::string relative = n ? entry.ArchivePath() : entry.LocalFileName();
    const std::string unpacked = JoinLocalPath(aside, relative);
    if (result != 0 || !FileExists(unpacked))
        return result;
    const auto resolve = [this](const std::string& link) {
        std::string fragment;
        const TSiaIndivisualInfo* target = EntryByHelpLink(link, fragment);
        // A name beyond ASCII is written in the page's charset.
        if (!target && !FPageCharset.empty())
            if (const auto converted = ConvertCharset(link, IconvCharsetName(FPageCharset).c_str(),
                                                      CodePageName(SystemCodePage())))
                target = EntryByHelpLink(*converted, fragment);
        return target ? target->ArchivePath() : std::string();
    };
    if (const auto page = RewriteHelpLinks(ReadFileUpTo(unpacked), entry.ArchivePath(), resolve)) {
        std::ofstream file(unpacked, std::ios::binary | std::ios::trunc);
        file.write(page->data(), std::streamsize(page->size()));
        if (!file.flush())
            throw EFileSysError(unpacked + ": " + std::strerror(errno));
    }
    const std::string local = JoinLocalPath(Folder(), relative);
    ForceDirectories(ExtractFilePath(local));
    if (rename(unpacked.c_str(), local.c_str()) != 0)
        throw EFileSysError(local + ": " + std::strerror(errno));
    return result;
}

void TSiteArchive::ExtractEntriesTo(const std::vector<const TSiaIndivisualInfo*>& entries,
                                    const std::string& folder) {
    TFileList names;
    for (const TSiaIndivisualInfo* entry : entries)
        names.emplace_back(entry->StoredName());
    std::lock_guard<std::mutex> lock(FArchiverLock);
    if (names.empty() || !RegularFileExists(FileName()))
        return;
    TArchiverOptions& options = Options();
    SetEntryExtractionOptions(options, 1);
    Extract(nullptr, &options, folder, names);
}

bool TSiteArchive::FileChanged() const {
    if (!Loaded())
        return false; // still being listed from the file as it is
    struct stat st;
    if (stat(FileName().c_str(), &st) != 0)
        return true;
    return st.st_dev != FListedFile.Device || st.st_ino != FListedFile.Inode ||
           st.st_size != FListedFile.Size || st.st_mtim.tv_sec != FListedFile.Modified.tv_sec ||
           st.st_mtim.tv_nsec != FListedFile.Modified.tv_nsec;
}

void TSiteArchive::Retire() {
    std::lock_guard<std::mutex> lock(FArchiverLock);
    FRetired = true;
    ShellDelete(Folder());
}

size_t TSiteArchive::LoadedCount() const {
    return Loaded() ? FEntries.size() : 0;
}

// Entries are handed out for reading; their only changing part is the
// owner's extraction, which has its own lock.
TSiaIndivisualInfo* TSiteArchive::Entry(size_t index) const {
    return const_cast<TSiaIndivisualInfo*>(&FEntries[index]);
}

int TSiteArchive::EntryCount() const {
    return int(LoadedCount());
}

TSiaIndivisualInfo* TSiteArchive::EntryAt(int index) const {
    if (index < 0 || size_t(index) >= LoadedCount())
        return nullptr;
    return Entry(size_t(index));
}

// Paths are worked out into one block for the sort and let go: no copy of
// every path is kept.
const std::vector<uint32_t>& TSiteArchive::PathOrder() const {
    std::call_once(FPathOrderOnce, [this] {
        const size_t count = LoadedCount();
        TStringArena paths;
        for (size_t i = 0; i < count; ++i)
            paths.Add(Entry(i)->ArchivePath());
        FPathOrder.resize(count);
        for (size_t i = 0; i < count; ++i)
            FPathOrder[i] = uint32_t(i);
        std::stable_sort(FPathOrder.begin(), FPathOrder.end(),
                         [&](uint32_t a, uint32_t b) { return paths[a] < paths[b]; });
    });
    return FPathOrder;
}

std::pair<size_t, size_t> TSiteArchive::EntriesBelow(const std::string& prefix) const {
    // Not ordered before listing has finished: the order would stay empty.
    if (!Loaded())
        return {0, 0};
    const std::vector<uint32_t>& order = PathOrder();
    const auto first = std::partition_point(
        order.begin(), order.end(), [&](uint32_t i) { return Entry(i)->ArchivePath() < prefix; });
    const auto last = std::partition_point(first, order.end(), [&](uint32_t i) {
        return Entry(i)->ArchivePath().compare(0, prefix.size(), prefix) == 0;
    });
    return {size_t(first - order.begin()), size_t(last - order.begin())};
}

TSiaIndivisualInfo* TSiteArchive::EntryInPathOrder(size_t position) const {
    return Entry(PathOrder()[position]);
}

TSiaIndivisualInfo* TSiteArchive::FindEntryByLocalPath(const std::string& path) const {
    if (!Loaded())
        return nullptr;
    const std::string folder = IncludeTrailingDelimiter(Folder(), PathDelim);
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0)
        return nullptr;
    return EntryOfPath(std::string_view(path).substr(folder.size()));
}

TSiaIndivisualInfo* TSiteArchive::FindStartPage() const {
    if (!Loaded())
        return nullptr;
    if (FOwnStartPage)
        return FOwnStartPage;
    // Only the entries ending with index.htm(l) can be it: in archive order.
    std::vector<std::pair<size_t, const std::string*>> candidates;
    for (const auto& [lowerPath, index] : FIndexPageByLowerPath)
        candidates.emplace_back(index, &lowerPath);
    std::sort(candidates.begin(), candidates.end());
    TSiaIndivisualInfo* startPage = nullptr;
    size_t fewestSlashes = 100;
    bool startPageIsExact = false;
    for (const auto& [index, lowerPath] : candidates) {
        const std::string& path = *lowerPath;
        const size_t slashes = size_t(std::count(path.begin(), path.end(), '/'));
        // Sphinx lists genindex.html before index.html in the same folder.
        const std::string name = path.substr(path.rfind('/') + 1); // npos + 1 is 0
        const bool exact = name == "index.htm" || name == "index.html";
        if (slashes < fewestSlashes || (slashes == fewestSlashes && exact && !startPageIsExact)) {
            fewestSlashes = slashes;
            startPage = Entry(index);
            startPageIsExact = exact;
        }
    }
    return startPage;
}

TSiaIndivisualInfo* TSiteArchive::FindFolderIndexPage(const std::string& folder) const {
    if (!Loaded())
        return nullptr;
    const std::string target =
        folder.empty() ? "index.htm"
                       : AnsiLowerCase(IncludeTrailingDelimiter(folder, '/') + "index.htm");
    // Of index.htm and index.html, the one first in archive order.
    size_t first = FEntries.size();
    for (const std::string& name : {target, target + "l"})
        if (auto found = FIndexPageByLowerPath.find(name); found != FIndexPageByLowerPath.end())
            first = std::min(first, found->second);
    return first < FEntries.size() ? Entry(first) : nullptr;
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
    archive->FSiteLabel = SiteHostLabel(name);
    std::lock_guard<std::mutex> lock(FLock);
    ++FRegistrations;
    if (archive->FSiteLabel.empty())
        archive->FSiteLabel = "n--" + std::to_string(FRegistrations);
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

std::shared_ptr<TSiteArchive> TSiteArchives::Renew(const std::shared_ptr<TSiteArchive>& old) {
    auto archive = std::make_shared<TSiteArchive>();
    archive->FArchiveName = old->FArchiveName;
    archive->FSiteLabel = old->FSiteLabel;
    archive->SetFileName(old->FileName());
    archive->SetFolder(old->Folder());
    const TArchiverType type = archive->ArchiverType();
    if (type == atNone || type == atAutoDetect || !RegularFileExists(old->FileName()))
        return nullptr;
    archive->LoadEntries();
    if (archive->EntryCount() == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& item : FItems) {
        if (item.second == old) {
            item.second = archive;
            return archive;
        }
    }
    return nullptr;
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
