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

// The memory the process may keep of what the libarchive formats decoded
// (listings, decoded entries, idle decoders); a smaller budget drops decoded
// entries until the rest fits.
void SetMemoryBudget(size_t bytes);
// The bytes of decoded entries kept right now.
size_t DecodedBytesKept();

// The open decoders, busy or idle: the bytes they are counted at, the most
// counted at once since ResetDecoderPeak, how many are open, and what they
// may take together.
struct TDecoderMemory {
    size_t held = 0;
    size_t peak = 0;
    size_t open = 0;
    size_t limit = 0;
};
TDecoderMemory DecoderMemory();
void ResetDecoderPeak();
// Memory the other readers keep between commands (open help files), taken
// from the decoded entries' share of the budget while it is held.
void HoldMemory(size_t bytes);
void ReleaseMemory(size_t bytes);
