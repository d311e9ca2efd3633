#include "ArchiverLibrary.h"

#include "EntryName.h"
#include "SafeExtract.h"
#include "Wildcard.h"
#include "platform/CodePage.h"
#include "platform/CompactStrings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace {

// What a NUL inside an entry name is listed as.
constexpr char NulInListedName = '\x01';

class TRunning {
public:
    explicit TRunning(std::atomic<int>& counter) : counter_(counter) { ++counter_; }
    ~TRunning() { --counter_; }

private:
    std::atomic<int>& counter_;
};

void CopyMessage(const std::string& message, char* output, uint32_t outputSize) {
    if (!output || outputSize == 0)
        return;
    size_t length = std::min<size_t>(message.size(), outputSize - 1);
    memcpy(output, message.data(), length);
    output[length] = '\0';
}

// Names compared in their normal form with either separator: the program
// hands back the name as listed, but '\\' and '/' name the same folder.
std::string Separated(const std::string& name) {
    return AnsiReplaceChar(NormalEntryName(name), '\\', '/');
}

} // namespace

// What commands need of one listing's names, worked out once for each
// version of the archive file: converting every name of a large archive
// costs more than extracting the one entry a request wants. The names
// themselves are not kept a second time: an entry's name in the code page is
// worked out again from the listing when it is asked for (one or two per
// lookup, each once while listing).
struct TPlannedNames {
    TCodePage codePage = TCodePage::Utf8;
    size_t count = 0; // entries of the listing planned
    // Of entries sharing a name, the last regular file is the one extracted:
    // a tar may hold a link and then a file of the same name, or an updated
    // file appended after the old one.
    std::vector<bool> superseded;
    // Whether the name converts, fits the entry record and, as listed, stays
    // below a destination (a NUL in it is counted and reported by the
    // program, so it is listed).
    std::vector<bool> listable;
    // The first entry of each separated name; the later ones of a name, by
    // its first (rare, and kept apart so that a hostile archive repeating one
    // name cannot make the index's probe runs long).
    THashIndex firstBySeparatedName;
    std::unordered_map<uint32_t, std::vector<uint32_t>> laterOfName;

    // The indexes of the entries whose separated name is this, ascending.
    std::vector<uint32_t> IndexesOf(const TEntryList& entries, const std::string& separated) const {
        std::vector<uint32_t> indexes;
        const uint32_t first = FirstOf(entries, separated);
        if (first == THashIndex::kNone)
            return indexes;
        indexes.push_back(first);
        if (auto later = laterOfName.find(first); later != laterOfName.end())
            indexes.insert(indexes.end(), later->second.begin(), later->second.end());
        return indexes;
    }

    uint32_t FirstOf(const TEntryList& entries, const std::string& separated) const {
        return firstBySeparatedName.Find(
            std::hash<std::string_view>{}(separated), [&](uint32_t id) {
                return SeparatedName(EntryNameInCodePage(entries, id)) == separated;
            });
    }

    // Of a name in the code page, which is in normal form already.
    static std::string SeparatedName(const std::string& name) {
        return AnsiReplaceChar(name, '\\', '/');
    }
};

namespace {

// A NUL would end the name in the record, where it could stand for another
// entry: it is listed as a control character instead, which the program never
// serves. Extraction knows the entry by its own name, which it refuses to write.
std::string ListedName(std::string name) {
    std::replace(name.begin(), name.end(), '\0', NulInListedName);
    return name;
}

std::shared_ptr<const TPlannedNames> PlanNames(const TEntryList& entries) {
    auto plan = std::make_shared<TPlannedNames>();
    plan->codePage = SystemCodePage();
    const size_t count = entries.size();
    plan->count = count;
    plan->superseded.assign(count, false);
    plan->listable.assign(count, false);
    plan->firstBySeparatedName = THashIndex(count);
    std::vector<std::string> components;
    std::string refused;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = EntryNameInCodePage(entries, i);
        if (name.empty())
            continue;
        plan->listable[i] =
            name.size() <= FNAME_MAX32 && SplitEntryPath(ListedName(name), components, refused);
        const std::string separated = TPlannedNames::SeparatedName(name);
        const uint32_t first = plan->FirstOf(entries, separated);
        if (first == THashIndex::kNone)
            plan->firstBySeparatedName.Insert(std::hash<std::string_view>{}(separated),
                                              uint32_t(i));
        else
            plan->laterOfName[first].push_back(uint32_t(i));
    }
    for (const auto& [first, later] : plan->laterOfName) {
        size_t lastFile = SIZE_MAX;
        const auto consider = [&](size_t i) {
            if (entries.Kind(i) == TEntryKind::File)
                lastFile = i;
        };
        consider(first);
        for (uint32_t i : later)
            consider(i);
        const auto mark = [&](size_t i) {
            plan->superseded[i] =
                entries.Kind(i) != TEntryKind::Folder && lastFile != SIZE_MAX && lastFile != i;
        };
        mark(first);
        for (uint32_t i : later)
            mark(i);
    }
    return plan;
}

