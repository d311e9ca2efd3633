/*
 * Lists and extracts the entries of an ARJ archive. Open finds the main header, either at offset 0
 * or, for a self-extracting file, within the first MiB, and then walks the file headers that
 * follow, each checked by CRC-32. For every entry it keeps the listed fields in entries_ and the
 * data offset, method and flags in locations_, at the same index. Extract uses both lists to
 * refuse unsupported entries, chooses a plain copy or one of the decoders by method, and checks
 * the output's length and CRC-32.
 */
#include "ArjReader.h"

#include "ArjDecoder.h"
#include "LittleEndian.h"
#include "platform/DosDateTime.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

namespace {

// A fuzzer reaches the header parser only if mutated headers pass their CRC.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kFuzzing = true;
#else
constexpr bool kFuzzing = false;
#endif

constexpr uint8_t kHeaderId0 = 0x60;
constexpr uint8_t kHeaderId1 = 0xEA;
constexpr size_t kMaxBasicHeader = 2600;
// The basic header must hold at least this many bytes before the name, which covers every fixed
// field that ParseLocalHeader reads (the last of them at bytes 26 and 27).
constexpr size_t kLocalFixedPart = 30;
// A self-extracting archive carries its program first; its archive begins
// within this many bytes.
constexpr uint64_t kSfxScanLimit = 1 << 20;

// Header flags.
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kFlagVolume = 0x04;  // continues in the next volume
constexpr uint8_t kFlagExtFile = 0x08; // continued from the previous volume

// File types.
constexpr uint8_t kTypeBinary = 0;
constexpr uint8_t kTypeText = 1;
constexpr uint8_t kTypeMainHeader = 2;
constexpr uint8_t kTypeDirectory = 3;

// Hosts that store Unix times and modes instead of DOS ones.
constexpr uint8_t kHostUnix = 2;
constexpr uint8_t kHostNext = 8;

// zlib's crc32 takes the running value, so passing the previous result continues one checksum
// across pieces, as Extract's sink does.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
}

enum class THeaderRead { Ok, End, Bad };

struct THeader {
    std::vector<uint8_t> basic;
    uint64_t next = 0; // just past the extended headers
};

// One header at offset: the id, the basic header with its CRC-32, and the
// extended headers, which are skipped.
THeaderRead ReadHeader(TByteSource& source, uint64_t offset, THeader& header, std::string& error) {
    uint8_t head[4];
    if (!source.ReadExact(offset, head, sizeof head)) {
        error = "ARJ header is truncated";
        return THeaderRead::Bad;
    }
    if (head[0] != kHeaderId0 || head[1] != kHeaderId1) {
        error = "ARJ header id is missing";
        return THeaderRead::Bad;
    }
    size_t size = Le16(head + 2);
    if (size == 0)
        return THeaderRead::End;
    if (size > kMaxBasicHeader) {
        error = "ARJ header is too large";
        return THeaderRead::Bad;
    }
    // Reads the basic header together with its trailing CRC-32, then drops the CRC once it has
    // been checked; the CRC covers only the basic header.
    header.basic.resize(size + 4);
    if (!source.ReadExact(offset + 4, header.basic.data(), header.basic.size())) {
        error = "ARJ header is truncated";
        return THeaderRead::Bad;
    }
    if (Crc32(header.basic.data(), size) != Le32(header.basic.data() + size) && !kFuzzing) {
        error = "ARJ header CRC error";
        return THeaderRead::Bad;
    }
    header.basic.resize(size);
    // Each extended header is a 16-bit size, that many bytes and a 4-byte CRC, skipped unread; a
    // size of 0 ends them. For example, a 40-byte basic header at offset 100 with no extended
    // headers gives next = 100 + 4 + 40 + 4 + 2 = 150.
    uint64_t pos = offset + 4 + size + 4;
    for (;;) {
        uint8_t extSize[2];
        if (!source.ReadExact(pos, extSize, sizeof extSize)) {
            error = "ARJ extended header is truncated";
            return THeaderRead::Bad;
        }
        pos += 2;
        uint16_t n = Le16(extSize);
        if (n == 0)
            break;
        pos += uint64_t{n} + 4;
        if (pos > source.Size()) {
            error = "ARJ extended header is truncated";
            return THeaderRead::Bad;
        }
    }
    header.next = pos;
    return THeaderRead::Ok;
}

// Byte 0 is the fixed-part size and must lie inside the basic header; byte 6 is the file type.
bool IsMainHeader(const THeader& header) {
    return header.basic.size() >= kLocalFixedPart && header.basic[0] <= header.basic.size() &&
           header.basic[6] == kTypeMainHeader;
}

