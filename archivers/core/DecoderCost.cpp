#include "DecoderCost.h"

#include "ByteSource.h"
#include "LittleEndian.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

// What any libarchive reader holds besides its decoders: the read-ahead
// block, the entry and its name buffers, the format's state.
constexpr uint64_t kReaderBase = 512 * KiB;
// A decoder's own state beside its dictionary (probability tables, output
// block); the largest of the usual ones.
constexpr uint64_t kCoderState = 256 * KiB;
// libarchive's 7z reader keeps every entry of the header (UTF-16 names,
// sizes, times, folder maps) for as long as it is open: about twice the
// header's own bytes, measured on headers of 1,000 to 33,000 entries.
constexpr uint64_t kSevenZipHeaderFactor = 3;
// Headers are decoded here only to be measured; a larger one is not
// decoded and gets the fallback.
constexpr uint64_t kLargestHeader = 64 * MiB;

// libarchive's bzip2 decoder (not the small variant) holds four bytes for
// each byte of a block, blocks being 100,000 bytes per level.
uint64_t Bzip2Cost(int level) {
    return uint64_t(level) * 400000 + kCoderState;
}

uint64_t Lzma2Dictionary(uint8_t property) {
    if (property >= 40)
        return 0xFFFFFFFFu;
    return uint64_t(2 | (property & 1)) << (property / 2 + 11);
}

bool ReadAt(int fd, uint64_t offset, void* data, size_t size) {
    return ReadFileAt(fd, offset, data, size) == int64_t(size);
}

// Reads fields front to back; any read past the end clears ok and reads 0.
class TFields {
public:
    TFields(const uint8_t* data, size_t size) : at_(data), end_(data + size) {}
    bool ok = true;

    uint8_t Byte() {
        if (at_ >= end_) {
            ok = false;
            return 0;
        }
        return *at_++;
    }
    const uint8_t* Take(uint64_t size) {
        if (uint64_t(end_ - at_) < size) {
            ok = false;
            at_ = end_;
            return nullptr;
        }
        const uint8_t* taken = at_;
        at_ += size;
        return taken;
    }
    // 7z's number: the leading one bits of the first byte count the bytes
    // that follow, little-endian; the rest of the first byte is the top.
    uint64_t Number() {
        const uint8_t first = Byte();
        uint64_t value = 0;
        uint8_t mask = 0x80;
        for (int i = 0; i < 8; ++i, mask >>= 1) {
            if ((first & mask) == 0)
                return value | (uint64_t(first & (mask - 1)) << (8 * i));
            value |= uint64_t(Byte()) << (8 * i);
        }
        return value;
    }
    // RAR5's and xz's number: seven bits a byte, least significant first.
    uint64_t Varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 63; shift += 7) {
            const uint8_t byte = Byte();
            value |= uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        ok = false;
        return 0;
    }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

struct TCoder {
    std::string id;
    std::string properties;
    uint64_t inStreams = 1;
    uint64_t outStreams = 1;
};

struct TFolder {
    std::vector<TCoder> coders;
    uint64_t outStreams = 0;
};

struct TStreams {
    uint64_t packPosition = 0;
    std::vector<uint64_t> packSizes;
    std::vector<TFolder> folders;
    std::vector<uint64_t> unpackSizes; // every out stream of every folder
};

// Counts are bounded by the header's size; this only keeps a damaged one
// from reserving absurd vectors.
constexpr uint64_t kMostItems = 1u << 24;

void SkipDigests(TFields& f, uint64_t count) {
    uint64_t defined = count;
    if (f.Byte() == 0) {
        defined = 0;
        const uint8_t* bits = f.Take((count + 7) / 8);
        for (uint64_t i = 0; bits && i < count; ++i)
            defined += (bits[i / 8] >> (7 - i % 8)) & 1;
    }
    f.Take(4 * defined);
}

bool ParseFolder(TFields& f, TFolder& folder) {
    const uint64_t coders = f.Number();
    if (coders == 0 || coders > 64)
        return false;
    uint64_t inStreams = 0;
    for (uint64_t i = 0; i < coders && f.ok; ++i) {
        TCoder coder;
        const uint8_t flags = f.Byte();
        if (const uint8_t* id = f.Take(flags & 0x0F))
            coder.id.assign(reinterpret_cast<const char*>(id), flags & 0x0F);
        if (flags & 0x10) {
            coder.inStreams = f.Number();
            coder.outStreams = f.Number();
        }
        if (flags & 0x20) {
            const uint64_t size = f.Number();
            if (const uint8_t* properties = f.Take(size))
                coder.properties.assign(reinterpret_cast<const char*>(properties), size);
        }
        inStreams += coder.inStreams;
        folder.outStreams += coder.outStreams;
        folder.coders.push_back(std::move(coder));
    }
    if (!f.ok || folder.outStreams == 0 || folder.outStreams > 64 || inStreams > 64)
        return false;
    const uint64_t bindPairs = folder.outStreams - 1;
    for (uint64_t i = 0; i < bindPairs; ++i) {
        f.Number();
        f.Number();
    }
    if (inStreams < bindPairs)
        return false;
    const uint64_t packed = inStreams - bindPairs;
    if (packed > 1)
        for (uint64_t i = 0; i < packed; ++i)
            f.Number();
    return f.ok;
}

