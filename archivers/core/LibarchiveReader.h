// The formats libarchive reads: LHA, ZIP (through its central directory),
// CAB, the tar family (with single compressed files), RAR and 7z.
#pragma once

#include "FormatReader.h"

#include <memory>
#include <string>

enum class TLibarchiveFormat { Lha, Zip, Cab, Tar, Rar, SevenZip };

std::unique_ptr<TFormatReader> MakeLibarchiveReader(TLibarchiveFormat format);

// What tar32 answers for GetArchiveType: 1 tar (or another uncompressed
// archive of the family), 2 gzip tar, 3 compress tar, 4 gzip file,
// 5 compress file, 6 bzip2 tar, 7 bzip2 file, 8 xz tar, 9 xz file; 0 when the
// file is none of these.
int TarArchiveType(const std::string& path);

// The memory the libarchive formats of this library may keep of decoded
// entries; smaller budgets drop entries until the rest fits.
void SetDecodedEntryBudget(size_t bytes);
