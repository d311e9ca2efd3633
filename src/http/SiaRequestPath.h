// How a request's target becomes a document path, and which hosts a request
// may name.
#pragma once

#include <string>

// The document path as the server library hands it over: '+' becomes a space
// (unless plusIsSpace is false) and %XX the byte XX; %00 is dropped, and a '%'
// not followed by two hexadecimal digits stays a '%'.
std::string UnescapeDocument(const std::string& target, bool plusIsSpace = true);

// True for the names this server answers to: localhost, 127.0.0.1 and [::1],
// each with or without a port. Any other name may be a foreign site's name
// rebound to 127.0.0.1, whose pages must not read the user's archives.
bool IsLoopbackHost(const std::string& host);

// A header value without the spaces and tabs around it.
std::string TrimHeaderValue(const std::string& value);

// The text with the characters that HTML gives a meaning written as entities.
std::string HtmlEscape(const std::string& text);
