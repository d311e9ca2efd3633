/*
 * Provides the byte sources the readers use: a file source with a small read-ahead cache, a memory
 * source over borrowed bytes, and helpers that stream a range to a sink. Every read goes through
 * ReadAt, and ReadExact turns its short counts into failure. TRangeReader walks a range in 64 KiB
 * buffers with ReadExact, and CopyRange feeds those buffers to a sink unchanged.
 */
#include "ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A -1 error and a short count both give false.
bool TByteSource::ReadExact(uint64_t offset, void* buffer, size_t size) {
    return ReadAt(offset, buffer, size) == static_cast<int64_t>(size);
}

// pread leaves the descriptor's file position untouched. Interrupted calls are retried and partial
// reads continued, so a short count means the end of the file was reached.
int64_t ReadFileAt(int fd, uint64_t offset, void* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

namespace {

// Headers are small reads close together: they are served from a read-ahead
// buffer, so listing costs a system call per buffer, not per field.
class TFileSource : public TByteSource {
public:
    TFileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~TFileSource() override { ::close(fd_); }
    TFileSource(const TFileSource&) = delete;
    TFileSource& operator=(const TFileSource&) = delete;

    uint64_t Size() const override { return size_; }

    // Requests over half the buffer, above 8 KiB, go straight to the file. Smaller ones are served
    // from the cache, which is refilled from the requested offset when the request does not lie
    // wholly inside it. With the cache holding 0 to 16384, a read of 100 bytes at 16300 refills it
    // from 16300.
    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        if (size > kReadAhead / 2)
            return ReadFile(offset, buffer, size);
        if (offset < cacheOffset_ || offset + size > cacheOffset_ + cacheSize_) {
            int64_t n = ReadFile(offset, cache_, kReadAhead);
            if (n < 0)
                return -1;
            cacheOffset_ = offset;
            cacheSize_ = static_cast<size_t>(n);
        }
        size_t from = static_cast<size_t>(offset - cacheOffset_);
        // After a refill near the file's end the cache may hold fewer bytes than asked for, so the
        // count is clamped to what it has.
        size_t n = std::min(size, cacheSize_ - std::min(from, cacheSize_));
        std::memcpy(buffer, cache_ + from, n);
        return static_cast<int64_t>(n);
    }

private:
    static constexpr size_t kReadAhead = 16 * 1024;

    int64_t ReadFile(uint64_t offset, void* buffer, size_t size) {
        return ReadFileAt(fd_, offset, buffer, size);
    }

    int fd_;
    uint64_t size_;
    // Stored inside the object, so each file source carries 16 KiB.
    uint8_t cache_[kReadAhead];
    uint64_t cacheOffset_ = 0;
    size_t cacheSize_ = 0;
};

class TMemorySource : public TByteSource {
public:
    TMemorySource(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(size) {}

    uint64_t Size() const override { return size_; }

    int64_t ReadAt(uint64_t offset, void* buffer, size_t size) override {
        // At or past the end nothing is copied and 0 is returned, the short-count end signal.
        if (offset >= size_)
            return 0;
        size_t n = std::min<uint64_t>(size, size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return static_cast<int64_t>(n);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

} // namespace

std::unique_ptr<TByteSource> OpenFileSource(const std::string& path, std::string& error) {
    // O_CLOEXEC keeps the descriptor from passing to child processes started with exec.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Only regular files are accepted; their st_size becomes the source's size.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return nullptr;
    }
    return MakeFileSource(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<TByteSource> MakeFileSource(int fd, uint64_t size) {
    return std::make_unique<TFileSource>(fd, size);
}

std::unique_ptr<TByteSource> MakeMemorySource(const void* data, size_t size) {
    return std::make_unique<TMemorySource>(data, size);
}

// The buffer is allocated on the first call and then reused, so data from one call is overwritten
// by the next.
bool TRangeReader::Next(const uint8_t*& data, size_t& size) {
    constexpr size_t kBufferSize = 64 * 1024;
    size = 0;
    if (left_ == 0)
        return true;
    if (!buffer_)
        buffer_ = std::make_unique<uint8_t[]>(kBufferSize);
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, kBufferSize));
    // ReadExact makes a source that ends before the range a failure, not a short piece.
    if (!source_.ReadExact(offset_, buffer_.get(), want))
        return false;
    offset_ += want;
    left_ -= want;
    data = buffer_.get();
    size = want;
    return true;
}

bool CopyRange(TByteSource& source, uint64_t offset, uint64_t length, const TByteSink& sink,
               std::string& error) {
    TRangeReader in(source, offset, length);
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A zero length sends nothing to the sink and succeeds.
    while (in.Left() > 0) {
        if (!in.Next(data, size)) {
            error = "read error in entry data";
            return false;
        }
        if (!sink(data, size)) {
            error = "extraction stopped by the receiver";
            return false;
        }
    }
    return true;
}
