// unlha32.dll: LHA archives.
#include "core/ArchiverLibrary.h"
#include "core/LibarchiveReader.h"

// Shares LhaCommandSyntax with the ARJ library but, unlike it, lists folder entries and reads the
// Lha format.
static TArchiverLibrary library({
    [] { return MakeLibarchiveReader(TLibarchiveFormat::Lha); },
    &LhaCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/true,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(Unlha, library)
