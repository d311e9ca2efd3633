// Loopback ports the system picked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

// A socket listening on 127.0.0.1 (or ::1 for AF_INET6) while it lives, so
// its port is taken.
class TListeningPort {
public:
    // The port fields stay zero, so bind lets the system pick a free port; getsockname writes the
    // chosen address back into the same struct, and the port is read from there.
    explicit TListeningPort(int family = AF_INET) {
        FFd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address4{};
        address4.sin_family = AF_INET;
        address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in6 address6{};
        address6.sin6_family = AF_INET6;
        address6.sin6_addr = in6addr_loopback;
        sockaddr* address = family == AF_INET ? reinterpret_cast<sockaddr*>(&address4)
                                              : reinterpret_cast<sockaddr*>(&address6);
        socklen_t length = family == AF_INET ? sizeof address4 : sizeof address6;
        if (FFd < 0 || bind(FFd, address, length) != 0 || listen(FFd, 1) != 0 ||
            getsockname(FFd, address, &length) != 0) {
            // errno is captured before close, which could overwrite it.
            const std::string reason = std::strerror(errno);
            if (FFd >= 0)
                close(FFd);
            throw std::runtime_error("no loopback port: " + reason);
        }
        FPort = ntohs(family == AF_INET ? address4.sin_port : address6.sin6_port);
    }
    ~TListeningPort() { close(FFd); }
    TListeningPort(const TListeningPort&) = delete;
    TListeningPort& operator=(const TListeningPort&) = delete;

    int Port() const { return FPort; }

private:
    int FFd;
    int FPort;
};

// A port on 127.0.0.1 that was free a moment ago.
inline int FreePort() {
    // The temporary is closed at the end of this line, so the port is free again, but another
    // process may take it before the caller binds it.
    return TListeningPort().Port();
}