// Cheap tests before a candidate's CRC is computed, so that scanning a large
// file full of false ids stays fast.
bool LooksLikeMainHeader(const std::vector<uint8_t>& head, size_t pos) {
    // Near the end of the scanned bytes the fields cannot be tested, so the candidate goes on to
    // the full read.
    if (pos + 4 + kLocalFixedPart > head.size())
        return true; // leave it to ReadHeader
    size_t size = Le16(&head[pos + 2]);
    const uint8_t* basic = &head[pos + 4];
    return size >= kLocalFixedPart && size <= kMaxBasicHeader && basic[0] <= size &&
           basic[6] == kTypeMainHeader;
}

std::string MethodText(uint8_t method) {
    if (method == 0)
        return "Stored";
    if (method <= 4)
        return "Method" + std::to_string(method);
    return "Unknown";
}

bool ParseLocalHeader(const THeader& header, TDosTimeConverter& times, TReaderEntry& entry,
                      uint8_t& flags, uint8_t& method, std::string& error) {
    const std::vector<uint8_t>& b = header.basic;
    // b[0] is the size of the fixed part; the name starts right after it and must end with a 0
    // byte inside the basic header, so an empty or unterminated name is refused.
    size_t firstSize = b.empty() ? 0 : b[0];
    if (b.size() < kLocalFixedPart || firstSize < kLocalFixedPart || firstSize > b.size()) {
        error = "ARJ file header is damaged";
        return false;
    }
    const uint8_t* nameBegin = b.data() + firstSize;
    const uint8_t* nameEnd = std::find(nameBegin, b.data() + b.size(), uint8_t{0});
    if (nameEnd == b.data() + b.size() || nameEnd == nameBegin) {
        error = "ARJ file header has no name";
        return false;
    }
    uint8_t host = b[3];
    flags = b[4];
    method = b[5];
    uint8_t type = b[6];
    uint32_t stamp = Le32(&b[8]);
    uint16_t mode = Le16(&b[26]);
    // Unix-style hosts store a Unix time and mode; other hosts store a DOS date in the high half,
    // the time in the low half, and DOS attributes.
    bool unixHost = host == kHostUnix || host == kHostNext;

    entry.name.assign(reinterpret_cast<const char*>(nameBegin), nameEnd - nameBegin);
    entry.kind = type == kTypeBinary || type == kTypeText ? TEntryKind::File
                 : type == kTypeDirectory                 ? TEntryKind::Folder
                                                          : TEntryKind::Other;
    entry.compressedSize = Le32(&b[12]);
    entry.size = Le32(&b[16]);
    entry.crc = Le32(&b[20]);
    entry.mtime = unixHost ? static_cast<time_t>(stamp)
                           : times.ToUnix(static_cast<uint16_t>(stamp >> 16),
                                          static_cast<uint16_t>(stamp & 0xFFFF));
    if (unixHost)
        entry.attributes = (mode & 0200) ? 0 : 0x01; // owner cannot write: read-only
    else
        entry.attributes = mode & 0x27; // read-only, hidden, system, archive
    if (entry.kind == TEntryKind::Folder)
        entry.attributes |= 0x10;
    entry.method = MethodText(method);
    return true;
}

} // namespace

bool TArjReader::Open(const std::string& path, std::string& error) {
    std::unique_ptr<TByteSource> source = OpenFileSource(path, error);
    return source && Open(std::move(source), error);
}

bool TArjReader::Open(std::unique_ptr<TByteSource> source, std::string& error) {
    // Both lists are cleared first, so a second Open does not keep the previous archive's entries.
    source_ = std::move(source);
    entries_.clear();
    locations_.clear();
    uint64_t offset = 0;
    // The file headers start just past the main header's extended headers, the offset that
    // FindMainHeader leaves.
    return FindMainHeader(offset, error) && ReadLocalHeaders(offset, error);
}

