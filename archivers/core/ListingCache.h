// What was read from one version of an archive file, kept for the next
// command on it: every request extracts through a fresh reader, and reading
// a listing again costs as much as the archive has entries.
#pragma once

#include "ArchiveIdentity.h"

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

// The most recently used few, each shared with whoever still reads it.
template <typename TValue> class TListingCache {
public:
    explicit TListingCache(size_t capacity) : capacity_(capacity) {}

    std::shared_ptr<const TValue> Find(const TArchiveIdentity& archive) {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == archive) {
                items_.splice(items_.begin(), items_, it);
                return it->second;
            }
        return nullptr;
    }

    // Replaces what is kept for the archive.
    void Keep(const TArchiveIdentity& archive, std::shared_ptr<const TValue> value) {
        std::lock_guard lock(mutex_);
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == archive) {
                items_.erase(it);
                break;
            }
        items_.emplace_front(archive, std::move(value));
        if (items_.size() > capacity_)
            items_.pop_back();
    }

private:
    const size_t capacity_;
    // A leaf: no other lock is taken under it.
    std::mutex mutex_;
    std::list<std::pair<TArchiveIdentity, std::shared_ptr<const TValue>>> items_;
};
