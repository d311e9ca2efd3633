// Full-text search as the controller offers it: the open archives go to the
// indexer as they open, and the search page, the suggestions and the list of
// sites learn from it what is found and how far indexing has come.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/SiaSearchPage.h"
#include "search/SiaIndexer.h"
#include "site/SiaUnpacker.h"

class TSiteSearch {
public:
    // The URL path (escaped, from '/') of an entry as the browser is sent to it.
    using TUrlOf = std::function<std::string(const TSiaIndivisualInfo& entry)>;

    TSiteSearch(TSiaIndexer::TOptions options, TUrlOf urlOf);

    // A newly opened archive; indexed once its start page was served.
    void Add(const std::shared_ptr<TSiteArchive>& archive);
    // Called for every page served: the first page of an archive lets its
    // indexing begin.
    void PageServed(const TSiteArchive& archive);
    TIndexingState StateOf(const std::string& archiveName) const;
    // The search page for a query (UTF-8) over every archive or the one
    // named in (code page), from the start'th hit on.
    TSearchPageData Find(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                         const std::string& query, const std::string& in, size_t start) const;
    // Titles for the words typed so far, as JSON.
    std::string Suggestions(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                            const std::string& typed, const std::string& in) const;
    const TSiaIndexer& Indexer() const { return FIndexer; }

private:
    // The entry of a hit, when its archive is still open and lists it.
    const TSiaIndivisualInfo* EntryOf(const std::vector<std::shared_ptr<TSiteArchive>>& archives,
                                      const std::string& archiveName,
                                      const std::string& path) const;

    TSiaIndexer FIndexer;
    TUrlOf FUrlOf;
};
