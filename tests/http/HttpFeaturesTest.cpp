// What browsers expect of a local server, against the real server on
// loopback: byte ranges, validators, error pages, charsets of plain text, the
// root page, folder redirects, Fetch Metadata, both loopback addresses, and
// files that must not be served through links.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "CodePageScope.h"
#include "http/SiaErrorLog.h"
#include "http/SiaHttpServer.h"
#include "http/SiaValidators.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "support/Files.h"
#include "support/HttpClient.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;

// Repeats a to z, so each offset holds a predictable byte and a wrong range shows in the body
// comparison.
std::string Counting(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

// Builds a minimal HTTP/1.1 request with a localhost Host; extra headers must each end in CR LF,
// and the final CR LF closes the header block.
THttpReply Request(int port, const std::string& target, const std::string& headers = "",
                   const std::string& method = "GET") {
    return Exchange(port,
                    method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
}

// Each test gets a temporary base folder made current, a web root inside it holding data.bin, and
// a server started in SetUp.
class HttpFeatures : public ::testing::Test {
protected:
    TTempFolder base;
    std::string root = base.Path() + "/root";
    // Making base current puts the error log there, where Log reads it, outside the web root the
    // server serves.
    TCurrentFolderScope here{base.Path()};
    THttpServerDataModule server;
    const std::string data = Counting(1000);

    void SetUp() override {
        ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
        WriteFile(root + "/data.bin", data);
        server.WebRoot = root;
        // Port 0 lets the server choose a free port; Port() reads the chosen one back from this
        // same field after SetActive(true).
        server.Port = 0;
        server.SetActive(true);
    }
    int Port() const { return server.Port; }
    std::string Log() const { return ReadFile(base.Path() + "/" + ErrorLogFileName); }
};

TEST_F(HttpFeatures, SingleByteRangesAreAnsweredWithExactlyThoseBytes) {
    const struct {
        const char* range;
        int status;
        std::string contentRange;
        std::string body;
    } cases[] = {
        {"", 200, "", data},
        {"bytes=0-99", 206, "bytes 0-99/1000", data.substr(0, 100)},
        {"bytes=900-", 206, "bytes 900-999/1000", data.substr(900)},
        {"bytes=-10", 206, "bytes 990-999/1000", data.substr(990)},
        {"bytes=990-5000", 206, "bytes 990-999/1000", data.substr(990)},
        {"bytes=-5000", 206, "bytes 0-999/1000", data},
        {"bytes=999-999", 206, "bytes 999-999/1000", data.substr(999)},
        {"Bytes = 5-6", 200, "", data},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=1000-2000", 416, "bytes */1000", ""},
        {"bytes=-0", 416, "bytes */1000", ""},
        {"bytes=5-2", 200, "", data},
        {"bytes=x-2", 200, "", data},
        {"bytes=-", 200, "", data},
        {"items=0-9", 200, "", data},
        {"bytes=99999999999999999999999-", 200, "", data},
        {"bytes=0-1,5-6", 200, "", data},
    };
    for (const auto& c : cases) {
        // An empty range string means no Range header is sent at all.
        const std::string header = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        const THttpReply reply = Request(Port(), "/data.bin", header);
        EXPECT_EQ(reply.Status, c.status) << c.range;
        EXPECT_EQ(reply.Header("content-range"), c.contentRange) << c.range;
        EXPECT_EQ(reply.Body, c.body) << c.range;
        EXPECT_EQ(reply.Header("content-length"), std::to_string(c.body.size())) << c.range;
        // Accept-Ranges is checked only on 200 and 206 answers.
        if (c.status != 416) {
            EXPECT_EQ(reply.Header("accept-ranges"), "bytes") << c.range;
        }
    }
}

TEST_F(HttpFeatures, IfRangeHonoursTheRangeOnlyForTheCurrentFile) {
    const THttpReply plain = Request(Port(), "/data.bin");
    const std::string tag = plain.Header("etag");
    const std::string modified = plain.Header("last-modified");
    const struct {
        std::string ifRange;
        int status;
    } cases[] = {
        {tag, 206},
        {modified, 206},
        {"\"another\"", 200},
        {"W/" + tag, 200}, // a weak tag never allows a range
        {"Sun, 06 Nov 1994 08:49:37 GMT", 200},
        {"not a date", 200},
    };
    // A matching strong tag or the exact Last-Modified date keeps the range (206); another tag, a
    // weak tag, an older date or an unreadable value drops it, and the whole file comes back
    // (200).
    for (const auto& c : cases)
        EXPECT_EQ(
            Request(Port(), "/data.bin", "Range: bytes=0-9\r\nIf-Range: " + c.ifRange + "\r\n")
                .Status,
            c.status)
            << c.ifRange;
}

TEST_F(HttpFeatures, RangeOfAHugeFileIsStreamedFromItsOffset) {
    const std::string path = root + "/huge.bin";
    WriteFile(path, "");
    // 5 << 30 is 5 GiB, past any 32-bit offset; truncate grows the file as a hole, so almost no
    // disk is used.
    const off_t size = off_t(5) << 30; // sparse: the server must not read it whole
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(size - 4);
        file.write("tail", 4);
    }
    const THttpReply reply = Request(Port(), "/huge.bin", "Range: bytes=-6\r\n");
    EXPECT_EQ(reply.Status, 206);
    // The suffix of 6 from 5368709120 bytes starts at 5368709114: two zero bytes of the hole, then
    // the 4 bytes written at size − 4.
    EXPECT_EQ(reply.Header("content-range"), "bytes 5368709114-5368709119/5368709120");
    EXPECT_EQ(reply.Body, std::string("\0\0tail", 6));
}

// The header maps of HEAD and GET agree for every kind of answer. Date is
// left out: the two answers may fall into different seconds.
TEST_F(HttpFeatures, HeadersAreTheSameInResponsesToHeadAndGetRequests) {
    WriteFile(root + "/note.txt", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E text");
    const std::string tag = Request(Port(), "/data.bin").Header("etag");
    const struct {
        std::string target, headers;
    } cases[] = {
        {"/data.bin", ""},
        {"/data.bin", "Range: bytes=10-19\r\n"},
        {"/data.bin", "Range: bytes=5000-\r\n"},
        {"/data.bin", "If-None-Match: " + tag + "\r\n"},
        {"/note.txt", ""},
        {"/missing.htm", ""},
        {"/", ""},
        {"/data.bin", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: image\r\n"},
    };
    // The cases cover 200, 206, 416 and 304 answers, a text file with a charset, a 404, the root
    // page and a cross-site refusal.
    for (const auto& c : cases) {
        THttpReply get = Request(Port(), c.target, c.headers, "GET");
        THttpReply head = Request(Port(), c.target, c.headers, "HEAD");
        get.Headers.erase("date");
        head.Headers.erase("date");
        EXPECT_EQ(head.Status, get.Status) << c.target << " " << c.headers;
        EXPECT_EQ(head.Headers, get.Headers) << c.target << " " << c.headers;
        // HEAD carries no body, even when its headers announce a length.
        EXPECT_EQ(head.Body, "");
    }
}

TEST_F(HttpFeatures, ValidatorsAnswerRevisitsWith304UntilTheFileChanges) {
    const THttpReply first = Request(Port(), "/data.bin");
    const std::string tag = first.Header("etag");
    const std::string modified = first.Header("last-modified");
    struct stat st;
    ASSERT_EQ(stat((root + "/data.bin").c_str(), &st), 0);
    EXPECT_EQ(modified, HttpDate(st.st_mtime));
    // A strong tag is quoted, so 18 characters leave 16 between the quotes.
    ASSERT_EQ(tag.size(), 18u);
    EXPECT_EQ(tag.front(), '"'); // strong
    // no-cache makes a browser revalidate each time, which is what sends the conditional requests
    // tested below.
    EXPECT_EQ(first.Header("cache-control"), "no-cache");

    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"If-None-Match: " + tag + "\r\n", 304},
        {"If-None-Match: \"other\", " + tag + "\r\n", 304},
        {"If-None-Match: W/" + tag + "\r\n", 304},
        {"If-None-Match: *\r\n", 304},
        {"If-None-Match: \"other\"\r\n", 200},
        {"If-Modified-Since: " + modified + "\r\n", 304},
        {"If-Modified-Since: " + HttpDate(st.st_mtime + 3600) + "\r\n", 304},
        {"If-Modified-Since: " + HttpDate(st.st_mtime - 1) + "\r\n", 200},
        {"If-Modified-Since: yesterday\r\n", 200},
        // If-None-Match wins over a date that would allow 304.
        {"If-None-Match: \"other\"\r\nIf-Modified-Since: " + modified + "\r\n", 200},
    };
    // Any listed tag, weak or strong, or * gives 304; If-Modified-Since gives 304 for a date at or
    // after the file's time and 200 for an earlier or unreadable one.
    for (const auto& c : cases) {
        const THttpReply reply = Request(Port(), "/data.bin", c.headers);
        EXPECT_EQ(reply.Status, c.status) << c.headers;
        if (c.status == 304) {
            EXPECT_EQ(reply.Body, "");
            EXPECT_EQ(reply.Header("etag"), tag);
        }
    }

    // UTIME_OMIT leaves the access time alone; the modification time moves 10 seconds ahead, so
    // both earlier validators stop matching.
    const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root + "/data.bin").c_str(), times, 0), 0);
    EXPECT_EQ(Request(Port(), "/data.bin", "If-None-Match: " + tag + "\r\n").Status, 200);
    // The old date is now earlier than the file's time, so it no longer allows 304.
    EXPECT_EQ(Request(Port(), "/data.bin", "If-Modified-Since: " + modified + "\r\n").Status, 200);
}

