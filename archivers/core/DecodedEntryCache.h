// The bytes of entries a decoder passed over on its way to a requested one,
// kept in memory so that a later request for them is a copy, not a second
// decode from the start of a solid stream. An entry above an eighth of the
// budget is not kept. Thread-safe; nothing of it is ever written to disk.
//
// Entries are packed into segments mapped on their own, and a segment goes
// back to the system as a whole once dropped: kept in the allocator's heap,
// the small blocks of dropped entries would stay scattered between live ones
// and the process would hold far more than the budget says. So what is
// counted is what is mapped, with each entry's bookkeeping, and the least
// recently used segment goes first, with every entry in it.
#pragma once

#include "ArchiveIdentity.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class TDecodedEntryCache {
public:
    // Entries up to a quarter of it share a segment; larger ones are mapped
    // alone.
    static constexpr size_t kSegmentBytes = 1 << 20;

    explicit TDecodedEntryCache(size_t budget);
    ~TDecodedEntryCache();
    TDecodedEntryCache(const TDecodedEntryCache&) = delete;
    TDecodedEntryCache& operator=(const TDecodedEntryCache&) = delete;

    // An entry's bytes, valid for as long as it is held, even once dropped
    // from the cache.
    struct TBytes {
        std::shared_ptr<const char> data;
        size_t size = 0;
        explicit operator bool() const { return data != nullptr; }
    };

    class TSegment;
    // Room for an entry of a stated size, written into as it is decoded
    // (no copy of it on the heap first) and kept once written whole.
    class TSlot {
    public:
        TSlot() = default;
        explicit operator bool() const { return segment_ != nullptr; }
        // False, and the slot given up, past the stated size.
        bool Append(const void* data, size_t size);

    private:
        friend class TDecodedEntryCache;
        std::shared_ptr<TSegment> segment_;
        size_t offset_ = 0, size_ = 0, written_ = 0;
        size_t index_ = 0;
        TArchiveIdentity archive_;
    };

    // Whether an entry of this size would be kept at all.
    bool Keeps(uint64_t size) const;
    // Empty when the entry is not kept.
    TBytes Find(const TArchiveIdentity& archive, size_t index);
    bool Contains(const TArchiveIdentity& archive, size_t index);
    // An empty slot when an entry of this size is not kept or is kept already.
    TSlot Reserve(const TArchiveIdentity& archive, size_t index, size_t size);
    // Keeps the slot's entry if it was written whole and its segment is
    // still in the cache.
    void Commit(TSlot slot);
    void Insert(const TArchiveIdentity& archive, size_t index, const std::string& bytes);
    // A smaller budget drops segments until the rest fits; answers the bytes
    // dropped.
    size_t SetBudget(size_t budget);
    void Clear();
    // What the entries kept take: the mappings they are in and their
    // bookkeeping.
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
    using TSegments = std::list<std::shared_ptr<TSegment>>; // most recently used first
    struct TItem {
        TSegments::iterator segment;
        size_t offset;
        size_t size;
    };
    static size_t Bookkeeping(const TKey& key);
    TSegments::iterator SegmentFor(size_t size);
    void EvictTo(size_t budget);

    // No other lock is taken under it.
    mutable std::mutex mutex_;
    size_t budget_;
    size_t used_ = 0;
    TSegments segments_;
    // The shared segment being filled, if any.
    TSegments::iterator filling_;
    std::unordered_map<TKey, TItem, TKeyHash> items_;
};

// The memory the process may keep of what it decoded (listings, decoded
// entries, open decoders): VOLNIX_MEMORY_BUDGET_MIB from the environment,
// else 256 MiB.
size_t DefaultMemoryBudget();
// What the libraries keep of a process budget between them. The program's
// own work (its listings of the open archives, search indexing, the
// connections) is not counted piece by piece: an eighth is left to it.
size_t LibrariesShare(size_t processBudget);
// How long an unused decoder stays open: VOLNIX_DECODER_IDLE_SECONDS from
// the environment, else 60 s.
std::chrono::milliseconds DefaultDecoderIdleLimit();
