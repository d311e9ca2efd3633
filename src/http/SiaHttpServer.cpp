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
#include "platform/Paths.h"

struct THttpServerState {
    THttpServerDataModule* Module = nullptr;
    MHD_Daemon* Loopback4 = nullptr;
    MHD_Daemon* Loopback6 = nullptr;
    // The web root with every link resolved: what an opened file must lie in.
    std::string RealRoot;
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

// The connection whose request OnFileRequest is handling on this thread.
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

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The file at path, opened without following a link at its last component,
// and only when what was opened lies below the real web root.
enum class TOpened { File, Refused, NoFile };
TOpened OpenServedFile(const std::string& path, const std::string& realRoot, int& fd,
                       struct stat& st) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP)
            return TOpened::Refused;
        if (errno == ENOENT || errno == ENOTDIR)
            return TOpened::NoFile;
        throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
    }
    TOpened result = TOpened::File;
    const std::string opened = RealPath("/proc/self/fd/" + std::to_string(fd));
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        result = TOpened::NoFile;
    else if (realRoot.empty() || !StartsWith(opened, realRoot + PathDelim))
        result = TOpened::Refused; // a linked folder on the way led elsewhere
    if (result != TOpened::File) {
        close(fd);
        fd = -1;
    }
    return result;
}

TAnswer SitesAnswer(THttpServerDataModule& module) {
    TAnswer answer = Page(MHD_HTTP_OK, SitesPage(module.OnListSites ? module.OnListSites(module)
                                                                    : std::vector<TSiteLink>{}));
    answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    return answer;
}

// The same target with '/' appended to its path, the query kept.
TAnswer FolderRedirect(const TRequest& request) {
    const size_t query = request.Target.find('?');
    TAnswer answer = Status(MHD_HTTP_MOVED_PERMANENTLY);
    answer.Add(MHD_HTTP_HEADER_LOCATION,
               query == std::string::npos
                   ? request.Target + "/"
                   : request.Target.substr(0, query) + "/" + request.Target.substr(query));
    return answer;
}

std::string ContentTypeOf(THttpServerDataModule& module, const std::string& path, int fd) {
    std::string type = module.GetMimeType(path);
    if (type != "text/plain")
        return type;
    std::string head(CharsetSampleSize, '\0');
    const ssize_t count = pread(fd, head.data(), head.size(), 0);
    head.resize(count > 0 ? size_t(count) : 0);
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

TAnswer AnswerFile(THttpServerDataModule& module, const std::string& realRoot,
                   MHD_Connection* connection, const char* method, TRequest& request) {
    const std::string host = HeaderOf(connection, MHD_HTTP_HEADER_HOST);
    if (!host.empty() && !IsLoopbackHost(host))
        return Error(MHD_HTTP_FORBIDDEN, request);
    const bool head = HasMethod(method, MHD_HTTP_METHOD_HEAD);
    const bool get = HasMethod(method, MHD_HTTP_METHOD_GET);
    if (!head && !get && !HasMethod(method, MHD_HTTP_METHOD_POST))
        return Error(MHD_HTTP_NOT_IMPLEMENTED, request);
    // Before anything is opened or unpacked.
    if (IsCrossSiteSubresource(connection))
        return Error(MHD_HTTP_FORBIDDEN, request);

    const std::string decoded = DecodeRequestPath(request.Url);
    if (decoded == "/")
        return SitesAnswer(module);

    // Our own URLs write a space as '+'; a page's link may mean a real '+'
    // (c++.html): that reading is tried when the first names nothing.
    std::vector<std::string> readings{decoded};
    const std::string target = request.Target.substr(0, request.Target.find('?'));
    if (target.find('+') != std::string::npos)
        readings.push_back(DecodeRequestPath(UnescapeDocument(target, false)));
    std::string path;
    TRequestedItem item;
    for (const std::string& reading : readings) {
        path = ExpandFileName(module.WebRoot + reading);
        item = module.OnLookupRequest ? module.OnLookupRequest(module, path) : TRequestedItem{};
        if (item.Kind == TRequestedItem::TKind::Folder && path.back() != PathDelim)
            return FolderRedirect(request);
        // Answered from the listing, so a revisit after a restart unpacks nothing.
        if (item.Kind == TRequestedItem::TKind::Entry && (get || head)) {
            const TValidator validator = EntryValidator(item.Facts);
            if (IsNotModified(ConditionsOf(connection), validator))
                return NotModified(validator);
        }
        {
            const THandledConnectionScope handled(connection);
            module.DoFileRequest(path);
        }
        if (FileExists(path))
            break;
    }
    if (!FileExists(path))
        return Error(MHD_HTTP_NOT_FOUND, request);
    // Case-sensitive, as the file system is: a neighbour differing only in
    // case is another folder.
    if (!StartsWith(path, module.WebRoot + PathDelim))
        return Error(MHD_HTTP_FORBIDDEN, request);

    TAnswer file;
    struct stat st;
    switch (OpenServedFile(path, realRoot, file.Fd, st)) {
    case TOpened::NoFile:
        return Error(MHD_HTTP_NOT_FOUND, request);
    case TOpened::Refused:
        return Error(MHD_HTTP_FORBIDDEN, request);
    case TOpened::File:
        break;
    }
    const bool entry = item.Kind == TRequestedItem::TKind::Entry && path == item.LocalPath;
    const TValidator validator = entry ? EntryValidator(item.Facts) : FileValidator(path, st);
    const std::string contentType = ContentTypeOf(module, path, file.Fd);
    TAnswer answer =
        FileAnswer(std::move(file), st, validator, contentType, connection, get || head);
    request.Path = path;
    request.SendingFile = !head && answer.Fd >= 0;
    return answer;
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
            answer = AnswerFile(*server.Module, server.RealRoot, connection, method, request);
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
    const std::string decoded = UnescapeDocument(text);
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
    FServer->RealRoot = RealPath(WebRoot);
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
        std::string message = "ポートがすでに使われています。";
        if (error != 0)
            message += std::string("\n") + std::strerror(error);
        throw std::runtime_error(message);
    }
    FServer->Loopback4 = loopback4;
    FServer->Loopback6 = loopback6;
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

void THttpServerDataModule::DoFileRequest(std::string& path) {
    if (OnFileRequest)
        OnFileRequest(*this, path);
}
