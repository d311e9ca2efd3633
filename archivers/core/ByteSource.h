// Random-access bytes of an archive, from a file or from memory, so that the
// readers can be driven by a fuzzer without touching the disk.
#pragma once

#include "FormatReader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads up to size bytes at offset; answers the count read (short only at
    // the end of the source), or -1 on an I/O error.
    virtual int64_t ReadAt(uint64_t offset, void* buffer, size_t size) = 0;

    // Exactly size bytes at offset, or false.
    bool ReadExact(uint64_t offset, void* buffer, size_t size);
};

// Reads a range of a source in order, a buffer at a time.
class TRangeReader {
public:
    TRangeReader(TByteSource& source, uint64_t offset, uint64_t length)
        : source_(source), offset_(offset), left_(length) {}
    // The next piece of the range; size 0 at its end. False on an I/O error
    // or when the source ends before the range does.
    bool Next(const uint8_t*& data, size_t& size);
    uint64_t Left() const { return left_; }

private:
    TByteSource& source_;
    uint64_t offset_;
    uint64_t left_;
    std::unique_ptr<uint8_t[]> buffer_;
};

// Up to size bytes of an open file at offset, short only at its end; -1 on
// an I/O error.
int64_t ReadFileAt(int fd, uint64_t offset, void* buffer, size_t size);

// Null with a reason when the file cannot be opened.
std::unique_ptr<TByteSource> OpenFileSource(const std::string& path, std::string& error);
// Over an open file of that size; the source closes the descriptor.
std::unique_ptr<TByteSource> MakeFileSource(int fd, uint64_t size);
// Does not copy: the bytes must outlive the source.
std::unique_ptr<TByteSource> MakeMemorySource(const void* data, size_t size);

// Hands [offset, offset + length) of source to sink as it is. False, with a
// reason, on a read error or a refused sink.
bool CopyRange(TByteSource& source, uint64_t offset, uint64_t length, const TByteSink& sink,
               std::string& error);
