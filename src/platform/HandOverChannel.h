// The channel through which a second instance hands its parameters to the
// first: a Unix domain socket. A message is dwData (32 bits), cbData (32 bits)
// and cbData bytes; the receiver answers one byte once it has handled the
// message, so the send is synchronous.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

struct THandOverMessage {
    uint32_t dwData = 0;
    std::string Data; // all cbData bytes as sent
};

// <runtime folder>/<name>.sock
std::string HandOverSocketPath(const std::string& name);

// Sends the message and waits until the receiver has handled it. False, and
// nothing sent, when no receiver of ours listens at the path.
bool SendHandOverMessage(const std::string& socketPath, const THandOverMessage& message);

class THandOverListener {
public:
    // Listens at the path, replacing a stale socket (the caller holds the
    // instance lock). Throws std::runtime_error when it cannot.
    explicit THandOverListener(std::string socketPath);
    ~THandOverListener();
    THandOverListener(const THandOverListener&) = delete;
    THandOverListener& operator=(const THandOverListener&) = delete;

    // The listening descriptor; readable when a sender waits.
    int Handle() const { return FHandle; }
    // Accepts one waiting sender, reads its message, calls handler and then
    // answers. Returns false when no well-formed message arrived (nothing
    // waiting, a sender that gave up, a truncated or oversized message).
    bool ServeOne(const std::function<void(const THandOverMessage&)>& handler);

private:
    std::string FPath;
    int FHandle = -1;
    ino_t FInode = 0;
};
