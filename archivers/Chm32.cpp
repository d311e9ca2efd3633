// chm32.dll: compiled HTML Help files.
#include "core/ArchiverLibrary.h"
#include "core/ChmReader.h"

static TArchiverLibrary library({
    [] { return MakeChmReader(); },
    &ChmCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/false,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Chm, library)
