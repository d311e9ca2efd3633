/*
 * Writes the UTF-8 search page, the search box that other pages embed and the JSON that the box's
 * script fetches as the reader types. Archive names and paths arrive in the system code page and
 * pass through Utf8Of before reaching UTF-8 output, while query text is already UTF-8. SearchBox
 * and SearchPage both name their text field q and their scope field in, the ids kSuggestScript
 * looks up, and SearchUrl builds the paging links back to the root.
 */
#include "http/SiaSearchPage.h"

#include <cstdio>

#include "http/SiaRequestPath.h"
#include "platform/CodePage.h"

namespace {

// Converts through UTF-16 unless the system code page is already UTF-8, in which case the bytes
// come back unchanged.
std::string Utf8Of(const std::string& codePageText) {
    if (SystemCodePage() == TCodePage::Utf8)
        return codePageText;
    return Utf16ToUtf8(AnsiToUtf16(codePageText));
}

// The query is UTF-8 as typed and in is in the code page, so only in is converted; start is left
// out at 0. Example: "a b", no archive, start 20 gives "/?q=a%20b&start=20".
std::string SearchUrl(const std::string& query, const std::string& in, size_t start) {
    std::string url = "/?q=" + QueryEscape(query);
    if (!in.empty())
        url += "&in=" + QueryEscape(Utf8Of(in));
    if (start > 0)
        url += "&start=" + std::to_string(start);
    return url;
}

// Suggestions as the reader types, from the page's own origin only. ASCII,
// for pages in any code page.
const char* const kSuggestScript = R"(<ul id="suggestions"></ul>
<script>
(() => {
  const box = document.getElementById('q'), list = document.getElementById('suggestions');
  const scope = document.getElementById('in');
  let timer;
  box.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(async () => {
      list.textContent = '';
      if (!box.value.trim()) return;
      let url = '/?suggest=' + encodeURIComponent(box.value);
      if (scope && scope.value) url += '&in=' + encodeURIComponent(scope.value);
      const items = await (await fetch(url)).json();
      for (const item of items) {
        const a = document.createElement('a');
        a.href = item.url;
        a.textContent = item.title;
        const li = document.createElement('li');
        li.append(a, ' - ' + item.archive);
        list.append(li);
      }
    }, 150);
  });
})();
</script>
)";

