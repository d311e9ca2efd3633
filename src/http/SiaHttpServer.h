// The program's HTTP server: answers every request on 127.0.0.1 with a file
// below the web root, after the file-request handler has had the chance to
// unpack it or to replace the path.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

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

    // Starts or stops listening on 127.0.0.1:Port. Throws std::runtime_error
    // with "ウェブルートに指定されたディレクトリが存在しません。" when WebRoot is
    // no folder, and "ポートがすでに使われています。" (the system's reason on a
    // second line) when listening fails.
    void SetActive(bool value);
    bool Active() const;

    // Content type of a file by its lower-cased extension;
    // "application/octet-stream" when unknown.
    std::string GetMimeType(const std::string& fileName) const;

    void DoFileRequest(std::string& path);

private:
    struct TServer;
    std::map<std::string, std::string> FMimeTable;
    std::unique_ptr<TServer> FServer;
    bool FActive = false;
};

// The request's document path with each segment brought into the system code
// page (UTF-8 segments are converted, others pass unchanged).
std::string DecodeRequestPath(const std::string& document);
std::string NormalizeSegment(const std::string& piece);
