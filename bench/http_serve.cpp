// Serves a folder with the program's HTTP server until SIGINT or SIGTERM, so
// that a benchmark can load it like any other web server.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "http/SiaHttpServer.h"
#include "platform/CodePage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER PORT\n", argv[0]);
        return 2;
    }
    InitSystemCodePageFromLocale();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the server's threads start, so they inherit the mask and
    // sigwait below receives the signal.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        THttpServerDataModule server;
        server.WebRoot = argv[1];
        server.Port = std::atoi(argv[2]);
        server.SetActive(true);
        std::printf("serving %s on 127.0.0.1:%d\n", argv[1], server.Port);
        std::fflush(stdout);
        int signal;
        sigwait(&stop, &signal);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
