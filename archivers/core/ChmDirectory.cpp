#include "ChmDirectory.h"

#include "ByteSource.h"
#include "LittleEndian.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFileHeaderV2 = 0x58, kFileHeaderV3 = 0x60;
constexpr size_t kDirectoryHeader = 0x54;
constexpr size_t kListingChunkHeader = 0x14;
// Outside these a block length is not a directory's: chmlib would allocate it
// before checking anything.
constexpr uint32_t kMinBlock = 0x100, kMaxBlock = 1u << 20;
// chmlib keeps names in a buffer of this size.
constexpr uint64_t kNameLimit = 512;
// The settings are six or seven words; chmlib reads them into a small buffer.
constexpr uint64_t kMinControlData = 0x18, kMaxControlData = 0x100;
constexpr char kControlData[] = "::DataSpace/Storage/MSCompressed/ControlData";
// The reset table's fixed part, which chmlib reads whatever the entry's length.
constexpr char kResetTable[] = "::DataSpace/Storage/MSCompressed/Transform/"
                               "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
constexpr size_t kResetTableHeader = 0x28;
// chmlib divides by the table's block length and allocates blocks of it for
// its cache; LZX frames are 32 KiB.
constexpr uint64_t kMaxResetBlock = 0x10000;

class TFileBytes {
public:
    TFileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t Size() const { return size_; }

    bool Read(uint64_t at, void* out, size_t length) const {
        if (at > size_ || length > size_ - at)
            return false;
        return ReadFileAt(fd_, at, out, length) == int64_t(length);
    }

private:
    int fd_;
    uint64_t size_;
};

// The format's variable-length integer: seven bits a byte, high bit set on
// all but the last. Longer than 63 bits is refused rather than wrapped.
bool ReadEncint(const uint8_t*& at, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int used = 0; at < end && used < 9; ++used) {
        const uint8_t byte = *at++;
        value = value << 7 | (byte & 0x7f);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// chmlib compares names as C strings, case-insensitively: an embedded NUL
// ends the name.
template <size_t N> bool IsNamed(const uint8_t* name, size_t length, const char (&wanted)[N]) {
    const void* nul = memchr(name, 0, length);
    if (nul)
        length = size_t(static_cast<const uint8_t*>(nul) - name);
    if (length != N - 1)
        return false;
    for (size_t i = 0; i < N - 1; ++i)
        if (tolower(name[i]) != tolower(static_cast<unsigned char>(wanted[i])))
            return false;
    return true;
}

std::string ControlDataFault(const TFileBytes& file, uint64_t contentOffset, uint64_t section,
                             uint64_t start, uint64_t length) {
    const std::string prefix = "damaged help file: its compression settings ";
    if (section != 0)
        return prefix + "are not stored plainly";
    if (length < kMinControlData || length > kMaxControlData)
        return prefix + "have a wrong length";
    uint8_t data[kMinControlData];
    if (start > file.Size() || contentOffset > file.Size() - start ||
        length > file.Size() - start - contentOffset ||
        !file.Read(contentOffset + start, data, sizeof data))
        return prefix + "lie outside the file";
    const uint32_t version = Le32(data + 8);
    if (memcmp(data + 4, "LZXC", 4) != 0 || (version != 1 && version != 2))
        return prefix + "are of an unknown kind";
    uint32_t resetInterval = Le32(data + 0xc), windowSize = Le32(data + 0x10);
    const uint32_t windowsPerReset = Le32(data + 0x14);
    // Version 2 counts in 32 KiB units; chmlib scales them in 32 bits, so
    // the wrapped values are the ones it divides by.
    if (version == 2) {
        resetInterval *= 0x8000u;
        windowSize *= 0x8000u;
    }
    if (windowSize / 2 == 0 || resetInterval / (windowSize / 2) * windowsPerReset == 0)
        return prefix + "give no usable window";
    return "";
}

// A table chmlib would use (version 2, read whole from the plain section)
// must give a block length it can divide by and allocate.
std::string ResetTableFault(const TFileBytes& file, uint64_t contentOffset, uint64_t section,
                            uint64_t start) {
    uint8_t data[kResetTableHeader];
    if (section != 0 || start > file.Size() || contentOffset > file.Size() - start ||
        !file.Read(contentOffset + start, data, sizeof data) || Le32(data) != 2)
        return ""; // chmlib then leaves the compressed section unread
    const uint64_t blockLength = Le64(data + 0x20);
    if (blockLength == 0 || blockLength > kMaxResetBlock)
        return "damaged help file: its reset table gives an unusable block length";
    return "";
}

// Every entry of one listing chunk; a fault in the chunk's own layout too.
std::string ListingChunkFault(const TFileBytes& file, uint64_t contentOffset,
                              const std::vector<uint8_t>& chunk) {
    const uint32_t freeSpace = Le32(chunk.data() + 4);
    if (freeSpace > chunk.size() - kListingChunkHeader)
        return "damaged directory: a chunk claims more free space than it has";
    const uint8_t* at = chunk.data() + kListingChunkHeader;
    const uint8_t* end = chunk.data() + chunk.size() - freeSpace;
    while (at < end) {
        uint64_t nameLength = 0, section = 0, start = 0, length = 0;
        if (!ReadEncint(at, end, nameLength) || nameLength > kNameLimit ||
            nameLength > uint64_t(end - at))
            return "damaged directory: an entry's name does not fit its chunk";
        const uint8_t* name = at;
        at += nameLength;
        if (!ReadEncint(at, end, section) || !ReadEncint(at, end, start) ||
            !ReadEncint(at, end, length))
            return "damaged directory: an entry does not fit its chunk";
        std::string fault;
        if (IsNamed(name, size_t(nameLength), kControlData))
            fault = ControlDataFault(file, contentOffset, section, start, length);
        else if (IsNamed(name, size_t(nameLength), kResetTable))
            fault = ResetTableFault(file, contentOffset, section, start);
        if (!fault.empty())
            return fault;
    }
    return "";
}

} // namespace

