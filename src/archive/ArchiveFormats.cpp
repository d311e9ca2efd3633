/*
 * Holds the table of every known format and answers lookups over it by type, by extension and by
 * contents. Every lookup walks the same array in order. The extension search stops at the first
 * row with a matching extension. The content search runs every probe and keeps the last positive
 * answer, so row order sets precedence only for contents. Creating an archiver finds the row and
 * calls its factory, which is null for rows that are only recognised.
 */
#include "archive/ArchiveFormats.h"

#include "archive/ARJ32.h"
#include "archive/BGA32.h"
#include "archive/CAB32.h"
#include "archive/CHM32.h"
#include "archive/LHA32.h"
#include "archive/RAR32.h"
#include "archive/SZIP32.h"
#include "archive/TAR32.h"
#include "archive/YZ132.h"
#include "archive/ZIP32.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace {

// Factory for a row's Create field. It is a plain function, so there is one instantiation per
// format class and no capture.
template <typename TFormat> std::unique_ptr<TArchiver> Make() {
    return std::make_unique<TFormat>();
}

// Adapts a yes/no file test to a probe. For example, Shows<IsRarFile, atRar> gives atRar when
// IsRarFile accepts the path and atNone otherwise.
template <bool (*Is)(const std::string&), TArchiverType type>
TArchiverType Shows(const std::string& path) {
    return Is(path) ? type : atNone;
}

using T = TAHDllType;

// The tar probe runs first and LHA's last: an archive that several
// libraries accept goes to the last one that does.
const TArchiveFormat kFormats[] = {
    // No other library takes a help file: its place changes no precedence.
    {.Type = atChm,
     .Extensions = {".chm"},
     .MimeTypes = {"application/vnd.ms-htmlhelp", "application/x-chm"},
     .Probe = Shows<IsChmFile, atChm>,
     .Create = Make<TChm32>,
     .FreeBinding = TChm32::FreeDLL,
     .Library = TChm32::kLibrary,
     .DllType = T::Chm32},
    {.Type = atTar,
     .Extensions = {".a", ".lib", ".tar", ".deb", ".rpm", ".cpio",
                    // No switch names these filters; the tar library finds them itself.
                    ".xz", ".txz", ".zst", ".tzst"},
     .Probe = TarFileType,
     .Create = Make<TTar32>,
     .FreeBinding = TTar32::FreeDLL,
     .Library = TTar32::kLibrary,
     .DllType = T::Tar32},
    {.Type = atTgz,
     .Extensions = {".z", ".gz", ".tgz", ".taz"},
     .Create = Make<TTgz32>,
     .FreeBinding = TTar32::FreeDLL,
     .Library = TTar32::kLibrary,
     .DllType = T::Tar32},
    {.Type = atBZ2,
     .Extensions = {".bz2", ".tbz", ".tbz2"},
     .Create = Make<TBZ232>,
     .FreeBinding = TTar32::FreeDLL,
     .Library = TTar32::kLibrary,
     .DllType = T::Tar32},
    {.Type = atRar,
     .Extensions = {".rar"},
     .Probe = Shows<IsRarFile, atRar>,
     .Create = Make<TRar32>,
     .FreeBinding = TRar32::FreeDLL,
     .Library = TRar32::kLibrary,
     .DllType = T::UnRar32,
     .IsFolder = IsRarFolderEntry},
    {.Type = atArj,
     .Extensions = {".arj"},
     .Probe = Shows<IsArjFile, atArj>,
     .Create = Make<TArj32>,
     .FreeBinding = TArj32::FreeDLL,
     .Library = TArj32::kLibrary,
     .DllType = T::UnArj32},
    {.Type = atZip,
     // An e-book is a ZIP; its start page comes from its package.
     .Extensions = {".jar", ".ear", ".war", ".zip", ".epub"},
     .MimeTypes = {"application/epub+zip"},
     .Probe = Shows<IsZipFile, atZip>,
     .Create = Make<TZip32>,
     .FreeBinding = TZip32::FreeDLL,
     .Library = TZip32::kLibrary,
     .DllType = T::UnZip32,
     .IsFolder = IsZipFolderEntry},
    {.Type = atBga,
     .Extensions = {".gza", ".bza"},
     .Probe = Shows<IsBgaFile, atBga>,
     .Create = Make<TBGA32>,
     .FreeBinding = TBGA32::FreeDLL,
     .Library = TBGA32::kLibrary,
     .DllType = T::Bga32},
    {.Type = atYz1,
     .Extensions = {".yz1"},
     .Probe = Shows<IsYz1File, atYz1>,
     .Create = Make<TYZ1>,
     .FreeBinding = TYZ1::FreeDLL,
     .Library = TYZ1::kLibrary,
     .DllType = T::Yz1},
    {.Type = atCab,
     .Extensions = {".cab"},
     .Probe = Shows<IsCabFile, atCab>,
     .Create = Make<TCab32>,
     .FreeBinding = TCab32::FreeDLL,
     .Library = TCab32::kLibrary,
     .DllType = T::Cab32},
    {.Type = atLha,
     .Extensions = {".lzh"},
     .Probe = Shows<IsLhaFile, atLha>,
     .Create = Make<TLha32>,
     .FreeBinding = TLha32::FreeDLL,
     .Library = TLha32::kLibrary,
     .DllType = T::UnLha32,
     .IsFolder = IsLhaFolderEntry},
    {.Type = at7z,
     .Extensions = {".7z"},
     .Create = Make<TSevenZip32>,
     .FreeBinding = TSevenZip32::FreeDLL,
     .Library = TSevenZip32::kLibrary,
     .DllType = T::SevenZip32,
     .IsFolder = IsLhaFolderEntry},
    {.Type = atGCA, .Extensions = {".gca"}, .DllType = T::UnGca32},
    {.Type = atBel, .DllType = T::UnBel32},
};

} // namespace

// The view covers the whole array, so callers get the rows in probe order. That includes the GCA
// and Bel rows, which have no factory.
std::span<const TArchiveFormat> ArchiveFormats() {
    return kFormats;
}

// Linear search in which the first row with the type wins. atNone and atAutoDetect have no row, so
// they give null.
const TArchiveFormat* FindArchiveFormat(TArchiverType type) {
    for (const TArchiveFormat& format : kFormats)
        if (format.Type == type)
            return &format;
    return nullptr;
}

// Null both for a type without a row and for a recognised row without Create, such as GCA and Bel.
// TArchiveFile::SetArchiverType raises EArchiver for those two before calling here.
std::unique_ptr<TArchiver> CreateArchiver(TArchiverType type) {
    const TArchiveFormat* format = FindArchiveFormat(type);
    return format && format->Create ? format->Create() : nullptr;
}

// Rows are tried in list order, and the first extension that matches without case decides. ".exe"
// is in no row, so an ".exe" name gives atNone.
TArchiverType ArchiverTypeFromExtension(const std::string& fileName) {
    std::string ext = ExtractFileExt(fileName);
    for (const TArchiveFormat& format : kFormats)
        for (const std::string& candidate : format.Extensions)
            if (AnsiSameText(ext, candidate))
                return format.Type;
    return atNone;
}

// Each row with a probe gets a look at the file; no early exit. For a file accepted by both the
// tar probe and the LHA probe, the loop ends with atLha, because that row comes later.
TArchiverType ArchiverTypeFromContents(const std::string& path) {
    TArchiverType type = atNone;
    for (const TArchiveFormat& format : kFormats)
        if (format.Probe)
            if (TArchiverType shown = format.Probe(path); shown != atNone)
                type = shown;
    // atNone when no probe recognised the file.
    return type;
}
