// Help files and electronic books through the real controller, server and
// libraries: where the browser is sent, what each page is served as, and
// that a help file's internal objects are never served.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"

namespace {

using namespace endtoend;

// Every fixture book and its source pages are found under the folder given by BOOKS.
const std::string kBooks = BOOKS;

// Members are constructed in declaration order, so Temp already exists when the constructor passes
// its scratch path to Browser. XDG_RUNTIME_DIR points at Runtime's folder for the lifetime of each
// test.
class BooksEndToEnd : public ::testing::Test {
protected:
    BooksEndToEnd() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, true, false, true};
    }
    THttpReply Fetch(const std::string& target) { return Get(Config.PortNo, target); }

    TTempFolder Runtime;
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TBrowserRecorder Browser;
    TMainConfig Config;
};

// Opening help.chm sends the browser to its default topic. Each page is served with the Shift_JIS
// charset and a body byte-for-byte equal to its source file, including the page whose entry name
// differs from its source.
TEST_F(BooksEndToEnd, HelpFileOpensAtItsDefaultTopicAndServesItsPagesInItsCharset) {
    TProgramRun run(Config, {kBooks + "/help.chm"});
    const auto urls = Browser.Urls(1);
    ASSERT_EQ(urls.size(), 1U);
    EXPECT_EQ(TargetOf(urls[0]), "/help/intro.html");

    const std::string sources = kBooks + "/help-src/";
    const struct {
        std::string entry, source, type;
    } pages[] = {
        {"intro.html", "intro.html", "text/html; charset=Shift_JIS"},
        {"chapter1/section.html", "chapter1/section.html", "text/html; charset=Shift_JIS"},
        {"名前.html", "sjis-page.html", "text/html; charset=Shift_JIS"},
        {"images/logo.png", "images/logo.png", "image/png"},
    };
    for (const auto& page : pages) {
        const THttpReply reply = Fetch(TargetIn("help", page.entry));
        EXPECT_EQ(reply.Status, 200) << page.entry;
        EXPECT_EQ(reply.Header("content-type"), page.type) << page.entry;
        EXPECT_EQ(reply.Body, ReadFile(sources + page.source)) << page.entry;
    }
    // Internal objects, whose names begin with '#', '$' or "::", are answered 404 whether those
    // characters are sent raw or percent-encoded.
    for (const char* internal :
         {"/help/%23SYSTEM", "/help/%23STRINGS", "/help/$OBJINST", "/help/$FIftiMain",
          "/help/::DataSpace/NameList", "/help/%3A%3ADataSpace/Storage/MSCompressed/Content"})
        EXPECT_EQ(Fetch(internal).Status, 404) << internal;
}

// Three files are opened, so three browser URLs are expected. help.chm has no index page, so
// "/help/" is a contents page in UTF-8, titled with the file's own title and linking each topic by
// a path relative to the folder.
TEST_F(BooksEndToEnd, HelpFileWithoutIndexPageShowsItsContentsLinkingEveryChapter) {
    TProgramRun run(Config, {kBooks + "/help.chm", kBooks + "/toc.chm", kBooks + "/plain.chm"});
    ASSERT_EQ(Browser.Urls(3).size(), 3U);
    const THttpReply contents = Fetch("/help/");
    ASSERT_EQ(contents.Status, 200);
    EXPECT_EQ(contents.Header("content-type"), "text/html; charset=UTF-8");
    EXPECT_NE(contents.Body.find("<h1>Fixture help</h1>"), std::string::npos) << "its own title";
    const std::pair<std::string, std::string> chapters[] = {
        {"Introduction", "intro.html"},           {"Chapter 1", "chapter1/section.html"},
        {"Section one", "chapter1/section.html"}, {"Chapter 2", "chapter2/overview.html"},
        {"Deep page", "chapter2/deep/page.html"}, {"日本語", EncodeUrlPath("名前.html")},
    };
    for (const auto& [name, href] : chapters) {
        EXPECT_NE(contents.Body.find("<a href=\"" + href + "\">" + name + "</a>"),
                  std::string::npos)
            << name << " in " << contents.Body;
        EXPECT_EQ(Fetch("/help/" + href).Status, 200) << href;
    }
    EXPECT_NE(Fetch("/toc/").Body.find("<a href=\"part/first.html\">First topic</a>"),
              std::string::npos);
    // plain.chm has neither contents nor an index page, and a listing of the folder is served
    // instead.
    EXPECT_EQ(Fetch("/plain/").Status, 200) << "no contents, no index page: the folder's listing";
}

