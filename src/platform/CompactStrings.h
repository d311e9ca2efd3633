// Many short strings held as one block, and indexes over them by hash: an
// archive of hundreds of thousands of entries would otherwise cost a heap
// block for every name and a node for every index entry, several times over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Strings numbered in the order added. Raises std::length_error past 4 GiB
// of text or 2^32 - 1 strings.
class TStringArena {
public:
    uint32_t Add(std::string_view text);
    std::string_view operator[](size_t index) const {
        const size_t begin = index == 0 ? 0 : ends_[index - 1];
        return std::string_view(bytes_).substr(begin, ends_[index] - begin);
    }
    size_t Count() const { return ends_.size(); }
    void Reserve(size_t strings, size_t bytes);
    // Drops the spare room once everything is added.
    void ShrinkToFit();
    size_t MemoryBytes() const;

private:
    std::string bytes_;
    std::vector<uint32_t> ends_;
};

// Ids (below 2^32 - 1) by the hash of a key the caller keeps: open
// addressing over one array of 8-byte slots, sized once for the number of
// ids it will hold (a listing is indexed when it is complete). Several ids
// may share a key; they are met in the order inserted.
class THashIndex {
public:
    THashIndex() = default;
    explicit THashIndex(size_t capacity);
    // Raises std::length_error beyond the capacity.
    void Insert(size_t hash, uint32_t id);

    // Calls visit(id) for each id inserted with this hash for which
    // same(id) holds, until visit answers false.
    template <typename TSame, typename TVisit>
    void ForEach(size_t hash, TSame same, TVisit visit) const {
        if (slots_.empty())
            return;
        const size_t mask = slots_.size() - 1;
        const uint32_t tag = Tag(hash);
        for (size_t at = hash & mask; slots_[at].id != kEmpty; at = (at + 1) & mask)
            if (slots_[at].tag == tag && same(slots_[at].id) && !visit(slots_[at].id))
                return;
    }

    // The first id inserted with this key, or kNone.
    template <typename TSame> uint32_t Find(size_t hash, TSame same) const {
        uint32_t found = kNone;
        ForEach(hash, same, [&](uint32_t id) {
            found = id;
            return false;
        });
        return found;
    }

    size_t MemoryBytes() const { return slots_.capacity() * sizeof(TSlot); }

    static constexpr uint32_t kNone = UINT32_MAX;

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct TSlot {
        uint32_t tag;
        uint32_t id;
    };
    // The high half of the hash: the low one already chose the slot.
    static uint32_t Tag(size_t hash) { return uint32_t(uint64_t(hash) >> 32); }

    std::vector<TSlot> slots_;
    size_t capacity_ = 0;
    size_t count_ = 0;
};
