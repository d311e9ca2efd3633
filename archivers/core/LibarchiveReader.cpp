#include "LibarchiveReader.h"

#include "EntryRecord.h"
#include "platform/Paths.h"

#include "ArchiveIdentity.h"
#include "CursorPool.h"
#include "DecodedEntryCache.h"
#include "DecoderBudget.h"
#include "DecoderCost.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

// libarchive converts names to the thread's locale: reading under a UTF-8
// locale gives UTF-16 names (7z, RAR, CAB) as UTF-8 and leaves raw legacy
// bytes alone, without touching the process locale.
class TUtf8Names {
public:
    TUtf8Names() {
        static const TLocale utf8;
        if (utf8.locale)
            previous_ = uselocale(utf8.locale);
    }
    ~TUtf8Names() {
        if (previous_)
            uselocale(previous_);
    }
    TUtf8Names(const TUtf8Names&) = delete;
    TUtf8Names& operator=(const TUtf8Names&) = delete;

private:
    // Freed when the library is unloaded.
    struct TLocale {
        locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        ~TLocale() {
            if (locale)
                freelocale(locale);
        }
    };
    locale_t previous_ = static_cast<locale_t>(0);
};

struct TArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using TArchivePtr = std::unique_ptr<archive, TArchiveFree>;

constexpr size_t kBlockSize = 64 * 1024;

std::string ErrorText(archive* a, const char* fallback) {
    const char* text = archive_error_string(a);
    return text && *text ? text : fallback;
}

TArchivePtr NewReader(TLibarchiveFormat format, bool cp932Names) {
    TArchivePtr a(archive_read_new());
    if (!a)
        return a;
    archive* r = a.get();
    switch (format) {
    case TLibarchiveFormat::Lha:
        archive_read_support_format_lha(r);
        if (cp932Names)
            archive_read_set_format_option(r, "lha", "hdrcharset", "CP932");
        break;
    case TLibarchiveFormat::Zip:
        archive_read_support_format_zip_seekable(r);
        break;
    case TLibarchiveFormat::Cab:
        archive_read_support_format_cab(r);
        break;
    case TLibarchiveFormat::Tar:
        archive_read_support_format_tar(r);
        archive_read_support_format_gnutar(r);
        archive_read_support_format_cpio(r);
        archive_read_support_format_ar(r);
        archive_read_support_format_raw(r);
        archive_read_support_filter_all(r);
        break;
    case TLibarchiveFormat::Rar:
        archive_read_support_format_rar(r);
        archive_read_support_format_rar5(r);
        break;
    case TLibarchiveFormat::SevenZip:
        archive_read_support_format_7zip(r);
        break;
    }
    return a;
}

std::string MethodText(archive* a, TLibarchiveFormat format) {
    const char* name = archive_format_name(a);
    std::string text = name ? name : "";
    switch (format) {
    case TLibarchiveFormat::Lha: {
        size_t at = text.find("-l");
        return at == std::string::npos ? "lha" : text.substr(at, 5);
    }
    case TLibarchiveFormat::Zip:
        if (text.find("deflat") != std::string::npos)
            return "deflate";
        if (text.find("uncompressed") != std::string::npos)
            return "stored";
        return "zip";
    case TLibarchiveFormat::Cab:
        return "cab";
    case TLibarchiveFormat::Tar:
        return archive_format(a) == ARCHIVE_FORMAT_RAW ? "raw" : "tar";
    case TLibarchiveFormat::Rar:
        return "rar";
    case TLibarchiveFormat::SevenZip:
        return "7z";
    }
    return text;
}

// A compressed single file: the raw format over a real filter. The raw
// format alone would take any file at all.
bool IsRawFormat(archive* a) {
    return archive_format(a) == ARCHIVE_FORMAT_RAW;
}

bool HasCompression(archive* a) {
    for (int i = 0; i < archive_filter_count(a); ++i)
        if (archive_filter_code(a, i) != ARCHIVE_FILTER_NONE)
            return true;
    return false;
}

