// Simple wildcards over names in the system code page: '*' any run of
// characters, '?' one character and, where asked for, "[set]" one character
// of a set ("[a-z]", "[!0-9]"; "[[]" is a literal '[').
#pragma once

#include <string>

bool MatchWildcard(const std::string& pattern, const std::string& name, bool withSets);
