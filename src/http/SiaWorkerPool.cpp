/*
 * Runs queued jobs on a fixed set of threads that share one queue under FLock and FWake. Submit
 * queues a job and wakes one thread. Stop wakes them all, and each thread drains the queue before
 * returning, so the joins finish only after the backlog is done.
 */
#include "http/SiaWorkerPool.h"

TWorkerPool::TWorkerPool(size_t threads) {
    for (size_t i = 0; i < threads; ++i)
        FThreads.emplace_back([this] { Work(); });
}

TWorkerPool::~TWorkerPool() {
    Stop();
}

bool TWorkerPool::Submit(std::function<void()> job) {
    {
        std::lock_guard lock(FLock);
        if (FStopping)
            return false;
        FJobs.push_back(std::move(job));
    }
    FWake.notify_one();
    return true;
}

void TWorkerPool::Stop() {
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads)
        if (thread.joinable())
            thread.join();
}

void TWorkerPool::Work() {
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FStopping || !FJobs.empty(); });
        if (FJobs.empty())
            return; // stopping, and nothing left to do
        std::function<void()> job = std::move(FJobs.front());
        FJobs.pop_front();
        // The lock is dropped while a job runs, so Submit and the other workers are not held up.
        lock.unlock();
        job();
        lock.lock();
    }
}
