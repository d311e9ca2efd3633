// The entries of one listing, held compactly: an archive may list hundreds
// of thousands, and a TReaderEntry of its own for each (two strings and a
// heap block for most names) costs several times what they say. Here every
// name is in one block, every method text once, and each entry is a small
// fixed record. Reading an entry whole copies its name out.
#pragma once

#include "ReaderEntry.h"
#include "platform/CompactStrings.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

class TEntryList {
public:
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    TReaderEntry operator[](size_t index) const;
    TReaderEntry back() const { return (*this)[size() - 1]; }
    std::string_view Name(size_t index) const { return names_[index]; }
    TEntryKind Kind(size_t index) const { return records_[index].kind; }
    bool NameIsUtf8(size_t index) const { return (records_[index].flags & kNameIsUtf8) != 0; }

    // Raises std::length_error past 4 GiB of names or 65,535 method texts.
    void push_back(const TReaderEntry& entry);
    void reserve(size_t entries) { records_.reserve(entries); }
    void clear() { *this = TEntryList(); }
    // Gives back the room grown into, once the listing is complete.
    void ShrinkToFit();
    size_t MemoryBytes() const;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = TReaderEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = TReaderEntry;
        const_iterator(const TEntryList& list, size_t at) : list_(&list), at_(at) {}
        TReaderEntry operator*() const { return (*list_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }
        difference_type operator-(const const_iterator& other) const {
            return difference_type(at_) - difference_type(other.at_);
        }

    private:
        const TEntryList* list_;
        size_t at_;
    };
    const_iterator begin() const { return {*this, 0}; }
    const_iterator end() const { return {*this, size()}; }

private:
    struct TRecord {
        uint64_t size;
        uint64_t compressedSize;
        int64_t mtime;
        uint32_t crc;
        uint32_t attributes;
        uint32_t permissions;
        uint16_t method; // in methods_
        TEntryKind kind;
        uint8_t flags;
    };
    static constexpr uint8_t kNameIsUtf8 = 1, kSizeKnown = 2;

    std::vector<TRecord> records_;
    TStringArena names_;
    // A format has a handful of method texts.
    std::vector<std::string> methods_;
};
