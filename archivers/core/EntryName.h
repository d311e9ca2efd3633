// Entry names as the program sees them: in its code page, whatever charset
// the archive stored them in.
#pragma once

#include "FormatReader.h"
#include "platform/CodePage.h"

#include <string>

// The entry's name in the system code page, in its normal form. Names the
// archive marks as UTF-8, and names that are valid UTF-8, are taken as UTF-8;
// any other name is a legacy one and read as CP932. Empty when the name does
// not convert. This is the one name an entry is listed, requested and
// extracted by.
std::string EntryNameInCodePage(const TReaderEntry& entry);
std::string EntryNameInCodePage(std::string_view name, bool nameIsUtf8);
// Without copying the rest of the entry out of the listing.
std::string EntryNameInCodePage(const TEntryList& entries, size_t index);

// A name in the system code page without "." and empty components ("./a",
// "a//b", "a/./b" are "a" and "a/b"), each remaining separator as it was. A
// leading separator and ".." stay, so that the checks before writing still
// refuse them; so does a trailing one, which marks a folder.
std::string NormalEntryName(const std::string& name);

// A CP932 name whose 0x5C trail bytes were turned into '/' by a reader that
// took them for separators, with those trail bytes put back. A lead byte
// before '/' cannot occur otherwise, so nothing else changes.
std::string RestoreCp932TrailBackslashes(const std::string& name);
