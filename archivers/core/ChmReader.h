// Compiled HTML Help files (.chm) through chmlib: the topics and files of
// the help file, never its internal objects (names starting with '#', '$'
// or "::"), each dated with the help file's own time (the format keeps no
// dates). Names that are not UTF-8 are read in the code page of the file's
// language; the default topic, contents file and that code page are its
// site facts.
#pragma once

#include "FormatReader.h"

#include <memory>
#include <string>
#include <vector>

std::unique_ptr<TFormatReader> MakeChmReader();

// Whether a name of the help file's directory is one of its internal
// objects, which are never listed or extracted.
bool IsInternalHelpObject(const std::string& directoryName);
