// A help file's table of contents (its .hhc: a sitemap written as nested
// HTML lists of objects) as a tree of topics, and the links of help files
// that name a page inside a help file (ms-its:, mk:@MSITStore:).
#pragma once

#include <string>
#include <vector>

struct THelpTopic {
    std::string Name;
    std::string Local; // as written: a page, maybe with a fragment; may be empty
    std::vector<THelpTopic> Children;
};

// Deeper lists than this are flattened into the deepest one, so that a
// hostile sitemap cannot make a tree that takes a deep recursion to walk.
constexpr size_t MaxHelpContentsDepth = 32;

// The topics of a sitemap text, in document order. A list that follows a
// topic holds that topic's children.
std::vector<THelpTopic> ParseHelpContents(const std::string& sitemap);

// The page a help link names inside the help file, with '/' separators and
// no leading one, its fragment kept; for "ms-its:x.chm::/a/b.htm",
// "mk:@MSITStore:x.chm::/a/b.htm" (cases ignored) and plain "a\b.htm". file
// receives the help file the link names ("x.chm"), empty for a plain link.
std::string HelpLinkTarget(const std::string& link, std::string& file);
