/*
 * Keeps one Xapian database per archive version under the cache folder, named by a hash of the
 * archive's path, size and modification time. TPageTerms turns a page's text into a document whose
 * id is its entry index plus one, and TIndexWriter adds documents and commits them with metadata
 * recording the next entry to index, the stemmed languages seen and, at the end, completion.
 * TIndexCache checks completeness and evicts the least recently used folders, and IndexResumePoint
 * reads where to continue. Search and Suggest open several indexes as one combined database and
 * map each hit back to its archive by its database's position.
 */
#include "search/SiaSearchIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <xapian.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/Paths.h"

namespace {

// Raised when what a document or the metadata holds changes meaning: an
// index of another format is rebuilt, never read.
const std::string kFormat = "1";
// Metadata keys stored in each database beside the documents.
const std::string kFormatKey = "volnix:format";
const std::string kCompleteKey = "volnix:complete";
const std::string kNextKey = "volnix:next";
const std::string kLanguagesKey = "volnix:languages";
// Title words are indexed again under this prefix so that "title:" queries and suggestions match
// titles only.
const std::string kTitlePrefix = "S";
// Text kept per page for snippets; matches further on still rank the page.
constexpr size_t kSnippetSource = 16 * 1024;

// Fixed-width lower-case hex, most significant digit first: 255 gives "00000000000000ff". These 16
// characters are what IsIndexFolderName accepts.
std::string Hex64(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        hex[size_t(i)] = digits[value & 15];
    return hex;
}

// The start of a UTF-8 text, cut before a character, not inside one.
std::string Utf8Prefix(const std::string& text, size_t limit) {
    if (text.size() <= limit)
        return text;
    // Walks back while the byte at end is a continuation byte (10xxxxxx), so the cut falls just
    // before a lead byte. Example: a limit on the second byte of a three-byte character moves back
    // to its first byte, leaving the whole character out.
    size_t end = limit;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The stemmer of a language tag ("en-GB" gives English); none when Xapian
// has no stemmer for it.
Xapian::Stem StemmerOf(const std::string& language) {
    // Only the primary subtag picks the stemmer: "ja-jp" gives "ja".
    const std::string primary = language.substr(0, language.find('-'));
    if (primary.empty())
        return {};
    // Xapian::Stem throws for a language it has no stemmer for; that becomes the none stemmer.
    try {
        return Xapian::Stem(primary);
    } catch (const Xapian::Error&) {
        return {};
    }
}

// Empty parts are skipped: ",en,,fr" gives "en" and "fr", and an empty text gives nothing. The
// loop runs until start passes the end so that a part ending the text is kept.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find(separator, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool IsIndexFolderName(const std::string& name) {
    // Only names made as Hex64 makes them count as index folders, so Evict leaves other entries of
    // the cache folder alone.
    return name.size() == 16 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Sums regular files directly inside the folder; lstat does not follow links and subfolders are
// not entered. A folder that cannot be opened counts as 0.
uint64_t FolderBytes(const std::string& folder) {
    uint64_t bytes = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            struct stat st {};
            if (lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                bytes += uint64_t(st.st_size);
        }
        closedir(dir);
    }
    return bytes;
}

} // namespace

std::string DefaultIndexCacheFolder() {
    // XDG_CACHE_HOME is used only when absolute, then HOME's .cache, then the system temporary
    // folder.
    const char* cache = getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && cache[0] == '/')
        base = cache;
    else if (const char* home = getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.cache";
    else
        base = SystemTempFolder();
    return base + "/volnix/index";
}

uint64_t DefaultIndexCacheLimit() {
    // The variable gives MiB: "512" gives 536870912 bytes. Absent, empty or with trailing
    // characters such as "512m", the default of 2048 MiB applies.
    const char* mib = getenv("VOLNIX_INDEX_CACHE_MIB");
    char* end = nullptr;
    const unsigned long long value = mib ? std::strtoull(mib, &end, 10) : 0;
    return mib && end != mib && *end == '\0' ? uint64_t(value) << 20 : uint64_t(2048) << 20;
}

std::string TArchiveVersion::Id() const {
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    const auto mix = [&](const void* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            hash ^= static_cast<const uint8_t*>(data)[i];
            hash *= 1099511628211ull;
        }
    };
    // The path's terminating NUL is hashed too, separating it from the size bytes that follow. Any
    // change in size or modification time gives a new id and so a new index folder.
    mix(Path.data(), Path.size() + 1);
    mix(&Size, sizeof Size);
    mix(&MtimeNs, sizeof MtimeNs);
    return Hex64(hash);
}

