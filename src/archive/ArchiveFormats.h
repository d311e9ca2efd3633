// The one list of the formats the program knows: for each its type, the
// extensions that decide it, its content probe, how its archiver is made,
// its library binding, its catalogue library and which entries are folders.
// Format detection and the archiver factory (ARCHIVES.h) read this list, as
// do the site layer and the tests; adding a format is one row here and the
// format's own unit.
#pragma once

#include "archive/ArcHelp.h"
#include "archive/Archiver.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

struct TArchiveFormat {
    TArchiverType Type;
    // Compared without case; ".exe" decides no format.
    std::vector<std::string> Extensions = {};
    // The content types of its files, for the desktop's "open with".
    std::vector<std::string> MimeTypes = {};
    // The type the file's contents show, atNone when not this format; null
    // for a format not detected by contents. Every probe runs, in the order
    // of the list, and a later positive answer overrides an earlier one.
    TArchiverType (*Probe)(const std::string& path) = nullptr;
    // Makes the archiver and loads its library; null for a format that is
    // recognised but not handled (EArchiver on use).
    std::unique_ptr<TArchiver> (*Create)() = nullptr;
    // Drops the process-wide binding of the format's library; null without one.
    void (*FreeBinding)() = nullptr;
    // The library file the binding loads first; null without one.
    const char* Library = nullptr;
    TAHDllType DllType = TAHDllType::None;
    // Whether an entry with this attribute text is a folder entry that a
    // listing leaves out; null when the format lists no folder entries.
    bool (*IsFolder)(const char (&attribute)[8]) = nullptr;
};

// Every format, in the order their content probes run.
std::span<const TArchiveFormat> ArchiveFormats();
// The row of a type; null for atNone and atAutoDetect.
const TArchiveFormat* FindArchiveFormat(TArchiverType type);

// Creates the archiver object of a concrete format (atLha..at7z without
// atGCA and atBel); constructing it loads the format's library.
std::unique_ptr<TArchiver> CreateArchiver(TArchiverType type);
// The type an extension decides; atNone for an unknown one. ".exe" is not
// decided here (see ArchiverTypeFromContents).
TArchiverType ArchiverTypeFromExtension(const std::string& fileName);
// Runs every format's probe on the file; the precedence is LHA, CAB, YZ1,
// BGA, ZIP, ARJ, RAR, then the tar family.
TArchiverType ArchiverTypeFromContents(const std::string& path);
