#include "DecodedEntryCache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t PageBytes() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t RoundUpToPage(size_t bytes) {
    const size_t page = PageBytes();
    return (bytes + page - 1) / page * page;
}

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

class TDecodedEntryCache::TSegment {
public:
    // Null data when the system gave no memory.
    explicit TSegment(size_t capacity) : capacity_(capacity) {
        void* mapped =
            mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    }
    ~TSegment() {
        if (data_)
            munmap(data_, capacity_);
    }
    TSegment(const TSegment&) = delete;
    TSegment& operator=(const TSegment&) = delete;

    char* Data() const { return data_; }
    size_t Capacity() const { return capacity_; }
    size_t Free() const { return capacity_ - reserved_; }
    // Where bytes of this size go; the caller checked they fit. Written
    // outside the cache's lock: each slot has its own bytes.
    size_t Reserve(size_t size) {
        const size_t at = reserved_;
        reserved_ += size;
        return at;
    }
    // The key of an entry kept in it (the index's own, which stays in place)
    // and what keeping it costs besides its bytes.
    void Add(const TKey* key, size_t bookkeeping) {
        keys_.push_back(key);
        bookkeeping_ += bookkeeping;
    }
    const std::vector<const TKey*>& Keys() const { return keys_; }
    // Its mapping and its entries' bookkeeping.
    size_t Cost() const { return capacity_ + bookkeeping_; }
    // Where it stands in the cache's list while it is in the cache.
    std::optional<TSegments::iterator> place;

private:
    char* data_;
    size_t capacity_;
    size_t reserved_ = 0;
    std::vector<const TKey*> keys_;
    size_t bookkeeping_ = 0;
};

bool TDecodedEntryCache::TSlot::Append(const void* data, size_t size) {
    if (!segment_)
        return false;
    if (size > size_ - written_) {
        segment_.reset();
        return false;
    }
    memcpy(segment_->Data() + offset_ + written_, data, size);
    written_ += size;
    return true;
}

// What keeping an entry costs besides its bytes, near enough: its node in the
// index (key, place, links, bucket, the allocator's headers), the archive's
// path copied into its key, its place in its segment's list. An archive of a
// million one-byte files would otherwise hold hundreds of MiB counted as one.
size_t TDecodedEntryCache::Bookkeeping(const TKey& key) {
    return sizeof(std::pair<const TKey, TItem>) + 5 * sizeof(void*) + key.archive.path.size() + 1 +
           sizeof(const TKey*);
}

TDecodedEntryCache::TDecodedEntryCache(size_t budget)
    : budget_(budget), filling_(segments_.end()) {}

TDecodedEntryCache::~TDecodedEntryCache() = default;

bool TDecodedEntryCache::Keeps(uint64_t size) const {
    std::lock_guard lock(mutex_);
    return budget_ / 8 >= PageBytes() && size <= budget_ / 8;
}

TDecodedEntryCache::TBytes TDecodedEntryCache::Find(const TArchiveIdentity& archive, size_t index) {
    std::lock_guard lock(mutex_);
    auto found = items_.find(TKey{archive, index});
    if (found == items_.end())
        return {};
    const TItem& item = found->second;
    segments_.splice(segments_.begin(), segments_, item.segment);
    const std::shared_ptr<TSegment>& segment = *item.segment;
    return {std::shared_ptr<const char>(segment, segment->Data() + item.offset), item.size};
}

bool TDecodedEntryCache::Contains(const TArchiveIdentity& archive, size_t index) {
    std::lock_guard lock(mutex_);
    return items_.count(TKey{archive, index}) > 0;
}

TDecodedEntryCache::TSlot TDecodedEntryCache::Reserve(const TArchiveIdentity& archive, size_t index,
                                                      size_t size) {
    std::lock_guard lock(mutex_);
    TSlot slot;
    if (size > budget_ / 8 || budget_ / 8 < PageBytes() || items_.count(TKey{archive, index}))
        return slot;
    auto segment = SegmentFor(size);
    if (segment == segments_.end())
        return slot;
    segments_.splice(segments_.begin(), segments_, segment);
    slot.segment_ = *segment;
    slot.offset_ = (*segment)->Reserve(size);
    slot.size_ = size;
    slot.index_ = index;
    slot.archive_ = archive;
    return slot;
}

void TDecodedEntryCache::Commit(TSlot slot) {
    if (!slot || slot.written_ != slot.size_)
        return;
    std::lock_guard lock(mutex_);
    TSegment& segment = *slot.segment_;
    TKey key{std::move(slot.archive_), slot.index_};
    if (!segment.place || items_.count(key))
        return;
    const size_t bookkeeping = Bookkeeping(key);
    const auto kept =
        items_.emplace(std::move(key), TItem{*segment.place, slot.offset_, slot.size_}).first;
    segment.Add(&kept->first, bookkeeping);
    used_ += bookkeeping;
    EvictTo(budget_);
}

void TDecodedEntryCache::Insert(const TArchiveIdentity& archive, size_t index,
                                const std::string& bytes) {
    TSlot slot = Reserve(archive, index, bytes.size());
    if (slot.Append(bytes.data(), bytes.size()))
        Commit(std::move(slot));
}

TDecodedEntryCache::TSegments::iterator TDecodedEntryCache::SegmentFor(size_t size) {
    // A shared segment is at most an eighth of the budget, so that a small
    // budget still holds several.
    const size_t shared =
        std::min(kSegmentBytes, std::max(PageBytes(), budget_ / 8 / PageBytes() * PageBytes()));
    const bool alone = size > shared / 4;
    if (!alone && filling_ != segments_.end() && (*filling_)->Free() >= size)
        return filling_;
    const size_t capacity = alone ? RoundUpToPage(size) : shared;
    if (capacity > budget_)
        return segments_.end();
    EvictTo(budget_ - capacity);
    auto segment = std::make_shared<TSegment>(capacity);
    if (!segment->Data())
        return segments_.end();
    segments_.push_front(std::move(segment));
    segments_.front()->place = segments_.begin();
    used_ += capacity;
    if (!alone)
        filling_ = segments_.begin();
    return segments_.begin();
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

// A segment still read from is unmapped by its last reader.
void TDecodedEntryCache::EvictTo(size_t budget) {
    while (used_ > budget && !segments_.empty()) {
        auto oldest = std::prev(segments_.end());
        for (const TKey* key : (*oldest)->Keys())
            items_.erase(items_.find(*key));
        used_ -= (*oldest)->Cost();
        (*oldest)->place.reset();
        if (filling_ == oldest)
            filling_ = segments_.end();
        segments_.erase(oldest);
    }
}

size_t DefaultMemoryBudget() {
    return static_cast<size_t>(EnvironmentNumber("VOLNIX_MEMORY_BUDGET_MIB", 256)) << 20;
}

size_t LibrariesShare(size_t processBudget) {
    return processBudget - processBudget / 8;
}

std::chrono::milliseconds DefaultDecoderIdleLimit() {
    return std::chrono::seconds(EnvironmentNumber("VOLNIX_DECODER_IDLE_SECONDS", 60));
}