bool ReadArchiveVersion(const std::string& path, TArchiveVersion& version) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    // The expanded path, not the given one, goes into the id.
    version.Path = ExpandFileName(path);
    version.Size = uint64_t(st.st_size);
    version.MtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

// TIndexCache

TIndexCache::TIndexCache(std::string folder, uint64_t limitBytes)
    : FFolder(std::move(folder)), FLimit(limitBytes) {}

std::string TIndexCache::IndexFolder(const TArchiveVersion& version) const {
    return FFolder + "/" + version.Id();
}

bool TIndexCache::Complete(const TArchiveVersion& version) {
    const std::string folder = IndexFolder(version);
    if (!DirectoryExists(folder))
        return false;
    // Touching the folder's modification time marks it used now; Evict sorts on that time, so an
    // index checked recently is evicted last.
    utimensat(AT_FDCWD, folder.c_str(), nullptr, 0); // last used: now
    try {
        Xapian::Database db(folder);
        // A complete flag counts only with the current format; a database that fails to open is
        // treated as not complete.
        return db.get_metadata(kFormatKey) == kFormat && db.get_metadata(kCompleteKey) == "1";
    } catch (const Xapian::Error&) {
        return false;
    }
}

// Deletes folders oldest-used first until the total is at or below the limit. A folder in inUse,
// or one DeleteTree fails on, is kept with its bytes still counted; the bytes left are returned
// and may exceed the limit. Example: limit 2 GiB, three 1 GiB folders, the oldest in use: the
// second-oldest goes and 2 GiB remain.
uint64_t TIndexCache::Evict(const std::set<std::string>& inUse) {
    struct TIndex {
        std::string folder;
        uint64_t bytes;
        timespec used;
    };
    std::vector<TIndex> indexes;
    uint64_t total = 0;
    if (DIR* dir = opendir(FFolder.c_str())) {
        while (dirent* e = readdir(dir)) {
            struct stat st {};
            const std::string folder = FFolder + "/" + e->d_name;
            if (!IsIndexFolderName(e->d_name) || lstat(folder.c_str(), &st) != 0 ||
                !S_ISDIR(st.st_mode))
                continue;
            indexes.push_back({folder, FolderBytes(folder), st.st_mtim});
            total += indexes.back().bytes;
        }
        closedir(dir);
    }
    // Ties in seconds are broken by nanoseconds.
    std::sort(indexes.begin(), indexes.end(), [](const TIndex& a, const TIndex& b) {
        return a.used.tv_sec != b.used.tv_sec ? a.used.tv_sec < b.used.tv_sec
                                              : a.used.tv_nsec < b.used.tv_nsec;
    });
    for (const TIndex& index : indexes) {
        if (total <= FLimit)
            break;
        if (inUse.count(index.folder) || !DeleteTree(index.folder))
            continue;
        total -= index.bytes;
    }
    return total;
}

// The next entry to index as Commit stored it; 0 for a missing, unreadable or other-format index,
// and for one with no value stored, since strtoull of an empty string gives 0.
size_t IndexResumePoint(const std::string& folder) {
    try {
        Xapian::Database db(folder);
        if (db.get_metadata(kFormatKey) != kFormat)
            return 0;
        return size_t(std::strtoull(db.get_metadata(kNextKey).c_str(), nullptr, 10));
    } catch (const Xapian::Error&) {
        return 0;
    }
}

// TIndexedPage, TPageTerms

struct TIndexedPage::TState {
    Xapian::docid Id = 0;
    Xapian::Document Document;
    std::string StemmedLanguage; // empty when its words were not stemmed
    // Title plus body size, added to the writer's Pending to decide when to commit.
    size_t TextBytes = 0;
};

TIndexedPage::TIndexedPage(std::unique_ptr<TState> state) : FState(std::move(state)) {}
TIndexedPage::TIndexedPage(TIndexedPage&&) noexcept = default;
TIndexedPage& TIndexedPage::operator=(TIndexedPage&&) noexcept = default;
TIndexedPage::~TIndexedPage() = default;

struct TPageTerms::TState {
    Xapian::TermGenerator Generator;
};

