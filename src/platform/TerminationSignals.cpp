/*
 * A self-pipe joins the handler to the reader: the handler writes one byte per signal, and
 * TakeTerminationSignals drains those bytes.
 */
#include "TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int) {
    // errno is saved because write may change it under the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says that termination was asked for.
    [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int InstallTerminationSignals() {
    static std::once_flag once;
    // If the setup throws, call_once is not marked as done, so a later call tries again.
    std::call_once(once, [] {
        if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            sigaction(sig, &sa, nullptr);
    });
    return g_pipe[0];
}

bool TakeTerminationSignals() {
    bool any = false;
    char buf[64];
    ssize_t n;
    // Reads until the non-blocking pipe is empty or closed, and retries on EINTR.
    while ((n = read(g_pipe[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        any = any || n > 0;
    return any;
}
