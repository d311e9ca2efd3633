// The real program's core between archives, pages and users that do not
// trust each other: each archive answers on its own origin, a page of one
// gets nothing of another, redirects stay on our origins, full-path URLs
// tell nothing of what they do not open, and only listed entries are served.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "EndToEndSupport.h"
#include "http/SiaErrorLog.h"
#include "support/OrdinaryUser.h"

namespace {

using namespace endtoend;

// What a browser says of a request, as Sec-Fetch-* headers.
struct TFetch {
    // Site, Mode and Dest are the header values. A null Site stands for a client that sends none,
    // and then Mode and Dest are not read.
    const char* Site;
    const char* Mode;
    const char* Dest;
    std::string Headers() const {
        if (!Site)
            return "";
        return std::string("Sec-Fetch-Site: ") + Site + "\r\nSec-Fetch-Mode: " + Mode +
               "\r\nSec-Fetch-Dest: " + Dest + "\r\n";
    }
};
// Own requests come from a page on the host asked and Other ones from another site. Typed is the
// user's own navigation, as from the address bar or a bookmark.
const TFetch NoBrowser{nullptr, nullptr, nullptr};
const TFetch Typed{"none", "navigate", "document"};
const TFetch OwnFetch{"same-origin", "cors", "empty"};
const TFetch OwnScript{"same-origin", "no-cors", "script"};
const TFetch OwnFrame{"same-origin", "navigate", "iframe"};
const TFetch OwnLink{"same-origin", "navigate", "document"};
const TFetch OtherFetch{"cross-site", "cors", "empty"};
const TFetch OtherScript{"cross-site", "no-cors", "script"};
const TFetch OtherFrame{"cross-site", "navigate", "iframe"};
const TFetch OtherLink{"cross-site", "navigate", "document"};

class Isolation : public ::testing::Test {
protected:
    // Hostile's page tries to fetch the other archive's folder. Every entry of Private contains
    // "PRIVATE", so any body holding that word shows a leak.
    Isolation() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, true, false, true};
        Hostile = MakeArchiveOf(Temp.Scratch.Path(), "exfil.zip",
                                {{"index.html", "<script>fetch('/private/')</script>"}});
        Private = MakeArchiveOf(Temp.Scratch.Path(), "private.zip",
                                {{"index.html", "PRIVATE-SECRET"}, {"docs/a.html", "PRIVATE-A"}});
    }
    // The Host header names the label and the port, as a browser sends it; an archive's origin is
    // its name under localhost.
    THttpReply Ask(const std::string& host, const std::string& target, const TFetch& fetch) {
        return Exchange(Config.PortNo, "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                                           std::to_string(Config.PortNo) + "\r\n" +
                                           fetch.Headers() + "\r\n");
    }
    std::string Origin(const std::string& label) const {
        return "http://" + label + ":" + std::to_string(Config.PortNo);
    }

    // Runtime precedes RuntimeFolder, which reads its path, and Temp precedes Here and Browser,
    // which use its scratch folder, so the order of these members matters.
    TTempFolder Runtime;
    TTempFolder Place; // where another user may work
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TCurrentFolderScope Here{Temp.Scratch.Path()}; // the error log lands here
    TBrowserRecorder Browser;
    TMainConfig Config;
    std::string Hostile, Private;
};

