/*
 * Tests finding which local user owns the client end of a loopback TCP connection, and the
 * server's use of that to answer only its owner. TOwnerProbe listens on loopback, accepts one
 * connection on a thread, and asks ConnectionOwner or ConnectionOwnerFromProcTable for the owner
 * from the peer and local addresses; Found joins that thread to read the result. The parameterised
 * tests cover both address families and both lookups. Tests that need another user's process run
 * only as root, through RunAsOrdinaryUser.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>

#include "http/SiaHttpServer.h"
#include "http/SiaPeerCheck.h"
#include "support/Files.h"
#include "support/HttpClient.h"
#include "support/OrdinaryUser.h"
#include "support/TempFolder.h"

namespace {

// What the request's bytes got back, raw: empty when the server closed the
// connection without a word.
std::string RawExchange(int port, int family, const std::string& target) {
    // Reads until the server closes or resets. A failed send is swallowed, so an empty result can
    // still show a connection closed without any answer.
    const int fd = ConnectLoopback(port, family);
    std::string raw;
    try {
        SendAll(fd, "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
    } catch (const std::exception&) {
        // A refused connection may be gone before the request is out.
    }
    char buffer[4096];
    ssize_t count;
    while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0)
        raw.append(buffer, size_t(count));
    close(fd);
    return raw;
}

// A loopback listener that accepts one connection and asks who owns its
// client socket, by either way the system tells.
class TOwnerProbe {
public:
    // Binds port 0 so the system chooses a port, which getsockname then reads back into Port. The
    // thread starts at once and blocks in accept. It closes the connection only after the lookup,
    // so the client's socket still exists while its owner is sought.
    TOwnerProbe(int family, bool fromProcTable) {
        FListener = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET) {
            auto& in = reinterpret_cast<sockaddr_in&>(address);
            in.sin_family = AF_INET;
            in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof in;
        } else {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            length = sizeof in6;
        }
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (bind(FListener, any, length) != 0 || listen(FListener, 1) != 0 ||
            getsockname(FListener, any, &length) != 0)
            throw std::runtime_error("no listener");
        Port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                       : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        FThread = std::thread([this, fromProcTable] {
            const int connection = accept(FListener, nullptr, nullptr);
            sockaddr_storage peer{}, local{};
            socklen_t peerLength = sizeof peer, localLength = sizeof local;
            getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            getsockname(connection, reinterpret_cast<sockaddr*>(&local), &localLength);
            const auto* p = reinterpret_cast<const sockaddr*>(&peer);
            const auto* l = reinterpret_cast<const sockaddr*>(&local);
            Owner = fromProcTable ? ConnectionOwnerFromProcTable(p, l) : ConnectionOwner(p, l);
            close(connection); // the client reads its end of file
        });
    }
    // Joins here only if Found did not, so the thread never outlives FListener.
    ~TOwnerProbe() {
        if (FThread.joinable())
            FThread.join();
        close(FListener);
    }
    // The owner found, once the connection was made and closed.
    std::optional<uid_t> Found() {
        FThread.join();
        return Owner;
    }
    int Port = 0;

private:
    int FListener;
    // Written by the thread and read only after the join, which orders the two accesses.
    std::optional<uid_t> Owner;
    std::thread FThread;
};

// Connects, and holds the connection until the other side closes it.
void ConnectAndWait(int port, int family) {
    const int fd = ConnectLoopback(port, family);
    char byte;
    // Returns only once the probe closes its end, which happens after the owner lookup, so the
    // client stays connected throughout.
    while (recv(fd, &byte, 1, 0) > 0) {
    }
    close(fd);
}

struct TOwnerCase {
    int Family;
    bool FromProcTable;
};

class ConnectionOwnerTest : public ::testing::TestWithParam<TOwnerCase> {};

TEST_P(ConnectionOwnerTest, IsTheUserWhoseProcessConnected) {
    {
        TOwnerProbe probe(GetParam().Family, GetParam().FromProcTable);
        ConnectAndWait(probe.Port, GetParam().Family);
        EXPECT_EQ(probe.Found(), std::optional<uid_t>(geteuid()));
    }
    if (geteuid() != 0)
        return; // another user's process needs root to start
    TTempFolder place;
    TOwnerProbe probe(GetParam().Family, GetParam().FromProcTable);
    RunAsOrdinaryUser(place.Path(), [&] { ConnectAndWait(probe.Port, GetParam().Family); });
    // The connect ran under the ordinary user, so the owner found must be NobodyId rather than the
    // test's own id.
    EXPECT_EQ(probe.Found(), std::optional<uid_t>(NobodyId));
}

TEST_P(ConnectionOwnerTest, IsUnknownForAConnectionThatNoLongerExists) {
    // The pair is saved from the client side: the client's own address is the peer the server
    // sees, and the server's address is the local one.
    sockaddr_storage peer{}, local{};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    {
        TOwnerProbe probe(GetParam().Family, GetParam().FromProcTable);
        const int fd = ConnectLoopback(probe.Port, GetParam().Family);
        getsockname(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength);
        getpeername(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
        const linger reset{1, 0}; // no TIME_WAIT left behind
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        close(fd);
    }
    const auto* p = reinterpret_cast<const sockaddr*>(&peer);
    const auto* l = reinterpret_cast<const sockaddr*>(&local);
    // The probe is gone and the client socket was reset without TIME_WAIT, so no socket matches
    // the pair and both lookups must give nullopt.
    EXPECT_EQ(GetParam().FromProcTable ? ConnectionOwnerFromProcTable(p, l) : ConnectionOwner(p, l),
              std::nullopt);
}

// Runs each test over IPv4 and IPv6, with each of the two lookups.
INSTANTIATE_TEST_SUITE_P(BothWays, ConnectionOwnerTest,
                         ::testing::Values(TOwnerCase{AF_INET, false}, TOwnerCase{AF_INET6, false},
                                           TOwnerCase{AF_INET, true}, TOwnerCase{AF_INET6, true}));

// The owner gets the page. Under another user, both a page and the root get an empty reply,
// meaning the server closed without writing anything.
TEST(PeerCheck, ServerAnswersTheOwnerAndClosesOnAnotherUserUnanswered) {
    if (geteuid() != 0)
        GTEST_SKIP() << "another user's process needs root to start";
    TTempFolder base;
    const std::string root = base.Path() + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    WriteFile(root + "/page.htm", "owner's page");
    THttpServerDataModule server;
    server.WebRoot = root;
    server.SetActive(true);
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
        EXPECT_NE(RawExchange(server.Port, family, "/page.htm").find("owner's page"),
                  std::string::npos);
        TTempFolder place;
        RunAsOrdinaryUser(place.Path(), [&] {
            EXPECT_EQ(RawExchange(server.Port, family, "/page.htm"), "");
            EXPECT_EQ(RawExchange(server.Port, family, "/"), "");
        });
    }
}

} // namespace
