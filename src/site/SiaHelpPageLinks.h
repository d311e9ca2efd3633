// A help file's pages as a web browser reads them: the links only a help
// viewer follows (ms-its:, mk:@MSITStore:, its:), which a browser takes for
// unknown schemes and never requests, become relative URLs of the pages they
// name.
#pragma once

#include <functional>
#include <optional>
#include <string>

// The archive path of the entry a help link names in the page's own help
// file; empty when it names none there.
using THelpLinkResolver = std::function<std::string(const std::string& link)>;

// The page with each help link that is the value of an href or src
// attribute, or a string given to window.open or set as a location,
// replaced by the URL of the entry resolve names for it (its character
// references decoded), relative to the page at pagePath, its fragment kept.
// Links that resolve to nothing stay as they are. nullopt when nothing was
// replaced: such a page is served byte for byte.
std::optional<std::string> RewriteHelpLinks(const std::string& page, const std::string& pagePath,
                                            const THelpLinkResolver& resolve);

// The escaped URL of the entry at target relative to the page at from
// (archive paths, '/' form), safe inside either kind of quotes.
std::string RelativeEntryUrl(const std::string& from, const std::string& target);
