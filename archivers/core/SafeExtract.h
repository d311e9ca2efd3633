// The one place where archive entries become files. Only regular files and
// folders below the destination are ever written: names that are absolute
// or climb out with ".." are refused, no link or device is ever made, nothing
// is written through an existing link, and a file appears (atomically, by
// rename) only once all its bytes arrived.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// The path components of an entry name in the system code page, split at '/'
// and at single-byte '\' (a CP932 trail byte 0x5C is no separator); "." and
// empty components dropped. False, with a reason, for an absolute name, a
// drive prefix, a ".." component or a name with no component left.
bool SplitEntryPath(const std::string& name, std::vector<std::string>& components,
                    std::string& error);

enum class TExistingFile { Replace, Keep };

class TSafeFile;

class TSafeDestination {
public:
    // Creates the folder when missing.
    TSafeDestination(const std::string& folder, TExistingFile existing);
    ~TSafeDestination();
    TSafeDestination(const TSafeDestination&) = delete;
    TSafeDestination& operator=(const TSafeDestination&) = delete;

    bool IsOpen() const { return root_ >= 0; }
    const std::string& OpenError() const { return openError_; }

    bool MakeFolder(const std::vector<std::string>& components, std::string& error);
    // A new file at the components' path, null with a reason when it cannot
    // be made. With TExistingFile::Keep and a file already there, null and
    // skipped set. It gets the permissions the archive records (0644 when it
    // records none), masked by the umask, and is always readable by its owner;
    // special bits are never set.
    std::unique_ptr<TSafeFile> CreateFile(const std::vector<std::string>& components,
                                          uint32_t permissions, bool& skipped, std::string& error);

private:
    // The folder of the components' parent, opened without following links and
    // created where missing; -1 with a reason.
    int OpenParent(const std::vector<std::string>& components, size_t count, std::string& error);

    int root_ = -1;
    std::string openError_;
    TExistingFile existing_;
};

class TSafeFile {
public:
    TSafeFile(int folder, int fd, std::string temporaryName, std::string finalName);
    ~TSafeFile(); // an uncommitted file is removed
    TSafeFile(const TSafeFile&) = delete;
    TSafeFile& operator=(const TSafeFile&) = delete;

    bool Write(const void* data, size_t size);
    // Sets the modification time (when non-zero) and moves the file into place.
    bool Commit(time_t mtime, std::string& error);

private:
    int folder_;
    int fd_;
    std::string temporaryName_;
    std::string finalName_;
    bool committed_ = false;
};