// Links that name this same file are answered 301 to the page's place in the archive. This holds
// whatever the case of the scheme and file name, whatever folder the link sits in, and however the
// Windows path is written; a query string is kept.
TEST_F(BooksEndToEnd, HelpLinksIntoTheSameFileAreRedirected) {
    TProgramRun run(Config, {kBooks + "/help.chm"});
    ASSERT_EQ(Browser.Urls(1).size(), 1U);
    const std::pair<std::string, std::string> links[] = {
        {"/help/ms-its:help.chm::/intro.html", "/help/intro.html"},
        {"/help/chapter2/deep/MS-ITS:HELP.CHM::/chapter1/section.html",
         "/help/chapter1/section.html"},
        {"/help/mk:@MSITStore:C:%5Cdocs%5Chelp.chm::/chapter2/overview.html?x=1",
         "/help/chapter2/overview.html?x=1"},
        {"/help/ms-its:help.chm::/" + EncodeUrlPath("名前.html"),
         "/help/" + EncodeUrlPath("名前.html")},
    };
    for (const auto& [link, location] : links) {
        const THttpReply reply = Fetch(link);
        EXPECT_EQ(reply.Status, 301) << link;
        EXPECT_EQ(reply.Header("location"), location) << link;
    }
    // Another file, a page the archive lacks, or an internal object is not redirected but answered
    // 404.
    for (const char* elsewhere :
         {"/help/ms-its:other.chm::/intro.html", "/help/ms-its:help.chm::/missing.html",
          "/help/ms-its:help.chm::/%23SYSTEM"})
        EXPECT_EQ(Fetch(elsewhere).Status, 404) << elsewhere;
}

TEST_F(BooksEndToEnd, HelpLinksInPagesBecomeLinksABrowserFollows) {
    TProgramRun run(Config, {kBooks + "/links.chm", kBooks + "/help.chm"});
    ASSERT_EQ(Browser.Urls(2).size(), 2U);
    const std::string sources = kBooks + "/links-src/";
    // The expected page is the source with each help link replaced by a path relative to the page.
    // Each replacement changes only the first occurrence, and each link must be present for the
    // test to go on.
    std::string expected = ReadFile(sources + "start.html");
    const std::pair<std::string, std::string> rewritten[] = {
        {"\"mk:@MSITStore:links.chm::/sub/target.html\"", "\"sub/target.html\""},
        {"\"ms-its:links.chm::/sub/target.html#part\"", "\"sub/target.html#part\""},
        {"'mk:@MSITStore:C:\\Help\\LINKS.CHM::/Sub/Target.html'", "'sub/target.html'"},
        {"\"its:links.chm::sub/target.html\"", "\"sub/target.html\""},
        {"=ms-its:::/sub/target.html>", "=sub/target.html>"},
        {"'ms-its:links.chm::/sub/target.html'", "'sub/target.html'"},
        {"\"ms-its:links.chm::/images/logo.png\"", "\"images/logo.png\""},
    };
    for (const auto& [from, to] : rewritten) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    }
    const THttpReply start = Fetch("/links/start.html");
    EXPECT_EQ(start.Status, 200);
    EXPECT_EQ(start.Body, expected) << "other files, missing pages and text are left";
    // The length header describes the rewritten body, not the stored entry.
    EXPECT_EQ(start.Header("content-length"), std::to_string(expected.size()));

    // The validators and ranges are those of the page as served.
    const auto conditional = [&](const std::string& header) {
        return Exchange(Config.PortNo, "GET /links/start.html HTTP/1.1\r\nHost: localhost\r\n" +
                                           header + "\r\n\r\n");
    };
    // The etag of the rewritten page brings 304, and "bytes=-20" is answered 206 with the last 20
    // bytes of the rewritten body, not of the stored one.
    EXPECT_EQ(conditional("If-None-Match: " + start.Header("etag")).Status, 304);
    const THttpReply tail = conditional("Range: bytes=-20");
    EXPECT_EQ(tail.Status, 206);
    EXPECT_EQ(tail.Body, expected.substr(expected.size() - 20));

    // A page in a subfolder gets a link that climbs with "../".
    EXPECT_NE(Fetch("/links/sub/target.html").Body.find("<a id=\"back\" href=\"../start.html\">"),
              std::string::npos);
    EXPECT_EQ(Fetch("/links/plain.html").Body, ReadFile(sources + "plain.html"));
    std::string deep = ReadFile(kBooks + "/help-src/chapter2/deep/page.html");
    // 28 is the length of "ms-its:help.chm::/intro.html"; the page is two folders deep, so its
    // link to the top-level page becomes "../../intro.html".
    deep.replace(deep.find("ms-its:help.chm::/intro.html"), 28, "../../intro.html");
    EXPECT_EQ(Fetch("/help/chapter2/deep/page.html").Body, deep);
}

