/*
 * Lists and extracts GZA and BZA archives held in a TByteSource. Open finds the first header. It
 * looks at offset zero first, and for a self-extracting archive it scans the first MiB. It then
 * walks header after header, each checked by ReadHeader and decoded by ParseHeader, and records an
 * entry and a TLocation at the same index in entries_ and locations_. Extract uses that index to
 * copy stored data, or to run it through the shared Decompress loop with a zlib raw-inflate or a
 * bzip2 step. Extract reads through the source that Open kept.
 */
#include "BgaReader.h"

#include "LittleEndian.h"
#include "platform/DosDateTime.h"

#include <algorithm>
#include <bzlib.h>
#include <cstring>
#include <zlib.h>

namespace {

// Header layout, little-endian: checksum 4, kind 4, compressed size 4,
// original size 4, DOS time 2, DOS date 2, attributes 1, header type 1,
// reserved 2, folder name length 2, file name length 2, then the names.
constexpr size_t kFixedHeader = 28;
// A self-extracting archive's first kind tag must lie within this many leading bytes, 1 MiB, or
// the scan gives up.
constexpr uint64_t kSfxScanLimit = 1 << 20;
// Far beyond any Windows path, and it bounds the work of a scan for headers.
constexpr size_t kMaxNames = 1024;
// The DOS directory attribute bit; an entry with it set is listed as a folder and extracts to
// nothing.
constexpr uint8_t kAttrFolder = 0x10;
// Size of the output buffer handed to each decompressor step, and so the largest piece passed to
// the sink at once.
constexpr size_t kChunk = 64 * 1024;

// The kind field sits four bytes into a header; these two tags are the only ones accepted, and the
// self-extracting scan looks for them.
bool IsKindTag(const uint8_t* p) {
    return std::memcmp(p, "GZIP", 4) == 0 || std::memcmp(p, "BZ2\0", 4) == 0;
}

// The checksum is the 32-bit sum of the header's bytes after the checksum
// field, names included. Whether a writer adds the bytes as signed or as
// unsigned chars depends on its compiler; the two sums differ only for bytes
// above 0x7F (names), so either is accepted.
bool ChecksumMatches(const std::vector<uint8_t>& header) {
    uint32_t asUnsigned = 0;
    uint32_t asSigned = 0;
    for (size_t i = 4; i < header.size(); ++i) {
        asUnsigned += header[i];
        // Sign-extends the byte before adding: 0xC3 adds 195 to the unsigned sum but 0xFFFFFFC3,
        // that is -61, to the signed one, a difference of 256 for each such byte.
        asSigned += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(header[i])));
    }
    uint32_t stored = Le32(header.data());
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // A fuzzer reaches what follows only if mutated headers pass the check.
    return true;
#endif
    return stored == asUnsigned || stored == asSigned;
}

// End means the offset is exactly the source's size, so a clean archive ends right after its last
// entry's data; any shorter tail that cannot hold a header is Bad.
enum class THeaderRead { Ok, End, Bad };

struct THeader {
    std::vector<uint8_t> bytes; // fixed part and names
    uint64_t dataOffset = 0;
};

// Reads the fixed part, then the names it announces, into header.bytes, so the checksum covers
// exactly what was read.
THeaderRead ReadHeader(TByteSource& source, uint64_t offset, THeader& header, std::string& error) {
    if (offset == source.Size())
        return THeaderRead::End;
    header.bytes.resize(kFixedHeader);
    if (!source.ReadExact(offset, header.bytes.data(), kFixedHeader)) {
        error = "BGA header is truncated";
        return THeaderRead::Bad;
    }
    if (!IsKindTag(&header.bytes[4])) {
        error = "not a GZA/BZA header";
        return THeaderRead::Bad;
    }
    // The folder and file name lengths together; two 16-bit fields could give 131070 bytes, cut
    // here to kMaxNames.
    size_t names = size_t{Le16(&header.bytes[24])} + Le16(&header.bytes[26]);
    if (names > kMaxNames) {
        error = "BGA header names are too long";
        return THeaderRead::Bad;
    }
    header.bytes.resize(kFixedHeader + names);
    if (!source.ReadExact(offset + kFixedHeader, header.bytes.data() + kFixedHeader, names)) {
        error = "BGA header is truncated";
        return THeaderRead::Bad;
    }
    if (!ChecksumMatches(header.bytes)) {
        error = "BGA header checksum error";
        return THeaderRead::Bad;
    }
    // Data starts right after the names: a header at offset 0 with 10 name bytes has its data at
    // 38.
    header.dataOffset = offset + header.bytes.size();
    return THeaderRead::Ok;
}

