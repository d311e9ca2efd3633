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

// A socket listening on 127.0.0.1 while it lives, so its port is taken.
class TListeningPort {
public:
    TListeningPort() {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(FFd, 1) != 0 ||
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const std::string reason = std::strerror(errno);
            if (FFd >= 0)
                close(FFd);
            throw std::runtime_error("no loopback port: " + reason);
        }
        FPort = ntohs(address.sin_port);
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
    return TListeningPort().Port();
}