TEST_F(HttpFeatures, EntryValidatorsAnswer304WithoutPreparingTheFile) {
    TEntryFacts facts{12345, 1700000000123456789, "html/page.htm", 1600000000, 42};
    const TValidator validator = EntryValidator(facts);
    // The nanosecond archive time cut to whole seconds is 1700000000, later than the entry's
    // 1600000000, so it becomes Last-Modified.
    EXPECT_EQ(validator.LastModified, 1700000000); // the archive is the later
    std::atomic<int> prepared{0};
    // Only page.htm under site resolves, to a file that does not exist yet, carrying the facts and
    // a Prepare step that writes it; every other path resolves empty.
    server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
        if (path != root + "/site/page.htm")
            return TResolution{};
        TResolution entry = TResolution::FileAt(path);
        entry.Facts = facts;
        entry.Prepare = [&, path] {
            ++prepared;
            ForceDirectories(root + "/site");
            WriteFile(path, "page");
            return TPreparation{};
        };
        return entry;
    };
    const THttpReply revisit =
        Request(Port(), "/site/page.htm", "If-None-Match: " + validator.ETag + "\r\n");
    // A matching tag is answered from the facts alone, so Prepare must not have run.
    EXPECT_EQ(revisit.Status, 304);
    EXPECT_EQ(prepared.load(), 0);

    const THttpReply fresh = Request(Port(), "/site/page.htm");
    EXPECT_EQ(fresh.Status, 200);
    EXPECT_EQ(fresh.Header("etag"), validator.ETag); // the same tag once unpacked
    EXPECT_EQ(fresh.Header("last-modified"), HttpDate(validator.LastModified));
    // A plain request runs Prepare once, and the tag served for the written file equals the one
    // computed from the facts.
    EXPECT_EQ(prepared.load(), 1);

    // Any fact of the listing changes the tag.
    const std::function<void(TEntryFacts&)> changes[] = {
        [](TEntryFacts& f) { f.ArchiveSize++; },    [](TEntryFacts& f) { f.ArchiveModifiedNs++; },
        [](TEntryFacts& f) { f.EntryPath += "x"; }, [](TEntryFacts& f) { f.EntryModified++; },
        [](TEntryFacts& f) { f.EntrySize++; },
    };
    // Each lambda changes one fact of a fresh copy, so each check covers a single field.
    for (const auto& change : changes) {
        TEntryFacts changed = facts;
        change(changed);
        EXPECT_NE(EntryValidator(changed).ETag, validator.ETag);
    }
}

