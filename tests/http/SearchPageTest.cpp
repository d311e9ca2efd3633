/*
 * Renders search pages from a TSearchPageData built by Results and checks the HTML by substring.
 * The tests cover escaping of every value that comes from the request or an archive, the
 * indexing-progress line, the previous and next links, the error and not-found messages, the JSON
 * for suggestions, and showing CP932 archive names as UTF-8.
 */
#include "http/SiaPages.h"
#include "http/SiaSearchPage.h"

#include <gtest/gtest.h>

#include "CodePageScope.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every text field holds markup characters, so any value written without escaping shows up raw in
// the page. Each hit has a title, an archive, an entry, a link that is already percent-encoded,
// and a snippet whose markup is meant to be kept; the page size is fixed at 2.
TSearchPageData Results(size_t start, size_t hits, uint64_t estimated) {
    TSearchPageData data;
    data.Query = "a&b \"<c>\"";
    data.In = "man<u>al";
    // Both archives report indexing progress, but In selects only the first, so only its 3 of 10
    // may appear on the page.
    data.Archives = {{"man<u>al", {TIndexingState::TKind::Indexing, 3, 10}},
                     {"other", {TIndexingState::TKind::Indexing, 1, 5}}};
    data.Start = start;
    data.PageSize = 2;
    data.Estimated = estimated;
    for (size_t i = 0; i < hits; ++i)
        data.Hits.push_back(
            {"T<i>tle", "man<u>al", "a&b.html", "/man%3Cu%3Eal/a&b.html", "x <mark>b</mark> y"});
    return data;
}

TEST(SearchPageTest, EverythingTakenFromTheRequestOrTheArchiveIsEscaped) {
    const std::string page = SearchPage(Results(0, 1, 1));
    EXPECT_TRUE(Has(page, "value=\"a&amp;b &quot;&lt;c&gt;&quot;\"")) << page;
    EXPECT_TRUE(Has(page, "<option value=\"man&lt;u&gt;al\" selected>"));
    EXPECT_TRUE(Has(page, "href=\"/man%3Cu%3Eal/a&amp;b.html\">T&lt;i&gt;tle</a>"));
    EXPECT_TRUE(Has(page, "man&lt;u&gt;al / a&amp;b.html"));
    EXPECT_TRUE(Has(page, "<p>x <mark>b</mark> y</p>")); // the snippet is HTML already
    // The raw "<c>" from the query and "T<i>" from the title must not appear anywhere in the page.
    EXPECT_FALSE(Has(page, "<c>"));
    EXPECT_FALSE(Has(page, "T<i>"));
}

TEST(SearchPageTest, SaysHowFarIndexingIsOnlyForTheArchivesSearched) {
    const std::string page = SearchPage(Results(0, 1, 1));
    EXPECT_TRUE(Has(page, "索引を作成中: 3 / 10 ページ"));
    EXPECT_FALSE(Has(page, "1 / 5")); // "other" is not searched
}

TEST(SearchPageTest, PagesLinkBackAndOnWithTheQueryKept) {
    // A previous link is expected when start is above zero. A next link is expected where start
    // plus hits falls short of the estimate (2+2=4 < 5), and not where it reaches it (4+1=5, or
    // 0+2=2).
    const struct {
        size_t start, hits;
        uint64_t estimated;
        bool previous, next;
    } cases[] = {
        {0, 2, 5, false, true},
        {2, 2, 5, true, true},
        {4, 1, 5, true, false},
        {0, 2, 2, false, false},
    };
    for (const auto& c : cases) {
        const std::string page = SearchPage(Results(c.start, c.hits, c.estimated));
        EXPECT_EQ(Has(page, "rel=\"prev\""), c.previous) << c.start;
        EXPECT_EQ(Has(page, "rel=\"next\""), c.next) << c.start;
    }
    // The next link from start 2 carries start=4 with the query and archive percent-encoded, and
    // the '&' between parameters is written as &amp; inside the attribute.
    EXPECT_TRUE(Has(SearchPage(Results(2, 2, 5)),
                    "href=\"/?q=a%26b%20%22%3Cc%3E%22&amp;in=man%3Cu%3Eal&amp;start=4\""));
}

TEST(SearchPageTest, ABadQueryShowsItsMessageAndNothingFound) {
    TSearchPageData data = Results(0, 0, 0);
    // The error text is escaped like any other value; once it is cleared, a page with no hits
    // shows the not-found message instead.
    data.Error = "検索語を読み取れません: <syntax>";
    EXPECT_TRUE(Has(SearchPage(data), "検索語を読み取れません: &lt;syntax&gt;"));
    data.Error.clear();
    EXPECT_TRUE(Has(SearchPage(data), "見つかりませんでした。"));
}

TEST(SearchPageTest, SuggestionsAreJsonThatCannotCloseAScript) {
    EXPECT_EQ(SuggestionsJson({{"a\"b\\</script>", "m&n", "/m/x.html"}}),
              "[{\"title\":\"a\\\"b\\\\\\u003c/script\\u003e\",\"archive\":\"m\\u0026n\","
              "\"url\":\"/m/x.html\"}]");
    EXPECT_EQ(SuggestionsJson({}), "[]");
}

TEST(SearchPageTest, ArchiveNamesInCp932ShowInUtf8) {
    CodePageScope cp932(TCodePage::Cp932);
    TSearchPageData data;
    // The name is stored as CP932 bytes and must appear converted to UTF-8 in both the option
    // value and its label.
    data.Archives = {{"\x95\x5C", {}}}; // 表 in CP932
    EXPECT_TRUE(Has(SearchPage(data), "<option value=\"表\">表</option>"));
}

} // namespace
