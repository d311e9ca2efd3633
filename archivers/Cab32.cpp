// cab32.dll: Cabinet archives.
#include "core/ArchiverLibrary.h"
#include "core/LibarchiveReader.h"

// Searches list file entries only, and every open, check and extract call makes a new Cabinet
// reader.
static TArchiverLibrary library({
    [] { return MakeLibarchiveReader(TLibarchiveFormat::Cab); },
    &CabCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/false,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Cab, library)
