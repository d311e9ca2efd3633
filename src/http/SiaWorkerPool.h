// A few threads that run the requests' work (looking up, unpacking, opening
// the file) while the server's one network thread goes on serving every
// other connection: a slow client costs a connection, not a thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class TWorkerPool {
public:
    explicit TWorkerPool(size_t threads);
    ~TWorkerPool(); // Stop
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Queues a job; false once the pool stops, and the job is not run.
    bool Submit(std::function<void()> job);
    // Runs every job queued so far, then ends the threads.
    void Stop();

private:
    void Work();

    // No other lock is taken under it; jobs run outside it.
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FJobs;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};
