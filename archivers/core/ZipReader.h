// ZIP through its central directory: the listing is read from it in one
// piece, and an entry is reached through its local header offset, so nothing
// before it is read. Stored and deflated entries are decoded here. An archive
// this reader does not take on as a whole (encryption, other methods, several
// disks, links, extra fields that change names or times, a central directory
// it cannot trust) is read by the libarchive reader instead, as before.
#pragma once

#include "FormatReader.h"

#include <memory>

std::unique_ptr<TFormatReader> MakeZipReader();
