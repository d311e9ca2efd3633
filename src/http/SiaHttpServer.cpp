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
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "http/SiaByteRange.h"
#include "http/SiaErrorLog.h"
#include "http/SiaMimeTypes.h"
#include "http/SiaOriginPolicy.h"
#include "http/SiaPeerCheck.h"
#include "http/SiaRequestDeadline.h"
#include "http/SiaRequestPath.h"
#include "http/SiaServedFile.h"
#include "http/SiaWorkerPool.h"
#include "platform/Paths.h"

struct THttpServerState;

// One listening daemon's address, as the accepting side's end of each of
// its connections.
struct TListener {
    const THttpServerState* Server = nullptr;
    sockaddr_storage Address{};
    // Set once the daemon is bound; until then no connection can be checked.
    std::atomic<uint16_t> Port = 0;
};

struct THttpServerState {
    THttpServerDataModule* Module = nullptr;
    // The user whose processes are served: the one running the server.
    uid_t Owner = geteuid();
    // Owned per daemon: a daemon retiring after a port move still checks its
    // connections against its own port. Touched on the controlling thread.
    std::map<const MHD_Daemon*, std::unique_ptr<TListener>> Listeners;
    MHD_Daemon* Loopback4 = nullptr;
    MHD_Daemon* Loopback6 = nullptr;
    // The web root, opened once: served files are opened below it.
    int Root = -1;
    // While the server runs: the threads that answer requests, and the
    // watch on requests that take too long to arrive.
    std::unique_ptr<TWorkerPool> Workers;
    std::unique_ptr<TRequestDeadline> Deadline;
    // Set while the server stops, so transfers it cuts are not reported as
    // broken by the client.
    std::atomic<bool> Stopping = false;

    // A daemon may stop only once none of its connections is suspended: a
    // daemon retiring after a port move answers its last requests on its
    // own thread, and the move waits for those already with the workers.
    bool Suspend(const MHD_Daemon* daemon) {
        std::lock_guard lock(SuspendLock);
        if (Retiring.count(daemon))
            return false;
        ++Suspended[daemon];
        return true;
    }
    void Resumed(const MHD_Daemon* daemon) {
        {
            std::lock_guard lock(SuspendLock);
            if (--Suspended[daemon] == 0)
                Suspended.erase(daemon);
        }
        AllResumed.notify_all();
    }
    void Retire(const MHD_Daemon* daemon) {
        std::unique_lock lock(SuspendLock);
        Retiring.insert(daemon);
        AllResumed.wait(lock, [&] { return Suspended.count(daemon) == 0; });
    }
    void Retired(const MHD_Daemon* daemon) {
        std::lock_guard lock(SuspendLock);
        Retiring.erase(daemon);
    }

private:
    // A leaf: nothing else is locked under it.
    std::mutex SuspendLock;
    std::condition_variable AllResumed;
    std::map<const MHD_Daemon*, int> Suspended;
    std::set<const MHD_Daemon*> Retiring;
};

