/*
 * Lists and extracts ZIP archives from their central directory, and hands an archive to a
 * libarchive reader whenever part of it is outside what this code reads: encryption, methods other
 * than stored and deflate, links or special files, some extra fields, multi-disk fields, or names
 * libarchive would change. TCentralDirectoryReader finds the end record, follows a ZIP64 locator
 * that sits right before it, and turns each central record into a TReaderEntry and a TZipItem at
 * the same index, sorted by data offset. Listings go into one process-wide cache keyed by the
 * archive's identity. TZipReader::Load, run through Open or Scan, must come before Entries,
 * Identity or Extract. Extract finds the data through the local header, copies or inflates it, and
 * checks its size and CRC.
 */
#include "ZipReader.h"

#include "ArchiveIdentity.h"
#include "ByteSource.h"
#include "EntryName.h"
#include "EntryRecord.h"
#include "LibarchiveReader.h"
#include "ListingCache.h"
#include "LittleEndian.h"
#include "platform/DosDateTime.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
// The fixed sizes of the end record, the ZIP64 locator, the ZIP64 end record, a central record and
// a local header, before their variable parts.
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
// The largest comment the 16-bit length field can declare, so an end record lies within the last
// kEndSize + kMaxComment bytes.
constexpr size_t kMaxComment = 0xFFFF;

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kFlagUtf8 = 0x0800;
constexpr uint16_t kFlagCentralEncrypted = 0x2000;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;

constexpr uint8_t kSystemDos = 0;
constexpr uint8_t kSystemUnix = 3;

// Where an entry's bytes are and how they are coded.
struct TZipItem {
    // Offset of the entry's local header; no two items of one listing share it.
    uint64_t localOffset = 0;
    uint16_t method = 0;
    std::string rawName; // as the central directory stores it
};

// The central directory's place, from the end record (and its ZIP64 twin).
struct TCentralDirectory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t entries = 0;
};

// Extra fields libarchive 3.6 reads into names, times or modes: an archive
// with any of them is left to it, so that the listing stays what it was.
bool ChangesListing(uint16_t id) {
    switch (id) {
    case 0x000d: // PKWARE Unix
    case 0x5855: // Info-ZIP Unix, old
    case 0x6c78: // experimental external attributes
    case 0x7075: // Info-ZIP Unicode path
    case 0x9901: // AES
        return true;
    default:
        return false;
    }
}

// What the central directory says, read once for each version of the file.
struct TZipListing {
    bool ours = false; // else libarchive reads the archive
    // Start of the central directory; each entry's local header and data must end at or before it.
    uint64_t directoryOffset = 0;
    // entries and items run in parallel, so index i of one describes the same entry as index i of
    // the other.
    TEntryList entries;
    std::vector<TZipItem> items;
};

TListingCache<TZipListing>& Listings() {
    // One cache shared by every TZipReader, built on first use.
    static TListingCache<TZipListing> listings(16);
    return listings;
}

// Reads the listing from the central directory; leaves ours false when this
// reader does not take the archive on.
class TCentralDirectoryReader {
public:
    TCentralDirectoryReader(TByteSource& source, TZipListing& listing)
        : source_(&source), listing_(listing) {}

