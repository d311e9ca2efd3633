// The page that shows a help file's table of contents as nested links, for
// a help file without an index page of its own. HTML in the system code
// page, like the server's other pages.
#pragma once

#include <string>
#include <vector>

struct TContentsItem {
    std::string Name; // in the code page
    // An escaped URL relative to the page (the archive's top folder); empty
    // for a heading that opens nothing here.
    std::string Href;
    std::vector<TContentsItem> Children;
};

// Everything given is escaped. Items with children fold; the first level is
// open.
std::string ContentsPage(const std::string& title, const std::vector<TContentsItem>& items);