// Each row gives host, target and fetch kind with the status and Location expected. The hostile
// page's own origin may not read another archive's paths or the root, and cross-site requests to
// the private or root origin are refused.
TEST_F(Isolation, APageOfOneArchiveGetsNothingOfAnotherNorTheListOfSites) {
    TProgramRun run(Config, {Hostile, Private});
    // An empty location means the reply must carry no Location value.
    const struct {
        std::string host, target;
        TFetch fetch;
        int status;
        std::string location;
    } cases[] = {
        // The hostile page's own origin naming the other archive's paths.
        {"exfil.localhost", "/private/index.html", OwnFetch, 403, ""},
        {"exfil.localhost", "/private/index.html", OwnScript, 403, ""},
        {"exfil.localhost", "/private/index.html", OwnFrame, 403, ""},
        {"exfil.localhost", "/private/", OwnFetch, 403, ""},
        {"exfil.localhost", "/", OwnFetch, 403, ""},
        {"exfil.localhost", "/", OwnFrame, 403, ""},
        {"exfil.localhost", "/nothing/x", OwnFetch, 403, ""},
        // Reaching out to the other archive's origin and to the list.
        {"private.localhost", "/private/index.html", OtherFetch, 403, ""},
        {"private.localhost", "/private/index.html", OtherScript, 403, ""},
        {"private.localhost", "/private/index.html", OtherFrame, 403, ""},
        {"localhost", "/private/index.html", OtherFetch, 403, ""},
        {"localhost", "/private/index.html", OtherScript, 403, ""},
        {"localhost", "/", OtherFetch, 403, ""},
        {"localhost", "/", OtherFrame, 403, ""},
        // Top-level navigations go where they belong, to be read there only.
        {"exfil.localhost", "/private/docs/a.html?x=1", OwnLink, 302,
         Origin("private.localhost") + "/private/docs/a.html?x=1"},
        {"exfil.localhost", "/", OwnLink, 302, Origin("localhost") + "/"},
        {"private.localhost", "/private/docs/a.html", OtherLink, 200, ""},
        // The program's URLs lead the browser to the archive's origin.
        {"localhost", "/private/docs/a.html", Typed, 302,
         Origin("private.localhost") + "/private/docs/a.html"},
        {"127.0.0.1", "/private/", OwnLink, 302, Origin("private.localhost") + "/private/"},
        {"localhost", "/", Typed, 200, ""},
        // The archive's own pages, and clients that are no browser.
        {"private.localhost", "/private/docs/a.html", OwnFetch, 200, ""},
        {"private.localhost", "/private/index.html", OwnFrame, 200, ""},
        {"localhost", "/private/docs/a.html", NoBrowser, 200, ""},
        // Someone else's name for 127.0.0.1.
        {"evil.example", "/private/index.html", NoBrowser, 403, ""},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Ask(c.host, c.target, c.fetch);
        const std::string what = c.host + c.target + " " + c.fetch.Headers();
        EXPECT_EQ(reply.Status, c.status) << what;
        EXPECT_EQ(reply.Header("location"), c.location) << what;
        // Whatever the status, a reply other than 200 must hold nothing of the private archive.
        if (c.status != 200) {
            EXPECT_EQ(reply.Body.find("PRIVATE"), std::string::npos) << what;
        }
    }
}

TEST_F(Isolation, SearchResultsAndSuggestionsAreForTheRootOriginsOwnPagesOnly) {
    TSiaIndexer::TOptions search;
    search.CacheFolder = Temp.Scratch.Path() + "/cache";
    search.StartDelay = std::chrono::milliseconds(0);
    TProgramRun run(Config, {Hostile, Private},
                    [&](TMainLogic& logic) { logic.EnableSearch(search); });
    // Searches are retried, for at most 60 seconds, until the private page turns up, which shows
    // that indexing is done.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Ask("localhost", "/?q=secret", NoBrowser).Body.find("private/index.html") ==
           std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never indexed";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A same-site request from another localhost origin, and a cross-site image load.
    const TFetch SameSiteFetch{"same-site", "cors", "empty"};
    const TFetch OtherImage{"cross-site", "no-cors", "image"};
    const struct {
        std::string host;
        TFetch fetch;
        int status;
        std::string location;
    } cases[] = {
        // A page of an archive, on its origin or reaching out to the root's.
        {"exfil.localhost", OwnFetch, 403, ""},
        {"exfil.localhost", OwnScript, 403, ""},
        {"exfil.localhost", OwnFrame, 403, ""},
        {"localhost", OtherFetch, 403, ""},
        {"localhost", SameSiteFetch, 403, ""},
        {"localhost", OtherScript, 403, ""},
        {"localhost", OtherImage, 403, ""},
        {"localhost", OtherFrame, 403, ""},
        {"private.localhost", OwnFetch, 403, ""}, // even the archive that holds the page
        // Someone else's name for 127.0.0.1.
        {"evil.example", NoBrowser, 403, ""},
        {"evil.example", OwnFetch, 403, ""},
        // Navigations are shown on the root's origin, where no archive's page reads them.
        {"exfil.localhost", OwnLink, 302, Origin("localhost")},
        {"localhost", OtherLink, 200, ""},
        // The root's own search box, the user, and clients that are no browser.
        {"localhost", OwnFetch, 200, ""},
        {"localhost", Typed, 200, ""},
        {"127.0.0.1", OwnFetch, 200, ""},
        {"localhost", NoBrowser, 200, ""},
    };
    // Every case is asked three ways: a query, a suggestion, and a query limited to one archive.
    for (const std::string target : {"/?q=secret", "/?suggest=ind", "/?q=secret&in=private"})
        for (const auto& c : cases) {
            const THttpReply reply = Ask(c.host, target, c.fetch);
            const std::string what = c.host + target + " " + c.fetch.Headers();
            EXPECT_EQ(reply.Status, c.status) << what;
            // No reply ever allows another origin to read it.
            EXPECT_EQ(reply.Header("access-control-allow-origin"), "") << what;
            if (c.status == 200) {
                EXPECT_NE(reply.Body.find("/private/index.html"), std::string::npos) << what;
            } else {
                EXPECT_EQ(reply.Body.find("private/index"), std::string::npos) << what;
                EXPECT_EQ(reply.Body.find("SECRET"), std::string::npos) << what;
                if (!c.location.empty()) {
                    // A redirected request is sent on to the same target on the root origin.
                    EXPECT_EQ(reply.Header("location"), c.location + target) << what;
                }
            }
        }
}

