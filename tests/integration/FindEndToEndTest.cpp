// Folder listings and full-text search through the real controller, server,
// indexer and archiver libraries.
#include <gtest/gtest.h>

#include <regex>

#include "EndToEndSupport.h"
#include "platform/CodePage.h"
#include "support/Files.h"

namespace {

using namespace endtoend;

// The hrefs of a page, with the page's escaping undone.
std::vector<std::string> Links(const std::string& page) {
    // Collects the double-quoted value of every href in the page and undoes the five entities the
    // listings write; single-quoted or unquoted hrefs are not matched.
    std::vector<std::string> links;
    const std::regex href("href=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href);
         it != std::sregex_iterator(); ++it) {
        std::string link = (*it)[1];
        // "&amp;" is undone last so that text escaped once is unescaped once: "&amp;lt;" holds no
        // "&lt;" for the earlier passes and ends as "&lt;", not "<". Searching on from at + 1
        // keeps a replacement from being read again, so "&amp;amp;" becomes "&amp;" and stays so.
        for (const auto& [entity, text] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
            for (size_t at = link.find(entity); at != std::string::npos;
                 at = link.find(entity, at + 1))
                link.replace(at, entity.size(), text);
        links.push_back(link);
    }
    return links;
}

// A link of a listing at folder (ending in '/') as the browser reads it.
std::string Follow(const std::string& folder, const std::string& link) {
    // Precondition: folder ends in '/' and link starts with "./", whose two characters are dropped
    // unread. Each leading "../" cuts the last folder off target: "/docs/guide/" with
    // "./../top.htm" finds the '/' before "guide", keeps "/docs/" and yields "/docs/top.htm". At
    // "/" the search wraps round to the first '/', so climbing past the root stays at "/".
    std::string target = folder;
    std::string rest = link.substr(2); // "./"
    while (rest.starts_with("../")) {
        target.erase(target.rfind('/', target.size() - 2) + 1);
        rest = rest.substr(3);
    }
    return target + rest;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each entry covers one case. guide has no index page and holds a sub-folder, a name with all of <
// & " >, and a non-ASCII name. withindex has an index page. The search test compares a hit with
// the first entry, so that entry must stay first.
const TFiles kDocs = {
    {"guide/intro.htm", "<title>Intro</title><p>The zyxwordian feature.</p>"},
    {"guide/deep/more.txt", "more text"},
    {"guide/odd <&\">.txt", "odd"},
    {"guide/日本語.htm", "<p>日本語のページ</p>"},
    {"withindex/index.html", "<p>the index page</p>"},
    {"withindex/other.htm", "<p>other</p>"},
    {"top.htm", "<p>top</p>"},
};

class FindEndToEnd : public ::testing::Test {
protected:
    FindEndToEnd() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, false, false, false};
    }

    THttpReply Fetch(const std::string& target, const std::string& headers = {}) {
        return Exchange(Config.PortNo,
                        "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n");
    }

    // The index cache lies under the scratch folder, so it goes with the test, and a zero start
    // delay lets indexing begin as soon as an archive opens.
    TSiaIndexer::TOptions SearchOptions() const {
        TSiaIndexer::TOptions options;
        options.CacheFolder = Temp.Scratch.Path() + "/cache";
        options.StartDelay = std::chrono::milliseconds(0);
        return options;
    }

    // Polls every 20 ms for at most 3000 rounds, about a minute, and fails the test if the
    // archive's state never turns Complete.
    static void WaitIndexed(TMainLogic& logic, const std::string& name) {
        for (int i = 0; i < 3000; ++i) {
            if (logic.Search()->StateOf(name).Kind == TIndexingState::TKind::Complete)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "not indexed: " << name;
    }

    TempFolderScope Temp;
    TBrowserRecorder Browser;
    TMainConfig Config;
};

// Runs once per URL form with a fresh program. guide has no index page, so the program answers
// with a generated listing, and every relative link in it is followed as a browser would follow
// it.
TEST_F(FindEndToEnd, FolderWithoutIndexPageListsItsChildrenWithWorkingLinks) {
    const std::string archive = MakeArchiveOf(Temp.Scratch.Path(), "docs.zip", kDocs);
    for (bool fullPath : {false, true}) {
        Config.FullPathUrl = fullPath;
        TProgramRun run(Config, {archive});
        const std::string folder =
            TargetIn(fullPath ? EncodeFullPath(archive) : "docs", "guide") + "/";
        const THttpReply listing = Fetch(folder);
        ASSERT_EQ(listing.Status, 200) << folder;
        EXPECT_TRUE(Has(listing.Header("content-type"), "charset=UTF-8"));
        EXPECT_TRUE(Has(listing.Body, "odd &lt;&amp;&quot;&gt;.txt"));
        EXPECT_FALSE(Has(listing.Body, "odd <&\">"));
        EXPECT_TRUE(Has(listing.Body, ">日本語.htm<"));
        std::vector<std::string> bodies;
        for (const std::string& link : Links(listing.Body)) {
            if (!link.starts_with("./"))
                continue; // the search box's and the root's
            const THttpReply reply = Fetch(Follow(folder, link));
            EXPECT_EQ(reply.Status, 200) << link;
            bodies.push_back(reply.Body);
        }
        // Up to the archive and its folder, down to the sub-folder and each file.
        for (const std::string& content :
             {std::string("<p>The zyxwordian"), std::string("odd"), std::string("日本語のページ")})
            EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [&](const std::string& body) {
                return Has(body, content);
            })) << content;
        // "./more.txt" appears only in the listing of guide/deep, reached through the sub-folder
        // link.
        EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(),
                                [](const std::string& body) { return Has(body, "./more.txt"); }));
        // Both names lie at the archive's top, so this listing was reached by a "../" link.
        EXPECT_TRUE(std::any_of(bodies.begin(), bodies.end(), [](const std::string& body) {
            return Has(body, "./withindex/") && Has(body, "./top.htm");
        }));
    }
}

