/*
 * Keeps a running total of the bytes granted to decoders against a limit, all under one mutex. A
 * TShare returned by Take gives its bytes back through Give when it is destroyed or assigned over.
 * Take grants a share at once when it fits, otherwise frees idle decoders and waits on a counter
 * of events until its deadline. SetLimit, Wake and Give each bump that counter and wake every
 * waiter.
 */
#include "DecoderBudget.h"

#include <algorithm>
#include <utility>

TDecoderBudget::TShare::TShare(TShare&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

// Gives back what this share holds before adopting the other's, so no bytes stay counted.
TDecoderBudget::TShare& TDecoderBudget::TShare::operator=(TShare&& other) noexcept {
    if (this != &other) {
        if (budget_)
            budget_->Give(bytes_);
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

TDecoderBudget::TShare::~TShare() {
    if (budget_)
        budget_->Give(bytes_);
}

TDecoderBudget::TDecoderBudget(std::function<void()> changed) : changed_(std::move(changed)) {}

void TDecoderBudget::SetLimit(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        limit_ = bytes;
        ++events_;
    }
    wake_.notify_all();
}

bool TDecoderBudget::Take(size_t bytes, std::chrono::milliseconds wait,
                          const std::function<bool()>& freeIdle, TShare& share) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    for (;;) {
        // held_ can exceed limit_ after a lowered limit or an oversized grant; min keeps the room
        // from wrapping. With limit 100 and held 120 the room is 0, and while held is 0 a request
        // of 150 is still granted.
        if (held_ == 0 || bytes <= limit_ - std::min(limit_, held_)) {
            held_ += bytes;
            ++open_;
            peak_ = std::max(peak_, held_);
            lock.unlock();
            // Assigning an empty share first gives back whatever share held before.
            share = TShare();
            share.budget_ = this;
            share.bytes_ = bytes;
            if (changed_)
                changed_();
            return true;
        }
        // Taken before unlocking, so an event during freeIdle ends the wait at once.
        const size_t seen = events_;
        lock.unlock();
        const bool freed = freeIdle && freeIdle();
        lock.lock();
        // Freeing an idle decoder gives its bytes back, so the share is retried without waiting.
        if (freed)
            continue;
        if (!wake_.wait_until(lock, deadline, [&] { return events_ != seen; }))
            return false;
    }
}

void TDecoderBudget::Wake() {
    {
        std::lock_guard lock(mutex_);
        ++events_;
    }
    wake_.notify_all();
}

size_t TDecoderBudget::Limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

size_t TDecoderBudget::Held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

size_t TDecoderBudget::Open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

size_t TDecoderBudget::Peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

void TDecoderBudget::ResetPeak() {
    std::lock_guard lock(mutex_);
    peak_ = held_;
}

void TDecoderBudget::Give(size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
        --open_;
        ++events_;
    }
    wake_.notify_all();
    // Called after the lock is released, as the header requires.
    if (changed_)
        changed_();
}
