// The extension-to-content-type table of the HTTP server.
#pragma once

#include <map>
#include <string>

// Keys are extensions with their dot, lower-cased (".htm").
using TMimeTable = std::map<std::string, std::string>;

// Where the system records its content types ("type ext ext ..." per line).
constexpr const char* SystemMimeTypesFile = "/etc/mime.types";

// Adds the extensions of a mime.types file that the table does not hold yet;
// a missing or unreadable file adds nothing.
void AddSystemMimeTypes(TMimeTable& table, const std::string& fileName);
// Adds the program's own list where the table has no type yet.
void AddBuiltInMimeTypes(TMimeTable& table);
// The content type for a file's extension, "application/octet-stream" when
// the table has none.
std::string LookupMimeType(const TMimeTable& table, const std::string& fileName);

// The charset a text/plain file names itself in, judged from its first bytes
// (UTF-8, Shift_JIS, EUC-JP or ISO-2022-JP); empty when the bytes are plain
// ASCII or do not decide it, so the browser keeps choosing.
std::string PlainTextCharset(const std::string& head);

// Whether an HTML page's first bytes settle its charset themselves (a byte
// order mark, or a charset named in its head), so that a default given by
// its archive must not override it.
bool HtmlNamesItsCharset(const std::string& head);
