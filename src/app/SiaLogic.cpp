#include "SiaLogic.h"

#include "SiaConfig.h"
#include "SiaMainWindow.h"
#include "http/SiaHttpServer.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

#include <sys/stat.h>

#include <exception>
#include <stdexcept>

TMainLogic* MainLogic = nullptr;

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
    try {
        if (!FWorkFolderProblem.empty())
            throw std::runtime_error(FWorkFolderProblem);
        server.SetActive(true);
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
    const int oldPort = FServer->Port;
    // Waits for the requests in progress; URLs already handed out name the
    // old port and stop working, as the user asked.
    FServer->SetActive(false);
    FServer->Port = port;
    try {
        FServer->SetActive(true);
        FBoundPort = FServer->Port;
        return true;
    } catch (const std::exception& e) {
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
    }
    FServer->Port = oldPort;
    try {
        FServer->SetActive(true);
    } catch (const std::exception& e) {
        // Someone took the old port in the meantime: nothing is served now.
        Window->MessageBox(e.what(), TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
    }
    return false;
}

namespace {

// An archive name that is not a folder of its own below the working folder.
bool IsUnusableArchiveName(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

// .htm, .html and the like, in any letter case.
bool IsHtmlPage(const std::string& path) {
    const std::string ext = ExtractFileExt(path);
    return ext.size() >= 4 && AnsiCompareText(ext.substr(0, 4), ".htm") == 0;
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
    return archive;
}

void TMainLogic::FireOpenArchive(const std::shared_ptr<TSiteArchive>& archive) {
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
                           "HTMLファイルをダブルクリックしてブラウジングを始めてください。",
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

bool HasFolder(const TSiteArchive& archive, const std::string& folderPath) {
    const std::string prefix = folderPath + '/';
    for (int i = 0; i < archive.EntryCount(); ++i)
        if (archive.EntryAt(i)->ArchivePath().compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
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
    // the same name is open and unpacked.
    if (!FileExists(decoded))
        return nullptr;
    const std::string fullName = ExpandFileName(decoded);
    std::shared_ptr<TSiteArchive> archive = Archives.FindByFileName(fullName);
    return archive ? archive : OpenArchive(fullName);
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
    } catch (const std::exception& e) {
        return TResolution::Failed({e.what(), DecodeFullPath(first)});
    }
    if (!archive)
        return TResolution::Of(TKind::NotFound);
    if (slash == std::string::npos)
        return TResolution::RedirectTo(FolderLocation(first, ""));

    // An entry lives as long as its archive.
    const auto shared = [&archive](TSiaIndivisualInfo* entry) {
        return std::shared_ptr<TSiaIndivisualInfo>(archive, entry);
    };
    const std::string below = rest.substr(slash + 1); // '/' form, as local paths are
    if (below.empty() || below.back() == PathDelim) {
        TSiaIndivisualInfo* page = archive->FindFolderIndexPage(below);
        return page ? EntryResolution(shared(page)) : TResolution::Of(TKind::NotFound);
    }
    if (TSiaIndivisualInfo* entry =
            archive->FindEntryByLocalPath(archive->Folder() + PathDelim + below))
        return EntryResolution(shared(entry));
    if (HasFolder(*archive, below))
        return TResolution::RedirectTo(FolderLocation(first, below));
    return TResolution::Of(TKind::NotFound);
}

TResolution TMainLogic::EntryResolution(const std::shared_ptr<TSiaIndivisualInfo>& entry) {
    TResolution resolution = TResolution::FileAt(entry->LocalPath());
    struct stat st;
    if (stat(entry->Owner().FileName().c_str(), &st) == 0) {
        const TIndivisualInfo& info = entry->Info();
        resolution.Facts = TEntryFacts{
            uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            entry->ArchivePath(), FileTimeToUnix(info.ftLastWriteTime),
            info.llOriginalSize ? uint64_t(info.llOriginalSize) : info.dwOriginalSize};
    }
    resolution.Prepare = [this, entry] { return PrepareEntry(entry); };
    return resolution;
}

TPreparation TMainLogic::PrepareEntry(const std::shared_ptr<TSiaIndivisualInfo>& entry) {
    if (!FileExists(entry->LocalPath())) {
        try {
            if (!entry->Extract([] { return RequestClientGone(); }))
                return {TPreparation::TKind::ClientGone, {}};
        } catch (const std::exception& e) {
            return TPreparation::Failed({e.what(), LogPathOf(*entry)});
        }
        // A library that says it succeeded but wrote nothing.
        if (!FileExists(entry->LocalPath()))
            return TPreparation::Failed({"ファイルを展開できませんでした。", LogPathOf(*entry)});
    }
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

std::vector<TSiteLink> TMainLogic::ListSites() {
    std::vector<TSiteLink> sites;
    for (const auto& archive : Archives.List()) {
        if (!archive->Loaded())
            continue;
        // The start page's URL without its scheme and host, else the folder.
        std::string target;
        if (const TSiaIndivisualInfo* page = archive->FindStartPage()) {
            const std::string url = page->Url(UrlPort(), Settings()->FullPathUrl);
            target = url.substr(url.find('/', std::string("http://").size()));
        } else {
            target.append(1, '/').append(EncodeUrlPath(archive->ArchiveName())).append(1, '/');
        }
        sites.push_back({archive->ArchiveName(), target});
    }
    return sites;
}

int TMainLogic::UrlPort() const {
    const int port = Settings()->PortNo;
    return port == 0 ? FBoundPort.load() : port;
}
