// bga32.dll: GZA (deflate) and BZA (bzip2) archives.
#include "core/ArchiverLibrary.h"
#include "core/BgaReader.h"

static TArchiverLibrary library({
    [] { return MakeBgaReader(); },
    &BgaCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/false,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Bga, library)
