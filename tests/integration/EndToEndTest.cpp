#include <gtest/gtest.h>

#include <random>

#include "EndToEndSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;
using Calls = std::vector<std::string>;

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(random() & 0xFF);
    return bytes;
}

// The manual: linked pages, an image, a style sheet, a deep page, a folder
// with its own index page and a name that needs escaping.
const TFiles Manual = {
    {"index.htm",
     "<link href=\"css/style.css\"><a href=\"html/page.htm\"><img src=\"img/logo.png\">"},
    {"html/page.htm", "<a href=\"../deep/a/b/c/deep.htm\">deep</a>"},
    {"html/index.html", "<p>html folder</p>"},
    {"img/logo.png", RandomBytes(70000, 1)},
    {"css/style.css", "body { color: black }"},
    {"deep/a/b/c/deep.htm", "<p>deep</p>"},
    {"my page#1.htm", "<p>hash</p>"},
};

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() : Browser(Temp.Scratch.Path()) {
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, true, false, true};
    }

    // The archive and a reference extraction of it by the format's own tool.
    std::string MakeManual(const std::string& archiveName, const std::string& subfolder = "") {
        const std::string folder =
            subfolder.empty() ? Temp.Scratch.Path() : Temp.Scratch.Path() + "/" + subfolder;
        ForceDirectories(folder);
        return MakeArchiveOf(folder, archiveName, Manual);
    }
    std::string Reference(const std::string& archive) {
        const std::string folder = archive + ".ref";
        ForceDirectories(folder);
        if (archive.ends_with(".zip"))
            RunCommand("unzip -q " + Quote(archive) + " -d " + Quote(folder));
        else if (archive.ends_with(".7z"))
            RunCommand("7zz x -bd -y -o" + Quote(folder) + " " + Quote(archive) + " >/dev/null");
        else if (archive.ends_with(".lzh"))
            RunCommand("cd " + Quote(folder) + " && jlha x " + Quote(archive) + " >/dev/null");
        else
            RunCommand("tar -xzf " + Quote(archive) + " -C " + Quote(folder));
        return folder;
    }
    THttpReply Fetch(const std::string& target) { return Get(Config.PortNo, target); }

    TTempFolder Runtime;
    TempFolderScope Temp;
    TEnvironmentScope RuntimeFolder{"XDG_RUNTIME_DIR", Runtime.Path()};
    TBrowserRecorder Browser;
    TMainConfig Config;
};

TEST_F(EndToEnd, StartPageUrlInBothFormsIsServed) {
    const std::string archive = MakeManual("manual.zip");
    const std::string port = std::to_string(Config.PortNo);
    const struct {
        bool fullPath;
        std::string url;
    } cases[] = {
        {false, "http://localhost:" + port + "/manual/index.htm"},
        {true,
         "http://localhost:" + port + "/" + EncodeUrlPath(EncodeFullPath(archive)) + "/index.htm"},
    };
    size_t browsed = 0;
    for (const auto& c : cases) {
        Config.FullPathUrl = c.fullPath;
        TProgramRun run(Config, {archive});
        const auto urls = Browser.Urls(++browsed);
        ASSERT_EQ(urls.size(), browsed);
        EXPECT_EQ(urls.back(), c.url);
        const THttpReply reply = Fetch(TargetOf(urls.back()));
        EXPECT_EQ(reply.Status, 200);
        EXPECT_EQ(reply.Header("content-type"), "text/html");
        EXPECT_EQ(reply.Body, Manual[0].second);
        EXPECT_EQ(run.OpenedArchives(), Calls{"manual"});
        EXPECT_EQ(run.Window.Calls(), Calls{}) << "no message, window stays hidden";
    }
}

