// unarj32j.dll: ARJ archives (stored and methods 1 to 4), driven like LHA.
#include "core/ArchiverLibrary.h"
#include "core/ArjReader.h"

static TArchiverLibrary library({
    [] { return MakeArjReader(); },
    &LhaCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/false,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Unarj, library)
