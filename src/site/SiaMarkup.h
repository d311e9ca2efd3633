// A forgiving reader of the tags of HTML and XML text, enough for the small
// documents that describe a help file or a book (sitemaps, containers,
// packages). It never fails: broken markup gives fewer or odder tags.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TMarkupTag {
    // Lower-cased, without a namespace prefix ("opf:item" is "item"); a
    // closing tag starts with '/'.
    std::string Name;
    // Names lower-cased and without prefix; values with the character
    // references of ASCII characters and the five named ones decoded.
    std::map<std::string, std::string> Attributes;

    // The attribute's value, empty when absent.
    std::string Attribute(const std::string& name) const;
};

// The tags in document order; comments, CDATA, declarations and processing
// instructions are passed over.
std::vector<TMarkupTag> ScanTags(const std::string& text);

// The character references of ASCII characters and the five named ones
// decoded. Others stay as written: the text is in the document's code page,
// where a character beyond ASCII may have no single-byte form.
std::string DecodeReferences(const std::string& text);

// %XX escapes decoded; malformed ones are kept as they are.
std::string PercentDecode(const std::string& text);
