// One entry as a format reader describes it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

enum class TEntryKind : uint8_t { File, Folder, Link, Other };

// Fields ordered so that a listing of many entries wastes no padding.
struct TReaderEntry {
    std::string name;   // as stored (raw bytes, the archive's own separators)
    std::string method; // the format's own method text, e.g. "-lh5-"
    uint64_t size = 0;  // declared uncompressed size
    uint64_t compressedSize = 0;
    time_t mtime = 0; // UTC seconds
    uint32_t crc = 0;
    uint32_t attributes = 0;  // DOS attribute bits where the format has them
    uint32_t permissions = 0; // rwx bits where the format records them, else 0
    TEntryKind kind = TEntryKind::File;
    bool nameIsUtf8 = false; // the archive says the name is UTF-8
    bool sizeKnown = true;   // false: size is 0 for want of knowing it
};
