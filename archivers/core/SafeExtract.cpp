/*
 * Turns archive entry names into checked path components and creates the folders and files they
 * name beneath one destination folder, always through descriptors opened relative to it.
 * SplitEntryPath refuses names that are absolute, carry a drive, hold a NUL or climb with "..".
 * TSafeDestination keeps the root descriptor open and walks or creates each folder below it with
 * O_NOFOLLOW, so a link can never redirect the path. CreateFile writes into a uniquely named
 * temporary file in the final folder and hands it to TSafeFile. Call Write, then Commit, which
 * renames the file into place; if Commit is never reached, the destructor deletes the temporary.
 */
#include "SafeExtract.h"

#include "platform/CodePage.h"
#include "platform/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool SplitEntryPath(const std::string& name, std::vector<std::string>& components,
                    std::string& error) {
    components.clear();
    // The system would end the file name at it, on another entry's file.
    if (name.find('\0') != std::string::npos) {
        error = "name holding a NUL refused";
        return false;
    }
    // Backslashes count as separators too, so "a\..\b" is refused just like "a/../b".
    std::string path = AnsiReplaceChar(name, '\\', '/');
    if (!path.empty() && path[0] == '/') {
        error = "absolute path refused: " + name;
        return false;
    }
    // Checked after the conversion: "C:x" and "c:/x" are both refused.
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) {
        error = "drive path refused: " + name;
        return false;
    }
    size_t start = 0;
    // The bound uses <= so the part after the last separator is examined too; "a//./b/" gives
    // {"a", "b"}, because empty and "." parts are dropped.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            error = "path leaving the destination refused: " + name;
            return false;
        }
        if (!part.empty() && part != ".")
            components.push_back(part);
        start = end + 1;
    }
    // Reached by names such as "." or "./", which leave nothing to create.
    if (components.empty()) {
        error = "empty entry name";
        return false;
    }
    return true;
}

TSafeDestination::TSafeDestination(const std::string& folder, TExistingFile existing)
    : existing_(existing) {
    std::string path = folder.empty() ? "." : folder;
    root_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Only a missing folder is created; any other open failure is reported below.
    if (root_ < 0 && errno == ENOENT) {
        if (!ForceDirectories(path)) {
            openError_ = "cannot create the destination folder " + folder;
            return;
        }
        root_ = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (root_ < 0)
        openError_ = "cannot open the destination folder " + folder + ": " + strerror(errno);
}

TSafeDestination::~TSafeDestination() {
    if (root_ >= 0)
        close(root_);
}

int TSafeDestination::OpenParent(const std::vector<std::string>& components, size_t count,
                                 std::string& error) {
    // A duplicate, so the caller can close what it gets without closing the root.
    if (count == 0)
        return dup(root_);
    // The root stays open for the next file; each folder below is closed
    // once the next one is open.
    int current = root_;
    for (size_t i = 0; i < count && current >= 0; ++i) {
        const char* part = components[i].c_str();
        int next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT) {
            // EEXIST means another writer made the folder between the two calls, so opening it is
            // simply retried.
            if (mkdirat(current, part, 0700) != 0 && errno != EEXIST) {
                error = "cannot create the folder " + components[i] + ": " + strerror(errno);
                if (current != root_)
                    close(current);
                return -1;
            }
            next = openat(current, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // A symlink or a file at this name fails the O_DIRECTORY | O_NOFOLLOW open; the loop then
        // stops with current at -1.
        if (next < 0)
            error = "not a folder (or a link) in the way: " + components[i];
        if (current != root_)
            close(current);
        current = next;
    }
    return current;
}

bool TSafeDestination::MakeFolder(const std::vector<std::string>& components, std::string& error) {
    if (!IsOpen()) {
        error = openError_;
        return false;
    }
    int folder = OpenParent(components, components.size(), error);
    if (folder < 0)
        return false;
    close(folder);
    return true;
}

std::unique_ptr<TSafeFile> TSafeDestination::CreateFile(const std::vector<std::string>& components,
                                                        uint32_t permissions, bool& skipped,
                                                        std::string& error) {
    // What the archive says, as unpacking by hand would give it; the folders
    // above keep it private, and the program must still be able to serve it.
    const mode_t mode = permissions ? ((permissions & 0777) | 0400) : 0644;
    skipped = false;
    if (!IsOpen()) {
        error = openError_;
        return nullptr;
    }
    // Needs at least one component, which SplitEntryPath guarantees on success.
    int folder = OpenParent(components, components.size() - 1, error);
    if (folder < 0)
        return nullptr;
    const std::string& name = components.back();
    struct stat existing {};
    // With AT_SYMLINK_NOFOLLOW, a link at the name is judged as itself, so Replace swaps the link
    // out rather than its target.
    if (fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(existing.st_mode)) {
            error = "a folder is in the way: " + name;
            close(folder);
            return nullptr;
        }
        if (existing_ == TExistingFile::Keep) {
            skipped = true;
            close(folder);
            return nullptr;
        }
    }
    // O_EXCL makes the name safe; it only has to differ between writers.
    static std::atomic<unsigned> counter{0};
    static const std::string prefix = ".volnix-" + std::to_string(getpid()) + "-";
    // Only a name collision (EEXIST) tries again, with at most 16 names; any other error stops at
    // once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = prefix + std::to_string(counter.fetch_add(1)) + ".part";
        int fd = openat(folder, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // From here, TSafeFile owns both folder and fd.
        if (fd >= 0)
            return std::make_unique<TSafeFile>(folder, fd, temporary, name);
        if (errno != EEXIST)
            break;
    }
    error = "cannot create " + name + ": " + strerror(errno);
    close(folder);
    return nullptr;
}

TSafeFile::TSafeFile(int folder, int fd, std::string temporaryName, std::string finalName)
    : folder_(folder), fd_(fd), temporaryName_(std::move(temporaryName)),
      finalName_(std::move(finalName)) {}

TSafeFile::~TSafeFile() {
    if (fd_ >= 0)
        close(fd_);
    // A file that was never committed, after a failed or abandoned write, is deleted; the folder
    // descriptor is closed either way.
    if (!committed_)
        unlinkat(folder_, temporaryName_.c_str(), 0);
    close(folder_);
}

bool TSafeFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    // After Commit, fd_ is -1, so a later Write returns false.
    while (size > 0 && fd_ >= 0) {
        ssize_t n = write(fd_, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

bool TSafeFile::Commit(time_t mtime, std::string& error) {
    if (fd_ < 0) {
        error = "cannot write " + finalName_;
        return false;
    }
    if (mtime > 0) {
        // Sets only the modification time and leaves the access time as it is (UTIME_OMIT); a
        // failure here is ignored.
        struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
        futimens(fd_, times);
    }
    // Checked because a write error can first show up when the file is closed.
    int result = close(fd_);
    fd_ = -1;
    // rename replaces a link at the final name instead of writing through it.
    if (result != 0 ||
        renameat(folder_, temporaryName_.c_str(), folder_, finalName_.c_str()) != 0) {
        error = "cannot write " + finalName_ + ": " + strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}
