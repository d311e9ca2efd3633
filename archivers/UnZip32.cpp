// unzip32.dll: ZIP archives (also .jar, .ear, .war).
#include "core/ArchiverLibrary.h"
#include "core/ZipReader.h"

static TArchiverLibrary library({
    [] { return MakeZipReader(); },
    &ZipCommandSyntax,
    TAttributeStyle::Dos,
    /*listsFolders=*/true,
    /*archiveType=*/nullptr,
});

VOLNIX_ARCHIVER_EXPORTS(UnZip, library)

// The program looks the write time up with a lower-case z.
extern "C" VOLNIX_EXPORT int UnzipGetWriteTimeEx(HARC arc, FILETIME_* time) {
    return ExportBoundary([&] { return library.GetWriteTime(arc, time); }, 0);
}