TEST_F(Isolation, OnlyTheUsersOwnNavigationOpensAFullPathUrl) {
    Config.FullPathUrl = true;
    TProgramRun run(Config, {Hostile});
    // The bookmark names Private by its full path while only Hostile is open, so any success here
    // would have opened it.
    const std::string first = EncodeUrlPath(EncodeFullPath(Private));
    const std::string bookmark = "/" + first + "/index.html";
    // Any request from the hostile page's origin, even a navigation, and any cross-site request to
    // the root must fail without opening the archive.
    for (const TFetch& fetch : {OwnFetch, OwnScript, OwnFrame, OwnLink, OtherLink}) {
        const THttpReply reply = Ask("exfil.localhost", bookmark, fetch);
        EXPECT_NE(reply.Status, 200) << fetch.Headers();
        EXPECT_EQ(reply.Body.find("PRIVATE"), std::string::npos) << fetch.Headers();
    }
    for (const TFetch& fetch : {OtherFetch, OtherScript, OtherFrame, OtherLink})
        EXPECT_NE(Ask("localhost", bookmark, fetch).Status, 200) << fetch.Headers();
    EXPECT_EQ(run.Logic.Archives.Count(), 1) << "nothing opened";

    // Typed or bookmarked: opened, and sent to its own origin.
    const THttpReply typed = Ask("localhost", bookmark, Typed);
    // The user's navigation opens the archive and redirects to the new archive's own origin with
    // the same path, where its pages are then served.
    EXPECT_EQ(typed.Status, 302);
    EXPECT_EQ(typed.Header("location"), Origin("private.localhost") + bookmark);
    EXPECT_EQ(run.Logic.Archives.Count(), 2);
    EXPECT_EQ(Ask("private.localhost", bookmark, Typed).Body, "PRIVATE-SECRET");
    EXPECT_EQ(Ask("private.localhost", "/" + first + "/docs/a.html", OwnFetch).Body, "PRIVATE-A");
}

TEST_F(Isolation, RedirectsNeverNameAnotherHost) {
    // Each URL form runs on its own port, and for every target and origin any Location must stay
    // on our origins.
    for (bool fullPath : {false, true}) {
        Config.FullPathUrl = fullPath;
        Config.PortNo = FreePort();
        TProgramRun run(Config, {Private});
        const std::string name =
            fullPath ? EncodeUrlPath(EncodeFullPath(Private)) : std::string("private");
        // A path outside the web root whose text past the root's length
        // reads "@evil.example/".
        const std::string outside = "/../../../../../../../../tmp/" +
                                    std::string(GetWorkFolder().size() - 5, 'a') + "@evil.example/";
        // Targets that an echoed path would turn into another host: protocol-relative "//", a
        // backslash, their percent-encoded forms, and climbs out of the web root.
        for (const std::string& target :
             {"//evil.example/..%2f" + name, "//evil.example/../" + name,
              "/\\evil.example/..%2f" + name, "/%5Cevil.example/..%2f" + name,
              "///evil.example/..%2f" + name, "//" + name, "/%2F%2Fevil.example/..%2f" + name,
              "/" + name, "/" + name + "/docs", "//" + name + "/docs?//evil.example",
              // Climbing out of every folder, to a name that ends like a host.
              outside, std::string("/../../../../../../tmp/x@evil.example/"),
              "/" + name + "/../../..%2f..%2f@evil.example",
              std::string("/../../../../../../etc/passwd")}) {
            for (const auto& [host, fetch] :
                 {std::pair{"localhost", NoBrowser}, std::pair{"localhost", Typed},
                  std::pair{"private.localhost", OwnLink}, std::pair{"exfil.localhost", OwnLink}}) {
                const THttpReply reply = Ask(host, target, fetch);
                const std::string location = reply.Header("location");
                // A reply without a redirect has nothing to check.
                if (location.empty())
                    continue;
                const std::string what = host + target + " " + fetch.Headers();
                // Absolute on one of our origins, or a path with one '/'.
                const bool ours = location.starts_with(Origin("localhost") + "/") ||
                                  location.starts_with(Origin("private.localhost") + "/") ||
                                  location.starts_with(Origin("exfil.localhost") + "/");
                // Browsers read a path starting "//" or "/\" as naming a host, so only a single
                // leading '/' counts as a local path.
                const bool path =
                    location[0] == '/' &&
                    (location.size() == 1 || (location[1] != '/' && location[1] != '\\'));
                EXPECT_TRUE(ours || path) << what << " -> " << location;
            }
        }
    }
}