    void Read() {
        TCentralDirectory directory;
        // A failed read leaves no half-filled listing, so the cached listing of an archive that is
        // not ours is empty.
        listing_.ours = FindCentralDirectory(directory) && ReadCentralDirectory(directory);
        if (!listing_.ours) {
            listing_.entries.clear();
            listing_.items.clear();
        }
    }

private:
    bool FindCentralDirectory(TCentralDirectory& directory) {
        const uint64_t size = source_->Size();
        if (size < kEndSize)
            return false;
        // For example, a 100-byte file is read whole, and a 1 MB file only in its last 65557
        // bytes.
        const size_t tailSize =
            static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
        std::vector<uint8_t> tail(tailSize);
        const uint64_t tailStart = size - tailSize;
        if (!source_->ReadExact(tailStart, tail.data(), tailSize))
            return false;
        // The last end record; its comment must run exactly to the end.
        size_t at = tailSize - kEndSize + 1;
        // Scans backward from the last place where a 22-byte record fits; the post-decrement makes
        // the first test at tailSize - kEndSize and the last at 0.
        do {
            if (at-- == 0)
                return false;
        } while (Le32(&tail[at]) != kEndSignature);
        const uint8_t* end = &tail[at];
        // Only the last signature found is tried: if its comment length does not reach exactly to
        // the end, the archive goes to libarchive and no earlier signature is searched for.
        if (at + kEndSize + Le16(end + 20) != tailSize)
            return false;
        const uint64_t endOffset = tailStart + at;
        // Both disk numbers must be zero and this disk's entry count must equal the total, so
        // split archives are refused.
        if (Le16(end + 4) != 0 || Le16(end + 6) != 0 || Le16(end + 8) != Le16(end + 10))
            return false;
        directory.entries = Le16(end + 10);
        directory.size = Le32(end + 12);
        directory.offset = Le32(end + 16);
        uint64_t directoryEnd = endOffset;

        uint8_t locator[kLocatorSize];
        // A ZIP64 locator, when present, lies directly before the end record.
        if (endOffset >= kLocatorSize &&
            source_->ReadExact(endOffset - kLocatorSize, locator, kLocatorSize) &&
            Le32(locator) == kZip64LocatorSignature) {
            // The ZIP64 end record must be on disk 0 of at most one disk and lie wholly before the
            // locator.
            if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1)
                return false;
            const uint64_t recordOffset = Le64(locator + 8);
            uint8_t record[kZip64EndSize];
            if (recordOffset > endOffset - kLocatorSize ||
                endOffset - kLocatorSize - recordOffset < kZip64EndSize ||
                !source_->ReadExact(recordOffset, record, kZip64EndSize) ||
                Le32(record) != kZip64EndSignature)
                return false;
            if (Le32(record + 16) != 0 || Le32(record + 20) != 0 ||
                Le64(record + 24) != Le64(record + 32))
                return false;
            directory.entries = Le64(record + 32);
            directory.size = Le64(record + 40);
            directory.offset = Le64(record + 48);
            // The directory must then end where the ZIP64 end record starts.
            directoryEnd = recordOffset;
        } else if (directory.entries == 0xFFFF || directory.size == 0xFFFFFFFF ||
                   directory.offset == 0xFFFFFFFF) {
            // A saturated field with no ZIP64 locator would need values this end record cannot
            // hold.
            return false;
        }
        // No data before the archive and nothing between the directory and
        // its end record: offsets are taken as they stand.
        return directory.offset <= directoryEnd &&
               directoryEnd - directory.offset == directory.size &&
               directory.entries <= directory.size / kCentralSize;
    }

    bool ReadCentralDirectory(const TCentralDirectory& directory) {
        // The allocation is bounded by the file size, since offset plus size equals directoryEnd,
        // which lies inside the file.
        std::vector<uint8_t> data(static_cast<size_t>(directory.size));
        if (!source_->ReadExact(directory.offset, data.data(), data.size()))
            return false;
        // Set before any ReadEntry call, which bounds each local offset by it.
        listing_.directoryOffset = directory.offset;
        TDosTimeConverter times;
        std::vector<TReaderEntry> read;
        size_t at = 0;
        for (uint64_t n = 0; n < directory.entries; ++n) {
            // Each record needs its 46 fixed bytes and its signature, and its name, extra and
            // comment must fit in what remains; the unsigned subtractions cannot wrap because at
            // never passes data.size().
            if (data.size() - at < kCentralSize || Le32(&data[at]) != kCentralSignature)
                return false;
            const uint8_t* p = &data[at];
            const size_t nameLength = Le16(p + 28), extraLength = Le16(p + 30),
                         commentLength = Le16(p + 32);
            if (data.size() - at - kCentralSize < nameLength + extraLength + commentLength)
                return false;
            TReaderEntry entry;
            TZipItem item;
            if (!ReadEntry(p, &data[at + kCentralSize], nameLength, extraLength, times, entry,
                           item))
                return false;
            // items grows in step with read, so index n of each is the n-th central record until
            // the reorder below.
            read.push_back(std::move(entry));
            listing_.items.push_back(std::move(item));
            at += kCentralSize + nameLength + extraLength + commentLength;
        }
        // Bytes left over after the declared number of records make the directory unusable here.
        if (at != data.size())
            return false;
        // Listed in the order of the data, as libarchive lists them.
        std::vector<size_t> order(read.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorts indices rather than records, then rebuilds both lists in that order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return listing_.items[a].localOffset < listing_.items[b].localOffset;
        });
        // Two entries at one local offset send the archive to libarchive.
        for (size_t i = 1; i < order.size(); ++i)
            if (listing_.items[order[i]].localOffset == listing_.items[order[i - 1]].localOffset)
                return false;
        TEntryList entries;
        std::vector<TZipItem> items;
        entries.reserve(order.size());
        items.reserve(order.size());
        // For example, records at offsets 500, 0 and 200 are listed as the second, third and
        // first.
        for (size_t i : order) {
            entries.push_back(read[i]);
            items.push_back(std::move(listing_.items[i]));
        }
        entries.ShrinkToFit();
        listing_.entries = std::move(entries);
        listing_.items = std::move(items);
        return true;
    }

    // One central directory record; false where libarchive reads it instead.
    bool ReadEntry(const uint8_t* p, const uint8_t* variable, size_t nameLength, size_t extraLength,
                   TDosTimeConverter& times, TReaderEntry& entry, TZipItem& item) {
        // The host system is the high byte of the version-made-by field.
        const uint8_t system = p[5];
        const uint16_t flags = Le16(p + 8);
        item.method = Le16(p + 10);
        const uint16_t dosTime = Le16(p + 12), dosDate = Le16(p + 14);
        uint64_t compressed = Le32(p + 20), original = Le32(p + 24);
        uint64_t localOffset = Le32(p + 42);
        uint32_t diskStart = Le16(p + 34);
        const uint32_t external = Le32(p + 38);
        // Any encryption flag, including an encrypted central directory, sends the archive to
        // libarchive.
        if (flags & (kFlagEncrypted | kFlagStrongEncryption | kFlagCentralEncrypted))
            return false;
        if (item.method != kStored && item.method != kDeflated)
            return false;
        std::string name(reinterpret_cast<const char*>(variable), nameLength);
        // libarchive refuses flagged names that are not UTF-8, and turns '\'
        // into '/' in some names it can decode. It cuts names at a NUL too,
        // so that index.html\0.evil would stand for index.html: such names
        // are read here, whole.
        if (name.empty())
            return false;
        if ((flags & kFlagUtf8) && !IsValidUtf8(name))
            return false;
        if (name.find('\\') != std::string::npos && IsValidUtf8(name))
            return false;

        bool timeFromExtra = false;
        time_t mtime = 0;
        const uint8_t* extra = variable + nameLength;
        size_t at = 0;
        // A block shorter than 4 bytes cannot hold a field header and is accepted only as zero
        // padding.
        if (extraLength < 4) {
            for (size_t i = 0; i < extraLength; ++i)
                if (extra[i] != 0)
                    return false;
            at = extraLength;
        }
        while (at < extraLength) {
            if (extraLength - at < 4)
                return false;
            const uint16_t id = Le16(extra + at);
            size_t length = Le16(extra + at + 2);
            at += 4;
            // A field that runs past the block, or one whose id changes the listing, sends the
            // archive to libarchive.
            if (length > extraLength - at || ChangesListing(id))
                return false;
            const uint8_t* field = extra + at;
            if (id == 0x0001) {
                // ZIP64: the 64-bit values of the fields that overflowed, in order.
                for (uint64_t* value : {&original, &compressed, &localOffset}) {
                    if (*value != 0xFFFFFFFF)
                        continue;
                    if (length < 8)
                        return false;
                    *value = Le64(field);
                    field += 8;
                    length -= 8;
                }
                if (diskStart == 0xFFFF && length >= 4)
                    diskStart = Le32(field);
            } else if (id == 0x5455 && length >= 5 && (field[0] & 0x01)) {
                // With flag bit 0 set, a signed 32-bit time follows the flags, so times before
                // 1970 stay negative.
                mtime = static_cast<int32_t>(Le32(field + 1));
                timeFromExtra = true;
            } else if (id == 0x5455 && length == 0) {
                // A 0x5455 field of length 0 is left to libarchive.
                return false;
            }
            // Steps by the length as stored, read again because the ZIP64 branch used up part of
            // length.
            at += Le16(extra + at - 2);
        }
        constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // Sizes must fit a signed 64-bit value, the entry must start on disk 0, and its local
        // header's 30 fixed bytes must fit before the directory.
        if (diskStart != 0 || original > kLargest || compressed > kLargest ||
            localOffset > listing_.directoryOffset ||
            listing_.directoryOffset - localOffset < kLocalSize)
            return false;
        if (!timeFromExtra) {
            // A DOS date with month 0 or day 0 names no day, and such an entry goes to libarchive.
            if (((dosDate >> 5) & 0x0F) == 0 || (dosDate & 0x1F) == 0)
                return false;
            mtime = times.ToUnix(dosDate, dosTime);
        }

        // The file type and permissions as libarchive derives them.
        uint32_t mode = 0;
        if (system == kSystemUnix) {
            // Unix keeps st_mode in the upper 16 bits, so 0x81A40000 gives 0100644, a regular file
            // with permissions 0644.
            mode = external >> 16;
        } else if (system == kSystemDos) {
            // DOS read-only clears the write bits, so 0664 becomes 0444 and 0775 becomes 0555.
            mode = (external & kDosFolder) ? (S_IFDIR | 0775) : (S_IFREG | 0664);
            if (external & kDosReadOnly)
                mode &= 0555;
        }
        if ((mode & S_IFMT) == S_IFIFO)
            mode = (mode & ~S_IFMT) | S_IFREG;
        // Other host systems, and a Unix mode of 0, get 0664, and the type then follows from the
        // name below.
        if (mode == 0)
            mode = 0664;
        if ((mode & S_IFMT) != S_IFDIR) {
            // A name ending in '/' makes a folder whatever the mode said, and a mode with no type
            // makes a regular file.
            if (name.back() == '/')
                mode = (mode & ~S_IFMT) | S_IFDIR;
            else if ((mode & S_IFMT) == 0)
                mode |= S_IFREG;
        }
        if ((mode & S_IFMT) != S_IFREG && (mode & S_IFMT) != S_IFDIR)
            return false; // links and special files: libarchive says what they are

        item.localOffset = localOffset;
        // The name as stored, before any '/' is added, for FindData to compare with the local
        // header.
        item.rawName = name;
        entry.kind = (mode & S_IFMT) == S_IFDIR ? TEntryKind::Folder : TEntryKind::File;
        entry.permissions = mode & 0777;
        if (entry.kind == TEntryKind::Folder && name.back() != '/')
            name += '/';
        entry.name = std::move(name);
        entry.nameIsUtf8 = (flags & kFlagUtf8) != 0;
        entry.size = original;
        entry.compressedSize = compressed;
        entry.crc = Le32(p + 16);
        entry.mtime = mtime;
        // With no write bit for anyone, such as 0444 or 0555, the entry is marked read-only.
        if ((mode & 0222) == 0)
            entry.attributes |= kDosReadOnly;
        if (entry.kind == TEntryKind::Folder)
            entry.attributes |= kDosFolder;
        entry.method = item.method == kStored ? "stored" : "deflate";
        return true;
    }

    TByteSource* source_;
    TZipListing& listing_;
};

