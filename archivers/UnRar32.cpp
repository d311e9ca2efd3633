// unrar32.dll: RAR archives.
#include "core/ArchiverLibrary.h"
#include "core/LibarchiveReader.h"

// Unlike the other libraries here, attributes take the Rar style, and folder entries are listed
// beside files.
static TArchiverLibrary library({
    [] { return MakeLibarchiveReader(TLibarchiveFormat::Rar); },
    &RarCommandSyntax,
    TAttributeStyle::Rar,
    /*listsFolders=*/true,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Unrar, library)
