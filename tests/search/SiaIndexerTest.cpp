/*
 * Tests the background indexer that reads each opened site archive's pages into a full-text index
 * kept under a cache folder, together with the search, snippet and suggestion calls made on the
 * indexer's sources. Each test builds zip or 7z archives from kSite, opens them through
 * TSiteArchives, adds them to a TSiaIndexer and polls Progress until the archive is Complete or
 * Failed before querying. The options remove the start delay and use batches of two entries, so
 * even this small site is indexed in several batches. A new indexer over the same cache must reuse
 * the index of an unchanged archive and rebuild that of a changed one. The last test checks the
 * cache's eviction by size and age.
 */
#include "search/SiaIndexer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "SiteTestSupport.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "site/SiaUtils.h"

namespace {

using namespace sitetest;
using TState = TIndexProgress::TState;

// The UTF-8 source is converted to CP932, so the page's bytes really are in that charset and the
// indexer has to detect and decode it.
const std::string kSjisPage =
    *ConvertCharset("<html><head><meta charset=\"Shift_JIS\"><title>表示の説明</title></head>"
                    "<body><p>ソフトウェアの表示機能について</p></body></html>",
                    "UTF-8", "CP932");

// Pages where each test word is in exactly one of them, and a page that
// mentions every word often in its title, so that the right page comes
// first only if the index reads each page correctly.
const TFiles kSite = {
    {"index.html", "<html lang=\"en\"><title>Start</title><p>Welcome to the manual.</p>"},
    {"a/quick.html", "<html lang=\"en\"><title>Fox</title><p>The quick brown fox is running "
                     "over the zyxwordian fence &lt;b&gt;.</p><script>scriptonlyword</script>"},
    {"a/slow.html", "<html lang=\"en\"><title>Slow</title><p>A brown quick dog.</p>"},
    {"sjis.htm", kSjisPage},
    {"cjk.html", "<html lang=\"ja\"><title>検索</title><p>全文検索の使い方を説明します。</p>"},
    {"notes.txt", "plain text with a plaintextword inside"},
    {"image.png", "\x89PNG not text zyxwordian"},
};

class IndexerTest : public ::testing::Test {
protected:
    void SetUp() override { ForceDirectories(GetWorkFolder()); }

    TSiaIndexer::TOptions Options() const {
        TSiaIndexer::TOptions options;
        // Every indexer created in one test gets this same cache folder, which the reopen test
        // relies on.
        options.CacheFolder = Temp.Scratch.Path() + "/cache/volnix/index";
        options.StartDelay = std::chrono::milliseconds(0);
        options.BatchEntries = 2; // several batches even for a small archive
        return options;
    }

    std::shared_ptr<TSiteArchive> Open(const std::string& path) {
        // UnusedName keeps a second archive with the same base name apart: opening site.7z after
        // site.zip gives "site~2", as the search test expects.
        auto archive = Archives.Add(Archives.UnusedName(ExtractArchiveName(path)));
        archive->SetFileName(path);
        archive->SetFolder(GetWorkFolder() + "/" + archive->ArchiveName());
        archive->LoadEntries();
        return archive;
    }

