// Help files and electronic books through the real controller, server and
// libraries: where the browser is sent, what each page is served as, and
// that a help file's internal objects are never served.
#include <gtest/gtest.h>

#include "EndToEndSupport.h"

namespace {

using namespace endtoend;

const std::string kBooks = BOOKS;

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
        {"chapter2/deep/page.html", "chapter2/deep/page.html", "text/html; charset=Shift_JIS"},
        {"名前.html", "sjis-page.html", "text/html; charset=Shift_JIS"},
        {"images/logo.png", "images/logo.png", "image/png"},
    };
    for (const auto& page : pages) {
        const THttpReply reply = Fetch(TargetIn("help", page.entry));
        EXPECT_EQ(reply.Status, 200) << page.entry;
        EXPECT_EQ(reply.Header("content-type"), page.type) << page.entry;
        EXPECT_EQ(reply.Body, ReadFile(sources + page.source)) << page.entry;
    }
    for (const char* internal :
         {"/help/%23SYSTEM", "/help/%23STRINGS", "/help/$OBJINST", "/help/$FIftiMain",
          "/help/::DataSpace/NameList", "/help/%3A%3ADataSpace/Storage/MSCompressed/Content"})
        EXPECT_EQ(Fetch(internal).Status, 404) << internal;
}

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

TEST_F(BooksEndToEnd, BooksOpenAtTheirStartPageAndServeXhtmlStylesAndImages) {
    const std::pair<std::string, std::string> books[] = {
        {"book3.epub", "/book3/OEBPS/nav.xhtml"},
        {"book2.epub", "/book2/OEBPS/text/chapter+1.xhtml"}, // our URLs write a space as +
    };
    size_t browsed = 0;
    for (const auto& [book, start] : books) {
        TProgramRun run(Config, {kBooks + "/" + book});
        const auto urls = Browser.Urls(++browsed);
        ASSERT_EQ(urls.size(), browsed);
        EXPECT_EQ(TargetOf(urls.back()), start);
        EXPECT_EQ(Fetch(start).Header("content-type"), "application/xhtml+xml");
    }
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
