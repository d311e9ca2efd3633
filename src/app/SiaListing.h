// The listing of a folder of an archive that has no index page: what the
// folder holds, from the archive's entries. Links are relative to the
// folder's own URL (which ends in '/'), so they hold in both URL forms and on
// any origin.
#pragma once

#include <string>

#include "http/SiaPages.h"
#include "site/SiaUnpacker.h"

// The folder's sub-folders and then its files, each sorted by name without
// regard to letter case; the trail from the archive down to the folder.
// folder is in '/' form without a trailing '/', empty for the archive's top.
// False when no entry lies below the folder (the archive's top always exists).
bool ListFolder(const TSiteArchive& archive, const std::string& folder, TListing& listing);
