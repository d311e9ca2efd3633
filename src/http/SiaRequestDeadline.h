// A request must arrive whole within a time limit. The network library only
// closes a connection that goes quiet, so a client that trickles one byte
// every few seconds would be kept for ever; this closes it once its time is
// up. A connection is watched from its start until its request's headers
// are in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

class TRequestDeadline {
public:
    explicit TRequestDeadline(std::chrono::milliseconds limit);
    ~TRequestDeadline();
    TRequestDeadline(const TRequestDeadline&) = delete;
    TRequestDeadline& operator=(const TRequestDeadline&) = delete;

    // A connection on this socket has started; its request is due by the
    // limit. The socket must stay open until Forget.
    void Watch(int socket);
    // Its request arrived, or it closed: no longer watched.
    void Forget(int socket);

private:
    void Enforce();

    const std::chrono::milliseconds FLimit;
    // No other lock is taken under it.
    std::mutex FLock;
    std::condition_variable FWake;
    std::unordered_map<int, std::chrono::steady_clock::time_point> FDue;
    bool FStopping = false;
    std::thread FEnforcer;
};
