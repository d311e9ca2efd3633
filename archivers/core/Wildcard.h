// Simple wildcards over names in the system code page: '*' any run of
// characters, '?' one character and, where asked for, "[set]" one character
// of a set ("[a-z]", "[!0-9]"; "[[]" is a literal '[').
#pragma once

#include <optional>
#include <string>

bool MatchWildcard(const std::string& pattern, const std::string& name, bool withSets);

// The one name a pattern matches when it has no '*' or '?' and each of its
// sets holds one character (as the ZIP builder escapes a literal name), so
// that it can be looked up; none otherwise.
std::optional<std::string> WildcardLiteral(const std::string& pattern, bool withSets);