// Pack and unpack information, up to the sub-streams (not needed here).
bool ParseStreams(TFields& f, TStreams& streams) {
    for (;;) {
        switch (f.Number()) {
        case 0x00: // end
        case 0x08: // sub-streams
            return f.ok;
        case 0x06: { // pack info
            streams.packPosition = f.Number();
            const uint64_t count = f.Number();
            if (count > kMostItems)
                return false;
            for (uint64_t type = f.Number(); type != 0 && f.ok; type = f.Number()) {
                if (type == 0x09)
                    for (uint64_t i = 0; i < count; ++i)
                        streams.packSizes.push_back(f.Number());
                else if (type == 0x0A)
                    SkipDigests(f, count);
                else
                    return false;
            }
            break;
        }
        case 0x07: { // unpack info
            if (f.Number() != 0x0B)
                return false;
            const uint64_t count = f.Number();
            if (count > kMostItems || f.Byte() != 0) // folders stored elsewhere
                return false;
            streams.folders.resize(count);
            for (TFolder& folder : streams.folders)
                if (!ParseFolder(f, folder))
                    return false;
            if (f.Number() != 0x0C)
                return false;
            for (const TFolder& folder : streams.folders)
                for (uint64_t i = 0; i < folder.outStreams; ++i)
                    streams.unpackSizes.push_back(f.Number());
            for (uint64_t type = f.Number(); type != 0 && f.ok; type = f.Number()) {
                if (type != 0x0A)
                    return false;
                SkipDigests(f, count);
            }
            break;
        }
        default:
            return false;
        }
        if (!f.ok)
            return false;
    }
}

uint64_t LittleEndian32(const std::string& bytes, size_t at) {
    return bytes.size() >= at + 4 ? Le32(reinterpret_cast<const uint8_t*>(bytes.data()) + at) : 0;
}

uint64_t CoderCost(const TCoder& coder) {
    const std::string& id = coder.id;
    if (id == std::string("\x21", 1) && !coder.properties.empty()) // LZMA2
        return Lzma2Dictionary(uint8_t(coder.properties[0])) + kCoderState;
    if (id == std::string("\x03\x01\x01", 3)) // LZMA
        return LittleEndian32(coder.properties, 1) + kCoderState;
    if (id == std::string("\x03\x04\x01", 3)) // PPMd: its model's memory
        return LittleEndian32(coder.properties, 1) + kCoderState;
    if (id == std::string("\x04\x02\x02", 3)) // bzip2, at the largest block
        return Bzip2Cost(9);
    // Copy, deflate, the branch filters, and what libarchive cannot decode.
    return kCoderState;
}

// One folder is decoded at a time: its coders together, the dearest folder.
uint64_t FoldersCost(const TStreams& streams) {
    uint64_t most = 0;
    for (const TFolder& folder : streams.folders) {
        uint64_t cost = 0;
        for (const TCoder& coder : folder.coders)
            cost += CoderCost(coder);
        most = std::max(most, cost);
    }
    return most;
}

// An encoded header is one folder of a single LZMA coder, as 7-Zip writes it.
bool DecodeHeader(int fd, const TStreams& streams, std::string& header) {
    if (streams.folders.size() != 1 || streams.packSizes.size() != 1 ||
        streams.folders[0].coders.size() != 1 || streams.unpackSizes.size() != 1)
        return false;
    const TCoder& coder = streams.folders[0].coders[0];
    const uint64_t packed = streams.packSizes[0];
    const uint64_t unpacked = streams.unpackSizes[0];
    if (coder.id != std::string("\x03\x01\x01", 3) || packed > kLargestHeader ||
        unpacked > kLargestHeader)
        return false;
    std::string input(packed, '\0');
    if (!ReadAt(fd, 32 + streams.packPosition, input.data(), input.size()))
        return false;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr,
                               reinterpret_cast<const uint8_t*>(coder.properties.data()),
                               coder.properties.size()) != LZMA_OK)
        return false;
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret r = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (r != LZMA_OK)
        return false;
    header.assign(unpacked, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(input.data());
    stream.avail_in = input.size();
    stream.next_out = reinterpret_cast<uint8_t*>(header.data());
    stream.avail_out = header.size();
    r = lzma_code(&stream, LZMA_FINISH);
    lzma_end(&stream);
    return (r == LZMA_OK || r == LZMA_STREAM_END) && stream.avail_out == 0;
}

