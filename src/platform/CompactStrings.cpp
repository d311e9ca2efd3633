/*
 * Appends each string to one byte block and records only where it ends, so string n runs from the
 * end of string n-1 to its own end. A THashIndex is a fixed power-of-two array of tag and id
 * slots, searched by linear probing. Because Add numbers strings densely from 0, an index sized
 * for the final count can hold every id.
 */
#include "platform/CompactStrings.h"

#include <stdexcept>

uint32_t TStringArena::Add(std::string_view text) {
    // Refusing at UINT32_MAX strings keeps every id below UINT32_MAX, which THashIndex uses to
    // mark an empty slot.
    if (ends_.size() >= UINT32_MAX || bytes_.size() + text.size() > UINT32_MAX)
        throw std::length_error("too many names");
    bytes_.append(text);
    ends_.push_back(uint32_t(bytes_.size()));
    return uint32_t(ends_.size() - 1);
}

void TStringArena::Reserve(size_t strings, size_t bytes) {
    ends_.reserve(strings);
    bytes_.reserve(bytes);
}

void TStringArena::ShrinkToFit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
}

size_t TStringArena::MemoryBytes() const {
    return bytes_.capacity() + ends_.capacity() * sizeof(uint32_t);
}

THashIndex::THashIndex(size_t capacity) : capacity_(capacity) {
    if (capacity >= kEmpty)
        throw std::length_error("too many names");
    // At most three quarters full: probe runs stay short, and the tag
    // spares a key comparison on nearly every slot passed.
    size_t slots = 16;
    // For example, capacity 100 gives 16, 32, 64, 128 (384 < 400) and then 256 slots. A power of
    // two lets a mask replace the modulo.
    while (slots * 3 < capacity * 4)
        slots *= 2;
    slots_.assign(slots, TSlot{0, kEmpty});
}

void THashIndex::Insert(size_t hash, uint32_t id) {
    if (count_ >= capacity_ || id == kEmpty)
        throw std::length_error("hash index full");
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    // This always ends, because the count check keeps at least a quarter of the slots empty.
    while (slots_[at].id != kEmpty)
        at = (at + 1) & mask;
    slots_[at] = {Tag(hash), id};
    ++count_;
}