class TZipReader : public TFormatReader {
public:
    // When this reader does not take the archive on, a libarchive reader opens it and then serves
    // every call.
    bool Open(const std::string& path, std::string& error) override {
        if (Load(path))
            return true;
        fallback_ = MakeLibarchiveReader(TLibarchiveFormat::Zip);
        return fallback_->Open(path, error);
    }

    const TEntryList& Entries() const override {
        static const TEntryList none;
        return fallback_ ? fallback_->Entries() : listing_ ? listing_->entries : none;
    }

    const TArchiveIdentity* Identity() const override {
        return fallback_ ? fallback_->Identity() : listing_ ? &archive_ : nullptr;
    }

    bool Extract(size_t index, const TByteSink& sink, std::string& error) override {
        if (fallback_)
            return fallback_->Extract(index, sink, error);
        if (index >= Entries().size()) {
            error = "no such entry";
            return false;
        }
        return Decode(index, sink, error);
    }

    bool Scan(const std::string& path, TEntryVisitor& visitor, std::string& error) override {
        if (!Load(path)) {
            fallback_ = MakeLibarchiveReader(TLibarchiveFormat::Zip);
            return fallback_->Scan(path, visitor, error);
        }
        OfferEntries(visitor);
        return true;
    }

private:
    // The listing of the file's present version, read from its central
    // directory unless it was read before. False when this reader does not
    // take the archive on; libarchive then reads it.
    bool Load(const std::string& path) {
        // Clears the previous archive's state so that nothing from an earlier path carries over to
        // this one.
        fallback_.reset();
        source_.reset();
        listing_.reset();
        std::string ignored;
        if (!IdentifyArchive(path, archive_, ignored))
            return false;
        listing_ = Listings().Find(archive_);
        if (!listing_) {
            auto listing = std::make_shared<TZipListing>();
            if (!OpenSource(ignored))
                return false;
            // The listing is kept even when it is not ours, so the next Load of the same version
            // goes to libarchive without reading the directory again.
            TCentralDirectoryReader(*source_, *listing).Read();
            Listings().Keep(archive_, listing);
            listing_ = std::move(listing);
        }
        return listing_->ours;
    }