TEST_F(EndToEnd, EveryEntryIsServedByteIdenticalToAReferenceExtraction) {
    for (const std::string name : {"manual.zip", "manual.7z", "manual.lzh", "manual.tar.gz"}) {
        SCOPED_TRACE(name);
        const std::string archive = MakeManual(name, name + ".d");
        const std::string reference = Reference(archive);
        TProgramRun run(Config, {archive});
        ASSERT_EQ(Browser.Urls(1).size(), 1u);
        const std::string root =
            "/" + ExtractArchiveName(archive) + "/"; // manual.tar.gz gives manual.tar
        for (const auto& [entry, content] : Manual) {
            const THttpReply reply = Fetch(root + EncodeUrlPath(entry));
            EXPECT_EQ(reply.Status, 200) << entry;
            EXPECT_EQ(reply.Body, ReadFile(reference + "/" + entry)) << entry;
            EXPECT_EQ(reply.Body, content) << entry;
        }
        EXPECT_EQ(Fetch(root + "Index.htm").Status, 404) << "letter case matters";
        EXPECT_EQ(Fetch(root + "missing.htm").Status, 404);
        EXPECT_EQ(Fetch("/other/index.htm").Status, 404);
        DeleteTree(Temp.Scratch.Path() + "/browsed.txt");
    }
}

TEST_F(EndToEnd, FolderUrlIsAnsweredWithItsIndexPage) {
    TProgramRun run(Config, {MakeManual("manual.zip")});
    EXPECT_EQ(Fetch("/manual/").Body, Manual[0].second);
    EXPECT_EQ(Fetch("/manual/html/").Body, "<p>html folder</p>");
    EXPECT_EQ(Fetch("/manual/img/").Status, 404);
}

TEST_F(EndToEnd, AnArchiveOfTheSameNameIsBrowsedAgainNotOpenedAgain) {
    const std::string doc = MakeArchiveOf(Temp.Scratch.Path(), "Doc.lzh", {{"index.htm", "lzh"}});
    ForceDirectories(Temp.Scratch.Path() + "/other");
    const std::string otherDoc =
        MakeArchiveOf(Temp.Scratch.Path() + "/other", "doc.zip", {{"index.htm", "zip"}});
    TProgramRun run(Config, {doc});
    run.Window.OpenAndBrowse(doc);
    run.Window.OpenAndBrowse(otherDoc);
    const std::string url = "http://localhost:" + std::to_string(Config.PortNo) + "/Doc/index.htm";
    EXPECT_EQ(Browser.Urls(3), (Calls{url, url, url}));
    EXPECT_EQ(run.OpenedArchives(), Calls{"Doc"});
    EXPECT_EQ(Fetch("/Doc/index.htm").Body, "lzh");
    EXPECT_EQ(run.Window.Calls(), Calls{});
}

TEST_F(EndToEnd, FailedOpeningsShowTheirMessageAndLeaveNothingOpen) {
    const std::string folder = Temp.Scratch.Path();
    WriteFile(folder + "/readme.txt", "just text\n");
    const std::string empty = MakeArchive(folder, "empty.zip", {"only/", "folders/"});
    WriteFile(folder + "/fake.zip", "not a zip at all");
    const struct {
        std::string file, name, message;
    } cases[] = {
        {folder + "/readme.txt", "readme", "対象ファイルがアーカイブではありません。"},
        {folder + "/missing.zip", "missing", "アーカイブが見つかりませんでした。"},
        {empty, "empty", "有効なファイルが見つかりませんでした。"},
        {folder + "/fake.zip", "fake", "有効なファイルが見つかりませんでした。"},
    };
    TProgramRun run(Config, {});
    for (const auto& c : cases) {
        run.Window.OpenAndBrowse(c.file);
        EXPECT_EQ(run.Window.Calls().back(), "warning: " + c.message) << c.file;
        EXPECT_EQ(run.Logic.Archives.Find(c.name), nullptr) << c.file << ": the name is free again";
    }
    EXPECT_EQ(run.Window.Calls().size(), std::size(cases));
    EXPECT_EQ(Browser.UrlsSettled(), Calls{});
    EXPECT_EQ(run.OpenedArchives(), Calls{});

    // The freed name opens once the archive has files.
    MakeArchive(folder + "/again", "empty.zip", {"index.htm"});
    run.Window.OpenAndBrowse(folder + "/again/empty.zip");
    EXPECT_EQ(run.OpenedArchives(), Calls{"empty"});
}