// Folders of the main streams of a plain header; false when it has none.
bool MainStreams(const std::string& header, TStreams& streams) {
    TFields f(reinterpret_cast<const uint8_t*>(header.data()), header.size());
    if (f.Number() != 0x01)
        return false;
    for (;;) {
        switch (f.Number()) {
        case 0x02: // archive properties
            for (uint64_t type = f.Number(); type != 0 && f.ok; type = f.Number())
                f.Take(f.Number());
            break;
        case 0x03: { // additional streams
            TStreams additional;
            if (!ParseStreams(f, additional))
                return false;
            break;
        }
        case 0x04:
            return ParseStreams(f, streams);
        default: // files only, or the end: nothing to decode
            return false;
        }
        if (!f.ok)
            return false;
    }
}

uint64_t SevenZipCost(int fd) {
    constexpr uint64_t kFallback = 64 * MiB + kCoderState + 16 * MiB;
    uint8_t start[32];
    if (!ReadAt(fd, 0, start, sizeof start) || memcmp(start, "7z\xBC\xAF\x27\x1C", 6) != 0)
        return kFallback;
    const uint64_t offset = Le64(start + 12);
    const uint64_t size = Le64(start + 20);
    if (size == 0)
        return 0;
    if (size > kLargestHeader || offset > (uint64_t(1) << 62))
        return kFallback;
    std::string header(size, '\0');
    if (!ReadAt(fd, 32 + offset, header.data(), header.size()))
        return kFallback;
    // A header may be encoded, in principle more than once.
    for (int round = 0; round < 4; ++round) {
        if (header.empty())
            return kFallback;
        if (uint8_t(header[0]) == 0x01) {
            TStreams streams;
            if (!MainStreams(header, streams))
                return kSevenZipHeaderFactor * header.size();
            return FoldersCost(streams) + kSevenZipHeaderFactor * header.size();
        }
        if (uint8_t(header[0]) != 0x17)
            return kFallback;
        TFields f(reinterpret_cast<const uint8_t*>(header.data()) + 1, header.size() - 1);
        TStreams streams;
        std::string decoded;
        if (!ParseStreams(f, streams) || !DecodeHeader(fd, streams, decoded))
            return kFallback;
        header.swap(decoded);
    }
    return kFallback;
}

// xz: the filters of the first block; every block of a stream written by
// one tool uses the same.
uint64_t XzCost(const uint8_t* head, size_t size) {
    constexpr uint64_t kFallback = 64 * MiB + kCoderState;
    if (size < 13 || head[12] == 0) // no block: an empty stream
        return size < 13 ? kFallback : kCoderState;
    const size_t headerSize = (size_t(head[12]) + 1) * 4;
    if (12 + headerSize > size)
        return kFallback;
    TFields f(head + 13, headerSize - 1);
    const uint8_t flags = f.Byte();
    if (flags & 0x40)
        f.Varint();
    if (flags & 0x80)
        f.Varint();
    uint64_t cost = kCoderState;
    for (int i = 0; i <= (flags & 3) && f.ok; ++i) {
        const uint64_t id = f.Varint();
        const uint64_t propertiesSize = f.Varint();
        const uint8_t* properties = f.Take(propertiesSize);
        if (id == LZMA_FILTER_LZMA2 && properties && propertiesSize == 1)
            cost += Lzma2Dictionary(properties[0]);
    }
    return f.ok ? cost : kFallback;
}

// zstd: the window the first frame declares.
uint64_t ZstdCost(const uint8_t* head, size_t size) {
    constexpr uint64_t kFallback = 128 * MiB;
    if (size < 6)
        return kFallback;
    const uint8_t descriptor = head[4];
    const bool singleSegment = descriptor & 0x20;
    // Input and output blocks of the streaming decoder.
    constexpr uint64_t kBlocks = 2 * 128 * KiB + kCoderState;
    if (!singleSegment) {
        const uint8_t window = head[5];
        const uint64_t base = uint64_t(1) << (10 + (window >> 3));
        return base + base / 8 * (window & 7) + kBlocks;
    }
    // The frame's content size is its window.
    static const size_t kDictionaryIdSize[] = {0, 1, 2, 4};
    static const size_t kContentSizeSize[] = {1, 2, 4, 8};
    const size_t at = 5 + kDictionaryIdSize[descriptor & 3];
    const size_t length = kContentSizeSize[descriptor >> 6];
    if (at + length > size)
        return kFallback;
    uint64_t content = 0;
    for (size_t i = 0; i < length; ++i)
        content |= uint64_t(head[at + i]) << (8 * i);
    if (length == 2)
        content += 256;
    return content + kBlocks;
}

