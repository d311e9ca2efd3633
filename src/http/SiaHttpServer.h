// The program's HTTP server: answers every request on 127.0.0.1 and [::1]
// with a file below the web root, after the file-request handler has had the
// chance to unpack it or to replace the path. Files go out with validators and
// single byte ranges; the root lists the open archives; errors are small
// pages in the code page.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/SiaPages.h"
#include "http/SiaValidators.h"

// What a request local path names, as far as it is known before anything is
// unpacked.
struct TRequestedItem {
    enum class TKind { Unknown, Folder, Entry };
    TKind Kind = TKind::Unknown;
    std::string LocalPath; // Entry: the working file that will be served
    TEntryFacts Facts;     // Entry: what its validators are made of
};

class THttpServerDataModule {
public:
    THttpServerDataModule();  // fills the MIME table
    ~THttpServerDataModule(); // stops the server
    THttpServerDataModule(const THttpServerDataModule&) = delete;
    THttpServerDataModule& operator=(const THttpServerDataModule&) = delete;

    // The folder request paths are mapped into; no trailing delimiter.
    std::string WebRoot;
    // 0 lets the system choose; once started, Port holds the chosen port.
    int Port = 0;
    // Raised on the connection's thread with the request's local path; the
    // handler may assign another path. An exception it throws is answered 500.
    std::function<void(THttpServerDataModule& sender, std::string& path)> OnFileRequest;
    // Raised before OnFileRequest with the same path: an entry found here is
    // answered 304 when the browser's copy is current, and a folder named
    // without its trailing '/' is redirected to it. Must not unpack anything.
    std::function<TRequestedItem(THttpServerDataModule& sender, const std::string& path)>
        OnLookupRequest;
    // The open archives, for the page at the root.
    std::function<std::vector<TSiteLink>(THttpServerDataModule& sender)> OnListSites;

    // Starts or stops listening on 127.0.0.1:Port and [::1]:Port (the latter
    // only where the system has IPv6). Throws std::runtime_error with
    // "ウェブルートに指定されたディレクトリが存在しません。" when WebRoot is
    // no folder, a message naming the range for a port outside 0..65535, and
    // "ポートがすでに使われています。" (the system's reason on a second line)
    // when listening fails on either address.
    void SetActive(bool value);
    bool Active() const;

    // Content type of a file by its lower-cased extension;
    // "application/octet-stream" when unknown.
    std::string GetMimeType(const std::string& fileName) const;

    void DoFileRequest(std::string& path);

private:
    std::map<std::string, std::string> FMimeTable;
    std::unique_ptr<struct THttpServerState> FServer;
    bool FActive = false;
};

// On a connection thread while OnFileRequest runs: whether the client of the
// request being handled has hung up, so that its file need not be unpacked.
// False anywhere else.
bool RequestClientGone();

// The request's document path with each segment brought into the system code
// page (UTF-8 segments are converted, others pass unchanged).
std::string DecodeRequestPath(const std::string& document);
std::string NormalizeSegment(const std::string& piece);
