/*
 * Drives a live THttpServerDataModule over loopback sockets and checks what it answers: file bytes
 * and headers, status codes for missing paths and paths that leave the web root, refusal of
 * foreign host names, resolver hooks and their failures, code-page conversion of paths, and
 * logging of broken downloads. The HttpServer fixture builds a temporary tree with a root folder
 * and neighbours beside it, and makes that tree the current folder so the error log lands there.
 * It starts the server on port 0 and reads the chosen port back through Port(). Tests reach the
 * server only through the support client's Get and Exchange or through raw sockets, and read the
 * log file from the base folder.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "http/SiaErrorLog.h"
#include "http/SiaHttpServer.h"
#include "platform/CodePage.h"
#include "support/Files.h"
#include "support/HttpClient.h"
#include "support/Ports.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// Fills each byte from its index, so a body that is cut short, shifted or padded compares unequal
// to the expected one; 300 KiB in the first test spans many socket reads.
std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
}

void MakeSparseFile(const std::string& path, off_t size) {
    // truncate then extends the empty file to the full size without writing data, so even a 512
    // MiB download needs no real disk space and reads back as zeros.
    WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// Reads a little of a large response, then resets the connection.
void BreakOffDownload(int port, const std::string& target) {
    const int fd = ConnectLoopback(port);
    SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char buffer[65536];
    size_t received = 0;
    // Stops after 256 KiB, far less than the sparse files served, so the server is still sending
    // when the connection goes.
    while (received < 256 * 1024) {
        const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        received += static_cast<size_t>(count);
    }
    // SO_LINGER with a zero timeout makes close send a reset instead of an orderly shutdown, so
    // the server's next write fails; that failure is what the log tests count.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

// Members initialise in declaration order: base first, root built from it, then here switches the
// current folder before server is constructed. They are destroyed in reverse, so the server stops
// before the folder scope and the temporary folder go.
class HttpServer : public ::testing::Test {
protected:
    TTempFolder base;
    std::string root = base.Path() + "/root";
    TCurrentFolderScope here{base.Path()}; // the error log lands here
    THttpServerDataModule server;

    // rootx shares root's name as a prefix and ROOT differs only in case, so the escape cases can
    // check that a path must lie below root itself, not merely begin with its text or match it
    // ignoring case.
    void SetUp() override {
        MakeFolder(root);
        MakeFolder(root + "/sub");
        MakeFolder(base.Path() + "/rootx");
        MakeFolder(base.Path() + "/ROOT");
        WriteFile(root + "/index.htm", "<p>index</p>");
        WriteFile(root + "/a b.htm", "space");
        WriteFile(root + "/100%.htm", "percent");
        WriteFile(root + "/100%2.htm", "percent two");
        WriteFile(root + "/sub/index.htm", "<p>sub</p>");
        WriteFile(root + "/data.volnix-unknown", "data");
        WriteFile(root + "/empty.txt", "");
        WriteFile(base.Path() + "/outside.htm", "outside");
        WriteFile(base.Path() + "/rootx/secret.htm", "neighbour");
        WriteFile(base.Path() + "/ROOT/secret.htm", "neighbour in capitals");
        server.WebRoot = root;
        // Port 0 lets the system choose a free port; after SetActive the module's Port holds the
        // one chosen, which Port() returns to every request.
        server.Port = 0;
        server.SetActive(true);
    }
    int Port() const { return server.Port; }
    // The error log is read from the base folder, the current folder set by here.
    std::string Log() const { return ReadFile(base.Path() + "/" + ErrorLogFileName); }
};

TEST_F(HttpServer, ServesFileBytesWithTypeLengthAndConnectionClose) {
    const std::string bytes = Bytes(300 * 1024);
    WriteFile(root + "/image.png", bytes);
    const THttpReply reply = Get(Port(), "/image.png");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, bytes);
    EXPECT_EQ(reply.Header("content-length"), std::to_string(bytes.size()));
    // The expected type comes from the module's own lookup, so this test does not depend on which
    // table supplies png.
    EXPECT_EQ(reply.Header("content-type"), server.GetMimeType("x.png"));
    EXPECT_EQ(reply.Header("connection"), "close");
}

TEST_F(HttpServer, HeadGivesLengthAndTypeButNoBody) {
    const THttpReply reply = Get(Port(), "/index.htm", "HEAD");
    EXPECT_EQ(reply.Status, 200);
    // 12 is the byte length of "<p>index</p>".
    EXPECT_EQ(reply.Header("content-length"), "12");
    EXPECT_EQ(reply.Header("content-type"), "text/html");
    EXPECT_EQ(reply.Body, "");
}

// Each row is one raw request line. A lone % or % with one digit is taken literally, + decodes to
// a space, an escaped zero byte is dropped, and the query is cut off before the path is resolved,
// so its ../ has no effect. A path outside the root answers 403 when the file exists there and 404
// when it does not.
TEST_F(HttpServer, AnswersEachRequestFromTheFileItNames) {
    const struct {
        const char* name;
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"missing file", "GET /missing.htm HTTP/1.1", 404, ""},
        {"folder", "GET /sub/ HTTP/1.1", 404, ""},
        {"empty file", "GET /empty.txt HTTP/1.1", 200, ""},
        {"bare percent sign", "GET /100%.htm HTTP/1.1", 200, "percent"},
        {"percent sign before one digit", "GET /100%2.htm HTTP/1.1", 200, "percent two"},
        {"query string", "GET /index.htm?x=1&y=/../outside.htm HTTP/1.1", 200, "<p>index</p>"},
        {"plus sign", "GET /a+b.htm HTTP/1.1", 200, "space"},
        {"escapes", "GET /%61%20%62.htm HTTP/1.1", 200, "space"},
        {"escaped zero is dropped", "GET /ind%00ex.htm HTTP/1.1", 200, "<p>index</p>"},
        {"dot segments inside", "GET /sub/../index.htm HTTP/1.1", 200, "<p>index</p>"},
        {"leaving the root", "GET /../outside.htm HTTP/1.1", 403, ""},
        {"leaving the root escaped", "GET /sub/%2E%2E%2F..%2Foutside.htm HTTP/1.1", 403, ""},
        {"leaving the root, no file", "GET /../missing.htm HTTP/1.1", 404, ""},
        {"neighbour with a longer name", "GET /../rootx/secret.htm HTTP/1.1", 403, ""},
        {"neighbour differing in case", "GET /../ROOT/secret.htm HTTP/1.1", 403, ""},
        {"unknown method", "PUT /index.htm HTTP/1.1", 501, ""},
    };
    for (const auto& c : cases) {
        // Exchange sends the text as given, so each row supplies its own Host header and blank
        // line.
        const THttpReply reply = Exchange(Port(), c.request + "\r\nHost: localhost\r\n\r\n");
        EXPECT_EQ(reply.Status, c.status) << c.name;
        // Successes compare the exact body; failures only need an HTML page with an <h1> starting
        // with the status, e.g. "<h1>404 ".
        if (c.status == 200) {
            EXPECT_EQ(reply.Body, c.body) << c.name;
        } else {
            EXPECT_NE(reply.Body.find("<h1>" + std::to_string(c.status) + " "), std::string::npos)
                << c.name;
        }
    }
}

TEST_F(HttpServer, UnknownExtensionIsOctetStream) {
    const THttpReply reply = Get(Port(), "/data.volnix-unknown");
    EXPECT_EQ(reply.Status, 200);
    // The extension is in no table, so the fallback type is used.
    EXPECT_EQ(reply.Header("content-type"), "application/octet-stream");
}

TEST_F(HttpServer, PostIsAnsweredLikeGetAndItsBodyDrained) {
    // The 100000-byte body is far larger than the request line. Closing a socket with unread data
    // sends a reset, which could cut the reply off at the client, so the server has to read the
    // body before it closes.
    const std::string body(100000, 'x');
    const THttpReply reply =
        Exchange(Port(), "POST /index.htm HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "<p>index</p>");
    EXPECT_EQ(reply.Header("content-type"), "text/html");
}

TEST_F(HttpServer, ForeignHostNamesAreRefused) {
    // A foreign name is refused with 403, localhost with the server's own port is accepted, and an
    // HTTP/1.0 request with no Host header at all is served.
    EXPECT_EQ(Get(Port(), "/index.htm", "GET", "attacker.example").Status, 403);
    EXPECT_EQ(Get(Port(), "/index.htm", "GET", "localhost:" + std::to_string(Port())).Status, 200);
    EXPECT_EQ(Exchange(Port(), "GET /index.htm HTTP/1.0\r\n\r\n").Status, 200);
}

TEST_F(HttpServer, ResolverSeesTheExpandedPathAndOnlyFilesBelowTheRootAreServed) {
    std::vector<std::string> seen;
    // The resolver receives the path already joined to root with dot segments removed: /x/../sub/
    // arrives as root + "/sub/". A folder path gets index.htm appended; any other path is sent to
    // outside.htm in base, which the server still refuses with 403 because it lies outside root.
    server.OnResolveRequest = [&](THttpServerDataModule& sender, const std::string& path) {
        EXPECT_EQ(&sender, &server);
        seen.push_back(path);
        if (path.back() == '/')
            return TResolution::FileAt(path + "index.htm");
        return TResolution::FileAt(base.Path() + "/outside.htm");
    };
    EXPECT_EQ(Get(Port(), "/x/../sub/").Body, "<p>sub</p>");
    EXPECT_EQ(Get(Port(), "/elsewhere.htm").Status, 403);
    EXPECT_EQ(seen, (std::vector<std::string>{root + "/sub/", root + "/elsewhere.htm"}));
}

// A failure can come straight from the resolver, or later from the Prepare callback of a file
// resolution; both must give the same 500 page and exactly one log record.
TEST_F(HttpServer, FailureIsAnswered500WithItsReasonEscapedAndLoggedOnce) {
    const struct {
        const char* target;
        bool atPreparation;
    } cases[] = {{"/resolved.htm", false}, {"/prepared.htm", true}};
    for (const auto& c : cases) {
        // The reason holds angle brackets, so the page must show them as &lt; and &gt; while the
        // log keeps them raw.
        const TFailure failure{"CRC error in <" + std::string(c.target) + ">", "/a/b.zip/x.htm"};
        server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
            if (!c.atPreparation)
                return TResolution::Failed(failure);
            TResolution file = TResolution::FileAt(path);
            file.Prepare = [&] { return TPreparation::Failed(failure); };
            return file;
        };
        // Removing the log before each case keeps the two cases' records apart.
        std::remove((base.Path() + "/" + ErrorLogFileName).c_str());
        const THttpReply reply = Get(Port(), c.target);
        EXPECT_EQ(reply.Status, 500) << c.target;
        EXPECT_NE(reply.Body.find("<p>CRC error in &lt;" + std::string(c.target) + "&gt;</p>"),
                  std::string::npos)
            << reply.Body;
        const std::string log = Log();
        // The first log line, the time stamp, is skipped; the rest must be exactly one url, path
        // and msg record, each ending in CRLF.
        EXPECT_EQ(log.substr(log.find("\r\n") + 2),
                  std::string("url=") + c.target + "\r\npath=/a/b.zip/x.htm\r\nmsg=CRC error in <" +
                      c.target + ">\r\n");
    }
}

TEST_F(HttpServer, ResolverErrorIsAnswered500WithItsMessageEscaped) {
    // An exception thrown by the resolver also becomes a 500 page, its what() text shown with
    // brackets escaped.
    server.OnResolveRequest = [](THttpServerDataModule&, const std::string& path) -> TResolution {
        throw std::runtime_error("アーカイブを開けません: <" + path + ">");
    };
    const THttpReply reply = Get(Port(), "/a.htm");
    EXPECT_EQ(reply.Status, 500);
    // The charset is declared because the message is not ASCII and is sent as UTF-8.
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=UTF-8");
    EXPECT_NE(reply.Body.find("<p>アーカイブを開けません: &lt;" + root + "/a.htm&gt;</p>"),
              std::string::npos);
}

// With the system code page set to Cp932, a name given as UTF-8 escapes and the same name given as
// raw code-page bytes must reach the same file, with or without an extension. The malformed
// request ends in an incomplete UTF-8 sequence after 600 plain letters, and the failed conversion
// must give 500 rather than some other name.
TEST_F(HttpServer, Utf8SegmentsAreConvertedToTheCodePage) {
    const TCodePage saved = SystemCodePage();
    SetSystemCodePage(TCodePage::Cp932);
    WriteFile(root + "/\x82\xA0.htm", "sjis page");
    WriteFile(root + "/\x82\xA0", "bare");
    const THttpReply utf8 = Get(Port(), "/%E3%81%82.htm");
    const THttpReply sjis = Get(Port(), "/%82%A0.htm");
    const THttpReply oneCharacter = Get(Port(), "/%E3%81%82");
    const THttpReply malformed = Get(Port(), "/%E3%81%82" + std::string(600, 'a') + "%E3%81");
    // SetSystemCodePage is a free function with no object, so the saved value is put back as soon
    // as the four requests are done and before any check runs.
    SetSystemCodePage(saved);
    EXPECT_EQ(utf8.Body, "sjis page");
    EXPECT_EQ(sjis.Body, "sjis page");
    EXPECT_EQ(oneCharacter.Body, "bare");
    EXPECT_EQ(malformed.Status, 500);
    EXPECT_NE(malformed.Body.find("UTF8の文字列変換に失敗しました."), std::string::npos);
}

TEST_F(HttpServer, BrokenDownloadIsLoggedOnceAndServingGoesOn) {
    // A 512 MiB sparse file makes sure the server is still sending when the client resets.
    MakeSparseFile(root + "/big.bin", off_t(512) << 20);
    BreakOffDownload(Port(), "/big.bin?part=1");
    // Polls for up to 200 × 25 ms = 5 s for the log to appear. The request after it shows serving
    // goes on, and the 200 ms pause gives a duplicate record time to show up before the log is
    // compared.
    for (int i = 0; i < 200 && Log().empty(); ++i)
        std::this_thread::sleep_for(25ms);
    EXPECT_EQ(Get(Port(), "/index.htm").Status, 200);
    std::this_thread::sleep_for(200ms);

    const std::string log = Log();
    // The first line is "time=..." with its CRLF; what follows must be exactly one record, whose
    // url has lost its query string.
    const std::string time = log.substr(0, log.find("\r\n") + 2);
    EXPECT_EQ(time.rfind("time=", 0), 0u);
    EXPECT_EQ(log.substr(time.size()), "url=/big.bin\r\npath=" + root +
                                           "/big.bin\r\nmsg=Socket error: the connection was "
                                           "closed before the whole file was sent.\r\n");
}

TEST_F(HttpServer, StopsAndStartsAgainOnTheSamePort) {
    const int port = Port();
    EXPECT_EQ(Get(port, "/index.htm").Status, 200);
    // After stopping, connecting to the old port must fail, and after restarting, the same port
    // number must serve again.
    server.SetActive(false);
    EXPECT_FALSE(server.Active());
    EXPECT_THROW(ConnectLoopback(port), std::runtime_error);
    server.SetActive(true);
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(Get(port, "/index.htm").Status, 200);
}

// Reads the Threads: field of Linux /proc/self/status; 8 is the length of "Threads:", and stoi
// skips the whitespace after it. Returns -1 when the field is absent.
int ThreadCount() {
    const std::string status = ReadFile("/proc/self/status");
    const size_t at = status.find("Threads:");
    return at == std::string::npos ? -1 : std::stoi(status.substr(at + 8));
}

// Whether the server has closed the connection (reading does not block).
bool ClosedByServer(int fd) {
    char byte;
    const ssize_t count = recv(fd, &byte, 1, MSG_DONTWAIT);
    // recv returns 0 at end of file, and an error other than EAGAIN or EWOULDBLOCK, such as a
    // reset, also counts as closed. Data, or nothing yet to read, means still open.
    return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// 400 connections for each available family send half a header line and stop. A full request must
// still be answered on each family, and the thread count may grow by fewer than 50, so the server
// cannot be giving each connection a thread.
TEST_F(HttpServer, TricklingClientsHoldNoThreadsAndAreCutOffWhileOthersAreServed) {
    std::vector<int> families = {AF_INET};
    try {
        // One connect decides whether an IPv6 loopback exists; EConnectFailed means it does not,
        // and only IPv4 is used.
        close(ConnectLoopback(Port(), AF_INET6));
        families.push_back(AF_INET6);
    } catch (const EConnectFailed&) {
        // No IPv6 loopback here.
    }
    const int threadsBefore = ThreadCount();
    std::vector<int> slow;
    for (int family : families)
        for (int i = 0; i < 400; ++i) {
            slow.push_back(ConnectLoopback(Port(), family));
            SendAll(slow.back(), "GET /index.htm HTTP/1.1\r\nHo");
        }
    for (int family : families) {
        const THttpReply reply =
            Exchange(Port(), "GET /index.htm HTTP/1.1\r\nHost: localhost\r\n\r\n", family);
        EXPECT_EQ(reply.Status, 200) << family;
        EXPECT_EQ(reply.Body, "<p>index</p>");
    }
    EXPECT_LT(ThreadCount() - threadsBefore, 50) << "a thread per connection";

    // One byte a second keeps each connection busy, but its request never
    // completes: the server must end it all the same.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t open = slow.size();
    // Once a second, every socket still open is checked and fed one byte. A socket the server
    // closed, or one where the send fails, is closed here and set to -1. The loop ends when none
    // remain or after 30 s.
    while (open > 0 && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        open = 0;
        for (int& fd : slow) {
            if (fd < 0)
                continue;
            // MSG_NOSIGNAL keeps a send on a reset socket from raising SIGPIPE, which would end
            // the test process; MSG_DONTWAIT keeps a full send buffer from blocking.
            if (ClosedByServer(fd) || send(fd, "s", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                close(fd);
                fd = -1;
            } else {
                ++open;
            }
        }
    }
    EXPECT_EQ(open, 0u) << "trickling connections still open";
    for (int fd : slow)
        if (fd >= 0)
            close(fd);
    // The server must still serve after dropping every trickling client.
    EXPECT_EQ(Get(Port(), "/index.htm").Status, 200);
}

// Returns the message of the runtime_error thrown by SetActive(true), after checking the module
// stayed inactive, or "started" if nothing was thrown.
std::string StartError(THttpServerDataModule& module) {
    try {
        module.SetActive(true);
    } catch (const std::runtime_error& e) {
        EXPECT_FALSE(module.Active());
        return e.what();
    }
    return "started";
}

TEST(HttpServerStart, PortInUseIsReportedWithTheReason) {
    TTempFolder root;
    // holder keeps the port bound, so starting there must fail with the fixed message, a newline,
    // and the system's text for EADDRINUSE.
    TListeningPort holder;

    THttpServerDataModule module;
    module.WebRoot = root.Path();
    module.Port = holder.Port();
    EXPECT_EQ(StartError(module),
              std::string("ポートがすでに使われています。\n") + std::strerror(EADDRINUSE));
}

TEST(HttpServerStart, PortTakenOnlyOnTheIpv6LoopbackIsAStartFailureToo) {
    TTempFolder root;
    // A listener on the IPv6 loopback alone is enough to make the start fail with the same
    // message.
    const TListeningPort taken6(AF_INET6);
    THttpServerDataModule module;
    module.WebRoot = root.Path();
    module.Port = taken6.Port();
    EXPECT_EQ(StartError(module),
              std::string("ポートがすでに使われています。\n") + std::strerror(EADDRINUSE));
}

TEST(HttpServerStart, PortsOutsideTheRangeAreNamedAsSuch) {
    TTempFolder root;
    // -1, 65536 and 70000 lie outside 1 to 65535 and are refused with a message that names the
    // number.
    for (int port : {-1, 65536, 70000}) {
        THttpServerDataModule module;
        module.WebRoot = root.Path();
        module.Port = port;
        EXPECT_EQ(StartError(module), "ポート番号 " + std::to_string(port) +
                                          " は使えません。1 から 65535 の番号を指定してください。");
    }
    THttpServerDataModule chosen;
    chosen.WebRoot = root.Path();
    // 0 is not refused: a free port is chosen, written back into Port and served on.
    chosen.Port = 0;
    EXPECT_EQ(StartError(chosen), "started");
    EXPECT_GT(chosen.Port, 0);
    EXPECT_EQ(Get(chosen.Port, "/").Status, 200);
}

TEST(HttpServerStart, WebRootMustBeAnExistingFolderOfOurOwn) {
    TTempFolder folder;
    ASSERT_EQ(symlink(folder.Path().c_str(), (folder.Path() + "/link").c_str()), 0);
    WriteFile(folder.Path() + "/file", "");
    // A missing path, a symbolic link to a real folder, and a plain file all give the same
    // message, so the root must be a folder itself, not one reached through a link.
    for (const std::string& root :
         {folder.Path() + "/missing", folder.Path() + "/link", folder.Path() + "/file"}) {
        THttpServerDataModule module;
        module.WebRoot = root;
        EXPECT_EQ(StartError(module), "ウェブルートに指定されたディレクトリが存在しません。")
            << root;
    }
}

// Reuses the whole HttpServer fixture under a separate suite name.
class HttpServerConcurrency : public HttpServer {};

// A request for something ready is answered by the network thread: it does
// not queue behind requests that hold every worker while they unpack.
TEST_F(HttpServerConcurrency, ReadyFilesAreAnsweredWhileEveryWorkerWaits) {
    WriteFile(root + "/slow.htm", "unpacked at last");
    std::mutex lock;
    std::condition_variable changed;
    size_t waiting = 0;
    bool released = false;
    // Only slow.htm gets a Prepare callback. Where RequestMayWait() is false it returns Waits at
    // once; where waiting is allowed it counts itself in waiting and blocks until released is set.
    server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
        TResolution file = TResolution::FileAt(path);
        if (path == root + "/slow.htm")
            file.Prepare = [&] {
                if (!RequestMayWait())
                    return TPreparation{TPreparation::TKind::Waits, {}};
                std::unique_lock held(lock);
                ++waiting;
                changed.notify_all();
                changed.wait(held, [&] { return released; });
                return TPreparation{};
            };
        return file;
    };
    // HttpWorkerThreads + 4 slow requests occupy every worker and leave 4 more queued.
    const size_t slowCount = HttpWorkerThreads + 4;
    std::vector<THttpReply> slowReplies(slowCount);
    std::vector<std::thread> slow;
    for (size_t i = 0; i < slowCount; ++i)
        slow.emplace_back([&, i] { slowReplies[i] = Get(Port(), "/slow.htm"); });
    {
        std::unique_lock held(lock);
        // Waits up to 30 s for exactly HttpWorkerThreads callbacks to be blocked, that is, for
        // every worker to be held.
        EXPECT_TRUE(changed.wait_for(held, 30s, [&] { return waiting == HttpWorkerThreads; }))
            << waiting << " workers waiting";
    }
    // The release below runs only after this Get returns, so a request for a ready file must be
    // answered while every worker is held, or this Get cannot complete.
    const THttpReply ready = Get(Port(), "/index.htm");
    {
        std::lock_guard held(lock);
        // Still equal means no queued slow request reached Prepare, so no worker was freed early.
        EXPECT_EQ(waiting, HttpWorkerThreads) << "a slow request was answered before release";
        released = true;
    }
    changed.notify_all();
    for (std::thread& thread : slow)
        thread.join();
    EXPECT_EQ(ready.Status, 200);
    EXPECT_EQ(ready.Body, "<p>index</p>");
    for (const THttpReply& reply : slowReplies) {
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Body, "unpacked at last");
    }
}

// 6 readers each fetch a 20 KiB page 15 times while 3 breakers each cut off a 256 MiB download.
// All 90 page reads must be whole, the resolver must run exactly 6 × 15 + 3 = 93 times, and the
// log must hold exactly 3 big.bin records.
TEST_F(HttpServerConcurrency, ParallelClientsGetWholeFilesAndEveryBreakIsLogged) {
    const std::string page = Bytes(20 * 1024);
    WriteFile(root + "/page.htm", page);
    MakeSparseFile(root + "/big.bin", off_t(256) << 20);
    std::atomic<int> requests{0};
    server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
        ++requests;
        return TResolution::FileAt(path);
    };

    constexpr int Readers = 6, Breakers = 3, Rounds = 15;
    std::atomic<int> whole{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < Readers; ++i)
        clients.emplace_back([&] {
            for (int r = 0; r < Rounds; ++r) {
                const THttpReply reply = Get(Port(), "/page.htm");
                if (reply.Status == 200 && reply.Body == page)
                    ++whole;
            }
        });
    for (int i = 0; i < Breakers; ++i)
        clients.emplace_back([&] { BreakOffDownload(Port(), "/big.bin"); });
    for (auto& client : clients)
        client.join();

    EXPECT_EQ(whole.load(), Readers * Rounds);
    EXPECT_EQ(requests.load(), Readers * Rounds + Breakers);
    auto records = [&] {
        const std::string log = Log();
        size_t count = 0;
        // Counts occurrences of the record's url line; ++at moves the search past each match so no
        // match is counted twice.
        for (size_t at = 0; (at = log.find("url=/big.bin\r\n", at)) != std::string::npos; ++at)
            ++count;
        return count;
    };
    // Polls up to 5 s for the third record, then waits 100 ms more so that any extra record would
    // be counted.
    for (int i = 0; i < 200 && records() < Breakers; ++i)
        std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(records(), size_t(Breakers));
}

} // namespace
