// The searchable text of one page: its title, its readable body and its
// language, taken from HTML with a real parser (libxml2's HTML parser, in
// streaming SAX mode) or from plain text. Whatever the page's charset, the
// result is UTF-8. Never throws on malformed input: a page the parser cannot
// make sense of gives what it read up to there.
#pragma once

#include <string>

struct TPageText {
    std::string Title;    // <title>, else the first heading; may be empty
    std::string Body;     // visible text, words separated by white space
    std::string Language; // the page's lang attribute, lower case ("en", "ja-jp")
};

// The charset a page's bytes are in, as an iconv name: a byte-order mark
// first, then a meta or XML declaration in the page's head, then the
// detection of Shift_JIS, EUC-JP and ISO-2022-JP, then UTF-8 when the bytes
// are valid UTF-8, else windows-1252.
std::string PageCharset(const std::string& bytes, bool html);
// The bytes in UTF-8; undecodable bytes are dropped.
std::string ToUtf8(const std::string& bytes, const std::string& charset);

// Script, style and template contents are left out; block elements separate
// words.
TPageText ExtractHtmlText(const std::string& bytes);
TPageText ExtractPlainText(const std::string& bytes);
