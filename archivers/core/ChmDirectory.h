// The directory of a compiled help file, read by us before chmlib opens it.
// chmlib trusts what the file's headers and its compression settings say: a
// hostile file could make it allocate without bound or divide by zero. Every
// directory chunk the file could hold is read, since chmlib follows chunk
// numbers from the file's own index without checking them against the count.
#pragma once

#include <string>

// Why the help file open at fd must not be given to chmlib, or "" when its
// headers and every compression settings entry it lists are sound.
std::string ChmDirectoryFault(int fd);
