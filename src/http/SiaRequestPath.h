// How a request's target becomes a document path.
#pragma once

#include <string>

// The document path as the server library hands it over: '+' becomes a space
// (unless plusIsSpace is false) and %XX the byte XX; %00 is dropped, and a '%'
// not followed by two hexadecimal digits stays a '%'.
std::string UnescapeDocument(const std::string& target, bool plusIsSpace = true);

// The path escaped for a URL: every byte but letters, digits, '/' and
// -._~!$&'()*,;=:@ as %XX, so that UnescapeDocument gives it back.
std::string EscapeDocument(const std::string& path);

// A header value without the spaces and tabs around it.
std::string TrimHeaderValue(const std::string& value);

// The text with the characters that HTML gives a meaning written as entities.
std::string HtmlEscape(const std::string& text);