TEST_F(EndToEnd, ArchiveWithoutIndexPageStaysOpenAndShowsTheWindow) {
    const std::string archive = MakeArchive(Temp.Scratch.Path(), "pages.zip", {"a.htm", "b/c.htm"});
    const std::string message = "information: index.htm "
                                "が見つかりませんでした。\r\nHTMLファイルをダブルクリックしてブラウ"
                                "ジングを始めてください。";
    for (bool inform : {true, false}) {
        Config.InformIndexNotFound = inform;
        TProgramRun run(Config, {archive});
        EXPECT_EQ(run.Window.Calls(), inform ? (Calls{message, "Show"}) : (Calls{"Show"}));
        EXPECT_EQ(run.OpenedArchives(), Calls{"pages"});
        EXPECT_EQ(Fetch("/pages/b/c.htm").Body, ContentOf("b/c.htm"));
    }
    EXPECT_EQ(Browser.UrlsSettled(), Calls{});
}

TEST_F(EndToEnd, BookmarkedFullPathUrlIsServedAfterARestart) {
    Config.FullPathUrl = true;
    const std::string archive = MakeManual("manual.zip");
    std::string bookmark;
    {
        TProgramRun first(Config, {archive});
        const auto urls = Browser.Urls(1);
        ASSERT_EQ(urls.size(), 1u);
        bookmark = TargetOf(urls[0]);
    }
    TProgramRun second(Config, {});
    EXPECT_EQ(second.Logic.Archives.Find("manual"), nullptr);
    const std::string deep = bookmark.substr(0, bookmark.rfind('/')) + "/deep/a/b/c/deep.htm";
    EXPECT_EQ(Fetch(deep).Body, "<p>deep</p>");
    EXPECT_EQ(Fetch(bookmark).Body, Manual[0].second);
    EXPECT_NE(second.Logic.Archives.Find("manual"), nullptr);
    // The window hears of the opening on its own thread.
    EXPECT_EQ(second.OpenedArchives(), Calls{});
    second.Window.RunPosted();
    EXPECT_EQ(second.OpenedArchives(), Calls{"manual"});
    EXPECT_EQ(second.Window.Calls(), Calls{}) << "no message, no window";
    EXPECT_EQ(Browser.UrlsSettled().size(), 1u) << "no browser started by a request";

    // A full-path URL of a file that is not there, even with its name open.
    const std::string gone =
        "/" + EncodeUrlPath(EncodeFullPath(Temp.Scratch.Path() + "/gone/manual.zip"));
    EXPECT_EQ(Fetch(gone + "/index.htm").Status, 404);
    EXPECT_EQ(
        Fetch("/" + EncodeUrlPath(EncodeFullPath(Temp.Scratch.Path() + "/none.zip")) + "/index.htm")
            .Status,
        404);
}

TEST_F(EndToEnd, FullPathUrlOfAnotherFileOfTheSameNameIsAnsweredFromTheOpenArchive) {
    Config.FullPathUrl = true;
    const std::string archive = MakeManual("manual.zip");
    ForceDirectories(Temp.Scratch.Path() + "/other");
    const std::string other =
        MakeArchiveOf(Temp.Scratch.Path() + "/other", "manual.zip", {{"index.htm", "other"}});
    TProgramRun run(Config, {archive});
    EXPECT_EQ(Fetch("/" + EncodeUrlPath(EncodeFullPath(other)) + "/index.htm").Body,
              Manual[0].second);
}

} // namespace