bool TArjReader::FindMainHeader(uint64_t& offset, std::string& error) {
    THeader header;
    std::string ignored;
    // A plain archive starts with its main header; the reasons for failure here and during the
    // scan are discarded, and only "not an ARJ archive" is reported.
    if (ReadHeader(*source_, 0, header, ignored) == THeaderRead::Ok && IsMainHeader(header)) {
        offset = header.next;
        return true;
    }
    size_t scan = static_cast<size_t>(std::min(source_->Size(), kSfxScanLimit));
    std::vector<uint8_t> head(scan);
    if (!source_->ReadExact(0, head.data(), scan)) {
        error = "cannot read the archive";
        return false;
    }
    // Offset 0 was already tried, so the scan starts at 1. memchr is given one byte less than what
    // remains, so hit[1] is still inside the buffer, and after a miss the loop's ++pos resumes
    // just after the hit.
    for (size_t pos = 1; pos + 1 < scan; ++pos) {
        const uint8_t* hit =
            static_cast<const uint8_t*>(std::memchr(head.data() + pos, kHeaderId0, scan - pos - 1));
        if (!hit)
            break;
        pos = static_cast<size_t>(hit - head.data());
        if (hit[1] == kHeaderId1 && LooksLikeMainHeader(head, pos) &&
            ReadHeader(*source_, pos, header, ignored) == THeaderRead::Ok && IsMainHeader(header)) {
            offset = header.next;
            return true;
        }
    }
    error = "not an ARJ archive";
    return false;
}

bool TArjReader::ReadLocalHeaders(uint64_t offset, std::string& error) {
    const uint64_t fileSize = source_->Size();
    TDosTimeConverter times;
    for (;;) {
        THeader header;
        std::string reason;
        THeaderRead read = ReadHeader(*source_, offset, header, reason);
        if (read == THeaderRead::End)
            return true;
        TReaderEntry entry;
        uint8_t flags = 0;
        uint8_t method = 0;
        if (read == THeaderRead::Bad ||
            !ParseLocalHeader(header, times, entry, flags, method, reason)) {
            // Entries before the damage stay readable.
            if (!entries_.empty())
                return true;
            error = reason;
            return false;
        }
        entries_.push_back(entry);
        locations_.push_back({header.next, method, flags});
        // Data sits between a header's end and the next header, so compressedSize alone locates
        // the next one; an oversized value ends the listing instead of reading beyond the file.
        offset = header.next + entry.compressedSize;
        if (offset > fileSize)
            return true; // the last entry's data is cut off; Extract says so
    }
}

bool TArjReader::Extract(size_t index, const TByteSink& sink, std::string& error) {
    if (index >= entries_.size()) {
        error = "no such entry";
        return false;
    }
    const TReaderEntry& entry = entries_[index];
    const TLocation& at = locations_[index];
    // Folders and other non-file entries succeed at once, with nothing sent to the sink.
    if (entry.kind != TEntryKind::File)
        return true;
    if (at.flags & kFlagGarbled) {
        error = "ARJ entry is garbled (password-protected); not supported";
        return false;
    }
    if (at.flags & (kFlagVolume | kFlagExtFile)) {
        error = "ARJ entry is split across volumes; not supported";
        return false;
    }
    // ReadLocalHeaders keeps a cut-off last entry in the listing; this check refuses to decode it.
    if (at.dataOffset + entry.compressedSize > source_->Size()) {
        error = "ARJ entry data is truncated";
        return false;
    }
    uint32_t crc = 0;
    uint64_t written = 0;
    // Wraps the sink so that it chains the CRC-32 and counts bytes over every piece, and it
    // returns the receiver's answer so that a refusal still stops decoding.
    TByteSink checked = [&](const void* data, size_t size) {
        crc = Crc32(static_cast<const uint8_t*>(data), size, crc);
        written += size;
        return sink(data, size);
    };
    bool ok = false;
    switch (at.method) {
    case 0: {
        // A stored entry is copied as it is, so its two sizes must agree before entry.size bytes
        // are copied.
        if (entry.compressedSize != entry.size) {
            error = "ARJ stored entry has inconsistent sizes";
            return false;
        }
        ok = CopyRange(*source_, at.dataOffset, entry.size, checked, error);
        break;
    }
    case 1:
    case 2:
    case 3:
        ok = ArjDecodeHuffman(*source_, at.dataOffset, entry.compressedSize, entry.size, checked,
                              error);
        break;
    case 4:
        ok = ArjDecodeFastest(*source_, at.dataOffset, entry.compressedSize, entry.size, checked,
                              error);
        break;
    default:
        error = "ARJ method " + std::to_string(at.method) + " is not supported";
        return false;
    }
    if (!ok)
        return false;
    // The length and the CRC-32 gathered by checked must both equal the header's values; a
    // mismatch in either is reported as a CRC error.
    if (written != entry.size || crc != entry.crc) {
        error = "ARJ entry CRC error";
        return false;
    }
    return true;
}

// Returns a new reader with nothing open; Open must succeed before any entry can be extracted.
std::unique_ptr<TFormatReader> MakeArjReader() {
    return std::make_unique<TArjReader>();
}
