#include "http/SiaPages.h"

#include "http/SiaRequestPath.h"
#include "platform/CodePage.h"

namespace {

// Literals of this file are UTF-8; pages go out in the code page.
std::string Local(const std::string& utf8) {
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
    return "<!DOCTYPE html>\n<html><head><meta charset=\"" + CodePageCharset() + "\"><title>" +
           title + "</title></head>\n<body>\n" + body + "</body></html>\n";
}

} // namespace

std::string CodePageCharset() {
    // The iconv names are the HTTP ones, but for Microsoft's Shift-JIS.
    const std::string name = CodePageName(SystemCodePage());
    return name == "CP932" ? "Shift_JIS" : name;
}

std::string PageContentType() {
    return "text/html; charset=" + CodePageCharset();
}

std::string ErrorPage(unsigned status, const std::string& path, const std::string& detail) {
    TStatusText text{status, "Error", "要求に応えられませんでした。"};
    for (const TStatusText& known : StatusTexts)
        if (known.Status == status)
            text = known;
    const std::string title = std::to_string(status) + " " + text.Reason;
    std::string body = "<h1>" + title + "</h1>\n<p>" + Local(text.Explanation) + "</p>\n<p>" +
                       Local("パス: ") + "<code>" + HtmlEscape(path) + "</code></p>\n";
    if (!detail.empty())
        body += "<p>" + HtmlEscape(detail) + "</p>\n";
    return Page(title, body);
}

std::string SitesPage(const std::vector<TSiteLink>& sites) {
    std::string body = "<h1>" + Local("開いているアーカイブ") + "</h1>\n";
    if (sites.empty())
        return Page("Volnix", body + "<p>" + Local("アーカイブは開かれていません。") + "</p>\n");
    body += "<ul>\n";
    for (const TSiteLink& site : sites)
        body += "<li><a href=\"" + HtmlEscape(site.Target) + "\">" + HtmlEscape(site.Name) +
                "</a></li>\n";
    return Page("Volnix", body + "</ul>\n");
}
