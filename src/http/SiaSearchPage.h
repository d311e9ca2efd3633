// The search page, the search box of the other generated pages and the
// title suggestions the box asks for. The search page and the suggestions
// are UTF-8 whatever the code page (what the index holds is UTF-8); the box
// sends its words in UTF-8 from pages in any code page.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A search or suggestion request as the root's query gives it: the bytes of
// q (or suggest), in and start, decoded but not converted.
struct TSearchRequest {
    std::string Words;
    std::string In;
    size_t Start = 0;
};

// How far an archive's indexing has come, for the pages that show it.
struct TIndexingState {
    enum class TKind { Off, Waiting, Indexing, Complete, Failed };
    TKind Kind = TKind::Off;
    size_t Done = 0;  // pages indexed
    size_t Total = 0; // pages to index, once known
};

struct TSearchPageHit {
    std::string Title;   // UTF-8
    std::string Archive; // code page
    std::string Path;    // code page
    std::string Url;     // the escaped URL path of the page, beginning with '/'
    std::string Snippet; // UTF-8 HTML: escaped, matches in <mark>
};

struct TSearchPageData {
    std::string Query; // UTF-8, as typed
    std::string In;    // code page: the one archive searched; empty for all
    // Every open archive (code page) and its indexing.
    std::vector<std::pair<std::string, TIndexingState>> Archives;
    std::vector<TSearchPageHit> Hits;
    uint64_t Estimated = 0; // matches in all
    size_t Start = 0;       // offset of the first hit shown
    size_t PageSize = 20;
    std::string Error; // UTF-8: the query could not be read
};

// "text/html; charset=UTF-8".
std::string Utf8PageContentType();
std::string SearchPage(const TSearchPageData& data);
// A form to action?q=...&in=... (in only when not empty; code page), with
// title suggestions as the reader types when the page is on the search's
// origin. action is the root: "/" on its own origin, else its whole URL.
std::string SearchBox(const std::string& in = {}, bool suggestions = false,
                      const std::string& action = "/");
// "n / m ページ" and the like: how far indexing has come, in UTF-8.
std::string IndexingText(const TIndexingState& state);

struct TSuggestionItem {
    std::string Title;   // UTF-8
    std::string Archive; // code page
    std::string Url;     // escaped URL path
};
// [{"title":...,"archive":...,"url":...}, ...], safe inside a script too.
std::string SuggestionsJson(const std::vector<TSuggestionItem>& items);
// A query value with every byte outside the unreserved set as %XX.
std::string QueryEscape(const std::string& value);