TPageTerms::TPageTerms() : FState(std::make_unique<TState>()) {
    // CJK n-grams let Chinese, Japanese and Korean text, which has no spaces between words, be
    // matched by parts.
    FState->Generator.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
    // STEM_SOME adds Z-prefixed stemmed terms alongside the plain words.
    FState->Generator.set_stemming_strategy(Xapian::TermGenerator::STEM_SOME);
}

TPageTerms::~TPageTerms() = default;

TIndexedPage TPageTerms::Make(size_t entryIndex, const std::string& archivePath,
                              const TPageText& page) {
    auto indexed = std::make_unique<TIndexedPage::TState>();
    // Xapian ids start at 1. Tying the id to the entry index means indexing an entry again after a
    // resume replaces its document rather than adding a second one.
    indexed->Id = Xapian::docid(entryIndex + 1);
    Xapian::Document& document = indexed->Document;
    Xapian::TermGenerator& generator = FState->Generator;
    const Xapian::Stem stemmer = StemmerOf(page.Language);
    // The stemmer is set per page from its own language; a page with no or unknown language is
    // indexed without stemming.
    generator.set_stemmer(stemmer);
    if (!stemmer.is_none())
        indexed->StemmedLanguage = page.Language.substr(0, page.Language.find('-'));
    generator.set_document(document);
    std::string title = page.Title;
    // The file name stands in only for the terms; the data keeps the empty title, and TitleOr
    // makes the same choice when showing it.
    if (title.empty())
        title = archivePath.substr(archivePath.rfind('/') + 1); // npos + 1 is 0
    // Title words go in once prefixed, for title-only matching, and once plain with weight 2.
    generator.index_text(title, 1, kTitlePrefix);
    generator.index_text(title, 2); // a word of the title ranks higher
    // The position gap keeps a phrase from matching across the end of the title and the start of
    // the body.
    generator.increase_termpos();
    generator.index_text(page.Body);
    // Path, title and up to 16 KiB of body, separated by newlines; ParseData splits on the first
    // two only, so the body may hold newlines, and the title, being folded, holds none.
    document.set_data(archivePath + '\n' + page.Title + '\n' +
                      Utf8Prefix(page.Body, kSnippetSource));
    // The generator holds the document until the next: let go of it now.
    generator.set_document(Xapian::Document());
    indexed->TextBytes = page.Title.size() + page.Body.size();
    return TIndexedPage(std::move(indexed));
}

// TIndexWriter

struct TIndexWriter::TState {
    Xapian::WritableDatabase Db;
    std::set<std::string> Languages;
    // Text bytes added since the last commit, for the caller to compare with CommitBytes.
    size_t Pending = 0;
};

TIndexWriter::TIndexWriter(const std::string& folder) : FState(std::make_unique<TState>()) {
    // A cache can be made again: no waiting for the disk at each commit, and
    // one that a crash left unreadable is started anew.
    constexpr int kNoSync = Xapian::DB_NO_SYNC;
    try {
        ForceDirectories(ExtractFilePath(folder));
        try {
            // A lock error is passed on so that a database another writer holds is never
            // overwritten; any other database error recreates it empty.
            FState->Db = Xapian::WritableDatabase(folder, Xapian::DB_CREATE_OR_OPEN | kNoSync);
        } catch (const Xapian::DatabaseLockError&) {
            throw;
        } catch (const Xapian::DatabaseError&) {
            FState->Db = Xapian::WritableDatabase(folder, Xapian::DB_CREATE_OR_OVERWRITE | kNoSync);
        }
        // A new database has no format key and also lands here: it is reopened empty and stamped
        // with the current format.
        if (FState->Db.get_metadata(kFormatKey) != kFormat) {
            // Closing first releases the write lock, which the overwriting open needs.
            FState->Db.close(); // its lock goes with it
            FState->Db = Xapian::WritableDatabase(folder, Xapian::DB_CREATE_OR_OVERWRITE | kNoSync);
            FState->Db.set_metadata(kFormatKey, kFormat);
        }
        // Languages from earlier runs are kept, so a resumed index lists every language it holds.
        for (const std::string& language : Split(FState->Db.get_metadata(kLanguagesKey), ','))
            FState->Languages.insert(language);
    } catch (const Xapian::Error& error) {
        // Every Xapian failure becomes a runtime_error naming the folder.
        throw std::runtime_error("index " + folder + ": " + error.get_description());
    }
}

TIndexWriter::~TIndexWriter() = default;

