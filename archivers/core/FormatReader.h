// One archive format as the archiver libraries see it: a listing of entries
// and the bytes of one entry. Every format (on libarchive or our own
// decoders) implements this; the libraries' entry points sit on top of it.
#pragma once

#include "EntryList.h"
#include "ReaderEntry.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TArchiveIdentity;

// Receives an entry's bytes in order; false stops the extraction.
using TByteSink = std::function<bool(const void* data, size_t size)>;

// What an archive says of itself as a site beyond its entries, names in
// UTF-8 with '/' separators; empty where it says nothing (most formats).
struct TSiteFacts {
    std::string startPage; // the page it opens at
    std::string contents;  // the entry holding its table of contents
    std::string charset;   // the charset of its pages where they name none
    std::string title;     // its own title
};

class TFormatReader {
public:
    virtual ~TFormatReader() = default;
    // Reads the listing. False, with a readable reason, for a file that is not
    // of this format or is damaged before its first entry.
    virtual bool Open(const std::string& path, std::string& error) = 0;
    virtual const TEntryList& Entries() const = 0;
    // The version of the file the entries were listed from, once opened, for
    // a reader whose listing is the same for every reading of that version;
    // null otherwise.
    virtual const TArchiveIdentity* Identity() const { return nullptr; }
    // Decodes entry index into sink, never more than its declared size. False,
    // with a reason, for damaged data, a bad checksum or a refused sink.
    virtual bool Extract(size_t index, const TByteSink& sink, std::string& error) = 0;
    // Known once Open succeeded.
    virtual TSiteFacts SiteFacts() const { return {}; }

    // Walks the archive once, in its own order, decoding only the entries the
    // visitor wants. The default opens the listing and extracts by index; a
    // streamed format overrides it so that nothing is decoded twice.
    virtual bool Scan(const std::string& path, class TEntryVisitor& visitor, std::string& error);

protected:
    // Offers the listed entries to the visitor in order, extracting the
    // wanted ones by index.
    void OfferEntries(TEntryVisitor& visitor);
};

class TEntryVisitor {
public:
    virtual ~TEntryVisitor() = default;
    // The whole listing, when the reader knows it before the walk, with the
    // file version it always reads so (or null).
    virtual void Plan(const TEntryList& /*entries*/, const TArchiveIdentity* /*archive*/) {}
    // After Plan: the indexes of every entry that could be wanted, ascending,
    // when the visitor can tell; only those are offered then.
    virtual bool Candidates(std::vector<size_t>& /*indexes*/) const { return false; }
    // Whether to decode this entry: the planned listing's entry index, or
    // kUnplanned in a walk without a plan.
    virtual bool Wants(const TReaderEntry& entry, size_t index) = 0;
    static constexpr size_t kUnplanned = SIZE_MAX;
    // The decoded bytes of the wanted entry, in order; false refuses them.
    virtual bool Write(const void* data, size_t size) = 0;
    // The wanted entry ended: completely (ok) or not, with the reason.
    virtual void Finished(bool ok, const std::string& error) = 0;
    // True once nothing further is wanted, so the walk can stop early.
    virtual bool Satisfied() const { return false; }
};

using TFormatReaderFactory = std::function<std::unique_ptr<TFormatReader>()>;

inline bool TFormatReader::Scan(const std::string& path, TEntryVisitor& visitor,
                                std::string& error) {
    if (!Open(path, error))
        return false;
    OfferEntries(visitor);
    return true;
}

inline void TFormatReader::OfferEntries(TEntryVisitor& visitor) {
    const auto& entries = Entries();
    visitor.Plan(entries, Identity());
    const auto offer = [&](size_t i) {
        if (!visitor.Wants(entries[i], i))
            return;
        std::string reason;
        bool ok = Extract(
            i, [&](const void* data, size_t size) { return visitor.Write(data, size); }, reason);
        visitor.Finished(ok, reason);
    };
    std::vector<size_t> candidates;
    if (visitor.Candidates(candidates)) {
        for (size_t i = 0; i < candidates.size() && !visitor.Satisfied(); ++i)
            offer(candidates[i]);
        return;
    }
    for (size_t i = 0; i < entries.size() && !visitor.Satisfied(); ++i)
        offer(i);
}
