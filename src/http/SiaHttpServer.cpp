#include "http/SiaHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "http/SiaByteRange.h"
#include "http/SiaErrorLog.h"
#include "http/SiaMimeTypes.h"
#include "http/SiaRequestPath.h"
#include "http/SiaServedFile.h"
#include "platform/Paths.h"

struct THttpServerState {
    THttpServerDataModule* Module = nullptr;
    MHD_Daemon* Loopback4 = nullptr;
    MHD_Daemon* Loopback6 = nullptr;
    // The web root, opened once: served files are opened below it.
    int Root = -1;
    // Set while the server stops, so transfers it cuts are not reported as
    // broken by the client.
    std::atomic<bool> Stopping = false;
};

namespace {

// A connection that shows no activity for this long is closed, so clients
// that trickle their headers cannot hold the server for long.
constexpr unsigned IdleTimeoutSeconds = 5;
// Connections served at once per address: far more than browsers open, so a
// burst of stalled clients leaves room for them; beyond it clients are
// refused at once instead of the process running out of descriptors.
constexpr unsigned ConnectionLimit = 2000;
// Descriptors the two addresses' connections may need, with some to spare.
constexpr rlim_t DescriptorsWanted = 2 * ConnectionLimit + 256;
// Attempts at a system-chosen port that is free on both addresses.
constexpr int ChosenPortAttempts = 16;
// The bytes of a text/plain file that decide its charset.
constexpr size_t CharsetSampleSize = 4096;

constexpr const char* BrokenTransferMessage =
    "Socket error: the connection was closed before the whole file was sent.";

// What one request carries between the library's callbacks.
struct TRequest {
    std::string Target;   // the request target as sent, query included
    std::string Url;      // the document path as the library decoded it
    std::string Path;     // the local path being sent
    bool Started = false; // the handler has seen the headers
    bool SendingFile = false;
};

// Every outcome of a request; Send alone turns it into the library's response,
// so HEAD and GET cannot disagree on headers.
struct TAnswer {
    unsigned Status = MHD_HTTP_OK;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    int Fd = -1; // the file to stream, owned by the answer until it is sent
    uint64_t Offset = 0, Length = 0;

    TAnswer() = default;
    TAnswer(const TAnswer&) = delete;
    TAnswer& operator=(const TAnswer&) = delete;
    TAnswer(TAnswer&& other) noexcept { *this = std::move(other); }
    TAnswer& operator=(TAnswer&& other) noexcept {
        if (this != &other) {
            CloseFile();
            Status = other.Status;
            Headers = std::move(other.Headers);
            Body = std::move(other.Body);
            Fd = std::exchange(other.Fd, -1);
            Offset = other.Offset;
            Length = other.Length;
        }
        return *this;
    }
    ~TAnswer() { CloseFile(); }