    // Polls every 20 ms and returns the first record for the name that is in a final state. After
    // 60 s it throws, so a stuck indexer fails the test instead of hanging it.
    static TIndexProgress WaitUntilIndexed(TSiaIndexer& indexer, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            for (const TIndexProgress& progress : indexer.Progress())
                if (progress.ArchiveName == name &&
                    (progress.State == TState::Complete || progress.State == TState::Failed))
                    return progress;
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("indexing did not finish: " + name);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // An empty archive name searches every source, as the two-archive check below shows. Hits are
    // read from offset 0, at most 10, and written as "archive:path".
    static std::vector<std::string> PathsFound(const TSiaIndexer& indexer, const std::string& query,
                                               const std::string& archive = {}) {
        std::vector<std::string> paths;
        for (const TSearchHit& hit : Search(indexer.Sources(archive), query, 0, 10).Hits)
            paths.push_back(hit.ArchiveName + ":" + hit.Path);
        return paths;
    }

    TempFolderScope Temp;
    TSiteArchives Archives;
};

// kSite has seven files but only six count as pages; the PNG is not indexed although it contains
// zyxwordian, which is why that word finds exactly one page per archive.
TEST_F(IndexerTest, EachWordFindsItsOnePageFirstInZipAnd7z) {
    TSiaIndexer indexer(Options());
    for (const char* name : {"site.zip", "site.7z"}) {
        auto archive = Open(MakeArchiveOf(Temp.Scratch.Path(), name, kSite));
        indexer.Add(archive);
        const TIndexProgress progress = WaitUntilIndexed(indexer, archive->ArchiveName());
        EXPECT_EQ(progress.State, TState::Complete) << progress.Error;
        EXPECT_EQ(progress.Done, 6u);
        EXPECT_EQ(progress.Total, 6u);
    }
    const struct {
        std::string query;
        std::string firstPath;
    } cases[] = {
        {"zyxwordian", "a/quick.html"},
        {"表示機能", "sjis.htm"}, // from the Shift_JIS page
        {"全文検索", "cjk.html"},
        {"使い方", "cjk.html"}, // n-grams: a word inside a run of Japanese
        {"plaintextword", "notes.txt"},
        {"\"quick brown\"", "a/quick.html"},
        {"runs", "a/quick.html"}, // English stemming: running
        {"title:fox", "a/quick.html"},
        {"brown -dog", "a/quick.html"},
    };
    // "site" is the zip and "site~2" the 7z, named so because "site" was already taken.
    for (const char* archive : {"site", "site~2"})
        for (const auto& c : cases) {
            const std::vector<std::string> found = PathsFound(indexer, c.query, archive);
            ASSERT_FALSE(found.empty()) << archive << " " << c.query;
            EXPECT_EQ(found.front(), std::string(archive) + ":" + c.firstPath) << c.query;
        }
    // a/slow.html has "brown quick" in the other order, so the phrase matches a single page.
    EXPECT_EQ(PathsFound(indexer, "\"quick brown\"", "site").size(), 1u); // not "brown quick"
    // Text inside script elements is not indexed.
    EXPECT_TRUE(PathsFound(indexer, "scriptonlyword").empty());
    // Every open archive at once.
    std::vector<std::string> both = PathsFound(indexer, "zyxwordian");
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<std::string>{"site:a/quick.html", "site~2:a/quick.html"}));
}

TEST_F(IndexerTest, SnippetMarksMatchesAndEscapesTheText) {
    TSiaIndexer indexer(Options());
    auto archive = Open(MakeArchiveOf(Temp.Scratch.Path(), "site.zip", kSite));
    indexer.Add(archive);
    WaitUntilIndexed(indexer, "site");
    // The page's &lt;b&gt; must stay escaped in the snippet, while the match itself is wrapped in
    // a real mark element.
    const TSearchResult result = Search(indexer.Sources(), "zyxwordian", 0, 10);
    ASSERT_EQ(result.Hits.size(), 1u);
    EXPECT_EQ(result.Hits[0].Title, "Fox");
    EXPECT_NE(result.Hits[0].Snippet.find("<mark>zyxwordian</mark>"), std::string::npos)
        << result.Hits[0].Snippet;
    EXPECT_NE(result.Hits[0].Snippet.find("&lt;b&gt;"), std::string::npos);
    EXPECT_EQ(result.Estimated, 1u);
}

TEST_F(IndexerTest, BadQueriesSayWhyAndEmptyOnesFindNothing) {
    TSiaIndexer indexer(Options());
    indexer.Add(Open(MakeArchiveOf(Temp.Scratch.Path(), "site.zip", kSite)));
    WaitUntilIndexed(indexer, "site");
    // Incomplete boolean queries return an error text instead of failing silently; a query of
    // blanks gives neither hits nor an error.
    for (const char* query : {"brown AND", "(brown OR", "NOT"}) {
        const TSearchResult result = Search(indexer.Sources(), query, 0, 10);
        EXPECT_FALSE(result.Error.empty()) << query;
    }
    const TSearchResult empty = Search(indexer.Sources(), "   ", 0, 10);
    EXPECT_TRUE(empty.Hits.empty());
    EXPECT_TRUE(empty.Error.empty());
}

TEST_F(IndexerTest, SuggestsTitlesByTheirBeginning) {
    TSiaIndexer indexer(Options());
    indexer.Add(Open(MakeArchiveOf(Temp.Scratch.Path(), "site.zip", kSite)));
    WaitUntilIndexed(indexer, "site");
    // "sl" starts only the title "Slow"; "Start" and the others do not match, so one suggestion
    // comes back.
    const std::vector<TSuggestion> suggestions = Suggest(indexer.Sources(), "sl", 5);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0].Title, "Slow");
    EXPECT_EQ(suggestions[0].Path, "a/slow.html");
}

