/*
 * Implements the framed socket exchange. A sender writes an 8-byte header (dwData, then the
 * length), followed by the data, and then waits for a one-byte answer. The listener accepts one
 * connection per ServeOne call and reads with a timeout on every chunk. It runs the handler and
 * then answers. The listener remembers the inode of the socket it bound, so that its destructor
 * removes only that socket.
 */
#include "HandOverChannel.h"

#include "FileDescriptor.h"

#include "InstanceLock.h"
#include "Paths.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Far beyond any command line; a larger claim is not a hand-over.
constexpr uint32_t MaxMessageBytes = 16u << 20;
// How long a sender may take to deliver a message that it has started.
constexpr int ReadTimeoutMs = 2000;

// Fails when the path and its terminating zero do not fit in sun_path.
bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer produce an error instead of SIGPIPE.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Each wait for more bytes is bounded by ReadTimeoutMs, so a sender that stalls in the middle of a
// message cannot block the listener indefinitely.
bool ReceiveAll(int fd, char* data, size_t size) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ReadTimeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

std::string HandOverSocketPath(const std::string& name) {
    return RuntimeFolder() + PathDelim + name + ".sock";
}

bool SendHandOverMessage(const std::string& socketPath, const THandOverMessage& message) {
    sockaddr_un addr;
    struct stat st;
    // Only a socket owned by the effective user is contacted. lstat does not follow a symbolic
    // link placed at the path.
    if (!MakeAddress(socketPath, addr) || lstat(socketPath.c_str(), &st) != 0 ||
        !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
        return false;
    TFileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0 || connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return false;
    // The header is in host byte order; ServeOne reads it back as two uint32_t on the same
    // machine.
    const uint32_t header[2] = {message.dwData, uint32_t(message.Data.size())};
    if (!SendAll(fd.Get(), reinterpret_cast<const char*>(header), sizeof header) ||
        !SendAll(fd.Get(), message.Data.data(), message.Data.size()))
        return true; // the receiver went away while we were sending
    // The answer, or the end of the connection when the receiver ends.
    char answer;
    // Blocks until the receiver answers or closes; the value of the byte is not examined.
    while (recv(fd.Get(), &answer, 1, 0) < 0 && errno == EINTR) {
    }
    return true;
}

THandOverListener::THandOverListener(std::string socketPath) : FPath(std::move(socketPath)) {
    sockaddr_un addr;
    if (!MakeAddress(FPath, addr))
        throw std::runtime_error(FPath + ": path too long for a socket");
    FHandle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FHandle < 0)
        throw std::runtime_error(FPath + ": " + std::strerror(errno));
    struct stat st;
    // A socket left by a dead instance would make bind fail. Only a socket is removed, never a
    // file of another kind.
    if (lstat(FPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(FPath.c_str());
    // Only our own user may connect: the socket is not reachable before
    // listen(), and by then it is private.
    if (bind(FHandle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(FPath.c_str(), 0600) != 0 || listen(FHandle, 8) != 0 ||
        lstat(FPath.c_str(), &st) != 0) {
        int err = errno;
        close(FHandle);
        throw std::runtime_error(FPath + ": " + std::strerror(err));
    }
    // Recorded for the destructor's inode check.
    FInode = st.st_ino;
}

THandOverListener::~THandOverListener() {
    close(FHandle);
    // Leave a socket alone that a later instance has put in our place.
    struct stat st;
    if (lstat(FPath.c_str(), &st) == 0 && st.st_ino == FInode)
        unlink(FPath.c_str());
}

bool THandOverListener::ServeOne(const std::function<void(const THandOverMessage&)>& handler) {
    // The listening socket is nonblocking, so when no sender is waiting, accept4 fails and
    // ServeOne returns false at once.
    TFileDescriptor fd(accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    uint32_t header[2];
    if (!ReceiveAll(fd.Get(), reinterpret_cast<char*>(header), sizeof header) ||
        header[1] > MaxMessageBytes)
        return false;
    THandOverMessage message;
    message.dwData = header[0];
    message.Data.resize(header[1]);
    if (!ReceiveAll(fd.Get(), message.Data.data(), message.Data.size()))
        return false;
    handler(message);
    const char answer = 1;
    // This byte ends the sender's wait. A failure to send it is ignored, because the message has
    // already been handled.
    SendAll(fd.Get(), &answer, 1);
    return true;
}