// The names of the listing, as kept for the archive's version when there is
// one, else worked out now.
std::shared_ptr<const TPlannedNames> PlannedNames(TListingCache<TPlannedNames>& plans,
                                                  const TEntryList& entries,
                                                  const TArchiveIdentity* archive) {
    std::shared_ptr<const TPlannedNames> plan = archive ? plans.Find(*archive) : nullptr;
    if (plan && plan->codePage == SystemCodePage() && plan->count == entries.size())
        return plan;
    plan = PlanNames(entries);
    if (archive)
        plans.Keep(*archive, plan);
    return plan;
}

// Carries out one extract command while the reader walks the archive.
class TExtractVisitor : public TEntryVisitor {
public:
    TExtractVisitor(const TExtractCommand& command, bool wildcards, TSafeDestination& destination,
                    TListingCache<TPlannedNames>& plans)
        : command_(command), wildcards_(wildcards), destination_(destination), plans_(plans),
          matched_(command.entries.size()) {
        for (size_t i = 0; i < command.entries.size(); ++i) {
            patterns_.push_back(Separated(command.entries[i]));
            literal_.emplace(patterns_.back(), i);
        }
        unmatched_ = literal_.size();
    }

    void Plan(const TEntryList& entries, const TArchiveIdentity* archive) override {
        planned_ = &entries;
        plan_ = PlannedNames(plans_, entries, archive);
    }

    // Names, and patterns that match one name only, are looked up; other
    // patterns must see every entry.
    bool Candidates(std::vector<size_t>& indexes) const override {
        if (!plan_ || command_.entries.empty())
            return false;
        for (const std::string& pattern : patterns_) {
            const std::optional<std::string> name =
                wildcards_ ? WildcardLiteral(pattern, true) : pattern;
            if (!name) {
                indexes.clear();
                return false;
            }
            for (uint32_t index : plan_->IndexesOf(*planned_, *name))
                indexes.push_back(index);
        }
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        return true;
    }

    bool Wants(const TReaderEntry& entry, size_t index) override {
        const bool planned = plan_ && index != kUnplanned;
        if (planned && plan_->superseded[index])
            return false;
        std::string name = EntryNameInCodePage(entry);
        if (name.empty() || !Requested(name))
            return false;
        std::vector<std::string> components;
        std::string error;
        if (!SplitEntryPath(name, components, error))
            return Fail(ARC_ERROR_UNSAFE, error);
        if (entry.kind == TEntryKind::Link || entry.kind == TEntryKind::Other)
            return Fail(ARC_ERROR_UNSAFE, "links and special files are not extracted: " + name);
        if (entry.kind == TEntryKind::Folder) {
            if (!command_.flat && !destination_.MakeFolder(components, error))
                Fail(ARC_ERROR_WRITE, error);
            return false;
        }
        if (command_.flat)
            components = {components.back()};
        bool skipped = false;
        file_ = destination_.CreateFile(components, entry.permissions, skipped, error);
        if (!file_ && !skipped)
            return Fail(ARC_ERROR_WRITE, error);
        mtime_ = entry.mtime;
        return file_ != nullptr;
    }

    bool Write(const void* data, size_t size) override { return file_ && file_->Write(data, size); }

    void Finished(bool ok, const std::string& error) override {
        std::string reason = error;
        if (!ok)
            Fail(ARC_ERROR_DATA, error);
        else if (!file_->Commit(mtime_, reason))
            Fail(ARC_ERROR_WRITE, reason);
        file_.reset();
    }

    bool Satisfied() const override {
        return !wildcards_ && !command_.entries.empty() && unmatched_ == 0;
    }

