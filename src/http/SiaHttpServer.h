// The program's HTTP server: answers every request on 127.0.0.1 and [::1] as
// its resolver decides (a file below the web root, prepared on demand, a
// redirect, the list of sites, an error). Files go out with validators and
// single byte ranges; errors are small pages in the code page.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/SiaPages.h"
#include "http/SiaRequestResolution.h"
#include "http/SiaValidators.h"

// The server cannot listen on its port: taken, refused or out of range.
class EListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Threads that answer what must wait (unpacking, opening an archive); a
// request for something ready is answered by the network thread of its
// address, as is a slow client, which holds a connection only.
constexpr size_t HttpWorkerThreads = 16;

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
    // Raised once per reading of a request, on the connection's thread, with
    // the local path it names (the web root and the decoded path, '.' and
    // '..' resolved; a folder keeps its trailing '/'). A path with a '+' is
    // read with the '+' first and, when that resolves to NotFound, once more
    // with spaces. Must not prepare anything: that is the resolution's
    // Prepare. An exception it throws is answered 500. Unset: every path is
    // the file at it, and the root is the list of sites.
    std::function<TResolution(THttpServerDataModule& sender, const std::string& localPath)>
        OnResolveRequest;
    // The open archives, for the page at the root.
    std::function<std::vector<TSiteLink>(THttpServerDataModule& sender)> OnListSites;
    // The root with a query: the search page (UTF-8 HTML) for /?q=..., and
    // title suggestions (JSON) for /?suggest=...; unset, the root lists the
    // sites whatever its query. Answered where the list of sites is, under
    // the same rules.
    std::function<std::string(THttpServerDataModule& sender, const TSearchRequest& request)>
        OnSearch;
    std::function<std::string(THttpServerDataModule& sender, const TSearchRequest& request)>
        OnSuggest;

    // Starts or stops listening on 127.0.0.1:Port and [::1]:Port (the latter
    // only where the system has IPv6). Throws std::runtime_error with
    // "ウェブルートに指定されたディレクトリが存在しません。" when WebRoot is
    // no folder; EListenError with a message naming the range for a port
    // outside 0..65535, and with "ポートがすでに使われています。" (the
    // system's reason on a second line) when listening fails on either
    // address.
    void SetActive(bool value);
    bool Active() const;
    // A running server listens on the new port (0: one the system chooses)
    // before it stops listening on the old one, so the old port answers until
    // the new one does; on failure it throws as SetActive does and goes on
    // serving on the old port. A stopped server only takes the port.
    void MovePort(int port);

    // Content type of a file by its lower-cased extension;
    // "application/octet-stream" when unknown.
    std::string GetMimeType(const std::string& fileName) const;

private:
    // Starts both addresses' daemons on the port and makes them the
    // server's; the web root is checked and open already.
    void Listen(int port);

    std::map<std::string, std::string> FMimeTable;
    std::unique_ptr<struct THttpServerState> FServer;
    bool FActive = false;
};

// On a connection thread while a resolution's Prepare runs: whether the client of the
// request being handled has hung up, so that its file need not be unpacked.
// False anywhere else.
bool RequestClientGone();

// On a connection thread while a request is looked up or prepared: whether
// it may open an archive on demand (a navigation the user made, or a client
// that is no browser). True anywhere else: the program's own openings.
bool RequestMayOpenArchive();

// Whether the request being looked up or prepared may wait: to unpack, to
// open or renew an archive, to write a page. False on the network thread,
// which answers at once what is ready (most requests: a page already
// unpacked) and hands the rest to a worker. True anywhere else.
bool RequestMayWait();

// The request's document path with each segment brought into the system code
// page (UTF-8 segments are converted, others pass unchanged).
std::string DecodeRequestPath(const std::string& document);
std::string NormalizeSegment(const std::string& piece);
