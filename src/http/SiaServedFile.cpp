#include "http/SiaServedFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int FileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

// Cleared once the kernel has said it has no openat2, so later requests go
// straight to the walk.
std::atomic<bool> g_haveOpenat2 = true;

[[noreturn]] void Fail(const std::string& relative) {
    throw std::runtime_error("Cannot open " + relative + ": " + std::strerror(errno));
}

// The outcome of a failed open, from its errno.
TOpened Refusal(const std::string& relative) {
    switch (errno) {
    case ELOOP: // a link on the way, or the last component is one
    case EXDEV: // the path would leave the root
        return TOpened::Refused;
    case ENOENT:
    case ENOTDIR:
        return TOpened::NoFile;
    default:
        Fail(relative);
    }
}

// The opened descriptor as a served file: only a regular file is one.
TOpened Served(int opened, int& fd, struct stat& st) {
    if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(opened);
        return TOpened::NoFile;
    }
    fd = opened;
    return TOpened::File;
}

// Closes a folder the walk opened (not the root), keeping errno.
void CloseStep(int folder, int root) {
    if (folder == root)
        return;
    const int error = errno;
    close(folder);
    errno = error;
}

} // namespace

TOpened OpenBeneath(int root, const std::string& relative, int& fd, struct stat& st) {
    fd = -1;
    if (!g_haveOpenat2.load(std::memory_order_relaxed))
        return OpenBeneathByWalk(root, relative, fd, st);
    open_how how{};
    how.flags = FileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int opened = int(syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how));
    if (opened >= 0)
        return Served(opened, fd, st);
    // A sandbox that filters the call answers EPERM instead of ENOSYS.
    if (errno == ENOSYS || errno == EPERM) {
        g_haveOpenat2 = false;
        return OpenBeneathByWalk(root, relative, fd, st);
    }
    return Refusal(relative);
}

TOpened OpenBeneathByWalk(int root, const std::string& relative, int& fd, struct stat& st) {
    fd = -1;
    int folder = root;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            CloseStep(folder, root);
            return part.empty() && slash == std::string::npos ? TOpened::NoFile : TOpened::Refused;
        }
        const bool last = slash == std::string::npos;
        // A folder on the way is only looked at (O_PATH): a link is then the
        // link itself, told apart by its status, and nothing else is opened.
        const int opened =
            openat(folder, part.c_str(), last ? FileFlags : O_PATH | O_NOFOLLOW | O_CLOEXEC);
        CloseStep(folder, root);
        if (opened < 0)
            return Refusal(relative);
        if (last)
            return Served(opened, fd, st);
        folder = opened;
        struct stat status {};
        if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode)) {
            const bool link = S_ISLNK(status.st_mode);
            CloseStep(folder, root);
            return link ? TOpened::Refused : TOpened::NoFile;
        }
        start = slash + 1;
    }
}