std::string ChmDirectoryFault(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return "the help file cannot be read";
    const TFileBytes file(fd, uint64_t(st.st_size));
    const std::string notHelp = "not a compiled help file";

    uint8_t header[kFileHeaderV3] = {};
    if (!file.Read(0, header, kFileHeaderV2) || memcmp(header, "ITSF", 4) != 0)
        return notHelp;
    const uint32_t version = Le32(header + 4);
    if (version != 2 && version != 3)
        return notHelp;
    if (version == 3 &&
        !file.Read(kFileHeaderV2, header + kFileHeaderV2, kFileHeaderV3 - kFileHeaderV2))
        return notHelp;
    const uint64_t directoryOffset = Le64(header + 0x48), directoryLength = Le64(header + 0x50);
    if (version == 2 && directoryLength > UINT64_MAX - directoryOffset)
        return notHelp;
    const uint64_t contentOffset =
        version == 3 ? Le64(header + 0x58) : directoryOffset + directoryLength;

    uint8_t directory[kDirectoryHeader];
    if (!file.Read(directoryOffset, directory, sizeof directory) ||
        memcmp(directory, "ITSP", 4) != 0 || Le32(directory + 8) != kDirectoryHeader)
        return notHelp;
    const uint32_t blockLength = Le32(directory + 0x10);
    if (blockLength < kMinBlock || blockLength > kMaxBlock)
        return "damaged directory: its chunks have an absurd length";

    std::vector<uint8_t> chunk(blockLength);
    for (uint64_t at = directoryOffset + kDirectoryHeader; at < file.Size(); at += blockLength) {
        uint8_t signature[4];
        if (!file.Read(at, signature, sizeof signature) || memcmp(signature, "PMGL", 4) != 0)
            continue;
        if (!file.Read(at, chunk.data(), chunk.size()))
            return "damaged directory: a chunk runs past the end of the file";
        std::string fault = ListingChunkFault(file, contentOffset, chunk);
        if (!fault.empty())
            return fault;
    }
    return "";
}
