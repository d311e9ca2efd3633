#include "ChmReader.h"

#include "ArchiveIdentity.h"
#include "ByteSource.h"
#include "ChmDirectory.h"
#include "CursorPool.h"
#include "DecodedEntryCache.h"
#include "EntryList.h"
#include "HelpSystem.h"
#include "LibarchiveReader.h"
#include "LittleEndian.h"
#include "platform/CodePage.h"

#include <chm_lib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// A #SYSTEM larger than this is damaged: it holds a few short records.
constexpr LONGUINT64 kSystemObjectLimit = 1 << 20;
constexpr size_t kChunk = 64 * 1024;
// Where the compressed section records its real length: chmlib decodes whole
// 32 KiB frames, so an entry claiming bytes past that length would be given
// the frame's padding instead of an error.
constexpr char kResetTable[] = "::DataSpace/Storage/MSCompressed/Transform/"
                               "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
constexpr size_t kResetTableLengthOffset = 0x10;

struct TChmCloser {
    void operator()(chmFile* file) const { chm_close(file); }
};

// The file's own language when #SYSTEM records none: the ITSF header's.
uint32_t HeaderLanguage(int fd) {
    uint8_t header[0x18] = {};
    if (ReadFileAt(fd, 0, header, sizeof header) != int64_t(sizeof header))
        return 0;
    return Le32(header + 0x14);
}

// A name the help file records (topic, contents file) as an entry name.
std::string RecordedName(const std::string& raw, const THelpCharset& charset) {
    std::string name = HelpNameAsUtf8(raw, charset);
    std::replace(name.begin(), name.end(), '\\', '/');
    name.erase(0, name.find_first_not_of('/'));
    return name;
}

// Distinct from the libarchive formats' numbers in an archive identity.
constexpr int kHelpFileFormat = 100;
// What chmlib holds for an open file beyond the listing: its LZX window (at
// most 2 MiB) and the decoded blocks it caches.
constexpr size_t kDecoderAllowance = 3u << 20;
// Opened help files kept while unused: each costs its listing and decoder.
constexpr size_t kIdleHelpFiles = 2;

// One version of a help file, opened and listed: every command on it (one per
// page the browser asks for) would otherwise open and list it again. Used by
// one reader at a time; its memory is held against the process budget.
class TOpenHelpFile {
public:
    explicit TOpenHelpFile(const TArchiveIdentity& identity) : identity_(identity) {}
    ~TOpenHelpFile() { ReleaseMemory(cost_); }
    TOpenHelpFile(const TOpenHelpFile&) = delete;
    TOpenHelpFile& operator=(const TOpenHelpFile&) = delete;

    // For the pool: any entry is reached without decoding others first.
    const TArchiveIdentity& Archive() const { return identity_; }
    size_t Next() const { return 0; }

    bool Open(std::string& error) {
        const int fd = OpenIdentifiedArchive(identity_, error);
        if (fd < 0)
            return false;
        // chmlib opens by name: through the descriptor, the version that was
        // identified is the one read.
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (access(path.c_str(), R_OK) != 0)
            path = identity_.path;
        const std::string fault = ChmDirectoryFault(fd);
        if (fault.empty())
            file_.reset(chm_open(path.c_str()));
        const uint32_t headerLanguage = file_ ? HeaderLanguage(fd) : 0;
        close(fd);
        if (!file_) {
            error = fault.empty() ? "not a compiled help file" : fault;
            return false;
        }
        ReadSystem(headerLanguage);
        compressedLength_ = CompressedSectionLength();
        // A directory entry takes a few bytes of the file at least; more of
        // them means chunks that link back to each other, listed forever.
        unitsLeft_ = uint64_t(identity_.size) / 4 + 16;
        chm_enumerate(file_.get(), CHM_ENUMERATE_ALL, &TOpenHelpFile::Collect, this);
        entries_.ShrinkToFit();
        units_.shrink_to_fit();
        cost_ =
            kDecoderAllowance + entries_.MemoryBytes() + units_.capacity() * sizeof(chmUnitInfo);
        HoldMemory(cost_);
        return true;
    }

    const TEntryList& Entries() const { return entries_; }
    const TSiteFacts& SiteFacts() const { return facts_; }
    size_t Cost() const { return cost_; }

    bool Extract(size_t index, const TByteSink& sink, std::string& error) {
        if (index >= units_.size()) {
            error = "no such entry";
            return false;
        }
        chmUnitInfo unit = units_[index];
        if (unit.space == CHM_COMPRESSED &&
            (unit.start > compressedLength_ || unit.length > compressedLength_ - unit.start)) {
            error = "damaged directory: " + std::string(entries_.Name(index)) +
                    " claims more bytes than the help file holds";
            return false;
        }
        std::vector<unsigned char> buffer(kChunk);
        for (LONGUINT64 at = 0; at < unit.length;) {
            const LONGINT64 want = LONGINT64(std::min<LONGUINT64>(kChunk, unit.length - at));
            const LONGINT64 got = chm_retrieve_object(file_.get(), &unit, buffer.data(), at, want);
            if (got <= 0) {
                error =
                    "damaged data: " + std::string(entries_.Name(index)) + " ends before its size";
                return false;
            }
            if (!sink(buffer.data(), size_t(got))) {
                error = "the entry's bytes were refused";
                return false;
            }
            at += LONGUINT64(got);
        }
        return true;
    }

private:
    static int Collect(chmFile*, chmUnitInfo* unit, void* context) {
        auto& file = *static_cast<TOpenHelpFile*>(context);
        if (file.unitsLeft_ == 0)
            return CHM_ENUMERATOR_FAILURE;
        --file.unitsLeft_;
        const std::string path = unit->path;
        if (path.empty() || path.back() == '/' || IsInternalHelpObject(path))
            return CHM_ENUMERATOR_CONTINUE;
        TReaderEntry entry;
        // Every directory name starts with the root's '/'.
        entry.name = HelpNameAsUtf8(path.substr(path[0] == '/' ? 1 : 0), file.charset_);
        if (entry.name.empty())
            return CHM_ENUMERATOR_CONTINUE;
        entry.nameIsUtf8 = true;
        entry.size = unit->length;
        entry.compressedSize = unit->space == CHM_COMPRESSED ? 0 : unit->length;
        entry.method = unit->space == CHM_COMPRESSED ? "LZX" : "stored";
        entry.mtime = time_t(file.identity_.mtimeSeconds);
        file.entries_.push_back(entry);
        file.units_.push_back(*unit);
        return CHM_ENUMERATOR_CONTINUE;
    }