TEST_F(FindEndToEnd, LegacyJapaneseNamesListReadably) {
    const std::string archive = Temp.Scratch.Path() + "/cp932.zip";
    // The fixture's names must appear in the listing as UTF-8 text, and the percent-encoded link
    // to one of them must open it.
    WriteFile(archive, ReadFile(VOLNIX_FIXTURES "/cp932.zip"));
    TProgramRun run(Config, {archive});
    const THttpReply listing = Fetch("/cp932/");
    ASSERT_EQ(listing.Status, 200);
    EXPECT_TRUE(Has(listing.Body, ">表示.txt<")) << listing.Body;
    EXPECT_TRUE(Has(listing.Body, ">フォルダ/<"));
    EXPECT_EQ(Fetch(Follow("/cp932/", "./" + EncodeUrlPath("表示.txt"))).Status, 200);
}

TEST_F(FindEndToEnd, AnIndexPageWinsAndTheRootLinksAnIndexLessArchiveToItsListing) {
    TProgramRun run(Config, {MakeArchiveOf(Temp.Scratch.Path(), "docs.zip", kDocs),
                             MakeArchive(Temp.Scratch.Path(), "loose.zip", {"a.htm", "b/c.htm"})});
    // withindex holds index.html, so its folder URL returns that page's bytes instead of a
    // listing; a folder the archive lacks is 404.
    EXPECT_EQ(Fetch("/docs/withindex/").Body, "<p>the index page</p>");
    EXPECT_TRUE(Has(Fetch("/docs/").Body, "./guide/"));
    EXPECT_EQ(Fetch("/docs/nothing/").Status, 404);
    const std::string root = Fetch("/").Body;
    // The root links loose, which has no index page, to its listing, and links docs to the index
    // page inside withindex.
    EXPECT_TRUE(Has(root, "href=\"/loose/\"")) << root;
    EXPECT_TRUE(Has(root, "href=\"/docs/withindex/index.html\""));
    EXPECT_TRUE(Has(Fetch("/loose/").Body, "./b/"));
}

TEST_F(FindEndToEnd, ListingsAreRevalidatedAndChangeOnlyWithTheArchive) {
    TProgramRun run(Config, {MakeArchiveOf(Temp.Scratch.Path(), "docs.zip", kDocs)});
    // Listings carry an ETag. Sending it back in If-None-Match gets 304, and another folder of the
    // same archive gets a different tag.
    const THttpReply first = Fetch("/docs/guide/");
    const std::string etag = first.Header("etag");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Fetch("/docs/guide/", "If-None-Match: " + etag + "\r\n").Status, 304);
    EXPECT_NE(Fetch("/docs/").Header("etag"), etag); // another folder
}

