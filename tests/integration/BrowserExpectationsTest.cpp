// The real program's core answering what browsers ask of a local server:
// revisits answered from the listing, the root page, folder redirects, links
// planted in the working folder, the port the system chose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "EndToEndSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;

// Site[0] is the start page that later tests compare bodies against.
const TFiles Site = {
    {"index.htm", "<a href=\"html/c++.html\">c++</a>"},
    {"html/index.html", "<p>html folder</p>"},
    {"html/c++.html", "<p>c plus plus</p>"},
    {"css/style.css", "body { color: black }"},
};

// Every path below a folder, so a test can tell that nothing was unpacked.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        paths.push_back(entry.path().string());
    // Sorting makes two listings of the same tree compare equal, whatever order the directory
    // iteration gives.
    std::sort(paths.begin(), paths.end());
    return paths;
}

class BrowserExpectations : public ::testing::Test {
protected:
    // Each test gets a fresh manual.zip built from Site in the scratch folder, plus a free port
    // for the server.
    BrowserExpectations() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, true, false, true};
        Archive = MakeArchiveOf(Temp.Scratch.Path(), "manual.zip", Site);
    }
    // Each header passed in must end in "\r\n"; the final "\r\n" here closes the header block.
    THttpReply Fetch(const std::string& target, const std::string& headers = "") {
        return Exchange(Config.PortNo,
                        "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
    }

    TTempFolder Runtime;
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TBrowserRecorder Browser;
    TMainConfig Config;
    std::string Archive;
};

// The first run serves the page and records its validators. The second run starts with nothing
// unpacked, and conditional requests carrying those validators must be answered 304 from the
// archive's listing, with the work folder left unchanged.
TEST_F(BrowserExpectations, RevisitAfterARestartIsAnswered304WithoutUnpacking) {
    std::string tag, modified;
    {
        TProgramRun first(Config, {Archive});
        const THttpReply page = Fetch("/manual/html/c++.html");
        ASSERT_EQ(page.Status, 200);
        tag = page.Header("etag");
        modified = page.Header("last-modified");
        // The tag of the unpacked file is the one the listing gives.
        EXPECT_EQ(Fetch("/manual/html/c++.html", "If-None-Match: " + tag + "\r\n").Status, 304);
    }
    TProgramRun second(Config, {Archive});
    // This snapshot is taken before any request of the second run, so a 304 that unpacked anything
    // would change the tree.
    const std::vector<std::string> before = Tree(GetWorkFolder());
    const struct {
        std::string headers;
        int status;
    } revisits[] = {
        {"If-None-Match: " + tag + "\r\n", 304},
        {"If-Modified-Since: " + modified + "\r\n", 304},
        {"If-None-Match: \"stale\"\r\n", 200},
    };
    for (const auto& revisit : revisits) {
        EXPECT_EQ(Fetch("/manual/html/c++.html", revisit.headers).Status, revisit.status)
            << revisit.headers;
        if (revisit.status == 304) {
            EXPECT_EQ(Tree(GetWorkFolder()), before) << "nothing unpacked";
        }
    }

    // A changed archive file changes every tag of its entries.
    struct stat st;
    ASSERT_EQ(stat(Archive.c_str(), &st), 0);
    // UTIME_OMIT keeps the access time; only the archive's modification time moves, 10 seconds
    // later, and that alone must turn both old validators into full 200 replies.
    const timespec later[2] = {{0, UTIME_OMIT}, {st.st_mtime + 10, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Archive.c_str(), later, 0), 0);
    EXPECT_EQ(Fetch("/manual/html/c++.html", "If-None-Match: " + tag + "\r\n").Status, 200);
    EXPECT_EQ(Fetch("/manual/html/c++.html", "If-Modified-Since: " + modified + "\r\n").Status,
              200);
}

TEST_F(BrowserExpectations, RootListsTheOpenArchiveAndItsLinkLeadsToTheStartPage) {
    TProgramRun run(Config, {Archive});
    const THttpReply root = Fetch("/");
    EXPECT_EQ(root.Status, 200);
    EXPECT_NE(root.Body.find("<a href=\"/manual/index.htm\">manual</a>"), std::string::npos);
    EXPECT_EQ(root.Body.find(Temp.Scratch.Path()), std::string::npos) << "nothing of the disk";
    EXPECT_EQ(Fetch("/manual/index.htm").Body, Site[0].second);
}

