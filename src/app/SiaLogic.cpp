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
    server.OnFileRequest = [this](THttpServerDataModule& sender, std::string& path) {
        HttpServerFileRequest(sender, path);
    };
    server.OnLookupRequest = [this](THttpServerDataModule&, const std::string& path) {
        return LookupRequest(path);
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
        page->Browse(MainConfig->BrowserPath, UrlPort(), MainConfig->FullPathUrl);
        return;
    }
    if (MainConfig->InformIndexNotFound)
        Window->MessageBox("index.htm が見つかりませんでした。\r\n"
                           "HTMLファイルをダブルクリックしてブラウジングを始めてください。",
                           TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
    if (!Window->Showing())
        Window->Show();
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

std::shared_ptr<TSiteArchive> TMainLogic::ArchiveOfFullPathUrl(std::string& path) {
    const std::string root = IncludeTrailingDelimiter(GetWorkFolder(), PathDelim);
    const std::string rest = path.size() > root.size() ? path.substr(root.size()) : std::string();
    const size_t end = AnsiFindChar(rest, PathDelim);
    if (end == std::string::npos)
        return nullptr;
    const std::string decoded = DecodeFullPath(rest.substr(0, end));
    // Without its archive file the URL finds nothing, even when an archive of
    // the same name is open and unpacked.
    if (!FileExists(decoded))
        return nullptr;
    const std::string fullName = ExpandFileName(decoded);
    std::shared_ptr<TSiteArchive> archive = Archives.FindByFileName(fullName);
    if (!archive)
        archive = OpenArchive(fullName);
    path = root + archive->ArchiveName() + rest.substr(end);
    return archive;
}

void TMainLogic::HttpServerFileRequest(THttpServerDataModule&, std::string& path) {
    const std::shared_ptr<TSiaIndivisualInfo> entry = PrepareRequestedFile(path);
    if (!entry || !Settings()->TraceArchiveTree || !IsHtmlPage(entry->LocalPath()))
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

std::shared_ptr<TSiteArchive> TMainLogic::ResolveRequest(std::string& path) {
    std::shared_ptr<TSiteArchive> archive =
        Settings()->FullPathUrl ? ArchiveOfFullPathUrl(path) : Archives.FindByLocalPath(path);
    if (archive && !path.empty() && path.back() == PathDelim) {
        if (const TSiaIndivisualInfo* page = archive->FindFolderIndexPage(FolderRelativePath(path)))
            path = page->LocalPath();
    }
    return archive;
}

std::shared_ptr<TSiaIndivisualInfo> TMainLogic::PrepareRequestedFile(std::string& path) {
    const std::shared_ptr<TSiteArchive> archive = ResolveRequest(path);
    if (!archive) {
        // Below the web root only the open archives' folders are served.
        path.clear();
        return nullptr;
    }
    // An entry lives as long as its archive.
    const auto shared = [&archive](TSiaIndivisualInfo* entry) {
        return entry ? std::shared_ptr<TSiaIndivisualInfo>(archive, entry) : nullptr;
    };
    if (!FileExists(path)) {
        TSiaIndivisualInfo* entry = archive->FindEntryByLocalPath(path);
        if (entry)
            entry->Extract([] { return RequestClientGone(); });
        return shared(entry);
    }
    // The entry only serves to follow the page in the window's tree.
    return Window && Window->Showing() ? shared(archive->FindEntryByLocalPath(path)) : nullptr;
}

namespace {

// Seconds since the epoch of a time in 100 ns units since 1601.
int64_t UnixTime(uint64_t fileTime) {
    constexpr int64_t Epoch1601To1970 = 11644473600;
    return int64_t(fileTime / 10000000) - Epoch1601To1970;
}

bool HasFolder(const TSiteArchive& archive, const std::string& folderPath) {
    const std::string prefix = folderPath + PathDelim;
    for (int i = 0; i < archive.EntryCount(); ++i)
        if (archive.EntryAt(i)->LocalPath().compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

} // namespace

TRequestedItem TMainLogic::LookupRequest(const std::string& requestPath) {
    TRequestedItem item;
    std::string path = requestPath;
    std::shared_ptr<TSiteArchive> archive = ResolveRequest(path);
    if (archive) {
        const TSiaIndivisualInfo* entry = archive->FindEntryByLocalPath(path);
        struct stat st;
        if (entry && stat(archive->FileName().c_str(), &st) == 0) {
            const TIndivisualInfo& info = entry->Info();
            item.Kind = TRequestedItem::TKind::Entry;
            item.LocalPath = path;
            item.Facts = {
                uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                entry->ArchivePath(), UnixTime(info.ftLastWriteTime),
                info.llOriginalSize ? uint64_t(info.llOriginalSize) : info.dwOriginalSize};
            return item;
        }
    }
    if (path.empty() || path.back() == PathDelim)
        return item;
    // A folder named without its trailing delimiter: the archive's own
    // folder, one with an index page, or one that holds entries.
    std::string folder = path + PathDelim;
    archive = ResolveRequest(folder);
    const std::string root = IncludeTrailingDelimiter(GetWorkFolder(), PathDelim);
    if (archive && (folder.back() != PathDelim ||
                    AnsiFindChar(path, PathDelim, root.size()) == std::string::npos ||
                    HasFolder(*archive, folder.substr(0, folder.size() - 1))))
        item.Kind = TRequestedItem::TKind::Folder;
    return item;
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