TEST_F(FindEndToEnd, SearchFindsPagesWhoseLinksOpenThem) {
    // Search is enabled through the run's hook and the archive is opened afterwards, so indexing
    // starts with OpenArchive.
    TProgramRun run(Config, {}, [&](TMainLogic& logic) { logic.EnableSearch(SearchOptions()); });
    run.Logic.OpenArchive(MakeArchiveOf(Temp.Scratch.Path(), "docs.zip", kDocs));
    WaitIndexed(run.Logic, "docs");
    const THttpReply found = Fetch("/?q=zyxwordian");
    ASSERT_EQ(found.Status, 200);
    EXPECT_EQ(found.Header("content-type"), "text/html; charset=UTF-8");
    // Hits mark the matched word. One link must be the page's own path, which then returns the
    // page unchanged.
    EXPECT_TRUE(Has(found.Body, "<mark>zyxwordian</mark>")) << found.Body;
    const std::vector<std::string> links = Links(found.Body);
    const auto hit = std::find(links.begin(), links.end(), "/docs/guide/intro.htm");
    ASSERT_NE(hit, links.end());
    EXPECT_EQ(Fetch(*hit).Body, kDocs[0].second);

    EXPECT_TRUE(Has(Fetch("/?q=%E6%97%A5%E6%9C%AC%E8%AA%9E&in=docs").Body, // 日本語
                    "/docs/guide/" + EncodeUrlPath("日本語.htm")));
    const THttpReply bad = Fetch("/?q=zyxwordian+AND");
    EXPECT_EQ(bad.Status, 200);
    EXPECT_TRUE(Has(bad.Body, "検索語を読み取れません")) << bad.Body;
    const THttpReply suggestions = Fetch("/?suggest=int");
    EXPECT_EQ(suggestions.Header("content-type"), "application/json");
    EXPECT_EQ(suggestions.Body,
              "[{\"title\":\"Intro\",\"archive\":\"docs\",\"url\":\"/docs/guide/intro.htm\"}]");
    EXPECT_TRUE(Has(Fetch("/").Body, "name=\"q\""));
}

TEST_F(FindEndToEnd, PagesAreServedWhileIndexingRuns) {
    TFiles pages;
    // A thousand pages of about 2000 characters each, filled with a letter from 'a' to 'z' chosen
    // by i % 26 and ending in a word unique to the page, keep the indexer busy long enough for
    // fetches to overlap it.
    for (int i = 0; i < 1000; ++i)
        pages.push_back(
            {"p/" + std::to_string(i) + ".htm", "<title>Page " + std::to_string(i) + "</title><p>" +
                                                    std::string(2000, 'a' + char(i % 26)) +
                                                    " word" + std::to_string(i) + "</p>"});
    TProgramRun run(Config, {}, [&](TMainLogic& logic) { logic.EnableSearch(SearchOptions()); });
    run.Logic.OpenArchive(MakeArchiveOf(Temp.Scratch.Path(), "many.7z", pages));
    int servedWhileIndexing = 0;
    // Every seventh page from 0 to 994, 143 fetches in all.
    for (int i = 0; i < 1000; i += 7) {
        const bool indexing =
            run.Logic.Search()->StateOf("many").Kind != TIndexingState::TKind::Complete;
        const THttpReply reply = Fetch("/many/p/" + std::to_string(i) + ".htm");
        ASSERT_EQ(reply.Status, 200) << i;
        EXPECT_EQ(reply.Body, pages[size_t(i)].second);
        // A fetch counts only if indexing was unfinished both before and after it, so it surely
        // overlapped indexing.
        if (indexing && run.Logic.Search()->StateOf("many").Kind != TIndexingState::TKind::Complete)
            ++servedWhileIndexing;
    }
    EXPECT_GT(servedWhileIndexing, 0);
    WaitIndexed(run.Logic, "many");
    EXPECT_TRUE(Has(Fetch("/?q=word987").Body, "/many/p/987.htm"));
}

} // namespace