void TIndexWriter::Add(TIndexedPage page) {
    TIndexedPage::TState& indexed = *page.FState;
    // The language joins the set written at the next commit.
    if (!indexed.StemmedLanguage.empty())
        FState->Languages.insert(indexed.StemmedLanguage);
    FState->Db.replace_document(indexed.Id, indexed.Document);
    FState->Pending += indexed.TextBytes;
}

// The metadata goes into the same commit as the documents, so the resume point never runs ahead of
// the pages committed. Example: after entries 0 to 99, Commit(100) makes IndexResumePoint return
// 100.
void TIndexWriter::Commit(size_t next) {
    std::string languages;
    for (const std::string& language : FState->Languages)
        languages += (languages.empty() ? "" : ",") + language;
    FState->Db.set_metadata(kLanguagesKey, languages);
    FState->Db.set_metadata(kNextKey, std::to_string(next));
    FState->Db.commit();
    FState->Pending = 0;
}

void TIndexWriter::Finish(size_t entryCount) {
    // The complete flag is set before the final commit, so it appears together with the last pages
    // and a resume point equal to the entry count.
    FState->Db.set_metadata(kCompleteKey, "1");
    Commit(entryCount);
}

size_t TIndexWriter::Pending() const {
    return FState->Pending;
}

// Searching

namespace {

struct TOpenSources {
    Xapian::Database Db;
    // Names[i] belongs to the i-th database added to Db, which is how a hit's archive is found.
    std::vector<std::string> Names; // of each database in Db, in order
    std::set<std::string> Languages;
};

// A source that fails to open is left out of Db and Names together, keeping the two aligned.
TOpenSources OpenSources(const std::vector<TSearchSource>& sources) {
    TOpenSources open;
    for (const TSearchSource& source : sources) {
        try {
            Xapian::Database db(source.IndexFolder);
            for (const std::string& language : Split(db.get_metadata(kLanguagesKey), ','))
                open.Languages.insert(language);
            open.Db.add_database(db);
            open.Names.push_back(source.ArchiveName);
        } catch (const Xapian::Error&) {
            // Not indexed yet (or unreadable): nothing of it can be found.
        }
    }
    return open;
}

// The words of a document's data: path, title, text.
struct TDocumentData {
    std::string Path, Title, Text;
};

// Example: "a/b.html\n\nbody" gives Path "a/b.html", an empty Title and Text "body"; data with no
// newline is all path.
TDocumentData ParseData(const std::string& data) {
    TDocumentData parsed;
    const size_t first = data.find('\n');
    const size_t second = first == std::string::npos ? first : data.find('\n', first + 1);
    parsed.Path = data.substr(0, first);
    if (first != std::string::npos)
        parsed.Title =
            data.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    if (second != std::string::npos)
        parsed.Text = data.substr(second + 1);
    return parsed;
}

std::string TitleOr(const TDocumentData& data) {
    // rfind giving npos makes the start 0, so a path without '/' is used whole.
    return data.Title.empty() ? data.Path.substr(data.Path.rfind('/') + 1) : data.Title;
}

// Adds wildcards, queries of NOT terms alone, and CJK n-gram splitting to the default parser
// flags.
constexpr unsigned kQueryFlags =
    Xapian::QueryParser::FLAG_DEFAULT | Xapian::QueryParser::FLAG_WILDCARD |
    Xapian::QueryParser::FLAG_PURE_NOT | Xapian::QueryParser::FLAG_CJK_NGRAM;

// The query once unstemmed and once with the stemmer of each language that
// the indexes hold, either way matching.
Xapian::Query ParseQuery(const TOpenSources& open, const std::string& text, Xapian::Stem& stemmer) {
    Xapian::QueryParser parser;
    parser.set_database(open.Db);
    parser.set_default_op(Xapian::Query::OP_AND);
    parser.add_prefix("title", kTitlePrefix);
    // Caps each wildcard's expansion at 200 terms.
    parser.set_max_expansion(200);
    Xapian::Query query = parser.parse_query(text, kQueryFlags);
    // Example: indexes holding "en" and "fr" give the plain query OR the English-stemmed OR the
    // French-stemmed one. The set is sorted, so the first language with a stemmer, here English,
    // is handed back for snippets.
    for (const std::string& language : open.Languages) {
        Xapian::Stem languageStemmer = StemmerOf(language);
        if (languageStemmer.is_none())
            continue;
        if (stemmer.is_none())
            stemmer = languageStemmer;
        parser.set_stemmer(languageStemmer);
        parser.set_stemming_strategy(Xapian::QueryParser::STEM_SOME);
        query = Xapian::Query(Xapian::Query::OP_OR, query, parser.parse_query(text, kQueryFlags));
    }
    return query;
}

} // namespace