TEST_F(HttpFeatures, ErrorsAreSmallPagesInTheCodePageNamingThePath) {
    // The path is percent-encoded markup; the page must show it decoded and then escaped.
    const THttpReply missing = Request(Port(), "/%3Cb%3E%26x.htm");
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Header("content-type"), "text/html; charset=UTF-8");
    EXPECT_EQ(missing.Body, "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>404 Not "
                            "Found</title></head>\n<body>\n<h1>404 Not Found</h1>\n"
                            "<p>ファイルが見つかりませんでした。</p>\n"
                            "<p>パス: <code>/&lt;b&gt;&amp;x.htm</code></p>\n</body></html>\n");

    WriteFile(base.Path() + "/outside.htm", "outside");
    const struct {
        std::string request;
        int status;
        const char* title;
    } cases[] = {
        {"GET /../outside.htm HTTP/1.1\r\nHost: localhost\r\n\r\n", 403, "403 Forbidden"},
        {"GET /x.htm HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403, "403 Forbidden"},
        {"DELETE /x.htm HTTP/1.1\r\nHost: localhost\r\n\r\n", 501, "501 Not Implemented"},
    };
    // A path climbing out of the root, a foreign Host and an unsupported method each get a small
    // HTML page with the status as heading and the path in a code element.
    for (const auto& c : cases) {
        const THttpReply reply = Exchange(Port(), c.request);
        EXPECT_EQ(reply.Status, c.status);
        EXPECT_EQ(reply.Header("content-type"), "text/html; charset=UTF-8");
        EXPECT_NE(reply.Body.find(std::string("<h1>") + c.title + "</h1>"), std::string::npos);
        EXPECT_NE(reply.Body.find("<code>/"), std::string::npos);
    }

    // A resolver that throws turns every request into a 500.
    server.OnResolveRequest = [](THttpServerDataModule&, const std::string&) -> TResolution {
        throw std::runtime_error("DLLが見つかりません。");
    };
    // With the code page set to CP932, both the content-type and the meta tag name Shift_JIS
    // instead of UTF-8.
    const CodePageScope cp932(TCodePage::Cp932);
    const THttpReply failed = Request(Port(), "/a.htm");
    EXPECT_EQ(failed.Status, 500);
    EXPECT_EQ(failed.Header("content-type"), "text/html; charset=Shift_JIS");
    // "ファイルを用意できませんでした。" in Shift-JIS.
    EXPECT_NE(
        failed.Body.find("<p>\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x97\x70\x88\xD3\x82\xC5"
                         "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42</p>"),
        std::string::npos);
    EXPECT_NE(failed.Body.find("<meta charset=\"Shift_JIS\">"), std::string::npos);
}

