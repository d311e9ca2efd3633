// The pages the server writes itself: error pages and the list of open
// archives at the root. Both are HTML in the system code page.
#pragma once

#include <string>
#include <vector>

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
    std::string Target; // the escaped URL path of its start page, beginning with '/'
};
std::string SitesPage(const std::vector<TSiteLink>& sites);
