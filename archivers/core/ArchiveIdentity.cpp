/*
 * Turns a path's stat fields into an identity, and later reopens the file only while those fields
 * still match. IdentifyArchive refuses a failed stat and any file that is not regular.
 * OpenIdentifiedArchive opens the file read-only, stats the descriptor again and closes it on any
 * difference, so reads come from the identified file.
 */
#include "ArchiveIdentity.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Format defaults to 0, and OpenIdentifiedArchive passes the stored one, so only the stat fields
// decide equality.
TArchiveIdentity FromStat(const std::string& path, const struct stat& st, int format = 0) {
    TArchiveIdentity identity;
    identity.format = format;
    identity.path = path;
    identity.device = static_cast<uint64_t>(st.st_dev);
    identity.inode = static_cast<uint64_t>(st.st_ino);
    identity.size = static_cast<int64_t>(st.st_size);
    identity.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    identity.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return identity;
}

} // namespace

bool TArchiveIdentity::operator==(const TArchiveIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           mtimeSeconds == other.mtimeSeconds && mtimeNanoseconds == other.mtimeNanoseconds &&
           format == other.format && path == other.path;
}

size_t TArchiveIdentityHash::operator()(const TArchiveIdentity& identity) const {
    size_t hash = std::hash<std::string>()(identity.path);
    for (uint64_t part :
         {identity.device, identity.inode, static_cast<uint64_t>(identity.size),
          static_cast<uint64_t>(identity.mtimeSeconds),
          static_cast<uint64_t>(identity.mtimeNanoseconds), static_cast<uint64_t>(identity.format)})
        hash = hash * 1099511628211ull ^ std::hash<uint64_t>()(part);
    return hash;
}

bool IdentifyArchive(const std::string& path, TArchiveIdentity& identity, std::string& error) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted under the link's own
    // path.
    if (stat(path.c_str(), &st) != 0) {
        error = "cannot open the archive: " + std::string(strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a file";
        return false;
    }
    identity = FromStat(path, st);
    return true;
}

int OpenIdentifiedArchive(const TArchiveIdentity& identity, std::string& error) {
    int fd = open(identity.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the archive: " + std::string(strerror(errno));
        return -1;
    }
    struct stat st {};
    // A file replaced or modified after IdentifyArchive shows a different device, inode, size or
    // modification time here and is refused.
    if (fstat(fd, &st) != 0 || FromStat(identity.path, st, identity.format) != identity) {
        close(fd);
        error = "the archive changed while it was read";
        return -1;
    }
    return fd;
}
