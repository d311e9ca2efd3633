// What is checked before an entry is unpacked: the file system of the
// working folder must hold the entry's declared size and a reserve beside it
// (the working folder is often a tmpfs in memory), and an entry that is far
// larger than the bytes it is packed in, a decompression bomb, is refused
// unless the user allowed such entries. The libraries stop every entry at
// its declared size, so the declared size is what the disk will see.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

struct TUnpackLimits {
    // The user's choice (settings): unpack high-ratio entries all the same.
    bool AllowHighRatio = false;

    // Free space that unpacking never takes.
    static constexpr uint64_t ReserveBytes = 64ull << 20;
    // An entry is a bomb when it is larger than HighRatioFloor and more than
    // HighRatio times the bytes it is packed in. Text compresses about 10:1,
    // long runs of one byte 1000:1 and more.
    static constexpr uint64_t HighRatio = 100;
    static constexpr uint64_t HighRatioFloor = 32ull << 20;
};

// Why an entry was not unpacked; the text is for the user, in the code page.
class EUnpackRefused : public std::runtime_error {
public:
    enum class TKind { NoRoom, HighRatio };
    EUnpackRefused(TKind kind, const std::string& reason)
        : std::runtime_error(reason), FKind(kind) {}
    TKind Kind() const { return FKind; }

private:
    TKind FKind;
};

// Throws EUnpackRefused when an entry of size bytes, packed in packedSize
// bytes, may not be unpacked below folder (which need not exist yet: the
// nearest existing folder above it stands for its file system).
void CheckUnpack(const std::string& folder, uint64_t size, uint64_t packedSize,
                 const TUnpackLimits& limits);

// "1.5 GiB", "12 MiB", "300 KiB", "17 bytes".
std::string ReadableSize(uint64_t bytes);
