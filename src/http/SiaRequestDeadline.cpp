#include "http/SiaRequestDeadline.h"

#include <sys/socket.h>

#include <algorithm>

TRequestDeadline::TRequestDeadline(std::chrono::milliseconds limit)
    : FLimit(limit), FEnforcer([this] { Enforce(); }) {}

TRequestDeadline::~TRequestDeadline() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    FEnforcer.join();
}

void TRequestDeadline::Watch(int socket) {
    std::lock_guard lock(FLock);
    FDue[socket] = std::chrono::steady_clock::now() + FLimit;
}

void TRequestDeadline::Forget(int socket) {
    std::lock_guard lock(FLock);
    FDue.erase(socket);
}

void TRequestDeadline::Enforce() {
    // Late by at most a tenth of the limit.
    const auto period = std::max(FLimit / 10, std::chrono::milliseconds(10));
    std::unique_lock lock(FLock);
    while (!FStopping) {
        FWake.wait_for(lock, period);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = FDue.begin(); it != FDue.end();) {
            if (it->second <= now) {
                // The library sees the end of the stream and closes the
                // connection itself; the socket is not ours to close. Done
                // under the lock: Forget comes before the socket is closed,
                // so the number cannot belong to another connection yet.
                shutdown(it->first, SHUT_RDWR);
                it = FDue.erase(it);
            } else {
                ++it;
            }
        }
    }
}
