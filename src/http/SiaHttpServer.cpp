#include "http/SiaHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "http/SiaErrorLog.h"
#include "http/SiaMimeTypes.h"
#include "http/SiaRequestPath.h"
#include "platform/Paths.h"

struct THttpServerDataModule::TServer {
    MHD_Daemon* Daemon = nullptr;
};

namespace {

// A connection that shows no activity for this long is closed.
constexpr unsigned IdleTimeoutSeconds = 300;

constexpr const char* BrokenTransferMessage =
    "Socket error: the connection was closed before the whole file was sent.";

// What one connection carries between the library's callbacks.
struct TRequest {
    std::string Url;  // the document path as the library decoded it
    std::string Path; // the local path being sent
    bool SendingFile = false;
};

// Every outcome of a request; one place turns it into the library's response,
// so HEAD and GET cannot disagree on headers.
struct TAnswer {
    unsigned Status = MHD_HTTP_OK;
    std::string ContentType;
    std::string Body;
    int Fd = -1; // the file to stream, owned by the answer until it is sent
    uint64_t Size = 0;
};

TAnswer Status(unsigned status) {
    TAnswer answer;
    answer.Status = status;
    return answer;
}

bool HasMethod(const char* method, const char* name) {
    return std::strcmp(method, name) == 0;
}

// Opens the file for streaming; none for something that is not a regular file.
bool OpenRegularFile(const std::string& path, TAnswer& answer) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw std::runtime_error("Cannot open " + path + ": " + std::strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return false;
    }
    answer.Fd = fd;
    answer.Size = static_cast<uint64_t>(st.st_size);
    return true;
}

TAnswer AnswerFile(THttpServerDataModule& module, MHD_Connection* connection, const char* method,
                   TRequest& request) {
    const char* host =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    if (host && !IsLoopbackHost(host))
        return Status(MHD_HTTP_FORBIDDEN);
    const bool head = HasMethod(method, MHD_HTTP_METHOD_HEAD);
    if (!head && !HasMethod(method, MHD_HTTP_METHOD_GET) &&
        !HasMethod(method, MHD_HTTP_METHOD_POST))
        return Status(MHD_HTTP_NOT_IMPLEMENTED);

    std::string path = ExpandFileName(module.WebRoot + DecodeRequestPath(request.Url));
    module.DoFileRequest(path);
    if (!FileExists(path))
        return Status(MHD_HTTP_NOT_FOUND);
    // Case-sensitive, as the file system is: a neighbour differing only in
    // case is another folder.
    const std::string prefix = module.WebRoot + PathDelim;
    if (path.compare(0, prefix.size(), prefix) != 0)
        return Status(MHD_HTTP_FORBIDDEN);

    TAnswer answer;
    if (!OpenRegularFile(path, answer))
        return Status(MHD_HTTP_NOT_FOUND);
    answer.ContentType = module.GetMimeType(path);
    request.Path = path;
    request.SendingFile = !head;
    return answer;
}

MHD_Result Send(MHD_Connection* connection, TAnswer& answer) {
    MHD_Response* response;
    if (answer.Fd >= 0) {
        response = MHD_create_response_from_fd64(answer.Size, answer.Fd);
        if (!response)
            close(answer.Fd);
        answer.Fd = -1;
    } else {
        response = MHD_create_response_from_buffer(answer.Body.size(), answer.Body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response)
        return MHD_NO;
    bool ok = MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
    if (!answer.ContentType.empty())
        ok = ok && MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                           answer.ContentType.c_str()) == MHD_YES;
    const MHD_Result result = ok ? MHD_queue_response(connection, answer.Status, response) : MHD_NO;
    MHD_destroy_response(response);
    return result;
}

TAnswer InternalError(const std::string& message) {
    TAnswer answer = Status(MHD_HTTP_INTERNAL_SERVER_ERROR);
    answer.ContentType = "text/html";
    // The message can carry a path taken from the request.
    answer.Body = HtmlEscape(message);
    return answer;
}

MHD_Result HandleRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                         const char* /*version*/, const char* /*uploadData*/,
                         size_t* uploadDataSize, void** connectionState) {
    try {
        if (!*connectionState) {
            *connectionState = new TRequest{url, {}, false};
            return MHD_YES;
        }
        if (*uploadDataSize != 0) { // a POST body is read and dropped
            *uploadDataSize = 0;
            return MHD_YES;
        }
        auto& module = *static_cast<THttpServerDataModule*>(cls);
        auto& request = *static_cast<TRequest*>(*connectionState);
        TAnswer answer;
        try {
            answer = AnswerFile(module, connection, method, request);
        } catch (const std::exception& e) {
            answer = InternalError(e.what());
        } catch (...) {
            answer = InternalError("Unknown error");
        }
        return Send(connection, answer);
    } catch (...) {
        return MHD_NO;
    }
}

void RequestCompleted(void* /*cls*/, MHD_Connection* /*connection*/, void** connectionState,
                      MHD_RequestTerminationCode code) {
    std::unique_ptr<TRequest> request(static_cast<TRequest*>(*connectionState));
    *connectionState = nullptr;
    if (!request || !request->SendingFile || code == MHD_REQUEST_TERMINATED_COMPLETED_OK ||
        code == MHD_REQUEST_TERMINATED_DAEMON_SHUTDOWN)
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

} // namespace

THttpServerDataModule::THttpServerDataModule() : FServer(std::make_unique<TServer>()) {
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
        MHD_stop_daemon(FServer->Daemon);
        FServer->Daemon = nullptr;
        FActive = false;
        return;
    }
    // The working folder must be ours: a folder someone else controls is
    // treated as missing.
    if (!IsPrivateFolder(WebRoot))
        throw std::runtime_error("ウェブルートに指定されたディレクトリが存在しません。");

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    errno = 0;
    MHD_Daemon* daemon = nullptr;
    if (Port >= 0 && Port <= 65535)
        daemon = MHD_start_daemon(
            MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO,
            static_cast<uint16_t>(Port), nullptr, nullptr, &HandleRequest, this,
            MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr,
            MHD_OPTION_NOTIFY_COMPLETED, &RequestCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
            IdleTimeoutSeconds, MHD_OPTION_END);
    else
        errno = EINVAL;
    if (!daemon) {
        std::string message = "ポートがすでに使われています。";
        if (errno != 0)
            message += std::string("\n") + std::strerror(errno);
        throw std::runtime_error(message);
    }
    FServer->Daemon = daemon;
    if (Port == 0)
        if (const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT))
            Port = info->port;
    FActive = true;
}

bool THttpServerDataModule::Active() const {
    return FActive;
}

std::string THttpServerDataModule::GetMimeType(const std::string& fileName) const {
    return LookupMimeType(FMimeTable, fileName);
}

void THttpServerDataModule::DoFileRequest(std::string& path) {
    if (OnFileRequest)
        OnFileRequest(*this, path);
}