// Only reads bytes ReadHeader has already read and checked, so it has no failure path.
void ParseHeader(const THeader& header, TDosTimeConverter& times, TReaderEntry& entry,
                 bool& bzip2) {
    const uint8_t* b = header.bytes.data();
    // The folder name and the file name are taken back to back as one name, with no separator
    // inserted.
    entry.name.assign(reinterpret_cast<const char*>(b + kFixedHeader),
                      header.bytes.size() - kFixedHeader);
    entry.compressedSize = Le32(b + 8);
    entry.size = Le32(b + 12);
    // The DOS date at 18 and the time at 16 are passed in that order.
    entry.mtime = times.ToUnix(Le16(b + 18), Le16(b + 16));
    entry.attributes = b[20];
    entry.kind = (b[20] & kAttrFolder) ? TEntryKind::Folder : TEntryKind::File;
    // The kind tags differ in their first byte: 'B' for BZ2, 'G' for GZIP.
    bzip2 = b[4] == 'B';
    // Equal sizes mark a stored entry whatever its kind tag; Open picks the coding by the same
    // rule.
    entry.method = entry.compressedSize == entry.size ? "STORE" : bzip2 ? "BZ2" : "GZIP";
}

// Feeds the range to a decompressor step by step and checks that exactly the
// declared size comes out. Step answers true at the stream's end.
template <typename TStep>
bool Decompress(TByteSource& source, uint64_t offset, uint64_t packed, uint64_t declared,
                const TByteSink& sink, std::string& error, TStep step) {
    // Input comes a buffer at a time from the entry's packed range. Leftover input is kept across
    // steps, and a new buffer is read only once the old one is all consumed, because the range
    // reader reuses its buffer.
    TRangeReader in(source, offset, packed);
    std::vector<uint8_t> out(kChunk);
    const uint8_t* input = nullptr;
    size_t inputSize = 0;
    uint64_t produced = 0;
    for (;;) {
        if (inputSize == 0 && in.Left() > 0 && !in.Next(input, inputSize)) {
            error = "read error in entry data";
            return false;
        }
        // One byte of room beyond the declared size tells an overrun.
        size_t room = static_cast<size_t>(std::min<uint64_t>(kChunk, declared - produced + 1));
        size_t consumed = 0;
        size_t written = 0;
        int state = step(input, inputSize, consumed, out.data(), room, written);
        input += consumed;
        inputSize -= consumed;
        produced += written;
        // Checked before the sink sees the bytes, so the receiver never gets more than the
        // declared size.
        if (produced > declared) {
            error = "entry data runs past the declared size";
            return false;
        }
        if (written > 0 && !sink(out.data(), written)) {
            error = "extraction stopped by the receiver";
            return false;
        }
        // Bytes a failing step did write have already been passed on before the error is reported.
        if (state < 0) {
            error = "damaged compressed data";
            return false;
        }
        // The stream's end must coincide with the declared size; packed bytes left after it are
        // not examined.
        if (state == 1) {
            if (produced != declared) {
                error = "entry data is shorter than its declared size";
                return false;
            }
            return true;
        }
        // No progress, with no input left to give, means the stream stopped without its end
        // marker; without this check the loop would spin forever.
        if (consumed == 0 && written == 0 && inputSize == 0 && in.Left() == 0) {
            error = "compressed data ends early";
            return false;
        }
    }
}

// Raw deflate: the negative window size tells zlib to expect no zlib header or trailer.
bool Inflate(TByteSource& source, uint64_t offset, uint64_t packed, uint64_t declared,
             const TByteSink& sink, std::string& error) {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
        error = "out of memory";
        return false;
    }
    bool ok = Decompress(source, offset, packed, declared, sink, error,
                         [&](const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out,
                             size_t outSize, size_t& written) {
                             z.next_in = const_cast<Bytef*>(in);
                             z.avail_in = static_cast<uInt>(inSize);
                             z.next_out = out;
                             z.avail_out = static_cast<uInt>(outSize);
                             int rc = inflate(&z, Z_NO_FLUSH);
                             consumed = inSize - z.avail_in;
                             written = outSize - z.avail_out;
                             if (rc == Z_STREAM_END)
                                 return 1;
                             // Z_BUF_ERROR only means no progress on this call; Decompress decides
                             // whether input has run out.
                             return rc == Z_OK || rc == Z_BUF_ERROR ? 0 : -1;
                         });
    // Runs whatever Decompress returned, so the stream's memory is released on every path after a
    // successful init.
    inflateEnd(&z);
    return ok;
}

bool Bunzip(TByteSource& source, uint64_t offset, uint64_t packed, uint64_t declared,
            const TByteSink& sink, std::string& error) {
    bz_stream bz{};
    // Verbosity 0 and the normal, not small-memory, decoding mode.
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
        error = "out of memory";
        return false;
    }
    bool ok = Decompress(source, offset, packed, declared, sink, error,
                         [&](const uint8_t* in, size_t inSize, size_t& consumed, uint8_t* out,
                             size_t outSize, size_t& written) {
                             bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
                             bz.avail_in = static_cast<unsigned>(inSize);
                             bz.next_out = reinterpret_cast<char*>(out);
                             bz.avail_out = static_cast<unsigned>(outSize);
                             int rc = BZ2_bzDecompress(&bz);
                             consumed = inSize - bz.avail_in;
                             written = outSize - bz.avail_out;
                             if (rc == BZ_STREAM_END)
                                 return 1;
                             // Any code other than BZ_OK or BZ_STREAM_END counts as damaged data.
                             return rc == BZ_OK ? 0 : -1;
                         });
    BZ2_bzDecompressEnd(&bz);
    return ok;
}

} // namespace