// Each file below either cannot be opened as an archive or is given by a relative name. Each must
// get exactly the missing file's answer, so no answer tells whether the file exists, is readable
// or is an archive.
TEST_F(Isolation, FullPathUrlsTellNothingOfFilesTheyDoNotOpen) {
    Config.FullPathUrl = true;
    TProgramRun run(Config, {});
    const std::string notArchive = Temp.Scratch.Path() + "/plain.zip";
    WriteFile(notArchive, "not an archive");
    const std::string unreadable = Temp.Scratch.Path() + "/locked.zip";
    std::filesystem::copy_file(Private, unreadable);
    // Mode 0 makes it unreadable for any user but root.
    chmod(unreadable.c_str(), 0);
    // The error page names the path asked for; everything else must match.
    const auto answer = [&](const std::string& file) {
        const std::string first = EncodeUrlPath(EncodeFullPath(file));
        THttpReply reply = Ask("localhost", "/" + first + "/x.htm", Typed);
        // Only the first occurrence of the encoded path is replaced, the one the error page names.
        const size_t at = reply.Body.find(first);
        if (at != std::string::npos)
            reply.Body.replace(at, first.size(), "PATH");
        return reply;
    };
    const THttpReply missing = answer(Temp.Scratch.Path() + "/missing.zip");
    EXPECT_EQ(missing.Status, 404);
    std::vector<std::string> files = {notArchive, Temp.Scratch.Path(), "/etc/passwd", "private.zip",
                                      "./private.zip"};
    if (geteuid() != 0)
        files.push_back(unreadable); // root reads it anyway
    for (const std::string& file : files) {
        const THttpReply reply = answer(file);
        EXPECT_EQ(reply.Status, missing.Status) << file;
        EXPECT_EQ(reply.Body, missing.Body) << file;
    }
    // Not one of the files was opened.
    EXPECT_EQ(run.Logic.Archives.Count(), 0);
}

TEST_F(Isolation, OnlyEntriesOfTheListingAreServedFromAnArchivesFolder) {
    TProgramRun run(Config, {Private});
    // The first request makes the program unpack into the archive's folder before stray files are
    // placed there.
    ASSERT_EQ(Ask("localhost", "/private/index.html", NoBrowser).Status, 200);
    const std::string folder = GetWorkFolder() + "/private";
    // Temporary files of an extraction, and whatever else may lie there.
    WriteFile(folder + "/.volnix-1234-0.part", "PRIVATE-PARTIAL");
    WriteFile(folder + "/docs/stray.html", "PRIVATE-STRAY");
    // Both files lie in the archive's folder but are not entries of the archive, so each must be
    // 404 without its content.
    for (const std::string target : {"/private/.volnix-1234-0.part", "/private/docs/stray.html"}) {
        const THttpReply reply = Ask("localhost", target, NoBrowser);
        EXPECT_EQ(reply.Status, 404) << target;
        EXPECT_EQ(reply.Body.find("PRIVATE"), std::string::npos) << target;
    }
}

// A ZIP whose names hold bytes no tool writes: each '#' of a stored name
// becomes the given byte.
std::string PatchedZip(const std::string& folder, const std::string& name, const TFiles& files,
                       char byte) {
    // Each name is replaced wherever it occurs, since a ZIP stores each name in more than one
    // place. The patched name has the same length, so the archive's offsets still hold.
    const std::string archive = MakeArchiveOf(folder, name, files);
    std::string bytes = ReadFile(archive);
    // Names are patched in order. Once "index.html#.evil" holds the byte, "index.html#" no longer
    // matches inside it. "index.html" has no '#', so its own replacement changes nothing.
    for (const auto& [entryName, content] : files) {
        std::string patched = entryName;
        std::replace(patched.begin(), patched.end(), '#', byte);
        for (size_t at = 0; (at = bytes.find(entryName, at)) != std::string::npos;
             at += patched.size())
            bytes.replace(at, entryName.size(), patched);
    }
    WriteFile(archive, bytes);
    return archive;
}