TReaderEntry ToEntry(archive* a, archive_entry* e, TLibarchiveFormat format, bool namesConverted,
                     const std::string& path) {
    TReaderEntry entry;
    const char* name = archive_entry_pathname(e);
    entry.name = name ? name : "";
    entry.nameIsUtf8 = namesConverted;
    if (IsRawFormat(a))
        entry.name = ChangeFileExt(ExtractFileName(path), "");
    if (archive_entry_hardlink(e)) {
        entry.kind = TEntryKind::Link;
    } else {
        switch (archive_entry_filetype(e)) {
        case AE_IFREG:
            entry.kind = TEntryKind::File;
            break;
        case AE_IFDIR:
            entry.kind = TEntryKind::Folder;
            break;
        case AE_IFLNK:
            entry.kind = TEntryKind::Link;
            break;
        default:
            entry.kind = TEntryKind::Other;
            break;
        }
    }
    entry.sizeKnown = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
    if (entry.sizeKnown)
        entry.size = static_cast<uint64_t>(archive_entry_size(e));
    if (archive_entry_mtime_is_set(e))
        entry.mtime = archive_entry_mtime(e);
    if ((archive_entry_perm(e) & 0222) == 0)
        entry.attributes |= kDosReadOnly;
    entry.permissions = archive_entry_perm(e) & 0777;
    if (entry.kind == TEntryKind::Folder)
        entry.attributes |= kDosFolder;
    entry.method = MethodText(a, format);
    return entry;
}

// Copies an entry's data to sink, never more than it declares; holes of
// sparse entries are filled with zeros.
bool CopyData(archive* a, archive_entry* e, uint64_t declared, const TByteSink& sink,
              std::string& error) {
    const bool sizeKnown = archive_entry_size_is_set(e) && !IsRawFormat(a);
    static const char zeros[4096] = {};
    uint64_t written = 0;
    auto emit = [&](const void* data, size_t size) {
        if (sizeKnown && size > declared - written) {
            error = "the entry holds more data than it declares";
            return false;
        }
        if (!sink(data, size)) {
            error = "the data was refused";
            return false;
        }
        written += size;
        return true;
    };
    auto fillTo = [&](uint64_t end) {
        while (written < end)
            if (!emit(zeros, static_cast<size_t>(std::min<uint64_t>(sizeof zeros, end - written))))
                return false;
        return true;
    };
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = archive_read_data_block(a, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            break;
        if (r != ARCHIVE_OK) {
            error = ErrorText(a, "damaged data");
            return false;
        }
        if (offset >= 0 && static_cast<uint64_t>(offset) > written &&
            !fillTo(static_cast<uint64_t>(offset)))
            return false;
        if (size > 0 && !emit(block, size))
            return false;
    }
    if (sizeKnown && archive_entry_sparse_count(e) > 0 && !fillTo(declared))
        return false;
    if (sizeKnown && written != declared) {
        error = "the entry's data is shorter than it declares";
        return false;
    }
    return true;
}

// How long a request waits for the memory of a decoder while other archives
// are decoded, before it is answered with the reason.
constexpr std::chrono::seconds kDecoderWait(20);

TDecoderBudget& Decoders();
bool FreeIdleDecoder();

// One open libarchive reader on one archive, positioned between entries.
class TLibarchiveCursor {
public:
    ~TLibarchiveCursor() {
        archive_.reset();
        if (fd_ >= 0)
            close(fd_);
    }

    // Null, with a reason, when the archive cannot be opened as this format
    // or its decoder's memory cannot be had in time. cost: what the decoder
    // is counted at, 0 to estimate it from the file.
    static std::unique_ptr<TLibarchiveCursor> Open(TLibarchiveFormat format,
                                                   const TArchiveIdentity& identity,
                                                   bool cp932Names, size_t cost,
                                                   std::string& error) {
        // The name conversions are chosen here already.
        TUtf8Names utf8;
        std::unique_ptr<TLibarchiveCursor> cursor(
            new TLibarchiveCursor(format, identity, cp932Names));
        cursor->fd_ = OpenIdentifiedArchive(identity, error);
        if (cursor->fd_ < 0)
            return nullptr;
        if (cost == 0)
            cost = DecoderCost(format, cursor->fd_);
        if (!Decoders().Take(cost, kDecoderWait, FreeIdleDecoder, cursor->share_)) {
            error = "the memory budget (" + std::to_string(Decoders().Limit() >> 20) +
                    " MiB) is taken by other archives being decoded; try again shortly";
            return nullptr;
        }
        cursor->archive_ = NewReader(format, cp932Names);
        if (!cursor->archive_) {
            error = "out of memory";
            return nullptr;
        }
        if (archive_read_open_fd(cursor->archive_.get(), cursor->fd_, kBlockSize) != ARCHIVE_OK) {
            error = ErrorText(cursor->archive_.get(), "cannot open the archive");
            return nullptr;
        }
        return cursor;
    }

