#include "DecodedEntryCache.h"

#include <cstdlib>

TDecodedEntryCache::TDecodedEntryCache(size_t budget) : budget_(budget) {}

bool TDecodedEntryCache::Keeps(uint64_t size) const {
    std::lock_guard lock(mutex_);
    return size <= budget_ / 8;
}

std::shared_ptr<const std::string> TDecodedEntryCache::Find(const TArchiveIdentity& archive,
                                                            size_t index) {
    std::lock_guard lock(mutex_);
    auto found = items_.find(TKey{archive, index});
    if (found == items_.end())
        return nullptr;
    ages_.splice(ages_.begin(), ages_, found->second.age);
    return found->second.bytes;
}

bool TDecodedEntryCache::Contains(const TArchiveIdentity& archive, size_t index) {
    std::lock_guard lock(mutex_);
    return items_.count(TKey{archive, index}) > 0;
}

void TDecodedEntryCache::Insert(const TArchiveIdentity& archive, size_t index, std::string bytes) {
    std::lock_guard lock(mutex_);
    const size_t size = bytes.size();
    TKey key{archive, index};
    if (size > budget_ / 8 || items_.count(key))
        return;
    EvictTo(budget_ - size);
    ages_.push_front(key);
    items_.emplace(std::move(key),
                   TItem{std::make_shared<const std::string>(std::move(bytes)), ages_.begin()});
    used_ += size;
}

size_t TDecodedEntryCache::SetBudget(size_t budget) {
    std::lock_guard lock(mutex_);
    budget_ = budget;
    const size_t before = used_;
    EvictTo(budget);
    return before - used_;
}

void TDecodedEntryCache::Clear() {
    std::lock_guard lock(mutex_);
    EvictTo(0);
}

size_t TDecodedEntryCache::Used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

void TDecodedEntryCache::EvictTo(size_t budget) {
    while (used_ > budget && !ages_.empty()) {
        auto oldest = items_.find(ages_.back());
        used_ -= oldest->second.bytes->size();
        items_.erase(oldest);
        ages_.pop_back();
    }
}

namespace {

// A whole decimal number from the environment; def when unset or malformed.
unsigned long long EnvironmentNumber(const char* name, unsigned long long def) {
    const char* text = getenv(name);
    if (!text || !*text)
        return def;
    char* end = nullptr;
    unsigned long long value = strtoull(text, &end, 10);
    return *end == '\0' && *text != '-' ? value : def;
}

} // namespace

size_t DefaultMemoryBudget() {
    return static_cast<size_t>(EnvironmentNumber("VOLNIX_MEMORY_BUDGET_MIB", 256)) << 20;
}

std::chrono::milliseconds DefaultDecoderIdleLimit() {
    return std::chrono::seconds(EnvironmentNumber("VOLNIX_DECODER_IDLE_SECONDS", 60));
}
