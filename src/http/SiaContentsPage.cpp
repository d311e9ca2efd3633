/*
 * Renders a table of contents as one HTML page. ContentsPage writes the head, the style and the
 * title, then AddItems walks the item tree recursively, writing one nested list for each level.
 */
#include "http/SiaContentsPage.h"

#include "http/SiaPages.h"
#include "http/SiaRequestPath.h"

namespace {

void AddItems(std::string& html, const std::vector<TContentsItem>& items, bool open) {
    html += "<ul>\n";
    for (const TContentsItem& item : items) {
        // An item without Href is plain text. Names and hrefs are both HTML-escaped.
        const std::string label = item.Href.empty() ? "<span>" + HtmlEscape(item.Name) + "</span>"
                                                    : "<a href=\"" + HtmlEscape(item.Href) + "\">" +
                                                          HtmlEscape(item.Name) + "</a>";
        // A leaf is a plain list item. An item with children becomes a details block whose summary
        // is its label.
        if (item.Children.empty()) {
            html += "<li>" + label + "</li>\n";
            continue;
        }
        html += std::string("<li><details") + (open ? " open" : "") + "><summary>" + label +
                "</summary>\n";
        // Only the top level is given open; every deeper level starts folded.
        AddItems(html, item.Children, false);
        html += "</details></li>\n";
    }
    html += "</ul>\n";
}

} // namespace

std::string ContentsPage(const std::string& title, const std::vector<TContentsItem>& items) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"" + CodePageCharset() + "\"><title>" +
        HtmlEscape(title) +
        "</title>\n<style>body{font-family:sans-serif;margin:1em 2em;line-height:1.5}"
        "ul{list-style:none;padding-left:1.2em}"
        "li>span,li>a{display:inline-block;padding-left:1.1em}"
        "summary{cursor:pointer}a{text-decoration:none}a:hover{text-decoration:"
        "underline}</style></head>\n<body>\n<h1>" +
        HtmlEscape(title) + "</h1>\n";
    AddItems(html, items, true);
    return html + "</body></html>\n";
}