    const TArchiveIdentity& Archive() const { return identity_; }
    size_t Next() const { return next_; }
    size_t Cost() const { return share_.Bytes(); }
    archive* Handle() const { return archive_.get(); }

    // Reads the header of entry Next() and describes it. False at the end
    // of the archive (error empty) and for damaged headers (error set); the
    // cursor is spent either way.
    bool NextHeader(archive_entry*& e, TReaderEntry& entry, std::string& error) {
        TUtf8Names utf8;
        int r = archive_read_next_header(archive_.get(), &e);
        if (r == ARCHIVE_EOF)
            return false;
        // A warning without a name is a name that did not convert: that
        // entry could not be addressed, so the listing would be wrong.
        if (r < ARCHIVE_WARN || (r == ARCHIVE_WARN && !archive_entry_pathname(e))) {
            error = ErrorText(archive_.get(), "damaged archive header");
            return false;
        }
        if (next_ == 0 && format_ == TLibarchiveFormat::Tar && IsRawFormat(archive_.get()) &&
            !HasCompression(archive_.get())) {
            error = "not an archive of this format";
            return false;
        }
        ++next_;
        // Names convert as they are asked for: under the same locale.
        entry = ToEntry(archive_.get(), e, format_, cp932Names_, identity_.path);
        return true;
    }

    // Whether going past an entry without reading it decodes it all the
    // same (a compressed tar, a solid folder), so that keeping its bytes
    // costs nothing but memory.
    bool PassingOverDecodes() const {
        return HasCompression(archive_.get()) || format_ == TLibarchiveFormat::SevenZip ||
               format_ == TLibarchiveFormat::Cab || format_ == TLibarchiveFormat::Rar;
    }

private:
    TLibarchiveCursor(TLibarchiveFormat format, TArchiveIdentity identity, bool cp932Names)
        : format_(format), identity_(std::move(identity)), cp932Names_(cp932Names) {}

    TLibarchiveFormat format_;
    TArchiveIdentity identity_;
    bool cp932Names_;
    TArchivePtr archive_;
    int fd_ = -1;
    size_t next_ = 0;
    // Given back once the destructor has freed the decoder.
    TDecoderBudget::TShare share_;
};

struct TListing {
    TEntryList entries;
    bool cp932Names = false;
    size_t decoderCost = 0; // what each decoder of this archive is counted at
};

// The memory a listing holds, near enough.
size_t ListingCost(const TListing& listing) {
    return sizeof listing + listing.entries.MemoryBytes();
}

// What the process keeps between requests, for every library at once:
// listings, decoded entries and open decoders, each keyed by the archive
// file's identity, all within one memory budget. Listings come first (an
// open archive needs its own), but take at most half; open decoders, busy or
// idle, are counted at their estimated cost and take what the listings leave
// (decoded entries are dropped to make room for them); decoded entries get
// the rest. Once every decoder has been idle for the idle limit, the decoded
// entries go too and the allocator gives the freed memory back to the system.
class TLibarchiveState {
    // Declared first: freeing the decoders at exit still reaches them.
    // Guards the listings and the budget; the decoders' and the cache's
    // locks are taken under it, never the other way round.
    std::mutex mutex_;
    size_t budget_ = 0;
    size_t listingBytes_ = 0;
    size_t heldBytes_ = 0; // by the other readers (help files kept open)
    struct TKeptListing {
        TArchiveIdentity archive;
        std::shared_ptr<const TListing> listing;
        size_t cost;
    };
    std::list<TKeptListing> listings_;

public:
    std::shared_ptr<const TListing> FindListing(const TArchiveIdentity& archive) {
        std::lock_guard lock(mutex_);
        for (auto it = listings_.begin(); it != listings_.end(); ++it)
            if (it->archive == archive) {
                listings_.splice(listings_.begin(), listings_, it);
                return it->listing;
            }
        return nullptr;
    }

