/*
 * Builds the HTML pages the server writes itself: error pages, the list of open archives and
 * folder listings. Every page goes through Page, which declares the system code page as its
 * charset. The Japanese text literals are UTF-8 and are brought into that code page by Local.
 * Names, paths and URLs are escaped, and only Page adds the surrounding markup.
 */
#include "http/SiaPages.h"

#include "http/SiaRequestPath.h"
#include "platform/CodePage.h"

namespace {

// Literals of this file are UTF-8; pages go out in the code page.
std::string Local(const std::string& utf8) {
    // On a UTF-8 system the text goes out unchanged. Otherwise it passes through UTF-16 to the
    // code page. If the UTF-8 fails to convert, the original bytes are returned as they are.
    if (SystemCodePage() == TCodePage::Utf8)
        return utf8;
    const auto text = Utf8ToUtf16(utf8);
    return text ? Utf16ToAnsi(*text) : utf8;
}

struct TStatusText {
    unsigned Status;
    const char* Reason;
    const char* Explanation;
};

constexpr TStatusText StatusTexts[] = {
    {403, "Forbidden", "このファイルは表示できません。"},
    {404, "Not Found", "ファイルが見つかりませんでした。"},
    {500, "Internal Server Error", "ファイルを用意できませんでした。"},
    {501, "Not Implemented", "この種類の要求には応えられません。"},
};

std::string Page(const std::string& title, const std::string& body) {
    // The title and body are inserted unescaped, so every caller must escape any value it puts
    // into them.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"" + CodePageCharset() + "\"><title>" +
           title + "</title></head>\n<body>\n" + body + "</body></html>\n";
}

} // namespace

std::string CodePageCharset() {
    // The iconv names are the HTTP ones, but for Microsoft's Shift-JIS.
    const std::string name = CodePageName(SystemCodePage());
    // Only CP932 is renamed, to Shift_JIS. Every other code page name is used as it is.
    return name == "CP932" ? "Shift_JIS" : name;
}

std::string PageContentType() {
    return "text/html; charset=" + CodePageCharset();
}

std::string ErrorPage(unsigned status, const std::string& path, const std::string& detail) {
    // An unlisted status keeps this generic reason and explanation. For example, 404 becomes the
    // title "404 Not Found", while 418 becomes "418 Error".
    TStatusText text{status, "Error", "要求に応えられませんでした。"};
    for (const TStatusText& known : StatusTexts)
        if (known.Status == status)
            text = known;
    const std::string title = std::to_string(status) + " " + text.Reason;
    std::string body = "<h1>" + title + "</h1>\n<p>" + Local(text.Explanation) + "</p>\n<p>" +
                       Local("パス: ") + "<code>" + HtmlEscape(path) + "</code></p>\n";
    // When detail is empty, its paragraph is left out.
    if (!detail.empty())
        body += "<p>" + HtmlEscape(detail) + "</p>\n";
    return Page(title, body);
}

std::string SitesPage(const std::vector<TSiteLink>& sites) {
    std::string body = "<h1>" + Local("開いているアーカイブ") + "</h1>\n";
    // An empty list gives only the notice and no search box.
    if (sites.empty())
        return Page("Volnix", body + "<p>" + Local("アーカイブは開かれていません。") + "</p>\n");
    bool searchable = false;
    for (const TSiteLink& site : sites)
        searchable = searchable || site.Indexing.Kind != TIndexingState::TKind::Off;
    // The search box is shown only when at least one site's indexing state is other than Off.
    if (searchable)
        body += SearchBox({}, true);
    body += "<ul>\n";
    for (const TSiteLink& site : sites) {
        body += "<li><a href=\"" + HtmlEscape(site.Target) + "\">" + HtmlEscape(site.Name) + "</a>";
        if (const std::string indexing = IndexingText(site.Indexing); !indexing.empty())
            body += " <small>(" + HtmlEscape(Local(indexing)) + ")</small>";
        body += "</li>\n";
    }
    return Page("Volnix", body + "</ul>\n");
}

std::string ListingPage(const TListing& listing) {
    // Each link of the trail is followed by " / ", so the heading ends with a separator.
    std::string trail;
    for (const auto& [name, url] : listing.Trail)
        trail += "<a href=\"" + HtmlEscape(url) + "\">" + HtmlEscape(name) + "</a> / ";
    std::string body =
        "<h1>" + trail + "</h1>\n" + SearchBox(listing.Archive, false, listing.SearchAction);
    body += "<table>\n<tr><th>" + Local("名前") + "</th><th>" + Local("サイズ") + "</th><th>" +
            Local("更新日時") + "</th></tr>\n";
    for (const TListingItem& item : listing.Items) {
        std::string size, date;
        // Folders show neither a size nor a date. A file whose Modified time is zero or below
        // shows its size but no date.
        if (!item.Folder) {
            size = std::to_string(item.Size);
            if (item.Modified > 0) {
                char text[32];
                tm local{};
                localtime_r(&item.Modified, &local);
                strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
                date = text;
            }
        }
        body += "<tr><td><a href=\"" + HtmlEscape(item.Url) + "\">" + HtmlEscape(item.Name) +
                (item.Folder ? "/" : "") + "</a></td><td align=\"right\">" + size + "</td><td>" +
                date + "</td></tr>\n";
    }
    std::string title;
    // Joins the trail names with a '/' after each one, so the names "a" and "b" give the title
    // "a/b/". The title is escaped once, as a whole, when it is passed to Page.
    for (const auto& [name, url] : listing.Trail)
        title += name + "/";
    return Page(HtmlEscape(title), body + "</table>\n");
}