TEST_F(HttpFeatures, PlainTextNamesTheCharsetItIsWrittenIn) {
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87";
    const struct {
        const char* name;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"utf8.txt", "text: " + japanese, "text/plain; charset=UTF-8"},
        {"latin.txt",
         "Stra\xC3\x9F"
         "e und Caf\xC3\xA9",
         "text/plain; charset=UTF-8"},
        {"sjis.txt", "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x95\xB6\x8F\xCD",
         "text/plain; charset=Shift_JIS"},
        {"eucjp.txt", "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xCA\xB8\xBE\xCF",
         "text/plain; charset=EUC-JP"},
        {"jis.txt",
         "\x1B$B"
         "F|K\\"
         "\x1B(B",
         "text/plain; charset=ISO-2022-JP"},
        {"ascii.txt", "plain ASCII text\n", "text/plain"},
        {"page.htm", "<p>" + japanese + "</p>", "text/html"},
    };
    // Each file is fetched back unchanged and only its content-type differs: UTF-8, Shift_JIS,
    // EUC-JP and ISO-2022-JP text names its charset, pure ASCII names none, and the HTML page gets
    // no charset here even though it holds UTF-8.
    for (const auto& c : cases) {
        WriteFile(root + "/" + c.name, c.bytes);
        const THttpReply reply = Request(Port(), std::string("/") + c.name);
        EXPECT_EQ(reply.Header("content-type"), c.type) << c.name;
        EXPECT_EQ(reply.Body, c.bytes) << c.name;
    }
}

TEST_F(HttpFeatures, RootListsTheOpenArchivesWithLinksToTheirStartPages) {
    // With no OnListSites handler, the root page shows only a notice that nothing is open.
    const THttpReply empty = Request(Port(), "/");
    EXPECT_EQ(empty.Status, 200);
    EXPECT_EQ(empty.Header("content-type"), "text/html; charset=UTF-8");
    EXPECT_NE(empty.Body.find("アーカイブは開かれていません。"), std::string::npos);

    // Names are HTML-escaped, and in the href the & of the query becomes &amp; while its percent
    // escapes stay as they are.
    server.OnListSites = [](THttpServerDataModule&) {
        return std::vector<TSiteLink>{{"manual", "/manual/index.htm", {}},
                                      {"<b>&co", "/%3Cb%3E%26co/index.htm?a=1&b=2", {}}};
    };
    const THttpReply listed = Request(Port(), "/");
    EXPECT_NE(listed.Body.find("<li><a href=\"/manual/index.htm\">manual</a></li>\n"
                               "<li><a href=\"/%3Cb%3E%26co/index.htm?a=1&amp;b=2\">"
                               "&lt;b&gt;&amp;co</a></li>\n"),
              std::string::npos);
}

