// A raw HTTP/1.1 client for tests: sends exactly the bytes given, so request
// targets reach the server as a browser or an attacker would write them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

// Nothing listens on the port.
class EConnectFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Filled only by ParseReply; Header gives an empty string when the name is absent, and since names
// are stored lower-cased, callers must ask in lower case.
struct THttpReply {
    int Status = 0;
    std::string Reason;                         // the status line's text after the code
    std::map<std::string, std::string> Headers; // names lower-cased
    std::string Body;
    std::string Header(const std::string& name) const {
        const auto found = Headers.find(name);
        return found == Headers.end() ? std::string() : found->second;
    }
};

// 127.0.0.1, or ::1 for AF_INET6.
inline int ConnectLoopback(int port, int family = AF_INET) {
    // Both addresses are filled so that one connect picks by family; htons puts the port in
    // network byte order.
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address4{};
    address4.sin_family = AF_INET;
    address4.sin_port = htons(static_cast<uint16_t>(port));
    address4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(static_cast<uint16_t>(port));
    address6.sin6_addr = in6addr_loopback;
    const bool ok = family == AF_INET
                        ? connect(fd, reinterpret_cast<sockaddr*>(&address4), sizeof address4) == 0
                        : connect(fd, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0;
    // A failure of socket or connect surfaces as EConnectFailed, so a test can tell that nothing
    // listens; the descriptor is closed first so it does not leak.
    if (fd < 0 || !ok) {
        if (fd >= 0)
            close(fd);
        throw EConnectFailed("cannot connect to port " + std::to_string(port));
    }
    return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // send may write fewer bytes than asked, so the loop resumes at done; MSG_NOSIGNAL makes a
        // closed peer an error return instead of a SIGPIPE that would end the test process.
        const ssize_t count = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<size_t>(count);
    }
}

inline THttpReply ParseReply(const std::string& raw) {
    THttpReply reply;
    const size_t headEnd = raw.find("\r\n\r\n");
    // The status code is the three characters after the nine-byte prefix: "HTTP/1.1 404 Not Found"
    // gives 404 and Reason "Not Found" from offset 13.
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos)
        throw std::runtime_error("malformed reply: " + raw.substr(0, 80));
    reply.Status = std::stoi(raw.substr(9, 3));
    const size_t statusEnd = raw.find("\r\n");
    reply.Reason = statusEnd > 13 ? raw.substr(13, statusEnd - 13) : std::string();
    // Header lines run from just past the status line to the blank line; a repeated name keeps its
    // last value, and spaces after the colon are dropped.
    size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        const size_t end = raw.find("\r\n", line);
        const std::string header = raw.substr(line, end - line);
        const size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        reply.Headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
        line = end + 2;
    }
    // The body is everything after the blank line, since the close marks its end; no
    // Content-Length or chunked decoding is done.
    reply.Body = raw.substr(headEnd + 4);
    return reply;
}

// Sends the request and reads until the server closes the connection.
inline THttpReply Exchange(int port, const std::string& request, int family = AF_INET) {
    const int fd = ConnectLoopback(port, family);
    std::string raw;
    try {
        SendAll(fd, request);
        char buffer[65536];
        ssize_t count;
        while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0)
            raw.append(buffer, count);
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    return ParseReply(raw);
}

inline THttpReply Get(int port, const std::string& target, const std::string& method = "GET",
                      const std::string& host = "localhost") {
    // Exchange reads until the server closes after the reply.
    return Exchange(port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}
