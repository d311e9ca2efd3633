#include "LibarchiveReader.h"

#include "EntryRecord.h"
#include "platform/Paths.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstring>
#include <functional>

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
    if (archive_entry_size_is_set(e) && archive_entry_size(e) >= 0)
        entry.size = static_cast<uint64_t>(archive_entry_size(e));
    if (archive_entry_mtime_is_set(e))
        entry.mtime = archive_entry_mtime(e);
    if ((archive_entry_perm(e) & 0222) == 0)
        entry.attributes |= kDosReadOnly;
    if (entry.kind == TEntryKind::Folder)
        entry.attributes |= kDosFolder;
    entry.method = MethodText(a, format);
    return entry;
}

class TLibarchiveReader : public TFormatReader {
public:
    explicit TLibarchiveReader(TLibarchiveFormat format) : format_(format) {}

    bool Open(const std::string& path, std::string& error) override {
        path_ = path;
        entries_.clear();
        cp932Names_ = false;
        bool ok = List(error);
        if (!ok && format_ == TLibarchiveFormat::Lha) {
            // libarchive refuses legacy LHA names unless told their charset.
            cp932Names_ = true;
            entries_.clear();
            std::string retryError;
            ok = List(retryError);
        }
        return ok;
    }

    const std::vector<TReaderEntry>& Entries() const override { return entries_; }

    bool Extract(size_t index, const TByteSink& sink, std::string& error) override {
        if (index >= entries_.size()) {
            error = "no such entry";
            return false;
        }
        size_t position = 0;
        bool found = false, ok = false;
        bool walked = Walk(
            path_,
            [&](archive* a, archive_entry* e, const TReaderEntry&) {
                if (position++ != index)
                    return true;
                found = true;
                ok = CopyData(a, e, entries_[index].size, sink, error);
                return false;
            },
            error);
        if (walked && !found)
            error = "the archive changed since it was listed";
        return walked && found && ok;
    }

    bool Scan(const std::string& path, TEntryVisitor& visitor, std::string& error) override {
        path_ = path;
        cp932Names_ = false;
        if (ScanOnce(path, visitor, error))
            return true;
        if (format_ != TLibarchiveFormat::Lha)
            return false;
        // As in Open: legacy LHA names need their charset named. Entries
        // already written had names that read the same either way.
        cp932Names_ = true;
        error.clear();
        return ScanOnce(path, visitor, error);
    }

private:
    bool ScanOnce(const std::string& path, TEntryVisitor& visitor, std::string& error) {
        return Walk(
            path,
            [&](archive* a, archive_entry* e, const TReaderEntry& entry) {
                if (visitor.Satisfied())
                    return false;
                if (visitor.Wants(entry)) {
                    std::string reason;
                    bool ok = CopyData(
                        a, e, entry.size,
                        [&](const void* data, size_t size) { return visitor.Write(data, size); },
                        reason);
                    visitor.Finished(ok, reason);
                }
                return !visitor.Satisfied();
            },
            error);
    }

    using TOnEntry = std::function<bool(archive*, archive_entry*, const TReaderEntry&)>;

    bool List(std::string& error) {
        return Walk(
            path_,
            [&](archive* a, archive_entry* e, TReaderEntry entry) {
                if (IsRawFormat(a) && !archive_entry_size_is_set(e)) {
                    // A compressed single file does not say its size.
                    std::string ignored;
                    CopyData(
                        a, e, 0,
                        [&](const void*, size_t size) {
                            entry.size += size;
                            return true;
                        },
                        ignored);
                }
                entries_.push_back(std::move(entry));
                return true;
            },
            error);
    }

    // Calls onEntry for each entry, positioned at its data, while it answers
    // true. False for a file this format cannot read or damaged headers.
    bool Walk(const std::string& path, const TOnEntry& onEntry, std::string& error) {
        TUtf8Names utf8;
        TArchivePtr a = NewReader(format_, cp932Names_);
        if (!a) {
            error = "out of memory";
            return false;
        }
        if (archive_read_open_filename(a.get(), path.c_str(), kBlockSize) != ARCHIVE_OK) {
            error = ErrorText(a.get(), "cannot open the archive");
            return false;
        }
        bool first = true;
        for (;;) {
            archive_entry* e = nullptr;
            int r = archive_read_next_header(a.get(), &e);
            if (r == ARCHIVE_EOF)
                return true;
            // A warning without a name is a name that did not convert: that
            // entry could not be addressed, so the listing would be wrong.
            if (r < ARCHIVE_WARN || (r == ARCHIVE_WARN && !archive_entry_pathname(e))) {
                error = ErrorText(a.get(), "damaged archive header");
                return false;
            }
            if (first && format_ == TLibarchiveFormat::Tar && IsRawFormat(a.get()) &&
                !HasCompression(a.get())) {
                error = "not an archive of this format";
                return false;
            }
            first = false;
            if (!onEntry(a.get(), e, ToEntry(a.get(), e, format_, cp932Names_, path)))
                return true;
        }
    }

    static bool CopyData(archive* a, archive_entry* e, uint64_t declared, const TByteSink& sink,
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
                if (!emit(zeros,
                          static_cast<size_t>(std::min<uint64_t>(sizeof zeros, end - written))))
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
            // Holes of sparse entries come as gaps between blocks.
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

    TLibarchiveFormat format_;
    std::string path_;
    bool cp932Names_ = false;
    std::vector<TReaderEntry> entries_;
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
