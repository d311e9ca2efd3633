// The bytes of entries a decoder passed over on its way to a requested one,
// kept in memory so that a later request for them is a copy, not a second
// decode from the start of a solid stream. Least recently used out first
// within a byte budget; an entry above an eighth of the budget is not kept.
// Thread-safe; nothing of it is ever written to disk.
#pragma once

#include "ArchiveIdentity.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

class TDecodedEntryCache {
public:
    explicit TDecodedEntryCache(size_t budget);

    // Whether an entry of this size would be kept at all.
    bool Keeps(uint64_t size) const;
    // Null when the entry is not kept.
    std::shared_ptr<const std::string> Find(const TArchiveIdentity& archive, size_t index);
    bool Contains(const TArchiveIdentity& archive, size_t index);
    void Insert(const TArchiveIdentity& archive, size_t index, std::string bytes);
    // A smaller budget drops entries until the rest fits; answers the bytes
    // dropped.
    size_t SetBudget(size_t budget);
    void Clear();
    size_t Used() const;

private:
    struct TKey {
        TArchiveIdentity archive;
        size_t index;
        bool operator==(const TKey& other) const {
            return index == other.index && archive == other.archive;
        }
    };
    struct TKeyHash {
        size_t operator()(const TKey& key) const {
            return TArchiveIdentityHash()(key.archive) * 31 + key.index;
        }
    };
    struct TItem {
        std::shared_ptr<const std::string> bytes;
        std::list<TKey>::iterator age;
    };
    void EvictTo(size_t budget);

    // No other lock is taken under it.
    mutable std::mutex mutex_;
    size_t budget_;
    size_t used_ = 0;
    std::list<TKey> ages_; // most recently used first
    std::unordered_map<TKey, TItem, TKeyHash> items_;
};

// The memory the process may keep of what it decoded (listings, decoded
// entries, open decoders): VOLNIX_MEMORY_BUDGET_MIB from the environment,
// else 256 MiB.
size_t DefaultMemoryBudget();
// How long an unused decoder stays open: VOLNIX_DECODER_IDLE_SECONDS from
// the environment, else 60 s.
std::chrono::milliseconds DefaultDecoderIdleLimit();
