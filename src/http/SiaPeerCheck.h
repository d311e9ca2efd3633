// Whose process is on the other end of a loopback connection. Every local
// user can reach 127.0.0.1, so the server answers only connections whose
// client socket belongs to the user running it; the kernel tells the owner
// of a socket by its address pair.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

// The user who owns the client socket of a TCP connection from peer to local
// (both of one family, as the accepting side sees them): asked of the
// kernel's socket diagnostics by the exact address pair, else read from
// /proc/net/tcp{,6} where those are not available. None when no live socket
// has that pair (the client left) or the system does not say.
std::optional<uid_t> ConnectionOwner(const sockaddr* peer, const sockaddr* local);
// The same read from /proc/net/tcp{,6} alone: the way taken when socket
// diagnostics are not there (no netlink, a kernel built without them).
std::optional<uid_t> ConnectionOwnerFromProcTable(const sockaddr* peer, const sockaddr* local);

// Whether the connection from peer to local is one of owner's processes.
// Root's processes are not: root can read our files without us, and a
// service running as root (a proxy, an indexer) fetching a URL on someone's
// behalf must not become their way in. Anything unknown is refused.
bool IsOwnersConnection(const sockaddr* peer, const sockaddr* local, uid_t owner);