TEST_F(Isolation, NamesWithControlCharactersAreLeftOutAndNeverStandForAnother) {
    // Each byte gets its own archive: NUL, a tab and DEL.
    for (char byte : {'\0', '\t', '\x7F'}) {
        const std::string archive = PatchedZip(
            Temp.Scratch.Path(), "names" + std::to_string(int(byte)) + ".zip",
            {{"index.html#.evil", "EVIL"}, {"index.html#", "EVIL TOO"}, {"index.html", "REAL"}},
            byte);
        TProgramRun run(Config, {archive});
        const auto site = run.Logic.Archives.Find("names" + std::to_string(int(byte)));
        ASSERT_NE(site, nullptr) << int(byte);
        // Both names that hold the byte are left out, so index.html stands only for the entry
        // whose content is REAL.
        EXPECT_EQ(site->EntryCount(), 1) << int(byte);
        EXPECT_EQ(site->SkippedNames(), 2) << int(byte);
        const std::string target = "/" + site->ArchiveName() + "/index.html";
        EXPECT_EQ(Ask("localhost", target, NoBrowser).Body, "REAL") << int(byte);
    }
    // One record per archive.
    const std::string log = ReadFile(Temp.Scratch.Path() + "/" + ErrorLogFileName);
    size_t records = 0;
    // Three archives with two names left out each must give three records.
    for (size_t at = 0; (at = log.find("2 entries left out", at)) != std::string::npos; ++at)
        ++records;
    EXPECT_EQ(records, 3u);
}

TEST_F(Isolation, AnArchiveChangedOnDiskIsServedAsItIsNow) {
    TProgramRun run(Config, {Private});
    // Each page is fetched afresh, so every answer reflects the archive file as it is at that
    // moment.
    const auto page = [&](const std::string& name) {
        return Ask("localhost", "/private/" + name, NoBrowser);
    };
    ASSERT_EQ(page("index.html").Body, "PRIVATE-SECRET");
    ASSERT_EQ(page("docs/a.html").Body, "PRIVATE-A");
    // Renamed over while browsed: new bytes, new entries, old ones gone.
    const std::string next = MakeArchiveOf(Temp.Scratch.Path(), "next.zip",
                                           {{"index.html", "NEW-INDEX"}, {"new.html", "NEW"}});
    // rename puts the new archive at Private's path in one step.
    ASSERT_EQ(rename(next.c_str(), Private.c_str()), 0);
    EXPECT_EQ(page("index.html").Body, "NEW-INDEX");
    EXPECT_EQ(page("new.html").Body, "NEW");
    EXPECT_EQ(page("docs/a.html").Status, 404);
    // The unpacked copy of an entry the new archive lacks is removed from the work folder too.
    EXPECT_FALSE(std::filesystem::exists(GetWorkFolder() + "/private/docs/a.html"));
    // Truncated, then removed: nothing of it, old or new.
    const std::string whole = ReadFile(Private);
    // Cut to its first 40 bytes, the file no longer reads as the archive, and even entries served
    // before are 404.
    WriteFile(Private, whole.substr(0, 40));
    EXPECT_EQ(page("index.html").Status, 404);
    ASSERT_EQ(unlink(Private.c_str()), 0);
    EXPECT_EQ(page("index.html").Status, 404);
    EXPECT_EQ(page("new.html").Status, 404);
    // Back again.
    WriteFile(Private, whole);
    EXPECT_EQ(page("new.html").Body, "NEW");
}

TEST_F(Isolation, AnotherUsersProcessIsRefusedInBothUrlModes) {
    // Starting a process as another user needs root, so the test is skipped for anyone else.
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    for (bool fullPath : {false, true}) {
        Config.FullPathUrl = fullPath;
        Config.PortNo = FreePort();
        TProgramRun run(Config, {Private});
        const std::string first =
            fullPath ? EncodeUrlPath(EncodeFullPath(Private)) : std::string("private");
        const std::string request =
            "GET /" + first + "/index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
        // The same request from this process is answered, so a refusal below comes from the user
        // and not the request.
        EXPECT_EQ(Exchange(Config.PortNo, request).Body, "PRIVATE-SECRET");
        RunAsOrdinaryUser(Place.Path(), [&] {
            // Over both IPv4 and IPv6 loopback, the other user's connection must end with no data;
            // recv returns 0 for a close and -1 for an error.
            for (int family : {AF_INET, AF_INET6}) {
                const int fd = ConnectLoopback(Config.PortNo, family);
                try {
                    SendAll(fd, request);
                } catch (const std::exception&) {
                    // closed before the request was out
                }
                char buffer[256];
                EXPECT_LE(recv(fd, buffer, sizeof buffer, 0), 0) << "fullPath " << fullPath;
                close(fd);
            }
        });
    }
}

} // namespace