    // The result once the walk is over: the first failure, or a name that
    // matched nothing.
    int Result(std::string& message) {
        if (result_ == 0)
            for (size_t i = 0; i < matched_.size(); ++i)
                if (!matched_[wildcards_ ? i : literal_.at(patterns_[i])]) {
                    result_ = ARC_ERROR_NO_ENTRY;
                    message_ = "not in the archive: " + command_.entries[i];
                    break;
                }
        message = result_ == 0 ? "OK" : message_;
        return result_;
    }

private:
    bool Requested(const std::string& name) {
        if (command_.entries.empty())
            return true;
        if (!wildcards_) {
            auto found = literal_.find(Separated(name));
            if (found == literal_.end())
                return false;
            if (!matched_[found->second]) {
                matched_[found->second] = true;
                --unmatched_;
            }
            return true;
        }
        std::string slashed = Separated(name);
        bool any = false;
        for (size_t i = 0; i < patterns_.size(); ++i)
            if (MatchWildcard(patterns_[i], slashed, true)) {
                matched_[i] = true;
                any = true;
            }
        return any;
    }

    bool Fail(int code, const std::string& message) {
        if (result_ == 0) {
            result_ = code;
            message_ = message;
        }
        return false;
    }

    const TExtractCommand& command_;
    bool wildcards_;
    TSafeDestination& destination_;
    TListingCache<TPlannedNames>& plans_;
    std::vector<bool> matched_;
    std::vector<std::string> patterns_; // the requested names, compared as Separated
    std::unordered_map<std::string, size_t> literal_;
    const TEntryList* planned_ = nullptr; // the reader's, during its walk
    std::shared_ptr<const TPlannedNames> plan_;
    size_t unmatched_ = 0;
    std::unique_ptr<TSafeFile> file_;
    time_t mtime_ = 0;
    int result_ = 0;
    std::string message_;
};

} // namespace

TArchiverLibrary::TArchiverLibrary(TArchiverTraits traits) : traits_(std::move(traits)) {
    SetSystemCodePage(CodePageOfCurrentLocale());
}

int TArchiverLibrary::Main(const char* commandLine, char* output, uint32_t outputSize) {
    TRunning running(running_);
    std::string message;
    int result = ARC_ERROR_COMMAND;
    try {
        result = commandLine ? Extract(commandLine, message) : ARC_ERROR_COMMAND;
    } catch (const std::exception& failure) {
        // The reason for the program's log; the entry point answers the code.
        CopyMessage(failure.what(), output, outputSize);
        throw;
    }
    CopyMessage(commandLine ? message : "no command line", output, outputSize);
    return result;
}

int TArchiverLibrary::Extract(const std::string& commandLine, std::string& message) {
    const TCommandSyntax& syntax = traits_.syntax();
    TExtractCommand command;
    if (!ParseExtractCommand(commandLine, syntax, command, message))
        return ARC_ERROR_COMMAND;
    TSafeDestination destination(command.destination, command.existing);
    if (!destination.IsOpen()) {
        message = destination.OpenError();
        return ARC_ERROR_WRITE;
    }
    TExtractVisitor visitor(command, syntax.entriesAreWildcards, destination, plans_);
    auto reader = traits_.makeReader();
    std::string error;
    if (!reader->Scan(command.archive, visitor, error)) {
        visitor.Result(message);
        message = command.archive + ": " + error;
        return ARC_ERROR_ARCHIVE;
    }
    return visitor.Result(message);
}

HARC TArchiverLibrary::OpenArchive(const char* path,
                                   uint32_t /*mode: listing and probing read alike*/) {
    if (!path)
        return nullptr;
    auto archive = std::make_unique<TOpenArchive>();
    archive->reader = traits_.makeReader();
    std::string error;
    if (!archive->reader->Open(path, error))
        return nullptr;
    const auto& entries = archive->reader->Entries();
    archive->plan = PlannedNames(plans_, entries, archive->reader->Identity());
    for (size_t i = 0; i < entries.size(); ++i) {
        const TEntryKind kind = entries.Kind(i);
        bool listable =
            kind == TEntryKind::File || (kind == TEntryKind::Folder && traits_.listsFolders);
        // A name that does not convert, fit the record or stay below the
        // destination could never be extracted.
        if (listable && archive->plan->listable[i])
            archive->listed.push_back(uint32_t(i));
    }
    archive->listed.shrink_to_fit();
    std::lock_guard lock(mutex_);
    TOpenArchive* handle = archive.release();
    open_.insert(handle);
    return handle;
}