// Builds t.chm with chmcmd from a project holding only a.html. Its contents name a script address,
// a web address, another file, a missing page, a differently cased page with a section, and an
// entity-escaped name with no page. Only the web address and the existing page become links; the
// page link is written as "a.html#sec". Every other entry becomes a span, and the script address
// appears nowhere.
TEST_F(BooksEndToEnd, ContentsLinkOnlyPagesOfTheFileAndWebAddresses) {
    const std::string folder = Temp.Scratch.Path() + "/links";
    ForceDirectories(folder);
    WriteFile(folder + "/a.html", "<p>a</p>");
    auto topic = [](const std::string& name, const std::string& local) {
        return "<LI><OBJECT type=\"text/sitemap\"><param name=\"Name\" value=\"" + name +
               "\"><param name=\"Local\" value=\"" + local + "\"></OBJECT>\n";
    };
    // The topics are written in one concatenation, so their order in the contents file is the
    // order listed here.
    WriteFile(folder + "/t.hhc",
              "<UL>" + topic("script", "javascript:alert(1)") +
                  topic("web", "http://example.com/") +
                  topic("other", "ms-its:other.chm::/a.html") + topic("missing", "missing.html") +
                  topic("section", "A.HTML#sec") + topic("&lt;b&gt;", "") + "</UL>");
    WriteFile(folder + "/t.hhp", "[OPTIONS]\r\nCompiled file=t.chm\r\nContents file=t.hhc\r\n"
                                 "\r\n[FILES]\r\na.html\r\n");
    RunCommand("cd " + Quote(folder) + " && chmcmd --no-html-scan t.hhp >/dev/null");
    TProgramRun run(Config, {folder + "/t.chm"});
    const std::string page = Fetch("/t/").Body;
    EXPECT_EQ(page.find("javascript"), std::string::npos);
    for (const char* item :
         {"<span>script</span>", "<a href=\"http://example.com/\">web</a>", "<span>other</span>",
          "<span>missing</span>", "<a href=\"a.html#sec\">section</a>", "<span>&lt;b&gt;</span>"})
        EXPECT_NE(page.find(item), std::string::npos) << item << " in " << page;
}

// a.html declares its own charset, so it is served as plain "text/html". b.html declares none and
// gets the charset that follows from the project's language setting, here windows-1251.
TEST_F(BooksEndToEnd, PageNamingItsOwnCharsetKeepsIt) {
    // A help file in English whose pages say they are UTF-8 (Sphinx's).
    const std::string folder = Temp.Scratch.Path() + "/utf8";
    ForceDirectories(folder);
    WriteFile(folder + "/a.html",
              "<html><head><meta charset=\"utf-8\"></head><body>é</body></html>");
    WriteFile(folder + "/b.html", "<html><body>plain</body></html>");
    WriteFile(folder + "/p.hhp", "[OPTIONS]\r\nCompiled file=p.chm\r\nDefault topic=a.html\r\n"
                                 "Language=0x419 Russian\r\n\r\n[FILES]\r\na.html\r\nb.html\r\n");
    RunCommand("cd " + Quote(folder) + " && chmcmd --no-html-scan p.hhp >/dev/null");
    TProgramRun run(Config, {folder + "/p.chm"});
    EXPECT_EQ(Fetch("/p/a.html").Header("content-type"), "text/html");
    EXPECT_EQ(Fetch("/p/b.html").Header("content-type"), "text/html; charset=windows-1251");
}

// Each book runs in its own program run, while Browser records across runs, so browsed counts the
// total URLs expected so far and the newest URL is the one checked.
TEST_F(BooksEndToEnd, BooksOpenAtTheirStartPageAndServeXhtmlStylesAndImages) {
    const std::pair<std::string, std::string> books[] = {
        {"book3.epub", "/book3/OEBPS/nav.xhtml"},
        {"book2.epub", "/book2/OEBPS/text/chapter%201.xhtml"},
    };
    size_t browsed = 0;
    for (const auto& [book, start] : books) {
        TProgramRun run(Config, {kBooks + "/" + book});
        const auto urls = Browser.Urls(++browsed);
        ASSERT_EQ(urls.size(), browsed);
        EXPECT_EQ(TargetOf(urls.back()), start);
        EXPECT_EQ(Fetch(start).Header("content-type"), "application/xhtml+xml");
    }
    // A third run reopens book3 and checks that its style sheet, image and XHTML pages are served
    // with their own content types.
    TProgramRun run(Config, {kBooks + "/book3.epub"});
    const std::pair<std::string, std::string> resources[] = {
        {"/book3/OEBPS/style.css", "text/css"},
        {"/book3/OEBPS/images/logo.png", "image/png"},
        {"/book3/OEBPS/text/one.xhtml", "application/xhtml+xml"},
    };
    for (const auto& [target, type] : resources) {
        const THttpReply reply = Fetch(target);
        EXPECT_EQ(reply.Status, 200) << target;
        EXPECT_EQ(reply.Header("content-type"), type) << target;
    }
}

} // namespace