TEST_F(HttpFeatures, RedirectGoesToTheResolvedLocationWithTheQueryKept) {
    // Only two resolved paths redirect; everything else resolves empty and ends as 404.
    server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
        if (path == root + "/docs" || path == root + "/docs/html")
            return TResolution::RedirectTo(path == root + "/docs" ? "/docs/" : "/docs/html/");
        return TResolution{};
    };
    const struct {
        std::string target;
        int status;
        std::string location;
    } cases[] = {
        {"/docs", 301, "/docs/"},
        {"/docs/html", 301, "/docs/html/"},
        {"/docs/html?x=1", 301, "/docs/html/?x=1"},
        {"/d%6Fcs", 301, "/docs/"}, // built from what was resolved, not echoed
        {"//evil.example/../docs", 301, "/docs/"},
        {"//evil.example/..%2fdocs", 301, "/docs/"},
        {"/docs/", 404, ""},
        {"/docs/other", 404, ""},
    };
    // The query is appended to the resolved location, and an encoded letter, a leading double
    // slash or a .. step in the target never reaches Location, which stays a bare path.
    for (const auto& c : cases) {
        const THttpReply reply = Request(Port(), c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        EXPECT_EQ(reply.Header("location"), c.location) << c.target;
    }
}

TEST_F(HttpFeatures, CrossSiteSubresourcesAreRefusedBeforeAnythingIsPrepared) {
    std::atomic<int> prepared{0};
    // Every path resolves to a file whose Prepare only counts calls; data.bin already exists, so
    // served requests still succeed.
    server.OnResolveRequest = [&](THttpServerDataModule&, const std::string& path) {
        TResolution file = TResolution::FileAt(path);
        file.Prepare = [&] {
            ++prepared;
            return TPreparation{};
        };
        return file;
    };
    const struct {
        const char *site, *mode, *dest;
        int status;
    } cases[] = {
        {nullptr, nullptr, nullptr, 200},
        {"cross-site", "navigate", "document", 200},
        {"cross-site", "no-cors", "image", 403},
        {"cross-site", "cors", "empty", 403},
        {"cross-site", "navigate", "iframe", 403},
        {"cross-site", nullptr, nullptr, 403},
        // Another port of localhost is another site's.
        {"same-origin", "no-cors", "script", 200},
        {"same-site", "cors", "empty", 403},
        {"none", "navigate", "document", 200},
    };
    // Counts the requests expected to succeed, to compare with the Prepare count: a refused
    // request must never reach Prepare.
    int served = 0;
    // No metadata, a cross-site top-level document navigation, same-origin and none are served;
    // cross-site or same-site subresources, frames, or a bare cross-site header get 403.
    for (const auto& c : cases) {
        std::string headers;
        if (c.site)
            headers += std::string("Sec-Fetch-Site: ") + c.site + "\r\n";
        if (c.mode)
            headers += std::string("Sec-Fetch-Mode: ") + c.mode + "\r\n";
        if (c.dest)
            headers += std::string("Sec-Fetch-Dest: ") + c.dest + "\r\n";
        EXPECT_EQ(Request(Port(), "/data.bin", headers).Status, c.status) << headers;
        served += c.status == 200;
    }
    EXPECT_EQ(prepared.load(), served);
}

TEST_F(HttpFeatures, PlusSignIsItselfFirstAndASpaceWhenThatNamesNothing) {
    // x y.htm and x+y.htm both exist, so a plus is tried literally first; only space.htm has no
    // plus form, so there the plus falls back to a space.
    WriteFile(root + "/c++.htm", "c plus plus");
    WriteFile(root + "/x y.htm", "with space");
    WriteFile(root + "/x+y.htm", "with plus");
    WriteFile(root + "/only space.htm", "only space");
    const struct {
        const char* target;
        std::string body;
    } cases[] = {
        {"/c++.htm", "c plus plus"},        {"/c%2B%2B.htm", "c plus plus"},
        {"/x+y.htm", "with plus"},          {"/x%2By.htm", "with plus"},
        {"/x%20y.htm", "with space"},       {"/only+space.htm", "only space"},
        {"/only%2Bspace.htm", "not found"}, // an escaped '+' is never a space
    };
    for (const auto& c : cases) {
        const THttpReply reply = Request(Port(), c.target);
        // A 404 is mapped to the text "not found", so one comparison covers both kinds of outcome.
        EXPECT_EQ(reply.Status == 404 ? "not found" : reply.Body, c.body) << c.target;
    }
}

