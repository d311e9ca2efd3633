// A help file's page made readable by a web browser: which help links are
// replaced, by what, and that a page without them is left alone.
#include "site/SiaHelpPageLinks.h"

#include <gtest/gtest.h>

namespace {

// Every link naming "target" resolves to one entry, any other to none.
std::string Resolve(const std::string& link) {
    return link.find("target") != std::string::npos ? "sub/target.html" : std::string();
}

TEST(HelpPageLinks, LinksAsAttributesAndScriptsAreReplacedElsewhereKept) {
    const struct {
        std::string page, expected;
    } cases[] = {
        {"<a href=\"ms-its:x.chm::/target.htm\">", "<a href=\"sub/target.html\">"},
        {"<a HREF='MK:@MSITSTORE:x.chm::/target.htm#p'>", "<a HREF='sub/target.html#p'>"},
        {"<a href = its:x.chm::target.htm>t</a>", "<a href = sub/target.html>t</a>"},
        {"<img src=\"ms-its:x.chm::/target&#46;htm\">", "<img src=\"sub/target.html\">"},
        {"onclick=\"window.open('ms-its:x.chm::/target.htm')\"",
         "onclick=\"window.open('sub/target.html')\""},
        {"top.location.href = \"ms-its:x.chm::/target.htm\";",
         "top.location.href = \"sub/target.html\";"},
        {"location.replace('ms-its:x.chm::/target.htm')", "location.replace('sub/target.html')"},
        // A fragment after a character reference is the link's own.
        {"<a href=\"ms-its:x.chm::/target.htm&#35;a#b\">", "<a href=\"sub/target.html#b\">"},
    };
    for (const auto& c : cases) {
        const auto page = RewriteHelpLinks(c.page, "page.html", Resolve);
        ASSERT_TRUE(page) << c.page;
        EXPECT_EQ(*page, c.expected) << c.page;
    }
    for (const std::string kept : {
             "<p>ms-its:x.chm::/target.htm</p>",           // text
             "<p title=\"ms-its:x.chm::/target.htm\">",    // another attribute
             "if (a == \"ms-its:x.chm::/target.htm\") {}", // a comparison
             "<a href=\"ms-its:x.chm::/other.htm\">",      // resolves to nothing
             "<a href=\"ms-its:x.chm::/target.htm",        // never closed
             "<a href=\"credits:target\">",                // no help scheme
         })
        EXPECT_FALSE(RewriteHelpLinks(kept, "page.html", Resolve)) << kept;
}

TEST(HelpPageLinks, UrlsAreRelativeToThePageAndEscaped) {
    const struct {
        std::string from, target, url;
    } cases[] = {
        {"page.html", "a/b.html", "a/b.html"},
        {"a/b/c.html", "a/b/d.html", "d.html"},
        {"a/b/c.html", "a/x y.html", "../x%20y.html"},
        {"a/b/c.html", "top.html", "../../top.html"},
        {"a/c.html", "b/c.html", "../b/c.html"},
        {"page.html", "it's:a\".html", "it%27s%3Aa%22.html"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RelativeEntryUrl(c.from, c.target), c.url) << c.from << " -> " << c.target;

    const auto page = RewriteHelpLinks("<a href='ms-its:x.chm::/target.htm'>", "sub/deep/p.html",
                                       [](const std::string&) { return "it's.html"; });
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<a href='../../it%27s.html'>");
}

} // namespace
