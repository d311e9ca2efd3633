/*
 * Drives the real controller, server and archiver libraries together through TProgramRun and
 * checks, over HTTP on a free local port, what each archive serves and what the window and the
 * recording browser were asked to do. Each test builds archives in a scratch folder, starts a run
 * with archive paths as parameters, reads the start URL from TBrowserRecorder and fetches targets
 * built by TargetIn or TargetOf. Config is shared within a test and changed (FullPathUrl,
 * InformIndexNotFound) before each TProgramRun, since the run points the global MainConfig at it.
 * A run declared inside a loop body stops its server at the end of that iteration, before the next
 * run starts on the same port.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "EndToEndSupport.h"
#include "site/SiaUtils.h"

namespace {

using namespace endtoend;
using Calls = std::vector<std::string>;

// The same seed always yields the same bytes, so content is reproducible between runs and can be
// compared byte for byte; any byte value can occur, zero included.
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

// Members are built in declaration order, and Browser's constructor uses Temp's scratch path, so
// Temp must stay declared before Browser.
class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() : Browser(Temp.Scratch.Path()) {
        // The browser program is the recording script, so every browse appends its URL to
        // browsed.txt instead of starting a real browser.
        Config = TMainConfig{FreePort(), Browser.Program, false, false, false, true, false, true};
    }

    // The archive and a reference extraction of it by the format's own tool.
    std::string MakeManual(const std::string& archiveName, const std::string& subfolder = "") {
        // A subfolder of its own keeps archives that share a base name, and their .ref
        // extractions, from overwriting each other.
        const std::string folder =
            subfolder.empty() ? Temp.Scratch.Path() : Temp.Scratch.Path() + "/" + subfolder;
        ForceDirectories(folder);
        return MakeArchiveOf(folder, archiveName, Manual);
    }
    std::string Reference(const std::string& archive) {
        const std::string folder = archive + ".ref";
        ForceDirectories(folder);
        // The tool is chosen by suffix; anything not .zip, .7z or .lzh is extracted as a gzip tar,
        // which covers .tar.gz, the only other name passed here.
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
    // The browser record is never cleared in this test, so browsed counts the URLs expected so far
    // and urls.back() is the URL of the current run.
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
        // Without removing the record, the next format's Browser.Urls(1) would return at once with
        // the previous run's URL instead of waiting for its own.
        DeleteTree(Temp.Scratch.Path() + "/browsed.txt");
    }
}

// Each archive opens at its start page and serves every file byte for byte,
// in both URL forms.
TEST_F(EndToEnd, ArchivesOpenAtTheirStartPageAndServeEveryFile) {
    // Each case sits in its own folder, since six of them share the base name manual.
    const TFiles pages = {{"index.htm", "<p>top</p>"}, {"html/page.htm", RandomBytes(30000, 2)}};
    const struct {
        std::string folder, archive;
        TFiles files;
        std::string startPage;
    } cases[] = {
        {"xz", "manual.tar.xz", pages, "index.htm"},
        {"txz", "manual.txz", pages, "index.htm"},
        {"tbz", "manual.tbz", pages, "index.htm"},
        {"tbz2", "manual.tbz2", pages, "index.htm"},
        {"zst", "manual.tar.zst", pages, "index.htm"},
        {"tzst", "manual.tzst", pages, "index.htm"},
        // A Sphinx build: its general index comes first in the archive.
        {"sphinx",
         "docs.zip",
         {{"genindex.html", "<p>general index</p>"},
          {"index.html", "<p>welcome</p>"},
          {"search.html", "<p>search</p>"},
          {"_static/basic.css", "body {}"}},
         "index.html"},
        // UTF-8 in the folder, the archive's name and its entries.
        {"資料",
         "説明書.zip",
         {{"目次/index.html", "<p>目次</p>"}, {"目次/画像 1.png", RandomBytes(5000, 3)}},
         "目次/index.html"},
    };
    for (const auto& c : cases) {
        ForceDirectories(Temp.Scratch.Path() + "/" + c.folder);
        const std::string archive =
            MakeArchiveOf(Temp.Scratch.Path() + "/" + c.folder, c.archive, c.files);
        for (bool fullPath : {false, true}) {
            SCOPED_TRACE(c.archive + (fullPath ? ", full-path URL" : ", short URL"));
            Config.FullPathUrl = fullPath;
            DeleteTree(Temp.Scratch.Path() + "/browsed.txt");
            TProgramRun run(Config, {archive});
            const std::string first =
                fullPath ? EncodeFullPath(archive) : ExtractArchiveName(archive);
            // Exactly one URL, the start page under the archive's first component; the sphinx case
            // checks that index.html is chosen although genindex.html comes first in the archive.
            EXPECT_EQ(Browser.Urls(1),
                      Calls{BaseUrl(Config.PortNo) + EncodeUrlPath(first + "/" + c.startPage)});
            for (const auto& [name, content] : c.files) {
                const THttpReply reply = Fetch(TargetIn(first, name));
                EXPECT_EQ(reply.Status, 200) << name;
                // EXPECT_TRUE rather than EXPECT_EQ, so that a mismatch does not print both binary
                // bodies.
                EXPECT_TRUE(reply.Body == content) << name;
            }
            EXPECT_EQ(run.Window.Calls(), Calls{});
        }
    }
}

// Files of one archive name, in two folders or with two extensions: each is
// opened under a name of its own and serves its own files; the same file
// opened again is browsed again.
TEST_F(EndToEnd, ArchivesWhoseFilesShareANameEachServeTheirOwnFiles) {
    const std::string scratch = Temp.Scratch.Path();
    ForceDirectories(scratch + "/projA");
    ForceDirectories(scratch + "/projB");
    const std::vector<std::string> archives = {
        MakeArchiveOf(scratch + "/projA", "docs.zip", {{"index.htm", "A"}}),
        MakeArchiveOf(scratch + "/projB", "Docs.zip", {{"index.htm", "B"}}),
        MakeArchiveOf(scratch, "site.zip", {{"index.htm", "zip"}}),
        MakeArchiveOf(scratch, "site.7z", {{"index.htm", "7z"}}),
    };
    // Expected names in opening order: Docs gets ~2 after docs, so names collide whatever their
    // letter case, and site.7z collides with site.zip on the name without its extension.
    const Calls names = {"docs", "Docs~2", "site", "site~2"};
    const Calls contents = {"A", "B", "zip", "7z"};
    for (bool fullPath : {false, true}) {
        SCOPED_TRACE(fullPath ? "full-path URLs" : "short URLs");
        Config.FullPathUrl = fullPath;
        DeleteTree(scratch + "/browsed.txt");
        TProgramRun run(Config, archives);
        // The same docs.zip reached through a path with .. is recognized as already open: no name
        // is added, but its start page is browsed again, hence five URLs with the first archive's
        // URL counted twice.
        run.Window.OpenAndBrowse(scratch + "/projA/../projA/docs.zip");
        EXPECT_EQ(run.OpenedArchives(), names);
        // Browsers start detached and may record their URLs in any order.
        const auto urls = Browser.Urls(5);
        ASSERT_EQ(urls.size(), 5u);
        for (size_t i = 0; i < archives.size(); ++i) {
            const std::string first = fullPath ? EncodeFullPath(archives[i]) : names[i];
            const std::string url = BaseUrl(Config.PortNo) + EncodeUrlPath(first + "/index.htm");
            EXPECT_EQ(std::count(urls.begin(), urls.end(), url), i == 0 ? 2 : 1) << url;
            EXPECT_EQ(Fetch(TargetOf(url)).Body, contents[i]) << url;
        }
        EXPECT_EQ(run.Window.Calls(), Calls{});
    }

    // Bookmarks after a restart: each names its file, whichever opens first.
    Config.FullPathUrl = true;
    TProgramRun later(Config, {});
    // A restarted run opens archives in the order they are requested, so Docs is asked first and
    // takes the bare name, and docs then gets docs~2.
    for (size_t i : {3, 1, 0, 2})
        EXPECT_EQ(Fetch(TargetIn(EncodeFullPath(archives[i]), "index.htm")).Body, contents[i]);
    // Openings caused by requests reach OnOpenArchive only through work posted to the window, so
    // the list stays empty until RunPosted runs it.
    later.Window.RunPosted();
    EXPECT_EQ(later.OpenedArchives(), (Calls{"site", "Docs", "docs~2", "site~2"}));
}

// Opening a FIFO would block until a writer came; it is refused at once and
// nothing else waits for it.
TEST_F(EndToEnd, AFifoNamedLikeAnArchiveIsRefusedAtOnce) {
    const std::string manual = MakeManual("manual.zip");
    const std::string fifo = Temp.Scratch.Path() + "/pipe.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string message = "対象ファイルがアーカイブではありません。";
    const struct {
        bool fullPath;
        std::string manualFirst, fifoFirst;
    } cases[] = {
        {false, "manual", "pipe"},
        // Answered as a missing file: URLs tell nothing of what they cannot open.
        {true, EncodeFullPath(manual), EncodeFullPath(fifo)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fullPath ? "full-path URLs" : "short URLs");
        Config.FullPathUrl = c.fullPath;
        TProgramRun run(Config, {manual});
        THttpReply fifoReply, otherReply;
        {
            // The user's opening of the FIFO and a request for the manual each run on a thread of
            // their own, so a blocking open shows up as WaitEnded returning false instead of a
            // hung test.
            TBackgroundWork user([&] {
                run.Window.OpenAndBrowse(fifo);
                fifoReply = Fetch(TargetIn(c.fifoFirst, "index.htm"));
            });
            TBackgroundWork otherRequest(
                [&] { otherReply = Fetch(TargetIn(c.manualFirst, "index.htm")); });
            EXPECT_TRUE(user.WaitEnded());
            EXPECT_TRUE(otherRequest.WaitEnded());
            // Writers free openings blocked on the FIFO, so that the test
            // ends either way.
            while (!user.Ended() || !otherRequest.Ended()) {
                // On Linux, a read-write open of a FIFO returns without waiting and counts as a
                // writer, releasing any reader blocked in open; closing it at once leaves nothing
                // behind.
                close(open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        EXPECT_EQ(otherReply.Body, Manual[0].second);
        // Exactly one warning: the later request for the FIFO's name gets 404 without a second
        // message.
        EXPECT_EQ(run.Window.Calls(), Calls{"warning: " + message});
        EXPECT_EQ(fifoReply.Status, 404);
        EXPECT_EQ(run.Logic.Archives.Find("pipe"), nullptr);
        EXPECT_EQ(Fetch(TargetIn(c.manualFirst, "html/page.htm")).Status, 200);
    }
}

// Mounted on the working folder for the life of the object: a file system
// of its own, small enough to fill.
class TSmallWorkingFolder {
public:
    explicit TSmallWorkingFolder(const std::string& size) : FPath(GetWorkFolder()) {
        ForceDirectories(FPath);
        // Mounting needs privilege; when it fails the object only reports that through Mounted,
        // and the destructor leaves the folder alone.
        FMounted = std::system(("mount -t tmpfs -o size=" + size + ",mode=0700 tmpfs " +
                                Quote(FPath) + " 2>/dev/null")
                                   .c_str()) == 0;
    }
    ~TSmallWorkingFolder() {
        // A lazy unmount detaches the file system even while the program still holds files open in
        // it.
        if (FMounted)
            std::system(("umount -l " + Quote(FPath)).c_str());
    }
    bool Mounted() const { return FMounted; }

private:
    std::string FPath;
    bool FMounted = false;
};

TEST_F(EndToEnd, EntriesThatMustNotBeUnpackedAnswerTheirReason) {
    TSmallWorkingFolder small("80m");
    if (!small.Mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    // 80 MiB less the reserve leaves 16 MiB for unpacking.
    const std::string archive = MakeArchiveOf(Temp.Scratch.Path(), "big.zip",
                                              {{"index.htm", "<p>index</p>"},
                                               {"bomb.bin", std::string(40 << 20, '\0')},
                                               {"large.bin", RandomBytes(20 << 20, 2)}});
    TProgramRun run(Config, {archive});
    const struct {
        const char* name;
        const char* reason;
    } refused[] = {{"bomb.bin", "圧縮爆弾"}, {"large.bin", "空き容量"}};
    for (const auto& r : refused) {
        const THttpReply reply = Fetch(TargetIn("big", r.name));
        EXPECT_EQ(reply.Status, 500) << r.name;
        EXPECT_NE(reply.Body.find(r.reason), std::string::npos) << reply.Body;
        EXPECT_FALSE(FileExists(GetWorkFolder() + "/big/" + r.name)) << r.name;
    }
    // After both refusals, an ordinary entry of the same archive is still served.
    EXPECT_EQ(Fetch(TargetIn("big", "index.htm")).Body, "<p>index</p>");
}

// The working folder is the web root, but only the open archives' folders
// are served from it.
TEST_F(EndToEnd, NothingBelowTheWebRootOutsideTheOpenArchivesIsServed) {
    const std::string manual = MakeManual("manual.zip");
    for (bool fullPath : {false, true}) {
        SCOPED_TRACE(fullPath ? "full-path URLs" : "short URLs");
        Config.FullPathUrl = fullPath;
        TProgramRun run(Config, {manual});
        const std::string work = GetWorkFolder();
        WriteFile(work + "/stray.htm", "stray");
        ForceDirectories(work + "/closed");
        WriteFile(work + "/closed/index.htm", "closed");
        const std::string first = fullPath ? EncodeFullPath(manual) : "manual";
        EXPECT_EQ(Fetch(TargetIn(first, "index.htm")).Status, 200);
        // Files written straight into the web root and a closed folder with an index page must all
        // answer 404.
        Calls outside = {"/stray.htm", "/closed/index.htm", "/closed/"};
        if (fullPath) // unpacked, but a short URL names no archive file
            outside.push_back("/manual/index.htm");
        for (const std::string& target : outside)
            EXPECT_EQ(Fetch(target).Status, 404) << target;
    }
}

TEST_F(EndToEnd, FolderUrlIsAnsweredWithItsIndexPage) {
    TProgramRun run(Config, {MakeManual("manual.zip")});
    // /manual/ answers with index.htm and /manual/html/ with index.html, so both names count as
    // index pages.
    EXPECT_EQ(Fetch("/manual/").Body, Manual[0].second);
    EXPECT_EQ(Fetch("/manual/html/").Body, "<p>html folder</p>");
    // Without an index page, the folder's listing.
    EXPECT_NE(Fetch("/manual/img/").Body.find("./logo.png"), std::string::npos);
}

TEST_F(EndToEnd, FailedOpeningsShowTheirMessageAndLeaveNothingOpen) {
    const std::string folder = Temp.Scratch.Path();
    WriteFile(folder + "/readme.txt", "just text\n");
    // An archive holding only folders and a non-zip file with a .zip name both end in the same
    // message.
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
    // One warning per case and nothing else: no Show, no browser start, no archive opened.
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
    // The message ends with the URL of the archive's file listing, built from this run's port.
    const std::string message = "information: index.htm "
                                "が見つかりませんでした。\r\nHTMLファイルをダブルクリックしてブラウ"
                                "ジングを始めてください。\r\nファイルの一覧: http://localhost:" +
                                std::to_string(Config.PortNo) + "/pages/";
    for (bool inform : {true, false}) {
        // With the flag off, the message is skipped but the window is still shown.
        Config.InformIndexNotFound = inform;
        TProgramRun run(Config, {archive});
        EXPECT_EQ(run.Window.Calls(), inform ? (Calls{message, "Show"}) : (Calls{"Show"}));
        EXPECT_EQ(run.OpenedArchives(), Calls{"pages"});
        EXPECT_EQ(Fetch("/pages/b/c.htm").Body, ContentOf("b/c.htm"));
        EXPECT_NE(Fetch("/pages/").Body.find("./a.htm"), std::string::npos);
    }
    // Neither run started a browser, since the archive has no start page.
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
        // Only the path and query are kept, so the second run, on the same port with the same
        // Config, can be asked exactly the bookmarked target.
        bookmark = TargetOf(urls[0]);
    }
    // Started with no archives, so the bookmark's request itself must open manual.zip from the
    // path encoded in its URL.
    TProgramRun second(Config, {});
    EXPECT_EQ(second.Logic.Archives.Find("manual"), nullptr);
    // A deep page is asked for first, so the opening is triggered by a URL other than the
    // bookmarked start page.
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
    // The archive's name, manual, is open, yet a path that names no existing file still answers
    // 404 rather than being served from the open archive.
    EXPECT_EQ(Fetch(gone + "/index.htm").Status, 404);
    EXPECT_EQ(
        Fetch("/" + EncodeUrlPath(EncodeFullPath(Temp.Scratch.Path() + "/none.zip")) + "/index.htm")
            .Status,
        404);
}

} // namespace