TEST_F(IndexerTest, UnchangedArchiveReopensFromTheCacheAndAChangedOneIsIndexedAgain) {
    const std::string path = MakeArchiveOf(Temp.Scratch.Path(), "site.zip", kSite);
    {
        TSiaIndexer indexer(Options());
        indexer.Add(Open(path));
        WaitUntilIndexed(indexer, "site");
        // The first indexer over an empty cache reads all six pages.
        EXPECT_EQ(indexer.PagesIndexed(), 6u);
    }
    {
        TSiaIndexer indexer(Options());
        // Removing the archive lets it be reopened under the name "site" rather than "site~2", so
        // it maps to the same cached index.
        Archives.Remove("site");
        indexer.Add(Open(path));
        EXPECT_EQ(WaitUntilIndexed(indexer, "site").Error, "");
        // No pages are read, yet the search below still finds the page, so the index came from the
        // cache.
        EXPECT_EQ(indexer.PagesIndexed(), 0u);
        EXPECT_EQ(PathsFound(indexer, "zyxwordian"), std::vector<std::string>{"site:a/quick.html"});
    }
    TFiles changed = kSite;
    changed.push_back({"new.html", "<p>freshlyaddedword</p>"});
    // Both the earlier source folder and the old archive are removed before MakeArchiveOf writes
    // the changed archive at the same path.
    DeleteTree(Temp.Scratch.Path() + "/src-site.zip");
    unlink(path.c_str());
    MakeArchiveOf(Temp.Scratch.Path(), "site.zip", changed);
    {
        TSiaIndexer indexer(Options());
        Archives.Remove("site");
        indexer.Add(Open(path));
        WaitUntilIndexed(indexer, "site");
        // Seven pages: the original six plus new.html.
        EXPECT_EQ(indexer.PagesIndexed(), 7u);
        EXPECT_EQ(PathsFound(indexer, "freshlyaddedword"),
                  std::vector<std::string>{"site:new.html"});
    }
}

TEST_F(IndexerTest, WaitsForTheStartPageUntilItsDelay) {
    TSiaIndexer::TOptions options = Options();
    options.StartDelay = std::chrono::hours(1);
    TSiaIndexer indexer(options);
    indexer.Add(Open(MakeArchiveOf(Temp.Scratch.Path(), "site.zip", kSite)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // With a one-hour delay the archive is still Waiting after 200 ms.
    EXPECT_EQ(indexer.Progress().at(0).State, TState::Waiting);
    // The name is given in upper case and indexing of "site" still starts, so the wait ends long
    // before the hour.
    indexer.Release("SITE");
    EXPECT_EQ(WaitUntilIndexed(indexer, "site").Error, "");
}

// Four 100-byte indexes total 400 against a limit of 250. Folder times set the age:
// 000000000000000a is oldest but in use, so eviction takes b (400 to 300) and c (300 to 200) and
// stops once at or under 250, leaving d. The return value 200 equals both the bytes removed and
// the bytes left. The 1000-byte folder whose name is not an index name is neither counted nor
// deleted.
TEST(IndexCacheTest, EvictsTheLeastRecentlyUsedBeyondItsLimitSparingThoseInUse) {
    TTempFolder temp;
    const std::string folder = temp.Path() + "/index";
    const auto make = [&](const std::string& name, size_t bytes, time_t used) {
        WriteFile(folder + "/" + name + "/data.glass", std::string(bytes, 'x'));
        const timespec times[2] = {{used, 0}, {used, 0}};
        utimensat(AT_FDCWD, (folder + "/" + name).c_str(), times, 0);
    };
    make("000000000000000a", 100, 1000); // oldest, but in use
    make("000000000000000b", 100, 2000);
    make("000000000000000c", 100, 3000);
    make("000000000000000d", 100, 4000);
    WriteFile(folder + "/not-an-index/file", std::string(1000, 'x'));
    TIndexCache cache(folder, 250);
    EXPECT_EQ(cache.Evict({folder + "/000000000000000a"}), 200u);
    EXPECT_EQ(TreeBelow(folder).count("000000000000000a"), 1u);
    EXPECT_EQ(TreeBelow(folder).count("000000000000000b"), 0u);
    EXPECT_EQ(TreeBelow(folder).count("000000000000000c"), 0u);
    EXPECT_EQ(TreeBelow(folder).count("000000000000000d"), 1u);
    EXPECT_EQ(TreeBelow(folder).count("not-an-index"), 1u);
}

} // namespace
