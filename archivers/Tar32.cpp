// tar32.dll: tar, cpio and ar archives, plain or compressed (gzip, bzip2, compress, xz), and single
// compressed files.
#include "core/ArchiverLibrary.h"
#include "core/LibarchiveReader.h"

static TArchiverLibrary library({
    [] { return MakeLibarchiveReader(TLibarchiveFormat::Tar); },
    &TarCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/false,
    /*archiveType=*/TarArchiveType,
});

VOLNIX_ARCHIVER_EXPORTS(Tar, library)
