// The full-text index of one archive file version, kept in a Xapian
// database of its own below the index cache folder, and searching over the
// indexes of several archives at once. Xapian stays inside this unit.
//
// A document is one page: its id is the entry's index in the archive plus
// one (so indexing that resumes after an interruption replaces, never
// duplicates), its data the page's archive path, title and the start of its
// text for snippets. Titles are indexed a second time under the prefix "S"
// for suggestions and the query prefix title:. Japanese and Chinese text is
// indexed in n-grams; words of a page whose language has a stemmer are
// stemmed as well as kept whole.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "search/SiaPageText.h"

// $XDG_CACHE_HOME/volnix/index (XDG_CACHE_HOME defaults to ~/.cache).
std::string DefaultIndexCacheFolder();
// VOLNIX_INDEX_CACHE_MIB from the environment, else 2 GiB.
uint64_t DefaultIndexCacheLimit();

// An archive file as it is on disk: any change of size or time is a new
// version with an index of its own.
struct TArchiveVersion {
    std::string Path; // full path
    uint64_t Size = 0;
    int64_t MtimeNs = 0;
    // The name of its index folder: a hash of the three, in hex.
    std::string Id() const;
};
// False when the file cannot be examined.
bool ReadArchiveVersion(const std::string& path, TArchiveVersion& version);

// The indexes below one folder, at most limit bytes together: beyond it the
// least recently used go, except those in use.
class TIndexCache {
public:
    TIndexCache(std::string folder, uint64_t limitBytes);
    const std::string& Folder() const { return FFolder; }
    std::string IndexFolder(const TArchiveVersion& version) const;
    // Whether the version's index was finished; marks it used.
    bool Complete(const TArchiveVersion& version);
    // Removes the least recently used indexes until the rest fits, sparing
    // the folders named in inUse. Returns the bytes the cache then holds.
    uint64_t Evict(const std::set<std::string>& inUse);

private:
    std::string FFolder;
    uint64_t FLimit;
};

// Where the indexing of the index in folder stopped last time: the entry
// index to go on from (0 when it has no index yet).
size_t IndexResumePoint(const std::string& folder);

// A page as the index stores it: its terms, positions and data, ready for
// TIndexWriter::Add. Made apart from the writer, so that turning text into
// terms runs on another thread than the writing.
class TIndexedPage {
public:
    TIndexedPage(TIndexedPage&&) noexcept;
    TIndexedPage& operator=(TIndexedPage&&) noexcept;
    ~TIndexedPage();

private:
    friend class TPageTerms;
    friend class TIndexWriter;
    struct TState;
    explicit TIndexedPage(std::unique_ptr<TState> state);
    std::unique_ptr<TState> FState;
};

// Turns pages into indexed pages; one per thread (it keeps its term
// generator between pages).
class TPageTerms {
public:
    TPageTerms();
    ~TPageTerms();
    TPageTerms(const TPageTerms&) = delete;
    TPageTerms& operator=(const TPageTerms&) = delete;

    TIndexedPage Make(size_t entryIndex, const std::string& archivePath, const TPageText& page);

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// Writes one archive's index. One writer per index at a time (Xapian's lock
// refuses a second); readers may search it meanwhile and see what was
// committed. Throws std::runtime_error when the database cannot be opened.
class TIndexWriter {
public:
    explicit TIndexWriter(const std::string& folder);
    ~TIndexWriter();
    TIndexWriter(const TIndexWriter&) = delete;
    TIndexWriter& operator=(const TIndexWriter&) = delete;

    void Add(TIndexedPage page);
    // Makes what was added durable and searchable; next is where to resume.
    void Commit(size_t next);
    // Commits and marks the index complete.
    void Finish(size_t entryCount);
    // Text added since the last commit, in bytes.
    size_t Pending() const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

// One archive's index as a search sees it.
struct TSearchSource {
    std::string ArchiveName;
    std::string IndexFolder;
};

struct TSearchHit {
    std::string ArchiveName;
    std::string Path;    // archive path, in the system code page
    std::string Title;   // UTF-8; the file name when the page has none
    std::string Snippet; // UTF-8, HTML-escaped, matches within <mark>...</mark>
};

struct TSearchResult {
    std::vector<TSearchHit> Hits;
    uint64_t Estimated = 0; // matching pages in all, as Xapian estimates them
    std::string Error;      // a query that could not be read: why, for the reader
};

// Pages matching a query in Xapian's query syntax (phrases in quotes, AND,
// OR, NOT, +word, -word, word*, title:word), all words required by default,
// best first from offset on. Sources whose index does not exist yet are
// passed over.
TSearchResult Search(const std::vector<TSearchSource>& sources, const std::string& queryUtf8,
                     size_t offset, size_t count);

struct TSuggestion {
    std::string ArchiveName;
    std::string Path;  // system code page
    std::string Title; // UTF-8
};
// Titles that hold the words typed so far, the last one as a prefix.
std::vector<TSuggestion> Suggest(const std::vector<TSearchSource>& sources,
                                 const std::string& typedUtf8, size_t count);
