// GZA and BZA archives: a run of entry headers, each with a checksum, the
// data's kind ("GZIP" for raw deflate, "BZ2" for bzip2), sizes, DOS time,
// attributes and a folder and file name, followed by that entry's data. Data
// no smaller than the original is kept stored.
#pragma once

#include "ByteSource.h"
#include "EntryList.h"
#include "FormatReader.h"

#include <memory>
#include <string>
#include <vector>

class TBgaReader : public TFormatReader {
public:
    bool Open(const std::string& path, std::string& error) override;
    // Reads from any source, e.g. memory; the reader keeps it.
    bool Open(std::unique_ptr<TByteSource> source, std::string& error);
    const TEntryList& Entries() const override { return entries_; }
    bool Extract(size_t index, const TByteSink& sink, std::string& error) override;

private:
    enum class TCoding { Stored, Deflate, Bzip2 };
    struct TLocation {
        uint64_t dataOffset;
        TCoding coding;
    };
    bool FindFirstHeader(uint64_t& offset, std::string& error);

    std::unique_ptr<TByteSource> source_;
    TEntryList entries_;
    std::vector<TLocation> locations_;
};

std::unique_ptr<TFormatReader> MakeBgaReader();