// Hands the opened file to the source-taking Open; a failed open leaves its reason in error.
bool TBgaReader::Open(const std::string& path, std::string& error) {
    std::unique_ptr<TByteSource> source = OpenFileSource(path, error);
    return source && Open(std::move(source), error);
}

// Clears earlier results so a reader can be opened again; the new source replaces the old one
// first.
bool TBgaReader::Open(std::unique_ptr<TByteSource> source, std::string& error) {
    source_ = std::move(source);
    entries_.clear();
    locations_.clear();
    uint64_t offset = 0;
    if (!FindFirstHeader(offset, error))
        return false;
    const uint64_t fileSize = source_->Size();
    TDosTimeConverter times;
    for (;;) {
        THeader header;
        std::string reason;
        // Failures go to a local reason so that damage after the first entry does not become the
        // caller's error.
        THeaderRead read = ReadHeader(*source_, offset, header, reason);
        if (read == THeaderRead::End)
            return true;
        if (read == THeaderRead::Bad) {
            // Entries before the damage stay readable.
            if (!entries_.empty())
                return true;
            error = reason;
            return false;
        }
        TReaderEntry entry;
        bool bzip2 = false;
        ParseHeader(header, times, entry, bzip2);
        TCoding coding = entry.compressedSize == entry.size ? TCoding::Stored
                         : bzip2                            ? TCoding::Bzip2
                                                            : TCoding::Deflate;
        entries_.push_back(entry);
        locations_.push_back({header.dataOffset, coding});
        // The next header follows this entry's data directly.
        offset = header.dataOffset + entry.compressedSize;
        // Past the end, the loop stops and the cut-off entry stays listed. An offset equal to the
        // size goes on to ReadHeader, which reports End.
        if (offset > fileSize)
            return true; // the last entry's data is cut off; Extract says so
    }
}

// At offset zero it leaves offset untouched, so the caller must pass it in as 0.
bool TBgaReader::FindFirstHeader(uint64_t& offset, std::string& error) {
    THeader header;
    std::string ignored;
    // A source shorter than one fixed header skips straight to the scan, which then cannot find a
    // whole header.
    if (source_->Size() >= kFixedHeader) {
        uint8_t tag[4];
        if (!source_->ReadExact(4, tag, sizeof tag)) {
            error = "cannot read the archive";
            return false;
        }
        // An archive from its first byte: a damaged first header is an error,
        // not a reason to look for a later one.
        if (IsKindTag(tag))
            return ReadHeader(*source_, 0, header, error) == THeaderRead::Ok;
    }
    // A self-extracting archive: its first header follows the program.
    size_t scan = static_cast<size_t>(std::min(source_->Size(), kSfxScanLimit));
    // Reads the whole scan window at once rather than a header at a time.
    std::vector<uint8_t> head(scan);
    if (!source_->ReadExact(0, head.data(), scan)) {
        error = "cannot read the archive";
        return false;
    }
    // pos points at a candidate kind tag, four bytes into its header. A candidate is accepted only
    // if ReadHeader, checksum included, passes, so tag bytes inside the program are passed over.
    for (size_t pos = 4; pos + 4 <= scan; ++pos) {
        if (IsKindTag(&head[pos]) &&
            ReadHeader(*source_, pos - 4, header, ignored) == THeaderRead::Ok) {
            offset = pos - 4;
            return true;
        }
    }
    error = "not a GZA/BZA archive";
    return false;
}

bool TBgaReader::Extract(size_t index, const TByteSink& sink, std::string& error) {
    if (index >= entries_.size()) {
        error = "no such entry";
        return false;
    }
    const TReaderEntry& entry = entries_[index];
    const TLocation& at = locations_[index];
    // Folders, and any entry that is not a file, succeed with nothing sent to the sink.
    if (entry.kind != TEntryKind::File)
        return true;
    // Catches the entry that Open listed with its data cut off.
    if (at.dataOffset + entry.compressedSize > source_->Size()) {
        error = "BGA entry data is truncated";
        return false;
    }
    switch (at.coding) {
    case TCoding::Stored:
        // Stored data is copied for its original size, which equals the compressed size for such
        // entries.
        return CopyRange(*source_, at.dataOffset, entry.size, sink, error);
    case TCoding::Deflate:
        return Inflate(*source_, at.dataOffset, entry.compressedSize, entry.size, sink, error);
    case TCoding::Bzip2:
        return Bunzip(*source_, at.dataOffset, entry.compressedSize, entry.size, sink, error);
    }
    return false;
}

std::unique_ptr<TFormatReader> MakeBgaReader() {
    return std::make_unique<TBgaReader>();
}