TArchiverLibrary::TOpenArchive* TArchiverLibrary::Find(HARC handle) {
    auto found = open_.find(static_cast<TOpenArchive*>(handle));
    return found == open_.end() ? nullptr : *found;
}

int TArchiverLibrary::CloseArchive(HARC handle) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive)
        return ARC_ERROR_HANDLE;
    open_.erase(archive);
    delete archive;
    return 0;
}

int TArchiverLibrary::FindFirst(HARC handle, const char* wildcard, TIndivisualInfo* info) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !info)
        return ARC_ERROR_HANDLE;
    std::string pattern = wildcard && *wildcard ? wildcard : "*";
    archive->wildcard = pattern == "*.*" ? "*" : pattern;
    archive->next = 0;
    return Search(*archive, info);
}

int TArchiverLibrary::FindNext(HARC handle, TIndivisualInfo* info) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !info)
        return ARC_ERROR_HANDLE;
    return Search(*archive, info);
}

int TArchiverLibrary::Search(TOpenArchive& archive, TIndivisualInfo* info) {
    while (archive.next < archive.listed.size()) {
        size_t at = archive.next++;
        TReaderEntry entry = archive.reader->Entries()[archive.listed[at]];
        const std::string name = ListedName(EntryNameInCodePage(entry));
        if (!MatchWildcard(archive.wildcard, name, false))
            continue;
        archive.found = std::move(entry);
        FillRecord(*archive.found, name, traits_.style, *info);
        return 0;
    }
    archive.found.reset();
    return -1;
}

int TArchiverLibrary::GetWriteTime(HARC handle, FILETIME_* time) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !archive->found || !time || archive->found->mtime <= 0)
        return 0;
    *time = UnixToFileTime(archive->found->mtime);
    return 1;
}

int TArchiverLibrary::GetOriginalSize(HARC handle, int64_t* size) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !archive->found || !size)
        return 0;
    *size = static_cast<int64_t>(archive->found->size);
    return 1;
}

int TArchiverLibrary::GetCompressedSize(HARC handle, int64_t* size) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !archive->found || !size)
        return 0;
    *size = static_cast<int64_t>(archive->found->compressedSize);
    return 1;
}

int TArchiverLibrary::GetSiteInfo(HARC handle, int item, char* buffer, uint32_t size) {
    std::lock_guard lock(mutex_);
    TOpenArchive* archive = Find(handle);
    if (!archive || !buffer)
        return 0;
    const TSiteFacts facts = archive->reader->SiteFacts();
    auto inCodePage = [](const std::string& name) {
        TReaderEntry entry;
        entry.name = name;
        entry.nameIsUtf8 = true;
        return name.empty() ? name : EntryNameInCodePage(entry);
    };
    std::string text;
    if (item == SITE_INFO_START_PAGE)
        text = inCodePage(facts.startPage);
    else if (item == SITE_INFO_CONTENTS)
        text = inCodePage(facts.contents);
    else if (item == SITE_INFO_CHARSET)
        text = facts.charset;
    else if (item == SITE_INFO_TITLE)
        text = ConvertCharset(facts.title, "UTF-8", CodePageName(SystemCodePage())).value_or("");
    if (text.empty() || text.size() >= size)
        return 0;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

int TArchiverLibrary::CheckArchive(const char* path, int mode) {
    if (!path)
        return 0;
    auto reader = traits_.makeReader();
    std::string error;
    if ((mode & 3) != CHECKARCHIVE_FULLCRC)
        return reader->Open(path, error) ? 1 : 0;
    // Every file decoded, in one walk, its bytes dropped.
    class TVerifier : public TEntryVisitor {
    public:
        bool Wants(const TReaderEntry& entry, size_t) override {
            return entry.kind == TEntryKind::File;
        }
        bool Write(const void*, size_t) override { return true; }
        void Finished(bool ok, const std::string&) override { damaged = damaged || !ok; }
        bool Satisfied() const override { return damaged; }
        bool damaged = false;
    } verifier;
    return reader->Scan(path, verifier, error) && !verifier.damaged ? 1 : 0;
}

int TArchiverLibrary::GetArchiveType(const char* path) {
    if (!path || !traits_.archiveType)
        return 0;
    return traits_.archiveType(path);
}