// The classes hit, where, note and error and the id suggestions are the ones SearchPage and
// kSuggestScript write.
const char* const kStyle = R"(<style>
body { font-family: sans-serif; max-width: 60em; margin: 1em auto; padding: 0 1em; }
.hit { margin: 1.2em 0; } .hit .where { color: #286428; font-size: 90%; }
.hit p { margin: .2em 0; } mark { background: #ffe070; }
.note { background: #eef4ff; padding: .4em .8em; } .error { background: #ffecec; padding: .4em .8em; }
#suggestions { list-style: none; padding-left: 0; }
</style>
)";

} // namespace

std::string Utf8PageContentType() {
    return "text/html; charset=UTF-8";
}

// Only letters, digits and -_.~ are kept, so '+' becomes %2B and a space %20, and an '&' or '=' in
// a value cannot split the query.
std::string QueryEscape(const std::string& value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string IndexingText(const TIndexingState& state) {
    // counts is built for every kind, but only Indexing shows it; Complete shows the total alone.
    const std::string counts = std::to_string(state.Done) + " / " + std::to_string(state.Total);
    switch (state.Kind) {
    case TIndexingState::TKind::Off:
        return "";
    case TIndexingState::TKind::Waiting:
        return "索引の作成を待っています";
    case TIndexingState::TKind::Indexing:
        return "索引を作成中: " + counts + " ページ";
    case TIndexingState::TKind::Complete:
        return "検索できます: " + std::to_string(state.Total) + " ページ";
    case TIndexingState::TKind::Failed:
        return "索引を作成できませんでした";
    }
    return "";
}

std::string SearchBox(const std::string& in, bool suggestions, const std::string& action) {
    // The form is sent in UTF-8 whatever the charset of the page it is on.
    std::string form =
        "<form action=\"" + HtmlEscape(action) +
        "\" method=\"get\" accept-charset=\"UTF-8\" role=\"search\">"
        "<input type=\"search\" name=\"q\" id=\"q\" size=\"40\" autocomplete=\"off\">";
    // The hidden field has the id in that kSuggestScript reads for its scope; its value is written
    // in the page's code page and, because of accept-charset, sent in UTF-8.
    if (!in.empty())
        form += "<input type=\"hidden\" name=\"in\" id=\"in\" value=\"" + HtmlEscape(in) + "\">";
    form += "<button>&#x691C;&#x7D22;</button></form>\n"; // 検索, in any code page
    return suggestions ? form + kSuggestScript : form;
}

std::string SearchPage(const TSearchPageData& data) {
    const std::string title = data.Query.empty() ? "検索" : HtmlEscape(data.Query) + " - 検索";
    std::string body = "<h1><a href=\"/\">Volnix</a> 検索</h1>\n";
    // No accept-charset here: this page is itself UTF-8, so the browser sends UTF-8.
    body += "<form action=\"/\" method=\"get\" role=\"search\"><input type=\"search\" name=\"q\" "
            "id=\"q\" size=\"40\" autocomplete=\"off\" value=\"" +
            HtmlEscape(data.Query) + "\"> <select name=\"in\" id=\"in\"><option value=\"\">" +
            "すべてのアーカイブ</option>";
    for (const auto& [name, state] : data.Archives) {
        const std::string utf8 = HtmlEscape(Utf8Of(name));
        // Each option's value is the name in UTF-8, but the selection is decided by AnsiSameText
        // on the code-page name against In; the empty first option stands for all archives.
        body += "<option value=\"" + utf8 + "\"" +
                (AnsiSameText(name, data.In) ? " selected" : "") + ">" + utf8 + "</option>";
    }
    body += "</select> <button>検索</button></form>\n";
    body += kSuggestScript;

    for (const auto& [name, state] : data.Archives) {
        const bool searched = data.In.empty() || AnsiSameText(name, data.In);
        // A note is written only for a searched archive that is still waiting or indexing, saying
        // that the results come from the pages indexed so far.
        if (searched && (state.Kind == TIndexingState::TKind::Waiting ||
                         state.Kind == TIndexingState::TKind::Indexing))
            body += "<p class=\"note\">" + HtmlEscape(Utf8Of(name)) + ": " +
                    HtmlEscape(IndexingText(state)) +
                    "。これまでに索引に入ったページから探しています。</p>\n";
    }
    // An error takes the place of the results; without a query, only the form and the notes are
    // shown.
    if (!data.Error.empty()) {
        body += "<p class=\"error\">" + HtmlEscape(data.Error) + "</p>\n";
    } else if (!data.Query.empty()) {
        if (data.Hits.empty()) {
            body += "<p>見つかりませんでした。</p>\n";
        } else {
            // With Start 20, 20 hits and Estimated 57, this shows 57 and then 21–40.
            body += "<p>約 " + std::to_string(data.Estimated) + " 件中 " +
                    std::to_string(data.Start + 1) + "–" +
                    std::to_string(data.Start + data.Hits.size()) + " 件</p>\n";
        }
        for (const TSearchPageHit& hit : data.Hits) {
            // Snippet goes in unescaped, as it arrives as escaped HTML with its matches marked;
            // every other field is escaped here.
            body += "<div class=\"hit\"><a href=\"" + HtmlEscape(hit.Url) + "\">" +
                    HtmlEscape(hit.Title) + "</a><div class=\"where\">" +
                    HtmlEscape(Utf8Of(hit.Archive)) + " / " + HtmlEscape(Utf8Of(hit.Path)) +
                    "</div><p>" + hit.Snippet + "</p></div>\n";
        }
        std::string pages;
        if (data.Start > 0) {
            // Steps back one PageSize, floored at 0: Start 15 with PageSize 20 gives 0.
            const size_t previous = data.Start > data.PageSize ? data.Start - data.PageSize : 0;
            pages += "<a rel=\"prev\" href=\"" +
                     HtmlEscape(SearchUrl(data.Query, data.In, previous)) + "\">« 前へ</a> ";
        }
        // The next page starts after the hits shown: Start 20 with 20 hits and Estimated 57 gives
        // 40. With no hits there is no next link, and each URL is HTML-escaped because it holds
        // '&'.
        if (data.Start + data.Hits.size() < data.Estimated && !data.Hits.empty())
            pages += "<a rel=\"next\" href=\"" +
                     HtmlEscape(SearchUrl(data.Query, data.In, data.Start + data.Hits.size())) +
                     "\">次へ »</a>";
        if (!pages.empty())
            body += "<p class=\"pages\">" + pages + "</p>\n";
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"UTF-8\"><title>" + title + "</title>\n" +
           kStyle + "</head>\n<body>\n" + body + "</body></html>\n";
}

std::string SuggestionsJson(const std::vector<TSuggestionItem>& items) {
    const auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += char(c);
            } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                char escape[8];
                snprintf(escape, sizeof escape, "\\u%04x", c);
                out += escape;
            } else {
                out += char(c);
            }
        }
        return out + "\"";
    };
    std::string json = "[";
    for (const TSuggestionItem& item : items) {
        // Before the first item json holds only "[", so every later item gets a leading comma; no
        // items give "[]".
        if (json.size() > 1)
            json += ",";
        json += "{\"title\":" + quoted(item.Title) +
                ",\"archive\":" + quoted(Utf8Of(item.Archive)) + ",\"url\":" + quoted(item.Url) +
                "}";
    }
    return json + "]";
}