    // The length of the compressed section; the most there can be when it is
    // not recorded (chmlib then fails on its own).
    LONGUINT64 CompressedSectionLength() {
        chmUnitInfo unit;
        unsigned char length[8];
        if (chm_resolve_object(file_.get(), kResetTable, &unit) != CHM_RESOLVE_SUCCESS ||
            chm_retrieve_object(file_.get(), &unit, length, kResetTableLengthOffset,
                                sizeof length) != sizeof length)
            return ~LONGUINT64(0);
        LONGUINT64 value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | length[i];
        return value;
    }

    void ReadSystem(uint32_t headerLanguage) {
        THelpSystem system;
        chmUnitInfo unit;
        if (chm_resolve_object(file_.get(), "/#SYSTEM", &unit) == CHM_RESOLVE_SUCCESS &&
            unit.length <= kSystemObjectLimit) {
            std::vector<unsigned char> data(size_t(unit.length));
            const LONGINT64 got = data.empty()
                                      ? 0
                                      : chm_retrieve_object(file_.get(), &unit, data.data(), 0,
                                                            LONGINT64(data.size()));
            if (got > 0)
                system = ParseHelpSystem(data.data(), size_t(got));
        }
        charset_ = CharsetOfLanguage(system.languageId ? system.languageId : headerLanguage);
        facts_.startPage = RecordedName(system.defaultTopic, charset_);
        facts_.contents = RecordedName(system.contentsFile, charset_);
        facts_.charset = charset_.httpName;
        facts_.title = HelpNameAsUtf8(system.title, charset_);
    }

    const TArchiveIdentity identity_;
    std::unique_ptr<chmFile, TChmCloser> file_;
    TEntryList entries_;
    std::vector<chmUnitInfo> units_; // beside entries_, index for index
    LONGUINT64 compressedLength_ = 0;
    uint64_t unitsLeft_ = 0;
    THelpCharset charset_{};
    TSiteFacts facts_;
    size_t cost_ = 0; // held against the budget
};

TCursorPool<TOpenHelpFile>& IdleHelpFiles() {
    // The budget's keeper is made first, so that it outlives the pool whose
    // files it counts.
    static const bool budgetFirst = (HoldMemory(0), true);
    static TCursorPool<TOpenHelpFile> pool(kIdleHelpFiles, DefaultDecoderIdleLimit(),
                                           [] { malloc_trim(0); });
    (void)budgetFirst;
    return pool;
}

class TChmReader : public TFormatReader {
public:
    ~TChmReader() override { GiveBack(); }

    bool Open(const std::string& path, std::string& error) override {
        GiveBack();
        TArchiveIdentity identity;
        if (!IdentifyArchive(path, identity, error))
            return false;
        identity.format = kHelpFileFormat;
        IdleHelpFiles().NoteActivity();
        file_ = IdleHelpFiles().Checkout(identity, 0);
        if (file_)
            return true;
        auto file = std::make_unique<TOpenHelpFile>(identity);
        if (!file->Open(error))
            return false;
        file_ = std::move(file);
        return true;
    }

    const TEntryList& Entries() const override {
        static const TEntryList none;
        return file_ ? file_->Entries() : none;
    }

    const TArchiveIdentity* Identity() const override {
        return file_ ? &file_->Archive() : nullptr;
    }

    bool Extract(size_t index, const TByteSink& sink, std::string& error) override {
        if (!file_) {
            error = "no such entry";
            return false;
        }
        return file_->Extract(index, sink, error);
    }

    TSiteFacts SiteFacts() const override { return file_ ? file_->SiteFacts() : TSiteFacts{}; }

private:
    // A help file too large for the budget's share is closed instead.
    void GiveBack() {
        if (file_ && file_->Cost() <= DefaultMemoryBudget() / 16)
            IdleHelpFiles().Return(std::move(file_));
        file_.reset();
    }

    std::unique_ptr<TOpenHelpFile> file_;
};

} // namespace

bool IsInternalHelpObject(const std::string& directoryName) {
    if (directoryName.rfind("::", 0) == 0)
        return true;
    const size_t first = directoryName.find_first_not_of('/');
    return first != std::string::npos &&
           (directoryName[first] == '#' || directoryName[first] == '$');
}

std::unique_ptr<TFormatReader> MakeChmReader() {
    return std::make_unique<TChmReader>();
}
