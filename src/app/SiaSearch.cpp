/*
 * Connects the controller's open archives to the indexer and turns what the indexer knows into the
 * search page and the suggestions. Archives are handed to the indexer through Add, and PageServed
 * releases the archive of each served page by its name. Progress is mapped to the page's own state
 * kinds. Hits and suggestions come from the index sources chosen by `in`, and they are kept only
 * while an open archive of that name still lists the entry. FUrlOf then links each one, so a stale
 * index line never yields a dead link.
 */
#include "app/SiaSearch.h"

#include "platform/CodePage.h"
#include "site/SiaUtils.h"

namespace {

// Hits per page: Find asks the search for this many and reports the same number as PageSize.
constexpr size_t kPageSize = 20;
constexpr size_t kSuggestions = 8;

// The two enums map kind for kind; Done and Total are copied unchanged.
TIndexingState StateOf(const TIndexProgress& progress) {
    using TKind = TIndexingState::TKind;
    using TState = TIndexProgress::TState;
    TIndexingState state;
    state.Done = progress.Done;
    state.Total = progress.Total;
    switch (progress.State) {
    case TState::Waiting:
        state.Kind = TKind::Waiting;
        break;
    case TState::Indexing:
        state.Kind = TKind::Indexing;
        break;
    case TState::Complete:
        state.Kind = TKind::Complete;
        break;
    case TState::Failed:
        state.Kind = TKind::Failed;
        break;
    }
    return state;
}

} // namespace

TSiteSearch::TSiteSearch(TSiaIndexer::TOptions options, TUrlOf urlOf)
    : FIndexer(std::move(options)), FUrlOf(std::move(urlOf)) {}

void TSiteSearch::Add(const std::shared_ptr<TSiteArchive>& archive) {
    FIndexer.Add(archive);
}

void TSiteSearch::PageServed(const TSiteArchive& archive) {
    FIndexer.Release(archive.ArchiveName());
}

// Names compare case-insensitively; an archive the indexer reports nothing for gets a
// default-constructed state.
TIndexingState TSiteSearch::StateOf(const std::string& archiveName) const {
    for (const TIndexProgress& progress : FIndexer.Progress())
        if (AnsiSameText(progress.ArchiveName, archiveName))
            return ::StateOf(progress);
    return {};
}

const TSiaIndivisualInfo*
TSiteSearch::EntryOf(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                     const std::string& archiveName, const std::string& path) const {
    // The hit's path is relative to the archive, so it is joined onto the archive's folder to form
    // the local path that entries are looked up by; the first matching archive decides, even when
    // it no longer lists the entry.
    for (const auto& archive : archives)
        if (AnsiSameText(archive->ArchiveName(), archiveName))
            return archive->FindEntryByLocalPath(JoinLocalPath(archive->Folder(), path));
    return nullptr;
}

TSearchPageData TSiteSearch::Find(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                                  const std::string& query, const std::string& in,
                                  size_t start) const {
    TSearchPageData data;
    data.Query = query;
    data.In = in;
    data.Start = start;
    data.PageSize = kPageSize;
    // Only loaded archives appear in the list of archives with their indexing state.
    for (const auto& archive : archives)
        if (archive->Loaded())
            data.Archives.emplace_back(archive->ArchiveName(), StateOf(archive->ArchiveName()));
    const TSearchResult result = Search(FIndexer.Sources(in), query, start, kPageSize);
    data.Estimated = result.Estimated;
    data.Error = result.Error;
    // Hits whose entry is gone are dropped, so a page can hold fewer than kPageSize hits while
    // Estimated still counts them as the index reported.
    for (const TSearchHit& hit : result.Hits) {
        // An archive opened again under another name is not found by its old one.
        const TSiaIndivisualInfo* entry = EntryOf(archives, hit.ArchiveName, hit.Path);
        if (entry)
            data.Hits.push_back(
                {hit.Title, hit.ArchiveName, hit.Path, FUrlOf(*entry), hit.Snippet});
    }
    return data;
}

std::string TSiteSearch::Suggestions(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                                     const std::string& typed, const std::string& in) const {
    std::vector<TSuggestionItem> items;
    // The same filter applies to suggestions: at most kSuggestions are asked for, and fewer may
    // remain.
    for (const TSuggestion& suggestion : Suggest(FIndexer.Sources(in), typed, kSuggestions))
        if (const TSiaIndivisualInfo* entry =
                EntryOf(archives, suggestion.ArchiveName, suggestion.Path))
            items.push_back({suggestion.Title, suggestion.ArchiveName, FUrlOf(*entry)});
    return SuggestionsJson(items);
}
