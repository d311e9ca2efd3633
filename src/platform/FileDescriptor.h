// An owned file descriptor, closed when its owner goes. A negative one (a
// failed open or accept) is kept as it is, for the caller to test, and
// closed by no one. Nothing here raises.
#pragma once

#include <unistd.h>

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd) : FFd(fd) {}
    ~TFileDescriptor() {
        if (FFd >= 0)
            close(FFd);
    }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};