TSearchResult Search(const std::vector<TSearchSource>& sources, const std::string& queryUtf8,
                     size_t offset, size_t count) {
    TSearchResult result;
    // A query of blanks only returns an empty result without opening any index.
    if (queryUtf8.find_first_not_of(" \t\r\n") == std::string::npos)
        return result;
    for (int attempt = 0;; ++attempt) {
        try {
            TOpenSources open = OpenSources(sources);
            // No readable index gives an empty result, not an error.
            if (open.Names.empty())
                return result;
            Xapian::Stem stemmer;
            Xapian::Enquire enquire(open.Db);
            enquire.set_query(ParseQuery(open, queryUtf8, stemmer));
            const Xapian::MSet matches =
                enquire.get_mset(Xapian::doccount(offset), Xapian::doccount(count), 100);
            result.Estimated = matches.get_matches_estimated();
            for (auto match = matches.begin(); match != matches.end(); ++match) {
                const TDocumentData data = ParseData(match.get_document().get_data());
                TSearchHit hit;
                // A combined database interleaves ids: document d of the i-th of n databases gets
                // (d-1)*n + i + 1. Example: n = 3, d = 2, i = 1 gives 5, and (5-1) % 3 = 1.
                hit.ArchiveName = open.Names[(*match - 1) % open.Names.size()];
                hit.Path = data.Path;
                hit.Title = TitleOr(data);
                // The snippet is cut from the stored body prefix with matches wrapped in mark
                // tags; the stemmer from ParseQuery lets stemmed matches be marked too.
                hit.Snippet = matches.snippet(data.Text, 240, stemmer,
                                              Xapian::MSet::SNIPPET_BACKGROUND_MODEL |
                                                  Xapian::MSet::SNIPPET_CJK_NGRAM,
                                              "<mark>", "</mark>", "…");
                result.Hits.push_back(std::move(hit));
            }
            return result;
        } catch (const Xapian::QueryParserError& error) {
            // Error texts are shown to the user; a syntax error carries Xapian's message.
            result.Error = "検索語を読み取れません: " + error.get_msg();
            return result;
        } catch (const Xapian::DatabaseModifiedError&) {
            // The index was committed to under us twice: read it anew.
            if (attempt < 3)
                continue;
            // Reached after the fourth try also fails.
            result.Error = "索引が更新中です。もう一度検索してください。";
            return result;
        } catch (const Xapian::Error& error) {
            result.Error = "検索できませんでした: " + error.get_msg();
            return result;
        }
    }
}

std::vector<TSuggestion> Suggest(const std::vector<TSearchSource>& sources,
                                 const std::string& typedUtf8, size_t count) {
    std::vector<TSuggestion> suggestions;
    if (typedUtf8.find_first_not_of(" \t\r\n") == std::string::npos)
        return suggestions;
    try {
        TOpenSources open = OpenSources(sources);
        if (open.Names.empty())
            return suggestions;
        Xapian::QueryParser parser;
        parser.set_database(open.Db);
        parser.set_default_op(Xapian::Query::OP_AND);
        // Caps the expansion of the partly typed last word at 50 terms.
        parser.set_max_expansion(50);
        Xapian::Enquire enquire(open.Db);
        // Only title terms are searched, and FLAG_PARTIAL matches the last typed word as a prefix,
        // so suggestions follow the typing.
        enquire.set_query(parser.parse_query(
            typedUtf8, Xapian::QueryParser::FLAG_PARTIAL | Xapian::QueryParser::FLAG_CJK_NGRAM,
            kTitlePrefix));
        const Xapian::MSet matches = enquire.get_mset(0, Xapian::doccount(count));
        for (auto match = matches.begin(); match != matches.end(); ++match) {
            const TDocumentData data = ParseData(match.get_document().get_data());
            // The same interleaving rule as in Search maps the id to its archive.
            suggestions.push_back(
                {open.Names[(*match - 1) % open.Names.size()], data.Path, TitleOr(data)});
        }
    } catch (const Xapian::Error&) {
        // A half-typed query that does not parse suggests nothing.
    }
    return suggestions;
}
