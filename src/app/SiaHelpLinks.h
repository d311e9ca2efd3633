// What a help file's own links mean on this server: its table of contents
// as the contents page's items, and the links that name a page of a help
// file (ms-its:, mk:@MSITStore:) as the entry they name.
#pragma once

#include <string>
#include <vector>

#include "http/SiaContentsPage.h"
#include "site/SiaUnpacker.h"

// The archive's contents as links relative to its top folder. A topic whose
// page is not in the archive, or that names another help file, shows its
// name only; of other schemes only http and https are linked.
std::vector<TContentsItem> ContentsItemsOf(const TSiteArchive& archive);

// The entry a request path below an archive names through a help link in
// one of its segments ("chapter/ms-its:help.chm::/intro.html"), when the link
// names this archive's own file; null otherwise, also for a path with no such
// segment.
TSiaIndivisualInfo* EntryOfHelpLink(const TSiteArchive& archive, const std::string& below);