    void KeepListing(const TArchiveIdentity& archive, std::shared_ptr<const TListing> listing) {
        std::lock_guard lock(mutex_);
        const size_t cost = ListingCost(*listing);
        listings_.push_front({archive, std::move(listing), cost});
        listingBytes_ += cost;
        while (listings_.size() > 1 &&
               (listings_.size() > kListings || listingBytes_ > budget_ / 2)) {
            listingBytes_ -= listings_.back().cost;
            listings_.pop_back();
        }
        ShareOutLocked();
    }

    void SetBudget(size_t bytes) {
        std::lock_guard lock(mutex_);
        budget_ = bytes;
        ShareOutLocked();
    }

    void Hold(size_t bytes, bool held) {
        std::lock_guard lock(mutex_);
        heldBytes_ = held ? heldBytes_ + bytes : heldBytes_ - std::min(heldBytes_, bytes);
        ShareOutLocked();
    }

    TDecodedEntryCache cache{0};
    TDecoderBudget decoders{[this] { FitCache(); }};
    TCursorPool<TLibarchiveCursor> cursors{kIdleDecoders, DefaultDecoderIdleLimit(),
                                           [this] { ReleaseIdleMemory(); }};

    TLibarchiveState() { SetBudget(LibrariesShare(DefaultMemoryBudget())); }

private:
    static constexpr size_t kListings = 16;
    static constexpr size_t kIdleDecoders = 3;

    size_t Remaining(size_t taken) const { return budget_ > taken ? budget_ - taken : 0; }

    void ShareOutLocked() {
        decoders.SetLimit(Remaining(listingBytes_));
        cache.SetBudget(Remaining(listingBytes_ + heldBytes_ + decoders.Held()));
    }

    // Before a decoder allocates: the entries it displaces are unmapped at
    // once (the cache's own mappings), so it does not come on top of them.
    void FitCache() {
        std::lock_guard lock(mutex_);
        cache.SetBudget(Remaining(listingBytes_ + heldBytes_ + decoders.Held()));
    }

    void ReleaseIdleMemory() {
        cache.Clear();
        malloc_trim(0);
    }
};

TLibarchiveState& State() {
    static TLibarchiveState state;
    return state;
}

TDecoderBudget& Decoders() {
    return State().decoders;
}

bool FreeIdleDecoder() {
    return State().cursors.FreeOldestIdle();
}

// Reads the entry the cursor stands at: into the cache when it is a file the
// cache keeps and does not hold yet, else to nowhere. Read, not skipped:
// libarchive 3.6.2 fails to skip a large entry of a 7z folder ("Truncated
// 7-Zip file body"), and a skip decodes it all the same. False when its data
// is damaged.
bool KeepPassedOver(TLibarchiveCursor& cursor, archive_entry* e, const TReaderEntry& entry,
                    size_t index, std::string& error) {
    if (entry.kind != TEntryKind::File)
        return true;
    // An empty entry is delivered without the cache (Deliver); one whose
    // size is not known is never passed over (a single compressed file).
    TDecodedEntryCache::TSlot slot;
    if (entry.size > 0 && entry.sizeKnown)
        slot = State().cache.Reserve(cursor.Archive(), index, entry.size);
    bool ok = CopyData(
        cursor.Handle(), e, entry.size,
        [&](const void* data, size_t size) {
            slot.Append(data, size);
            return true;
        },
        error);
    if (ok)
        State().cache.Commit(std::move(slot));
    return ok;
}

class TLibarchiveReader : public TFormatReader {
public:
    explicit TLibarchiveReader(TLibarchiveFormat format) : format_(format) {}

    bool Open(const std::string& path, std::string& error) override {
        listing_.reset();
        if (!IdentifyArchive(path, archive_, error))
            return false;
        archive_.format = int(format_) + 1;
        listing_ = Listing(error);
        return listing_ != nullptr;
    }

    const TEntryList& Entries() const override {
        static const TEntryList none;
        return listing_ ? listing_->entries : none;
    }

