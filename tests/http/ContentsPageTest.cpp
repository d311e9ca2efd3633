/*
 * Checks the HTML table-of-contents builder ContentsPage and the charset prescan
 * HtmlNamesItsCharset. Titles, item names and link targets must all arrive HTML-escaped, nested
 * items must open inside a details element, and a charset declaration or signature counts only
 * when it lies near the start of the page.
 */
#include "http/SiaContentsPage.h"
#include "http/SiaMimeTypes.h"

#include <gtest/gtest.h>

namespace {

TEST(ContentsPage, NestsEveryItemAndEscapesWhatItIsGiven) {
    const std::vector<TContentsItem> items = {
        {"Intro & <b>start</b>", "intro.html", {}},
        {"Chapter", "", {{"Deep \"one\"", "a%20b/c.html#x\"onclick=\"", {}}}},
    };
    // The title is itself markup, so it must be escaped and not taken as a tag.
    const std::string page = ContentsPage("<title>", items);
    EXPECT_NE(page.find("<title>&lt;title&gt;</title>"), std::string::npos);
    EXPECT_NE(page.find("<li><a href=\"intro.html\">Intro &amp; &lt;b&gt;start&lt;/b&gt;</a></li>"),
              std::string::npos);
    EXPECT_NE(page.find("<details open><summary><span>Chapter</span></summary>\n<ul>\n<li><a "
                        "href=\"a%20b/c.html#x&quot;onclick=&quot;\">Deep &quot;one&quot;</a>"),
              std::string::npos)
        << page;
    // No raw <b> anywhere in the page proves the item name was escaped at every place it appears.
    EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST(ContentsPage, HtmlPagesThatNameTheirCharsetKeepIt) {
    const std::pair<std::string, bool> heads[] = {
        {"<html><head><meta charset=\"utf-8\">", true},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; CHARSET=Shift_JIS\">", true},
        {"\xEF\xBB\xBF<html>", true},
        {"<html><head><title>x</title></head>", false},
        {std::string(1100, ' ') + "<meta charset=\"utf-8\">", false}, // beyond the prescan
    };
    // Only the first 60 bytes are streamed, so a failing row is named without printing 1100
    // spaces.
    for (const auto& [head, names] : heads)
        EXPECT_EQ(HtmlNamesItsCharset(head), names) << head.substr(0, 60);
}

} // namespace
