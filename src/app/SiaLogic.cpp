#include "SiaLogic.h"

#include "SiaConfig.h"
#include "SiaListing.h"
#include "SiaMainWindow.h"
#include "app/SiaHelpLinks.h"
#include "http/SiaErrorLog.h"
#include "http/SiaHttpServer.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>

TMainLogic* MainLogic = nullptr;

namespace {

// An archive name as a form sends it (UTF-8) in the code page.
std::string ArchiveNameOf(const std::string& queryValue) {
    const auto text = Utf8ToUtf16(queryValue);
    return text ? Utf16ToAnsi(*text) : queryValue;
}

} // namespace

TMainLogic::TMainLogic(bool exclusive) : FWorkFolderProblem(PrepareWorkFolder(exclusive)) {
    PublishSettings();
}

TMainLogic::~TMainLogic() {
    RemoveWorkFolder();
}

void TMainLogic::Start(THttpServerDataModule& server, const std::vector<std::string>& params) {
    PublishSettings();
    FServer = &server;
    server.WebRoot = GetWorkFolder();
    server.Port = MainConfig->PortNo;
    server.OnResolveRequest = [this](THttpServerDataModule&, const std::string& path) {
        return ResolveRequest(path);
    };
    server.OnListSites = [this](THttpServerDataModule&) { return ListSites(); };
    if (FSearch) {
        server.OnSearch = [this](THttpServerDataModule&, const TSearchRequest& request) {
            return SearchPage(FSearch->Find(Archives.List(), request.Words,
                                            ArchiveNameOf(request.In), request.Start));
        };
        server.OnSuggest = [this](THttpServerDataModule&, const TSearchRequest& request) {
            return FSearch->Suggestions(Archives.List(), request.Words, ArchiveNameOf(request.In));
        };
    }
    try {
        if (!FWorkFolderProblem.empty())
            throw std::runtime_error(FWorkFolderProblem);
        try {
            server.SetActive(true);
        } catch (const EListenError& e) {
            // The person can mend it only knowing which port and where it is set.
            throw std::runtime_error(std::string(e.what()) + "\n\nポート番号 " +
                                     std::to_string(MainConfig->PortNo) + " は設定ファイル " +
                                     SettingsFileName + " の PortNo で変更できます。");
        }
        FBoundPort = server.Port;
    } catch (const std::exception& e) {
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
        Window->Terminate();
        return;
    }
    for (const auto& param : params)
        Window->OpenAndBrowse(param);
    if (MainConfig->ShowFormAtStart && (params.empty() || MainConfig->ShowFormHasParam))
        Window->Show();
}

std::shared_ptr<const TMainConfig> TMainLogic::Settings() const {
    std::lock_guard<std::mutex> lock(FSettingsLock);
    return FSettings;
}

void TMainLogic::PublishSettings() {
    auto settings = std::make_shared<const TMainConfig>(MainConfig ? *MainConfig : TMainConfig{});
    std::lock_guard<std::mutex> lock(FSettingsLock);
    FSettings = std::move(settings);
}

void TMainLogic::ApplySettings(const TMainConfig& config) {
    const int32_t oldPort = MainConfig->PortNo;
    *MainConfig = config;
    if (config.PortNo != oldPort && FServer && FServer->Active() && !MoveServer(config.PortNo))
        MainConfig->PortNo = oldPort;
    PublishSettings();
}

bool TMainLogic::MoveServer(int port) {
    try {
        // URLs already handed out name the old port and stop working, as
        // the user asked.
        FServer->MovePort(port);
        FBoundPort = FServer->Port;
        return true;
    } catch (const std::exception& e) {
        // The old port serves on, also while the warning waits.
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
        return false;
    }
}