    void Add(const char* name, const std::string& value) { Headers.emplace_back(name, value); }
    void CloseFile() {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
    }
};

TAnswer Status(unsigned status) {
    TAnswer answer;
    answer.Status = status;
    return answer;
}

TAnswer Page(unsigned status, const std::string& page) {
    TAnswer answer = Status(status);
    answer.Add(MHD_HTTP_HEADER_CONTENT_TYPE, PageContentType());
    answer.Body = page;
    return answer;
}

TAnswer Error(unsigned status, const TRequest& request, const std::string& detail = {}) {
    return Page(status, ErrorPage(status, request.Url, detail));
}

// The connection whose file is being prepared on this thread.
thread_local MHD_Connection* HandledConnection = nullptr;

// Makes a connection the handled one for the lifetime of the scope.
class THandledConnectionScope {
public:
    explicit THandledConnectionScope(MHD_Connection* connection) { HandledConnection = connection; }
    ~THandledConnectionScope() { HandledConnection = nullptr; }
    THandledConnectionScope(const THandledConnectionScope&) = delete;
    THandledConnectionScope& operator=(const THandledConnectionScope&) = delete;
};

bool HasMethod(const char* method, const char* name) {
    return std::strcmp(method, name) == 0;
}

std::string HeaderOf(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

// A page of another site may navigate to us, but not embed or fetch our files.
bool IsCrossSiteSubresource(MHD_Connection* connection) {
    return HeaderOf(connection, "Sec-Fetch-Site") == "cross-site" &&
           !(HeaderOf(connection, "Sec-Fetch-Mode") == "navigate" &&
             HeaderOf(connection, "Sec-Fetch-Dest") == "document");
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

TAnswer SitesAnswer(THttpServerDataModule& module) {
    TAnswer answer = Page(MHD_HTTP_OK, SitesPage(module.OnListSites ? module.OnListSites(module)
                                                                    : std::vector<TSiteLink>{}));
    answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    return answer;
}

// The resolver's location with the request's query kept.
TAnswer Redirect(const std::string& location, const TRequest& request) {
    const size_t query = request.Target.find('?');
    TAnswer answer = Status(MHD_HTTP_MOVED_PERMANENTLY);
    answer.Add(MHD_HTTP_HEADER_LOCATION,
               query == std::string::npos ? location : location + request.Target.substr(query));
    return answer;
}

// A file that could not be made ready: the reader sees why, the log keeps it.
TAnswer Failed(const TFailure& failure, const TRequest& request) {
    WriteErrorLog(request.Url, failure.LogPath, failure.Reason);
    return Error(MHD_HTTP_INTERNAL_SERVER_ERROR, request, failure.Reason);
}

// pageCharset: the default of the page's archive, empty for none.
std::string ContentTypeOf(THttpServerDataModule& module, const std::string& path, int fd,
                          const std::string& pageCharset) {
    std::string type = module.GetMimeType(path);
    const bool html = type == "text/html" && !pageCharset.empty();
    if (type != "text/plain" && !html)
        return type;
    std::string head(CharsetSampleSize, '\0');
    const ssize_t count = pread(fd, head.data(), head.size(), 0);
    head.resize(count > 0 ? size_t(count) : 0);
    if (html)
        return HtmlNamesItsCharset(head) ? type : type + "; charset=" + pageCharset;
    const std::string charset = PlainTextCharset(head);
    return charset.empty() ? type : type + "; charset=" + charset;
}

TConditions ConditionsOf(MHD_Connection* connection) {
    return {HeaderOf(connection, MHD_HTTP_HEADER_IF_NONE_MATCH),
            HeaderOf(connection, MHD_HTTP_HEADER_IF_MODIFIED_SINCE),
            HeaderOf(connection, MHD_HTTP_HEADER_IF_RANGE)};
}

void AddValidator(TAnswer& answer, const TValidator& validator) {
    answer.Add(MHD_HTTP_HEADER_ETAG, validator.ETag);
    answer.Add(MHD_HTTP_HEADER_LAST_MODIFIED, HttpDate(validator.LastModified));
    // Revisits always ask, so a changed archive is never shown from a stale copy.
    answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
}

TAnswer NotModified(const TValidator& validator) {
    TAnswer answer = Status(MHD_HTTP_NOT_MODIFIED);
    AddValidator(answer, validator);
    return answer;
}

// A file's answer (answer holds the opened file): validators, a 304 when the
// browser's copy is current, and the byte range it asked for.
TAnswer FileAnswer(TAnswer answer, const struct stat& st, const TValidator& validator,
                   const std::string& contentType, MHD_Connection* connection, bool conditional) {
    const TConditions conditions = ConditionsOf(connection);
    if (conditional && IsNotModified(conditions, validator))
        return NotModified(validator);
    AddValidator(answer, validator);
    answer.Add(MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    answer.Add(MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
    const uint64_t size = uint64_t(st.st_size);
    answer.Length = size;
    if (!conditional || !IfRangeHolds(conditions, validator))
        return answer;
    const TByteRange range =
        TByteRange::Parse(HeaderOf(connection, MHD_HTTP_HEADER_RANGE)).Resolve(size);
    if (range.Kind() == TByteRange::TKind::Satisfiable) {
        answer.Status = MHD_HTTP_PARTIAL_CONTENT;
        answer.Offset = range.First();
        answer.Length = range.Length();
        answer.Add(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes " + std::to_string(range.First()) + "-" +
                                                      std::to_string(range.Last()) + "/" +
                                                      std::to_string(size));
    } else if (range.Kind() == TByteRange::TKind::Unsatisfiable) {
        answer.CloseFile();
        answer.Status = MHD_HTTP_RANGE_NOT_SATISFIABLE;
        answer.Length = 0;
        answer.Add(MHD_HTTP_HEADER_CONTENT_RANGE, "bytes */" + std::to_string(size));
    }
    return answer;
}

// Without a resolver the server serves its web root as it is.
TResolution PlainResolution(const THttpServerDataModule& module, const std::string& path) {
    if (path == module.WebRoot + PathDelim)
        return TResolution::Of(TResolution::TKind::Sites);
    return FileExists(path) ? TResolution::FileAt(path) : TResolution{};
}

// The request's local path in each of its readings, until one names
// something: our own URLs write a space as %20, so a '+' is a '+' first
// (c++.html), and a space only as older bookmarks meant it.
TResolution Resolve(THttpServerDataModule& module, const TRequest& request) {
    const std::string target = request.Target.substr(0, request.Target.find('?'));
    const bool plus = target.find('+') != std::string::npos;
    TResolution resolution;
    for (const std::string& document :
         plus ? std::vector<std::string>{request.Url, UnescapeDocument(target, true)}
              : std::vector<std::string>{request.Url}) {
        const std::string path = ExpandFileName(module.WebRoot + DecodeRequestPath(document));
        resolution = module.OnResolveRequest ? module.OnResolveRequest(module, path)
                                             : PlainResolution(module, path);
        if (resolution.Kind != TResolution::TKind::NotFound)
            break;
    }
    return resolution;
}

TAnswer AnswerResolvedFile(THttpServerDataModule& module, int root, MHD_Connection* connection,
                           const char* method, TRequest& request, const TResolution& resolution) {
    const bool head = HasMethod(method, MHD_HTTP_METHOD_HEAD);
    const bool conditional = head || HasMethod(method, MHD_HTTP_METHOD_GET);
    const std::string& path = resolution.LocalPath;
    // Answered from the listing, so a revisit after a restart unpacks nothing.
    if (resolution.Facts && conditional) {
        const TValidator validator = EntryValidator(*resolution.Facts);
        if (IsNotModified(ConditionsOf(connection), validator))
            return NotModified(validator);
    }
    if (resolution.Prepare) {
        TPreparation preparation;
        {
            const THandledConnectionScope handled(connection);
            preparation = resolution.Prepare();
        }
        if (preparation.Kind == TPreparation::TKind::Failed)
            return Failed(preparation.Failure, request);
        if (preparation.Kind == TPreparation::TKind::ClientGone)
            return Error(MHD_HTTP_SERVICE_UNAVAILABLE, request);
    }
    // Case-sensitive, as the file system is: a neighbour differing only in
    // case is another folder.
    const std::string prefix = module.WebRoot + PathDelim;
    if (!StartsWith(path, prefix))
        return Error(MHD_HTTP_FORBIDDEN, request);

    TAnswer file;
    struct stat st;
    switch (OpenBeneath(root, path.substr(prefix.size()), file.Fd, st)) {
    case TOpened::NoFile:
        return Error(MHD_HTTP_NOT_FOUND, request);
    case TOpened::Refused:
        return Error(MHD_HTTP_FORBIDDEN, request);
    case TOpened::File:
        break;
    }
    const TValidator validator =
        resolution.Facts ? EntryValidator(*resolution.Facts) : FileValidator(path, st);
    const std::string contentType = ContentTypeOf(module, path, file.Fd, resolution.PageCharset);
    TAnswer answer =
        FileAnswer(std::move(file), st, validator, contentType, connection, conditional);
    request.Path = path;
    request.SendingFile = !head && answer.Fd >= 0;
    return answer;
}

TAnswer AnswerRequest(THttpServerDataModule& module, int root, MHD_Connection* connection,
                      const char* method, TRequest& request) {
    const std::string host = HeaderOf(connection, MHD_HTTP_HEADER_HOST);
    if (!host.empty() && !IsLoopbackHost(host))
        return Error(MHD_HTTP_FORBIDDEN, request);
    if (!HasMethod(method, MHD_HTTP_METHOD_HEAD) && !HasMethod(method, MHD_HTTP_METHOD_GET) &&
        !HasMethod(method, MHD_HTTP_METHOD_POST))
        return Error(MHD_HTTP_NOT_IMPLEMENTED, request);
    // Before anything is opened or unpacked.
    if (IsCrossSiteSubresource(connection))
        return Error(MHD_HTTP_FORBIDDEN, request);

    const TResolution resolution = Resolve(module, request);
    switch (resolution.Kind) {
    case TResolution::TKind::NotFound:
        return Error(MHD_HTTP_NOT_FOUND, request);
    case TResolution::TKind::Forbidden:
        return Error(MHD_HTTP_FORBIDDEN, request);
    case TResolution::TKind::Failed:
        return Failed(resolution.Failure, request);
    case TResolution::TKind::Sites:
        return SitesAnswer(module);
    case TResolution::TKind::Redirect:
        return Redirect(resolution.Location, request);
    case TResolution::TKind::Contents: {
        TAnswer answer = Page(MHD_HTTP_OK, ContentsPage(resolution.Title, resolution.Contents));
        answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        return answer;
    }
    case TResolution::TKind::File:
        break;
    }
    return AnswerResolvedFile(module, root, connection, method, request, resolution);
}

MHD_Result Send(MHD_Connection* connection, TAnswer& answer) {
    MHD_Response* response;
    if (answer.Fd >= 0) {
        response = MHD_create_response_from_fd_at_offset64(answer.Length, answer.Fd, answer.Offset);
        if (response)
            answer.Fd = -1; // the response closes it
    } else {
        response = MHD_create_response_from_buffer(answer.Body.size(), answer.Body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    bool ok = MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
    for (const auto& [name, value] : answer.Headers)
        ok = ok && MHD_add_response_header(response, name.c_str(), value.c_str()) == MHD_YES;
    const MHD_Result result = ok ? MHD_queue_response(connection, answer.Status, response) : MHD_NO;
    MHD_destroy_response(response);
    return result;
}

void* StartRequest(void* /*cls*/, const char* uri, MHD_Connection* /*connection*/) {
    return new TRequest{uri ? uri : "", {}, {}, false, false};
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*uploadData*/,
                         size_t* uploadDataSize, void** connectionState) {
    try {
        auto& request = *static_cast<TRequest*>(*connectionState);
        if (!request.Started) {
            request.Started = true;
            request.Url = url;
            return MHD_YES;
        }
        if (*uploadDataSize != 0) { // a POST body is read and dropped
            *uploadDataSize = 0;
            return MHD_YES;
        }
        const auto& server = *static_cast<const THttpServerState*>(cls);
        TAnswer answer;
        try {
            answer = AnswerRequest(*server.Module, server.Root, connection, method, request);
        } catch (const std::exception& e) {
            answer = Error(MHD_HTTP_INTERNAL_SERVER_ERROR, request, e.what());
        } catch (...) {
            answer = Error(MHD_HTTP_INTERNAL_SERVER_ERROR, request, "Unknown error");
        }
        return Send(connection, answer);
    } catch (...) {
        return MHD_NO;
    }
}

void RequestCompleted(void* cls, MHD_Connection* /*connection*/, void** connectionState,
                      MHD_RequestTerminationCode code) {
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(*connectionState));
    *connectionState = nullptr;
    const auto& server = *static_cast<const THttpServerState*>(cls);
    if (!request || !request->SendingFile || code == MHD_REQUEST_TERMINATED_COMPLETED_OK ||
        code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN || server.Stopping)
        return;
    try {
        WriteErrorLog(request->Url, request->Path, BrokenTransferMessage);
    } catch (...) {
        // The request has ended already; there is no one left to tell.
    }
}

size_t Unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    // A '+' stays one; Resolve tries the older reading as a space.
    const std::string decoded = UnescapeDocument(text, false);
    std::memcpy(text, decoded.c_str(), decoded.size() + 1);
    return decoded.size();
}

// One listening daemon on a loopback address; none with errno set on failure.
MHD_Daemon* StartLoopback(int family, uint16_t port, THttpServerState& server) {
    sockaddr_in address4{};
    sockaddr_in6 address6{};
    sockaddr* address;
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    if (family == AF_INET) {
        address4.sin_family = AF_INET;
        address4.sin_port = htons(port);
        address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = reinterpret_cast<sockaddr*>(&address4);
    } else {
        address6.sin6_family = AF_INET6;
        address6.sin6_port = htons(port);
        address6.sin6_addr = in6addr_loopback;
        address = reinterpret_cast<sockaddr*>(&address6);
        flags |= MHD_USE_IPv6;
    }
    errno = 0;
    return MHD_start_daemon(flags, port, nullptr, nullptr, &HandleRequest, &server,
                            MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_URI_LOG_CALLBACK,
                            &StartRequest, nullptr, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape,
                            nullptr, MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, &server,
                            MHD_OPTION_CONNECTION_TIMEOUT, IdleTimeoutSeconds,
                            MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit, MHD_OPTION_END);
}

uint16_t BoundPort(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

// The usual soft limit of 1,024 descriptors would refuse clients long before
// the connection limit does; the hard limit is ours to take.
void RaiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= DescriptorsWanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? DescriptorsWanted
                                                     : std::min(limit.rlim_max, DescriptorsWanted);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The system has no IPv6 loopback to listen on.
bool NoIpv6(int error) {
    return error == EAFNOSUPPORT || error == EADDRNOTAVAIL;
}

} // namespace

THttpServerDataModule::THttpServerDataModule() : FServer(std::make_unique<THttpServerState>()) {
    FServer->Module = this;
    AddSystemMimeTypes(FMimeTable, SystemMimeTypesFile);
    AddBuiltInMimeTypes(FMimeTable);
}

THttpServerDataModule::~THttpServerDataModule() {
    SetActive(false);
}

void THttpServerDataModule::SetActive(bool value) {
    if (value == FActive)
        return;
    if (!value) {
        FServer->Stopping = true;
        for (MHD_Daemon** daemon : {&FServer->Loopback4, &FServer->Loopback6}) {
            if (*daemon)
                MHD_stop_daemon(*daemon);
            *daemon = nullptr;
        }
        FServer->Stopping = false;
        close(std::exchange(FServer->Root, -1));
        FActive = false;
        return;
    }
    // The working folder must be ours: a folder someone else controls is
    // treated as missing.
    if (!IsPrivateFolder(WebRoot))
        throw std::runtime_error("ウェブルートに指定されたディレクトリが存在しません。");
    if (Port < 0 || Port > 65535)
        throw std::runtime_error("ポート番号 " + std::to_string(Port) +
                                 " は使えません。1 から 65535 の番号を指定してください。");
    const int root = open(WebRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        throw std::runtime_error("ウェブルートに指定されたディレクトリが存在しません。");
    RaiseDescriptorLimit();

    MHD_Daemon* loopback4 = nullptr;
    MHD_Daemon* loopback6 = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < (Port == 0 ? ChosenPortAttempts : 1); ++attempt) {
        loopback4 = StartLoopback(AF_INET, uint16_t(Port), *FServer);
        error = errno;
        if (!loopback4)
            break;
        loopback6 = StartLoopback(AF_INET6, BoundPort(loopback4), *FServer);
        error = errno;
        if (loopback6 || NoIpv6(error))
            break;
        // Taken on the other address: a chosen port is chosen again.
        MHD_stop_daemon(loopback4);
        loopback4 = nullptr;
    }
    if (!loopback4) {
        close(root);
        std::string message = "ポートがすでに使われています。";
        if (error != 0)
            message += std::string("\n") + std::strerror(error);
        throw std::runtime_error(message);
    }
    FServer->Loopback4 = loopback4;
    FServer->Loopback6 = loopback6;
    FServer->Root = root;
    Port = BoundPort(loopback4);
    FActive = true;
}

bool THttpServerDataModule::Active() const {
    return FActive;
}

std::string THttpServerDataModule::GetMimeType(const std::string& fileName) const {
    return LookupMimeType(FMimeTable, fileName);
}

bool RequestClientGone() {
    if (!HandledConnection)
        return false;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(HandledConnection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info)
        return false;
    pollfd socket{info->connect_fd, POLLRDHUP, 0};
    // A request is read whole before it is handled, so a hang-up now is the
    // client leaving, not the end of its request.
    return poll(&socket, 1, 0) == 1 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}
