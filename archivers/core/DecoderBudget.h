// The memory the open decoders of every library may hold together. A
// decoder takes its share (its estimated cost) before it opens and gives it
// back when it is freed, idle or not. A share that does not fit frees idle
// decoders to make room, then waits for busy ones to be given back; one
// larger than the whole limit is granted once nothing else is held, so it
// decodes alone. A wait is bounded: a share not granted in time is refused,
// and nothing holding a share waits for another, so no wait can deadlock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

class TDecoderBudget {
public:
    // Given back when destroyed.
    class TShare {
    public:
        TShare() = default;
        TShare(TShare&& other) noexcept;
        TShare& operator=(TShare&& other) noexcept;
        ~TShare();
        size_t Bytes() const { return bytes_; }

    private:
        friend class TDecoderBudget;
        TDecoderBudget* budget_ = nullptr;
        size_t bytes_ = 0;
    };

    // changed is called, with no lock of ours held, whenever the bytes held
    // change.
    explicit TDecoderBudget(std::function<void()> changed = {});
    TDecoderBudget(const TDecoderBudget&) = delete;
    TDecoderBudget& operator=(const TDecoderBudget&) = delete;

    void SetLimit(size_t bytes);
    // False when the share was not granted within wait. freeIdle frees one
    // idle decoder, if there is one, and says whether it did; it is called
    // with no lock of ours held.
    bool Take(size_t bytes, std::chrono::milliseconds wait, const std::function<bool()>& freeIdle,
              TShare& share);
    // A decoder became idle, so a waiter may free it.
    void Wake();

    size_t Limit() const;
    size_t Held() const;
    size_t Open() const;
    // The most held at once since the last ResetPeak.
    size_t Peak() const;
    void ResetPeak();

private:
    void Give(size_t bytes);

    const std::function<void()> changed_;
    // No other lock is taken under it.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    size_t limit_ = 0;
    size_t held_ = 0;
    size_t open_ = 0;
    size_t peak_ = 0;
    // Counts the moments a waiter may get further: shares given back,
    // decoders gone idle, a larger limit.
    size_t events_ = 0;
};