namespace {

// An archive name that is not a folder of its own below the working folder.
bool IsUnusableArchiveName(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

// Once per archive, when it is opened: the owner learns why entries are
// missing, and nothing else hears of it.
void LogSkippedNames(const TSiteArchive& archive) {
    if (archive.SkippedNames() == 0)
        return;
    try {
        WriteErrorLog(archive.ArchiveName(), archive.FileName(),
                      std::to_string(archive.SkippedNames()) +
                          " entries left out: their names hold control characters.");
    } catch (const std::exception&) {
        // A log that cannot be written loses the note, not the archive.
    }
}

} // namespace

std::shared_ptr<TSiteArchive> TMainLogic::OpenArchive(const std::string& fileName) {
    bool opened = false;
    std::shared_ptr<TSiteArchive> archive;
    {
        std::lock_guard<std::mutex> lock(FOpenLock);
        archive = OpenArchiveLocked(fileName, opened);
    }
    if (opened)
        FireOpenArchive(archive);
    return archive;
}

std::shared_ptr<TSiteArchive> TMainLogic::OpenArchiveLocked(const std::string& fileName,
                                                            bool& opened) {
    if (!FileExists(fileName))
        throw std::runtime_error("アーカイブが見つかりませんでした。");
    // The full path, so that full-path URLs still work from another folder.
    const std::string fullName = ExpandFileName(fileName);
    if (auto open = Archives.FindByFileName(fullName))
        return open;
    // Another file of the same name gets a name, a folder and URLs of its own.
    const std::string name = Archives.UnusedName(ExtractArchiveName(fullName));

    auto archive = Archives.Add(name);
    try {
        // Its folder would be the working folder itself or lie outside it.
        if (IsUnusableArchiveName(name))
            throw std::runtime_error("対象ファイルがアーカイブではありません。");
        // A FIFO or a device would block the library's opening, and every
        // other opening with it.
        if (!RegularFileExists(fullName))
            throw std::runtime_error("対象ファイルがアーカイブではありません。");
        archive->SetFileName(fullName);
        archive->SetFolder(IncludeTrailingDelimiter(GetWorkFolder(), PathDelim) + name);
        const TArchiverType type = archive->ArchiverType();
        if (type == atNone || type == atAutoDetect)
            throw std::runtime_error("対象ファイルがアーカイブではありません。");
        if (!DllAvailable(type))
            throw std::runtime_error("DLLが見つかりません。");
        archive->LoadEntries();
        if (archive->EntryCount() == 0)
            throw std::runtime_error("有効なファイルが見つかりませんでした。");
    } catch (const std::exception& e) {
        // The archive itself goes with its last holder.
        Archives.Remove(name);
        throw std::runtime_error(e.what());
    }
    opened = true;
    LogSkippedNames(*archive);
    return archive;
}

void TMainLogic::FireOpenArchive(const std::shared_ptr<TSiteArchive>& archive) {
    if (FSearch)
        FSearch->Add(archive);
    if (!OnOpenArchive)
        return;
    if (std::this_thread::get_id() == FUiThread || !Window) {
        OnOpenArchive(*this, *archive);
        return;
    }
    // Opened on demand by a request: the window hears of it on its own thread.
    Window->PostToUiThread([this, archive] {
        if (OnOpenArchive)
            OnOpenArchive(*this, *archive);
    });
}

void TMainLogic::BrowseIndex(TSiteArchive& archive) {
    if (const TSiaIndivisualInfo* page = archive.FindStartPage()) {
        BrowseEntry(*page);
        return;
    }
    if (MainConfig->InformIndexNotFound)
        Window->MessageBox("index.htm が見つかりませんでした。\r\n"
                           "HTMLファイルをダブルクリックしてブラウジングを始めてください。\r\n"
                           "ファイルの一覧: " +
                               BaseUrl(UrlPort()) +
                               EncodeUrlPath(MainConfig->FullPathUrl
                                                 ? EncodeFullPath(archive.FileName())
                                                 : archive.ArchiveName()) +
                               "/",
                           TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
    if (!Window->Showing())
        Window->Show();
}

void TMainLogic::BrowseEntry(const TSiaIndivisualInfo& entry) {
    entry.Browse(MainConfig->BrowserPath, UrlPort(), MainConfig->FullPathUrl);
}

void TMainLogic::OpenAndBrowse(const std::string& fileName) {
    if (!Window->Showing() && MainConfig->ShowFormHasParam)
        Window->Show();
    try {
        std::shared_ptr<TSiteArchive> archive;
        bool opened = false;
        {
            // Waits for an opening in progress, so a found archive is complete.
            std::lock_guard<std::mutex> lock(FOpenLock);
            archive = Archives.FindByFileName(ExpandFileName(fileName));
            if (!archive)
                archive = OpenArchiveLocked(fileName, opened);
        }
        if (opened)
            FireOpenArchive(archive);
        BrowseIndex(*archive);
    } catch (const std::exception& e) {
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
    }
}

namespace {

int64_t NanosecondsOf(const timespec& time) {
    return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec;
}

bool HasFolder(const TSiteArchive& archive, const std::string& folderPath) {
    const auto [first, last] = archive.EntriesBelow(folderPath + '/');
    return first != last;
}

// A folder's URL path: the first component, the folder below it and one '/'.
std::string FolderLocation(const std::string& first, const std::string& folder) {
    std::string location = "/";
    location += EncodeUrlPath(folder.empty() ? first : first + "/" + folder);
    return location + "/";
}

// What the error log names for an entry: its archive file and its path there.
std::string LogPathOf(const TSiaIndivisualInfo& entry) {
    return entry.Owner().FileName() + PathDelim + entry.ArchivePath();
}

} // namespace

std::shared_ptr<TSiteArchive> TMainLogic::ArchiveOfUrlComponent(const std::string& component) {
    if (!Settings()->FullPathUrl)
        return Archives.Find(component);
    const std::string decoded = DecodeFullPath(component);
    // Without its archive file the URL finds nothing, even when an archive of
    // the same name is open and unpacked. A relative name would be taken
    // from wherever the program happens to run.
    if (decoded.empty() || decoded[0] != PathDelim || !FileExists(decoded))
        return nullptr;
    const std::string fullName = ExpandFileName(decoded);
    if (std::shared_ptr<TSiteArchive> archive = Archives.FindByFileName(fullName))
        return archive;
    if (!RequestMayOpenArchive() || !RequestMayWait())
        return nullptr;
    // Whatever cannot be opened answers as a missing file does, so that URLs
    // tell nothing of the files they do not open; the owner finds the
    // reason in the log.
    try {
        return OpenArchive(fullName);
    } catch (const std::exception& e) {
        try {
            WriteErrorLog(component, fullName, e.what());
        } catch (const std::exception&) {
            // The answer is the same without the note.
        }
        return nullptr;
    }
}

std::shared_ptr<TSiteArchive> TMainLogic::CurrentArchive(std::shared_ptr<TSiteArchive> archive) {
    if (!archive || !archive->FileChanged())
        return archive;
    std::lock_guard<std::mutex> lock(FOpenLock);
    // Renewed by another request while this one waited.
    if (const auto registered = Archives.Find(archive->ArchiveName()); registered != archive) {
        archive = registered;
        if (!archive || !archive->FileChanged())
            return archive;
    }
    archive->Retire();
    try {
        return Archives.Renew(archive);
    } catch (const std::exception&) {
        return nullptr; // no archive now: answered as missing until it is one again
    }
}

TResolution TMainLogic::ResolveRequest(const std::string& path) {
    using TKind = TResolution::TKind;
    const std::string root = IncludeTrailingDelimiter(GetWorkFolder(), PathDelim);
    if (path == root)
        return TResolution::Of(TKind::Sites);
    if (path.compare(0, root.size(), root) != 0)
        return TResolution::Of(TKind::NotFound);
    const std::string rest = path.substr(root.size());
    const size_t slash = rest.find(PathDelim);
    const std::string first = rest.substr(0, slash);
    std::shared_ptr<TSiteArchive> archive;
    try {
        archive = ArchiveOfUrlComponent(first);
        // Opened on demand, or renewed from its changed file, where that may wait.
        if ((!archive && Settings()->FullPathUrl) || (archive && archive->FileChanged())) {
            if (!RequestMayWait())
                return TResolution::Of(TKind::Waits);
            archive = CurrentArchive(archive);
        }
    } catch (const std::exception& e) {
        return TResolution::Failed({e.what(), DecodeFullPath(first)});
    }
    if (!archive)
        return TResolution::Of(TKind::NotFound);
    TResolution resolution = ResolveInArchive(archive, first, rest);
    // Whatever it names there, it is the archive's: only its own pages may
    // have it.
    resolution.Site = archive->SiteLabel();
    return resolution;
}

TResolution TMainLogic::ResolveInArchive(const std::shared_ptr<TSiteArchive>& archive,
                                         const std::string& first, const std::string& rest) {
    using TKind = TResolution::TKind;
    const size_t slash = rest.find(PathDelim);
    if (slash == std::string::npos)
        return TResolution::RedirectTo(FolderLocation(first, ""));

    // An entry lives as long as its archive.
    const auto shared = [&archive](TSiaIndivisualInfo* entry) {
        return std::shared_ptr<TSiaIndivisualInfo>(archive, entry);
    };
    const std::string below = rest.substr(slash + 1); // '/' form, as local paths are
    if (below.empty() || below.back() == PathDelim) {
        if (TSiaIndivisualInfo* page = archive->FindFolderIndexPage(below))
            return EntryResolution(shared(page));
        if (!RequestMayWait()) // a page to write, perhaps of many entries
            return TResolution::Of(TKind::Waits);
        // A help file without an index page shows its table of contents.
        if (below.empty() && !archive->Contents().empty()) {
            TResolution contents = TResolution::Of(TKind::Contents);
            contents.Title = archive->Title().empty() ? archive->ArchiveName() : archive->Title();
            contents.Contents = ContentsItemsOf(*archive);
            return contents;
        }
        return ListingResolution(*archive,
                                 below.empty() ? below : below.substr(0, below.size() - 1));
    }
    if (TSiaIndivisualInfo* entry =
            archive->FindEntryByLocalPath(archive->Folder() + PathDelim + below))
        return EntryResolution(shared(entry));
    if (HasFolder(*archive, below))
        return TResolution::RedirectTo(FolderLocation(first, below));
    // A help link into the same file that reached us as a path.
    if (const TSiaIndivisualInfo* entry = EntryOfHelpLink(*archive, below)) {
        std::string location = "/";
        location += EncodeUrlPath(first + "/" + entry->ArchivePath());
        return TResolution::RedirectTo(location);
    }
    return TResolution::Of(TKind::NotFound);
}

TResolution TMainLogic::EntryResolution(const std::shared_ptr<TSiaIndivisualInfo>& entry) {
    TResolution resolution = TResolution::FileAt(entry->LocalPath());
    if (const auto& file = entry->Owner().ListedFile(); file.Size >= 0)
        resolution.Facts =
            TEntryFacts{uint64_t(file.Size), NanosecondsOf(file.Modified), entry->ArchivePath(),
                        FileTimeToUnix(entry->LastWriteTime()), entry->Size()};
    resolution.PageCharset = entry->Owner().PageCharset();
    resolution.Prepare = [this, entry] { return PrepareEntry(entry); };
    return resolution;
}

TResolution TMainLogic::ListingResolution(const TSiteArchive& archive, const std::string& folder) {
    TListing listing;
    if (!ListFolder(archive, folder, listing))
        return TResolution::Of(TResolution::TKind::NotFound);
    // The search lives at the root of the program's own origin.
    listing.SearchAction = BaseUrl(UrlPort());
    TResolution resolution = TResolution::PageOf(ListingPage(listing), PageContentType());
    // It changes only with the archive file.
    if (const auto& file = archive.ListedFile(); file.Size >= 0)
        resolution.Facts = TEntryFacts{uint64_t(file.Size), NanosecondsOf(file.Modified),
                                       folder + "/", file.Modified.tv_sec, 0};
    return resolution;
}

TPreparation TMainLogic::PrepareEntry(const std::shared_ptr<TSiaIndivisualInfo>& entry) {
    if (!FileExists(entry->LocalPath())) {
        if (!RequestMayWait())
            return {TPreparation::TKind::Waits, {}};
        try {
            if (!entry->Extract(TUnpackLimits{Settings()->AllowHighRatio},
                                [] { return RequestClientGone(); }))
                return {TPreparation::TKind::ClientGone, {}};
        } catch (const std::exception& e) {
            return TPreparation::Failed({e.what(), LogPathOf(*entry)});
        }
        // A library that says it succeeded but wrote nothing.
        if (!FileExists(entry->LocalPath()))
            return TPreparation::Failed({"ファイルを展開できませんでした。", LogPathOf(*entry)});
    }
    if (FSearch) // the start page, or whatever the reader went to first
        FSearch->PageServed(entry->Owner());
    FollowInWindow(entry);
    return {};
}

void TMainLogic::FollowInWindow(const std::shared_ptr<TSiaIndivisualInfo>& entry) {
    if (!Settings()->TraceArchiveTree || !IsHtmlPage(entry->LocalPath()))
        return;
    if (!Window || !Window->Showing())
        return;
    // The entry travels with its archive's owner; the window may have been
    // hidden by the time the UI thread gets to it.
    Window->PostToUiThread([this, entry] {
        if (Window && Window->Showing())
            Window->SelectRequestedPage(*entry);
    });
}

std::string TMainLogic::UrlPathOf(const TSiaIndivisualInfo& entry) const {
    // The entry's URL without its scheme and host.
    const std::string url = entry.Url(UrlPort(), Settings()->FullPathUrl);
    return url.substr(url.find('/', std::string("http://").size()));
}

std::vector<TSiteLink> TMainLogic::ListSites() {
    std::vector<TSiteLink> sites;
    for (const auto& archive : Archives.List()) {
        if (!archive->Loaded())
            continue;
        std::string target;
        if (const TSiaIndivisualInfo* page = archive->FindStartPage())
            target = UrlPathOf(*page);
        else
            target.append(1, '/').append(EncodeUrlPath(archive->ArchiveName())).append(1, '/');
        sites.push_back({archive->ArchiveName(), target,
                         FSearch ? FSearch->StateOf(archive->ArchiveName()) : TIndexingState{}});
    }
    return sites;
}

void TMainLogic::EnableSearch(const TSiaIndexer::TOptions& options) {
    FSearch = std::make_unique<TSiteSearch>(
        options, [this](const TSiaIndivisualInfo& entry) { return UrlPathOf(entry); });
}

int TMainLogic::UrlPort() const {
    const int port = Settings()->PortNo;
    return port == 0 ? FBoundPort.load() : port;
}