TEST_F(HttpFeatures, LinksAreNotFollowedOutOfTheWebRoot) {
    WriteFile(base.Path() + "/secret.htm", "secret");
    ASSERT_EQ(mkdir((base.Path() + "/elsewhere").c_str(), 0700), 0);
    WriteFile(base.Path() + "/elsewhere/page.htm", "elsewhere");
    ASSERT_EQ(mkdir((root + "/real").c_str(), 0700), 0);
    WriteFile(root + "/real/page.htm", "inside");
    // Four links: files and folders, pointing both outside and inside the root; every path through
    // any of them must be refused.
    ASSERT_EQ(symlink((base.Path() + "/secret.htm").c_str(), (root + "/link.htm").c_str()), 0);
    ASSERT_EQ(symlink((root + "/data.bin").c_str(), (root + "/inner.bin").c_str()), 0);
    ASSERT_EQ(symlink((base.Path() + "/elsewhere").c_str(), (root + "/out").c_str()), 0);
    ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/alias").c_str()), 0);
    const struct {
        const char* target;
        int status;
        std::string body;
    } cases[] = {
        {"/link.htm", 403, ""},       // a linked file outside
        {"/inner.bin", 403, ""},      // a linked file, even inside
        {"/out/page.htm", 403, ""},   // through a linked folder outside
        {"/alias/page.htm", 403, ""}, // a linked folder, even one that stays inside
        {"/real/page.htm", 200, "inside"},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Request(Port(), c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.Body, c.body) << c.target;
        } else {
            // A refused reply must not leak the linked file's contents.
            EXPECT_EQ(reply.Body.find("secret"), std::string::npos);
        }
    }
}

TEST_F(HttpFeatures, StoppingTheServerDuringATransferLogsNothing) {
    WriteFile(root + "/big.bin", "");
    // A 256 MiB hole, large enough that the transfer is still running when the server stops.
    ASSERT_EQ(truncate((root + "/big.bin").c_str(), off_t(256) << 20), 0);
    const int fd = ConnectLoopback(Port());
    SendAll(fd, "GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n");
    char buffer[4096];
    // Waiting for the first bytes makes sure the server is mid-transfer before it is stopped.
    ASSERT_GT(recv(fd, buffer, sizeof buffer, 0), 0); // the transfer has begun
    std::this_thread::sleep_for(100ms);
    server.SetActive(false);
    close(fd);
    // The connection broken by stopping must not be recorded as an error, so the log stays empty.
    EXPECT_EQ(Log(), "");
}

TEST_F(HttpFeatures, AnswersOnTheIpv6LoopbackToo) {
    // AF_INET6 makes the client connect over ::1, and Host carries the bracketed address with the
    // port.
    const THttpReply reply = Exchange(
        Port(), "GET /data.bin HTTP/1.1\r\nHost: [::1]:" + std::to_string(Port()) + "\r\n\r\n",
        AF_INET6);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, data);
}

// Every socket listening on the port, from the kernel's tables.
std::vector<std::string> ListeningAddresses(int port) {
    std::vector<std::string> found;
    char hexPort[8];
    // The port as four upper-case hex digits after a colon, as the kernel writes it; port 8080
    // gives :1F90.
    std::snprintf(hexPort, sizeof hexPort, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(ReadFile(table));
        std::string line;
        // Skips the first line, which holds the column headings.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // State 0A is LISTEN; the local field ends in :PORT, and what comes before it is the
            // address.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hexPort)
                found.push_back(local.substr(0, local.size() - 5));
        }
    }
    // Sorted, so the result compares with a fixed list whatever order the tables list sockets in.
    std::sort(found.begin(), found.end());
    return found;
}

// Exactly these two entries, so the server has no listener on any other address.
TEST_F(HttpFeatures, ListensOnTheLoopbackAddressesOnly) {
    // 127.0.0.1 and ::1 as the kernel writes them.
    EXPECT_EQ(ListeningAddresses(Port()),
              (std::vector<std::string>{"00000000000000000000000001000000", "0100007F"}));
}

} // namespace
