// The pages the server writes itself: error pages and the list of open
// archives at the root. Both are HTML in the system code page.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "http/SiaSearchPage.h"

// The HTTP name of the system code page ("UTF-8", "Shift_JIS", "EUC-JP").
std::string CodePageCharset();
// "text/html; charset=" and the code page's name.
std::string PageContentType();

// A small page that says what happened to the request for path (a status of
// 403, 404, 500 or 501); detail, when given, is shown below it (the error's
// message for 500). Everything taken from the request is escaped.
std::string ErrorPage(unsigned status, const std::string& path, const std::string& detail = {});

// An open archive as the root page lists it.
struct TSiteLink {
    std::string Name;   // the archive name
    std::string Target; // the escaped URL path of its start page (or listing), beginning with '/'
    TIndexingState Indexing;
};
// With a search box when any archive is indexed or being indexed.
std::string SitesPage(const std::vector<TSiteLink>& sites);

// One child of a listed folder.
struct TListingItem {
    std::string Name; // code page
    std::string Url;  // the escaped URL path, beginning with '/'
    bool Folder = false;
    uint64_t Size = 0;   // files
    time_t Modified = 0; // files; 0 or less when unknown
};
// A folder of an archive: its path as links up to the archive (name, escaped
// URL path; the archive first), a search box for the archive, then the items
// in the order given.
struct TListing {
    std::string Archive;
    std::string SearchAction = "/"; // where the search box sends its words
    std::vector<std::pair<std::string, std::string>> Trail;
    std::vector<TListingItem> Items;
};
std::string ListingPage(const TListing& listing);
