#include "InstanceLock.h"

#include "Paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string RuntimeFolder() {
    return SystemTempFolder();
}

TInstanceLock::TInstanceLock(const std::string& name) {
    const std::string path = RuntimeFolder() + PathDelim + name + ".lock";
    // Never through a link, and never somebody else's file in a shared folder.
    FHandle = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    struct stat st;
    if (FHandle >= 0 && (fstat(FHandle, &st) != 0 || st.st_uid != geteuid())) {
        close(FHandle);
        FHandle = -1;
    }
    if (FHandle < 0)
        return;
    int r;
    do
        r = flock(FHandle, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        FAnother = errno == EWOULDBLOCK;
        close(FHandle);
        FHandle = -1;
    }
}

TInstanceLock::~TInstanceLock() {
    if (FHandle >= 0)
        close(FHandle); // closing the only descriptor releases the lock
}