// The redirect keeps the case the client sent and moves any query after the added slash.
// "/manual/htm", a prefix of a folder name, and an unknown archive are both 404.
TEST_F(BrowserExpectations, FoldersWithoutTheirSlashAreRedirected) {
    TProgramRun run(Config, {Archive});
    const struct {
        std::string target;
        int status;
        std::string location;
    } cases[] = {
        {"/manual", 301, "/manual/"},
        {"/MANUAL", 301, "/MANUAL/"},
        {"/manual/html", 301, "/manual/html/"},
        {"/manual/css?v=2", 301, "/manual/css/?v=2"},
        {"/manual/", 200, ""},
        {"/manual/html/", 200, ""},
        {"/manual/htm", 404, ""},
        {"/other", 404, ""},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Fetch(c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        EXPECT_EQ(reply.Header("location"), c.location) << c.target;
    }
}

// With FullPathUrl set and no file given at start, the archive is opened from its full path,
// encoded into the first segment of the URL.
TEST_F(BrowserExpectations, FullPathFolderUrlsWithoutTheirSlashAreRedirectedToo) {
    Config.FullPathUrl = true;
    TProgramRun run(Config, {});
    const std::string first = "/" + EncodeUrlPath(EncodeFullPath(Archive));
    const struct {
        std::string target;
        int status;
        std::string location;
    } cases[] = {
        {first, 301, first + "/"},
        {first + "/html", 301, first + "/html/"},
        {first + "/css?v=2", 301, first + "/css/?v=2"},
        {first + "/html/", 200, ""},
        {first + "/htm", 404, ""},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Fetch(c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        EXPECT_EQ(reply.Header("location"), c.location) << c.target;
    }
}

// A literal '+' is tried first as a plus sign; only because no "old+bookmark.html" exists does it
// fall back to the space. "%2B" means a plus sign and nothing else, so the same name escaped that
// way is 404.
TEST_F(BrowserExpectations, PlusIsReadAsItselfBeforeAsASpace) {
    const std::string archive = MakeArchiveOf(
        Temp.Scratch.Path(), "names.zip",
        {{"x+y.html", "plus"}, {"x y.html", "space"}, {"old bookmark.html", "bookmarked"}});
    TProgramRun run(Config, {archive});
    const struct {
        const char* target;
        int status;
        std::string body;
    } cases[] = {
        {"/names/x+y.html", 200, "plus"},
        {"/names/x%2By.html", 200, "plus"},
        {"/names/x%20y.html", 200, "space"},
        {"/names/old+bookmark.html", 200, "bookmarked"}, // written by an older version
        {"/names/old%2Bbookmark.html", 404, ""},
    };
    for (const auto& c : cases) {
        const THttpReply reply = Fetch(c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.Body, c.body) << c.target;
        }
    }
}

TEST_F(BrowserExpectations, LinkToANameWithPlusSignsIsServed) {
    TProgramRun run(Config, {Archive});
    EXPECT_EQ(Fetch("/manual/html/c++.html").Body, "<p>c plus plus</p>");
    EXPECT_EQ(Fetch("/manual/html/c%2B%2B.html").Body, "<p>c plus plus</p>");
}

// After the first request has created the archive's folder, links are planted where entries or
// folders would be unpacked. Serving through them is refused with 403, and no reply may carry the
// secret bytes.
TEST_F(BrowserExpectations, LinksPlantedInTheWorkingFolderAreNotFollowed) {
    TProgramRun run(Config, {Archive});
    const std::string secret = Temp.Scratch.Path() + "/secret.txt";
    WriteFile(secret, "precious bytes");
    ASSERT_EQ(Fetch("/manual/index.htm").Status, 200); // the archive's folder exists now
    const std::string folder = GetWorkFolder() + "/manual";
    // In place of an entry not unpacked yet, and as a linked folder.
    ForceDirectories(folder + "/html");
    // The link takes the place of html/c++.html, which has not been unpacked yet.
    ASSERT_EQ(symlink(secret.c_str(), (folder + "/html/c++.html").c_str()), 0);
    ASSERT_EQ(symlink(Temp.Scratch.Path().c_str(), (folder + "/up").c_str()), 0);
    // In place of a folder of the archive, over a file named like its entry.
    WriteFile(Temp.Scratch.Path() + "/style.css", "precious style");
    ASSERT_EQ(symlink(Temp.Scratch.Path().c_str(), (folder + "/css").c_str()), 0);
    // The linked folder "up" holds no entry of the archive: nothing is looked for there.
    const struct {
        const char* target;
        int status;
    } cases[] = {{"/manual/html/c++.html", 403},
                 {"/manual/css/style.css", 403},
                 {"/manual/up/secret.txt", 404}};
    for (const auto& c : cases) {
        const THttpReply reply = Fetch(c.target);
        EXPECT_EQ(reply.Status, c.status) << c.target;
        EXPECT_EQ(reply.Body.find("precious"), std::string::npos) << c.target;
    }
}

// Requests carrying a bookmark URL, but sent cross-site as an image fetch or as a navigation, are
// refused and open no archive. Only navigation the user starts, shown by "Sec-Fetch-Site: none",
// opens the archive and answers 302.
TEST_F(BrowserExpectations, OnlyTheUsersNavigationOpensABookmark) {
    Config.FullPathUrl = true;
    TProgramRun run(Config, {});
    const std::string bookmark = "/" + EncodeUrlPath(EncodeFullPath(Archive)) + "/index.htm";
    for (const char* initiator : {"Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n"
                                  "Sec-Fetch-Dest: image\r\n",
                                  "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
                                  "Sec-Fetch-Dest: document\r\n"})
        EXPECT_NE(Fetch(bookmark, initiator).Status, 200) << initiator;
    EXPECT_EQ(run.Logic.Archives.Count(), 0);
    EXPECT_EQ(Fetch(bookmark, "Sec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
                              "Sec-Fetch-Dest: document\r\n")
                  .Status,
              302);
    EXPECT_EQ(run.Logic.Archives.Count(), 1);
}

// With port 0, the server binds a port chosen by the system, and the browser URL and later
// requests use that bound port.
TEST_F(BrowserExpectations, PortZeroSendsTheBrowserToThePortActuallyBound) {
    Config.PortNo = 0;
    TProgramRun run(Config, {Archive});
    const auto urls = Browser.Urls(1);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0], "http://localhost:" + std::to_string(run.Server.Port) + "/manual/index.htm");
    EXPECT_NE(run.Server.Port, 0);
    EXPECT_EQ(Get(run.Server.Port, TargetOf(urls[0])).Body, Site[0].second);
}

} // namespace
