// Open decoders kept between requests, so that a request for an entry
// further on in a solid archive continues where the last one stopped. A
// decoder is single-threaded: it is checked out, used by one thread and
// returned. At most maxIdle wait here (a solid decoder holds a large
// dictionary), the least recently returned go first, and one left idle
// for idleLimit is freed by a background thread, which then calls
// allIdleFreed once none is left and nothing was decoded for idleLimit
// either (NoteActivity): the moment the process has gone idle. The thread
// sleeps until the earliest of these moments, so memory comes back when the
// limit runs out, not up to a whole limit later.
//
// TCursor gives Archive() (a TArchiveIdentity) and Next(), the index of the
// next entry it reaches without starting again.
#pragma once

#include "ArchiveIdentity.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

template <typename TCursor> class TCursorPool {
public:
    TCursorPool(size_t maxIdle, std::chrono::milliseconds idleLimit,
                std::function<void()> allIdleFreed = {})
        : maxIdle_(maxIdle), idleLimit_(idleLimit), allIdleFreed_(std::move(allIdleFreed)) {}

    ~TCursorPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (reaper_.joinable())
            reaper_.join();
    }

    TCursorPool(const TCursorPool&) = delete;
    TCursorPool& operator=(const TCursorPool&) = delete;

    // The idle cursor of this archive that reaches index with the least
    // decoding, taken out of the pool; null when none does.
    std::unique_ptr<TCursor> Checkout(const TArchiveIdentity& archive, size_t index) {
        std::lock_guard lock(mutex_);
        auto best = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it)
            if (it->cursor->Next() <= index && it->cursor->Archive() == archive &&
                (best == idle_.end() || it->cursor->Next() > best->cursor->Next()))
                best = it;
        if (best == idle_.end())
            return nullptr;
        std::unique_ptr<TCursor> cursor = std::move(best->cursor);
        idle_.erase(best);
        return cursor;
    }

    void Return(std::unique_ptr<TCursor> cursor) {
        std::vector<std::unique_ptr<TCursor>> dropped;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back({std::move(cursor), std::chrono::steady_clock::now()});
            while (idle_.size() > maxIdle_) {
                dropped.push_back(std::move(idle_.front().cursor));
                idle_.erase(idle_.begin());
            }
            NoteActivityLocked();
        }
    }

    // Something was decoded, with or without a decoder of the pool.
    void NoteActivity() {
        std::lock_guard lock(mutex_);
        NoteActivityLocked();
    }

    // Frees the least recently returned idle cursor; false when none is idle.
    bool FreeOldestIdle() {
        std::unique_ptr<TCursor> oldest;
        {
            std::lock_guard lock(mutex_);
            if (idle_.empty())
                return false;
            oldest = std::move(idle_.front().cursor);
            idle_.erase(idle_.begin());
        }
        return true;
    }

    size_t IdleCount() const {
        std::lock_guard lock(mutex_);
        return idle_.size();
    }

    using TTime = std::chrono::steady_clock::time_point;

    // When the background thread next frees something (a decoder, or the
    // rest once the process is idle); none while there is nothing to free.
    std::optional<TTime> NextRelease() const {
        std::lock_guard lock(mutex_);
        return NextReleaseLocked();
    }

private:
    struct TIdle {
        std::unique_ptr<TCursor> cursor;
        TTime since;
    };

    void NoteActivityLocked() {
        lastActivity_ = std::chrono::steady_clock::now();
        // A reaper with nothing to wait for sleeps until woken; one with a
        // deadline wakes before any this activity sets.
        if (!active_)
            wake_.notify_one();
        active_ = true;
        if (!reaper_.joinable())
            reaper_ = std::thread([this] { Reap(); });
    }

    std::optional<TTime> NextReleaseLocked() const {
        std::optional<TTime> next;
        for (const TIdle& idle : idle_)
            if (!next || idle.since + idleLimit_ < *next)
                next = idle.since + idleLimit_;
        if (active_ && (!next || lastActivity_ + idleLimit_ < *next))
            next = lastActivity_ + idleLimit_;
        return next;
    }

    void Reap() {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            if (const std::optional<TTime> next = NextReleaseLocked())
                wake_.wait_until(lock, *next);
            else
                wake_.wait(lock);
            std::vector<std::unique_ptr<TCursor>> expired;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = idle_.begin(); it != idle_.end();)
                if (stopping_ || now - it->since >= idleLimit_) {
                    expired.push_back(std::move(it->cursor));
                    it = idle_.erase(it);
                } else {
                    ++it;
                }
            // Freed without the lock: a decoder's teardown may take a while.
            const bool wentIdle =
                active_ && idle_.empty() && now - lastActivity_ >= idleLimit_ && !stopping_;
            if (wentIdle)
                active_ = false;
            lock.unlock();
            expired.clear();
            if (wentIdle && allIdleFreed_)
                allIdleFreed_();
            lock.lock();
        }
    }

    const size_t maxIdle_;
    const std::chrono::milliseconds idleLimit_;
    const std::function<void()> allIdleFreed_;
    // No other lock is taken under it; cursors are freed outside it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TIdle> idle_; // oldest returned first
    bool stopping_ = false;
    // Whether anything happened since allIdleFreed was last called, and when.
    bool active_ = false;
    TTime lastActivity_;
    std::thread reaper_;
};