    // The file is opened only when data is read, and must still be the
    // version that was listed.
    bool OpenSource(std::string& error) {
        if (source_)
            return true;
        const int fd = OpenIdentifiedArchive(archive_, error);
        if (fd < 0)
            return false;
        // The source's size is the identified size, the one the listing was read at.
        source_ = MakeFileSource(fd, static_cast<uint64_t>(archive_.size));
        return true;
    }

    // The entry's data, found through its local header and checked against
    // the central directory's sizes and CRC.
    bool Decode(size_t index, const TByteSink& sink, std::string& error) {
        const TReaderEntry& entry = listing_->entries[index];
        const TZipItem& item = listing_->items[index];
        // Folders have no data: success with nothing written.
        if (entry.kind != TEntryKind::File)
            return true;
        if (!OpenSource(error))
            return false;
        uint64_t start = 0;
        if (!FindData(entry, item, start, error))
            return false;
        uint32_t crc = crc32(0, nullptr, 0);
        uint64_t written = 0;
        auto emit = [&](const void* data, size_t size) {
            // Refuses a chunk that would pass the declared size before the sink sees it; for
            // example, size 10 with 8 written refuses a 4-byte chunk. written never exceeds
            // entry.size, so the subtraction cannot wrap.
            if (size > entry.size - written) {
                error = "the entry holds more data than it declares";
                return false;
            }
            if (!sink(data, size)) {
                error = "the data was refused";
                return false;
            }
            crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size));
            written += size;
            return true;
        };
        bool ok = item.method == kStored ? CopyStored(start, entry, emit, error)
                                         : Inflate(start, entry, emit, error);
        if (!ok)
            return false;
        // Too little data is caught only after the copy or the stream ends.
        if (written != entry.size) {
            error = "the entry's data is shorter than it declares";
            return false;
        }
        if (crc != entry.crc) {
            error = "CRC error in " + entry.name;
            return false;
        }
        return true;
    }

    // Where the entry's data starts, past its local header. The local header
    // must name the same entry with the same method and, where it states
    // them, the same sizes and CRC: anything else is a damaged or forged
    // archive.
    bool FindData(const TReaderEntry& entry, const TZipItem& item, uint64_t& start,
                  std::string& error) {
        uint8_t header[kLocalSize];
        if (!source_->ReadExact(item.localOffset, header, kLocalSize) ||
            Le32(header) != kLocalSignature) {
            error = "damaged local header of " + entry.name;
            return false;
        }
        const size_t nameLength = Le16(header + 26), extraLength = Le16(header + 28);
        std::string name(nameLength, '\0');
        const uint32_t crc = Le32(header + 14), compressed = Le32(header + 18),
                       original = Le32(header + 22);
        // A local 0 or 0xFFFFFFFF agrees with any central value; any other local value must equal
        // it.
        auto agrees = [](uint32_t local, uint64_t central) {
            return local == 0 || local == 0xFFFFFFFF || local == central;
        };
        if (!source_->ReadExact(item.localOffset + kLocalSize, name.data(), nameLength) ||
            name != item.rawName || Le16(header + 8) != item.method ||
            (Le16(header + 6) & kFlagEncrypted) || !agrees(crc, entry.crc) ||
            !agrees(compressed, entry.compressedSize) || !agrees(original, entry.size)) {
            error = "the local header of " + entry.name + " disagrees with the central directory";
            return false;
        }
        // Uses the local header's own extra length, which can differ from the central record's.
        start = item.localOffset + kLocalSize + nameLength + extraLength;
        // The compressed data must end at or before the central directory.
        if (start > listing_->directoryOffset ||
            listing_->directoryOffset - start < entry.compressedSize) {
            error = "the data of " + entry.name + " runs past the end of the archive";
            return false;
        }
        return true;
    }

    template <typename TEmit>
    bool CopyStored(uint64_t start, const TReaderEntry& entry, TEmit& emit, std::string& error) {
        // Stored data is copied as it is, so both sizes must be equal.
        if (entry.compressedSize != entry.size) {
            error = "the stored sizes of " + entry.name + " differ";
            return false;
        }
        // Reads exactly the compressed range, in chunks the range reader chooses.
        TRangeReader in(*source_, start, entry.compressedSize);
        const uint8_t* data = nullptr;
        size_t size = 0;
        while (in.Left() > 0) {
            if (!in.Next(data, size)) {
                error = "read error in entry data";
                return false;
            }
            if (!emit(data, size))
                return false;
        }
        return true;
    }

    template <typename TEmit>
    bool Inflate(uint64_t start, const TReaderEntry& entry, TEmit& emit, std::string& error) {
        struct TStream {
            z_stream z{};
            bool ready = false;
            // inflateEnd runs on every return once inflateInit2 has succeeded, and never before.
            ~TStream() {
                if (ready)
                    inflateEnd(&z);
            }
        } stream;
        // Negative window bits ask zlib for raw deflate data with no header or trailer, which is
        // how ZIP stores it.
        if (inflateInit2(&stream.z, -MAX_WBITS) != Z_OK) {
            error = "out of memory";
            return false;
        }
        stream.ready = true;
        z_stream& z = stream.z;
        TRangeReader in(*source_, start, entry.compressedSize);
        uint8_t out[64 * 1024];
        int result = Z_OK;
        while (result != Z_STREAM_END) {
            // New input is fetched only when zlib has used all of the last chunk.
            if (z.avail_in == 0) {
                const uint8_t* data = nullptr;
                size_t size = 0;
                if (!in.Next(data, size)) {
                    error = "read error in entry data";
                    return false;
                }
                // The compressed range ran out before the deflate stream ended.
                if (size == 0) {
                    error = "damaged data: the compressed data of " + entry.name + " ends early";
                    return false;
                }
                z.next_in = const_cast<Bytef*>(data);
                z.avail_in = static_cast<uInt>(size);
            }
            z.next_out = out;
            z.avail_out = sizeof out;
            result = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress this call, and the loop goes on with more input.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                error = std::string("damaged data: ") + (z.msg ? z.msg : "inflate failed");
                return false;
            }
            const size_t produced = sizeof out - z.avail_out;
            // Output is passed on as it comes, and emit stops a stream that inflates past the
            // declared size.
            if (produced > 0 && !emit(out, produced))
                return false;
        }
        return true;
    }

    std::unique_ptr<TFormatReader> fallback_;
    TArchiveIdentity archive_;
    std::shared_ptr<const TZipListing> listing_;
    std::unique_ptr<TByteSource> source_;
};

} // namespace

// TZipReader is in an unnamed namespace, so other files get one only through here.
std::unique_ptr<TFormatReader> MakeZipReader() {
    return std::make_unique<TZipReader>();
}
