// What a compiled help file says of itself in its #SYSTEM object: the page
// it opens at, its contents file and its language, and the Windows code page
// that language writes names and pages in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct THelpSystem {
    std::string defaultTopic; // raw bytes, in the file's code page
    std::string contentsFile; // raw bytes, in the file's code page
    std::string title;        // raw bytes, in the file's code page
    uint32_t languageId = 0;  // Windows LCID; 0 when not recorded
};

// Reads the records of a #SYSTEM object (a version, then code, length and
// data per record). Damaged or cut records end the reading; what was read
// before stays.
THelpSystem ParseHelpSystem(const uint8_t* data, size_t size);

struct THelpCharset {
    const char* iconvName; // for converting names
    const char* httpName;  // the charset a page is served in
};

// The code page a Windows language writes in; Western European (1252) for
// any language not known to write in another.
THelpCharset CharsetOfLanguage(uint32_t languageId);

// A name of the help file's directory as UTF-8: kept when it is valid UTF-8
// already (as the format prescribes), else read in the file's code page.
// Empty when it does not convert.
std::string HelpNameAsUtf8(const std::string& raw, const THelpCharset& charset);
