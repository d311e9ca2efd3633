/*
 * Converts between whole TReaderEntry values and the compact storage. push_back interns the method
 * text, puts the name in the arena and puts the rest in a record. operator[] rebuilds an entry
 * from the record and the name at the same index, so names_ and records_ must grow together.
 */
#include "EntryList.h"

#include <algorithm>
#include <stdexcept>

TReaderEntry TEntryList::operator[](size_t index) const {
    const TRecord& record = records_[index];
    TReaderEntry entry;
    entry.name = std::string(names_[index]);
    entry.method = methods_[record.method];
    entry.size = record.size;
    entry.compressedSize = record.compressedSize;
    entry.mtime = time_t(record.mtime);
    entry.crc = record.crc;
    entry.attributes = record.attributes;
    entry.permissions = record.permissions;
    entry.kind = record.kind;
    entry.nameIsUtf8 = (record.flags & kNameIsUtf8) != 0;
    entry.sizeKnown = (record.flags & kSizeKnown) != 0;
    return entry;
}

void TEntryList::push_back(const TReaderEntry& entry) {
    // The search is linear because a format has few method texts; a new text is appended, and its
    // position becomes the record's index.
    auto method = std::find(methods_.begin(), methods_.end(), entry.method);
    if (method == methods_.end()) {
        // With at most 65,535 texts before the insert, the new index is at most 65,535, so it fits
        // the 16-bit field.
        if (methods_.size() > UINT16_MAX)
            throw std::length_error("too many method texts");
        method = methods_.insert(methods_.end(), entry.method);
    }
    TRecord record{};
    record.size = entry.size;
    record.compressedSize = entry.compressedSize;
    record.mtime = int64_t(entry.mtime);
    record.crc = entry.crc;
    record.attributes = entry.attributes;
    record.permissions = entry.permissions;
    record.method = uint16_t(method - methods_.begin());
    record.kind = entry.kind;
    record.flags =
        uint8_t((entry.nameIsUtf8 ? kNameIsUtf8 : 0) | (entry.sizeKnown ? kSizeKnown : 0));
    names_.Add(entry.name);
    records_.push_back(record);
}

void TEntryList::ShrinkToFit() {
    records_.shrink_to_fit();
    names_.ShrinkToFit();
}

size_t TEntryList::MemoryBytes() const {
    // Counts capacities rather than sizes, so the figure is the memory actually held; ShrinkToFit
    // lowers it.
    size_t bytes = records_.capacity() * sizeof(TRecord) + names_.MemoryBytes();
    for (const std::string& method : methods_)
        bytes += sizeof method + method.capacity();
    return bytes;
}
