// ARJ archives: stored entries and the compressed methods 1 to 4, every
// header and entry checked against its CRC-32. Garbled (password) entries and
// entries split across volumes are listed but refused on extraction.
#pragma once

#include "ByteSource.h"
#include "EntryList.h"
#include "FormatReader.h"

#include <memory>
#include <string>
#include <vector>

class TArjReader : public TFormatReader {
public:
    bool Open(const std::string& path, std::string& error) override;
    // Reads from any source, e.g. memory; the reader keeps it.
    bool Open(std::unique_ptr<TByteSource> source, std::string& error);
    const TEntryList& Entries() const override { return entries_; }
    bool Extract(size_t index, const TByteSink& sink, std::string& error) override;

private:
    struct TLocation {
        uint64_t dataOffset;
        uint8_t method;
        uint8_t flags;
    };
    bool FindMainHeader(uint64_t& offset, std::string& error);
    bool ReadLocalHeaders(uint64_t offset, std::string& error);

    std::unique_ptr<TByteSource> source_;
    TEntryList entries_;
    std::vector<TLocation> locations_;
};

std::unique_ptr<TFormatReader> MakeArjReader();