    const TArchiveIdentity* Identity() const override { return listing_ ? &archive_ : nullptr; }

    bool Extract(size_t index, const TByteSink& sink, std::string& error) override {
        if (!listing_ || index >= listing_->entries.size()) {
            error = "no such entry";
            return false;
        }
        return Deliver(index, sink, error);
    }

    bool Scan(const std::string& path, TEntryVisitor& visitor, std::string& error) override {
        listing_.reset();
        if (!IdentifyArchive(path, archive_, error))
            return false;
        archive_.format = int(format_) + 1;
        listing_ = Listing(error);
        // A damaged archive still gives the entries before the damage.
        if (!listing_)
            return StreamingScan(visitor, error);
        OfferEntries(visitor);
        return true;
    }

private:
    // The archive's entries, listed once for each identity of the file.
    std::shared_ptr<const TListing> Listing(std::string& error) {
        if (auto listing = State().FindListing(archive_))
            return listing;
        auto listing = List(false, error);
        if (!listing && format_ == TLibarchiveFormat::Lha) {
            // libarchive refuses legacy LHA names unless told their charset.
            std::string retryError;
            listing = List(true, retryError);
        }
        if (listing)
            State().KeepListing(archive_, listing);
        return listing;
    }

    std::shared_ptr<const TListing> List(bool cp932Names, std::string& error) {
        State().cursors.NoteActivity();
        auto cursor = TLibarchiveCursor::Open(format_, archive_, cp932Names, 0, error);
        if (!cursor)
            return nullptr;
        auto listing = std::make_shared<TListing>();
        listing->cp932Names = cp932Names;
        listing->decoderCost = cursor->Cost();
        archive_entry* e = nullptr;
        TReaderEntry entry;
        while (cursor->NextHeader(e, entry, error)) {
            archive* a = cursor->Handle();
            const size_t index = listing->entries.size();
            if (IsRawFormat(a) && !archive_entry_size_is_set(e)) {
                // A compressed single file does not say its size: count it.
                std::string bytes;
                std::string ignored;
                const bool whole = CopyData(
                    a, e, 0,
                    [&](const void* data, size_t size) {
                        entry.size += size;
                        if (State().cache.Keeps(bytes.size() + size))
                            bytes.append(static_cast<const char*>(data), size);
                        return true;
                    },
                    ignored);
                entry.sizeKnown = whole;
                if (whole && State().cache.Keeps(entry.size))
                    State().cache.Insert(archive_, index, bytes);
            } else if (HasCompression(a)) {
                // Going on to the next header decodes this entry anyway.
                std::string ignored;
                KeepPassedOver(*cursor, e, entry, index, ignored);
            }
            listing->entries.push_back(entry);
        }
        if (!error.empty())
            return nullptr;
        // Kept for as long as the archive is read: without the room it grew
        // into, up to as much again.
        listing->entries.ShrinkToFit();
        return listing;
    }

    // Entry index to sink: from the cache when it holds it, else from the
    // open decoder nearest before it, keeping what it passes over.
    bool Deliver(size_t index, const TByteSink& sink, std::string& error) {
        TLibarchiveState& state = State();
        state.cursors.NoteActivity();
        const TReaderEntry& wanted = listing_->entries[index];
        // Declared empty: nothing to decode, however far into a solid stream.
        if (wanted.kind == TEntryKind::File && wanted.size == 0 && wanted.sizeKnown)
            return true;
        if (auto bytes = state.cache.Find(archive_, index)) {
            if (bytes.size > 0 && !sink(bytes.data.get(), bytes.size)) {
                error = "the data was refused";
                return false;
            }
            return true;
        }
        auto cursor = state.cursors.Checkout(archive_, index);
        if (!cursor)
            cursor = TLibarchiveCursor::Open(format_, archive_, listing_->cp932Names,
                                             listing_->decoderCost, error);
        if (!cursor)
            return false;
        archive_entry* e = nullptr;
        TReaderEntry passed;
        while (cursor->Next() <= index) {
            if (!cursor->NextHeader(e, passed, error)) {
                if (error.empty())
                    error = "the archive changed since it was listed";
                return false;
            }
            const size_t at = cursor->Next() - 1;
            if (at < index && cursor->PassingOverDecodes() &&
                !KeepPassedOver(*cursor, e, listing_->entries[at], at, error))
                return false;
        }
        TDecodedEntryCache::TSlot slot;
        if (wanted.sizeKnown)
            slot = state.cache.Reserve(archive_, index, wanted.size);
        bool refused = false;
        bool ok = CopyData(
            cursor->Handle(), e, wanted.size,
            [&](const void* data, size_t size) {
                slot.Append(data, size);
                refused = !sink(data, size);
                return !refused;
            },
            error);
        if (ok)
            state.cache.Commit(std::move(slot));
        // A decoder that met damaged data is not trusted further; one whose
        // bytes were refused skips the rest of the entry at the next header.
        if (ok || refused) {
            state.cursors.Return(std::move(cursor));
            state.decoders.Wake();
        }
        return ok;
    }

