// Where an electronic book (EPUB) starts: its container names the package
// document, and the package its navigation document (EPUB 3) or its reading
// order (the spine, EPUB 2).
#pragma once

#include <string>

// The container.xml text names the package document (full path inside the
// book); empty when it names none.
std::string BookPackagePath(const std::string& container);

// The package document's start page as its href says it (relative to the
// package document, percent-escapes decoded, fragment dropped): the item
// marked "nav" in a version 3 package, else the first item of the spine that
// is read in order. Empty when there is none.
std::string BookStartPage(const std::string& package);

// An archive path for a reference relative to the document at basePath:
// "OEBPS/content.opf" and "text/a.xhtml" give "OEBPS/text/a.xhtml"; ".."
// climbs folders. Empty when it would climb above the top.
std::string ResolveBookPath(const std::string& basePath, const std::string& reference);