// The tar family: the compression filter in front decides.
uint64_t FilterCost(int fd) {
    uint8_t head[256] = {};
    const int64_t got = ReadFileAt(fd, 0, head, sizeof head);
    const size_t size = got > 0 ? size_t(got) : 0;
    auto starts = [&](const char* magic, size_t length) {
        return size >= length && memcmp(head, magic, length) == 0;
    };
    if (starts("\x1F\x8B", 2))
        return kCoderState;
    if (starts("BZh", 3) && size > 3 && head[3] >= '1' && head[3] <= '9')
        return Bzip2Cost(head[3] - '0');
    if (starts("\xFD"
               "7zXZ\0",
               6))
        return XzCost(head, size);
    if (starts("\x28\xB5\x2F\xFD", 4))
        return ZstdCost(head, size);
    if (starts("LZIP", 4) && size > 5) // dictionary: a power of two less sixteenths
        return (uint64_t(1) << (head[5] & 0x1F)) / 16 * (16 - (head[5] >> 5)) + kCoderState;
    if (starts("\x04\x22\x4D\x18", 4) && size > 5) // lz4: two blocks and its window
        return 2 * (uint64_t(1) << (8 + 2 * ((head[5] >> 4) & 7))) + kCoderState;
    if (starts("\x02\x21\x4C\x18", 4)) // legacy lz4: 8 MiB blocks
        return 16 * MiB + kCoderState;
    if (size >= 13 && head[0] == 0x5D) { // lzma_alone
        const uint64_t dictionary = Le32(head + 1);
        if (dictionary >= 4 * KiB && dictionary <= 1536 * MiB)
            return dictionary + kCoderState;
    }
    return kCoderState; // uncompressed, or compress (.Z): small tables
}

// RAR5 states its window in each file's header; libarchive holds the window
// and a filtered copy of it. The first files decide.
uint64_t Rar5Cost(int fd) {
    constexpr uint64_t kFallback = 2 * 64 * MiB + kCoderState; // the largest it reads
    uint64_t at = 8;
    uint64_t most = 0;
    int files = 0;
    for (int block = 0; block < 64 && files < 16; ++block) {
        uint8_t head[512];
        const int64_t got = ReadFileAt(fd, at, head, sizeof head);
        if (got < 8)
            break;
        // The block: its CRC, its header's size, the header, its data.
        uint64_t sizeBytes = 1;
        while (sizeBytes < 10 && (head[4 + sizeBytes - 1] & 0x80))
            ++sizeBytes;
        TFields body(head + 4, size_t(got) - 4);
        const uint64_t headerSize = body.Varint();
        const uint64_t type = body.Varint();
        const uint64_t flags = body.Varint();
        if (flags & 1)
            body.Varint();
        const uint64_t dataSize = (flags & 2) ? body.Varint() : 0;
        if (!body.ok || type == 4) // encrypted headers: nothing more to read
            return most ? most : kFallback;
        if (type == 5)
            break;
        if (type == 2) {
            const uint64_t fileFlags = body.Varint();
            body.Varint(); // unpacked size
            body.Varint(); // attributes
            if (fileFlags & 2)
                body.Take(4);
            if (fileFlags & 4)
                body.Take(4);
            const uint64_t compression = body.Varint();
            if (!body.ok)
                break;
            if ((fileFlags & 1) == 0) { // not a folder
                ++files;
                most = std::max(most, 2 * ((128 * KiB) << ((compression >> 10) & 0x0F)));
            }
        }
        at += 4 + sizeBytes + headerSize + dataSize;
    }
    return most ? most + kCoderState : kFallback;
}

} // namespace

size_t DecoderCost(TLibarchiveFormat format, int fd) {
    uint64_t cost = kCoderState;
    switch (format) {
    case TLibarchiveFormat::SevenZip:
        cost = SevenZipCost(fd);
        break;
    case TLibarchiveFormat::Tar:
        cost = FilterCost(fd);
        break;
    case TLibarchiveFormat::Rar: {
        uint8_t signature[8] = {};
        const bool rar5 = ReadAt(fd, 0, signature, sizeof signature) &&
                          memcmp(signature, "Rar!\x1A\x07\x01\x00", 8) == 0;
        // RAR 1.5-4.x windows are 4 MiB at most; PPMd blocks may ask more.
        cost = rar5 ? Rar5Cost(fd) : 4 * MiB + kCoderState;
        break;
    }
    case TLibarchiveFormat::Cab: // LZX and Quantum windows are 2 MiB at most
        cost = 2 * MiB + kCoderState;
        break;
    case TLibarchiveFormat::Lha:
    case TLibarchiveFormat::Zip: // entries compressed on their own, small windows
        break;
    }
    return size_t(std::min<uint64_t>(cost + kReaderBase, SIZE_MAX / 2));
}
