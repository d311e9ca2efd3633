// Format-neutral access to an archive file through the archiver libraries,
// one concern to a header: the errors, the options of an operation, the
// command-line builder, the binding to one library, the archiver of one
// format, the format list with detection and the factory, and the archive
// file. Including this header includes them all.
#pragma once

#include "archive/ArchiveFile.h"
#include "archive/ArchiveFormats.h"
#include "archive/Archiver.h"
#include "archive/ArchiverDll.h"
#include "archive/ArchiverErrors.h"
#include "archive/ArchiverOptions.h"
#include "archive/CmdOpt.h"
