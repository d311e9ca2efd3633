// 7-zip32.dll: 7z archives.
#include "core/ArchiverLibrary.h"
#include "core/LibarchiveReader.h"

// Because listsFolders is true, a search returns folder entries as well as files, with DOS-style
// attributes.
static TArchiverLibrary library({
    [] { return MakeLibarchiveReader(TLibarchiveFormat::SevenZip); },
    &SevenZipCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/true,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(SevenZip, library)
