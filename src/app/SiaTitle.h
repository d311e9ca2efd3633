#pragma once

#include <string>

// The program file's name without its folder, cut at its first dot, every
// character after the first in lower case: /usr/bin/VOLNIX.bin gives Volnix.
std::string ApplicationTitle(const std::string& programPath);