    // One walk from the start, decoding only what the visitor wants: for an
    // archive whose listing breaks off.
    bool StreamingScan(TEntryVisitor& visitor, std::string& error) {
        bool cp932Names = false;
        for (;;) {
            error.clear();
            auto cursor = TLibarchiveCursor::Open(format_, archive_, cp932Names, 0, error);
            if (!cursor)
                return false;
            archive_entry* e = nullptr;
            TReaderEntry entry;
            while (!visitor.Satisfied() && cursor->NextHeader(e, entry, error)) {
                archive* a = cursor->Handle();
                if (!visitor.Wants(entry, TEntryVisitor::kUnplanned))
                    continue;
                std::string reason;
                bool ok = CopyData(
                    a, e, entry.size,
                    [&](const void* data, size_t size) { return visitor.Write(data, size); },
                    reason);
                visitor.Finished(ok, reason);
            }
            // As in the listing: legacy LHA names need their charset named.
            // Entries already written had names that read the same either way.
            if (error.empty() || format_ != TLibarchiveFormat::Lha || cp932Names)
                return error.empty();
            cp932Names = true;
        }
    }

    TLibarchiveFormat format_;
    TArchiveIdentity archive_;
    std::shared_ptr<const TListing> listing_;
};

} // namespace

std::unique_ptr<TFormatReader> MakeLibarchiveReader(TLibarchiveFormat format) {
    return std::make_unique<TLibarchiveReader>(format);
}

int TarArchiveType(const std::string& path) {
    TUtf8Names utf8;
    TArchivePtr a = NewReader(TLibarchiveFormat::Tar, false);
    if (!a || archive_read_open_filename(a.get(), path.c_str(), kBlockSize) != ARCHIVE_OK)
        return 0;
    archive_entry* e = nullptr;
    if (archive_read_next_header(a.get(), &e) != ARCHIVE_OK)
        return 0;
    int filter = ARCHIVE_FILTER_NONE;
    for (int i = 0; i < archive_filter_count(a.get()); ++i)
        if (archive_filter_code(a.get(), i) != ARCHIVE_FILTER_NONE)
            filter = archive_filter_code(a.get(), i);
    const bool single = IsRawFormat(a.get());
    switch (filter) {
    case ARCHIVE_FILTER_NONE:
        return single ? 0 : 1;
    case ARCHIVE_FILTER_GZIP:
        return single ? 4 : 2;
    case ARCHIVE_FILTER_COMPRESS:
        return single ? 5 : 3;
    case ARCHIVE_FILTER_BZIP2:
        return single ? 7 : 6;
    case ARCHIVE_FILTER_XZ:
    case ARCHIVE_FILTER_LZMA:
        return single ? 9 : 8;
    default:
        return 0;
    }
}

void SetMemoryBudget(size_t bytes) {
    State().SetBudget(bytes);
}

size_t DecodedBytesKept() {
    return State().cache.Used();
}

TDecoderMemory DecoderMemory() {
    const TDecoderBudget& decoders = State().decoders;
    return {decoders.Held(), decoders.Peak(), decoders.Open(), decoders.Limit()};
}

void ResetDecoderPeak() {
    State().decoders.ResetPeak();
}

void HoldMemory(size_t bytes) {
    State().Hold(bytes, true);
}

void ReleaseMemory(size_t bytes) {
    State().Hold(bytes, false);
}
