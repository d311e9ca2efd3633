#include "http/SiaPeerCheck.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Sockets in these states carry no owner: the kernel reports uid 0 for them.
constexpr unsigned NewSynReceived = 12;
bool HasOwner(unsigned state) {
    return state != TCP_TIME_WAIT && state != NewSynReceived && state != TCP_LISTEN;
}

// One TCP endpoint: family, address bytes in network order, port.
struct TEndpoint {
    int Family = AF_UNSPEC;
    uint32_t Address[4] = {};
    uint16_t Port = 0; // network order
};

bool EndpointOf(const sockaddr* address, TEndpoint& endpoint) {
    if (!address)
        return false;
    endpoint.Family = address->sa_family;
    if (address->sa_family == AF_INET) {
        sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        std::memcpy(endpoint.Address, &in.sin_addr, sizeof in.sin_addr);
        endpoint.Port = in.sin_port;
        return true;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        std::memcpy(endpoint.Address, &in6.sin6_addr, sizeof in6.sin6_addr);
        endpoint.Port = in6.sin6_port;
        return true;
    }
    return false;
}

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() {
        if (FFd >= 0)
            close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// How the kernel's answer went.
enum class TAsked { Owner, NoSocket, Unavailable };

int OpenDiagnosticsSocket() {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    // The answer is queued before sendto returns; the limit only guards
    // against a kernel that never answers.
    const timeval limit{1, 0};
    if (fd >= 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// One exact lookup by address pair (no dump): the kernel finds the socket
// whose own end is client and whose other end is server.
TAsked AskSocketDiagnostics(const TEndpoint& client, const TEndpoint& server, uid_t& owner) {
    // Kept for the thread's life: every connection is asked about, and a
    // socket of its own would triple the system calls of the question.
    thread_local const TFd fd(OpenDiagnosticsSocket());
    if (fd.Get() < 0)
        return TAsked::Unavailable;

    static std::atomic<uint32_t> sequence = 0;
    struct {
        nlmsghdr Header;
        inet_diag_req_v2 Request;
    } message{};
    message.Header.nlmsg_len = sizeof message;
    message.Header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.Header.nlmsg_flags = NLM_F_REQUEST;
    message.Header.nlmsg_seq = ++sequence;
    message.Request.sdiag_family = uint8_t(client.Family);
    message.Request.sdiag_protocol = IPPROTO_TCP;
    message.Request.idiag_states = ~0U;
    message.Request.id.idiag_sport = client.Port;
    message.Request.id.idiag_dport = server.Port;
    std::memcpy(message.Request.id.idiag_src, client.Address, sizeof client.Address);
    std::memcpy(message.Request.id.idiag_dst, server.Address, sizeof server.Address);
    message.Request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.Request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.Get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != ssize_t(sizeof message))
        return TAsked::Unavailable;

    alignas(nlmsghdr) char buffer[8192];
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
    // An exact lookup answers with one message: the socket, or an error.
    // One that came too late for an earlier lookup on this socket is passed over.
    do {
        const ssize_t received = recv(fd.Get(), buffer, sizeof buffer, 0);
        if (received < 0 || size_t(received) < sizeof(nlmsghdr) ||
            header->nlmsg_len > size_t(received))
            return TAsked::Unavailable;
    } while (header->nlmsg_seq != message.Header.nlmsg_seq);
    if (header->nlmsg_type == NLMSG_ERROR && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
        return error->error == -ENOENT ? TAsked::NoSocket : TAsked::Unavailable;
    }
    if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (!HasOwner(found->idiag_state))
            return TAsked::NoSocket;
        owner = found->idiag_uid;
        return TAsked::Owner;
    }
    return TAsked::Unavailable;
}

// An endpoint as /proc/net/tcp{,6} writes it: each 32-bit word of the address
// as the machine reads it, then the port, in upper-case hexadecimal.
std::string ProcText(const TEndpoint& endpoint) {
    char text[48];
    if (endpoint.Family == AF_INET)
        std::snprintf(text, sizeof text, "%08X:%04X", endpoint.Address[0], ntohs(endpoint.Port));
    else
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", endpoint.Address[0],
                      endpoint.Address[1], endpoint.Address[2], endpoint.Address[3],
                      ntohs(endpoint.Port));
    return text;
}

TAsked ReadProcTable(const TEndpoint& client, const TEndpoint& server, uid_t& owner) {
    std::ifstream table(client.Family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    if (!table)
        return TAsked::Unavailable;
    const std::string own = ProcText(client), other = ProcText(server);
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        if (local != own || remote != other)
            continue;
        if (!HasOwner(unsigned(std::stoul(state, nullptr, 16))))
            return TAsked::NoSocket;
        owner = uid_t(uid);
        return TAsked::Owner;
    }
    return TAsked::NoSocket;
}

} // namespace

namespace {

std::optional<uid_t> OwnerOf(const sockaddr* peer, const sockaddr* local, bool diagnostics) {
    TEndpoint client, server;
    if (!EndpointOf(peer, client) || !EndpointOf(local, server) || client.Family != server.Family)
        return std::nullopt;
    uid_t owner = 0;
    TAsked asked = diagnostics ? AskSocketDiagnostics(client, server, owner) : TAsked::Unavailable;
    if (asked == TAsked::Unavailable)
        asked = ReadProcTable(client, server, owner);
    return asked == TAsked::Owner ? std::optional<uid_t>(owner) : std::nullopt;
}

} // namespace

std::optional<uid_t> ConnectionOwner(const sockaddr* peer, const sockaddr* local) {
    return OwnerOf(peer, local, true);
}

std::optional<uid_t> ConnectionOwnerFromProcTable(const sockaddr* peer, const sockaddr* local) {
    return OwnerOf(peer, local, false);
}

bool IsOwnersConnection(const sockaddr* peer, const sockaddr* local, uid_t owner) {
    const std::optional<uid_t> found = ConnectionOwner(peer, local);
    return found && *found == owner;
}