namespace {

// A connection that shows no activity for this long is closed.
constexpr unsigned IdleTimeoutSeconds = 5;
// A request's headers must be in this long after its connection opened,
// however steadily they trickle.
constexpr std::chrono::seconds RequestArrivalLimit(10);
// Connections served at once per address: far more than browsers open, so a
// flood of stalled clients leaves room for them; beyond it clients are
// refused at once instead of the process running out of descriptors.
constexpr unsigned ConnectionLimit = 10000;
// Descriptors the two addresses' connections may need, with some to spare
// (files being sent, archives, the libraries' own).
constexpr rlim_t DescriptorsSpare = 512;
constexpr rlim_t DescriptorsWanted = 2 * ConnectionLimit + DescriptorsSpare;
// Attempts at a system-chosen port that is free on both addresses.
constexpr int ChosenPortAttempts = 16;
// The bytes of a text/plain file that decide its charset.
constexpr size_t CharsetSampleSize = 4096;

constexpr const char* BrokenTransferMessage =
    "Socket error: the connection was closed before the whole file was sent.";

// Every outcome of a request; Send alone turns it into the library's response,
// so HEAD and GET cannot disagree on headers.
struct TAnswer {
    unsigned Status = MHD_HTTP_OK;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    int Fd = -1; // the file to stream, owned by the answer until it is sent
    uint64_t Offset = 0, Length = 0;
    bool Waits = false; // no answer: it must be made where waiting is allowed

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
            Waits = other.Waits;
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

// What one request carries between the library's callbacks.
struct TRequest {
    std::string Target;            // the request target as sent, query included
    std::string Url;               // the document path as the library decoded it
    std::string Path;              // the local path being sent
    bool Started = false;          // the handler has seen the headers
    bool Dispatched = false;       // handed to a worker
    std::optional<TAnswer> Answer; // the worker's, for the handler to send
    bool SendingFile = false;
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

TAnswer Waiting() {
    TAnswer answer;
    answer.Waits = true;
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

TFetchMetadata FetchMetadataOf(MHD_Connection* connection) {
    return {HeaderOf(connection, "Sec-Fetch-Site"), HeaderOf(connection, "Sec-Fetch-Mode"),
            HeaderOf(connection, "Sec-Fetch-Dest")};
}

// What the request handled on this thread may do: open an archive, wait
// (unpack, open, write a page). Both are allowed outside requests.
thread_local bool MayOpenArchives = true;
thread_local bool MayWait = true;

// Restricts the request on this thread for the scope's life.
class TRequestMayScope {
public:
    TRequestMayScope(bool& may, bool value) : FMay(may) { FMay = value; }
    ~TRequestMayScope() { FMay = true; }
    TRequestMayScope(const TRequestMayScope&) = delete;
    TRequestMayScope& operator=(const TRequestMayScope&) = delete;

private:
    bool& FMay;
};

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string ArgumentOf(MHD_Connection* connection, const char* name, bool& given) {
    const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    given = value != nullptr;
    return value ? value : "";
}

// The list of sites, or with a query the search page or the suggestions.
TAnswer SitesAnswer(THttpServerDataModule& module, MHD_Connection* connection) {
    bool searching = false, suggesting = false, unused = false;
    TSearchRequest request;
    request.In = ArgumentOf(connection, "in", unused);
    const std::string start = ArgumentOf(connection, "start", unused);
    request.Start = size_t(std::min(std::strtoul(start.c_str(), nullptr, 10), 100000ul));
    const std::string words = ArgumentOf(connection, "q", searching);
    const std::string typed = ArgumentOf(connection, "suggest", suggesting);
    TAnswer answer = Status(MHD_HTTP_OK);
    if (suggesting && module.OnSuggest) {
        request.Words = typed;
        answer.Add(MHD_HTTP_HEADER_CONTENT_TYPE, "application/json");
        answer.Body = module.OnSuggest(module, request);
    } else if (searching && module.OnSearch) {
        request.Words = words;
        answer.Add(MHD_HTTP_HEADER_CONTENT_TYPE, Utf8PageContentType());
        answer.Body = module.OnSearch(module, request);
    } else {
        answer = Page(MHD_HTTP_OK, SitesPage(module.OnListSites ? module.OnListSites(module)
                                                                : std::vector<TSiteLink>{}));
    }
    answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
    answer.Add("X-Content-Type-Options", "nosniff");
    return answer;
}

// A local path as a URL path: escaped afresh, one leading '/'; "/" for a
// path outside the web root, which no URL of ours names.
std::string UrlPathOf(const THttpServerDataModule& module, const std::string& path) {
    const std::string root = module.WebRoot + PathDelim;
    return path.compare(0, root.size(), root) == 0
               ? EscapeDocument(path.substr(module.WebRoot.size()))
               : std::string(1, '/');
}

// The request's path (as resolved below the web root) on the origin it
// belongs to, with the request's query: nothing of the request's own text
// can name another host.
TAnswer Relocation(const THttpServerDataModule& module, const TRequest& request,
                   const std::string& site) {
    const std::string path = ExpandFileName(module.WebRoot + DecodeRequestPath(request.Url));
    std::string location = SiteOrigin(site, module.Port) + UrlPathOf(module, path);
    const size_t query = request.Target.find('?');
    if (query != std::string::npos)
        location += request.Target.substr(query);
    TAnswer answer = Status(MHD_HTTP_FOUND);
    answer.Add(MHD_HTTP_HEADER_LOCATION, location);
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

// A page the resolver wrote, with its validators when it has them.
TAnswer GeneratedAnswer(const TResolution& resolution, MHD_Connection* connection,
                        const char* method) {
    const bool conditional =
        HasMethod(method, MHD_HTTP_METHOD_HEAD) || HasMethod(method, MHD_HTTP_METHOD_GET);
    TAnswer answer = Status(MHD_HTTP_OK);
    if (resolution.Facts) {
        const TValidator validator = EntryValidator(*resolution.Facts);
        if (conditional && IsNotModified(ConditionsOf(connection), validator))
            return NotModified(validator);
        AddValidator(answer, validator);
    }
    answer.Add(MHD_HTTP_HEADER_CONTENT_TYPE, resolution.ContentType);
    answer.Body = resolution.Body;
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
        if (preparation.Kind == TPreparation::TKind::Waits)
            return Waiting();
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
    // A request without a Host (HTTP/1.0) can only have been made to us.
    const std::string hostHeader = HeaderOf(connection, MHD_HTTP_HEADER_HOST);
    const TRequestHost host =
        hostHeader.empty() ? ParseRequestHost("localhost") : ParseRequestHost(hostHeader);
    if (host.Kind == TRequestHost::TKind::Foreign)
        return Error(MHD_HTTP_FORBIDDEN, request);
    if (!HasMethod(method, MHD_HTTP_METHOD_HEAD) && !HasMethod(method, MHD_HTTP_METHOD_GET) &&
        !HasMethod(method, MHD_HTTP_METHOD_POST))
        return Error(MHD_HTTP_NOT_IMPLEMENTED, request);
    const TFetchMetadata fetch = FetchMetadataOf(connection);
    TResolution resolution;
    {
        const TRequestMayScope mayOpen(MayOpenArchives, MayOpenOnDemand(host, fetch));
        resolution = Resolve(module, request);
    }
    // The list of sites may run a search.
    if (resolution.Kind == TResolution::TKind::Waits ||
        (resolution.Kind == TResolution::TKind::Sites && !RequestMayWait()))
        return Waiting();
    // Before anything of the site is told or prepared.
    switch (JudgeAccess(host, fetch, resolution.Site)) {
    case TAccess::Serve:
        break;
    case TAccess::Relocate:
        return Relocation(module, request, resolution.Site);
    case TAccess::Refuse:
        return Error(MHD_HTTP_FORBIDDEN, request);
    }
    switch (resolution.Kind) {
    case TResolution::TKind::NotFound:
        return Error(MHD_HTTP_NOT_FOUND, request);
    case TResolution::TKind::Forbidden:
        return Error(MHD_HTTP_FORBIDDEN, request);
    case TResolution::TKind::Failed:
        return Failed(resolution.Failure, request);
    case TResolution::TKind::Sites:
        return SitesAnswer(module, connection);
    case TResolution::TKind::Page:
        return GeneratedAnswer(resolution, connection, method);
    case TResolution::TKind::Redirect:
        return Redirect(resolution.Location, request);
    case TResolution::TKind::Contents: {
        TAnswer answer = Page(MHD_HTTP_OK, ContentsPage(resolution.Title, resolution.Contents));
        answer.Add(MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
        return answer;
    }
    case TResolution::TKind::File:
        break;
    case TResolution::TKind::Waits: // answered above
        return Waiting();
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
    auto* request = new TRequest;
    request->Target = uri ? uri : "";
    return request;
}

// The answer to a request whose headers (and body) are in.
TAnswer Answer(const THttpServerState& server, MHD_Connection* connection, const char* method,
               TRequest& request) {
    TAnswer answer;
    try {
        answer = AnswerRequest(*server.Module, server.Root, connection, method, request);
    } catch (const std::exception& e) {
        answer = Error(MHD_HTTP_INTERNAL_SERVER_ERROR, request, e.what());
    } catch (...) {
        answer = Error(MHD_HTTP_INTERNAL_SERVER_ERROR, request, "Unknown error");
    }
    return answer;
}

const MHD_Daemon* DaemonOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    return info ? info->daemon : nullptr;
}

int SocketOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    return info ? info->connect_fd : -1;
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*uploadData*/,
                         size_t* uploadDataSize, void** connectionState) {
    try {
        auto& request = *static_cast<TRequest*>(*connectionState);
        auto& server = *static_cast<THttpServerState*>(cls);
        if (!request.Started) {
            request.Started = true;
            request.Url = url;
            server.Deadline->Forget(SocketOf(connection));
            return MHD_YES;
        }
        if (*uploadDataSize != 0) { // a POST body is read and dropped
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // Called again once the worker has resumed the connection.
        if (request.Answer)
            return Send(connection, *request.Answer);
        if (request.Dispatched)
            return MHD_NO; // the worker could not make an answer
        // What is ready (most requests: a page unpacked before) is answered
        // here, sparing the hand-over to a worker and back.
        {
            const TRequestMayScope mayNotWait(MayWait, false);
            TAnswer answer = Answer(server, connection, method, request);
            if (!answer.Waits)
                return Send(connection, answer);
        }
        // The answer waits for unpacking or opening: the connection waits
        // aside while the network thread serves the others.
        request.Dispatched = true;
        const MHD_Daemon* const daemon = DaemonOf(connection);
        if (server.Suspend(daemon)) {
            MHD_suspend_connection(connection);
            if (server.Workers->Submit([&server, connection, method, &request, daemon] {
                    try {
                        request.Answer = Answer(server, connection, method, request);
                    } catch (...) {
                        // Out of memory: the resumed connection is closed.
                    }
                    MHD_resume_connection(connection);
                    server.Resumed(daemon);
                }))
                return MHD_YES;
            MHD_resume_connection(connection);
            server.Resumed(daemon);
        }
        // The server or this daemon is stopping: answered here, as the
        // workers are gone or the daemon must not wait for them.
        TAnswer answer = Answer(server, connection, method, request);
        return Send(connection, answer);
    } catch (...) {
        return MHD_NO;
    }
}

void ConnectionChanged(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                       MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<THttpServerState*>(cls);
    const int socket = SocketOf(connection);
    if (socket < 0)
        return;
    try {
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            server.Deadline->Watch(socket);
        else
            server.Deadline->Forget(socket);
    } catch (...) {
        // Out of memory: the idle timeout still applies to this connection.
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

// At accept, before a thread or a byte of the request: a connection from
// another user's process is closed unanswered.
MHD_Result AcceptOwnersConnection(void* cls, const sockaddr* peer, socklen_t /*length*/) {
    const TListener& listener = *static_cast<const TListener*>(cls);
    const THttpServerState& server = *listener.Server;
    const uint16_t port = listener.Port.load();
    if (port == 0)
        return MHD_NO;
    sockaddr_storage local = listener.Address;
    if (local.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(local).sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in&>(local).sin_port = htons(port);
    return IsOwnersConnection(peer, reinterpret_cast<const sockaddr*>(&local), server.Owner)
               ? MHD_YES
               : MHD_NO;
}

size_t Unescape(void* /*cls*/, MHD_Connection* /*connection*/, char* text) {
    // A '+' stays one; Resolve tries the older reading as a space.
    const std::string decoded = UnescapeDocument(text, false);
    std::memcpy(text, decoded.c_str(), decoded.size() + 1);
    return decoded.size();
}

rlim_t DescriptorLimit() {
    rlimit limit;
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
}

// Connections per address that the descriptors allow.
unsigned ConnectionLimitOf(rlim_t descriptors) {
    if (descriptors == RLIM_INFINITY || descriptors >= DescriptorsWanted)
        return ConnectionLimit;
    return descriptors > 2 * DescriptorsSpare ? unsigned((descriptors - DescriptorsSpare) / 2)
                                              : unsigned(descriptors / 4);
}

uint16_t BoundPort(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

// One listening daemon on a loopback address; none with errno set on failure.
MHD_Daemon* StartLoopback(int family, uint16_t port, THttpServerState& server) {
    sockaddr_in address4{};
    sockaddr_in6 address6{};
    sockaddr* address;
    // One network thread per address over epoll: thousands of connections
    // cost descriptors and a little memory, not threads.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    auto listener = std::make_unique<TListener>();
    listener->Server = &server;
    listener->Port = port; // 0: known once bound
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
    std::memcpy(&listener->Address, address, family == AF_INET ? sizeof address4 : sizeof address6);
    errno = 0;
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, port, &AcceptOwnersConnection, listener.get(), &HandleRequest, &server,
        MHD_OPTION_SOCK_ADDR, address, MHD_OPTION_URI_LOG_CALLBACK, &StartRequest, nullptr,
        MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
        &RequestCompleted, &server, MHD_OPTION_NOTIFY_CONNECTION, &ConnectionChanged, &server,
        MHD_OPTION_CONNECTION_TIMEOUT, IdleTimeoutSeconds, MHD_OPTION_CONNECTION_LIMIT,
        ConnectionLimitOf(DescriptorLimit()), MHD_OPTION_END);
    if (daemon) {
        listener->Port = BoundPort(daemon);
        server.Listeners.emplace(daemon, std::move(listener));
    }
    return daemon;
}

void StopDaemon(THttpServerState& server, MHD_Daemon* daemon) {
    MHD_stop_daemon(daemon);
    server.Listeners.erase(daemon);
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
        // No connection may be suspended when a daemon stops: no new ones
        // come in, and the workers finish (and so resume) every one queued.
        std::vector<int> listening;
        for (MHD_Daemon* daemon : {FServer->Loopback4, FServer->Loopback6})
            if (daemon)
                listening.push_back(MHD_quiesce_daemon(daemon));
        FServer->Workers->Stop();
        for (MHD_Daemon** daemon : {&FServer->Loopback4, &FServer->Loopback6}) {
            if (*daemon)
                StopDaemon(*FServer, *daemon);
            *daemon = nullptr;
        }
        // Handed to us by the quiescing, closed once the daemons are gone.
        for (int socket : listening)
            if (socket >= 0)
                close(socket);
        FServer->Workers.reset();
        FServer->Deadline.reset();
        FServer->Stopping = false;
        close(std::exchange(FServer->Root, -1));
        FActive = false;
        return;
    }
    // The working folder must be ours: a folder someone else controls is
    // treated as missing.
    if (!IsPrivateFolder(WebRoot))
        throw std::runtime_error("ウェブルートに指定されたディレクトリが存在しません。");
    const int root = open(WebRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        throw std::runtime_error("ウェブルートに指定されたディレクトリが存在しません。");
    // In place before the first request can arrive.
    FServer->Root = root;
    FServer->Workers = std::make_unique<TWorkerPool>(HttpWorkerThreads);
    FServer->Deadline = std::make_unique<TRequestDeadline>(RequestArrivalLimit);
    try {
        Listen(Port);
    } catch (...) {
        FServer->Workers.reset();
        FServer->Deadline.reset();
        close(std::exchange(FServer->Root, -1));
        throw;
    }
    FActive = true;
}

void THttpServerDataModule::MovePort(int port) {
    if (!FActive) {
        Port = port;
        return;
    }
    MHD_Daemon* const old4 = FServer->Loopback4;
    MHD_Daemon* const old6 = FServer->Loopback6;
    // Throws before anything changed: the old port serves on.
    Listen(port);
    // Waits for the old port's requests in progress; new ones come to the new
    // port already.
    for (MHD_Daemon* daemon : {old4, old6}) {
        if (!daemon)
            continue;
        FServer->Retire(daemon);
        StopDaemon(*FServer, daemon);
        FServer->Retired(daemon);
    }
}

void THttpServerDataModule::Listen(int port) {
    if (port < 0 || port > 65535)
        throw EListenError("ポート番号 " + std::to_string(port) +
                           " は使えません。1 から 65535 の番号を指定してください。");
    RaiseDescriptorLimit();

    MHD_Daemon* loopback4 = nullptr;
    MHD_Daemon* loopback6 = nullptr;
    int error = 0;
    for (int attempt = 0; attempt < (port == 0 ? ChosenPortAttempts : 1); ++attempt) {
        loopback4 = StartLoopback(AF_INET, uint16_t(port), *FServer);
        error = errno;
        if (!loopback4)
            break;
        loopback6 = StartLoopback(AF_INET6, BoundPort(loopback4), *FServer);
        error = errno;
        if (loopback6 || NoIpv6(error))
            break;
        // Taken on the other address: a chosen port is chosen again.
        StopDaemon(*FServer, loopback4);
        loopback4 = nullptr;
    }
    if (!loopback4) {
        std::string message = "ポートがすでに使われています。";
        if (error != 0)
            message += std::string("\n") + std::strerror(error);
        throw EListenError(message);
    }
    FServer->Loopback4 = loopback4;
    FServer->Loopback6 = loopback6;
    Port = BoundPort(loopback4);
}

bool THttpServerDataModule::Active() const {
    return FActive;
}

std::string THttpServerDataModule::GetMimeType(const std::string& fileName) const {
    return LookupMimeType(FMimeTable, fileName);
}

bool RequestMayOpenArchive() {
    return MayOpenArchives;
}

bool RequestMayWait() {
    return MayWait;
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
